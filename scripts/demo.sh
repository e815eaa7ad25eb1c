#!/usr/bin/env bash
# The main job on the bundled sample data: builds the module if needed, then
# runs the tour in examples/ (one script per subsystem, in name order).
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$VZ_ROOT"
vz_install "$VZ_VENV" release
for example in examples/*.py; do
    echo "== $example"
    "$VZ_PY" "$example"
done
