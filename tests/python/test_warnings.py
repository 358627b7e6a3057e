"""Warnings about sources that compile: from Python (records, -Werror,
silencing, the cost when not asked) and from the command line (rendering,
exit statuses, options)."""

import re
import subprocess
import sys

import pytest

import nkpi
from nkpi import _sys
from nkpi.api import ModuleSourceInfo, ModuleSourceType
from nkpi.lint import find_warnings

TWICE = (
    "define i32 f(%a: i32) {\nentry:\n  %x: i32 = iadd.wrap %a, i32 1\n  %x: i32 = imul.wrap %x, i32 2\n  ret %x\n}\n"
)
CALLEE = "define i64 k(%a: i64) {\nentry:\n  ret %a\n}\n"
CALLER = "define i64 k(%a: i64) {\nentry:\n  ret i64 0\n}\ndefine i64 g() {\nentry:\n  %r: i64 = invoke ptr k, i64 1\n  ret %r\n}\n"
CLEAN = "define i32 f(%a: i32) {\nentry:\n  %x: i32 = iadd.wrap %a, i32 1\n  ret %x\n}\n"


def source(text, filename="f.nkir"):
    return ModuleSourceInfo(ModuleSourceType.ASSEMBLY, filename, text)


def test_a_compile_hands_back_located_warnings_with_notes():
    data, warnings = nkpi.Engine().compile_with_warnings([source(TWICE)])
    assert data.startswith(b"\x7fNKMODIR")
    [w] = warnings
    assert (w.file, w.line, w.column, w.end_line, w.end_column) == ("f.nkir", 4, 3, 4, 32)
    assert (w.severity, w.name) == ("warning", "redefined-register")
    assert w.message.endswith("so this instruction reads its own result")
    [note] = w.notes
    assert (note.file, note.line, note.column, note.message) == ("f.nkir", 3, 3, "previous definition of '%x'")


def test_notes_point_into_the_other_source():
    _, warnings = nkpi.Engine().compile_with_warnings([source(CALLEE, "a.nkir"), source(CALLER, "b.nkir")])
    [w] = warnings
    assert (w.name, w.file, w.line, w.column) == ("duplicate-function", "b.nkir", 1, 12)
    assert "calls to 'k' in this source bind to that definition" in w.message
    assert [(n.file, n.line, n.column) for n in w.notes] == [("a.nkir", 1, 12)]


def test_werror_turns_warnings_into_a_compile_error():
    with pytest.raises(nkpi.CompileError) as caught:
        nkpi.Engine().compile_with_warnings([source(TWICE)], werror=True)
    error = caught.value
    assert [(d.severity, d.name) for d in error.diagnostics] == [("error", "redefined-register")]
    lines = str(error).splitlines()
    assert lines[0].startswith("f.nkir:4:3: error: '%x' is defined more than once")
    assert lines[0].endswith("[-Wredefined-register]")
    assert lines[1:] == [
        "  %x: i32 = imul.wrap %x, i32 2",
        "  ^~~~~~~~~~~~~~~~~~~~~~~~~~~~~",
        "f.nkir:3:3: note: previous definition of '%x'",
    ]
    assert "\x1b[" in error.rendered(colour=True) and "error:" in error.rendered(colour=True)


@pytest.mark.parametrize("werror", [False, True])
def test_silenced_warnings_are_neither_shown_nor_errors(werror):
    _, warnings = nkpi.Engine().compile_with_warnings([source(TWICE)], werror=werror, disabled={"redefined-register"})
    assert warnings == []


def test_a_failed_compile_reports_its_error_not_warnings():
    broken = TWICE.replace("ret %x", "ret %nowhere")
    with pytest.raises(nkpi.CompileError) as caught:
        nkpi.Engine().compile_with_warnings([source(broken)])
    assert caught.value.diagnostics[0].severity == "error"
    # Asked directly, sources that do not compile have no warnings.
    assert find_warnings([source(broken)]) == []


def test_warnings_cost_nothing_unless_asked(monkeypatch):
    def refuse(*args, **kwargs):
        raise AssertionError("looked for warnings without being asked")

    monkeypatch.setattr(_sys, "_nk_lint_sources", refuse)
    engine = nkpi.Engine()
    assert engine.compile([source(TWICE)])
    assert engine.compile_string(TWICE, "f.nkir")


def test_the_compiled_module_is_the_same_with_or_without_warnings():
    engine = nkpi.Engine()
    uuid = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
    plain = engine.disassemble(engine.compile([source(TWICE)]))
    warned, _ = engine.compile_with_warnings([source(TWICE)])
    # Functions get fresh identities each compile; the code is the same.
    assert uuid.sub("U", engine.disassemble(warned)) == uuid.sub("U", plain)


def test_every_name_is_known():
    assert set(nkpi.WARNING_NAMES) >= {
        "redefined-register",
        "undominated-use",
        "call-mismatch",
        "duplicate-function",
        "phi-predecessors",
        "unreachable-block",
        "negative-zero",
    }


# --- the command line --------------------------------------------------------


def nkpi_cli(*args, cwd):
    return subprocess.run(
        [sys.executable, "-m", "nkpi", *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=120
    )


@pytest.fixture
def twice(tmp_path):
    (tmp_path / "twice.nkir").write_text(TWICE)
    (tmp_path / "clean.nkir").write_text(CLEAN)
    return tmp_path


WARNING_LINES = [
    "twice.nkir:4:3: warning: '%x' is defined more than once; every use of '%x', in any block, reads this last "
    "definition, so this instruction reads its own result [-Wredefined-register]",
    "  %x: i32 = imul.wrap %x, i32 2",
    "  ^~~~~~~~~~~~~~~~~~~~~~~~~~~~~",
    "twice.nkir:3:3: note: previous definition of '%x'",
]


@pytest.mark.parametrize("command", ["check", "compile"])
def test_commands_show_warnings_and_succeed(twice, command):
    result = nkpi_cli(command, "twice.nkir", cwd=twice)
    assert result.returncode == 0, result.stderr
    assert result.stderr.splitlines() == [*WARNING_LINES, "1 warning in twice.nkir"]
    assert "twice" in result.stdout  # the usual report follows
    if command == "compile":
        assert (twice / "twice.nkmod").is_file()


@pytest.mark.parametrize(
    "options, status, shown",
    [
        (
            ["-Werror"],
            1,
            [line.replace(": warning: ", ": error: ", 1) for line in WARNING_LINES]
            + ["1 error (warnings treated as errors) in twice.nkir"],
        ),
        (["-W", "error"], 1, None),
        (["-Wno-redefined-register"], 0, []),
        (["-Wno-redefined-register", "-Wredefined-register"], 0, [*WARNING_LINES, "1 warning in twice.nkir"]),
        (["-Werror", "-Wno-error"], 0, [*WARNING_LINES, "1 warning in twice.nkir"]),
        (["-Werror", "-Wno-redefined-register"], 0, []),
    ],
)
def test_warning_options(twice, options, status, shown):
    result = nkpi_cli("compile", *options, "twice.nkir", cwd=twice)
    assert result.returncode == status, result.stderr
    if shown is not None:
        assert result.stderr.splitlines() == shown
    # -Werror writes nothing.
    assert (twice / "twice.nkmod").is_file() == (status == 0)


def test_an_unknown_warning_option_is_refused(twice):
    result = nkpi_cli("check", "-Wno-such-thing", "twice.nkir", cwd=twice)
    assert result.returncode == 1
    assert result.stderr.startswith("nkpi: error: unknown warning option '-Wno-such-thing'")


def test_clean_sources_show_nothing(twice):
    result = nkpi_cli("check", "-Werror", "clean.nkir", cwd=twice)
    assert (result.returncode, result.stderr) == (0, "")


def test_errors_say_error_without_colour(twice):
    (twice / "bad.nkir").write_text("define void f() {\nentry:\n  ret 1 2\n}\n")
    result = nkpi_cli("check", "bad.nkir", cwd=twice)
    assert result.returncode == 1
    assert result.stderr.startswith("bad.nkir:3:7: error: ")
