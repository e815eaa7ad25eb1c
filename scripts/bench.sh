#!/usr/bin/env bash
# Builds the release extension and prints the benchmark table.
#   scripts/bench.sh [--quick] [AREA ...]
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$VZ_ROOT"
vz_install "$VZ_VENV" release
exec "$VZ_PY" bench/run.py "$@"
