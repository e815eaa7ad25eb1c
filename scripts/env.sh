# Sourced by the project's scripts: finds CPython 3.14, prepares .venv and the
# build tools. After sourcing, $VZ_ROOT is the checkout and $VZ_PY the venv's python.
set -euo pipefail

VZ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VZ_VENV="$VZ_ROOT/.venv"

vz_find_python() {
    if command -v python3.14 >/dev/null 2>&1; then
        command -v python3.14
    elif [ -n "${VUZODUVO_PYTHON:-}" ]; then
        printf '%s\n' "$VUZODUVO_PYTHON"
    elif [ -f "$VZ_ROOT/../shared/tools/provision-python3.14" ]; then
        bash "$VZ_ROOT/../shared/tools/provision-python3.14" --with-test-tools | tail -n 1
    elif [ -x "${CPYTHON314_HOME:-$HOME/.cache/cpython-3.14}/root/usr/bin/python3.14" ]; then
        # Provisioned earlier on this machine by the same tool.
        printf '%s\n' "${CPYTHON314_HOME:-$HOME/.cache/cpython-3.14}/root/usr/bin/python3.14"
    else
        echo "vuzoduvo needs CPython 3.14 with its development headers: put python3.14 on PATH" >&2
        echo "or set VUZODUVO_PYTHON to its path (Debian/Ubuntu: apt install python3.14-dev python3.14-venv)." >&2
        return 1
    fi
}

# Creates a virtual environment at $1 (if missing) with the pinned tools.
vz_make_venv() {
    local venv=$1
    if [ ! -x "$venv/bin/python" ]; then
        local base
        base=$(vz_find_python)
        "$base" -m venv "$venv"
    fi
    local stamp="$venv/.requirements"
    if ! cmp -s "$VZ_ROOT/requirements-dev.txt" "$stamp" 2>/dev/null; then
        "$venv/bin/python" -m pip install -q --disable-pip-version-check -r "$VZ_ROOT/requirements-dev.txt"
        cp "$VZ_ROOT/requirements-dev.txt" "$stamp"
    fi
}

# Builds and installs the extension into a venv: vz_install VENV BUILD_DIR [cmake defines...]
vz_install() {
    local venv=$1 build=$2; shift 2
    local defs=()
    for d in "$@"; do defs+=(-C "cmake.define.$d"); done
    "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
        -C "build-dir=$VZ_ROOT/build/$build" "${defs[@]}" "$VZ_ROOT"
}

# Installs Debian packages when a file they provide is missing (root or sudo):
#   vz_apt_need FILE PACKAGE...
vz_apt_need() {
    local file=$1; shift
    [ -e "$file" ] && return 0
    command -v apt-get >/dev/null 2>&1 || { echo "please install $*" >&2; return 1; }
    echo "installing $*"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get install -y -q "$@" >/dev/null 2>&1 || \
        { $sudo apt-get update -q >/dev/null && $sudo apt-get install -y -q "$@" >/dev/null; }
}

# A CJK font for the Chinese texts of PNG previews (Debian: fonts-wqy-microhei);
# a preview without one still works, with a warning.
vz_cjk_font() {
    if command -v fc-list >/dev/null 2>&1 && [ -n "$(fc-list :lang=zh file 2>/dev/null)" ]; then
        return 0
    fi
    vz_apt_need /usr/share/fonts/truetype/wqy/wqy-microhei.ttc fonts-wqy-microhei || \
        echo "no CJK font installed: Chinese texts in PNG previews will be left out" >&2
}

# The extension links SQLite (GeoPackage output).
vz_apt_need /usr/include/sqlite3.h libsqlite3-dev

# The build reads the fmt library's headers (used header-only: nothing of it
# is needed at run time).
vz_apt_need /usr/include/fmt/format.h libfmt-dev
# Scripts that need no interpreter (the GDAL plugin's build) set VZ_NO_VENV=1.
if [ -z "${VZ_NO_VENV:-}" ]; then
    vz_make_venv "$VZ_VENV"
    VZ_PY="$VZ_VENV/bin/python"
fi
