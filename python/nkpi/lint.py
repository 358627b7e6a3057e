"""Warnings about sources that compile but probably do not mean what they
say: a register defined twice, a use its definition does not reach first, a
call that does not match its callee, and so on. Each is located like an
error and has a name (``-Wname`` on the command line).

Compiling looks for none of this; ``find_warnings`` asks the engine to read
the sources again, so only a caller who wants warnings pays for them."""

from __future__ import annotations

from dataclasses import dataclass, replace
from typing import Collection, Dict, List, Optional, Sequence, Tuple

from . import _sys
from .api import ModuleCompileInfo, ModuleSourceInfo
from .diagnostics import Diagnostic, Note, Place, SourceLines, _format, _format_note, locate
from .errors import CompileError

__all__ = ["WARNING_NAMES", "Warned", "find_warnings", "warnings_as_error"]

#: Every warning, by the name that ``-Wno-NAME`` silences.
WARNING_NAMES: Tuple[str, ...] = (
    "redefined-register",
    "undominated-use",
    "call-mismatch",
    "duplicate-function",
    "phi-predecessors",
    "unreachable-block",
    "negative-zero",
)

_UNNAMED = "<unnamed>"


@dataclass(frozen=True)
class Warned:
    """One warning: its record and where it is shown (the file name and the
    located line), from which it renders as ``file:line:col: warning:
    message [-Wname]``, the source line, the caret, then one line per note."""

    diagnostic: Diagnostic
    shown_file: str
    place: Place

    def rendered(self, colour: bool = False, severity: str = "warning") -> str:
        d = self.diagnostic
        lines = [_format(self.shown_file, self.place, f"{d.message} [-W{d.name}]", colour, severity)]
        # A note is one line: its place is enough to find the other definition.
        lines.extend(_format_note(note, self.place, self.place, colour, quote=False) for note in d.notes)
        return "\n".join(lines)


# The engine's tuples: (name, source, start, end, message, notes) with each
# note (source, start, end, message).
_RawNote = Tuple[int, int, int, str]
_RawWarning = Tuple[str, int, int, int, str, List[_RawNote]]


class _Placer:
    """Places byte spans of the sources, indexing each source's lines once."""

    def __init__(self, sources: Sequence[ModuleSourceInfo]) -> None:
        self.sources = sources
        self._lines: Dict[int, SourceLines] = {}

    def filename(self, index: int) -> Optional[str]:
        return self.sources[index].filename

    def locate(self, index: int, start: int, end: int) -> Place:
        lines = self._lines.get(index)
        if lines is None:
            lines = self._lines[index] = SourceLines(self.sources[index].data)
        return locate(lines, start, end)


def find_warnings(sources: Sequence[ModuleSourceInfo], disabled: Collection[str] = ()) -> List[Warned]:
    """The warnings of sources that compile, in source order, but those named
    in ``disabled``; none for sources that do not compile."""
    sources = list(sources)
    raw: List[_RawWarning] = _sys._nk_lint_sources(ModuleCompileInfo(sources))
    placer = _Placer(sources)
    return [_warned(placer, warning) for warning in raw if warning[0] not in disabled]


def _warned(placer: _Placer, warning: _RawWarning) -> Warned:
    name, index, start, end, message, raw_notes = warning
    place = placer.locate(index, start, end)
    notes = tuple(_note(placer, note) for note in raw_notes)
    filename = placer.filename(index)
    diagnostic = Diagnostic(
        filename, place.line, place.column, place.line, place.end_column, message, "warning", name, notes
    )
    return Warned(diagnostic, filename or _UNNAMED, place)


def _note(placer: _Placer, note: _RawNote) -> Note:
    index, start, end, message = note
    place = placer.locate(index, start, end)
    return Note(placer.filename(index), place.line, place.column, place.line, place.end_column, message)


def warnings_as_error(warned: Sequence[Warned]) -> CompileError:
    """The warnings as one ``CompileError`` (``-Werror``): each diagnostic
    becomes an error, and its rendering says ``error:``."""
    records = [replace(w.diagnostic, severity="error") for w in warned]
    plain = "\n".join(w.rendered(False, "error") for w in warned)
    styled = "\n".join(w.rendered(True, "error") for w in warned)
    count = len(warned)
    text = f"{count} warning{'s' if count != 1 else ''} treated as error{'s' if count != 1 else ''}"
    return CompileError(text, records, plain, styled)
