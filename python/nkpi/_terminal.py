"""Text from an input (a file name, a source line, a name inside an engine
message) shown on a terminal: every character that would steer the terminal
or reorder what it shows is written as an escape instead."""

from __future__ import annotations

import re

__all__ = ["escape_for_terminal"]

# C0 controls but tab, DEL, C1 controls, the bidirectional embeddings and
# overrides (U+202A-U+202E) and isolates (U+2066-U+2069), and the lone
# surrogates Python reads undecodable bytes of file names and arguments as.
_UNSAFE = re.compile("[\x00-\x08\x0a-\x1f\x7f-\x9f\u202a-\u202e\u2066-\u2069\ud800-\udfff]")

#: Undecodable bytes (U+DC80-U+DCFF) are shown as the byte they stand for.
_ESCAPES: dict[str, str] = {chr(code): f"\\x{code:02x}" for code in (*range(0x20), *range(0x7F, 0xA0))}
_ESCAPES.update({chr(0xDC00 + byte): f"\\x{byte:02x}" for byte in range(0x80, 0x100)})


def _escape(match: re.Match[str]) -> str:
    char = match.group()
    return _ESCAPES.get(char) or f"\\u{ord(char):04x}"


def escape_for_terminal(text: str) -> str:
    """``text`` with its control characters (but tab), bidirectional controls
    and lone surrogates written as ``\\xNN`` or ``\\uNNNN``; every other
    character, a backslash included, as it is. The result is one line."""
    return _UNSAFE.sub(_escape, text)
