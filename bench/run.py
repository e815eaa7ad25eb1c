"""Runs the benchmarks and prints one table.

    python bench/run.py [--quick] [AREA ...]

AREA selects bench/bench_<AREA>.py modules (all by default).
"""
import importlib.util
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from harness import format_time, measure  # noqa: E402


def load(path):
    module_spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def main(argv):
    quick = "--quick" in argv
    areas = [a for a in argv if not a.startswith("--")]
    paths = sorted(HERE.glob("bench_*.py"))
    if areas:
        paths = [p for p in paths if p.stem[len("bench_"):] in areas]
    rows = []
    for path in paths:
        for case in load(path).cases():
            t_ours, t_peer = measure(case, quick)
            ratio = f"{t_peer / t_ours:.1f}x" if t_peer else ""
            rate = ""
            if case.unit != "call":
                rate = f"{case.per_call / t_ours:,.0f} {case.unit}/s"
            rows.append((path.stem[len("bench_"):], case.name, format_time(t_ours), case.peer_name,
                         format_time(t_peer) if t_peer else "", ratio, case.goal, rate))
    header = ("area", "case", "vuzoduvo", "peer", "peer time", "peer/ours", "goal", "rate")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    line = lambda r: "| " + " | ".join(str(v).ljust(w) for v, w in zip(r, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


if __name__ == "__main__":
    main(sys.argv[1:])
