#!/usr/bin/env bash
# Checks the style without changing a file: C++ against .clang-format, Python
# against ruff's formatter and linter, and the package's types with
# mypy --strict. Prints what differs and exits non-zero when anything does;
# scripts/format.sh applies both formatters.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0

# One line per file that differs (with its count of places), not every place.
echo "== clang-format"
if ! report=$(bash scripts/cxx_sources.sh | xargs -d '\n' clang-format --dry-run -Werror 2>&1); then
  grep -oE '^[^: ]+:[0-9]+:[0-9]+: error' <<<"$report" | cut -d: -f1 | uniq -c
  echo "clang-format: these files differ from .clang-format (scripts/format.sh formats them)"
  status=1
fi

echo "== ruff format"
python3 -m ruff format --check --output-format concise . || { echo "ruff format: files differ (scripts/format.sh formats them)"; status=1; }

echo "== ruff check"
python3 -m ruff check . || status=1

echo "== mypy --strict"
python3 -m mypy --strict || status=1

exit "$status"
