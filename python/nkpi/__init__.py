"""nkpi: the Python face of the Nimbrask IR toolchain.

``nkpi._sys`` is the native module; ``nkpi.api`` holds the records it reads;
``Engine`` (or ``create_instance``) wraps one engine instance::

    import nkpi
    engine = nkpi.create_instance(log_level="info", forward_logs=True)
    data = engine.compile_files(["fib.nkir"])
    module = engine.load(data)
    dot_text = nkpi.control_flow_dot(data)  # the control-flow graph, for Graphviz
    view = nkpi.inspect(data)               # functions, blocks, instructions, types

The names in ``__all__`` are the documented API; ``factorial`` and
``fibonacci`` stay in ``nkpi._sys``, where they live.
"""

from . import _sys
from ._sys import Instance, Module
from .cfg import control_flow_dot
from .diagnostics import Diagnostic, Note
from .engine import (
    ENGINE_NAME,
    ENGINE_VERSION,
    Engine,
    application_info,
    compile_files,
    compile_string,
    create_instance,
    load,
    logging_callback,
    parse_log_level,
)
from .errors import CompileError, LoadError, SourceReadError
from .lint import WARNING_NAMES
from .view import BlockView, FunctionView, InstructionView, ModuleView, OperandView, TypeView, inspect

# The version of the native module actually loaded (its build reads VERSION).
__version__ = _sys.__version__

__all__ = [
    "ENGINE_NAME",
    "ENGINE_VERSION",
    "WARNING_NAMES",
    "BlockView",
    "CompileError",
    "Diagnostic",
    "Engine",
    "FunctionView",
    "Instance",
    "InstructionView",
    "LoadError",
    "Module",
    "ModuleView",
    "Note",
    "OperandView",
    "SourceReadError",
    "TypeView",
    "application_info",
    "compile_files",
    "compile_string",
    "control_flow_dot",
    "create_instance",
    "inspect",
    "load",
    "logging_callback",
    "parse_log_level",
]
