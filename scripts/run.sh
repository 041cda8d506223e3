#!/usr/bin/env bash
# Builds and starts NURV Worker.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)"
if [ ! -x build/src/nurv-worker ]; then
  echo "The desktop window is not built yet; only the worker core library and its tests exist." >&2
  exit 1
fi
exec build/src/nurv-worker
