#!/usr/bin/env bash
# Cross-builds the core, the setup manager and the command bridge for Windows with mingw-w64 and
# runs their tests under Wine. Not part of scripts/test.sh yet: some supervisor tests still hang
# or fail under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
scripts/deps.sh
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DNURV_WERROR=ON -DNURV_BUILD_SHELL=OFF >/dev/null
cmake --build build-windows -j "$jobs"
ctest --test-dir build-windows -j "$jobs" --output-on-failure
