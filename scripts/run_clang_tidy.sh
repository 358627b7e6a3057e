#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the tracked C++ sources with the compile
# commands of a build tree (default build/tests, configured here with
# CMAKE_EXPORT_COMPILE_COMMANDS=ON if it has none). Headers are checked
# through the sources that include them; sources with the same flags are
# checked in batches that parse their headers once (clang_tidy_batches.py).
# Exits non-zero on any finding.
#   scripts/run_clang_tidy.sh [build-dir] [-jN]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/tests}
jobs=${2:--j2}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -G Ninja -DNK_BUILD_TESTS=ON -DNK_BUILD_PYTHON=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
fi
# Only the sources the build compiles (fuzz targets need clang's libFuzzer);
sources=$(bash scripts/cxx_sources.sh | grep '\.cpp$' | grep -v '^fuzz/' |
  while read -r f; do grep -q "\"file\": \"$PWD/$f\"" "$build/compile_commands.json" && echo "$f"; done)
mapfile -t files <<<"$sources"
python3 scripts/clang_tidy_batches.py "$build" "${jobs#-j}" "${files[@]}"
