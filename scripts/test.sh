#!/usr/bin/env bash
# Builds and runs every test: format check, native tests (plain, sanitized and the Windows build
# under Wine), fuzzing, page tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

scripts/deps.sh

# Each stage's heading carries the time since the start, so slow stages show in the CI log.
stage() { echo "== [$(date -u +%T), ${SECONDS} s] $*"; }

stage "format"
scripts/format.sh --check

stage "native build and tests"
cmake -S . -B build -G Ninja -DNURV_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

stage "window smoke test (Xvfb, private D-Bus session, WebKitWebDriver)"
NURV_BUILD_DIR=build xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  node --test tests/smoke/ 2> >(grep -v '^dbus-daemon' >&2)

stage "sanitized native build and tests"
cmake -S . -B build-asan -G Ninja -DNURV_WERROR=ON -DNURV_SANITIZE=ON -DNURV_BUILD_SHELL=OFF \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

stage "Windows build (mingw-w64) and its tests under Wine (the program's window under Xvfb)"
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DNURV_WERROR=ON -DNURV_BUILD_SHELL=ON >/dev/null
cmake --build build-windows -j "$jobs"
# Each test's time limit lies far above its time on two busy cores, so only a hang times it out.
# A hang under Wine, rare and not yet explained, prints the backtraces of the build's programs
# before the limit (cmake/wine-run.sh), and the test runs once more; the log keeps both runs.
ctest --test-dir build-windows -j "$(( jobs > 8 ? jobs : 8 ))" --output-on-failure \
  --repeat after-timeout:2
# Wine's own processes (and a console host that outlived its program) stay until told to go.
for prefix in build-windows/wine build-windows/wine-window-*; do
  [ -d "$prefix" ] && WINEPREFIX=$root/$prefix wineserver -k || true
done

stage "fuzzing (20 s per target)"
scripts/fuzz.sh 20

if [ -f page/package.json ]; then
  # The native build has already built and checked the page (dist/), which the browser tests use.
  stage "page tests"
  (cd page && npm test --silent && npm run --silent test:e2e)
  stage "diagnostics redaction cost on hostile text (fails past its bound)"
  node tests/bench/redact_cost.mjs
fi
cd "$root"
stage "done"
