"""Shared measuring code of the benchmarks.

A benchmark module bench/bench_<area>.py defines cases() returning a list of
Case objects. Each case times our call and, when given, a peer doing the same
work, in the same run; the table reports per-call times and peer/ours ratios.
"""
import statistics
import time
from dataclasses import dataclass
from typing import Callable, Optional


@dataclass
class Case:
    name: str                      # what is measured
    ours: Callable[[], object]     # one call of ours
    peer_name: str = ""            # the peer, e.g. "plain Python", "pyproj"
    peer: Optional[Callable[[], object]] = None
    goal: str = ""                 # e.g. ">= 30x" (peer time / our time)
    unit: str = "call"             # what one call processes ("call", "feature", "MB" ...)
    per_call: float = 1.0          # units processed by one call (for rates)


def per_call_seconds(fn, min_time=0.2, repeats=5):
    """Median over repeats of the mean time of one call."""
    fn()
    number = 1
    while True:
        start = time.perf_counter()
        for _ in range(number):
            fn()
        elapsed = time.perf_counter() - start
        if elapsed >= min_time / repeats or number >= 1 << 24:
            break
        number *= 4
    samples = []
    for _ in range(repeats):
        start = time.perf_counter()
        for _ in range(number):
            fn()
        samples.append((time.perf_counter() - start) / number)
    return statistics.median(samples)


def format_time(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6), ("ns", 1e-9)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def measure(case, quick=False):
    t_ours = per_call_seconds(case.ours, min_time=0.05 if quick else 0.3)
    t_peer = per_call_seconds(case.peer, min_time=0.05 if quick else 0.3) if case.peer else None
    return t_ours, t_peer
