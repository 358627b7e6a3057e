"""The nkpi command as a Unix tool: output files replaced whole or not at
all, standard streams that are closed, full or gone, bounded reads, no input
bytes reaching the terminal raw, quotations bounded, every command reading
a source alike, and drawings in the format their name says.

Each command runs in a child interpreter, with PYTHONUNBUFFERED unset and
set: buffering decides when a failed write shows, so both must end alike."""

import os
import resource
import shutil
import signal
import subprocess
import sys

import pytest

import nkpi
from conftest import VALID_SOURCE, generated_source, least_times_in_turns
from nkpi import cli
from nkpi._terminal import escape_for_terminal
from nkpi.diagnostics import ParserDiagnostic, render

DOT = shutil.which("dot")
needs_dot = pytest.mark.skipif(DOT is None, reason="Graphviz's dot is not installed")


@pytest.fixture(params=["buffered", "unbuffered"])
def env(request):
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
    if request.param == "unbuffered":
        environment["PYTHONUNBUFFERED"] = "1"
    return environment


def nkpi_run(*args, cwd, env, shell_redirect="", **options):
    """The command, optionally through a shell for a redirection such as ``>&-``."""
    command = [sys.executable, "-m", "nkpi", *map(str, args)]
    if shell_redirect:
        quoted = " ".join(f"'{part}'" for part in command)
        command = ["sh", "-c", f"exec {quoted} {shell_redirect}"]
    options.setdefault("capture_output", "stdout" not in options)
    if "stdout" in options:
        options.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(command, cwd=cwd, env=env, timeout=120, **options)


def error_lines(result):
    text = result.stderr.decode() if isinstance(result.stderr, bytes) else result.stderr
    return text.splitlines()


@pytest.fixture
def sources(tmp_path):
    (tmp_path / "a.nkir").write_text(VALID_SOURCE)
    return tmp_path


# ---- a failed write keeps the old file ----


def limit_file_size(size):
    """A child's preexec: writes past ``size`` bytes fail with EFBIG rather than killing it."""

    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))

    return apply


OLD_CONTENT = b"the previous output, which must survive a failed write"


@pytest.mark.parametrize(
    "args, output",
    [
        (["compile", "big.nkir", "-o", "out.nkmod"], "out.nkmod"),
        (["cfg", "big.nkir", "-o", "out.dot"], "out.dot"),
        pytest.param(["cfg", "big.nkir", "-o", "out.svg"], "out.svg", marks=needs_dot),
    ],
)
def test_a_failed_write_keeps_the_old_file(sources, env, args, output):
    (sources / "big.nkir").write_text(generated_source(300))
    target = sources / output
    target.write_bytes(OLD_CONTENT)
    result = nkpi_run(*args, cwd=sources, env=env, preexec_fn=limit_file_size(len(OLD_CONTENT) + 10))
    assert result.returncode == 1
    lines = error_lines(result)
    assert len(lines) == 1 and lines[0].startswith(f"nkpi: error: cannot write {output}: "), lines
    assert target.read_bytes() == OLD_CONTENT
    assert sorted(p.name for p in sources.iterdir()) == sorted(["a.nkir", "big.nkir", output])  # no temporary left


def test_a_written_file_replaces_the_old_one_whole(sources, env):
    (sources / "link.nkmod").symlink_to("out.nkmod")
    (sources / "out.nkmod").write_bytes(OLD_CONTENT)
    os.chmod(sources / "out.nkmod", 0o640)
    result = nkpi_run("compile", "a.nkir", "-o", "link.nkmod", cwd=sources, env=env)
    assert result.returncode == 0, result.stderr
    # The link is followed: the file it names is replaced, keeping its permissions.
    assert (sources / "link.nkmod").is_symlink()
    assert nkpi.Engine().function_names((sources / "out.nkmod").read_bytes())
    assert os.stat(sources / "out.nkmod").st_mode & 0o777 == 0o640
    # A new file gets the permissions any new file gets, not the temporary's.
    assert nkpi_run("compile", "a.nkir", "-o", "new.nkmod", cwd=sources, env=env).returncode == 0
    umask = os.umask(0)
    os.umask(umask)
    assert os.stat(sources / "new.nkmod").st_mode & 0o777 == 0o666 & ~umask
    # A device is written, not replaced.
    assert nkpi_run("compile", "a.nkir", "-o", os.devnull, cwd=sources, env=env).returncode == 0
    assert os.path.exists(os.devnull) and not os.path.isfile(os.devnull)


# ---- standard streams ----


@pytest.fixture
def big_module(sources):
    """A module whose printout is far larger than a pipe holds."""
    path = sources / "big.nkmod"
    path.write_bytes(nkpi.compile_string(generated_source(4000), "big.nkir"))
    return path


def test_a_reader_that_leaves_early_ends_the_command_quietly(big_module, env):
    # `nkpi disasm big.nkmod | head -1`
    child = subprocess.Popen(
        [sys.executable, "-m", "nkpi", "disasm", big_module.name],
        cwd=big_module.parent,
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    assert child.stdout.readline()
    child.stdout.close()
    assert child.stderr.read() == b""
    assert child.wait(timeout=120) == cli.READER_GONE_STATUS


def test_a_non_blocking_pipe_gets_all_of_the_output(big_module, env):
    """A pipe left non-blocking by whoever made it fills up: the command
    waits for the reader instead of failing or spinning, and loses nothing."""
    expected = nkpi_run("disasm", big_module.name, cwd=big_module.parent, env=env).stdout
    reader, writer = os.pipe()
    os.set_blocking(writer, False)
    child = subprocess.Popen(
        [sys.executable, "-m", "nkpi", "disasm", big_module.name],
        cwd=big_module.parent,
        env=env,
        stdout=writer,
        stderr=subprocess.PIPE,
    )
    os.close(writer)
    with os.fdopen(reader, "rb") as pipe:
        received = pipe.read()
    assert child.wait(timeout=120) == 0
    assert child.stderr.read() == b""
    assert received == expected and len(expected) > 65536


@pytest.mark.parametrize(
    "args",
    [
        ["disasm", "big.nkmod"],
        ["cfg", "big.nkmod"],
        ["compile", "a.nkir", "-o", "-"],
        ["check", "a.nkir"],
        ["--help"],
    ],
)
def test_a_pipe_without_reader_ends_the_command_quietly(big_module, env, args):
    reader, writer = os.pipe()
    os.close(reader)  # gone before the first write
    try:
        result = nkpi_run(*args, cwd=big_module.parent, env=env, stdout=writer)
    finally:
        os.close(writer)
    assert result.stderr == b""
    assert result.returncode == cli.READER_GONE_STATUS


@pytest.mark.parametrize(
    "args, redirect, expected",
    [
        (["check", "a.nkir"], "> /dev/full", "nkpi: error: cannot write standard output: No space left on device"),
        (["disasm", "big.nkmod"], "> /dev/full", "nkpi: error: cannot write standard output: No space left on device"),
        (["compile", "a.nkir", "-o", "-"], ">&-", "nkpi: error: cannot write standard output: it is closed"),
        (["check", "a.nkir"], ">&-", "nkpi: error: cannot write standard output: it is closed"),
        (["check", "-"], "<&-", "nkpi: error: cannot read standard input: it is closed"),
        (["load", "-"], "<&-", "nkpi: error: cannot read standard input: it is closed"),
    ],
)
def test_a_full_or_closed_stream_is_one_line_and_a_failure(big_module, env, args, redirect, expected):
    result = nkpi_run(*args, cwd=big_module.parent, env=env, shell_redirect=redirect)
    assert result.returncode == 1
    assert error_lines(result) == [expected]


def test_a_file_opened_with_standard_output_closed_does_not_take_its_place(sources, env):
    result = nkpi_run("compile", "a.nkir", "-o", "out.nkmod", cwd=sources, env=env, shell_redirect=">&-")
    # The summary line has nowhere to go; the module is whole.
    assert error_lines(result) == ["nkpi: error: cannot write standard output: it is closed"]
    assert sorted(nkpi.Engine().function_names((sources / "out.nkmod").read_bytes())) == ["count", "twice"]


def test_closed_standard_error_loses_only_the_message(sources, env):
    (sources / "bad.nkir").write_text("define void f() {\nentry:\n  ret @\n}\n")
    result = nkpi_run("check", "bad.nkir", cwd=sources, env=env, shell_redirect="2>&-")
    assert result.returncode == 1
    assert result.stdout == b"" and result.stderr == b""


# ---- bounded reads ----


def test_a_source_past_the_cap_is_refused_before_it_is_read(tmp_path, env):
    with open(tmp_path / "big.nkir", "wb") as handle:
        handle.truncate(cli.MAX_SOURCE_BYTES + 1)  # sparse: nothing is stored
    for command in ("compile", "check"):
        result = nkpi_run(command, "big.nkir", cwd=tmp_path, env=env)
        assert result.returncode == 1
        assert error_lines(result) == [
            f"nkpi: error: big.nkir is larger than {cli.MAX_SOURCE_BYTES} bytes, the most a source may hold"
        ]


CAPPED = """
import sys
from nkpi import cli
cli.MAX_SOURCE_BYTES = cli.MAX_CONTAINER_BYTES = 4096
sys.exit(cli.main(sys.argv[1:]))
"""


@pytest.mark.parametrize(
    "args, stdin, name, what",
    [
        (["compile", "/dev/zero"], None, "/dev/zero", "a source"),
        (["check", "-"], "/dev/zero", "<stdin>", "a source"),
        (["cfg", "/dev/zero"], None, "/dev/zero", "a compiled module or a source"),
        (["cfg", "-"], "/dev/zero", "standard input", "a compiled module or a source"),
    ],
)
def test_a_never_ending_source_is_read_up_to_the_cap(tmp_path, env, args, stdin, name, what):
    with open(stdin or os.devnull, "rb") as source:
        result = subprocess.run(
            [sys.executable, "-c", CAPPED, *args], stdin=source, capture_output=True, cwd=tmp_path, env=env, timeout=120
        )
    assert result.returncode == 1
    assert error_lines(result) == [f"nkpi: error: {name} is larger than 4096 bytes, the most {what} may hold"]


def test_compile_files_reads_through_the_same_cap(tmp_path, monkeypatch):
    import nkpi._io

    path = tmp_path / "a.nkir"
    path.write_text(VALID_SOURCE)
    monkeypatch.setattr(nkpi._io, "MAX_SOURCE_BYTES", len(VALID_SOURCE) - 1)
    with pytest.raises(nkpi.SourceReadError, match=f"is larger than {len(VALID_SOURCE) - 1} bytes") as caught:
        nkpi.compile_files([path])
    assert caught.value.name == str(path)
    monkeypatch.setattr(nkpi._io, "MAX_SOURCE_BYTES", len(VALID_SOURCE))
    assert nkpi.compile_files([path])


# ---- every command reads a source alike ----


# A comment ended by a lone carriage return: read with newline translation,
# the rest of the line would become code.
LONE_CR = "define void f() {\nentry:\n  ret void ; done\r  ret void\n}\n"


@pytest.mark.parametrize("source", [LONE_CR, LONE_CR.replace("\r", "\r\n"), VALID_SOURCE.replace("\n", "\r\n")])
def test_every_command_and_the_api_agree_on_a_source(tmp_path, env, source):
    path = tmp_path / "s.nkir"
    path.write_bytes(source.encode())
    try:
        nkpi.compile_string(source, "s.nkir")
        expected = 0
    except nkpi.CompileError:
        expected = 1
    try:
        nkpi.compile_files([path])
        assert expected == 0
    except nkpi.CompileError:
        assert expected == 1
    for args in (["check", "s.nkir"], ["compile", "s.nkir"], ["cfg", "s.nkir"], ["run", "s.nkir"]):
        assert nkpi_run(*args, cwd=tmp_path, env=env).returncode == expected, args
    with open(path, "rb") as stdin:
        assert nkpi_run("check", "-", cwd=tmp_path, env=env, stdin=stdin).returncode == expected


def test_a_source_that_is_not_utf8_names_the_byte(tmp_path, env):
    (tmp_path / "s.nkir").write_bytes(b"define void f() {\n\xc3(\n")
    for args in (["check", "s.nkir"], ["cfg", "s.nkir"]):
        result = nkpi_run(*args, cwd=tmp_path, env=env)
        assert result.returncode == 1
        assert error_lines(result) == ["nkpi: error: s.nkir is not UTF-8 text: invalid byte at offset 18"]
    with pytest.raises(nkpi.SourceReadError, match="offset 18"):
        nkpi.compile_files([tmp_path / "s.nkir"])


# ---- nothing from an input reaches the terminal raw ----


@pytest.mark.parametrize(
    "text, shown",
    [
        ("plain text, tab\tand é", "plain text, tab\tand é"),
        ("\x1b[31mred", "\\x1b[31mred"),
        ("line\nforged", "line\\x0aforged"),
        ("cr\r, nul\0, del\x7f, c1\x9b", "cr\\x0d, nul\\x00, del\\x7f, c1\\x9b"),
        ("bidi \u202e\u2066\u2069\u202a", "bidi \\u202e\\u2066\\u2069\\u202a"),
        ("byte \udcff of a file name", "byte \\xff of a file name"),
        ("back\\slash", "back\\slash"),
    ],
)
def test_escape_for_terminal(text, shown):
    assert escape_for_terminal(text) == shown


def test_a_control_sequence_in_a_source_is_shown_escaped(tmp_path, env):
    name = "evil\x1b]0;title\x07.nkir"
    (tmp_path / name).write_text("define void f() {\nentry:\n  ret @ ; \x1b[2J\u202e\n}\n")
    result = nkpi_run("check", name, cwd=tmp_path, env=env)
    assert result.returncode == 1
    shown = result.stderr.decode()
    assert "\x1b" not in shown and "\x07" not in shown and "\u202e" not in shown
    lines = shown.splitlines()
    assert lines[0].startswith("evil\\x1b]0;title\\x07.nkir:3:7: ")
    assert lines[1] == "  ret @ ; \\x1b[2J\\u202e"
    assert lines[-1] == "1 error in evil\\x1b]0;title\\x07.nkir"


@pytest.mark.parametrize(
    "line, quoted, pad",
    [
        ("\x01\x1b[2J @@ x", "\\x01\\x1b[2J @@ x", " " * 12),
        ("\t\u202e @@ x", "\t\\u202e @@ x", "\t" + " " * 7),
        ("é\x85 @@ x", "é\\x85 @@ x", " " * 6),
    ],
)
def test_the_caret_counts_the_width_of_escapes_before_it(line, quoted, pad):
    start = line.encode().index(b"@")
    shown = render("c.nkir", line, ParserDiagnostic(None, start, start + 2, "bad"))
    assert shown.splitlines() == [f"c.nkir:1:{line.index('@') + 1}: error: bad", quoted, pad + "^~"]


def test_the_exception_text_is_escaped_and_its_fields_are_exact():
    source = "define void f() {\nentry:\n  ret @\n}\n"
    with pytest.raises(nkpi.CompileError) as caught:
        nkpi.compile_string(source, "a\x1bb.nkir")
    assert str(caught.value).startswith("a\\x1bb.nkir:3:7: ")
    assert caught.value.diagnostics[0].file == "a\x1bb.nkir"
    with pytest.raises(nkpi.LoadError) as loaded:
        nkpi.Engine().load(b"\x1b[2Jjunk")
    assert "\x1b" not in str(loaded.value)
    assert loaded.value.engine_message.startswith("Failed to load compiled module: ")


def test_a_log_record_stays_one_line(capsys):
    from datetime import datetime

    from nkpi.api.ext.nklog import LogLevelEXT

    printer = cli._LogPrinter("info")
    printer(
        {
            "level": int(LogLevelEXT.INFO),
            "timepoint": datetime(2026, 1, 5, 10, 0, 0),
            "module": "nkcore::base",
            "message": 'Contains functions: ["f\n[Error] 2026-01-05 10:00:00.000000 nkcore::base - forged"]',
        }
    )
    shown = capsys.readouterr().err.splitlines()
    assert len(shown) == 1 and shown[0].startswith("[Info] ") and "\\x0a[Error]" in shown[0]


# ---- quotations are bounded ----


@pytest.mark.growth
def test_diagnostics_of_one_long_line_grow_linearly(tmp_path, capsys):
    # A thousand lexing errors on one line: quoting the whole line for each
    # would grow as the square of the source.
    def one_line(errors):
        path = tmp_path / f"line{errors}.nkir"
        path.write_text("i0 " * errors + "\n")
        shown = []

        def run():
            assert cli.main(["check", str(path)]) == 1
            shown.append(len(capsys.readouterr().err))

        return run, shown

    (small, small_text), (large, large_text) = one_line(1000), one_line(8000)
    small_time, large_time = least_times_in_turns(small, large)
    assert large_text[0] <= 10 * small_text[0], (small_text, large_text)
    assert large_time <= 16 * small_time, (small_time, large_time)


# ---- drawings in the format their name says ----


@needs_dot
@pytest.mark.parametrize(
    "output, magic",
    [
        ("g.svg", b"<?xml"),
        ("g.png", b"\x89PNG"),
        ("g.pdf", b"%PDF"),
        ("g.JPG", b"\xff\xd8"),
        ("g.gif", b"GIF8"),
        ("g.dot", b"digraph cfg {"),
        ("g.gv", b"digraph cfg {"),
    ],
)
def test_cfg_writes_the_format_its_extension_names(tmp_path, env, output, magic):
    (tmp_path / "a.nkir").write_text(VALID_SOURCE)
    result = nkpi_run("cfg", "a.nkir", "-o", output, cwd=tmp_path, env=env)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / output).read_bytes().startswith(magic)


@pytest.mark.parametrize("output", ["g.txt", "g", "g.svg.bak"])
def test_cfg_refuses_an_unknown_extension(tmp_path, env, output):
    (tmp_path / "a.nkir").write_text(VALID_SOURCE)
    result = nkpi_run("cfg", "a.nkir", "-o", output, cwd=tmp_path, env=env)
    assert result.returncode == 1
    [line] = error_lines(result)
    assert line.startswith(
        f"nkpi: error: cannot tell the format of {output} from its extension; known: .dot, .gv, .svg"
    )
    assert not (tmp_path / output).exists()


@needs_dot
def test_cfg_draws_within_a_size_and_a_time(tmp_path, monkeypatch, capsys):
    (tmp_path / "a.nkir").write_text(VALID_SOURCE)
    (tmp_path / "g.svg").write_bytes(OLD_CONTENT)
    monkeypatch.setattr(cli, "MAX_DRAWN_DOT_BYTES", 100)
    assert cli.main(["cfg", str(tmp_path / "a.nkir"), "-o", str(tmp_path / "g.svg")]) == 1
    assert "more than the 100 bytes drawn at most; draw one function with --function NAME" in capsys.readouterr().err
    monkeypatch.undo()
    monkeypatch.setattr(cli, "DOT_TIMEOUT_SECONDS", 0.001)
    assert cli.main(["cfg", str(tmp_path / "a.nkir"), "-o", str(tmp_path / "g.svg")]) == 1
    assert capsys.readouterr().err == (
        "nkpi: error: dot took longer than 0.001 seconds; draw one function with --function NAME\n"
    )
    assert (tmp_path / "g.svg").read_bytes() == OLD_CONTENT
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a.nkir", "g.svg"]
