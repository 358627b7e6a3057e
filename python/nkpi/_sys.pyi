"""The module initializer wires the native functions into nkpi._sys."""
from typing import List, Optional, Tuple, final

from nkpi.api import InstanceCreateInfo, ModuleCompileInfo

__version__: str

@final
class Instance:
    """Opaque handle to a running Nimbrask instance exposed to Python callers."""

@final
class Module:
    """Opaque handle to a nimbrask module"""

def _nk_create_instance(instance_create_info: InstanceCreateInfo) -> Instance:
    """Creates a new Nimbrask instance from the validated Python dataclasses."""

def _nk_compile_module(instance: Instance, compile_info: ModuleCompileInfo) -> bytes:
    """Compiles a list of source modules into a compiled module."""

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

def _nk_start_phase_timing() -> None:
    """Starts timing the phases of the engine calls this thread makes (restarting drops what was timed)."""

def _nk_stop_phase_timing() -> List[Tuple[str, float]]:
    """Stops timing and returns [(phase, CPU seconds)] in the order the phases first ran."""

def _nk_set_helpers_enabled(enabled: bool) -> None:
    """Switches the engine's helper threads on or off for the process; results are the same either way."""
