"""Syntax errors past the first grammar error of a source. The engine's parse
stops there; to show the mistakes of the functions after it too, each later
function is read again on its own, the text before it blanked so that byte
offsets stay those of the source. Only a failed compile pays for this."""

from __future__ import annotations

import re
from typing import Callable, List, Optional

from .diagnostics import ParserDiagnostic, parse_parser_errors

__all__ = ["MAX_RECOVERIES", "later_syntax_errors"]

#: How many times a source is read again after a grammar error: each reading
#: costs the length of the source, so the whole stays linear in it.
MAX_RECOVERIES = 20

_FUNCTION_START = re.compile(rb"(?m)^[ \t]*define\b")
_NOT_LINE_END = re.compile(rb"[^\n]")


def _blanked(data: bytes, start: int) -> str:
    """The source with every byte before ``start`` but the line ends a space."""
    return (_NOT_LINE_END.sub(b" ", data[:start]) + data[start:]).decode("utf-8")


def later_syntax_errors(
    text: str, errors: List[ParserDiagnostic], compile_alone: Callable[[str], Optional[str]]
) -> List[ParserDiagnostic]:
    """The syntax errors of the functions after the one holding the last of
    ``errors`` (the engine's errors for ``text``), each function read from its
    ``define`` on. ``compile_alone`` compiles a text and returns the failure's
    text, or None when it compiles. Errors the engine reported already (the
    lexer reports all of its own) are not repeated."""
    if not errors:
        return []
    data = text.encode("utf-8")
    known = {(e.start, e.end, e.message) for e in errors}
    found: List[ParserDiagnostic] = []
    after = max(e.start for e in errors)
    for _ in range(MAX_RECOVERIES):
        start = _FUNCTION_START.search(data, after + 1)
        if start is None:
            break
        failure = compile_alone(_blanked(data, start.start()))
        more = [e for e in parse_parser_errors(failure or "") if e.start >= start.start()]
        fresh = [e for e in more if (e.start, e.end, e.message) not in known]
        if not fresh:
            break
        found.extend(fresh)
        known.update((e.start, e.end, e.message) for e in fresh)
        after = max(e.start for e in fresh)
    return found
