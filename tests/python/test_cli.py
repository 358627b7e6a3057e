"""The nkpi command (run as `python -m nkpi`) and the mapping of parser error
offsets back to source lines."""

import re
import subprocess
import sys

import pytest

from conftest import ROOT, VALID_SOURCE, least_times_in_turns
from nkpi import cli
from nkpi.diagnostics import ParserDiagnostic, SourceLines, locate, parse_parser_errors, render


def nkpi(*args, cwd):
    return subprocess.run(
        [sys.executable, "-m", "nkpi", *map(str, args)], cwd=cwd, capture_output=True, text=True, timeout=120
    )


@pytest.fixture
def sources(tmp_path):
    (tmp_path / "a.nkir").write_text(VALID_SOURCE)
    (tmp_path / "b.nkir").write_text("define void other() {\nentry:\n  ret void\n}\n")
    return tmp_path


def test_compile_load_disasm(sources):
    result = nkpi("compile", "a.nkir", "b.nkir", "-o", "out.nkmod", cwd=sources)
    assert result.returncode == 0, result.stderr
    data = (sources / "out.nkmod").read_bytes()
    assert data and f"({len(data)} bytes)" in result.stdout

    result = nkpi("load", "out.nkmod", cwd=sources)
    assert result.returncode == 0, result.stderr
    assert "out.nkmod: loaded" in result.stdout

    result = nkpi("disasm", "out.nkmod", cwd=sources)
    assert result.returncode == 0, result.stderr
    for name in ("twice", "count", "other"):
        assert name in result.stdout


def test_compile_default_output_name(sources):
    assert nkpi("compile", "a.nkir", cwd=sources).returncode == 0
    assert (sources / "a.nkmod").is_file()


def test_run_shows_the_engine_log():
    result = nkpi("run", "examples/fib.nkir", "--log-level", "trace", cwd=ROOT)
    assert result.returncode == 0, result.stderr
    assert "[Trace] " in result.stderr
    assert "Instance created successfully at 0x" in result.stderr
    assert "ModuleContext inserted into InstanceContext with key ModuleKey(1v1)" in result.stderr
    assert "compiled and loaded examples/fib.nkir" in result.stdout


def test_log_level_filters(sources):
    result = nkpi("run", "a.nkir", "--log-level", "info", cwd=sources)
    assert result.returncode == 0, result.stderr
    assert "[Trace]" not in result.stderr and "[Info]" in result.stderr
    for quiet in (["--log-level", "off"], []):
        result = nkpi("compile", "a.nkir", *quiet, cwd=sources)
        assert result.returncode == 0 and result.stderr == ""


def test_parse_error_points_at_the_source(sources):
    (sources / "bad.nkir").write_text("define void f() {\nentry:\n  ret void @@\n}\n")
    result = nkpi("compile", "a.nkir", "bad.nkir", cwd=sources)
    assert result.returncode == 1
    lines = result.stderr.splitlines()
    assert re.fullmatch(r"\d+ errors? in bad.nkir", lines[-1])
    assert lines[0].startswith("bad.nkir:3:")
    assert lines[1] == "  ret void @@"
    column = int(lines[0].split(":")[2])
    assert lines[2].index("^") == column - 1
    assert "@" in lines[1][column - 1 :]
    assert not (sources / "a.nkmod").exists()


def test_repeated_block_label_points_at_the_second(sources):
    (sources / "dup.nkir").write_text(
        "define void f() {\nentry:\n  jump loop\nloop:\n  jump loop\nloop:\n  ret void\n}\n"
    )
    result = nkpi("compile", "dup.nkir", cwd=sources)
    assert result.returncode == 1
    assert result.stderr.splitlines()[:3] == [
        "dup.nkir:6:1: error: A basic block with label `block_1` already exists in the function.",
        "loop:",
        "^~~~",
    ]
    assert not (sources / "dup.nkmod").exists()


def test_type_error_points_at_the_instruction(sources):
    (sources / "typed.nkir").write_text(
        "define i64 f(%a: i64, %b: i32) {\nentry:\n  %c: i64 = iadd.wrap %a, %b\n  ret %c\n}\n"
    )
    result = nkpi("check", "a.nkir", "typed.nkir", cwd=sources)
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        "typed.nkir:3:3: error: Type mismatch in instruction `%2: i64 = iadd.wrap  %0, %1`: expected type `i64`, "
        "but found type `i32`.",
        "  %c: i64 = iadd.wrap %a, %b",
        "  ^~~~~~~~~~~~~~~~~~~~~~~~~~",
        "1 error in typed.nkir",
    ]


@pytest.mark.parametrize(
    "args, expected",
    [
        (("load", "junk.nkmod"), "nkpi: error: Failed to load compiled module: "),
        (("disasm", "junk.nkmod"), "nkpi: error: Failed to disassemble module: "),
        (("load", "missing.nkmod"), "nkpi: error: cannot read missing.nkmod: "),
        (("compile", "missing.nkir"), "nkpi: error: cannot read source: "),
    ],
)
def test_failures_exit_with_one(tmp_path, args, expected):
    (tmp_path / "junk.nkmod").write_bytes(b"junk")
    result = nkpi(*args, cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr.startswith(expected), result.stderr


def test_usage_errors_exit_with_two(tmp_path):
    assert nkpi(cwd=tmp_path).returncode == 2
    assert nkpi("run", cwd=tmp_path).returncode == 2
    assert nkpi("run", "x.nkir", "--log-level", "loud", cwd=tmp_path).returncode == 2


def test_parse_parser_errors_reads_every_entry():
    text = (
        "Failed to compile module: Parser errors occurred: ["
        'ParserError { file: None, start: 3, end: 9, message: "found \'@\' expected \\"x\\", or \\\\" }, '
        'ParserError { file: Some("a \\"b\\".nkir"), start: 10, end: 12, message: "tab\\there \\u{e9}" }]'
    )
    assert parse_parser_errors(text) == [
        ParserDiagnostic(None, 3, 9, "found '@' expected \"x\", or \\"),
        ParserDiagnostic('a "b".nkir', 10, 12, "tab\there \u00e9"),
    ]
    assert parse_parser_errors("Type mismatch in instruction `x`") == []


@pytest.mark.parametrize(
    "source, start, end, expected",
    [
        ("abc\ndef\n", 4, 7, (2, 1, 4, "def", 0, 3)),
        # Spans include the spacing around their tokens.
        ("abc\n   def  \n", 3, 13, (2, 4, 7, "   def  ", 3, 3)),
        # Columns count characters, offsets count bytes.
        ("é = @\n", 5, 6, (1, 5, 6, "é = @", 4, 1)),
        # Past the end: clamped to the end of the source.
        ("abc", 50, 60, (1, 4, 5, "abc", 3, 1)),
        ("x\r\ny @", 5, 6, (2, 3, 4, "y @", 2, 1)),
        # An unexpected line end: just past the end of its line, not on the next.
        ("  ret\n}\n", 5, 6, (1, 6, 7, "  ret", 5, 1)),
        # A lone carriage return is no line end; it is shown escaped, and
        # the caret moves with the escape's width.
        ("a\rb @\n", 4, 5, (1, 5, 6, "a\\x0db @", 7, 1)),
        # A long line is quoted around the span, cut marks where it is cut.
        ("x" * 100 + " @@ " + "y" * 100, 101, 103, (1, 102, 104, "…" + "x" * 39 + " @@ " + "y" * 39 + "…", 41, 2)),
        # A long span is quoted up to a bound, and the quotation ends with it.
        ("ab" + "@" * 200, 2, 202, (1, 3, 203, "ab" + "@" * 80 + "…", 2, 80)),
    ],
)
def test_locate(source, start, end, expected):
    assert locate(source, start, end) == expected
    assert locate(SourceLines(source), start, end) == expected


def test_columns_of_many_spans_on_one_line_follow_each_other():
    # One SourceLines counts on from the last span; out-of-order spans must
    # still get the columns a fresh count gives.
    source = "é" * 10 + " @ " * 50
    lines = SourceLines(source)
    offsets = [20 + 3 * k + 1 for k in range(50)]
    for offset in [*offsets, *reversed(offsets), offsets[7], offsets[3]]:
        assert locate(lines, offset, offset + 1) == locate(source, offset, offset + 1)


def test_render():
    text = render("f.nkir", "a\n\tb @@ c\n", ParserDiagnostic(None, 4, 7, "bad"))
    assert text == "f.nkir:2:4: error: bad\n\tb @@ c\n\t  ^~"


@pytest.mark.growth
def test_diagnostics_cost_grows_linearly(tmp_path, capsys):
    # Every line is a lexing error; a quadratic mapping of offsets to lines
    # costs 64 times as much for 8 times the lines, a linear one 8 times.
    def compile_errors(lines):
        path = tmp_path / f"errors{lines}.nkir"
        path.write_text("i0 ; a comment makes the source longer than its errors\n" * lines)

        def run():
            assert cli.main(["compile", str(path)]) == 1
            shown = capsys.readouterr().err.splitlines()
            assert shown[-1] == f"{lines} errors in {path}"
            assert shown[-4].startswith(f"{path}:{lines}:1: error: cannot create IType with width 0")

        return run

    small, large = least_times_in_turns(compile_errors(4000), compile_errors(32000))
    assert large <= 16 * small, (small, large)


def test_load_refuses_input_past_the_cap(tmp_path, monkeypatch, capsys):
    # A regular file is measured before it is read (this one is sparse).
    big = tmp_path / "big.nkmod"
    with open(big, "wb") as handle:
        handle.truncate(cli.MAX_CONTAINER_BYTES + 1)
    result = nkpi("load", "big.nkmod", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr == (
        f"nkpi: error: big.nkmod is larger than {cli.MAX_CONTAINER_BYTES} bytes, the most a compiled module may hold\n"
    )
    # A device that never ends is read up to one byte past the cap.
    monkeypatch.setattr(cli, "MAX_CONTAINER_BYTES", 4096)
    for command in ("load", "disasm"):
        assert cli.main([command, "/dev/zero"]) == 1
        assert capsys.readouterr().err == (
            "nkpi: error: /dev/zero is larger than 4096 bytes, the most a compiled module may hold\n"
        )


def test_standard_input_and_output(sources):
    """`-` reads a source or a module from standard input and writes the
    compiled module to standard output, so the commands chain through pipes."""
    source = (sources / "a.nkir").read_text()
    compiled = subprocess.run(
        [sys.executable, "-m", "nkpi", "compile", "-", "-o", "-"],
        input=source.encode(),
        capture_output=True,
        timeout=120,
    )
    assert compiled.returncode == 0, compiled.stderr
    data = compiled.stdout  # the container alone: the summary line goes nowhere
    for command, expected in (("load", b"standard input: loaded"), ("disasm", b"define ")):
        shown = subprocess.run(
            [sys.executable, "-m", "nkpi", command, "-"], input=data, capture_output=True, timeout=120
        )
        assert shown.returncode == 0, shown.stderr
        assert expected in shown.stdout
    twice = nkpi("compile", "-", "-", cwd=sources)
    assert twice.returncode == 1 and "standard input (-) can be read only once" in twice.stderr


def test_check_compiles_without_writing(sources):
    result = nkpi("check", "a.nkir", "b.nkir", cwd=sources)
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("a.nkir, b.nkir: ok (")
    assert not list(sources.glob("*.nkmod"))
    (sources / "bad.nkir").write_text("define void f() {\nentry:\n  ret @\n}\n")
    bad = nkpi("check", "bad.nkir", cwd=sources)
    assert bad.returncode == 1 and "bad.nkir:3:" in bad.stderr


def test_version_and_disasm_options(tmp_path):
    import nkpi as package

    version = nkpi("--version", cwd=tmp_path)
    assert version.returncode == 0 and version.stdout.strip() == f"nkpi {package.__version__}"
    # disasm makes no engine instance, so it has no log to show.
    assert nkpi("disasm", "x.nkmod", "--log-level", "info", cwd=tmp_path).returncode == 2


def test_engine_disassembles_without_loading():
    import nkpi as package

    engine = package.create_instance()
    data = engine.compile_string("define i64 one() {\nentry:\n  ret i64 1\n}\n", "one.nkir")
    assert "define i64 one()" in engine.disassemble(data)


def test_engine_lists_function_names(sources):
    import nkpi as package

    engine = package.create_instance()
    data = engine.compile_files([sources / "a.nkir", sources / "b.nkir"])
    assert sorted(engine.function_names(data)) == ["count", "other", "twice"]
    with pytest.raises(RuntimeError, match="^Failed to read module: An unknown error occurred: Failed to read"):
        engine.function_names(b"junk")


def _stderr_on_a_terminal(args, cwd, env):
    """Runs the command with standard error on a pseudo-terminal; its status and what it wrote there."""
    import os
    import pty

    leader, follower = pty.openpty()
    proc = subprocess.run(
        [sys.executable, "-m", "nkpi", *args], cwd=cwd, stdout=subprocess.PIPE, stderr=follower, env=env, timeout=120
    )
    os.close(follower)
    chunks = []
    while True:
        try:
            chunk = os.read(leader, 4096)
        except OSError:  # the terminal's other end is closed
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(leader)
    return proc.returncode, b"".join(chunks).decode()


def test_diagnostics_in_colour_on_a_terminal_unless_no_color(sources):
    import os

    (sources / "bad.nkir").write_text("define void f() {\nentry:\n  ret @\n}\n")
    plain_env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
    for env, styled in ((plain_env, True), ({**plain_env, "NO_COLOR": "1"}, False)):
        status, shown = _stderr_on_a_terminal(["check", "bad.nkir"], sources, env)
        assert status == 1
        assert "bad.nkir:3:7:" in shown and "  ret @" in shown
        assert ("\x1b[" in shown) == styled, shown
    # Not a terminal: never styled.
    assert "\x1b[" not in nkpi("check", "bad.nkir", cwd=sources).stderr
