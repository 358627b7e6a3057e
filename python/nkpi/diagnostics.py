"""Turns the parser errors inside an engine error text back into positions in
the sources: ``file:line:col: error: message``, the source line and a caret."""

from __future__ import annotations

import bisect
import re
from dataclasses import dataclass
from typing import Dict, List, NamedTuple, Optional, Sequence, Tuple, Union

from ._terminal import escape_for_terminal

__all__ = [
    "Diagnostic",
    "Located",
    "Note",
    "ParserDiagnostic",
    "Place",
    "SourceLines",
    "SpanNote",
    "locate",
    "located",
    "parse_parser_errors",
    "render",
]

_DEBUG_STRING = r'"((?:[^"\\]|\\.)*)"'
_PARSER_ERROR = re.compile(
    r"ParserError \{ file: (?:None|Some\(" + _DEBUG_STRING + r"\)), "
    r"start: (\d+), end: (\d+), message: " + _DEBUG_STRING + r" \}"
)
_ESCAPE = re.compile(r"\\(u\{([0-9a-fA-F]{1,6})\}|.)", re.S)
_SIMPLE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "0": "\0"}


@dataclass(frozen=True)
class SpanNote:
    """A note on a diagnostic, at bytes [start, end) of the diagnostic's own
    source, or of ``text`` (named ``file``) when given."""

    start: int
    end: int
    message: str
    file: Optional[str] = None
    text: Optional[str] = None


@dataclass
class ParserDiagnostic:
    file: Optional[str]
    start: int  # byte offsets into the source's UTF-8 text
    end: int
    message: str
    notes: Tuple[SpanNote, ...] = ()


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
    once: each diagnostic then costs a bisection and a bounded window of its
    line, however large the source and its lines, and however many the
    diagnostics."""

    def __init__(self, source: str) -> None:
        self.data = source.encode("utf-8")
        starts = [0]
        newline = self.data.find(b"\n")
        while newline >= 0:
            starts.append(newline + 1)
            newline = self.data.find(b"\n", newline + 1)
        self.line_starts = starts
        # The last column counted (line start, offset, column): diagnostics
        # come in source order, so the next one on the same line counts from
        # there, not from the line's start.
        self._counted = (0, 0, 1)

    def line_of(self, offset: int) -> Tuple[int, int, int]:
        """(line number from 1, start, end without the line feed) of the line holding ``offset``."""
        index = bisect.bisect_right(self.line_starts, offset) - 1
        start = self.line_starts[index]
        end = self.line_starts[index + 1] - 1 if index + 1 < len(self.line_starts) else len(self.data)
        return index + 1, start, end

    def column_of(self, line_start: int, offset: int) -> int:
        """The column (in characters, from 1) of ``offset``, a character's
        first byte on the line starting at ``line_start``."""
        line, counted, column = self._counted
        if line != line_start or offset - line_start < abs(offset - counted):
            counted, column = line_start, 1
        if offset >= counted:
            column += len(self.data[counted:offset].decode("utf-8", "replace"))
        else:
            column -= len(self.data[offset:counted].decode("utf-8", "replace"))
        self._counted = (line_start, offset, column)
        return column


Source = Union[str, SourceLines]


def _lines(source: Source) -> SourceLines:
    return source if isinstance(source, SourceLines) else SourceLines(source)


#: How much of a line a diagnostic quotes, in characters: this many before
#: and after the marked span, and at most ``QUOTED_SPAN`` of the span itself.
#: A line may hold a whole program, so quoting it whole would make the text
#: of many diagnostics grow as their number times the line.
QUOTED_CONTEXT = 40
QUOTED_SPAN = 80
#: Where a quoted line is cut.
CUT_MARK = "…"


class Place(NamedTuple):
    """Where a span is: its line, its first column and the column past its
    last character on that line (from 1, in characters), and the quotation
    of the line around it, escaped for a terminal and cut to a window:
    ``text``, with the caret under ``text[caret : caret + width]``."""

    line: int
    column: int
    end_column: int
    text: str
    caret: int
    width: int


def locate(source: Source, start: int, end: int) -> Place:
    """The place of a byte span of ``source``.

    Spans include the spacing around their tokens, so the reported position is
    the first non-blank byte of the span (its start, when it is all blank).
    Offsets past the end clamp to it. Pass a ``SourceLines`` to locate many
    spans of one source.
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
    start = _character_start(data, start)
    line, line_start, line_end = lines.line_of(start)
    if line_end > start and data[line_end - 1 : line_end] == b"\r":
        line_end -= 1  # the carriage return of a CRLF line end is not shown
    end = min(end, line_end)
    column = lines.column_of(line_start, start)
    end_column = max(column + 1, lines.column_of(line_start, _character_start(data, end)) if end > start else 0)
    text, caret, width = _quote(data, (line_start, start, end, line_end))
    return Place(line, column, end_column, text, caret, width)


def _character_start(data: bytes, offset: int) -> int:
    """``offset``, or the start of the UTF-8 sequence it points into."""
    while 0 < offset < len(data) and (data[offset] & 0xC0) == 0x80:
        offset -= 1
    return offset


def _quote(data: bytes, bounds: Tuple[int, int, int, int]) -> Tuple[str, int, int]:
    """The window of the line ``bounds`` (line start, span start, span end,
    line end) around its span, escaped for a terminal and marked where cut;
    where the caret starts in it and how wide it is."""
    line_start, start, end, line_end = bounds
    # A character takes at most four bytes: this many hold enough whole ones.
    reach = 4 * max(QUOTED_CONTEXT, QUOTED_SPAN) + 3
    before_from = _character_start(data, max(line_start, start - reach))
    before = data[before_from:start].decode("utf-8", "replace")
    cut_before = before_from > line_start or len(before) > QUOTED_CONTEXT
    span_to = _character_start(data, min(end, start + reach))
    span = data[start:span_to].decode("utf-8", "replace")
    cut_span = len(span) > QUOTED_SPAN or span_to < end
    span = span[:QUOTED_SPAN]
    # A span cut short ends the quotation: what follows it is not shown.
    after_to = _character_start(data, min(line_end, end + reach)) if not cut_span else end
    after = data[end:after_to].decode("utf-8", "replace")
    cut_after = cut_span or after_to < line_end or len(after) > QUOTED_CONTEXT
    after = after[:QUOTED_CONTEXT]
    shown_before = (CUT_MARK if cut_before else "") + escape_for_terminal(before[-QUOTED_CONTEXT:])
    shown_span = escape_for_terminal(span)
    text = shown_before + shown_span + escape_for_terminal(after) + (CUT_MARK if cut_after else "")
    return text, len(shown_before), max(1, len(shown_span))


#: ANSI styles of a rendering on a terminal: the position, the words
#: "error", "warning" and "note", the caret.
_BOLD, _RED, _GREEN, _RESET = "\x1b[1m", "\x1b[1;31m", "\x1b[1;32m", "\x1b[0m"
_MAGENTA, _CYAN = "\x1b[1;35m", "\x1b[1;36m"


def render(filename: str, source: Source, diagnostic: ParserDiagnostic, colour: bool = False) -> str:
    """Three lines: ``file:line:col: error: message``, the source line, the
    caret; with ``colour``, styled for a terminal. The file name, the
    message and the line are escaped for a terminal."""
    return _format(filename, locate(source, diagnostic.start, diagnostic.end), diagnostic.message, colour)


#: The style of each severity's word on a terminal.
_SEVERITY_STYLES = {"error": _RED, "warning": _MAGENTA, "note": _CYAN}


def _format(filename: str, place: Place, message: str, colour: bool, severity: str = "error") -> str:
    """``file:line:col: severity: message``, the source line and the caret.
    The severity's word is there with or without colour: editors find
    diagnostics by it."""
    position = f"{escape_for_terminal(filename)}:{place.line}:{place.column}:"
    message = escape_for_terminal(message)
    # Keep tabs so the caret lines up under the same characters.
    pad = "".join(c if c == "\t" else " " for c in place.text[: place.caret])
    caret = "^" + "~" * (place.width - 1)
    if colour:
        return (
            f"{_BOLD}{position}{_RESET} {_SEVERITY_STYLES[severity]}{severity}:{_RESET} {message}\n"
            f"{place.text}\n{pad}{_GREEN}{caret}{_RESET}"
        )
    return f"{position} {severity}: {message}\n{place.text}\n{pad}{caret}"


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
    # Notes may point into other sources: each is indexed once, however many
    # notes point into it.
    other_sources: Dict[str, SourceLines] = {}
    name = filename or "<unnamed>"
    records: List[Diagnostic] = []
    plain: List[str] = []
    styled: List[str] = []
    for d in diagnostics:
        place = locate(lines, d.start, d.end)
        notes = [_located_note(note, filename, lines, other_sources) for note in d.notes]
        records.append(
            Diagnostic(
                filename,
                place.line,
                place.column,
                place.line,
                place.end_column,
                d.message,
                notes=tuple(n for n, _ in notes),
            )
        )
        for out, colour in ((plain, False), (styled, True)):
            out.append(_format(name, place, d.message, colour))
            out.extend(_format_note(note, shown, place, colour) for note, shown in notes)
    return Located(records, "\n".join(plain), "\n".join(styled))


def _located_note(
    note: SpanNote, filename: Optional[str], lines: SourceLines, other_sources: Dict[str, SourceLines]
) -> Tuple[Note, Place]:
    """A note's record and place, in the diagnostic's source unless it names its own."""
    if note.text is None:
        file, where = filename, lines
    else:
        file = note.file
        if note.text not in other_sources:
            other_sources[note.text] = SourceLines(note.text)
        where = other_sources[note.text]
    place = locate(where, note.start, note.end)
    return Note(file, place.line, place.column, place.line, place.end_column, note.message), place


def _format_note(note: Note, place: Place, diagnostic: Place, colour: bool, quote: bool = True) -> str:
    """``file:line:col: note: message``, with the source line and a caret
    (with ``quote``) unless it points where the diagnostic already does."""
    where = f"{escape_for_terminal(note.file or '<unnamed>')}:{note.line}:{note.column}:"
    message = escape_for_terminal(note.message)
    head = f"{_BOLD}{where}{_RESET} {_CYAN}note:{_RESET} {message}" if colour else f"{where} note: {message}"
    if place == diagnostic or not quote:
        return head
    pad = "".join(c if c == "\t" else " " for c in place.text[: place.caret])
    caret = "^" + "~" * (place.width - 1)
    return f"{head}\n{place.text}\n{pad}{_GREEN}{caret}{_RESET}" if colour else f"{head}\n{place.text}\n{pad}{caret}"
