#!/usr/bin/env bash
# Sets up the machine, then builds once and runs every test: the C++ suites
# and the Python package's tests, both against the same test build
# (build/tests). The sanitizer builds are scripts/run_sanitizer_tests.sh
# (CI runs them after this). NK_WERROR=ON makes compiler warnings errors.
# Last come the style checks (scripts/check_format.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

# One tree holds the test binaries and the extension module. -O1 without
# debug information compiles in about half the time of -O2 -g, and the tests
# need neither; the build is still a test build (NK_BUILD_TESTS=ON).
build=build/tests
echo "== Build ($build)"
cmake -S . -B "$build" -G Ninja -DNK_BUILD_TESTS=ON -DNK_BUILD_PYTHON=ON \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" \
  -DNK_WERROR="${NK_WERROR:-OFF}" -DPython_EXECUTABLE="$(command -v python3)" \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build "$build"

echo "== C++ tests"
bash scripts/run_ctest.sh "$build"

# The package laid out in the build tree (python/nkpi linked beside the
# module built above) comes first on the path, before any installed nkpi;
# the command-line tests start `python3 -m nkpi`, which inherits the path.
echo "== Python tests"
export PYTHONPATH="$PWD/$build/python${PYTHONPATH:+:$PYTHONPATH}"
python3 - "$PWD/$build" <<'PY'
import sys, nkpi
if not nkpi._sys.__file__.startswith(sys.argv[1] + "/"):
    sys.exit(f"nkpi._sys comes from {nkpi._sys.__file__}, not from the test build")
PY
python3 -m pytest tests/python -q

# The fast style checks: formatting (C++ and Python), ruff's linter and
# mypy --strict over the package.
echo "== Style"
bash scripts/check_format.sh
