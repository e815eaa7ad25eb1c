"""Pictures: `vuzoduvo_preview.preview` of 20,000 lines of 50 vertices to PNG.

The peer is the GeoJSON export of the same file in the same run; the goal is a
picture in at most five times the export's time (peer/ours >= 0.2x). The file
carries its rectangle in the header, as real files do; without one the
drawing first measures the data with one more pass over the features.
Peak memory of drawing 1,000 and 100,000 features is measured in child
processes and printed above the table.
"""
import os
import sys

from harness import Case

import vuzoduvo
from bench_mapgis import OUT, ensure, make_lines, peak_table

# The rectangle of make_lines' 20,000 lines of 50 vertices.
LINES_BOX = (500000.0, 4400000.0, 562499.15, 4434019.3)

PEAK = """
import sys, vuzoduvo_preview
def hwm():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
import PIL.Image, PIL.ImageDraw
before = hwm()
vuzoduvo_preview.preview(sys.argv[1], sys.argv[2])
print(before, hwm())
"""


def peak_memory():
    peak_table("Preview peak memory", PEAK, (1000, 100_000), "many-preview.png",
               lambda n, size, before, peak: f"  PNG of {n:>9,} features: peak RSS {peak:7.1f} MB "
                                             f"(before drawing: {before:.1f} MB)")


def cases():
    try:
        import PIL  # noqa: F401
    except ImportError:
        print("bench_preview: Pillow is not installed, no preview cases", file=sys.stderr)
        return []
    from vuzoduvo_preview import preview
    path = ensure("preview-lines.WL", lambda p: make_lines(p, bbox=LINES_BOX))
    if os.environ.get("VZ_BENCH_MEMORY", "1") == "1":
        peak_memory()
    reader = vuzoduvo.MapGisFile(path)
    n = reader.FeatureCount
    picture, target = str(OUT / "preview-lines.png"), str(OUT / "preview-lines.geojson")
    env = {"os": os, "reader": reader, "target": target, "preview": preview, "path": path, "picture": picture}
    return [Case(f"preview to PNG, {n:,} lines x 50 vertices", "preview(path, picture)",
                 "saveAsGeoJson to a new file", "os.unlink(target) if os.path.exists(target) else None; "
                 "reader.saveAsGeoJson(target)", goal=">= 0.2x", unit="feature", per_call=n, env=env)]
