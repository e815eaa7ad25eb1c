"""MapGIS reading and GeoJSON export.

Files are generated once into bench/out/ (about 20,000 lines of 50 vertices
with few decimals, as many with full-precision coordinates, 5,000 polygons of
several rings built from arcs, 20,000 points of mixed kinds).
Peers, measured in the same run on the same features:
  * a full getFeature pass against json.loads building the same features from
    their JSON text (goal: at most half its time, i.e. peer/ours >= 2x);
  * saveAsGeoJson against json.dumps of the same features already in memory
    (goal: at most a quarter of its time, peer/ours >= 4x). The goal rows
    export to a new file, as a conversion does; a second row exports over the
    previous output instead. On ext4, closing a file that was truncated when
    opened starts the write-back of its new pages at once (the "auto_da_alloc"
    safeguard), which costs several milliseconds per 10 MB for any writer,
    open(path, "w") in Python included.
Peak memory of exporting 1,000 and 1,000,000 features is measured in child
processes and printed above the table.
"""
import json
import os
import pathlib
import random
import subprocess
import sys

from harness import Case

import vuzoduvo

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "out"
sys.path.insert(0, str(HERE.parent / "tests"))

from mapgis_writer import Field, write_line_file, write_point_file, write_polygon_file  # noqa: E402

FIELDS = [Field("ID", 3, length=8), Field("名称", 0, size=24, length=24), Field("高程", 5, length=12, decimal=3),
          Field("面积", 4, length=10, decimal=2), Field("日期", 6, length=10)]


def props(k):
    return [k, "图元%d" % k, 100.0 + k / 7, k * 0.25, (2024, 1 + k % 12, 1 + k % 28)]


def make_lines(path, n=20000, vertices=50, **head):
    lines = []
    for k in range(n):
        x0, y0 = 500000.0 + k * 3.1, 4400000.0 + k * 1.7
        lines.append({"coords": [(x0 + j * 10.25, y0 + (j % 7) * 3.5) for j in range(vertices)],
                      "style": {"color": 1 + k % 10, "width": 0.1 * (k % 5)}, "props": props(k)})
    write_line_file(path, lines, FIELDS, codes=(3, 1, 5, 1), **head)


def make_lines_full(path, n=20000, vertices=50):
    # Digitised or projected coordinates: every value needs 15 to 17 digits.
    rng = random.Random(13)
    lines = []
    for k in range(n):
        x0, y0 = 74.0 + rng.random(), 39.0 + rng.random()
        lines.append({"coords": [(x0 + rng.random() * 1e-3, y0 + rng.random() * 1e-3) for _ in range(vertices)],
                      "style": {"color": 1 + k % 10, "width": 0.1 * (k % 5)}, "props": props(k)})
    write_line_file(path, lines, FIELDS, codes=(3, 1, 5, 1))


def make_polygons(path, n=5000):
    arcs, polygons = {}, []
    for k in range(n):
        x0, y0 = 500000.0 + (k % 100) * 100.0, 4400000.0 + (k // 100) * 100.0
        a = 3 * k + 1
        # outer ring from two arcs sharing nodes, one closed nodeless island, one hole
        arcs[a] = {"coords": [(x0, y0)] + [(x0 + i * 4.0, y0 - (i % 3)) for i in range(1, 20)] + [(x0 + 80, y0 + 80)],
                   "start": 2 * k + 1, "end": 2 * k + 2}
        arcs[a + 1] = {"coords": [(x0, y0)] + [(x0 - (i % 3), y0 + i * 4.0) for i in range(1, 20)] +
                       [(x0 + 80, y0 + 80)], "start": 2 * k + 1, "end": 2 * k + 2}
        arcs[a + 2] = {"coords": [(x0 + 30, y0 + 30), (x0 + 40, y0 + 30), (x0 + 40, y0 + 40), (x0 + 30, y0 + 40),
                                  (x0 + 30, y0 + 30)], "start": 0, "end": 0}
        polygons.append({"arcs": [a, -(a + 1), 0, a + 2], "style": {"fillColor": 1 + k % 10}, "props": props(k)})
    write_polygon_file(path, arcs, polygons, FIELDS, codes=(3, 1, 5, 1))


def make_points(path, n=20000):
    pts = []
    for k in range(n):
        kind = k % 6
        p = {"xy": (500000.0 + k * 0.75, 4400000.0 + k * 0.5), "kind": kind, "props": props(k),
             "style": {"color": 1 + k % 10}}
        if kind in (0, 5):
            p["text"] = "注记%d" % k
        if kind == 4:
            p["file"] = "img%d.bmp" % k
        pts.append(p)
    write_point_file(path, pts, FIELDS, codes=(3, 1, 5, 1))


def ensure(name, maker):
    OUT.mkdir(exist_ok=True)
    path = OUT / name
    if not path.exists():
        maker(str(path))
    return str(path)


def flat(features):
    for f in features:
        f["properties"] = {k: v["value"] for k, v in f["properties"].items()}
    return features


# The high-water mark of this process's own memory (ru_maxrss would carry the
# parent's peak across exec).
PEAK = """
import sys, vuzoduvo
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
f = vuzoduvo.MapGisFile(sys.argv[1])
before = hwm()
getattr(f, sys.argv[3])(sys.argv[2])
print(before, hwm())
"""


def make_many(path, n):
    # Many small features: every slot shares one vertex list and one attribute record layout.
    write_line_file(path, [{"coords": [(1.5, 2.5), (3.5, 4.5)], "props": [7, "名", 1.0, 2.0, (2024, 1, 1)]}] * n, FIELDS)


def run_peak(script, src, target, *extra):
    """Runs `script SRC TARGET [EXTRA...]` in a child; its printed high-water marks (KiB) and the output's size."""
    if target.exists():
        target.unlink()
    out = subprocess.run([sys.executable, "-c", script, src, str(target), *extra], check=True, capture_output=True,
                         text=True).stdout.split()
    size = target.stat().st_size
    target.unlink()
    return out, size


def peak_table(title, script, counts, target, row, *extra):
    """Peak memory of `script` over files of many features, one row(n, size, before_mb, peak_mb) each."""
    rows = []
    for n in counts:
        src = ensure(f"many{n}.WL", lambda p, n=n: make_many(p, n))
        out, size = run_peak(script, src, OUT / target, *extra)
        rows.append(row(n, size, int(out[0]) / 1024, int(out[1]) / 1024))
    print(f"{title}:\n" + "\n".join(rows), file=sys.stderr)


def peak_memory(method="saveAsGeoJson", suffix=".geojson", title="MapGIS export peak memory"):
    """Peak memory of `method` exporting 1,000 and 1,000,000 features, printed to stderr."""
    peak_table(title, PEAK, (1000, 1_000_000), "many" + suffix,
               lambda n, size, before, peak: f"  export of {n:>9,} features ({size / 1e6:8.1f} MB out): "
                                             f"peak RSS {peak:7.1f} MB (after opening: {before:.1f} MB)", method)


def cases():
    files = {"lines": ensure("lines.WL", make_lines), "full-precision lines": ensure("lines-full.WL", make_lines_full),
             "polygons": ensure("polygons.WP", make_polygons), "points": ensure("points.WT", make_points)}
    if os.environ.get("VZ_BENCH_MEMORY", "1") == "1":
        peak_memory()
    out = []
    for kind, path in files.items():
        reader = vuzoduvo.MapGisFile(path)
        n = reader.FeatureCount
        text = json.dumps(list(reader.getFeature()), ensure_ascii=False)
        built = flat(list(reader.getFeature()))
        target = str(OUT / f"{kind.replace(' ', '-')}.geojson")
        reader.saveAsGeoJson(target)
        megabytes = os.path.getsize(target) / 1e6

        def read_all(reader=reader):
            for _ in reader.getFeature():
                pass

        out.append(Case(f"getFeature pass, {n:,} {kind}", read_all, "json.loads", lambda t=text: json.loads(t),
                        goal=">= 2x", unit="feature", per_call=n))
        env = {"os": os, "reader": reader, "target": target, "json": json, "built": built}
        dumps = "json.dumps(built, ensure_ascii=False)"
        # The line exports are also timed on a baseline build when one is given
        # (bench/README.md): the float text goal is 1.5x its speed.
        out.append(Case(f"saveAsGeoJson to a new file, {n:,} {kind}",
                        "os.unlink(target); reader.saveAsGeoJson(target)", "json.dumps", dumps,
                        goal=">= 4x", unit="MB", per_call=megabytes, env=env,
                        baseline_goal=">= 1.5x" if "lines" in kind else None))
        out.append(Case(f"saveAsGeoJson over the last output, {n:,} {kind}", "reader.saveAsGeoJson(target)",
                        "json.dumps", dumps, unit="MB", per_call=megabytes, env=env))
    # The command's GB18030 against the documented GB2312 on the same Chinese
    # texts: both decode them natively on both threads of the export (goal:
    # within noise, peer/ours about 1x). A baseline build decodes GB18030
    # through the interpreter's codec.
    for kind in ("lines", "points"):
        path = files[kind]
        gb18030, gb2312 = vuzoduvo.MapGisFile(path, None, "GB18030"), vuzoduvo.MapGisFile(path)
        target = str(OUT / f"{kind}-gb18030.geojson")
        gb18030.saveAsGeoJson(target)
        env = {"os": os, "gb18030": gb18030, "gb2312": gb2312, "target": target}
        out.append(Case(f"saveAsGeoJson, {gb18030.FeatureCount:,} {kind}, Chinese text as GB18030",
                        "os.unlink(target); gb18030.saveAsGeoJson(target)", "the same as GB2312",
                        "os.unlink(target); gb2312.saveAsGeoJson(target)", goal=">= 0.95x", unit="MB",
                        per_call=os.path.getsize(target) / 1e6, env=env, baseline_goal=""))
    return out
