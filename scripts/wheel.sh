#!/usr/bin/env bash
# Builds a manylinux wheel for CPython 3.14 and proves it.
#   scripts/wheel.sh [--plat TAG]
# 1. pip wheel builds the extension (release) into build/wheel/raw;
# 2. auditwheel (pinned in requirements-wheel.txt, in .venv-wheel) checks which
#    shared libraries and symbol versions it uses, prints the most compatible
#    manylinux tag this machine's glibc allows, and repairs the wheel under
#    that tag (or --plat TAG) into dist/;
# 3. a fresh virtual environment installs that wheel alone (no index, no
#    build step) and runs every example, copied with the sample data to a
#    temporary folder outside the source tree, so that nothing of the source
#    can be imported.
set -euo pipefail
plat=""
while [ $# -gt 0 ]; do
    case "$1" in
        --plat) plat=$2; shift 2 ;;
        *) echo "usage: scripts/wheel.sh [--plat TAG]" >&2; exit 2 ;;
    esac
done
source "$(dirname "$0")/env.sh"
cd "$VZ_ROOT"

echo "== build"
raw="$VZ_ROOT/build/wheel/raw"
rm -rf "$raw"
mkdir -p "$raw" dist
"$VZ_PY" -m pip wheel -q --disable-pip-version-check --no-deps --no-build-isolation \
    -C "build-dir=$VZ_ROOT/build/wheel/build" -w "$raw" "$VZ_ROOT"
wheel=$(ls "$raw"/vuzoduvo-*.whl)

echo "== auditwheel"
tools="$VZ_ROOT/.venv-wheel"
[ -x "$tools/bin/python" ] || "$(vz_find_python)" -m venv "$tools"
if ! cmp -s requirements-wheel.txt "$tools/.requirements" 2>/dev/null; then
    "$tools/bin/python" -m pip install -q --disable-pip-version-check -r requirements-wheel.txt
    cp requirements-wheel.txt "$tools/.requirements"
fi
"$tools/bin/auditwheel" show "$wheel"
if [ -z "$plat" ]; then
    # The first tag auditwheel names: the most widely compatible one.
    plat=$("$tools/bin/auditwheel" show "$wheel" | tr -s ' \n' ' ' |
        grep -o '"manylinux_[0-9]*_[0-9]*_[a-z0-9_]*"' | head -n 1 | tr -d '"')
fi
[ -n "$plat" ] || { echo "auditwheel names no manylinux tag for $wheel" >&2; exit 1; }
rm -f dist/vuzoduvo-*"$plat"*.whl
PATH="$tools/bin:$PATH" "$tools/bin/auditwheel" repair --plat "$plat" -w dist "$wheel"
repaired=$(ls -t dist/vuzoduvo-*"$plat"*.whl | head -n 1)
echo "wheel: $repaired"

echo "== install into a fresh environment and run the examples"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$(vz_find_python)" -m venv "$scratch/venv"
"$scratch/venv/bin/python" -m pip install -q --disable-pip-version-check --no-index --only-binary=:all: "$repaired"
cp -r examples sample "$scratch/"
rm -rf "$scratch/sample/out"
cd "$scratch"
"$scratch/venv/bin/python" -c 'import vuzoduvo, sys; print("imported", vuzoduvo.__file__); assert sys.prefix in vuzoduvo.__file__'
for example in examples/*.py; do
    echo "-- $example"
    "$scratch/venv/bin/python" "$example" >/dev/null
done
"$scratch/venv/bin/vuzoduvo" sheet 116.391 39.907 --scale 10000 >/dev/null
echo "== the wheel works: $repaired"
