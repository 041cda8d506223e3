#!/usr/bin/env bash
# Builds and starts NURV Worker. Without a display (neither DISPLAY nor WAYLAND_DISPLAY set) it
# runs under a virtual X server (xvfb-run), with its own D-Bus session for the tray icon.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target nurv-worker
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): starting NURV Worker under xvfb-run."
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- build/src/nurv-worker
  fi
  exec xvfb-run -a -s "-screen 0 1280x800x24" build/src/nurv-worker
fi
exec build/src/nurv-worker
