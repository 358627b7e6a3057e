"""Control-flow graphs of a module, drawn as Graphviz dot text.

A compiled module container is read through ``nkpi.inspect``: its blocks,
their successors and the lines that label them come from the module's
records, so the drawing does not depend on how the disassembler lays its
text out. A printout (what ``Engine.disassemble`` returns, given as a str)
is still accepted for a module one only has as text; it is read line by
line, in the layout the printer writes::

    ; name "twin"                         comments above a header belong to it
    define i64 anon_…(%0: i64) {          a function header
    block_0:                              a block label
      %1: i64 = iadd.wrap %0, %0          instructions, indented by two spaces
      branch %1, block_1, block_2         the block's last line: its terminator
    }

Either way each block, line and edge is looked at a constant number of
times, so reading and drawing take time linear in the module.
"""

from __future__ import annotations

import re
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Sequence, Tuple, Union

from .view import BlockView, FunctionView, ModuleView, inspect

__all__ = [
    "Block",
    "FunctionGraph",
    "PrintoutError",
    "UnknownFunctionError",
    "control_flow_dot",
    "graphs_of_view",
    "parse_printout",
    "render_dot",
    "select_function",
]

#: The block every function starts in (label 0).
ENTRY_LABEL = "block_0"

_HEADER_START = "define "
_HEADER_END = " {"
_NAME_COMMENT = '; name "'
_INDENT = "  "
_NO_BLOCKS = "(no blocks)"
_NO_SUCH_BLOCK = " (no such block)"


class PrintoutError(ValueError):
    """Text that is not laid out as the printer lays out a module."""


class UnknownFunctionError(ValueError):
    """No function of the requested name; ``available`` lists the names there are."""

    def __init__(self, name: str, available: Sequence[str]) -> None:
        self.name = name
        self.available = list(available)
        listed = ", ".join(self.available) if self.available else "none: the module has no functions"
        super().__init__(f"no function named {name!r}; available: {listed}")


@dataclass
class Block:
    """One basic block: its label, its instruction lines, its terminator line
    and where control goes next (a target label and the edge's label: "true"
    or "false" for a branch, None for a jump)."""

    label: str
    instructions: List[str] = field(default_factory=list)
    terminator: Optional[str] = None
    successors: List[Tuple[str, Optional[str]]] = field(default_factory=list)


@dataclass
class FunctionGraph:
    """One function of the printout. ``name`` is the identifier the printout
    writes (without a meta-function's ``!``); ``stored_name`` is the real name
    from a ``; name`` comment, kept when the printer had to replace it."""

    name: str
    header: str
    meta: bool = False
    stored_name: Optional[str] = None
    comments: List[str] = field(default_factory=list)
    blocks: List[Block] = field(default_factory=list)

    @property
    def display_name(self) -> str:
        return f"!{self.name}" if self.meta else self.name


# ---- reading the printout ----


def parse_printout(text: str) -> List[FunctionGraph]:
    """The functions of a module printout, in printout order. External
    declarations (comments, with no body) and blank lines are skipped; text
    the printer cannot have written raises ``PrintoutError``."""
    functions: List[FunctionGraph] = []
    comments: List[str] = []
    current: Optional[FunctionGraph] = None
    lines = text.split("\n")
    if lines[-1] == "":
        lines.pop()  # the end of the last line, not a line of its own
    for number, line in enumerate(lines, start=1):
        if current is None:
            if line.startswith(";"):
                comments.append(line)
            elif not line.strip():
                comments = []  # a blank line ends the comments of what came before
            elif line.startswith(_HEADER_START) and line.endswith(_HEADER_END):
                current = _function(line, comments, number)
                comments = []
            else:
                raise PrintoutError(f"line {number}: expected a function header, found {_excerpt(line)}")
        elif line == "}":
            functions.append(current)
            current = None
        elif line.startswith(_INDENT):
            if not current.blocks:
                raise PrintoutError(f"line {number}: an instruction before the first block label")
            current.blocks[-1].instructions.append(line[len(_INDENT) :])
        elif line.endswith(":") and not line[:1].isspace():
            current.blocks.append(Block(line[:-1]))
        else:
            expected = "a block label, an instruction or '}'"
            raise PrintoutError(f"line {number}: expected {expected}, found {_excerpt(line)}")
    if current is not None:
        raise PrintoutError(f"the printout ends inside function {current.display_name!r}")
    for function in functions:
        for block in function.blocks:
            _settle_terminator(block)
    return functions


def _excerpt(line: str, limit: int = 60) -> str:
    """A bounded quotation of an offending line: a printout line may be huge."""
    return repr(line if len(line) <= limit else line[:limit] + "…")


def _function(header: str, comments: List[str], number: int) -> FunctionGraph:
    """A function from its header line. The name is the word right before the
    parameter list's "(": the return type may hold parentheses too (the
    parameters of an ``ext<…>(…)`` type), but always right after a ">",
    which no identifier ends with."""
    paren = header.find("(")
    while paren > 0 and header[paren - 1] == ">":
        paren = header.find("(", paren + 1)
    start = header.rfind(" ", 0, paren) + 1 if paren > 0 else 0
    if paren <= 0 or start <= len(_HEADER_START) or start >= paren:
        raise PrintoutError(f"line {number}: no function name in {_excerpt(header)}")
    word = header[start:paren]
    meta = word.startswith("!")
    name = word[1:] if meta else word
    if not name:
        raise PrintoutError(f"line {number}: no function name in {_excerpt(header)}")
    stored = next((_unquote(c[len(_NAME_COMMENT) : -1]) for c in comments if _is_name_comment(c)), None)
    return FunctionGraph(name, header[: -len(_HEADER_END)], meta, stored, list(comments))


def _is_name_comment(line: str) -> bool:
    return line.startswith(_NAME_COMMENT) and line.endswith('"') and len(line) > len(_NAME_COMMENT)


# The printer's escapes in quoted names: \" \\ \n \r \t \0, \u{hex} for an
# unprintable character and \xNN for a byte that is not UTF-8 (read back as
# the lone surrogate Python gives such a byte on the command line).
_ESCAPE = re.compile(r"\\(?:u\{([0-9a-fA-F]{1,6})\}|x([0-9a-fA-F]{2})|(.))", re.DOTALL)
_SIMPLE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "0": "\0"}


def _unquote(text: str) -> str:
    def one(match: "re.Match[str]") -> str:
        code, byte, other = match.groups()
        if code is not None:
            value = int(code, 16)
            return chr(value) if value <= 0x10FFFF else match.group(0)
        if byte is not None:
            return chr(0xDC00 + int(byte, 16))
        return _SIMPLE_ESCAPES.get(other, other)

    return _ESCAPE.sub(one, text)


def _settle_terminator(block: Block) -> None:
    """The printer writes the terminator as a block's last line; its targets
    become the block's successors."""
    if not block.instructions:
        return
    block.terminator = block.instructions.pop()
    block.successors = _successors(block.terminator)


def _successors(terminator: str) -> List[Tuple[str, Optional[str]]]:
    if terminator.startswith("branch "):
        # The condition may itself hold commas (an undef of a struct type),
        # the two labels never do: they are the last two fields.
        fields = terminator.rsplit(", ", 2)
        if len(fields) == 3:
            return [(fields[1], "true"), (fields[2], "false")]
        return []
    if terminator.startswith("jump "):
        target = terminator[len("jump ") :]
        # The diagnostic form says "jump label block_N".
        return [(target[len("label ") :] if target.startswith("label ") else target, None)]
    return []


def select_function(functions: Sequence[FunctionGraph], name: str) -> List[FunctionGraph]:
    """The function the printout writes as ``name`` (with or without a
    meta-function's "!"); failing that, those whose real name in a ``; name``
    comment is ``name`` (several functions may share one)."""
    bare = name[1:] if name.startswith("!") and len(name) > 1 else name
    written = [f for f in functions if f.name == bare and (f.meta or bare == name)]
    if written:
        return written
    stored = [f for f in functions if f.stored_name == name]
    if stored:
        return stored
    raise UnknownFunctionError(name, _available(functions))


def _available(functions: Sequence[FunctionGraph]) -> List[str]:
    """Sorted: the printout's order is that of the functions' UUIDs, which
    says nothing to a reader."""
    return sorted(
        f.display_name if f.stored_name is None else f"{f.display_name} ({f.stored_name!r})" for f in functions
    )


# ---- drawing ----

# Every character dot reads specially in a quoted label: quotes and
# backslashes (escape sequences such as \N or \l), and the braces, angle
# brackets and bars of record labels. Control characters (C0, DEL, C1) and
# the bidirectional controls are shown as codes, as on a terminal: the dot
# text itself may be printed on one, and a drawn label must read as it is.
_DOT_ESCAPES: Dict[int, str] = {ord(c): "\\" + c for c in '"\\{}<>|'}
_DOT_ESCAPES.update({code: f"\\\\x{code:02x}" for code in [*range(0x20), *range(0x7F, 0xA0)]})
_DOT_ESCAPES.update({code: f"\\\\u{code:04x}" for code in [*range(0x202A, 0x202F), *range(0x2066, 0x206A)]})


def _dot_text(text: str) -> str:
    return text.translate(_DOT_ESCAPES)


def _lines(lines: Sequence[str]) -> str:
    """Left-aligned lines of a dot label: each ends with \\l."""
    return "".join(_dot_text(line) + "\\l" for line in lines)


def render_dot(functions: Sequence[FunctionGraph]) -> str:
    """One dot graph with a cluster per function. One graph, not one per
    function, because dot draws each graph of a file as a picture of its
    own: a file of several would give an SVG file of several documents,
    which nothing displays. Clusters keep the functions apart and titled."""
    out: List[str] = [
        "digraph cfg {\n",
        '  node [shape=box, fontname="monospace"];\n',
        '  edge [fontname="monospace"];\n',
    ]
    for index, function in enumerate(functions):
        _render_function(out, index, function)
    out.append("}\n")
    return "".join(out)


def _render_function(out: List[str], index: int, function: FunctionGraph) -> None:
    prefix = f"f{index}_"
    out.append(f"  subgraph cluster_{index} {{\n")
    out.append(f'    label="{_lines([*function.comments, function.header])}";\n')
    out.append('    labeljust=l;\n    fontname="monospace";\n')
    ids: Dict[str, str] = {}
    for number, block in enumerate(function.blocks):
        node = f"{prefix}b{number}"
        ids.setdefault(block.label, node)
        lines = [f"{block.label}:", *(_INDENT + i for i in block.instructions)]
        if block.terminator is not None:
            lines.append(_INDENT + block.terminator)
        entry = ", style=bold, penwidth=2" if block.label == ENTRY_LABEL else ""
        out.append(f'    {node} [label="{_lines(lines)}"{entry}];\n')
    if not function.blocks:
        # An empty cluster is not drawn at all; say that there is nothing.
        out.append(f'    {prefix}empty [label="{_lines([_NO_BLOCKS])}", shape=plaintext];\n')
    missing = 0
    for number, block in enumerate(function.blocks):
        for target, label in block.successors:
            if target not in ids:
                # A target that names no block of the function: drawn, dashed,
                # rather than left to dot, which would make one up outside the cluster.
                ids[target] = f"{prefix}m{missing}"
                missing += 1
                out.append(f'    {ids[target]} [label="{_lines([target + _NO_SUCH_BLOCK])}", style=dashed];\n')
            attributes = f' [label="{label}"]' if label else ""
            out.append(f"    {prefix}b{number} -> {ids[target]}{attributes};\n")
    out.append("  }\n")


# ---- reading a module view ----


def graphs_of_view(view: ModuleView) -> List[FunctionGraph]:
    """The functions of a module view, in the module's order (that of the
    printout too), labelled with the lines the printout has."""
    return [_graph_of(function) for function in view.functions]


def _graph_of(function: FunctionView) -> FunctionGraph:
    replaced = function.name is not None and function.name != function.written_name
    return FunctionGraph(
        function.written_name,
        function.header,
        function.meta,
        function.name if replaced else None,
        list(function.comments),
        [_block_of(block) for block in function.blocks],
    )


def _block_of(block: BlockView) -> Block:
    terminator = block.terminator
    if terminator.opcode == "branch":
        true_target, false_target = terminator.successors
        successors: List[Tuple[str, Optional[str]]] = [(_label(true_target), "true"), (_label(false_target), "false")]
    else:
        successors = [(_label(target), None) for target in terminator.successors]
    return Block(block.name, [i.text for i in block.instructions], terminator.text, successors)


def _label(label: int) -> str:
    return f"block_{label}"


# ---- the one-call form ----

ModuleOrPrintout = Union[bytes, bytearray, memoryview, str]


def control_flow_dot(module: ModuleOrPrintout, function: Optional[str] = None) -> str:
    """The control-flow graph of a module as Graphviz dot text. ``module`` is a
    compiled module container (bytes), read through ``nkpi.inspect``, or its
    printout (str). ``function`` keeps only the function of that name; an
    unknown name raises ``UnknownFunctionError``, which lists the names there
    are."""
    functions = parse_printout(module) if isinstance(module, str) else graphs_of_view(inspect(module))
    if function is not None:
        functions = select_function(functions, function)
    return render_dot(functions)
