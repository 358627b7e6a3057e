"""The ``nkpi`` command: compile assembly sources, check and load compiled
modules, print them back as assembly, and run the whole chain with the
engine's log on screen. ``-`` stands for standard input (a source or a
module) and, after ``-o``, for standard output."""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
from typing import TYPE_CHECKING, BinaryIO, Callable, List, Optional, Sequence

from . import __version__, _sys
from ._io import (
    MAX_CONTAINER_BYTES,
    MAX_SOURCE_BYTES,
    InputTooLarge,
    decode_source,
    read_bounded,
    read_source_file,
    replace_file,
    too_large,
    write_bytes_to,
)
from ._stdio import (
    ReaderGone,
    StreamError,
    discard_output,
    flush_output,
    hold_closed_descriptors,
    standard_input,
    write_error_line,
    write_output,
)
from ._terminal import escape_for_terminal
from .api import ModuleSourceInfo, ModuleSourceType
from .api.ext.nklog import LogLevelEXT, LogRecordDict
from .cfg import control_flow_dot
from .diagnostic_formats import FORMATS, formatted
from .diagnostics import Diagnostic
from .engine import Engine
from .errors import CompileError, SourceReadError
from .lint import find_warnings, warnings_as_error
from .phases import format_phases, timed_phases
from .warning_options import add_warning_arguments, parse_warning_options, summary

if TYPE_CHECKING:
    from _typeshed import SupportsWrite

__all__ = ["main"]

_LEVEL_CHOICES = ["trace", "debug", "info", "warn", "error", "off"]
#: The first bytes of every compiled module container.
CONTAINER_MAGIC: bytes = _sys.CONTAINER_MAGIC
#: How standard input and output are written on the command line.
STDIO = "-"
#: What a source read from standard input is called in diagnostics.
STDIN_NAME = "<stdin>"
#: The exit status when the reader of standard output goes away: that of a
#: program ended by SIGPIPE, as the other commands of a pipeline end.
READER_GONE_STATUS = 141


class _LogPrinter:
    """Prints records at or above the chosen level to standard error."""

    def __init__(self, level: str) -> None:
        self.level = LogLevelEXT[level.upper()]

    def __call__(self, record: LogRecordDict) -> None:
        level = LogLevelEXT(record["level"])
        if level >= self.level:
            stamp = record["timepoint"].isoformat(sep=" ", timespec="microseconds")
            # A message may quote names from the input: one record stays one line.
            message = escape_for_terminal(f"{record['module']} - {record['message']}")
            write_error_line(f"[{level.name.capitalize()}] {stamp} {message}")


class CommandError(Exception):
    """A failure already worded for the user, on one line; what came from the
    input is escaped when it is shown. A compile failure keeps its
    diagnostics for the tool formats."""

    def __init__(self, message: str, diagnostics: Sequence[Diagnostic] = ()) -> None:
        super().__init__(message)
        self.diagnostics = list(diagnostics)


class RenderedError(CommandError):
    """Located diagnostics, already rendered for the terminal."""


def _engine(args: argparse.Namespace) -> Engine:
    if args.log_level == "off":
        return Engine(application_name="nkpi-cli")
    printer = _LogPrinter(args.log_level)
    return Engine(application_name="nkpi-cli", log_level=printer.level, log_callback=printer)


def _read_sources(paths: Sequence[str]) -> List[ModuleSourceInfo]:
    """The sources named on the command line; ``-`` is standard input (once)."""
    if paths.count(STDIO) > 1:
        raise CommandError("standard input (-) can be read only once")
    try:
        return [_read_source(path) for path in paths]
    except SourceReadError as error:
        raise CommandError(str(error)) from None
    except OSError as error:
        raise CommandError(f"cannot read source: {error}") from None


def _read_source(path: str) -> ModuleSourceInfo:
    """A source as every command reads it: bytes, through the source cap,
    decoded as UTF-8 with its line ends as they are."""
    if path != STDIO:
        return ModuleSourceInfo(ModuleSourceType.ASSEMBLY, path, read_source_file(path, MAX_SOURCE_BYTES))
    data = _read_capped(STDIN_NAME, standard_input(), MAX_SOURCE_BYTES, "a source")
    return ModuleSourceInfo(ModuleSourceType.ASSEMBLY, STDIN_NAME, decode_source(STDIN_NAME, data))


def _compile(engine: Engine, paths: Sequence[str], reproducible: Optional[bool] = None) -> bytes:
    return _compile_sources(engine, _read_sources(paths), reproducible)


def _compile_warning(args: argparse.Namespace, reproducible: Optional[bool] = None) -> bytes:
    """Compiles the sources, then shows their warnings on standard error
    (as errors, failing, with -Werror). A tool format takes them along with
    the command's other diagnostics."""
    try:
        options = parse_warning_options(args.warning_options)
    except ValueError as error:
        raise CommandError(str(error)) from None
    sources = _read_sources(args.sources)
    data = _compile_sources(_engine(args), sources, reproducible)
    warned = find_warnings(sources, options.disabled)
    if not warned:
        return data
    if options.werror:
        as_error = warnings_as_error(warned)
        text = f"{as_error.rendered(_colour())}\n{escape_for_terminal(summary(warned, True))}"
        raise RenderedError(text, as_error.diagnostics)
    if args.diagnostics_format != "text":
        args.warnings = [w.diagnostic for w in warned]
        return data
    flush_output()
    shown = "\n".join(w.rendered(_colour()) for w in warned)
    write_error_line(f"{shown}\n{escape_for_terminal(summary(warned, False))}")
    return data


def _compile_sources(engine: Engine, sources: List[ModuleSourceInfo], reproducible: Optional[bool] = None) -> bytes:
    """``reproducible`` None: reproducible when SOURCE_DATE_EPOCH is set."""
    try:
        return engine.compile(sources, reproducible=reproducible)
    except CompileError as error:
        shown = [d for d in error.diagnostics if d.line is not None]
        if not shown:
            raise CommandError(error.engine_message, error.diagnostics) from None
        raise RenderedError(_explain(error, len(shown), shown[0].file), error.diagnostics) from None
    except ValueError as error:  # a malformed SOURCE_DATE_EPOCH
        raise CommandError(str(error)) from None


def _explain(error: CompileError, count: int, file: Optional[str]) -> str:
    """The located diagnostics with a count."""
    plural = "s" if count != 1 else ""
    return f"{error.rendered(_colour())}\n{count} error{plural} in {escape_for_terminal(file or '<unnamed>')}"


def _colour() -> bool:
    """Whether diagnostics are styled: on a terminal, unless NO_COLOR is set."""
    return sys.stderr is not None and sys.stderr.isatty() and not os.environ.get("NO_COLOR")


def _shown(path: str) -> str:
    return "standard input" if path == STDIO else path


def _read_container(path: str, what: str = "a compiled module") -> bytes:
    """A file or standard input, through the container cap."""
    if path == STDIO:
        return _read_capped(_shown(path), standard_input(), MAX_CONTAINER_BYTES, what)
    try:
        with open(path, "rb") as handle:
            return _read_capped(path, handle, MAX_CONTAINER_BYTES, what)
    except OSError as error:
        raise CommandError(f"cannot read {path}: {error.strerror or error}") from None


def _read_capped(name: str, handle: BinaryIO, cap: int, what: str) -> bytes:
    """All of ``handle``, refused past ``cap`` bytes without reading more
    than one byte beyond it."""
    try:
        return read_bounded(handle, cap)
    except InputTooLarge:
        raise CommandError(f"{name} is {too_large(cap, what)}") from None
    except OSError as error:
        raise CommandError(f"cannot read {name}: {error.strerror or error}") from None
    except MemoryError:
        raise CommandError(f"cannot read {name}: not enough memory") from None


def _load(engine: Engine, data: bytes) -> _sys.Module:
    try:
        return engine.load(data)
    except RuntimeError as error:
        raise CommandError(str(error)) from None


def cmd_compile(args: argparse.Namespace) -> None:
    default = "a.nkmod" if args.sources[0] == STDIO else os.path.splitext(args.sources[0])[0] + ".nkmod"
    output = args.output or default
    data = _compile_warning(args, True if args.reproducible else None)
    if output == STDIO:
        write_output(data)
        return
    _replace(output, write_bytes_to(data))
    _say(f"compiled {len(args.sources)} source(s) into {output} ({len(data)} bytes)")


def _replace(output: str, write: Callable[[str], None]) -> None:
    """``output`` replaced whole by what ``write`` writes, or left as it was."""
    try:
        replace_file(output, write)
    except OSError as error:
        raise CommandError(f"cannot write {output}: {error.strerror or error}") from None


def _say(line: str) -> None:
    """A line of the command's result on standard output; file names in it
    are escaped."""
    write_output(escape_for_terminal(line) + "\n")


def cmd_check(args: argparse.Namespace) -> None:
    data = _compile_warning(args)
    _say(f"{', '.join(args.sources)}: ok ({len(data)} bytes of compiled module)")


def cmd_load(args: argparse.Namespace) -> None:
    data = _read_container(args.module)
    _load(_engine(args), data)
    _say(f"{_shown(args.module)}: loaded ({len(data)} bytes)")


def cmd_disasm(args: argparse.Namespace) -> None:
    data = _read_container(args.module)
    try:
        text = _sys._nk_disassemble_module(data)
    except RuntimeError as error:
        raise CommandError(str(error)) from None
    write_output(text if text.endswith("\n") or not text else text + "\n")


def cmd_cfg(args: argparse.Namespace) -> None:
    output = args.output or STDIO
    kind = STDIO if output == STDIO else _drawing_format(output)
    data = _module_data(args)
    try:
        text = control_flow_dot(data, args.function)
    except (RuntimeError, ValueError) as error:  # a refused container, an unknown function
        raise CommandError(str(error)) from None
    if output == STDIO:
        write_output(text)
    elif kind in DOT_TEXT_FORMATS:
        _replace(output, write_bytes_to(text.encode("utf-8")))
    else:
        _draw(text, kind, output)


def _module_data(args: argparse.Namespace) -> bytes:
    """A compiled module from FILE: a container as it is, read through the
    same cap as ``disasm``; anything else is an assembly source, compiled."""
    data = _read_container(args.file, "a compiled module or a source")
    if data.startswith(CONTAINER_MAGIC):
        return data
    name = STDIN_NAME if args.file == STDIO else args.file
    try:
        source = ModuleSourceInfo(ModuleSourceType.ASSEMBLY, name, decode_source(name, data))
    except SourceReadError as error:
        raise CommandError(str(error)) from None
    return _compile_sources(_engine(args), [source])


#: Extensions whose file gets the dot text itself.
DOT_TEXT_FORMATS = {"dot": "dot", "gv": "dot"}
#: Extensions Graphviz's ``dot -T`` draws, and the format it is asked for.
DRAWN_FORMATS = {
    "svg": "svg",
    "png": "png",
    "pdf": "pdf",
    "ps": "ps",
    "eps": "eps",
    "jpg": "jpg",
    "jpeg": "jpeg",
    "gif": "gif",
    "json": "json",
    "xdot": "xdot",
    "plain": "plain",
}
#: The most dot text handed to ``dot`` for drawing: its layout takes far
#: more than linear time, so a whole large module would never be drawn.
MAX_DRAWN_DOT_BYTES = 4 << 20
#: How long ``dot`` may take to draw, in seconds.
DOT_TIMEOUT_SECONDS = 120.0


def _drawing_format(output: str) -> str:
    """The format that ``output``'s extension names; refused before any work
    when there is none or it is unknown."""
    extension = os.path.splitext(output)[1][1:].lower()
    if extension in DOT_TEXT_FORMATS:
        return extension
    if extension in DRAWN_FORMATS:
        return DRAWN_FORMATS[extension]
    known = ", ".join(f".{name}" for name in [*DOT_TEXT_FORMATS, *DRAWN_FORMATS])
    raise CommandError(f"cannot tell the format of {output} from its extension; known: {known}")


def _draw(text: str, kind: str, output: str) -> None:
    """Graphviz's ``dot`` draws ``text`` into a temporary file that then replaces ``output``."""
    source = text.encode("utf-8")
    if len(source) > MAX_DRAWN_DOT_BYTES:
        raise CommandError(
            f"the graph is {len(source)} bytes of dot text, more than the {MAX_DRAWN_DOT_BYTES} bytes drawn at most; "
            "draw one function with --function NAME, or write a .dot file"
        )
    dot = shutil.which("dot")
    if dot is None:
        raise CommandError(
            f"cannot write {kind.upper()}: Graphviz's `dot` program was not found; write a .dot file instead"
        )

    def run_dot(temporary: str) -> None:
        try:
            drawn = subprocess.run(
                [dot, f"-T{kind}", "-o", temporary],
                input=source,
                capture_output=True,
                check=False,
                timeout=DOT_TIMEOUT_SECONDS,
            )
        except subprocess.TimeoutExpired:
            raise CommandError(
                f"dot took longer than {DOT_TIMEOUT_SECONDS:g} seconds; draw one function with --function NAME"
            ) from None
        if drawn.returncode != 0:
            said = drawn.stderr.decode("utf-8", "replace").splitlines()
            reason = "; ".join(line.strip() for line in said if line.strip()) or f"exit status {drawn.returncode}"
            raise CommandError(f"cannot write {output}: dot failed: {reason}")

    _replace(output, run_dot)


def cmd_run(args: argparse.Namespace) -> None:
    engine = _engine(args)
    data = _compile(engine, args.sources)
    _load(engine, data)
    _say(f"compiled and loaded {', '.join(args.sources)} ({len(data)} bytes of compiled module)")


class _Parser(argparse.ArgumentParser):
    """argparse, writing its help, version and usage errors through the
    command's streams: argparse alone drops a failed write without a word
    when output is unbuffered, and leaves it to the shutdown otherwise."""

    def _print_message(self, message: str, file: Optional[SupportsWrite[str]] = None) -> None:
        if not message:
            return
        if file is None or file is sys.stdout:
            write_output(message)
        else:
            write_error_line(message.rstrip("\n"))


def _parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="nkpi", description=__doc__)
    parser.add_argument("--version", action="version", version=f"nkpi {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def add(
        name: str, handler: Callable[[argparse.Namespace], None], help: str, log_level: Optional[str] = "off"
    ) -> argparse.ArgumentParser:
        """A subcommand; ``log_level=None`` for one that makes no engine instance
        and so has no log to show."""
        sub = commands.add_parser(name, help=help, description=help)
        sub.set_defaults(handler=handler)
        if log_level is None:
            return sub
        sub.add_argument(
            "--log-level",
            choices=_LEVEL_CHOICES,
            default=log_level,
            help=f"show engine log records at this level and above, on standard error (default: {log_level})",
        )
        return sub

    sub = add("compile", cmd_compile, "compile assembly sources into one compiled module")
    sub.add_argument("sources", nargs="+", metavar="SOURCE.nkir")
    sub.add_argument(
        "-o", "--output", metavar="OUT.nkmod", help="- for standard output (default: the first source with .nkmod)"
    )
    sub.add_argument(
        "--reproducible",
        action="store_true",
        help="the same sources give the same bytes: identifiers derived from the sources, "
        "times from SOURCE_DATE_EPOCH (0 when unset); setting SOURCE_DATE_EPOCH alone does the same",
    )
    add_warning_arguments(sub)
    sub = add("check", cmd_check, "compile assembly sources without writing the compiled module")
    sub.add_argument("sources", nargs="+", metavar="SOURCE.nkir")
    add_warning_arguments(sub)
    sub = add("load", cmd_load, "check a compiled module by loading it into a fresh instance")
    sub.add_argument("module", metavar="MODULE.nkmod")
    sub = add("disasm", cmd_disasm, "print a compiled module as assembly text", log_level=None)
    sub.add_argument("module", metavar="MODULE.nkmod")
    sub = add("cfg", cmd_cfg, "draw the control-flow graph of a source or a compiled module as Graphviz dot")
    sub.add_argument("file", metavar="FILE", help="an assembly source or a compiled module; - for standard input")
    sub.add_argument("--function", metavar="NAME", help="only the function of this name")
    sub.add_argument(
        "-o",
        "--output",
        metavar="OUT",
        help="- for standard output (the default); .dot or .gv for the dot text, "
        "or a picture drawn by Graphviz's dot in the format the extension names (.svg, .png, .pdf, ...)",
    )
    for name in ("compile", "check", "load"):
        commands.choices[name].add_argument(
            "--time-phases",
            action="store_true",
            help="after the run, print the CPU time of each engine phase on standard error "
            "(this thread's; work of helper threads is not counted)",
        )
    sub = add("run", cmd_run, "compile sources, then load the result into the same instance", log_level="info")
    sub.add_argument("sources", nargs="+", metavar="SOURCE.nkir")
    for name in ("compile", "check", "run"):
        _add_diagnostics_format(commands.choices[name])
    return parser


def _add_diagnostics_format(sub: argparse.ArgumentParser) -> None:
    sub.add_argument(
        "--diagnostics-format",
        choices=FORMATS,
        default="text",
        help="how diagnostics are written to standard error: text for people, json (one object per line) "
        "or sarif (a SARIF 2.1.0 log) for tools (default: text)",
    )


def _report(args: Optional[argparse.Namespace], failure: Optional[Exception]) -> None:
    """The command's diagnostics on standard error in the chosen format."""
    format = getattr(args, "diagnostics_format", "text")
    if format == "text":
        if isinstance(failure, RenderedError):
            write_error_line(str(failure))
        elif failure is not None:
            write_error_line(f"nkpi: error: {escape_for_terminal(str(failure))}")
        return
    diagnostics = list(getattr(args, "warnings", []))
    diagnostics += getattr(failure, "diagnostics", None) or (
        [] if failure is None else [Diagnostic.unlocated(str(failure))]
    )
    if diagnostics or format == "sarif":
        # Both formats are ASCII text: nothing from the input reaches the terminal raw.
        write_error_line(formatted(diagnostics, format, __version__).rstrip("\n"))


def _run_timed(args: argparse.Namespace) -> None:
    """Runs the command, then shows where its CPU time went, also when it failed."""
    try:
        with timed_phases() as times:
            args.handler(args)
    finally:
        flush_output()
        write_error_line(format_phases(times).rstrip("\n"))


def main(argv: Optional[List[str]] = None) -> int:
    hold_closed_descriptors()
    try:
        return _run(argv)
    except (ReaderGone, BrokenPipeError):
        discard_output(1)
        return READER_GONE_STATUS


def _run(argv: Optional[List[str]]) -> int:
    args: Optional[argparse.Namespace] = None
    try:
        try:
            args = _parser().parse_args(argv)
        except SystemExit as done:  # --help, --version or a usage error, already printed
            flush_output()
            return done.code if isinstance(done.code, int) else 2
        if getattr(args, "time_phases", False):
            _run_timed(args)
        else:
            args.handler(args)
        flush_output()
    except (CommandError, StreamError) as error:
        _report(args, error)
        return 1
    except MemoryError:
        write_error_line("nkpi: error: not enough memory")
        return 1
    except KeyboardInterrupt:
        return 130
    _report(args, None)
    return 0


if __name__ == "__main__":  # pragma: no cover
    sys.exit(main())
