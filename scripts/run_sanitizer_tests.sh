#!/usr/bin/env bash
# The C++ suites under AddressSanitizer + UndefinedBehaviorSanitizer, then
# under ThreadSanitizer; CI runs this after scripts/run_tests.sh, which sets
# up the machine. NK_WERROR=ON makes compiler warnings errors.
set -euo pipefail
cd "$(dirname "$0")/.."

# -O1 with line tables only: the sanitizers need no more.
configure() {  # build dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DNK_BUILD_TESTS=ON -DNK_BUILD_PYTHON=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DNK_WERROR="${NK_WERROR:-OFF}" "$@" >/dev/null
  cmake --build "$dir"
}

echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
configure build/asan -DNK_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 bash scripts/run_ctest.sh build/asan

# Every suite, not only the concurrency tests: large inputs are lexed, read
# and checked on helper threads throughout.
echo "== C++ tests under ThreadSanitizer"
configure build/tsan -DNK_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1 bash scripts/run_ctest.sh build/tsan
