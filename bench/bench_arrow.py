"""MapGIS features into dataframes through the Arrow stream (MapGisFile.__arrow_c_stream__).

Peers, measured in the same run on the same files:
  * 20,000 lines of 50 vertices (bench/out/lines.WL, as in bench_mapgis) into a
    GeoDataFrame with GeoDataFrame.from_arrow(MapGisFile(path)), against
    geopandas.read_file of our own GeoJSON export of the file (goal >= 10x);
  * the eleven files of the real 1:250,000 sheet (when the shared data folder is
    present) into eleven GeoDataFrames, against the independent reader mapgis2shp
    (`pymapgis.Reader(path).geodataframe`, its documented read call; goal >= 5x).
    geopandas's own cost of building a frame bounds this ratio: it is printed
    (from pyarrow tables already in memory) above the table.
Peak memory of reading a stream of 1,000 and of 1,000,000 points batch by batch is
measured in child processes and printed above the table.
"""
import glob
import os
import pathlib
import subprocess
import sys
import timeit

from harness import Case

import vuzoduvo

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

import bench_mapgis  # noqa: E402
from mapgis_writer import write_point_file  # noqa: E402

SHEET = os.path.join(HERE.parent.parent, "shared", "data", "mapgis", "geosciml4china-testdata")

# The high-water mark of a child reading a stream batch by batch (KiB): after
# importing pyarrow and opening the file, and at the end.
PEAK = """
import sys, pyarrow, vuzoduvo
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
f = vuzoduvo.MapGisFile(sys.argv[1])
before = hwm()
rows = batches = 0
for batch in pyarrow.RecordBatchReader.from_stream(f):
    rows += batch.num_rows
    batches += 1
print(before, hwm(), rows, batches)
"""


def make_points(path, n):
    write_point_file(path, [{"xy": (500000.0 + k * 0.75, 4400000.0 + k * 0.5), "kind": 1, "props": [k]}
                            for k in range(n)], [bench_mapgis.Field("ID", 3, length=8)], codes=(3, 1, 5, 1))


def stream_memory():
    rows = []
    for n in (1000, 1_000_000):
        src = bench_mapgis.ensure(f"points{n}.WT", lambda p, n=n: make_points(p, n))
        out = subprocess.run([sys.executable, "-c", PEAK, src], check=True, capture_output=True,
                             text=True).stdout.split()
        before, peak, count, batches = (int(v) for v in out)
        rows.append(f"  stream of {count:>9,} points ({os.path.getsize(src) / 1e6:6.1f} MB file, {batches} batches): "
                    f"peak RSS {peak / 1024:6.1f} MB (after importing pyarrow and opening: {before / 1024:.1f} MB)")
    print("Arrow stream peak memory:\n" + "\n".join(rows), file=sys.stderr)


def frame_cost(files):
    """geopandas's own time to build the frames from pyarrow tables already in memory."""
    import geopandas
    import pyarrow

    tables = [pyarrow.table(vuzoduvo.MapGisFile(p)) for p in files]
    # With the collector on, as the cases are timed.
    t = min(timeit.repeat(lambda: [geopandas.GeoDataFrame.from_arrow(x) for x in tables], "import gc; gc.enable()",
                          number=5, repeat=5)) / 5
    print(f"GeoDataFrame.from_arrow of the sheet's {len(files)} tables already in memory: {t * 1e3:.1f} ms "
          f"({t / len(files) * 1e3:.2f} ms a table)", file=sys.stderr)


def cases():
    try:
        import geopandas
    except ImportError:
        print("geopandas is not installed: no Arrow cases", file=sys.stderr)
        return []
    if os.environ.get("VZ_BENCH_MEMORY", "1") == "1":
        stream_memory()
    out = []
    lines = bench_mapgis.ensure("lines.WL", bench_mapgis.make_lines)
    exported = str(bench_mapgis.OUT / "lines-for-read-file.geojson")
    if not os.path.exists(exported):
        vuzoduvo.MapGisFile(lines).saveAsGeoJson(exported)
    n = vuzoduvo.MapGisFile(lines).FeatureCount
    out.append(Case(f"GeoDataFrame of {n:,} lines × 50 vertices",
                    lambda: geopandas.GeoDataFrame.from_arrow(vuzoduvo.MapGisFile(lines)),
                    "geopandas.read_file of our GeoJSON export", lambda: geopandas.read_file(exported),
                    goal=">= 10x", unit="feature", per_call=n))

    files = sorted(p for p in glob.glob(os.path.join(SHEET, "*")) if os.path.splitext(p)[1].upper() in
                   (".WT", ".WL", ".WP"))
    if not files:
        print("the real sheet is not available: no sheet case", file=sys.stderr)
        return out
    frame_cost(files)

    def ours():
        return [geopandas.GeoDataFrame.from_arrow(vuzoduvo.MapGisFile(p)) for p in files]

    try:
        from pymapgis import Reader
    except ImportError:
        print("mapgis2shp is not installed: the sheet case runs without its peer", file=sys.stderr)
        Reader = None

    def peer():
        frames = []
        for p in files:
            with Reader(p) as r:
                frames.append(r.geodataframe)
        return frames

    out.append(Case(f"GeoDataFrames of the real sheet's {len(files)} files", ours,
                    "mapgis2shp Reader(path).geodataframe" if Reader else "", peer if Reader else None,
                    goal=">= 5x", unit="file", per_call=len(files)))
    return out
