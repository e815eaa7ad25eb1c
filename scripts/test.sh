#!/usr/bin/env bash
# Runs every test: the GoogleTest suite of the C++ cores, pytest against the
# release build, pytest again against an AddressSanitizer/UBSan build, and the
# tests of the threaded loops under ThreadSanitizer.
#   scripts/test.sh            everything (what CI runs)
#   scripts/test.sh --quick    release build + pytest only
#   scripts/test.sh [--quick] -- PYTEST_ARGS...
set -euo pipefail
quick=0
pytest_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --quick) quick=1; shift ;;
        --) shift; pytest_args=("$@"); break ;;
        *) echo "usage: scripts/test.sh [--quick] [-- pytest args]" >&2; exit 2 ;;
    esac
done
source "$(dirname "$0")/env.sh"
cd "$VZ_ROOT"
summary=()
mkdir -p build

vz_cjk_font
# librsvg renders the SVG previews in their tests, as an SVG viewer does.
vz_apt_need /usr/bin/rsvg-convert librsvg2-bin
# GDAL's GeoPackage validator and reader, and ogrinfo, check the GeoPackage export
# (QGIS, python3-qgis, is optional: its render test skips without it).
vz_apt_need /usr/lib/python3/dist-packages/osgeo_utils/samples/validate_gpkg.py python3-gdal
vz_apt_need /usr/bin/ogrinfo gdal-bin

echo "== release build"
vz_install "$VZ_VENV" release VZ_WERROR=ON
echo "== pytest (release build)"
set +e
"$VZ_PY" -m pytest -q "${pytest_args[@]}" 2>&1 | tee build/pytest-release.log
rc=${PIPESTATUS[0]}
set -e
summary+=("pytest (release):  $(tail -n 1 build/pytest-release.log)")
[ "$rc" -eq 0 ] || { printf '%s\n' "${summary[@]}"; exit "$rc"; }

if [ "$quick" -eq 0 ]; then
    # The build must configure with the distribution's own CMake as well as with
    # the newest one (the release build above used the CMake first on PATH).
    vz_apt_need /usr/bin/cmake cmake
    echo "== configure with the distribution's CMake ($(/usr/bin/cmake --version | head -n 1))"
    rm -rf build/distro-cmake
    /usr/bin/cmake -S . -B build/distro-cmake -DPython_EXECUTABLE="$VZ_PY" -DVZ_WERROR=ON \
        >build/distro-cmake.log 2>&1 || { cat build/distro-cmake.log; exit 1; }
    summary+=("configure with /usr/bin/cmake: ok")

    echo "== GoogleTest (C++ cores)"
    vz_apt_need /usr/include/gtest/gtest.h libgtest-dev
    cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Release -DVZ_EXTENSION=OFF \
        -DVZ_NATIVE_TESTS=ON -DVZ_WERROR=ON -DVZ_SANITIZE=ON >/dev/null
    cmake --build build/native >/dev/null
    "$VZ_PY" tests/native/float_samples.py build/native/float_samples.txt 200000
    set +e
    VZ_FLOAT_SAMPLES=build/native/float_samples.txt \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 build/native/vz_native_tests --gtest_brief=1 2>&1 | tee build/gtest.log
    rc=${PIPESTATUS[0]}
    set -e
    summary+=("GoogleTest (ASan/UBSan): $(grep -E '^\[  (PASSED|FAILED)  \]' build/gtest.log | tail -n 1)")
    [ "$rc" -eq 0 ] || { printf '%s\n' "${summary[@]}"; exit "$rc"; }

    echo "== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer)"
    asan_venv="$VZ_ROOT/.venv-asan"
    vz_make_venv "$asan_venv"
    vz_install "$asan_venv" asan VZ_WERROR=ON VZ_SANITIZE=ON
    echo "== pytest (sanitizer build)"
    set +e
    # The interpreter itself is not instrumented: preload the runtimes, and keep
    # leak detection off (the interpreter keeps its own objects alive at exit).
    LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    VUZODUVO_SANITIZED=1 \
        "$asan_venv/bin/python" -m pytest -q -p no:cacheprovider "${pytest_args[@]}" 2>&1 | tee build/pytest-asan.log
    rc=${PIPESTATUS[0]}
    set -e
    summary+=("pytest (ASan/UBSan): $(tail -n 1 build/pytest-asan.log)")
    [ "$rc" -eq 0 ] || { printf '%s\n' "${summary[@]}"; exit "$rc"; }

    echo "== ThreadSanitizer build (the threaded export and array loops)"
    tsan_venv="$VZ_ROOT/.venv-tsan"
    vz_make_venv "$tsan_venv"
    vz_install "$tsan_venv" tsan VZ_WERROR=ON VZ_TSAN=ON
    echo "== pytest (ThreadSanitizer): the tests that run work on helper threads"
    set +e
    # Two threads are forced where a test does not choose; the fresh-interpreter
    # test covers the first use of the GB2312 table from a helper thread. No
    # capture (-s): a report goes to stderr just before the process ends.
    LD_PRELOAD="$(g++ -print-file-name=libtsan.so)" TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    VUZODUVO_NUM_THREADS=2 \
        "$tsan_venv/bin/python" -m pytest -q -s -p no:cacheprovider tests/test_mapgis_export.py \
        tests/test_projection_arrays.py -k "shared or large_arrays" 2>&1 | tee build/pytest-tsan.log
    rc=${PIPESTATUS[0]}
    set -e
    summary+=("pytest (TSan): $(tail -n 1 build/pytest-tsan.log)")
    [ "$rc" -eq 0 ] || { printf '%s\n' "${summary[@]}"; exit "$rc"; }
fi
echo "== summary"
printf '%s\n' "${summary[@]}"
