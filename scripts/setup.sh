#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian machine (as root):
# the compiler toolchain and libraries, then the Python build and test tools.
set -euo pipefail

# unicode-data: the Unicode Character Database that scripts/gen_unicode_tables.py reads.
# graphviz: `nkpi cfg -o OUT.svg` draws with its `dot` (optional for users; the tests draw).
# clang-format, clang-tidy: the C++ style check and linter (scripts/check_format.sh,
# scripts/run_clang_tidy.sh).
apt_packages=(g++ cmake ninja-build pkg-config libzstd-dev libgmp-dev libboost-dev libfmt-dev libgtest-dev ccache git
  unicode-data graphviz clang-format clang-tidy)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

python3 - <<'PY' || python3 -m pip install -q "scikit-build-core>=0.8" "cmake>=3.20" ninja pytest
import importlib.util, sys
sys.exit(0 if all(importlib.util.find_spec(m) for m in ("scikit_build_core", "pytest")) else 1)
PY

# The Python style tools, pinned: a new release may format or report
# differently, which would fail the check on unchanged code.
ruff_version=0.17.7
mypy_version=2.4.1
python3 - "$ruff_version" "$mypy_version" <<'PY' || python3 -m pip install -q "ruff==$ruff_version" "mypy==$mypy_version"
import sys
from importlib.metadata import PackageNotFoundError, version
try:
    ok = version("ruff") == sys.argv[1] and version("mypy") == sys.argv[2]
except PackageNotFoundError:
    ok = False
sys.exit(0 if ok else 1)
PY
