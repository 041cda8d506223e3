#!/usr/bin/env bash
# Checks when the Wine test runner (cmake/wine-run.sh) runs tests once more: only the tests whose
# own failure shows Wine's process-start fault "(os error 1359)", alone, and they must pass there;
# any other failure fails the run at once. Each case plays a test program's runs with
# scripted-test-program, under Wine.
# Usage: check_wine_run.sh wine-run.sh scripted-test-program.exe (WINEPREFIX set)
set -euo pipefail
runner=$(realpath "$1")
program=$(realpath "$2")
: "${WINEPREFIX:?the Wine prefix to run in}"
unset NURV_BACKTRACE_AFTER
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0

fault='could not start the worker: Internal error. (os error 1359)'
# GoogleTest's output for the tests given as kind:name, kind one of pass, fail (a failure
# without Wine's fault), fault (a failure showing it) and noisy (a pass whose output shows it).
# A name with a "/" is a parameterised test.
gtest_output() {
  local spec kind name where passed=0 failed=()
  echo "[==========] Running $# tests from 1 test suite."
  for spec; do
    kind=${spec%%:*} name=${spec#*:} where=
    [[ $name != */* ]] || where=', where GetParam() = 4'
    echo "[ RUN      ] $name"
    case $kind in
      pass | noisy)
        [ "$kind" = pass ] || echo "warning: $fault; trying again"
        echo "[       OK ] $name (3 ms)"
        passed=$((passed + 1))
        ;;
      fail | fault)
        echo "tests/unit/x_test.cpp:12: Failure"
        echo "Value of: spawned.has_value()"
        echo "  Actual: false"
        echo "Expected: true"
        if [ "$kind" = fault ]; then echo "$fault"; else echo "the worker did not answer"; fi
        echo "[  FAILED  ] $name$where (3 ms)"
        failed+=("$name$where")
        ;;
    esac
  done
  echo "[==========] $# tests from 1 test suite ran. (12 ms total)"
  echo "[  PASSED  ] $passed tests."
  if [ ${#failed[@]} -gt 0 ]; then
    echo "[  FAILED  ] ${#failed[@]} tests, listed below:"
    printf '[  FAILED  ] %s\n' "${failed[@]}"
    printf '\n%2d FAILED TESTS\n' ${#failed[@]}
  fi
}

# new_case <name>: a fresh folder for the case's runs.
new_case() {
  case_name=$1
  mkdir "$root/$1"
  cd "$root/$1"
}
# plan <run> <status>: the run's output comes from standard input.
plan() {
  cat >"run$1.out"
  echo "$2" >"run$1.status"
}
# Runs the runner on the program, as a sharded test entry does; its log goes to "log".
run_runner() {
  status=0
  GTEST_TOTAL_SHARDS=8 GTEST_SHARD_INDEX=3 timeout 120 "$runner" "$program" "$@" >log 2>&1 ||
    status=$?
  [ "$status" -ne 124 ] || fail "the runner still ran after 120 s"
}
# Reports a failed check; the case's log follows its first one.
fail() {
  echo "case $case_name: $*" >&2
  if [ "${logged:-}" != "$case_name" ]; then
    logged=$case_name
    echo "  its log:" >&2
    sed 's/^/    /' log >&2
  fi
  failures=$((failures + 1))
}
expect_status() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"; }
expect_runs() {
  local runs
  runs=$(cat runs 2>/dev/null || echo 0)
  [ "$runs" -eq "$1" ] || fail "the program ran $runs times, expected $1"
}
expect_log() { grep -qF -- "$1" log || fail "the log lacks: $1"; }
# The arguments and sharding variables of a run, one a line, as the program saw them.
expect_args() {
  local run=$1 seen
  shift
  seen=$(tr -d '\r' <"run$run.args")
  [ "$seen" = "$(printf '%s\n' "$@")" ] ||
    fail "run $run had $(tr '\n' ' ' <<<"$seen"), expected $*"
}

new_case passing_run
gtest_output pass:S.A | plan 1 0
run_runner
expect_status 0
expect_runs 1
expect_log "[       OK ] S.A"

new_case failure_without_fault
gtest_output pass:S.A fail:S.B | plan 1 1
run_runner
expect_status 1
expect_runs 1
expect_log "[  FAILED  ] S.B"

new_case real_failure_beside_fault
gtest_output fail:S.Real fault:S.Fault | plan 1 1
gtest_output pass:S.Real pass:S.Fault | plan 2 0
run_runner
expect_status 1
expect_runs 1
expect_log "S.Real failed without (os error 1359) in its own output"

new_case fault_outside_the_failed_test
{
  echo "the data folder: $fault"
  gtest_output noisy:S.Noisy fail:S.Real
} | plan 1 1
gtest_output pass:S.Noisy pass:S.Real | plan 2 0
run_runner
expect_status 1
expect_runs 1
expect_log "S.Real failed without (os error 1359) in its own output"

new_case fault_in_each_failed_test
gtest_output pass:S.A fault:S.Fault fault:P/S.Param/0 | plan 1 1
gtest_output pass:S.Fault pass:P/S.Param/0 | plan 2 0
run_runner "--gtest_filter=-StressTest.*"
expect_status 0
expect_runs 2
expect_args 1 "--gtest_filter=-StressTest.*" GTEST_TOTAL_SHARDS=8 GTEST_SHARD_INDEX=3
expect_args 2 "--gtest_filter=-StressTest.*" --gtest_filter=S.Fault:P/S.Param/0
expect_log "[       OK ] S.A"
expect_log "running them once more"
expect_log "[       OK ] P/S.Param/0"

new_case repeat_fails_again
gtest_output fault:S.Fault | plan 1 1
gtest_output fault:S.Fault | plan 2 1
run_runner
expect_status 1
expect_runs 2
expect_log "S.Fault did not pass when run once more"

new_case repeat_runs_nothing
gtest_output pass:S.A fault:S.Fault | plan 1 1
gtest_output | plan 2 0
run_runner
expect_status 1
expect_runs 2
expect_log "S.Fault did not pass when run once more"

new_case ended_inside_a_test
printf '%s\n' "[ RUN      ] S.Fault" "$fault" | plan 1 1
gtest_output pass:S.Fault | plan 2 0
run_runner
expect_status 1
expect_runs 1
expect_log "S.Fault did not finish"

new_case failure_outside_the_tests
{
  echo "[----------] Global test environment set-up."
  echo "unknown file: Failure"
  echo "C++ exception with description \"no data folder\" thrown in the test fixture's constructor."
  gtest_output fault:S.Fault
} | plan 1 1
gtest_output pass:S.Fault | plan 2 0
run_runner
expect_status 1
expect_runs 1
expect_log "a failure outside the tests"

new_case brief_output
gtest_output fault:S.Fault | grep -v '^\[ RUN      \]' | plan 1 1
gtest_output pass:S.Fault | plan 2 0
run_runner
expect_status 1
expect_runs 1
expect_log "a failure outside the tests"

new_case status_other_than_failed_tests
gtest_output fault:S.Fault | plan 1 3
gtest_output pass:S.Fault | plan 2 0
run_runner
expect_status 3
expect_runs 1
expect_log "it exited with status 3"

exit $((failures > 0))
