"""Reproducible compiles: the same sources give the same container bytes in
separate processes, with or without helper threads, by the flag, the
SOURCE_DATE_EPOCH variable or the command line; other compiles keep random
identifiers."""

import os
import subprocess
import sys

import pytest

import nkpi
from conftest import ROOT, VALID_SOURCE
from nkpi.reproducible import MAX_EPOCH, reproducible_epoch

HERE = os.path.dirname(os.path.abspath(__file__))
GREGORIAN_OFFSET = 0x01B21DD213814000

# Writes the container of a large generated module (large enough to be read
# in pieces and checked on helper threads) to the file named by argv[1];
# argv[2] "one-core" pins the process to one core, so it starts no helper.
CHILD = r"""
import os, sys
from conftest import HELPED_INSTRUCTIONS, generated_source
if sys.argv[2] == "one-core":
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import nkpi
sources = [
    nkpi.api.ModuleSourceInfo(nkpi.api.ModuleSourceType.ASSEMBLY, "gen.nkir", generated_source(HELPED_INSTRUCTIONS)),
    nkpi.api.ModuleSourceInfo(nkpi.api.ModuleSourceType.ASSEMBLY, None, generated_source(300, seed=2)),
]
reproducible = {"flag": True, "env": None, "off": False}[sys.argv[3]]
with open(sys.argv[1], "wb") as out:
    out.write(nkpi.Engine().compile(sources, reproducible=reproducible))
"""


def compile_in_child(path, cores, mode, epoch=None):
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = str(epoch)
    result = subprocess.run(
        [sys.executable, "-c", CHILD, str(path), cores, mode],
        cwd=HERE,
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    return path.read_bytes()


def test_separate_processes_with_and_without_helpers_write_the_same_bytes(tmp_path):
    threaded = compile_in_child(tmp_path / "a.nkmod", "all-cores", "flag")
    alone = compile_in_child(tmp_path / "b.nkmod", "one-core", "flag")
    assert threaded == alone
    # SOURCE_DATE_EPOCH alone asks for the same; unset, the time is 0.
    assert compile_in_child(tmp_path / "c.nkmod", "all-cores", "env", epoch=0) == threaded
    later = compile_in_child(tmp_path / "d.nkmod", "one-core", "env", epoch=1700000000)
    assert later != threaded and later == compile_in_child(tmp_path / "e.nkmod", "all-cores", "flag", 1700000000)
    # The module is the same module: it loads, and holds the functions the random one holds.
    random = compile_in_child(tmp_path / "f.nkmod", "all-cores", "off", epoch=0)
    assert random != threaded
    engine = nkpi.Engine()
    engine.load(threaded)
    assert sorted(engine.function_names(threaded), key=str) == sorted(engine.function_names(random), key=str)


def uuid_time(uuid):
    """Seconds since 1970 of a version-6 UUID."""
    digits = uuid.replace("-", "")
    ticks = int(digits[0:12] + digits[13:16], 16)
    return (ticks - GREGORIAN_OFFSET) // 10_000_000


def test_identifiers_keep_their_versions_and_the_epoch(monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1234567890")
    view = nkpi.inspect(nkpi.compile_string(VALID_SOURCE))
    assert all(f.uuid[14] == "4" and f.uuid[19] in "89ab" for f in view.functions)
    stored = [t for t in view.types.values() if t.kind in ("primary", "array", "struct")]
    assert stored and all(t.uuid[14] == "6" and uuid_time(t.uuid) == 1234567890 for t in stored)


def test_the_uuids_derive_from_the_sources():
    def uuids(text, name="a.nkir"):
        return [f.uuid for f in nkpi.inspect(nkpi.compile_string(text, name, reproducible=True)).functions]

    first = uuids(VALID_SOURCE)
    assert uuids(VALID_SOURCE) == first
    assert set(uuids(VALID_SOURCE, "b.nkir")).isdisjoint(first)  # another file name, other identifiers
    assert set(uuids(VALID_SOURCE + "\n")).isdisjoint(first)


def test_without_it_identifiers_stay_random(monkeypatch):
    monkeypatch.delenv("SOURCE_DATE_EPOCH", raising=False)
    assert nkpi.compile_string(VALID_SOURCE) != nkpi.compile_string(VALID_SOURCE)
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "0")
    random = [nkpi.compile_string(VALID_SOURCE, reproducible=False) for _ in range(2)]
    assert random[0] != random[1]
    assert nkpi.compile_string(VALID_SOURCE) == nkpi.compile_string(VALID_SOURCE)


@pytest.mark.parametrize(
    "reproducible, value, expected",
    [
        (None, None, None),
        (True, None, 0),
        (False, "5", None),
        (None, "5", 5),
        (True, " 17 ", 17),
        (None, str(MAX_EPOCH), MAX_EPOCH),
    ],
)
def test_the_epoch_comes_from_the_environment(reproducible, value, expected):
    environ = {} if value is None else {"SOURCE_DATE_EPOCH": value}
    assert reproducible_epoch(reproducible, environ) == expected


@pytest.mark.parametrize("value", ["", "-1", "1.5", "12abc", "٣", str(MAX_EPOCH + 1), "9" * 5000])
def test_a_malformed_epoch_is_refused_not_ignored(value, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", value)
    with pytest.raises(ValueError, match="^SOURCE_DATE_EPOCH must be a whole number of seconds"):
        nkpi.compile_string(VALID_SOURCE)


@pytest.mark.parametrize("epoch", [-1, MAX_EPOCH + 1, 2**64])
def test_the_native_call_checks_its_epoch(epoch):
    engine = nkpi.Engine()
    info = nkpi.api.ModuleCompileInfo([])
    with pytest.raises(ValueError, match="reproducible_epoch"):
        nkpi._sys._nk_compile_module(engine.instance, info, reproducible_epoch=epoch)


def nkpi_compile(*args, cwd, env):
    return subprocess.run(
        [sys.executable, "-m", "nkpi", "compile", *map(str, args)], cwd=cwd, env=env, capture_output=True, timeout=120
    )


def test_command_line_compiles_reproducibly(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    source = ROOT / "examples" / "fib.nkir"
    for out in ("a.nkmod", "b.nkmod"):
        result = nkpi_compile(source, "--reproducible", "-o", out, cwd=tmp_path, env=env)
        assert result.returncode == 0, result.stderr
    assert (tmp_path / "a.nkmod").read_bytes() == (tmp_path / "b.nkmod").read_bytes()

    result = nkpi_compile(source, "-o", "c.nkmod", cwd=tmp_path, env=dict(env, SOURCE_DATE_EPOCH="0"))
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "c.nkmod").read_bytes() == (tmp_path / "a.nkmod").read_bytes()

    result = nkpi_compile(source, "-o", "d.nkmod", cwd=tmp_path, env=dict(env, SOURCE_DATE_EPOCH="yesterday"))
    assert result.returncode == 1
    assert result.stderr.decode() == (
        f"nkpi: error: SOURCE_DATE_EPOCH must be a whole number of seconds from 0 to {MAX_EPOCH}, not 'yesterday'\n"
    )
    assert not (tmp_path / "d.nkmod").exists()
