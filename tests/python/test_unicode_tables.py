"""The lexer's identifier table is what its generator makes of the Unicode
Character Database (scripts/setup.sh installs the database)."""

import subprocess
import sys

import pytest

from conftest import ROOT

SCRIPT = ROOT / "scripts" / "gen_unicode_tables.py"
sys.path.insert(0, str(SCRIPT.parent))
import gen_unicode_tables  # noqa: E402


@pytest.mark.skipif(not gen_unicode_tables.DEFAULT_DATA.is_file(), reason="Unicode Character Database not installed")
def test_checked_in_table_is_current():
    result = subprocess.run([sys.executable, SCRIPT, "--check"], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr


def test_ranges_are_read_and_merged():
    lines = [
        "# DerivedCoreProperties-9.8.7.txt",
        "0041..005A    ; XID_Continue # L&  [26] LATIN CAPITAL LETTER A..Z",
        "005F          ; XID_Continue # Pc       LOW LINE",
        "0060          ; XID_Start # not this property",
        "0030..0039    ; XID_Continue # Nd  [10] DIGIT ZERO..NINE",
        "0040          ; XID_Continue # joins the letters after it",
        "10FFFF        ; XID_Continue",
    ]
    version, ranges = gen_unicode_tables.read_property(lines, "XID_Continue")
    assert version == "9.8.7"
    assert gen_unicode_tables.merge(ranges) == [(0x30, 0x39), (0x40, 0x5A), (0x5F, 0x5F), (0x10FFFF, 0x10FFFF)]
