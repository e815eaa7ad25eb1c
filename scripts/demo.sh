#!/usr/bin/env bash
# The main job on the bundled sample data: builds and installs the module, then
# runs the `vuzoduvo` command as a geologist would (export a MapGIS project to
# GeoJSON, inspect a file, find a map sheet, convert coordinates, draw the project
# as a picture), followed by the tour of the Python API in examples/ (one script
# per area, in name order).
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
show info sample/zones.WP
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
