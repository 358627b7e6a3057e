#!/usr/bin/env bash
# Prints the tracked C++ files the formatter and the linters look at, one a
# line. The Unicode tables are generated (scripts/gen_unicode_tables.py) and
# keep the generator's layout.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.hpp' | grep -v '^nkinstr/text/reader/unicode_tables\.hpp$'
