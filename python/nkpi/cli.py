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
from typing import BinaryIO, Callable, List, Optional, Sequence

from . import __version__, _sys
from .api import ModuleSourceInfo, ModuleSourceType
from .api.ext.nklog import LogLevelEXT, LogRecordDict
from .cfg import control_flow_dot
from .engine import Engine, read_sources
from .errors import CompileError
from .phases import format_phases, timed_phases

__all__ = ["main"]

_LEVEL_CHOICES = ["trace", "debug", "info", "warn", "error", "off"]
#: The engine's cap on a compiled module's payload (kMaxPayloadBytes of the
#: container): a larger file is refused before it is read into memory.
MAX_CONTAINER_BYTES = 1 << 30
#: The first bytes of every compiled module container.
CONTAINER_MAGIC = b"\x7fNKMODIR"
#: How standard input and output are written on the command line.
STDIO = "-"


class _LogPrinter:
    """Prints records at or above the chosen level to standard error."""

    def __init__(self, level: str) -> None:
        self.level = LogLevelEXT[level.upper()]

    def __call__(self, record: LogRecordDict) -> None:
        level = LogLevelEXT(record["level"])
        if level >= self.level:
            stamp = record["timepoint"].isoformat(sep=" ", timespec="microseconds")
            print(
                f"[{level.name.capitalize()}] {stamp} {record['module']} - {record['message']}",
                file=sys.stderr,
                flush=True,
            )


class CommandError(Exception):
    """A failure already worded for the user."""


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
    except (OSError, UnicodeDecodeError) as error:
        raise CommandError(f"cannot read source: {error}") from None


def _read_source(path: str) -> ModuleSourceInfo:
    if path == STDIO:
        return ModuleSourceInfo(ModuleSourceType.ASSEMBLY, "<stdin>", sys.stdin.read())
    return read_sources([path])[0]


def _compile(engine: Engine, paths: Sequence[str]) -> bytes:
    return _compile_sources(engine, _read_sources(paths))


def _compile_sources(engine: Engine, sources: List[ModuleSourceInfo]) -> bytes:
    try:
        return engine.compile(sources)
    except CompileError as error:
        raise CommandError(_explain(error)) from None


def _explain(error: CompileError) -> str:
    """The located diagnostics with a count, or the engine's text alone."""
    shown = [d for d in error.diagnostics if d.line is not None]
    if not shown:
        return error.engine_message
    plural = "s" if len(shown) != 1 else ""
    return f"{error.rendered(_colour())}\n{len(shown)} error{plural} in {shown[0].file or '<unnamed>'}"


def _colour() -> bool:
    """Whether diagnostics are styled: on a terminal, unless NO_COLOR is set."""
    return sys.stderr.isatty() and not os.environ.get("NO_COLOR")


def _shown(path: str) -> str:
    return "standard input" if path == STDIO else path


def _read_container(path: str) -> bytes:
    if path == STDIO:
        return _read_capped(_shown(path), sys.stdin.buffer)
    try:
        with open(path, "rb") as handle:
            return _read_capped(path, handle)
    except OSError as error:
        raise CommandError(f"cannot read {path}: {error.strerror or error}") from None


def _read_capped(name: str, handle: BinaryIO) -> bytes:
    """All of ``handle``, refused past the payload cap. A regular file tells its
    size; a device or a pipe may never end, so no more than one byte past the
    cap is read from it."""
    too_large = CommandError(f"{name} is larger than {MAX_CONTAINER_BYTES} bytes, the most a compiled module may hold")
    try:
        if os.fstat(handle.fileno()).st_size > MAX_CONTAINER_BYTES:
            raise too_large
        data = handle.read(MAX_CONTAINER_BYTES + 1)
    except OSError as error:
        raise CommandError(f"cannot read {name}: {error.strerror or error}") from None
    except MemoryError:
        raise CommandError(f"cannot read {name}: not enough memory") from None
    if len(data) > MAX_CONTAINER_BYTES:
        raise too_large
    return data


def _load(engine: Engine, data: bytes) -> _sys.Module:
    try:
        return engine.load(data)
    except RuntimeError as error:
        raise CommandError(str(error)) from None


def cmd_compile(args: argparse.Namespace) -> None:
    default = "a.nkmod" if args.sources[0] == STDIO else os.path.splitext(args.sources[0])[0] + ".nkmod"
    output = args.output or default
    data = _compile(_engine(args), args.sources)
    if output == STDIO:
        sys.stdout.buffer.write(data)
        sys.stdout.flush()
        return
    try:
        with open(output, "wb") as handle:
            handle.write(data)
    except OSError as error:
        raise CommandError(f"cannot write {output}: {error.strerror or error}") from None
    print(f"compiled {len(args.sources)} source(s) into {output} ({len(data)} bytes)")


def cmd_check(args: argparse.Namespace) -> None:
    data = _compile(_engine(args), args.sources)
    print(f"{', '.join(args.sources)}: ok ({len(data)} bytes of compiled module)")


def cmd_load(args: argparse.Namespace) -> None:
    data = _read_container(args.module)
    _load(_engine(args), data)
    print(f"{_shown(args.module)}: loaded ({len(data)} bytes)")


def cmd_disasm(args: argparse.Namespace) -> None:
    data = _read_container(args.module)
    try:
        text = _sys._nk_disassemble_module(data)
    except RuntimeError as error:
        raise CommandError(str(error)) from None
    sys.stdout.write(text if text.endswith("\n") or not text else text + "\n")


def cmd_cfg(args: argparse.Namespace) -> None:
    data = _module_data(args)
    try:
        text = control_flow_dot(data, args.function)
    except (RuntimeError, ValueError) as error:  # a refused container, an unknown function
        raise CommandError(str(error)) from None
    _write_graph(text, args.output or STDIO)


def _module_data(args: argparse.Namespace) -> bytes:
    """A compiled module from FILE: a container as it is, read through the
    same cap as ``disasm``; anything else is an assembly source, compiled."""
    data = _read_container(args.file)
    if data.startswith(CONTAINER_MAGIC):
        return data
    name = "<stdin>" if args.file == STDIO else args.file
    try:
        source = ModuleSourceInfo(ModuleSourceType.ASSEMBLY, name, data.decode("utf-8"))
    except UnicodeDecodeError as error:
        raise CommandError(f"cannot read source: {error}") from None
    return _compile_sources(_engine(args), [source])


def _write_graph(text: str, output: str) -> None:
    """Dot text to standard output or a file; a .svg file is drawn by dot."""
    if output == STDIO:
        sys.stdout.write(text)
        sys.stdout.flush()
        return
    data = _svg(text) if output.lower().endswith(".svg") else text.encode("utf-8")
    try:
        with open(output, "wb") as handle:
            handle.write(data)
    except OSError as error:
        raise CommandError(f"cannot write {output}: {error.strerror or error}") from None


def _svg(text: str) -> bytes:
    dot = shutil.which("dot")
    if dot is None:
        raise CommandError("cannot write SVG: Graphviz's `dot` program was not found; write a .dot file instead")
    try:
        drawn = subprocess.run([dot, "-Tsvg"], input=text.encode("utf-8"), capture_output=True, check=False)
    except OSError as error:
        raise CommandError(f"cannot run {dot}: {error.strerror or error}") from None
    if drawn.returncode != 0:
        reason = drawn.stderr.decode("utf-8", "replace").strip() or f"exit status {drawn.returncode}"
        raise CommandError(f"cannot write SVG: dot failed: {reason}")
    return drawn.stdout


def cmd_run(args: argparse.Namespace) -> None:
    engine = _engine(args)
    data = _compile(engine, args.sources)
    _load(engine, data)
    print(f"compiled and loaded {', '.join(args.sources)} ({len(data)} bytes of compiled module)")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="nkpi", description=__doc__)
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
    sub = add("check", cmd_check, "compile assembly sources without writing the compiled module")
    sub.add_argument("sources", nargs="+", metavar="SOURCE.nkir")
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
        help="- for standard output (the default); a name ending in .svg is drawn by Graphviz's dot",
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
    return parser


def _run_timed(args: argparse.Namespace) -> None:
    """Runs the command, then shows where its CPU time went, also when it failed."""
    try:
        with timed_phases() as times:
            args.handler(args)
    finally:
        sys.stdout.flush()
        sys.stderr.write(format_phases(times))


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    try:
        if getattr(args, "time_phases", False):
            _run_timed(args)
        else:
            args.handler(args)
    except CommandError as error:
        sys.stdout.flush()
        print(f"nkpi: error: {error}" if "\n" not in str(error) else str(error), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130
    return 0


if __name__ == "__main__":  # pragma: no cover
    sys.exit(main())
