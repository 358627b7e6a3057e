"""Reproducible compiles: the same sources, compiled by the same version,
give the same container bytes in any process.

A reproducible compile derives each function's UUID from the sources (the
version-4 bits kept) and stores the types under version-6 UUIDs of one fixed
time, numbered by the types' content. That time is ``SOURCE_DATE_EPOCH``
(seconds since 1970-01-01, the reproducible-builds convention) when the
environment sets it, else 0. The engine reads no environment itself: the
time is read here and passed down.
"""

from __future__ import annotations

import os
from typing import Mapping, Optional

__all__ = ["MAX_EPOCH", "SOURCE_DATE_EPOCH", "reproducible_epoch"]

#: The variable a build system sets to ask for reproducible output.
SOURCE_DATE_EPOCH = "SOURCE_DATE_EPOCH"

#: The latest time the engine accepts (about the year 5138): a version-6
#: timestamp must hold it and still count the types above it.
MAX_EPOCH = 100_000_000_000


def reproducible_epoch(
    reproducible: Optional[bool] = None, environ: Optional[Mapping[str, str]] = None
) -> Optional[int]:
    """The fixed time of a compile, or None for a compile with random
    identifiers. ``reproducible`` True asks for a reproducible compile, False
    refuses one; None (the default) makes it reproducible exactly when
    ``SOURCE_DATE_EPOCH`` is set. A set but malformed variable raises
    ValueError rather than being ignored: the build asked for reproducible
    output and would silently not get it."""
    env = os.environ if environ is None else environ
    text = env.get(SOURCE_DATE_EPOCH)
    if reproducible is False or (reproducible is None and text is None):
        return None
    if text is None:
        return 0
    stripped = text.strip()
    digits_allowed = len(str(MAX_EPOCH))
    if not (stripped.isascii() and stripped.isdigit()) or len(stripped) > digits_allowed or int(stripped) > MAX_EPOCH:
        shown = text if len(text) <= 40 else text[:40] + "…"
        raise ValueError(f"{SOURCE_DATE_EPOCH} must be a whole number of seconds from 0 to {MAX_EPOCH}, not {shown!r}")
    return int(stripped)
