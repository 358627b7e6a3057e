"""The command line's standard streams, any of which may be closed, full or
a pipe whose reader has gone away.

A stream closed when the program starts (``>&-``) is ``None`` in ``sys``;
its descriptor is then held open on the null device, so that no file the
command opens later takes its number and receives what was meant for the
stream. Writes to standard output are flushed at once, so a failure is met
where it can be reported, whether or not ``PYTHONUNBUFFERED`` is set, and
not while the interpreter shuts down."""

from __future__ import annotations

import os
import select
import sys
from typing import IO, Any, BinaryIO, TextIO

__all__ = [
    "ReaderGone",
    "StreamError",
    "discard_output",
    "flush_output",
    "hold_closed_descriptors",
    "standard_input",
    "write_error_line",
    "write_output",
]


class ReaderGone(Exception):
    """Standard output is a pipe whose reader has gone away (``| head -1``)."""


class StreamError(Exception):
    """A standard stream that cannot be used, worded for the user."""


def hold_closed_descriptors() -> None:
    """Opens the null device on each of descriptors 0, 1 and 2 that is
    closed; ``sys`` keeps ``None`` for its stream, which is how the command
    knows it was closed."""
    for descriptor in (0, 1, 2):
        try:
            os.fstat(descriptor)
        except OSError:
            null = os.open(os.devnull, os.O_RDWR)
            if null != descriptor:
                os.dup2(null, descriptor)
                os.close(null)


def standard_input() -> BinaryIO:
    """The binary standard input; ``StreamError`` when it is closed."""
    if sys.stdin is None:
        raise StreamError("cannot read standard input: it is closed")
    return sys.stdin.buffer


def write_output(data: str | bytes) -> None:
    """Writes text or bytes to standard output and flushes it.
    ``ReaderGone`` when the reader of a pipe has left, ``StreamError`` for
    any other failure (a full disk, a closed stream)."""
    stream = sys.stdout
    if stream is None:
        raise StreamError("cannot write standard output: it is closed")
    try:
        _flush_all(stream)
        if isinstance(data, str):
            data = data.encode(stream.encoding, stream.errors or "strict")
        _write_all(stream.buffer, data)
        _flush_all(stream.buffer)
    except BrokenPipeError:
        raise ReaderGone from None
    except OSError as error:
        discard_output(1)
        raise StreamError(f"cannot write standard output: {error.strerror or error}") from None


def _wait_writable(stream: IO[Any]) -> None:
    select.select([], [stream.fileno()], [])


def _flush_all(stream: IO[Any]) -> None:
    """Flushes ``stream``, waiting while a non-blocking descriptor is full."""
    while True:
        try:
            stream.flush()
            return
        except BlockingIOError:
            _wait_writable(stream)


def _write_all(buffer: BinaryIO, data: bytes) -> None:
    """All of ``data``: with PYTHONUNBUFFERED the binary layer is the raw
    file, whose write may take only part of it (a pipe whose reader leaves
    mid-write), and the rest would be lost without a word."""
    view = memoryview(data)
    while view:
        try:
            written = buffer.write(view)
        except BlockingIOError as full:  # the buffered layer over a non-blocking descriptor
            written = full.characters_written
        if not written:  # a non-blocking descriptor that is full: wait, do not spin
            _wait_writable(buffer)
            continue
        view = view[written:]


def flush_output() -> None:
    """Flushes what is still buffered for standard output, with the failures
    of ``write_output``; nothing when it is closed."""
    if sys.stdout is not None:
        write_output("")


def write_error_line(text: str) -> None:
    """One line (or the lines of a rendering) on standard error. Nothing is
    left to tell the user when standard error itself fails, so a failure
    there only silences it."""
    stream: TextIO | None = sys.stderr
    if stream is None:
        return
    try:
        stream.write(text + "\n")
        stream.flush()
    except OSError:
        discard_output(2)


def discard_output(descriptor: int) -> None:
    """Points ``descriptor`` at the null device, so that what is still
    buffered for it is dropped when the interpreter flushes its streams on
    the way out instead of failing again (and printing "Exception ignored")."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
    except OSError:
        return
    try:
        os.dup2(null, descriptor)
    finally:
        os.close(null)
