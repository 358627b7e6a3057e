"""The Engine layer of the nkpi package."""

import logging
import pathlib

import pytest

import nkpi
from conftest import VALID_SOURCE, least_times_in_turns
from nkpi.api import ModuleSourceInfo, ModuleSourceType
from nkpi.api.ext.nklog import LogLevelEXT


def test_engine_compiles_and_loads(tmp_path):
    path = tmp_path / "a.nkir"
    path.write_text(VALID_SOURCE)
    engine = nkpi.create_instance(node_id=3)
    data = engine.compile_files([path])
    from_string = engine.compile_string(VALID_SOURCE, str(path))
    # Functions get fresh identifiers on every compilation; compare the text.
    assert len(nkpi._sys._nk_disassemble_module(data)) == len(nkpi._sys._nk_disassemble_module(from_string))
    assert isinstance(engine.load(bytearray(data)), nkpi.Module)
    (tmp_path / "a.nkmod").write_bytes(data)
    assert isinstance(engine.load_file(tmp_path / "a.nkmod"), nkpi.Module)
    assert isinstance(nkpi.compile_files([path]), bytes)
    kept_engine, module = nkpi.load(data)
    assert isinstance(kept_engine, nkpi.Engine) and isinstance(module, nkpi.Module)


def test_forward_logs_to_logging(caplog):
    caplog.set_level(logging.DEBUG, logger="nkpi")
    engine = nkpi.Engine(log_level="info", forward_logs=True)
    engine.compile_string(VALID_SOURCE, "a.nkir")
    assert caplog.records
    assert all(r.name.startswith("nkpi.nkcore.") for r in caplog.records)
    assert all(r.levelno >= logging.INFO for r in caplog.records)
    assert all(r.nk_record["level"] >= LogLevelEXT.INFO for r in caplog.records)


def test_log_callback_with_level():
    records = []
    engine = nkpi.Engine(log_level=LogLevelEXT.TRACE, log_callback=records.append)
    engine.compile_string(VALID_SOURCE)
    assert any(r["level"] == LogLevelEXT.TRACE for r in records)


def test_log_level_without_callback_prints(capfd):
    nkpi.Engine(log_level="error").compile_string(VALID_SOURCE)
    assert capfd.readouterr().out == ""
    nkpi.Engine(log_level="trace").compile_string(VALID_SOURCE)
    assert capfd.readouterr().out.startswith("[Trace] ")


@pytest.mark.parametrize(
    "value, expected", [("warning", LogLevelEXT.WARN), ("Info", LogLevelEXT.INFO), (0, LogLevelEXT.TRACE)]
)
def test_parse_log_level(value, expected):
    assert nkpi.parse_log_level(value) is expected


def test_bad_options():
    with pytest.raises(ValueError):
        nkpi.parse_log_level("loud")
    with pytest.raises(ValueError):
        nkpi.Engine(log_callback=print, forward_logs=True)


OTHER = "define void other() {\nentry:\n  ret void\n}\n"
BROKEN = "define void broken() {\nentry:\n  ret @\n}\n"


@pytest.mark.parametrize(
    "sources, failing",
    [
        ([("broken.nkir", BROKEN)], "broken.nkir"),
        ([("other.nkir", OTHER), ("broken.nkir", BROKEN)], "broken.nkir"),  # the engine's text names no source
        ([(None, BROKEN)], None),
    ],
)
def test_compile_errors_are_located(sources, failing):
    engine = nkpi.create_instance()
    with pytest.raises(nkpi.CompileError) as info:
        engine.compile([ModuleSourceInfo(ModuleSourceType.ASSEMBLY, name, text) for name, text in sources])
    error = info.value
    assert isinstance(error, RuntimeError)
    assert error.engine_message.startswith("Failed to compile module: Parser errors occurred: [")
    assert len(error.diagnostics) == 1
    d = error.diagnostics[0]
    assert (d.file, d.line, d.column, d.end_line, d.end_column) == (failing, 3, 7, 3, 8)
    assert str(error) == f"{failing or '<unnamed>'}:3:7: error: {d.message}\n  ret @\n      ^"


# Errors found after parsing point at the code they concern: an instruction,
# a terminator, a function name or the first reference to a missing function.
# The engine's text is kept as the message.
LOCATED = [
    (
        "type mismatch",
        "define i64 f(%a: i64, %b: i32) {\nentry:\n  %c: i64 = iadd.wrap %a, %b\n  ret %c\n}\n",
        (3, 3, 29),
        "Type mismatch in instruction `%2: i64 = iadd.wrap  %0, %1`",
    ),
    (
        "return type",
        "define i32 f(%x: i64) {\nentry:\n  ret %x\n}\n",
        (3, 3, 9),
        "Type mismatch in instruction `ret %0`",
    ),
    (
        "undefined name",
        "define i64 f(%a: i64) {\nentry:\n  %c: i64 = iadd.wrap %a, %zz\n  ret %c\n}\n",
        (3, 27, 30),
        "A operand refers to an undefined name",
    ),  # the operand, named by number
    (
        "unresolved function",
        "define i64 f(%a: i64) {\nentry:\n  %c: i64 = invoke ptr nothere, %a\n  ret %c\n}\n",
        (3, 20, 31),
        "The internal function `nothere` was referenced",
    ),
    (
        "undefined label",
        "define i64 f(%a: i64) {\nentry:\n  jump nowhere\n}\n",
        (3, 8, 15),
        "The basic block `block_1` referenced in function `f`",
    ),
    (
        "phi after an instruction",
        "define i64 f(%a: i64) {\nentry:\n  jump b\nb:\n  %x: i64 = iadd.wrap %a, %a\n  %y: i64 = phi [%a, entry]\n  ret %y\n}\n",
        (6, 3, 28),
        "Phi instructions must be the first",
    ),
    (
        "name defined twice",
        "define i64 f(%a: i64) {\nentry:\n  ret %a\n}\ndefine i64 g() {\nentry:\n  %c: i64 = invoke ptr f, i64 1\n  ret %c\n}\n"
        "define i64 f(%b: i64) {\nentry:\n  ret %b\n}\n",
        (10, 12, 13),
        "A function with the name `f` already exists",
    ),
]


@pytest.mark.parametrize("what, source, position, message", LOCATED, ids=[case[0] for case in LOCATED])
def test_every_compile_error_is_located(what, source, position, message):
    with pytest.raises(nkpi.CompileError) as info:
        nkpi.create_instance().compile_string(source, "f.nkir")
    error = info.value
    [d] = error.diagnostics
    line, column, end_column = position
    assert (d.file, d.line, d.column, d.end_line, d.end_column) == ("f.nkir", line, column, line, end_column)
    assert d.message.startswith(message)
    assert error.engine_message == "Failed to compile module: " + d.message
    shown = str(error).splitlines()
    assert shown[0] == f"f.nkir:{line}:{column}: error: {d.message}"
    assert shown[1] == source.splitlines()[line - 1]
    assert shown[2] == " " * (column - 1) + "^" + "~" * (end_column - column - 1)


def test_a_later_source_is_located_by_its_name():
    callee = "define i64 g(%x: i64) {\nentry:\n  ret %x\n}\n"
    caller = "define i64 h(%x: i64) {\nentry:\n  %y: i32 = invoke ptr g, %x\n  ret %y\n}\n"
    sources = [
        ModuleSourceInfo(ModuleSourceType.ASSEMBLY, name, text)
        for name, text in [("g.nkir", callee), ("h.nkir", caller)]
    ]
    with pytest.raises(nkpi.CompileError) as info:
        nkpi.create_instance().compile(sources)
    [d] = info.value.diagnostics
    assert (d.file, d.line, d.column) == ("h.nkir", 4, 3)


def test_load_errors_keep_the_engine_text():
    with pytest.raises(nkpi.LoadError, match="^Failed to load compiled module: ") as loaded:
        nkpi.create_instance().load(b"junk")
    assert loaded.value.diagnostics[0].message == str(loaded.value)


@pytest.mark.growth
def test_locating_grows_linearly(without_helpers):
    # Valid functions, then one that fails its type check: locating it reads
    # everything again, which must cost in proportion to the source.
    valid = "define i64 f{0}(%a: i64) {{\nentry:\n  %b: i64 = iadd.wrap %a, %a\n  ret %b\n}}\n"
    failing = "define i64 last(%a: i64, %b: i32) {\nentry:\n  %c: i64 = iadd.wrap %a, %b\n  ret %c\n}\n"

    def compile_failing(functions):
        source = "".join(valid.format(k) for k in range(functions)) + failing

        def run():
            with pytest.raises(nkpi.CompileError) as info:
                nkpi.create_instance().compile_string(source, "many.nkir")
            assert info.value.diagnostics[0].line == 5 * functions + 3

        return run

    small, large = least_times_in_turns(compile_failing(2000), compile_failing(16000))
    assert large <= 16 * small, (small, large)


@pytest.mark.parametrize("lone_path", ["x.nkir", b"x.nkir", pathlib.Path("x.nkir")], ids=["str", "bytes", "Path"])
@pytest.mark.parametrize(
    "compile_files", [nkpi.compile_files, lambda paths: nkpi.Engine().compile_files(paths)], ids=["function", "method"]
)
def test_a_lone_path_is_refused_rather_than_read_as_many(lone_path, compile_files, tmp_path, monkeypatch):
    # A string iterates as its characters and bytes as file descriptors: with
    # a file `x` beside it, "x.nkir" would have opened `x`.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "x").write_text("define void x() {\nentry:\n  ret void\n}\n")
    with pytest.raises(TypeError, match="sequence of paths, not a single") as caught:
        compile_files(lone_path)
    assert "x.nkir" in str(caught.value)
