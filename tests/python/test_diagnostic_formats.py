"""Diagnostics for tools: JSON lines and SARIF 2.1.0, from the records alone
and through the command line (`--diagnostics-format`)."""

import json
import subprocess
import sys

import pytest

from conftest import VALID_SOURCE
from nkpi import __version__
from nkpi.diagnostic_formats import SARIF_VERSION, diagnostic_json, formatted, json_lines, sarif_log
from nkpi.diagnostics import Diagnostic, Note

POSITION_KEYS = ["file", "line", "column", "end_line", "end_column"]
JSON_KEYS = ["severity", "name", *POSITION_KEYS, "message", "notes"]

ERROR = Diagnostic(
    "dir/a b.nkir", 3, 5, 3, 9, "Type mismatch in `%1`", notes=(Note("dir/a b.nkir", 3, 7, 3, 9, "`%1` is `%c` here"),)
)
WARNING = Diagnostic("/abs/w.nkir", 1, 1, 1, 4, "unused register", severity="warning", name="unused")
UNLOCATED = Diagnostic.unlocated("Failed to compile module: something \u00e9\x1b[31m")


def test_json_has_every_key_with_its_type():
    for diagnostic in (ERROR, WARNING, UNLOCATED):
        record = diagnostic_json(diagnostic)
        assert list(record) == JSON_KEYS
        assert record["severity"] in ("error", "warning")
        for key in ("line", "column", "end_line", "end_column"):
            assert record[key] is None or isinstance(record[key], int)
        for note in record["notes"]:
            assert list(note) == [*POSITION_KEYS, "message"]
    assert diagnostic_json(ERROR)["notes"][0]["message"] == "`%1` is `%c` here"
    assert diagnostic_json(WARNING)["name"] == "unused"
    assert diagnostic_json(ERROR)["name"] is None


def test_json_lines_are_one_ascii_object_each():
    text = json_lines([ERROR, WARNING, UNLOCATED])
    lines = text.split("\n")
    assert lines[-1] == "" and len(lines) == 4
    assert all(line.isascii() and "\x1b" not in line for line in lines)
    assert [json.loads(line)["message"] for line in lines[:-1]] == [d.message for d in (ERROR, WARNING, UNLOCATED)]
    assert json_lines([]) == ""


def test_sarif_log_structure():
    log = sarif_log([ERROR, WARNING, UNLOCATED, ERROR], "9.8.7")
    assert log["version"] == SARIF_VERSION == "2.1.0"
    assert isinstance(log["$schema"], str) and "sarif" in log["$schema"]
    [run] = log["runs"]
    driver = run["tool"]["driver"]
    assert driver["name"] == "nkpi" and driver["version"] == "9.8.7"
    assert [rule["id"] for rule in driver["rules"]] == ["error", "unused"]
    error, warning, unlocated, again = run["results"]
    for result in run["results"]:
        assert driver["rules"][result["ruleIndex"]]["id"] == result["ruleId"]
        assert isinstance(result["message"]["text"], str)
    assert (error["level"], error["ruleId"], warning["level"], warning["ruleId"]) == (
        "error",
        "error",
        "warning",
        "unused",
    )
    location = error["locations"][0]["physicalLocation"]
    assert location["artifactLocation"]["uri"] == "dir/a%20b.nkir"
    assert location["region"] == {"startLine": 3, "startColumn": 5, "endLine": 3, "endColumn": 9}
    assert warning["locations"][0]["physicalLocation"]["artifactLocation"]["uri"] == "file:///abs/w.nkir"
    [related] = error["relatedLocations"]
    assert related["message"]["text"] == "`%1` is `%c` here"
    assert related["physicalLocation"]["region"]["startColumn"] == 7
    assert unlocated["locations"] == [] and "relatedLocations" not in unlocated
    stdin = sarif_log([Diagnostic("<stdin>", 1, 1, 1, 2, "m")], "1.0.0")["runs"][0]["results"][0]
    assert stdin["locations"][0]["physicalLocation"]["artifactLocation"]["uri"] == "%3Cstdin%3E"
    assert again == error


def test_unknown_format_is_refused():
    with pytest.raises(ValueError, match="unknown diagnostics format 'xml'"):
        formatted([ERROR], "xml", "1.0.0")


def nkpi(*args, cwd):
    return subprocess.run(
        [sys.executable, "-m", "nkpi", *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=120
    )


@pytest.fixture
def sources(tmp_path):
    (tmp_path / "good.nkir").write_text(VALID_SOURCE)
    (tmp_path / "typed.nkir").write_text(
        "define i32 f(%x: i32, %y: i64) {\nentry:\n  %s: i32 = iadd.wrap %x, %y\n  ret %s\n}\n"
    )
    return tmp_path


@pytest.mark.parametrize("command", ["check", "compile", "run"])
def test_json_on_the_command_line(sources, command):
    result = nkpi(command, "typed.nkir", "--diagnostics-format=json", "--log-level=off", cwd=sources)
    assert result.returncode == 1
    [line] = result.stderr.splitlines()
    record = json.loads(line)
    assert record["severity"] == "error" and record["file"] == "typed.nkir"
    assert (record["line"], record["column"]) == (3, 3)
    assert record["message"].startswith("Type mismatch in instruction")


def test_json_for_a_failure_without_position(sources):
    result = nkpi("check", "missing.nkir", "--diagnostics-format=json", cwd=sources)
    assert result.returncode == 1
    record = json.loads(result.stderr)
    assert record["line"] is None and record["message"].startswith("cannot read source: ")


def test_sarif_on_the_command_line(sources):
    failed = nkpi("check", "typed.nkir", "--diagnostics-format", "sarif", cwd=sources)
    assert failed.returncode == 1
    log = json.loads(failed.stderr)
    assert log["runs"][0]["tool"]["driver"]["version"] == __version__
    [result] = log["runs"][0]["results"]
    assert result["level"] == "error"
    assert result["locations"][0]["physicalLocation"]["region"]["startLine"] == 3
    # A clean run is a log too, without results; the usual line stays on standard output.
    clean = nkpi("check", "good.nkir", "--diagnostics-format=sarif", cwd=sources)
    assert clean.returncode == 0 and "ok" in clean.stdout
    assert json.loads(clean.stderr)["runs"][0]["results"] == []


def test_text_is_the_default(sources):
    result = nkpi("check", "typed.nkir", cwd=sources)
    assert result.stderr.startswith("typed.nkir:3:3: ")
    assert nkpi("check", "good.nkir", "--diagnostics-format=json", cwd=sources).stderr == ""
