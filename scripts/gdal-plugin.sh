#!/usr/bin/env bash
# Builds the GDAL/OGR driver plugin ogr_MapGIS.so against the system GDAL.
#   scripts/gdal-plugin.sh              build; the last line printed is the folder
#                                       to put in GDAL_DRIVER_PATH
#   scripts/gdal-plugin.sh --install    also copy it into GDAL's own plugin folder
#                                       (with sudo when needed); prints that folder
#   scripts/gdal-plugin.sh --sanitize   an AddressSanitizer/UBSan build (for the tests)
set -euo pipefail
install=0
sanitize=0
for a in "$@"; do
    case "$a" in
        --install) install=1 ;;
        --sanitize) sanitize=1 ;;
        *) echo "usage: scripts/gdal-plugin.sh [--install] [--sanitize]" >&2; exit 2 ;;
    esac
done
VZ_NO_VENV=1 source "$(dirname "$0")/env.sh"
cd "$VZ_ROOT"

# GDAL's headers and library, and a CMake to build with.
vz_apt_need /usr/include/gdal/ogrsf_frmts.h libgdal-dev
command -v cmake >/dev/null 2>&1 || vz_apt_need /usr/bin/cmake cmake
cmake_bin=$(command -v cmake)

build="$VZ_ROOT/build/gdal-plugin"
defs=(-DCMAKE_BUILD_TYPE=Release -DVZ_EXTENSION=OFF -DVZ_GDAL_PLUGIN=ON -DVZ_WERROR=ON)
if [ "$sanitize" -eq 1 ]; then
    build="$VZ_ROOT/build/gdal-plugin-asan"
    defs+=(-DVZ_SANITIZE=ON)
fi
mkdir -p "$VZ_ROOT/build"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
    "$cmake_bin" -S . -B "$build" "${generator[@]}" "${defs[@]}" >"$build.log" 2>&1 || { cat "$build.log" >&2; exit 1; }
fi
"$cmake_bin" --build "$build" --target ogr_MapGIS >>"$build.log" 2>&1 || { tail -n 60 "$build.log" >&2; exit 1; }
plugin_dir="$build/gdalplugins"
mkdir -p "$plugin_dir"
cp "$build/ogr_MapGIS.so" "$plugin_dir/"

if [ "$install" -eq 1 ]; then
    # GDAL's own plugin folder: gdalplugins beside its library.
    libdir=$(gdal-config --libs | tr ' ' '\n' | sed -n 's/^-L//p' | head -n 1)
    [ -n "$libdir" ] || libdir=$(dirname "$(gdal-config --prefix)/lib/x")
    plugin_dir="$libdir/gdalplugins"
    sudo=""
    [ -w "$plugin_dir" ] || [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo mkdir -p "$plugin_dir"
    $sudo cp "$build/ogr_MapGIS.so" "$plugin_dir/"
fi
echo "$plugin_dir"
