#!/usr/bin/env bash
# Builds the release extension and prints the benchmark table.
#   scripts/bench.sh [--quick] [AREA ...]
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$VZ_ROOT"
vz_install "$VZ_VENV" release
# PROJ's cs2cs is the peer of `vuzoduvo convert`; without it those cases run alone.
if ! command -v cs2cs >/dev/null 2>&1; then
    echo "installing proj-bin (cs2cs)"
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    $sudo apt-get install -y -q proj-bin >/dev/null 2>&1 || \
        { $sudo apt-get update -q >/dev/null && $sudo apt-get install -y -q proj-bin >/dev/null; } || \
        echo "proj-bin could not be installed: the convert cases run without their peer" >&2
fi
exec "$VZ_PY" bench/run.py "$@"
