#!/usr/bin/env bash
# Checks the type stub python/nkpi/_sys.pyi against the native module of a
# build tree (default build/tests): every name, signature and type the stub
# states must be what the module has.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/tests}
PYTHONPATH="$PWD/$build/python" python3 -m mypy.stubtest --allowlist scripts/stubtest_allowlist.txt nkpi._sys
