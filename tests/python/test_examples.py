"""The programs in examples/ and the script that compiles them: each source
compiles, loads and reads back with the functions it is meant to define, and
the script runs as its documentation says."""

import os
import pathlib
import subprocess
import sys

import pytest

import nkpi
from conftest import ROOT

EXAMPLES = ROOT / "examples"
SCRIPT = EXAMPLES / "compile_and_load.py"

#: The functions each example defines; a new example needs its row here.
FUNCTIONS = {
    "fib.nkir": ["fib", "main", "square"],
    "memory.nkir": ["area", "moved_right", "rect_demo", "sum_squares"],
    "calls.nkir": ["apply_twice", "gcd", "increment", "is_even", "is_odd", "remember", "run"],
    "meta.nkir": ["clamp", "clamp_profile", "clamp_stays_in_range"],
}

#: Functions defined as meta-functions (`define ... !name(...)`).
META_FUNCTIONS = {"clamp_profile", "clamp_stays_in_range"}


def test_every_example_has_its_row():
    assert sorted(p.name for p in EXAMPLES.glob("*.nkir")) == sorted(FUNCTIONS)


@pytest.mark.parametrize("name", sorted(FUNCTIONS))
def test_example_compiles_loads_and_reads_back(name):
    engine = nkpi.Engine()
    source = (EXAMPLES / name).read_text(encoding="utf-8")
    assert source.startswith(";"), "an example opens with a comment saying what it shows"

    data = engine.compile_files([EXAMPLES / name])
    assert sorted(engine.function_names(data)) == FUNCTIONS[name]
    assert isinstance(engine.load(data), nkpi.Module)

    # The disassembly is a module of its own with the same functions, and
    # meta-functions stay meta-functions.
    text = engine.disassemble(data)
    again = engine.compile_string(text, name)
    assert sorted(engine.function_names(again)) == FUNCTIONS[name]
    for function in FUNCTIONS[name]:
        marked = f" !{function}(" in text
        assert marked == (function in META_FUNCTIONS), function


def test_examples_compile_together_into_one_module():
    engine = nkpi.Engine()
    data = engine.compile_files(sorted(EXAMPLES.glob("*.nkir")))
    engine.load(data)
    assert sorted(engine.function_names(data)) == sorted(f for names in FUNCTIONS.values() for f in names)


def test_a_call_names_a_function_of_an_earlier_source(tmp_path):
    """As calls.nkir says: sources compiled together share their functions,
    a call reaching back to an earlier source."""
    (tmp_path / "caller.nkir").write_text(
        "define i64 caller() {\nentry:\n  %g: i64 = invoke ptr gcd, i64 4, i64 6\n  ret %g\n}\n"
    )
    engine = nkpi.Engine()
    data = engine.compile_files([EXAMPLES / "calls.nkir", tmp_path / "caller.nkir"])
    assert "caller" in engine.function_names(data)
    with pytest.raises(nkpi.CompileError, match="`gcd` was referenced but not defined"):
        engine.compile_files([tmp_path / "caller.nkir", EXAMPLES / "calls.nkir"])


def run_script(*args, cwd):
    """The example script in a fresh interpreter that imports this nkpi."""
    # The folder holding this nkpi package as imported (not resolved: a test
    # build links the package's files beside its native module).
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(os.path.abspath(nkpi.__file__)).parents[1]), NO_COLOR="1")
    return subprocess.run(
        [sys.executable, str(SCRIPT), *map(str, args)], cwd=cwd, env=env, capture_output=True, text=True, timeout=120
    )


def test_script_runs_on_the_examples(tmp_path):
    result = run_script(cwd=tmp_path)  # it finds the examples beside itself
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    for name, functions in FUNCTIONS.items():
        assert f"{name}: {len(functions)} functions: {', '.join(functions)}" in lines
        assert f"{name}: disassembly compiles back with the same function names: yes" in lines
    total = sum(len(functions) for functions in FUNCTIONS.values())
    assert f"all together: {total} functions in one module of {len(FUNCTIONS)} sources" in lines
    message = "unknown overflow signedness policy: wrp (expected one of: wrap, ssat, usat, strap, utrap)"
    assert lines[-5:] == [
        f"diagnostic: broken.nkir:3:3-28: {message}",
        f"broken.nkir:3:3: error: {message}",
        "  %y: i64 = iadd.wrp %x, %x",
        "  ^~~~~~~~~~~~~~~~~~~~~~~~~",
        "broken.nkir:3:3: note: did you mean `wrap`?",
    ]
    assert result.stderr == ""


def test_script_fails_on_a_broken_source(tmp_path):
    (tmp_path / "bad.nkir").write_text("define i64 f() {\nentry:\n  ret i64 1 2\n}\n")
    result = run_script(EXAMPLES / "fib.nkir", "bad.nkir", cwd=tmp_path)
    assert result.returncode == 1
    lines = result.stdout.splitlines()
    assert "fib.nkir: 3 functions: fib, main, square" in lines
    assert "bad.nkir: CompileError" in lines
    assert any(line.startswith("bad.nkir:3:") for line in lines), result.stdout
