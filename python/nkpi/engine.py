"""A friendlier face over ``nkpi._sys``: an ``Engine`` owns one instance and
compiles and loads modules with it, optionally forwarding its log records to
the ``logging`` module."""

from __future__ import annotations

import logging
import os
import reprlib
from typing import Callable, Collection, Iterable, List, Optional, Sequence, Tuple, Union

from . import _sys
from ._io import MAX_CONTAINER_BYTES, InputTooLarge, read_bounded, read_source_file, too_large
from ._terminal import escape_for_terminal
from .api import (
    ApplicationInfo,
    InstanceCreateInfo,
    ModuleCompileInfo,
    ModuleSourceInfo,
    ModuleSourceType,
    VersionInfo,
)
from .api.ext.nklog import LOGGER_EXTENSION_NAME, LogCreateInfoEXT, LogLevelEXT, LogRecordDict
from .diagnostics import Diagnostic, ParserDiagnostic, located, parse_parser_errors
from .errors import CompileError, LoadError
from .explain import NameSpan, SourceNames, SourceText, explained
from .lint import find_warnings, warnings_as_error
from .recovery import later_syntax_errors
from .reproducible import reproducible_epoch

__all__ = [
    "ENGINE_NAME",
    "ENGINE_VERSION",
    "Engine",
    "application_info",
    "create_instance",
    "logging_callback",
    "parse_log_level",
]

ENGINE_NAME = "nimbrask"


def _engine_version() -> VersionInfo:
    """The numbers of the native module's version ("0.1.2", "1.0.0-rc.1")."""
    numbers = _sys.__version__.split("-", 1)[0].split("+", 1)[0]
    major, minor, patch = (int(part) for part in numbers.split("."))
    return VersionInfo(major, minor, patch)


ENGINE_VERSION = _engine_version()


def application_info(name: str = "nkpi", version: VersionInfo = VersionInfo(0, 1, 0)) -> ApplicationInfo:
    """The ApplicationInfo of an application `name` running on this engine."""
    return ApplicationInfo(version, name, ENGINE_VERSION, ENGINE_NAME)


#: ``logging`` level used for the engine's Trace records (below DEBUG).
TRACE = 5
logging.addLevelName(TRACE, "TRACE")

_TO_LOGGING = {
    LogLevelEXT.TRACE: TRACE,
    LogLevelEXT.DEBUG: logging.DEBUG,
    LogLevelEXT.INFO: logging.INFO,
    LogLevelEXT.WARN: logging.WARNING,
    LogLevelEXT.ERROR: logging.ERROR,
}

LogLevelLike = Union[LogLevelEXT, int, str]
PathLike = Union[str, "os.PathLike[str]"]


def parse_log_level(level: LogLevelLike) -> LogLevelEXT:
    """A ``LogLevelEXT`` from itself, its number or its name ("trace", "warn", ...)."""
    if isinstance(level, str):
        name = level.strip().upper()
        if name == "WARNING":
            name = "WARN"
        try:
            return LogLevelEXT[name]
        except KeyError:
            raise ValueError(f"unknown log level {level!r}") from None
    return LogLevelEXT(level)


def logging_callback(logger: Optional[logging.Logger] = None) -> Callable[[LogRecordDict], None]:
    """A log callback handing every record to ``logger`` (default: the logger
    named after the record's module, "nkcore::base" becoming "nkpi.nkcore.base")."""

    def forward(record: LogRecordDict) -> None:
        target = logger or logging.getLogger("nkpi." + record["module"].replace("::", "."))
        level = _TO_LOGGING.get(LogLevelEXT(record["level"]), logging.ERROR)
        if target.isEnabledFor(level):
            target.log(level, "%s", record["message"], extra={"nk_record": record})

    return forward


class Engine:
    """One engine instance and the operations on it.

    ``log_level`` enables the logging extension; ``log_callback`` receives the
    records (a ``LogRecordDict``), ``forward_logs`` sends them to ``logging``
    instead; with neither, the engine prints them to standard output.
    """

    def __init__(
        self,
        *,
        application_name: str = "nkpi",
        application_version: VersionInfo = VersionInfo(0, 1, 0),
        node_id: int = 0,
        log_level: Optional[LogLevelLike] = None,
        log_callback: Optional[Callable[[LogRecordDict], object]] = None,
        forward_logs: bool = False,
    ) -> None:
        if forward_logs:
            if log_callback is not None:
                raise ValueError("give either log_callback or forward_logs, not both")
            log_callback = logging_callback()
        extensions: List[str] = []
        ext: List[object] = []
        if log_level is not None or log_callback is not None:
            extensions.append(LOGGER_EXTENSION_NAME)
            if log_callback is not None:
                level = parse_log_level(log_level if log_level is not None else LogLevelEXT.INFO)
                ext.append(LogCreateInfoEXT(level, log_callback))
            elif parse_log_level(log_level) != LogLevelEXT.TRACE:  # type: ignore[arg-type]
                # Printing to standard output has no level filter of its own.
                ext.append(LogCreateInfoEXT(parse_log_level(log_level), _print_record))  # type: ignore[arg-type]
        info = InstanceCreateInfo(
            application_info(application_name, application_version),
            extensions,
            node_id,
            ext,
        )
        self.instance: _sys.Instance = _sys._nk_create_instance(info)

    def compile(self, sources: Iterable[ModuleSourceInfo], *, reproducible: Optional[bool] = None) -> bytes:
        """Compiles the sources into one compiled module container; raises
        ``CompileError`` with the failure's diagnostics. ``reproducible``
        True makes the same sources give the same bytes (see
        ``nkpi.reproducible``); None does so when ``SOURCE_DATE_EPOCH`` is
        set; False keeps random identifiers."""
        sources = list(sources)
        epoch = reproducible_epoch(reproducible)
        try:
            return _sys._nk_compile_module(self.instance, ModuleCompileInfo(sources), reproducible_epoch=epoch)
        except RuntimeError as error:
            raise _compile_error(str(error), sources) from None

    def compile_with_warnings(
        self,
        sources: Iterable[ModuleSourceInfo],
        *,
        werror: bool = False,
        disabled: Collection[str] = (),
        reproducible: Optional[bool] = None,
    ) -> Tuple[bytes, List[Diagnostic]]:
        """Compiles like ``compile``, then looks for warnings (all of
        ``lint.WARNING_NAMES`` but those in ``disabled``): the container and
        the warnings, each a ``Diagnostic`` of severity "warning". With
        ``werror``, any warning raises a ``CompileError`` instead. The
        container is the same as ``compile``'s: warnings change nothing."""
        sources = list(sources)
        data = self.compile(sources, reproducible=reproducible)
        warned = find_warnings(sources, disabled)
        if werror and warned:
            raise warnings_as_error(warned)
        return data, [w.diagnostic for w in warned]

    def compile_string(
        self, text: str, filename: Optional[str] = None, *, reproducible: Optional[bool] = None
    ) -> bytes:
        return self.compile([ModuleSourceInfo(ModuleSourceType.ASSEMBLY, filename, text)], reproducible=reproducible)

    def compile_files(self, paths: Sequence[PathLike], *, reproducible: Optional[bool] = None) -> bytes:
        return self.compile(read_sources(paths), reproducible=reproducible)

    def load(self, module_data: bytes) -> _sys.Module:
        """Loads a compiled module container into this engine's instance."""
        try:
            return _sys._nk_load_module(self.instance, bytes(module_data))
        except RuntimeError as error:
            text = str(error)
            raise LoadError(text, [Diagnostic.unlocated(text)], escape_for_terminal(text)) from None

    def load_file(self, path: PathLike) -> _sys.Module:
        """Loads a compiled module file; one larger than the most a compiled
        module may hold is refused before it is read."""
        with open(path, "rb") as handle:
            try:
                data = read_bounded(handle, MAX_CONTAINER_BYTES)
            except InputTooLarge:
                raise ValueError(
                    f"{os.fspath(path)} is {too_large(MAX_CONTAINER_BYTES, 'a compiled module')}"
                ) from None
        return self.load(data)

    def disassemble(self, module_data: bytes) -> str:
        """The module of a compiled module container as assembly text (it is
        not loaded into the instance)."""
        return _sys._nk_disassemble_module(bytes(module_data))

    def function_names(self, module_data: bytes) -> List[Optional[str]]:
        """The names of a compiled module container's functions, in UUID order
        (None for an unnamed one); the module is not loaded."""
        return _sys._nk_module_function_names(bytes(module_data))


#: What the native module's compile failures start with.
_COMPILE_FAILURE = "Failed to compile module: "


def _compile_error(text: str, sources: Sequence[ModuleSourceInfo]) -> CompileError:
    """The engine's failure located in its source: parser errors from their
    spans (with those of the functions after a grammar error, which the
    engine's parse does not reach), any other error at the code it concerns
    (the engine's text itself when the failure concerns no code); each in
    the source's own terms."""
    names: Optional[SourceNames] = None
    parsed = parse_parser_errors(text)
    if parsed:
        source = _source_with_errors(parsed, sources)
        if source is not None:
            parsed += later_syntax_errors(source.data, parsed, _prober())
    else:
        source, parsed, names = _place_failure(text, sources)
    if source is None:
        return CompileError(text, [Diagnostic.unlocated(text)], escape_for_terminal(text))
    index = next(i for i, s in enumerate(sources) if s is source)
    texts = [SourceText(s.filename, s.data) for s in sources]
    parsed = explained(parsed, texts, index, names)
    placed = located(source.filename, source.data, parsed)
    return CompileError(text, placed.records, placed.plain, placed.styled)


def _prober() -> Callable[[str], Optional[str]]:
    """Compiles a text as the only source on a quiet engine of its own; gives
    the failure's text, or None."""
    probe = Engine()

    def failure_alone(text: str) -> Optional[str]:
        try:
            _sys._nk_compile_module(
                probe.instance, ModuleCompileInfo([ModuleSourceInfo(ModuleSourceType.ASSEMBLY, None, text)])
            )
        except RuntimeError as error:
            return str(error)
        return None

    return failure_alone


def _place_failure(
    text: str, sources: Sequence[ModuleSourceInfo]
) -> Tuple[Optional[ModuleSourceInfo], List[ParserDiagnostic], Optional[SourceNames]]:
    """The source and span of the instruction, block, function or function
    reference a verification, type or name error concerns, and the source's
    names of that function's numbered registers and labels. The engine reads
    the sources again to find it, so only a failed compile pays for this."""
    try:
        place = _sys._nk_locate_compile_failure_names(ModuleCompileInfo(list(sources)), text)
    except (RuntimeError, TypeError):
        place = None
    if place is None:
        return None, [], None
    index, start, end, registers, read_registers, labels = place
    source = sources[index]
    message = text.removeprefix(_COMPILE_FAILURE)
    names = SourceNames(_name_spans(registers), _name_spans(read_registers), _name_spans(labels))
    return source, [ParserDiagnostic(source.filename, start, end, message)], names


def _name_spans(names: Sequence[Tuple[str, int, int]]) -> Tuple[NameSpan, ...]:
    return tuple(NameSpan(name, start, end) for name, start, end in names)


def _source_with_errors(
    parsed: List[ParserDiagnostic], sources: Sequence[ModuleSourceInfo]
) -> Optional[ModuleSourceInfo]:
    """The source the parser errors belong to. The engine's text does not
    name it, but each source is read on its own, so it is the first one that
    fails alone with the same errors; only a failed compile pays for this."""
    if len(sources) == 1:
        return sources[0]
    probe = Engine()
    for source in sources:
        try:
            _sys._nk_compile_module(probe.instance, ModuleCompileInfo([source]))
        except RuntimeError as error:
            if parse_parser_errors(str(error)) == parsed:
                return source
    return None


def _print_record(record: LogRecordDict) -> None:
    level = LogLevelEXT(record["level"]).name.capitalize()
    print(f"[{level}] {record['timepoint']} - {escape_for_terminal(record['message'])}", flush=True)


def read_sources(paths: Sequence[PathLike]) -> List[ModuleSourceInfo]:
    """Assembly sources read from files, named by their paths: UTF-8 with line
    ends kept as they are, each at most ``MAX_SOURCE_BYTES`` long
    (``SourceReadError`` otherwise)."""
    # A lone path is iterable too: a string would be read as one file per
    # character, and bytes as file descriptors. The path is shortened in the
    # message, as it may well be a whole source passed by mistake.
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError(
            f"paths must be a sequence of paths, not a single {type(paths).__name__} "
            f"(a string is a sequence of one-character strings): write [{reprlib.repr(paths)}]"
        )
    return [ModuleSourceInfo(ModuleSourceType.ASSEMBLY, os.fspath(path), read_source_file(path)) for path in paths]


def create_instance(**options: object) -> Engine:
    """``Engine(**options)``."""
    return Engine(**options)  # type: ignore[arg-type]


def compile_string(
    text: str, filename: Optional[str] = None, *, reproducible: Optional[bool] = None, **options: object
) -> bytes:
    """Compiles one source with a throw-away engine."""
    return create_instance(**options).compile_string(text, filename, reproducible=reproducible)


def compile_files(paths: Sequence[PathLike], *, reproducible: Optional[bool] = None, **options: object) -> bytes:
    """Compiles files with a throw-away engine."""
    return create_instance(**options).compile_files(paths, reproducible=reproducible)


def load(module_data: bytes, engine: Optional[Engine] = None) -> Tuple[Engine, _sys.Module]:
    """Loads a container into ``engine`` (default: a new one); returns both, as
    a ``Module`` does not keep its instance alive."""
    engine = engine or create_instance()
    return engine, engine.load(module_data)
