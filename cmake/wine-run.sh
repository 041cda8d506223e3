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
# of a test that hangs shows where it stopped. The backtraces are those of every program of the
# build that runs in the prefix: the test program, what it started, and the tests that run beside
# it. Ending the test is left to its time limit.
#
# Wine's debugger cannot read the build's debugging information, so a frame in a program of the
# build gets its function, file and line from addr2line (one run for each program).
frame_pattern=' in ([^ ]+) \(\+0x([0-9a-f]+)\)'
header_pattern='^Backtracing for thread [0-9a-f]+ in process [0-9a-f]+ \((.*)\):$'
symbolize() {
  local bt line exe= name= base= key text
  local -A exes=() addresses=() seen=() symbols=()
  bt=$(cat)
  # The program of each backtrace, and the addresses of its frames (return addresses: the call
  # is the instruction before).
  while IFS= read -r line; do
    if [[ $line =~ $header_pattern ]]; then
      exe=${BASH_REMATCH[1]}
      name=$(basename "$exe" .exe)
      base=${exes[$exe]:-$(x86_64-w64-mingw32-objdump -p "$exe" 2>/dev/null |
        awk '$1 == "ImageBase" { print $2 }')}
      exes[$exe]=$base
    elif [ -n "$base" ] && [[ $line =~ $frame_pattern ]] && [ "${BASH_REMATCH[1]}" = "$name" ]; then
      key="$exe $(printf '0x%x' $((0x$base + 0x${BASH_REMATCH[2]} - 1)))"
      [ -n "${seen[$key]:-}" ] || addresses[$exe]+=" ${key##* }"
      seen[$key]=1
    fi
  done <<<"$bt"
  for exe in "${!addresses[@]}"; do
    while IFS= read -r text; do
      if [[ $text =~ ^0x([0-9a-f]+):\ (.*)$ ]]; then
        key="$exe $(printf '0x%x' $((0x${BASH_REMATCH[1]})))"
        text=${BASH_REMATCH[2]}
      fi
      symbols[$key]+="        $text"$'\n'
    done < <(x86_64-w64-mingw32-addr2line -a -f -C -i -p -e "$exe" ${addresses[$exe]} 2>/dev/null)
  done
  # The backtraces again, each frame of a build program followed by its function and line.
  exe= name= base=
  while IFS= read -r line; do
    echo "$line"
    if [[ $line =~ $header_pattern ]]; then
      exe=${BASH_REMATCH[1]}
      name=$(basename "$exe" .exe)
      base=${exes[$exe]}
    elif [ -n "$base" ] && [[ $line =~ $frame_pattern ]] && [ "${BASH_REMATCH[1]}" = "$name" ]; then
      printf '%s' "${symbols["$exe $(printf '0x%x' $((0x$base + 0x${BASH_REMATCH[2]} - 1)))"]:-}"
    fi
  done <<<"$bt"
}
# The backtraces of every thread of the build's programs. The debugger attaches to one process
# at a time, so that a process that ends meanwhile spoils nothing else.
thread_backtraces() {
  local build pid name exe tids tid
  build=$(dirname "$WINEPREFIX")
  # "info thread" gives a line "<pid> <program>" for each process, then "\t<tid> ..." for each
  # of its threads.
  timeout 20 "$wine" winedbg --command "info thread" 2>/dev/null | awk '
    /^[0-9a-f]+ / { if (pid != "") print pid, name, tids; pid = $1; name = $2; tids = "" }
    /^\t[0-9a-f]+ / { tids = tids " " $1 }
    END { if (pid != "") print pid, name, tids }' |
    while read -r pid name tids; do
      exe=$(find "$build" -maxdepth 6 -name drive_c -prune -o -type f -name "$name" -print -quit \
        2>/dev/null)
      [ -n "$exe" ] || continue
      # Each "bt <tid>" answers with "Backtrace:" and the frames.
      for tid in $tids; do echo "bt 0x$tid"; done | { cat; echo detach; } |
        timeout 30 "$wine" winedbg "0x$pid" 2>&1 | awk -v pid="$pid" -v exe="$exe" -v tids="$tids" '
          BEGIN { split(tids, tid, " ") }
          /Backtrace:$/ { n++; print ""; print "Backtracing for thread " tid[n] " in process " pid " (" exe "):"; next }
          n && /^(=>| +)[0-9]+ / { print }'
    done
}
backtraces() {
  echo "wine-run.sh: $1 still runs after $NURV_BACKTRACE_AFTER s; its output so far:"
  cat "$out"
  echo "wine-run.sh: the programs in the Wine prefix $WINEPREFIX:"
  timeout 20 "$wine" winedbg --command "info proc" 2>&1 || true
  echo "wine-run.sh: the backtraces of the build's programs:"
  thread_backtraces | symbolize || true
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

# Under load, Wine now and then fails a process start with "Internal error" (1359): the new
# process dies inside Wine before its first instruction. When a GoogleTest program fails only in
# tests whose own output (from their "[ RUN      ]" line to their "[  FAILED  ]" line) shows
# that text, those tests run once more, alone, and must pass there; the log keeps both runs.
# Anything else fails the run at once: a test that failed without the text, a test that did not
# finish (the program ended inside it), a failure outside the tests, a program that did not
# reach GoogleTest's summary, or output without the tests' start lines (GTEST_BRIEF=1).
wine_start_failure='(os error 1359)'
# Reads GoogleTest's output. With mode=repeat: prints the failed tests to run once more, one a
# line, or prints why none can be and fails. With mode=check and tests="A B": prints each of
# those tests that did not pass, and then fails.
gtest_results='
  function report(reason) { reasons[++reason_count] = reason }
  # Whether `line` is the end line `marker` of test `name`: "<marker><name>", then the end of
  # the line, its time " (12 ms)" or its parameter ", where GetParam() = 4".
  function ends(line, marker, name, next_char) {
    if (substr(line, 1, length(marker) + length(name)) != marker name) return 0
    next_char = substr(line, length(marker) + length(name) + 1, 1)
    return next_char == "" || next_char == " " || next_char == ","
  }
  {
    line = $0
    sub(/\r$/, "", line)
    if (substr(line, 1, 13) == "[ RUN      ] ") {
      if (current != "") report(current " did not finish")
      current = substr(line, 14)
      own = 0
      next
    }
    if (current != "") {
      if (ends(line, "[       OK ] ", current)) {
        passed[current] = 1
        current = ""
      } else if (ends(line, "[  SKIPPED ] ", current)) {
        current = ""
      } else if (ends(line, "[  FAILED  ] ", current)) {
        failed[++failed_count] = current
        shows_fault[current] = own
        current = ""
      } else if (index(line, fault)) {
        own = 1
      }
      next
    }
    # A failure outside the tests: in a set-up or tear-down of a suite or of the program.
    if (line ~ /: Failure$/) report("a failure outside the tests")
    if (line ~ /^\[==========\] .* ran\./) finished = 1
    if (finished && line ~ /^\[  FAILED  \] [0-9]+ tests?, listed below:$/) {
      listed = substr(line, 14) + 0
    }
  }
  END {
    if (current != "") report(current " did not finish")
    if (mode == "check") {
      split(tests, names, " ")
      for (i in names) if (!passed[names[i]]) report(names[i] " did not pass when run once more")
    } else {
      if (!finished) report("the program did not reach its summary")
      if (failed_count == 0) report("no test failed")
      if (listed != failed_count) {
        report("its summary does not list the " failed_count " failed tests")
      }
      for (i = 1; i <= failed_count; i++) {
        if (!shows_fault[failed[i]]) report(failed[i] " failed without " fault " in its own output")
        else if (failed[i] !~ /^[A-Za-z0-9_.\/]+$/) report(failed[i] " cannot be selected by name")
      }
    }
    for (i = 1; i <= reason_count; i++) print reasons[i]
    if (reason_count) exit 1
    if (mode == "repeat") for (i = 1; i <= failed_count; i++) print failed[i]
  }'
trap 'kill "$child" 2>/dev/null; stop_watchdog; print_output; exit 143' TERM INT
run() {
  "$@" >"$out" 2>&1 &
  child=$!
  status=0
  wait "$child" || status=$?
}
run "$wine" "$@"
note=
if [ "$status" -ne 0 ] && grep -qF "$wine_start_failure" "$out"; then
  if [ "$status" -ne 1 ]; then
    note="it exited with status $status, not GoogleTest's 1 for failed tests"
  elif repeat=$(awk -v mode=repeat -v fault="$wine_start_failure" "$gtest_results" "$out"); then
    tests=$(tr '\n' ' ' <<<"$repeat")
    cat "$out"
    echo "wine-run.sh: Wine failed a process start $wine_start_failure in ${tests% };" \
      "running them once more, alone"
    # Alone: the last --gtest_filter wins, and GoogleTest's sharding would split these few.
    run env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX "$wine" "$@" \
      "--gtest_filter=$(tr '\n' : <<<"$repeat" | sed 's/:$//')"
    if ! note=$(awk -v mode=check -v tests="$tests" "$gtest_results" "$out"); then
      [ "$status" -ne 0 ] || status=1
    fi
  else
    note=$repeat
  fi
fi
stop_watchdog
print_output
if [ -n "$note" ]; then
  echo "wine-run.sh: $1 failed, though its output shows $wine_start_failure:"
  sed 's/^/  /' <<<"$note"
fi
exit "$status"
