#!/usr/bin/env bash
# The main job on the bundled sample data: builds and installs the module, then
# runs the `vuzoduvo` command as a geologist would (export a MapGIS project to
# GeoJSON and to one GeoPackage, show what a GIS sees of that GeoPackage, draw the
# project as a picture, inspect a file, find a map sheet, convert coordinates),
# followed by the tour of the Python API in examples/ (one script per area, in
# name order).
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$VZ_ROOT"
vz_install "$VZ_VENV" release
vz="$VZ_VENV/bin/vuzoduvo"
out="$VZ_ROOT/sample/out"
mkdir -p "$out"

show() { printf '\n$ vuzoduvo %s\n' "$*"; "$vz" "$@"; }
show export sample/sample.MPJ --color-lib sample/Pcolor.lib -o sample/out
show export sample/sample.MPJ --lonlat --color-lib sample/Pcolor.lib -o sample/out/lonlat
show export sample/sample.MPJ --color-lib sample/Pcolor.lib --format gpkg -o sample/out/sample.gpkg
if command -v ogrinfo >/dev/null 2>&1; then
    # What GDAL (and so QGIS and most GIS software) sees: layers, counts, extents, CRS.
    printf '\n$ ogrinfo -so -al sample/out/sample.gpkg   (layer summaries)\n'
    ogrinfo -so -al sample/out/sample.gpkg | grep -E '^(Layer name|Geometry|Feature Count|Extent):|^    ID\["EPSG"'
else
    printf '\n(ogrinfo not installed: the GeoPackage as SQLite lists it)\n'
    "$VZ_PY" - sample/out/sample.gpkg <<'EOF'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for name, srs, x0, y0, x1, y1 in db.execute("SELECT table_name, srs_id, min_x, min_y, max_x, max_y FROM gpkg_contents "
                                            "WHERE data_type = 'features'"):
    count = db.execute(f'SELECT count(*) FROM "{name}"').fetchone()[0]
    org, code = db.execute("SELECT organization, organization_coordsys_id FROM gpkg_spatial_ref_sys WHERE srs_id = ?",
                           (srs,)).fetchone()
    print(f"{name}: {count} features, extent ({x0}, {y0}) - ({x1}, {y1}), CRS {org}:{code}")
EOF
fi
show info sample/zones.WP
show info sample/sample.MPJ
show sheet 116.391 39.907 --scale 50000
show sheet J50E001012
echo 116.391,39.907 | { printf '\n$ echo 116.391,39.907 | vuzoduvo convert gauss-kruger --crs 2000\n'; "$vz" convert gauss-kruger --crs 2000; }
show convert web-mercator 116.391 39.907
vz_cjk_font
show preview sample/sample.MPJ --color-lib sample/Pcolor.lib --width 800 -o sample/out/sample-preview.png
echo "picture of the sample project: sample/out/sample-preview.png (the README shows docs/sample-preview.png)"

for example in examples/*.py; do
    printf '\n== %s\n' "$example"
    "$VZ_PY" "$example"
done
