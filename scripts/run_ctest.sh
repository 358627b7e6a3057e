#!/usr/bin/env bash
# Runs the C++ suites of one build tree: prints the summary when every test
# passes, the output of each failing test and a non-zero status otherwise.
set -euo pipefail
build=$1
log="$build/ctest.log"
if ! ctest --test-dir "$build" --output-on-failure --no-tests=error -j2 >"$log" 2>&1; then
  grep -v ' Passed ' "$log"
  exit 1
fi
grep -E 'tests passed|Total Test time' "$log"
