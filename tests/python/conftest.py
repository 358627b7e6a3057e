import os
import pathlib
import subprocess
import sys
import time
import types

import pytest

from nkpi import application_info
from nkpi.api import (
    InstanceCreateInfo,
    ModuleCompileInfo,
    ModuleSourceInfo,
    ModuleSourceType,
    VersionInfo,
)
from nkpi.api.ext.nklog import LOGGER_EXTENSION_NAME, LogCreateInfoEXT, LogLevelEXT

ROOT = pathlib.Path(__file__).resolve().parents[2]

# A small module every engine accepts: two functions, a loop, a call.
VALID_SOURCE = """\
define i64 twice(%x: i64) {
entry:
  %y: i64 = iadd.wrap %x, %x
  ret %y
}

define i64 count(%n: i64) {
entry:
  jump loop
loop:
  %i: i64 = phi [i64 0, entry], [%j, loop_body]
  %c: i1 = icmp.ult %i, %n
  branch %c, loop_body, done
loop_body:
  %j: i64 = invoke ptr twice, %i
  jump loop
done:
  ret %i
}
"""


# Instructions enough that a compile reads the source in pieces and checks
# its functions on the helper threads, and a load checks on them too.
HELPED_INSTRUCTIONS = 40000


def generated_source(instructions, seed=1):
    """A deterministic program of about `instructions` instructions (loops,
    memory, aggregates, calls), from the benchmark's generator."""
    name = "nkpi_bench_gen"
    gen = sys.modules.get(name)
    if gen is None:
        path = ROOT / "bench" / "gen.py"
        gen = types.ModuleType(name)
        gen.__file__ = str(path)
        sys.modules[name] = gen  # its dataclasses look their module up
        exec(compile(path.read_text(), str(path), "exec"), gen.__dict__)
    return "\n".join(gen.generate(instructions, seed=seed).nk) + "\n"


def app_info(name="tests"):
    return application_info(name, VersionInfo(1, 2, 3))


def create_info(extensions=(), ext=(), node_id=0):
    return InstanceCreateInfo(app_info(), list(extensions), node_id, list(ext))


def compile_info(*texts, filename="test.nkir"):
    return ModuleCompileInfo([ModuleSourceInfo(ModuleSourceType.ASSEMBLY, filename, text) for text in texts])


class Recorder:
    """A log callback written in Python that keeps every record."""

    def __init__(self):
        self.records = []

    def __call__(self, record):
        self.records.append(record)

    def messages(self):
        return [r["message"] for r in self.records]


@pytest.fixture
def recorder():
    return Recorder()


@pytest.fixture
def logged_instance(recorder):
    """An instance whose every record (Trace and up) reaches `recorder`."""
    from nkpi import _sys

    return _sys._nk_create_instance(
        create_info([LOGGER_EXTENSION_NAME], [LogCreateInfoEXT(LogLevelEXT.TRACE, recorder)])
    )


@pytest.fixture
def instance():
    from nkpi import _sys

    return _sys._nk_create_instance(create_info())


@pytest.fixture
def without_helpers():
    """Runs the test on the calling thread alone. Growth tests that take the
    CPU time of a compile want this: on a machine of many cores the hand-offs
    to helpers add CPU time that follows the number of cores, not the input."""
    from nkpi import _sys

    _sys._nk_set_helpers_enabled(False)
    yield
    _sys._nk_set_helpers_enabled(True)


def run_python(code, timeout=60, cwd=None):
    """Runs `code` in a fresh interpreter; returns the completed process."""
    env = dict(os.environ)
    return subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, cwd=cwd or ROOT, env=env
    )


# The test being run, so that a growth measure can tell whether its test
# carries the `growth` marker.
_current_test = None


def pytest_runtest_setup(item):
    global _current_test
    _current_test = item


def least_times_in_turns(*runs, rounds=5):
    """The least CPU time of each run over `rounds` rounds, the runs taking
    turns, so that a slow spell of the machine falls on all alike rather than
    on one. Growth tests compare a run on eight times the input with a run on
    the input: linear work costs about eight times as much, quadratic work
    sixty-four times. A test that measures growth must be marked
    `@pytest.mark.growth` (`-m growth` runs them, `-m "not growth"` skips them)."""
    if _current_test is not None and _current_test.get_closest_marker("growth") is None:
        pytest.fail(f"{_current_test.nodeid} measures growth but is not marked @pytest.mark.growth")
    best = [float("inf")] * len(runs)
    for _ in range(rounds):
        for k, run in enumerate(runs):
            start = time.process_time()
            run()
            best[k] = min(best[k], time.process_time() - start)
    return best
