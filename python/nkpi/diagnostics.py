"""Turns the parser errors inside an engine error text back into positions in
the sources: ``file:line:col: message``, the source line and a caret."""
from __future__ import annotations

import bisect
import re
from dataclasses import dataclass
from typing import List, Optional, Sequence, Tuple, Union

__all__ = ["Diagnostic", "Located", "Note", "ParserDiagnostic", "SourceLines", "locate", "located", "parse_parser_errors", "render"]

_DEBUG_STRING = r'"((?:[^"\\]|\\.)*)"'
_PARSER_ERROR = re.compile(
    r"ParserError \{ file: (?:None|Some\(" + _DEBUG_STRING + r"\)), "
    r"start: (\d+), end: (\d+), message: " + _DEBUG_STRING + r" \}"
)
_ESCAPE = re.compile(r"\\(u\{([0-9a-fA-F]{1,6})\}|.)", re.S)
_SIMPLE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "0": "\0"}


@dataclass
class ParserDiagnostic:
    file: Optional[str]
    start: int  # byte offsets into the source's UTF-8 text
    end: int
    message: str


def _unescape(text: str) -> str:
    def replace(match: "re.Match[str]") -> str:
        if match.group(2):
            return chr(int(match.group(2), 16))
        char = match.group(1)
        return _SIMPLE_ESCAPES.get(char, char)

    return _ESCAPE.sub(replace, text)


def parse_parser_errors(error_text: str) -> List[ParserDiagnostic]:
    """Every ``ParserError { ... }`` entry of an engine error text, in order."""
    return [
        ParserDiagnostic(
            file=_unescape(m.group(1)) if m.group(1) is not None else None,
            start=int(m.group(2)),
            end=int(m.group(3)),
            message=_unescape(m.group(4)),
        )
        for m in _PARSER_ERROR.finditer(error_text)
    ]


class SourceLines:
    """A source's UTF-8 bytes and the offsets where its lines start, computed
    once: each diagnostic then costs a bisection and the length of its own
    line, however large the source and however many the diagnostics."""

    def __init__(self, source: str) -> None:
        self.data = source.encode("utf-8")
        starts = [0]
        newline = self.data.find(b"\n")
        while newline >= 0:
            starts.append(newline + 1)
            newline = self.data.find(b"\n", newline + 1)
        self.line_starts = starts

    def line_of(self, offset: int) -> Tuple[int, int, int]:
        """(line number from 1, start, end without the line feed) of the line holding ``offset``."""
        index = bisect.bisect_right(self.line_starts, offset) - 1
        start = self.line_starts[index]
        end = self.line_starts[index + 1] - 1 if index + 1 < len(self.line_starts) else len(self.data)
        return index + 1, start, end


Source = Union[str, SourceLines]


def _lines(source: Source) -> SourceLines:
    return source if isinstance(source, SourceLines) else SourceLines(source)


def locate(source: Source, start: int, end: int) -> Tuple[int, int, str, int]:
    """(line, column, line text, caret width) for a byte span of ``source``.

    Spans include the spacing around their tokens, so the reported position is
    the first non-blank byte of the span (its start, when it is all blank). Offsets past the end clamp to it;
    columns count characters, both from 1. Pass a ``SourceLines`` to locate
    many spans of one source.
    """
    lines = _lines(source)
    data = lines.data
    start = max(0, min(start, len(data)))
    end = max(start, min(end, len(data)))
    first = start
    while start < end and data[start : start + 1].isspace():
        start += 1
    if start == end:
        # A blank span (a line end the parser did not expect): point where it
        # begins, just past the end of its line, not at the line after.
        start = end = first
    while end > start and data[end - 1 : end].isspace():
        end -= 1
    # Never point into the middle of a UTF-8 sequence.
    while 0 < start < len(data) and (data[start] & 0xC0) == 0x80:
        start -= 1
    line, line_start, line_end = lines.line_of(start)
    prefix = data[line_start:start].decode("utf-8", "replace")
    marked = data[start : min(end, line_end)].decode("utf-8", "replace")
    text = data[line_start:line_end].decode("utf-8", "replace").rstrip("\r")
    return line, len(prefix) + 1, text, max(1, len(marked))


#: ANSI styles of a rendering on a terminal: the position, the word
#: "error", the caret.
_BOLD, _RED, _GREEN, _RESET = "\x1b[1m", "\x1b[1;31m", "\x1b[1;32m", "\x1b[0m"


def render(filename: str, source: Source, diagnostic: ParserDiagnostic, colour: bool = False) -> str:
    """Three lines: ``file:line:col: message``, the source line, the caret;
    with ``colour``, styled for a terminal (``file:line:col: error: message``)."""
    return _format(filename, locate(source, diagnostic.start, diagnostic.end), diagnostic.message, colour)


def _format(filename: str, position: Tuple[int, int, str, int], message: str, colour: bool) -> str:
    line, column, text, width = position
    prefix = text[: column - 1]
    # Keep tabs so the caret lines up under the same characters.
    pad = "".join(c if c == "\t" else " " for c in prefix)
    caret = "^" + "~" * (width - 1)
    if colour:
        return (
            f"{_BOLD}{filename}:{line}:{column}:{_RESET} {_RED}error:{_RESET} {message}\n"
            f"{text}\n{pad}{_GREEN}{caret}{_RESET}"
        )
    return f"{filename}:{line}:{column}: {message}\n{text}\n{pad}{caret}"


@dataclass(frozen=True)
class Note:
    """A located remark attached to a diagnostic (another definition, what a
    name means in the source); positions as in ``Diagnostic``."""

    file: Optional[str]
    line: Optional[int]
    column: Optional[int]
    end_line: Optional[int]
    end_column: Optional[int]
    message: str


@dataclass(frozen=True)
class Diagnostic:
    """One located error or warning: lines and columns count from 1 (columns
    in characters); ``end_column`` is one past the last marked character. A
    diagnostic the engine gave no position for has only its message.
    ``severity`` is "error" or "warning"; ``name`` names a warning (the
    ``-Wname`` that silences it) and is None for errors."""

    file: Optional[str]
    line: Optional[int]
    column: Optional[int]
    end_line: Optional[int]
    end_column: Optional[int]
    message: str
    severity: str = "error"
    name: Optional[str] = None
    notes: Tuple[Note, ...] = ()

    @classmethod
    def unlocated(cls, message: str) -> "Diagnostic":
        return cls(None, None, None, None, None, message)


@dataclass(frozen=True)
class Located:
    """Parser diagnostics placed in their source: the records, and the
    three-line renderings plain and styled for a terminal."""

    records: List[Diagnostic]
    plain: str
    styled: str


def located(filename: Optional[str], source: str, diagnostics: Sequence[ParserDiagnostic]) -> Located:
    """The diagnostics placed in ``source``, indexed once for all of them."""
    lines = SourceLines(source)
    name = filename or "<unnamed>"
    records, plain, styled = [], [], []
    for d in diagnostics:
        position = locate(lines, d.start, d.end)
        line, column, _, width = position
        records.append(Diagnostic(filename, line, column, line, column + width, d.message))
        plain.append(_format(name, position, d.message, colour=False))
        styled.append(_format(name, position, d.message, colour=True))
    return Located(records, "\n".join(plain), "\n".join(styled))
