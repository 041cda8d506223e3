#!/usr/bin/env bash
# Checks that the build type decides the standard library's precondition checks at every
# configure, unless NURV_STDLIB_ASSERTIONS is set by hand: configures one small tree again and
# again (cmake/stdlib_assertions.cmake in tests/stdlib_assertions) and reads its compile command.
# Usage: check_stdlib_assertions.sh [cmake]
set -euo pipefail
cmake=${1:-cmake}
source=$(cd "$(dirname "$0")/stdlib_assertions" && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0

# configure TREE EXPECTED(on|off) WHAT ARGS...: configures TREE with ARGS and checks the flag.
configure() {
  local tree=$root/$1 expected=$2 what=$3 got=off
  shift 3
  if ! "$cmake" -S "$source" -B "$tree" -G Ninja "$@" >"$root/log" 2>&1; then
    cat "$root/log"
    echo "FAILED: $what: cmake failed"
    failures=$((failures + 1))
    return
  fi
  grep -q -- '-D_GLIBCXX_ASSERTIONS' "$tree/compile_commands.json" && got=on
  if [ "$got" = "$expected" ]; then
    echo "ok: $what: $got"
  else
    echo "FAILED: $what: assertions $got, expected $expected"
    failures=$((failures + 1))
  fi
}

configure a on "a test build (Debug)" -DCMAKE_BUILD_TYPE=Debug
configure a off "the same tree reconfigured as Release" -DCMAKE_BUILD_TYPE=Release
configure a on "and as RelWithDebInfo again" -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure a off "without the tests" -DNURV_BUILD_TESTS=OFF
configure b off "a release build" -DCMAKE_BUILD_TYPE=MinSizeRel
configure b on "with the checks set ON by hand" -DNURV_STDLIB_ASSERTIONS=ON
configure b on "the hand setting kept when reconfigured as Release" -DCMAKE_BUILD_TYPE=Release
configure b off "set OFF by hand in a Debug build" -DCMAKE_BUILD_TYPE=Debug \
  -DNURV_STDLIB_ASSERTIONS=OFF
configure b on "AUTO again" -DNURV_STDLIB_ASSERTIONS=AUTO
# A tree configured before AUTO: its first build type's choice was cached as a plain option.
printf '%s\n' 'set(NURV_STDLIB_ASSERTIONS ON CACHE BOOL' \
  '"Check the standard library'"'"'s preconditions (_GLIBCXX_ASSERTIONS)")' >"$root/old.cmake"
configure c off "an older tree's cached choice, reconfigured as Release" -C "$root/old.cmake" \
  -DCMAKE_BUILD_TYPE=Release

if ((failures)); then
  echo "$failures of the configures above gave the wrong setting"
  exit 1
fi
