#!/usr/bin/env bash
# Checks the style without changing a file: C++ against .clang-format, Python
# against ruff's formatter and linter, and the package's types with
# mypy --strict. Prints what differs and exits non-zero when anything does;
# scripts/format.sh applies both formatters.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

echo "== clang-format"
bash scripts/cxx_sources.sh | xargs -d '\n' clang-format --dry-run -Werror || status=1

echo "== ruff format"
python3 -m ruff format --check . || status=1

echo "== ruff check"
python3 -m ruff check . || status=1

echo "== mypy --strict"
python3 -m mypy --strict || status=1

exit "$status"
