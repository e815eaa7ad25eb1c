"""GeoPackage export by the whole `vuzoduvo export --format gpkg` command.

Peer, in the same run on the same features: `ogr2ogr -f GPKG` writing the
GeoJSON export of the file (the conversion a user would run without us; the
GeoJSON is written once beforehand and not timed). Both sides are whole
processes, startup included; each call writes a new file (the previous output
is deleted first). Goal: at least 5x faster than ogr2ogr.
The files are bench_mapgis's 20,000 lines of 50 vertices and 20,000 points of
mixed kinds (projected, so the export labels them with an EPSG code through
pyproj). Peak memory of exporting 1,000 and 1,000,000 two-vertex lines (bench_mapgis's
files) is measured in child processes and printed above the table.
"""
import os
import shutil
import subprocess
import sys

from harness import Case

import vuzoduvo
from bench_mapgis import OUT, ensure, make_lines, make_points, peak_memory

EXPORT = [sys.executable, "-m", "vuzoduvo_cli", "export", "--format", "gpkg"]


def run(cmd, target):
    if os.path.exists(target):
        os.unlink(target)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def cases():
    if not shutil.which("ogr2ogr"):
        print("bench_gpkg: ogr2ogr (gdal-bin) not installed; no peer", file=sys.stderr)
    files = {"lines (50 vertices)": ensure("lines.WL", make_lines), "points": ensure("points.WT", make_points)}
    if os.environ.get("VZ_BENCH_MEMORY", "1") == "1":
        peak_memory("saveAsGeoPackage", ".gpkg", "GeoPackage export peak memory")
    out = []
    for kind, path in files.items():
        n = vuzoduvo.MapGisFile(path).FeatureCount
        stem = os.path.splitext(os.path.basename(path))[0]
        geojson = str(OUT / f"{stem}.gpkg-peer.geojson")
        if not os.path.exists(geojson):
            vuzoduvo.MapGisFile(path).saveAsGeoJson(geojson)
        ours_out, peer_out = str(OUT / f"{stem}.ours.gpkg"), str(OUT / f"{stem}.ogr2ogr.gpkg")
        ours = [*EXPORT, path, "-o", ours_out]
        peer = ["ogr2ogr", "-f", "GPKG", peer_out, geojson, "-nln", stem]
        out.append(Case(f"`vuzoduvo export --format gpkg`, {n:,} {kind}", lambda c=ours, t=ours_out: run(c, t),
                        "ogr2ogr -f GPKG from GeoJSON" if shutil.which("ogr2ogr") else "",
                        (lambda c=peer, t=peer_out: run(c, t)) if shutil.which("ogr2ogr") else None,
                        goal=">= 5x", unit="feature", per_call=n))
    return out
