#!/usr/bin/env bash
# Builds the release extension and prints the benchmark table.
#   scripts/bench.sh [--quick] [--baseline REV] [AREA ...]
# --baseline REV also builds the commit REV (for example main) into
# .venv-baseline and times the cases that compare against it on that build,
# in the same run (bench/run.py --baseline).
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$VZ_ROOT"
args=()
baseline=""
while [ $# -gt 0 ]; do
    case "$1" in
        --baseline) baseline=$2; shift 2 ;;
        *) args+=("$1"); shift ;;
    esac
done
vz_install "$VZ_VENV" release
# PROJ's cs2cs is the peer of `vuzoduvo convert`; without it those cases run alone.
command -v cs2cs >/dev/null 2>&1 || vz_apt_need /usr/bin/cs2cs proj-bin || \
    echo "proj-bin could not be installed: the convert cases run without their peer" >&2
# The GDAL plugin's cases read through the plugin; without GDAL's development files they are left out.
scripts/gdal-plugin.sh >/dev/null || echo "the GDAL plugin could not be built: its cases are left out" >&2
if [ -n "$baseline" ]; then
    rev=$(git rev-parse --short "$baseline^{commit}")
    src="$VZ_ROOT/build/baseline-$rev/src"
    if [ ! -d "$src" ]; then
        mkdir -p "$src"
        git archive "$rev" | tar -x -C "$src"
    fi
    vz_make_venv "$VZ_ROOT/.venv-baseline"
    "$VZ_ROOT/.venv-baseline/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
        -C "build-dir=$VZ_ROOT/build/baseline-$rev/build" "$src"
    echo "baseline: $rev ($(git log -1 --format=%s "$rev"))" >&2
    args+=(--baseline "$VZ_ROOT/.venv-baseline/bin/python")
fi
exec "$VZ_PY" bench/run.py "${args[@]}"
