"""Runs the benchmarks and prints one table.

    python bench/run.py [--quick] [--baseline PYTHON] [AREA ...]

AREA selects bench/bench_<AREA>.py modules (all by default).

--baseline PYTHON (or the environment variable VZ_BENCH_BASELINE) names an
interpreter whose environment holds another build of vuzoduvo, for example
one of an earlier commit (scripts/bench.sh --baseline REV makes one). The
cases that ask for it are then timed on that build too, in a child process
of the same run, and get a second row with the ratio baseline / ours.
"""
import importlib.util
import json
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import format_time, measure  # noqa: E402


def load(path):
    module_spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def baseline_child(area, quick):
    """In the baseline interpreter: times our side of a case on request.

    Reads case names on stdin, one a line, and answers each with its time.
    """
    cases = {c.name: c for c in load(HERE / f"bench_{area}.py").cases() if c.baseline_goal is not None}
    print("ready", flush=True)
    for line in sys.stdin:
        print(measure(cases[line.rstrip("\n")], quick, peer=False)[0], flush=True)


class Baseline:
    """A child process on the baseline build that times cases when asked, so
    that its measurements interleave with ours (the machine's load drifts)."""

    def __init__(self, python, area, quick):
        # The child builds the same fixtures; the memory probe of the MapGIS
        # cases is of no use there.
        env = dict(os.environ, VZ_BENCH_MEMORY="0")
        args = [python, str(HERE / "run.py"), "--baseline-child", area] + (["--quick"] if quick else [])
        self.child = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env,
                                      cwd=str(HERE.parent))
        if self.child.stdout.readline().strip() != "ready":
            raise RuntimeError(f"the baseline interpreter {python} did not start the benchmarks")

    def time(self, name):
        self.child.stdin.write(name + "\n")
        self.child.stdin.flush()
        return float(self.child.stdout.readline())

    def close(self):
        self.child.stdin.close()
        self.child.wait()


def compare(case, baseline, quick):
    """Ours and the baseline's time of a case, alternating a few rounds; the
    least of each (the run least disturbed by other work on the machine)."""
    ours, base = [], []
    for _ in range(1 if quick else 3):
        ours.append(measure(case, quick, peer=False)[0])
        base.append(baseline.time(case.name))
    return min(ours), min(base)


def main(argv):
    quick = "--quick" in argv
    if "--baseline-child" in argv:
        return baseline_child(argv[argv.index("--baseline-child") + 1], quick)
    baseline = os.environ.get("VZ_BENCH_BASELINE") or None
    if "--baseline" in argv:
        i = argv.index("--baseline")
        baseline = argv[i + 1]
        argv = argv[:i] + argv[i + 2:]
    areas = [a for a in argv if not a.startswith("--")]
    paths = sorted(HERE.glob("bench_*.py"))
    if areas:
        paths = [p for p in paths if p.stem[len("bench_"):] in areas]
    rows = []
    for path in paths:
        area = path.stem[len("bench_"):]
        cases = load(path).cases()
        child = None
        if baseline and any(c.baseline_goal is not None for c in cases):
            child = Baseline(baseline, area, quick)
        for case in cases:
            t_ours, t_peer = measure(case, quick)
            ratio = f"{t_peer / t_ours:.1f}x" if t_peer else ""
            rate = ""
            if case.unit != "call":
                rate = f"{case.per_call / t_ours:,.0f} {case.unit}/s"
            rows.append((area, case.name, format_time(t_ours), case.peer_name,
                         format_time(t_peer) if t_peer else "", ratio, case.goal, rate))
            if child and case.baseline_goal is not None:
                t_ours, t_base = compare(case, child, quick)
                rows.append((area, case.name, format_time(t_ours), "baseline build", format_time(t_base),
                             f"{t_base / t_ours:.2f}x", case.baseline_goal, ""))
        if child:
            child.close()
    header = ("area", "case", "vuzoduvo", "peer", "peer time", "peer/ours", "goal", "rate")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(v).ljust(w) for v, w in zip(r, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


if __name__ == "__main__":
    main(sys.argv[1:])
