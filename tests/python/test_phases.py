"""Phase timing: the native switches behind it and `nkpi compile|check|load --time-phases`."""

import re
import subprocess
import sys

import pytest

from conftest import HELPED_INSTRUCTIONS, VALID_SOURCE, compile_info, create_info, generated_source
from nkpi import _sys
from nkpi.phases import OUTSIDE, PhaseTimes, format_phases, timed_phases

PHASE_LINE = re.compile(r"^(.+?)\s+(\d+\.\d\d) ms$")


def nkpi(*args, cwd):
    return subprocess.run(
        [sys.executable, "-m", "nkpi", *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=120
    )


def phase_table(stderr):
    """{phase: ms} of the lines --time-phases printed."""
    rows = [PHASE_LINE.match(line) for line in stderr.splitlines()]
    return {m.group(1).strip(): float(m.group(2)) for m in rows if m}


def test_engine_phases_of_a_compile_and_a_load():
    instance = _sys._nk_create_instance(create_info())
    with timed_phases() as compiled:
        data = _sys._nk_compile_module(instance, compile_info(VALID_SOURCE))
    with timed_phases() as loaded:
        _sys._nk_load_module(instance, data)
    compile_names = [name for name, _ in compiled.phases]
    load_names = [name for name, _ in loaded.phases]
    assert {"parse", "lex", "SSA", "verify", "type check", "encode", "compress"} <= set(compile_names)
    assert {"decompress", "decode", "type merge", "verify", "type check", "analysis"} <= set(load_names)
    assert len(set(compile_names)) == len(compile_names)
    for times in (compiled, loaded):
        assert all(seconds >= 0 for _, seconds in times.phases)
        assert sum(seconds for _, seconds in times.phases) <= times.total + 1e-3


def test_timing_is_off_unless_started():
    instance = _sys._nk_create_instance(create_info())
    _sys._nk_compile_module(instance, compile_info(VALID_SOURCE))
    assert _sys._nk_stop_phase_timing() == []


def test_helpers_switch_keeps_results():
    source = compile_info(generated_source(HELPED_INSTRUCTIONS))
    with_helpers = _sys._nk_compile_module(_sys._nk_create_instance(create_info()), source)
    _sys._nk_set_helpers_enabled(False)
    try:
        alone = _sys._nk_compile_module(_sys._nk_create_instance(create_info()), source)
    finally:
        _sys._nk_set_helpers_enabled(True)

    # Functions print in the order of their random UUIDs: compare the lines.
    def lines(data):
        return sorted(_sys._nk_disassemble_module(data).splitlines())

    assert lines(alone) == lines(with_helpers)
    with pytest.raises(TypeError):
        _sys._nk_set_helpers_enabled()


def test_format_lists_phases_then_the_rest_and_the_total():
    text = format_phases(PhaseTimes([("parse", 0.0125), ("lex", 0.5)], total=0.6))
    assert phase_table(text) == {"parse": 12.5, "lex": 500.0, OUTSIDE: 87.5, "total": 600.0}


@pytest.mark.parametrize("command", ["compile", "check", "load"])
def test_time_phases_option(tmp_path, command):
    (tmp_path / "a.nkir").write_text(VALID_SOURCE)
    assert nkpi("compile", "a.nkir", cwd=tmp_path).returncode == 0
    target = "a.nkmod" if command == "load" else "a.nkir"
    plain = nkpi(command, target, cwd=tmp_path)
    timed = nkpi(command, target, "--time-phases", cwd=tmp_path)
    assert timed.returncode == 0, timed.stderr

    # Random UUIDs make the container's size vary by a few bytes.
    def sizeless(text):
        return re.sub(r"\d+ bytes", "N bytes", text)

    assert sizeless(timed.stdout) == sizeless(plain.stdout), "the phases go to standard error only"
    table = phase_table(timed.stderr)
    assert ("parse" in table) == (command != "load")
    assert ("decode" in table) == (command == "load")
    assert all(ms <= table["total"] for ms in table.values())


def test_time_phases_after_a_failure(tmp_path):
    (tmp_path / "bad.nkir").write_text("define i64 f() {\nentry:\n  ret %nothing\n}\n")
    result = nkpi("check", "bad.nkir", "--time-phases", cwd=tmp_path)
    assert result.returncode == 1
    assert "parse" in phase_table(result.stderr)
    assert "error" in result.stderr
