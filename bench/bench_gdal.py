"""The GDAL/OGR driver plugin ogr_MapGIS (built by scripts/gdal-plugin.sh; bench.sh builds it).

`ogr2ogr -f GPKG` reading bench_mapgis's 20,000 lines of 50 vertices through the plugin,
against the same `ogr2ogr -f GPKG` reading the same features from our GeoJSON export
(the GeoJSON is written once beforehand and not timed): whole processes, startup
included, each call writing a new file. Goal: at least 4x faster. A third row times
GPKG -> GPKG of the same features, the floor of what ogr2ogr itself costs.
`ogrinfo -al -so` on every file of the real 1:250,000 sheet (when present): well
under a second.
"""
import os
import pathlib
import shutil
import subprocess
import sys

from harness import Case

import vuzoduvo
from bench_mapgis import OUT, ensure, make_lines

ROOT = pathlib.Path(__file__).resolve().parent.parent
PLUGIN_DIR = os.environ.get("VUZODUVO_GDAL_PLUGIN_DIR") or str(ROOT / "build" / "gdal-plugin" / "gdalplugins")
SHEET = ROOT.parent / "shared" / "data" / "mapgis" / "geosciml4china-testdata"
ENV = dict(os.environ, GDAL_DRIVER_PATH=PLUGIN_DIR)


def run(cmd, target=None):
    if target and os.path.exists(target):
        os.unlink(target)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=ENV)


def cases():
    if not (shutil.which("ogr2ogr") and os.path.exists(os.path.join(PLUGIN_DIR, "ogr_MapGIS.so"))):
        print(f"bench_gdal: ogr2ogr or the plugin ({PLUGIN_DIR}) missing: run scripts/gdal-plugin.sh", file=sys.stderr)
        return []
    path = ensure("lines.WL", make_lines)
    n = vuzoduvo.MapGisFile(path).FeatureCount
    geojson = str(OUT / "lines.gdal-peer.geojson")
    if not os.path.exists(geojson):
        vuzoduvo.MapGisFile(path).saveAsGeoJson(geojson)
    gpkg_in = str(OUT / "lines.gdal-floor.gpkg")
    if not os.path.exists(gpkg_in):
        run(["ogr2ogr", "-f", "GPKG", gpkg_in, path, "-nln", "lines"])
    ours_out, peer_out, floor_out = (str(OUT / f"lines.{k}.gpkg") for k in ("plugin", "geojson", "floor"))
    out = [
        Case(f"ogr2ogr -f GPKG through the plugin, {n:,} lines (50 vertices)",
             lambda: run(["ogr2ogr", "-f", "GPKG", ours_out, path, "-nln", "lines"], ours_out),
             "ogr2ogr -f GPKG from our GeoJSON",
             lambda: run(["ogr2ogr", "-f", "GPKG", peer_out, geojson, "-nln", "lines"], peer_out),
             goal=">= 4x", unit="feature", per_call=n),
        Case(f"ogr2ogr -f GPKG through the plugin, {n:,} lines (50 vertices)",
             lambda: run(["ogr2ogr", "-f", "GPKG", ours_out, path, "-nln", "lines"], ours_out),
             "ogr2ogr -f GPKG from GPKG (floor)",
             lambda: run(["ogr2ogr", "-f", "GPKG", floor_out, gpkg_in, "-nln", "lines"], floor_out),
             unit="feature", per_call=n),
    ]
    files = sorted(str(p) for p in SHEET.glob("*.W?"))
    if files:
        out.append(Case(f"ogrinfo -al -so, each of the {len(files)} files of the real 1:250,000 sheet",
                        lambda: [run(["ogrinfo", "-ro", "-al", "-so", f]) for f in files],
                        goal="well under 1 s per file", unit="file", per_call=len(files)))
    return out
