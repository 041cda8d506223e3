#!/usr/bin/env bash
# Formats the C++ sources (and the page's, when present); with --check, only reports.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.hpp' '*.h' | while read -r f; do [ -f "$f" ] && echo "$f"; done)
if [ "${1:-}" = "--check" ]; then
  ((${#files[@]} == 0)) || clang-format --dry-run --Werror "${files[@]}"
  if [ -f page/package.json ]; then (cd page && npm run --silent format:check); fi
else
  ((${#files[@]} == 0)) || clang-format -i "${files[@]}"
  if [ -f page/package.json ]; then (cd page && npm run --silent format); fi
fi
