"""The module initializer wires the native functions into nkpi._sys."""

from typing import Any, List, Optional, Tuple, final

from nkpi.api import InstanceCreateInfo, ModuleCompileInfo

__version__: str
#: The first bytes of every compiled module container.
CONTAINER_MAGIC: bytes
#: The most bytes a compiled module's payload may expand to.
MAX_CONTAINER_BYTES: int

@final
class Instance:
    """Opaque handle to a running Nimbrask instance exposed to Python callers."""

@final
class Module:
    """Opaque handle to a nimbrask module"""

def _nk_create_instance(instance_create_info: InstanceCreateInfo) -> Instance:
    """Creates a new Nimbrask instance from the validated Python dataclasses."""

def _nk_compile_module(
    instance: Instance, compile_info: ModuleCompileInfo, *, reproducible_epoch: Optional[int] = None
) -> bytes:
    """Compiles a list of source modules into a compiled module.

    With ``reproducible_epoch`` (seconds since 1970) the same sources give the same bytes."""

def _nk_load_module(instance: Instance, module_data: bytes) -> Module:
    """Loads a compiled module into the given instance."""

def factorial(n: int) -> int:
    """Computes the factorial of a number."""

def fibonacci(n: int) -> int:
    """Computes the fibonacci of a number."""

def _nk_disassemble_module(module_data: bytes) -> str:
    """Prints the module of a compiled module container as assembly text."""

def _nk_module_function_names(module_data: bytes) -> List[Optional[str]]:
    """The names of the functions of a compiled module container, in UUID order (None for an unnamed one)."""

def _nk_locate_compile_failure(compile_info: ModuleCompileInfo, message: str) -> Optional[Tuple[int, int, int]]:
    """Where a failed compile went wrong: (source index, start byte, end byte) of the code its error concerns, or None."""

def _nk_locate_compile_failure_names(
    compile_info: ModuleCompileInfo, message: str
) -> Optional[Tuple[int, int, int, List[Tuple[str, int, int]], List[Tuple[str, int, int]], List[Tuple[str, int, int]]]]:
    """As _nk_locate_compile_failure, with the source's own names of the numbered registers and labels of the
    function concerned: (source index, start, end, registers, read_registers, labels), each list holding
    (name, start byte, end byte) by number; or None."""

def _nk_grammar_words() -> Tuple[List[str], List[Tuple[str, str, str]]]:
    """The grammar's words as syntax errors show them: ([token member names], [(keyword, member, shown)])."""

# (source names, functions, external functions, types): nkpi.view reads these tuples.
def _nk_inspect_module(
    module_data: bytes,
) -> Tuple[Tuple[str, ...], Tuple[Any, ...], Tuple[Any, ...], Tuple[Tuple[str, str, Tuple[str, ...], str], ...]]:
    """The records of a compiled module container as tuples: (source names, functions, external functions, types), functions in UUID order."""

def _nk_lint_sources(
    compile_info: ModuleCompileInfo,
) -> List[Tuple[str, int, int, int, str, List[Tuple[int, int, int, str]]]]:
    """Warnings about sources that compile: (name, source index, start byte, end byte, message, notes), each note (source index, start byte, end byte, message)."""

def _nk_start_phase_timing() -> None:
    """Starts timing the phases of the engine calls this thread makes (restarting drops what was timed)."""

def _nk_stop_phase_timing() -> List[Tuple[str, float]]:
    """Stops timing and returns [(phase, CPU seconds)] in the order the phases first ran."""

def _nk_set_helpers_enabled(enabled: bool) -> None:
    """Switches the engine's helper threads on or off for the process; results are the same either way."""
