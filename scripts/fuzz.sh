#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed time, all in parallel,
# starting from the committed corpus (new inputs go to a scratch folder, not the repo).
#   scripts/fuzz.sh [seconds per target, default 20] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(status_reply revoke_reply chat_reply decode_chunked sidecar_status chat_readers)

cxx=${FUZZ_CXX:-clang++-16}
cmake -S tests/fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
# Quiet unless the build fails.
if ! build_log=$(cmake --build build-fuzz -j "$(nproc)" 2>&1); then
  echo "$build_log"
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target"
  ./build-fuzz/fuzz_"$target" "$scratch/$target" "tests/fuzz/corpus/$target" \
    -dict=tests/fuzz/http.dict -max_total_time="$seconds" -max_len=70000 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$scratch/$target-" \
    >"$scratch/$target.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    summary=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$scratch/$target.log" | tail -n 1 | tr -s '\t ' ' ')
    echo "fuzz $target: ok, no crash: ${summary:-no summary}"
  else
    failed=1
    echo "fuzz $target: FAILED"
    tail -n 60 "$scratch/$target.log"
    for artifact in "$scratch/$target"-*; do
      [ -f "$artifact" ] && { echo "input ($artifact):"; od -c "$artifact" | head -20; }
    done
  fi
done
exit "$failed"
