#!/usr/bin/env bash
# Builds the three libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for a short while
# on the checked-in seeds, and on fuzz/corpus/<target> where one is kept.
# A target that no longer builds, or a crash, sanitizer report, leak, timeout
# or memory blow-up the seeds reach within that time fails the run; the input
# that did it is left in build/fuzz/findings. CI runs this after the
# sanitizer tests. NK_FUZZ_SECONDS sets each target's time (default 60);
# NK_WERROR=ON makes compiler warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${NK_FUZZ_SECONDS:-60}
build=build/fuzz

# clang and its libFuzzer runtime, which Debian ships apart from clang.
install_missing() {
  local missing=()
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return
  echo "fuzz: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
}
install_missing clang
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)
install_missing "libclang-rt-${clang_major}-dev"

echo "== Build fuzz targets ($build)"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DNK_BUILD_FUZZERS=ON -DNK_BUILD_PYTHON=OFF \
  -DNK_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DNK_WERROR="${NK_WERROR:-OFF}" >/dev/null
cmake --build "$build" --target fuzz_parser fuzz_container fuzz_roundtrip

# The first folder takes what the run finds new and lives in the build tree,
# so the checked-in seeds are only read.
run() {  # target, seed folders...
  local target=$1; shift
  local work="$build/corpus/$target" findings="$build/findings"
  local inputs=("$@")
  [ -d "fuzz/corpus/$target" ] && inputs+=("fuzz/corpus/$target")
  mkdir -p "$work" "$findings"
  echo "== $target for ${seconds}s on ${inputs[*]}"
  local log="$build/$target.log"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" "$work" "${inputs[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz: $target failed; the input is in $findings" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done ' "$log" || tail -n 3 "$log"
}

run fuzz_parser fuzz/seeds/parser
run fuzz_container fuzz/seeds/container
run fuzz_roundtrip fuzz/seeds/roundtrip fuzz/seeds/container
