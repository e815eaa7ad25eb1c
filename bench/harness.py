"""Shared measuring code of the benchmarks.

A benchmark module bench/bench_<area>.py defines cases() returning a list of
Case objects. Each case times our call and, when given, a peer doing the same
work, in the same run; the table reports per-call times and peer/ours ratios.

A call is either a function of no arguments or the text of a statement, run
in the namespace `env` as `timeit` runs it: the statement form measures the
call as a user writes it, without the cost of an extra function call around
it, which matters for calls of a few hundred nanoseconds.
"""
import statistics
import time
import timeit
from dataclasses import dataclass, field
from typing import Callable, Optional, Union


@dataclass
class Case:
    name: str                      # what is measured
    ours: Union[Callable[[], object], str]  # one call of ours
    peer_name: str = ""            # the peer, e.g. "plain Python", "pyproj"
    peer: Union[Callable[[], object], str, None] = None
    goal: str = ""                 # e.g. ">= 30x" (peer time / our time)
    unit: str = "call"             # what one call processes ("call", "feature", "MB" ...)
    per_call: float = 1.0          # units processed by one call (for rates)
    env: dict = field(default_factory=dict)  # names the statement texts use
    # Set (a goal such as ">= 1.5x", or "") to time the same call on a
    # baseline build too, when run.py is given one.
    baseline_goal: Optional[str] = None


def per_call_seconds(call, min_time=0.2, repeats=5, env=None):
    """Median over repeats of the mean time of one call."""
    # The collector stays on, as in the program being measured.
    setup = "import gc; gc.enable()"
    if isinstance(call, str):
        timer = timeit.Timer(call, setup, globals=dict(env or {}))
    else:
        timer = timeit.Timer(call, setup)
    timer.timeit(1)
    number = 1
    while True:
        elapsed = timer.timeit(number)
        if elapsed >= min_time / repeats or number >= 1 << 24:
            break
        number *= 4
    samples = [timer.timeit(number) / number for _ in range(repeats)]
    return statistics.median(samples)


def format_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def measure(case, quick=False, peer=True):
    min_time = 0.05 if quick else 0.3
    t_ours = per_call_seconds(case.ours, min_time, env=case.env)
    t_peer = per_call_seconds(case.peer, min_time, env=case.env) if case.peer and peer else None
    return t_ours, t_peer
