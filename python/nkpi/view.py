"""A read-only view of a compiled module container: its functions, their
blocks and instructions, and the types they name.

``inspect(data)`` reads the container in one native call (under the same
memory budget and output bound as the disassembler, so an untrusted
container cannot make it build without limit) and returns frozen
dataclasses::

    view = nkpi.inspect(data)
    for function in view.functions:          # ascending UUID order
        for block in function.blocks:        # ascending label order
            for instruction in block.instructions:
                print(instruction.opcode, instruction.dest, instruction.type)
            print(block.terminator.opcode, block.successors)

Types are shown as their text (``str(view_type)``) and lead to the module's
type registry through ``ModuleView.types`` (UUID to ``TypeView``).
"""

from __future__ import annotations

import decimal
from dataclasses import dataclass, field
from decimal import Decimal
from typing import Any, Dict, Literal, Mapping, Optional, Sequence, Tuple, Union

from . import _sys

__all__ = [
    "BlockView",
    "ExternalFunctionView",
    "FieldValue",
    "FunctionView",
    "InstructionView",
    "ModuleView",
    "OperandView",
    "ParameterView",
    "TerminatorView",
    "TypeView",
    "inspect",
]

TypeKind = Literal["primary", "array", "struct", "wildcard", "unknown"]
OperandKind = Literal["register", "int", "float", "function", "undef"]


@dataclass(frozen=True)
class TypeView:
    """A type as the module names it. ``uuid`` is its reference (None for the
    type of a constant, which constants carry by value); ``kind`` says what
    the registry holds under it: "primary", "array" or "struct", or
    "wildcard" / "unknown" for a reference the registry has no entry for;
    ``components`` are the references an array or struct is made of."""

    text: str
    uuid: Optional[str] = None
    kind: TypeKind = "primary"
    components: Tuple[str, ...] = ()

    def __str__(self) -> str:
        return self.text


@dataclass(frozen=True)
class OperandView:
    """One operand. ``kind`` says which fields are set:

    - "register": ``register``, the register's number;
    - "int": ``type`` and ``value`` (an ``int``, exact);
    - "float": ``type`` and ``value`` (a ``Decimal``, exactly as written:
      1.50 keeps its trailing zero);
    - "function": ``function`` (the UUID pointed to), ``external`` (it names
      an external declaration) and ``function_name`` (the name of the
      function it resolves to in this module, None when it has none or
      resolves to nothing);
    - "undef": ``type``, an undefined value of that type.
    """

    kind: OperandKind
    register: Optional[int] = None
    type: Optional[TypeView] = None
    value: Union[int, Decimal, None] = None
    function: Optional[str] = None
    external: bool = False
    function_name: Optional[str] = None

    def __str__(self) -> str:
        if self.kind == "register":
            return f"%{self.register}"
        if self.kind in ("int", "float"):
            return f"{self.type} {self.value}"
        if self.kind == "function":
            return f"ptr {self.function_name or self.function}"
        return f"{self.type} undef"


#: An instruction field's value: a number, a text, a flag, an operand, a
#: type, nothing, or a tuple of these (lists, and pairs such as a phi's
#: (value, predecessor label)).
FieldValue = Union[int, str, bool, None, OperandView, TypeView, Tuple["FieldValue", ...]]


@dataclass(frozen=True)
class InstructionView:
    """One instruction. ``opcode`` is its mnemonic ("iadd", "load", "!prob");
    ``variant`` the word that qualifies it ("wrap", "ult", "signed", "prb",
    "icnt"; None when it has none); ``dest`` the register it defines and
    ``type`` that register's type (None for a store, an assertion or a call
    without a result); ``operands`` in the order the instruction reads them
    (a phi's incoming values, without their labels). ``fields`` holds every
    field of the record by name, in declaration order (a phi's ``values``
    pairs with their labels, a load's ``alignement``, ``ordering`` and
    ``volatile``, ...); ``text`` is the line the disassembler prints."""

    opcode: str
    dest: Optional[int]
    type: Optional[TypeView]
    operands: Tuple[OperandView, ...]
    variant: Optional[str]
    fields: Mapping[str, FieldValue]
    text: str

    @property
    def meta(self) -> bool:
        return self.opcode.startswith("!")


@dataclass(frozen=True)
class TerminatorView:
    """A block's closing transfer: "branch", "jump", "ret" or "trap"."""

    opcode: str
    operands: Tuple[OperandView, ...]
    successors: Tuple[int, ...]
    text: str


@dataclass(frozen=True)
class BlockView:
    """A basic block; ``successors`` are the labels control may go to next
    (a branch's true target first)."""

    label: int
    instructions: Tuple[InstructionView, ...]
    terminator: TerminatorView

    @property
    def name(self) -> str:
        return f"block_{self.label}"

    @property
    def successors(self) -> Tuple[int, ...]:
        return self.terminator.successors


@dataclass(frozen=True)
class ParameterView:
    register: int
    type: TypeView


@dataclass(frozen=True)
class FunctionView:
    """A function defined in the module. ``name`` is None for an anonymous
    one; ``meta`` marks a meta-function. ``header`` and ``comments`` are the
    lines the disassembler writes for it (the comments keep what its header
    cannot say, such as a name it had to replace); ``written_name`` is the
    identifier its header uses (the name, unless the name would not read
    back as itself)."""

    uuid: str
    name: Optional[str]
    parameters: Tuple[ParameterView, ...]
    return_type: Optional[TypeView]
    visibility: Optional[str]
    calling_convention: Optional[str]
    wildcard_types: Tuple[int, ...]
    meta: bool
    link_uuid: Optional[str]
    comments: Tuple[str, ...]
    header: str
    written_name: str
    blocks: Tuple[BlockView, ...]

    @property
    def display_name(self) -> str:
        """The name, or "@" and the UUID for an anonymous function."""
        return self.name if self.name is not None else f"@{self.uuid}"

    def block(self, label: int) -> Optional[BlockView]:
        return next((b for b in self.blocks if b.label == label), None)


@dataclass(frozen=True)
class ExternalFunctionView:
    """A function the module declares but does not define."""

    uuid: str
    name: str
    calling_convention: str
    parameter_types: Tuple[TypeView, ...]
    return_type: Optional[TypeView]


@dataclass(frozen=True)
class ModuleView:
    """A compiled module. ``functions`` and ``external_functions`` are in
    ascending UUID order (the module's own order, which ``nkpi disasm`` and
    ``Engine.function_names`` follow too); ``types`` maps every type
    reference of the module's registry, and every other reference the module
    names, to its ``TypeView``."""

    source_names: Tuple[str, ...]
    functions: Tuple[FunctionView, ...]
    external_functions: Tuple[ExternalFunctionView, ...]
    types: Mapping[str, TypeView] = field(repr=False)

    def function(self, name: str) -> Tuple[FunctionView, ...]:
        """The functions of that name (several sources may each define one)."""
        return tuple(f for f in self.functions if f.name == name)

    def by_uuid(self, uuid: str) -> Union[FunctionView, ExternalFunctionView, None]:
        """The function or external declaration with that UUID."""
        found = next((f for f in self.functions if f.uuid == uuid), None)
        return found or next((e for e in self.external_functions if e.uuid == uuid), None)


# ---- building the view from the native records ----

#: A record of the native call: a tuple whose items' types its place decides.
Record = Tuple[Any, ...]

_OPERAND_KINDS = frozenset(["register", "int", "float", "function", "undef"])


class _Builder:
    """Turns the native tuples into views; every type is one shared
    ``TypeView`` object, however often the module names it."""

    def __init__(self, types: Sequence[Record]) -> None:
        self.types: Dict[str, TypeView] = {
            uuid: TypeView(text, uuid, kind, tuple(components)) for uuid, kind, components, text in types
        }
        self.constant_types: Dict[str, TypeView] = {}
        self.internal_names: Dict[str, Optional[str]] = {}
        self.external_names: Dict[str, str] = {}

    def type(self, uuid: str) -> TypeView:
        return self.types[uuid]

    def tagged_type(self, tagged: Record) -> TypeView:
        """A type given as ("type", uuid)."""
        return self.type(tagged[1])

    def optional_type(self, tagged: Optional[Record]) -> Optional[TypeView]:
        return None if tagged is None else self.tagged_type(tagged)

    def constant_type(self, text: str) -> TypeView:
        return self.constant_types.setdefault(text, TypeView(text))

    def operand(self, record: Record) -> OperandView:
        kind = record[0]
        if kind == "register":
            return OperandView("register", register=record[1])
        if kind == "int":
            return OperandView("int", type=self.constant_type(record[1]), value=record[2])
        if kind == "float":
            unscaled, scale = record[2]
            return OperandView("float", type=self.constant_type(record[1]), value=_decimal(unscaled, scale))
        if kind == "function":
            uuid, external = record[1], bool(record[2])
            names: Mapping[str, Optional[str]] = self.external_names if external else self.internal_names
            return OperandView("function", function=uuid, external=external, function_name=names.get(uuid))
        return OperandView("undef", type=self.type(record[1]))

    def value(self, raw: Any) -> FieldValue:
        if isinstance(raw, tuple):
            if len(raw) == 2 and raw[0] == "type" and isinstance(raw[1], str):
                return self.type(raw[1])
            if raw and raw[0] in _OPERAND_KINDS:
                return self.operand(raw)
            return tuple(self.value(item) for item in raw)
        return raw  # type: ignore[no-any-return]

    def instruction(self, record: Record) -> InstructionView:
        opcode, dest, ty, operands, variant, fields, text = record
        return InstructionView(
            opcode,
            dest,
            None if ty is None else self.type(ty),
            tuple(self.operand(o) for o in operands),
            variant,
            {name: self.value(value) for name, value in fields},
            text,
        )

    def block(self, record: Record) -> BlockView:
        label, instructions, (opcode, operands, successors, text) = record
        terminator = TerminatorView(opcode, tuple(self.operand(o) for o in operands), tuple(successors), text)
        return BlockView(label, tuple(self.instruction(i) for i in instructions), terminator)

    def function(self, record: Record) -> FunctionView:
        (uuid, name, params, ret, visibility, cconv, wildcards, meta, link, heading, blocks) = record
        comments, header, written_name = heading
        return FunctionView(
            uuid,
            name,
            tuple(ParameterView(register, self.type(ty)) for register, ty in params),
            self.optional_type(ret),
            visibility,
            cconv,
            tuple(wildcards),
            bool(meta),
            link,
            tuple(comments),
            header,
            written_name,
            tuple(self.block(b) for b in blocks),
        )

    def external(self, record: Record) -> ExternalFunctionView:
        uuid, name, cconv, params, ret = record
        return ExternalFunctionView(
            uuid,
            name,
            cconv,
            tuple(self.tagged_type(p) for p in params),
            self.optional_type(ret),
        )


# Exact: no rounding to a precision, any exponent a 64-bit scale gives.
_EXACT = decimal.Context(prec=decimal.MAX_PREC, Emax=decimal.MAX_EMAX, Emin=decimal.MIN_EMIN)


def _decimal(unscaled: int, scale: int) -> Decimal:
    """unscaled x 10^-scale, keeping the exponent: 1.50 stays 1.50."""
    return _EXACT.scaleb(Decimal(unscaled), -scale)


def inspect(data: Union[bytes, bytearray, memoryview]) -> ModuleView:
    """The module of a compiled module container, read-only. Raises
    RuntimeError "Failed to inspect module: ..." for bytes that are not a
    container of this engine's version, are malformed, or would make a view
    larger than the disassembler would print (a crafted container's types
    can stand for exponential text)."""
    source_names, stored, externals, types = _sys._nk_inspect_module(bytes(data))
    functions = [f for f in stored if f is not None]
    builder = _Builder(types)
    builder.internal_names = {f[0]: f[1] for f in functions}
    builder.external_names = {e[0]: e[1] for e in externals}
    return ModuleView(
        tuple(source_names),
        tuple(builder.function(f) for f in functions),
        tuple(builder.external(e) for e in externals),
        builder.types,
    )
