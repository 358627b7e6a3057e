"""Reading inputs with a bound and replacing output files whole.

Every source is read the same way, by the command line and by
``compile_files`` alike: as bytes, at most ``MAX_SOURCE_BYTES`` of them,
decoded as UTF-8 with no newline translation, so a lone carriage return
means the same thing whichever way the file is read."""

from __future__ import annotations

import contextlib
import os
import tempfile
from collections.abc import Callable
from typing import BinaryIO

from . import _sys
from .errors import SourceReadError

__all__ = [
    "MAX_CONTAINER_BYTES",
    "MAX_SOURCE_BYTES",
    "InputTooLarge",
    "decode_source",
    "read_bounded",
    "read_source_file",
    "replace_file",
    "too_large",
    "write_bytes_to",
]

#: The most an assembly source may hold: the longest module text the engine
#: prints, so whatever it disassembles compiles back, and far below what a
#: never-ending device or pipe would make the reader allocate.
MAX_SOURCE_BYTES = 1 << 30


#: The engine's cap on a compiled module's payload: a larger file is refused
#: before it is read into memory.
MAX_CONTAINER_BYTES: int = _sys.MAX_CONTAINER_BYTES


class InputTooLarge(Exception):
    """``read_bounded`` met more than its cap."""


def read_bounded(handle: BinaryIO, cap: int) -> bytes:
    """All of ``handle``, or ``InputTooLarge`` past ``cap`` bytes. A regular
    file tells its size and is refused before it is read; a device or a pipe
    may never end, so no more than one byte past the cap is read from it."""
    try:
        size = os.fstat(handle.fileno()).st_size
    except (OSError, ValueError):  # no descriptor: an in-memory stream
        size = 0
    if size > cap:
        raise InputTooLarge
    data = handle.read(cap + 1)
    if len(data) > cap:
        raise InputTooLarge
    return data


def decode_source(name: str, data: bytes) -> str:
    """A source's bytes as text: UTF-8, line ends kept as they are."""
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise SourceReadError(name, f"{name} is not UTF-8 text: invalid byte at offset {error.start}") from None


def read_source_file(path: os.PathLike[str] | str, cap: int | None = None) -> str:
    """The text of the source file ``path``, read through the source cap
    (``cap`` bytes when given); ``SourceReadError`` when it is too large or
    not UTF-8 (``OSError`` when it cannot be read at all)."""
    name = os.fspath(path)
    cap = MAX_SOURCE_BYTES if cap is None else cap
    with open(path, "rb") as handle:
        try:
            data = read_bounded(handle, cap)
        except InputTooLarge:
            raise SourceReadError(name, f"{name} is {too_large(cap, 'a source')}") from None
    return decode_source(name, data)


def too_large(cap: int, what: str) -> str:
    return f"larger than {cap} bytes, the most {what} may hold"


def replace_file(path: str, write: Callable[[str], None]) -> None:
    """Replaces ``path`` whole or not at all: ``write`` fills a temporary file
    (given by its name) in the same directory, which is then flushed to disk
    and renamed over ``path``. On any failure the temporary is removed and
    ``path`` is left as it was. A symbolic link is followed, so the file it
    points to is replaced; a device or a pipe (``/dev/null``, a FIFO) cannot
    be replaced and is written directly."""
    path = os.path.realpath(path)
    if os.path.exists(path) and not os.path.isfile(path):
        write(path)
        return
    directory = os.path.dirname(path)
    descriptor, temporary = tempfile.mkstemp(dir=directory, prefix=".", suffix=".nkpi-tmp")
    try:
        os.close(descriptor)
        write(temporary)
        _sync(temporary)
        _keep_mode(path, temporary)
        os.replace(temporary, path)
    except BaseException:
        _remove_quietly(temporary)
        raise
    _sync_directory(directory)


def write_bytes_to(data: bytes) -> Callable[[str], None]:
    """A ``write`` for ``replace_file`` that writes ``data``."""

    def write(name: str) -> None:
        with open(name, "wb") as handle:
            handle.write(data)

    return write


def _sync(name: str) -> None:
    descriptor = os.open(name, os.O_RDONLY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _sync_directory(directory: str) -> None:
    """Makes the rename itself durable; a file system that cannot sync a
    directory has already done all it can."""
    try:
        descriptor = os.open(directory, os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError:
        pass
    finally:
        os.close(descriptor)


def _keep_mode(path: str, temporary: str) -> None:
    """The new file gets the old one's permissions, or those a newly created
    file gets (mkstemp makes it private to its owner)."""
    try:
        mode = os.stat(path).st_mode & 0o7777
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    os.chmod(temporary, mode)


def _remove_quietly(name: str) -> None:
    with contextlib.suppress(OSError):
        os.unlink(name)
