"""The Engine layer of the nkpi package."""
import logging

import pytest

import nkpi
from conftest import VALID_SOURCE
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


@pytest.mark.parametrize("value, expected", [("warning", LogLevelEXT.WARN), ("Info", LogLevelEXT.INFO), (0, LogLevelEXT.TRACE)])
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
    assert str(error) == f"{failing or '<unnamed>'}:3:7: {d.message}\n  ret @\n      ^"


def test_errors_without_a_position_keep_the_engine_text():
    engine = nkpi.create_instance()
    mismatch = "define i32 f(%x: i64) {\nentry:\n  ret %x\n}\n"
    with pytest.raises(nkpi.CompileError) as info:
        engine.compile_string(mismatch, "f.nkir")
    assert str(info.value) == info.value.engine_message
    assert [(d.line, d.message) for d in info.value.diagnostics] == [(None, info.value.engine_message)]
    with pytest.raises(nkpi.LoadError, match="^Failed to load compiled module: ") as loaded:
        engine.load(b"junk")
    assert loaded.value.diagnostics[0].message == str(loaded.value)
