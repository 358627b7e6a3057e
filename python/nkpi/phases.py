"""Where the engine's CPU time goes: the phases of the compiles and loads a
block of code makes, timed on the calling thread (``nkpi ... --time-phases``,
``bench/run.py --phases``)."""

from __future__ import annotations

import time
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass, field

from . import _sys

__all__ = ["PhaseTimes", "format_phases", "timed_phases"]

#: The row for the calling thread's time outside every engine phase (the
#: Python layer, reading files, the engine's glue between phases).
OUTSIDE = "(outside phases)"


@dataclass
class PhaseTimes:
    """CPU seconds per engine phase, in the order the phases first ran, and
    the calling thread's whole CPU time over the block."""

    phases: list[tuple[str, float]] = field(default_factory=list)
    total: float = 0.0

    @property
    def outside(self) -> float:
        return max(0.0, self.total - sum(seconds for _, seconds in self.phases))


@contextmanager
def timed_phases() -> Iterator[PhaseTimes]:
    """Times the engine phases the block runs on this thread; the result is
    filled in when the block ends, also when it raises. Work the engine's
    helper threads take is not counted."""
    times = PhaseTimes()
    start = time.thread_time()
    _sys._nk_start_phase_timing()
    try:
        yield times
    finally:
        times.phases = _sys._nk_stop_phase_timing()
        times.total = time.thread_time() - start


def format_phases(times: PhaseTimes) -> str:
    """One line per phase, its CPU time in milliseconds, then the rest and the total."""
    rows = [*times.phases, (OUTSIDE, times.outside), ("total", times.total)]
    width = max(len(name) for name, _ in rows)
    return "".join(f"{name:<{width}}  {seconds * 1e3:10.2f} ms\n" for name, seconds in rows)
