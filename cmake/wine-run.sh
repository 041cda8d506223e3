#!/usr/bin/env bash
# Runs a Windows program under Wine, in a private prefix (WINEPREFIX, by default "wine" in the
# current build folder, found from the CMake cache upwards from the working folder).
# The prefix is created on first use; concurrent first uses wait for one another.
set -euo pipefail

if [ -z "${WINEPREFIX:-}" ]; then
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/CMakeCache.txt" ] || { echo "wine-run.sh: no build folder above $PWD; set WINEPREFIX" >&2; exit 2; }
  WINEPREFIX=$dir/wine
fi
export WINEPREFIX
export WINEDEBUG=-all
# NURV_WINEDLLOVERRIDES adds entries. Programs that a test program starts get this load order
# too: Wine takes it from the environment that this script gives, not from the one a program
# passes to its child.
export WINEDLLOVERRIDES="mscoree,mshtml=${NURV_WINEDLLOVERRIDES:+;$NURV_WINEDLLOVERRIDES}"

# Debian's wine wrapper warns about the missing 32-bit half on every start; the tests are 64-bit.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$wine" wineboot --init >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# Wine starts a headless console host (conhost.exe) for each console program that is run
# without a window, and hands it that program's standard handles; now and then one outlives its
# program. Were those handles the test runner's pipe, the runner would wait for the pipe's end
# until its time-out, long after the test ended. So the output goes through a file, printed when
# the program ends (or when this script is stopped).
out=$(mktemp)
print_output() { cat "$out"; rm -f "$out"; }
trap 'kill "$child" 2>/dev/null; print_output; exit 143' TERM INT
"$wine" "$@" >"$out" 2>&1 &
child=$!
status=0
wait "$child" || status=$?
print_output
exit "$status"
