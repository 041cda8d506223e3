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

# NURV_BACKTRACE_AFTER=<seconds>, set a little below the test's own time limit: a program that
# still runs then has its output so far and a backtrace of every thread printed, so that the log
# of a test that hangs shows where it stopped. The backtraces are those of every program in the
# prefix started from the build (Wine's own services left out): the test program, what it
# started, and the tests that run beside it. Ending the test is left to its time limit.
#
# Wine's debugger cannot read the build's debugging information, so a frame in a program of the
# build gets its function, file and line from addr2line.
symbolize() {
  local line exe= base= name= offset
  while IFS= read -r line; do
    if [[ $line =~ ^Backtracing\ for\ thread\ .*\ \(Z:(.*)\):$ ]]; then
      exe=${BASH_REMATCH[1]//\\//}
      name=$(basename "$exe" .exe)
      base=$(x86_64-w64-mingw32-objdump -p "$exe" 2>/dev/null | awk '$1 == "ImageBase" { print $2 }')
      echo "$line"
    elif [ -n "$base" ] && [[ $line =~ \ in\ ([^ ]+)\ \(\+0x([0-9a-f]+)\) ]] &&
      [ "${BASH_REMATCH[1]}" = "$name" ]; then
      # A return address: the call is the instruction before it.
      offset=$(printf '0x%x' $((0x$base + 0x${BASH_REMATCH[2]} - 1)))
      echo "$line"
      x86_64-w64-mingw32-addr2line -f -C -i -p -e "$exe" "$offset" 2>/dev/null | sed 's/^/        /'
    else
      echo "$line"
    fi
  done
}
backtraces() {
  echo "wine-run.sh: $1 still runs after $NURV_BACKTRACE_AFTER s; its output so far:"
  cat "$out"
  echo "wine-run.sh: the programs in the Wine prefix $WINEPREFIX:"
  timeout 30 "$wine" winedbg --command "info proc" 2>&1 || true
  echo "wine-run.sh: their threads' backtraces:"
  # A block starts with "Backtracing for thread <tid> in process <pid> (<path>):"; the build's
  # programs lie on drive Z:, Wine's own in C:\windows.
  timeout 90 "$wine" winedbg --command "bt all" 2>&1 | awk '
    /^Backtracing for thread / { keep = index($0, "(Z:") > 0 }
    /^0x[0-9a-f]+ .*: / { next }
    keep' | symbolize || true
  echo "wine-run.sh: end of the backtraces"
}
watchdog=
if [ -n "${NURV_BACKTRACE_AFTER:-}" ]; then
  (
    sleep "$NURV_BACKTRACE_AFTER" >/dev/null 2>&1 &
    sleeper=$!
    trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
    wait "$sleeper"
    backtraces "$1"
  ) &
  watchdog=$!
fi
stop_watchdog() { [ -z "$watchdog" ] || kill "$watchdog" 2>/dev/null || true; }

trap 'kill "$child" 2>/dev/null; stop_watchdog; print_output; exit 143' TERM INT
"$wine" "$@" >"$out" 2>&1 &
child=$!
status=0
wait "$child" || status=$?
stop_watchdog
print_output
exit "$status"
