"""The friendly layer's exceptions: engine failures with their diagnostics as
records. Both are RuntimeErrors, as the native module's failures are."""

from __future__ import annotations

from typing import List, Optional, Sequence

from .diagnostics import Diagnostic

__all__ = ["CompileError", "LoadError", "SourceReadError"]


class _EngineError(RuntimeError):
    def __init__(
        self,
        engine_message: str,
        diagnostics: Sequence[Diagnostic],
        shown: str,
        styled: Optional[str] = None,
    ) -> None:
        super().__init__(shown)
        #: The engine's own text ("Failed to compile module: ..."), exactly;
        #: ``str()`` shows it with control characters escaped.
        self.engine_message = engine_message
        self.diagnostics: List[Diagnostic] = list(diagnostics)
        self._styled = styled

    def rendered(self, colour: bool = False) -> str:
        """``str()``, or with ``colour`` styled for a terminal."""
        return self._styled if colour and self._styled is not None else str(self)


class CompileError(_EngineError):
    """A compile failed. ``str()`` shows each located diagnostic as
    ``file:line:col: error: message``, the source line and a caret (the
    engine's text when nothing could be located), with whatever came from
    the input escaped for a terminal."""


class LoadError(_EngineError):
    """A compiled module did not load; its one diagnostic has no position."""


class SourceReadError(ValueError):
    """A source that cannot be compiled as text: larger than the most a
    source may hold, or not UTF-8. ``name`` is the source's name; ``str()``
    says what is wrong with it."""

    def __init__(self, name: str, message: str) -> None:
        super().__init__(message)
        self.name = name
