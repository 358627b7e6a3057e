#!/usr/bin/env bash
# Formats the tree in place: C++ with clang-format (.clang-format), Python
# with ruff's formatter. Lint findings ruff can fix safely are fixed too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/cxx_sources.sh | xargs -d '\n' clang-format -i
python3 -m ruff format .
python3 -m ruff check --fix .
