"""Every example the documentation shows is run against the engine, so a
reader can trust what they copy and a change of the engine that makes a page
wrong fails here, naming the page and the line of the example.

Fenced blocks in docs/*.md, by their tag:

- ``nkir``: a complete module; it must compile and load.
- ``nkir-fragment``: instruction lines; they are wrapped into a function
  (parameters from a first line ``; params: %a: i32, %p: ptr``; a
  meta-function when a line uses a meta-instruction) that must compile.
- ``nkir-error``: a module that must fail to compile; the ``text`` block right
  after it holds what the failure shows (``str()`` of the ``CompileError``,
  the source being called ``example.nkir``).
- ``nkir-warning``: a module that compiles with warnings; the ``text`` block
  right after it holds them as they are shown (the source being called
  ``example.nkir``).
- ``nkir-disasm``: the disassembly of the ``nkir`` block right before it.
- ``python``: run in a fresh namespace with a temporary directory as the
  working directory.

Any other ``nkir-*`` tag fails, so an example cannot slip past by a typo in
its tag. ``console``, ``sh``, ``text`` and untagged blocks are not run.
"""

from __future__ import annotations

import os
import pathlib
import re
import subprocess
import sys
import types
from dataclasses import dataclass
from typing import Callable, Dict, List, Optional, Tuple

import pytest

import nkpi
from nkpi.api import ModuleSourceInfo, ModuleSourceType
from nkpi.lint import WARNING_NAMES, Warned, find_warnings

ROOT = pathlib.Path(__file__).resolve().parents[2]
DOCS = ROOT / "docs"
LANGUAGE = DOCS / "language.md"

KNOWN_NKIR_TAGS = {"nkir", "nkir-fragment", "nkir-error", "nkir-warning", "nkir-disasm"}
#: Tags whose example is followed by the text block it shows.
SHOWING_TAGS = {"nkir-error", "nkir-warning"}
ERROR_FILENAME = "example.nkir"

_FENCE = re.compile(r"^(?P<indent>[ \t]*)(?P<fence>`{3,}|~{3,})(?P<info>.*)$")
_PARAMS = re.compile(r"^\s*;\s*params:\s*(?P<params>.*?)\s*$")
# A line whose instruction is a meta-instruction: "!assert %c" or "%x: i1 = !isdef %y".
_META_LINE = re.compile(r"^\s*(?:%[^=]*=\s*)?![A-Za-z]")


@dataclass
class Block:
    path: pathlib.Path
    line: int  # of the opening fence, from 1
    tag: str
    text: str

    @property
    def where(self) -> str:
        return f"{self.path.relative_to(ROOT)}:{self.line}"


def read_blocks(path: pathlib.Path) -> List[Block]:
    """The fenced blocks of a Markdown file in order. A block closes at a
    fence of the same character at least as long as the one that opened it;
    the tag is the first word of the info string."""
    blocks: List[Block] = []
    lines = path.read_text(encoding="utf-8").splitlines()
    index = 0
    while index < len(lines):
        opening = _FENCE.match(lines[index])
        if opening is None:
            index += 1
            continue
        fence, indent = opening.group("fence"), opening.group("indent")
        info = opening.group("info").strip()
        body: List[str] = []
        index += 1
        while index < len(lines):
            closing = _FENCE.match(lines[index])
            if (
                closing
                and closing.group("fence")[0] == fence[0]
                and len(closing.group("fence")) >= len(fence)
                and not closing.group("info").strip()
            ):
                break
            body.append(lines[index][len(indent) :] if lines[index].startswith(indent) else lines[index].lstrip())
            index += 1
        start = index - len(body)  # the opening fence's line number, from 1
        blocks.append(Block(path, start, info.split()[0] if info else "", "\n".join(body) + "\n"))
        index += 1
    return blocks


@dataclass
class Case:
    """One example to run: the block, and the block it is paired with (the
    expected text of an error, or the module a disassembly belongs to)."""

    block: Block
    partner: Optional[Block] = None
    problem: Optional[str] = None  # a mistake in the page itself


def collect_cases() -> List[Case]:
    cases: List[Case] = []
    for path in sorted(DOCS.glob("*.md")):
        blocks = read_blocks(path)
        for position, block in enumerate(blocks):
            previous = blocks[position - 1] if position > 0 else None
            following = blocks[position + 1] if position + 1 < len(blocks) else None
            if block.tag.startswith("nkir") and block.tag not in KNOWN_NKIR_TAGS:
                cases.append(Case(block, problem=f"unknown tag {block.tag!r} (known: {sorted(KNOWN_NKIR_TAGS)})"))
            elif block.tag in SHOWING_TAGS:
                if following is None or following.tag != "text":
                    cases.append(
                        Case(block, problem=f"an {block.tag} block must be followed by a text block with what it shows")
                    )
                else:
                    cases.append(Case(block, following))
            elif block.tag == "nkir-disasm":
                if previous is None or previous.tag != "nkir":
                    cases.append(Case(block, problem="an nkir-disasm block must follow the nkir block it prints"))
                else:
                    cases.append(Case(block, previous))
            elif block.tag in ("nkir", "nkir-fragment", "python"):
                cases.append(Case(block))
    return cases


CASES = collect_cases()


def wrap_fragment(text: str) -> str:
    """The fragment as the body of a function `fragment` returning void."""
    lines = text.splitlines()
    params = ""
    if lines:
        header = _PARAMS.match(lines[0])
        if header:
            params = header.group("params")
    meta = "!" if any(_META_LINE.match(line) for line in lines) else ""
    return f"define void {meta}fragment({params}) {{\nentry:\n{text}  ret void\n}}\n"


def compile_text(text: str, filename: str = ERROR_FILENAME) -> bytes:
    return nkpi.Engine().compile_string(text, filename)


def run_nkir(case: Case, tmp_path: pathlib.Path) -> None:
    engine = nkpi.Engine()
    engine.load(engine.compile_string(case.block.text, ERROR_FILENAME))


def run_fragment(case: Case, tmp_path: pathlib.Path) -> None:
    compile_text(wrap_fragment(case.block.text))


def run_error(case: Case, tmp_path: pathlib.Path) -> None:
    assert case.partner is not None
    with pytest.raises(nkpi.CompileError) as caught:
        compile_text(case.block.text)
    assert str(caught.value) == case.partner.text.rstrip("\n")


def warnings_of(text: str) -> List[Warned]:
    source = ModuleSourceInfo(ModuleSourceType.ASSEMBLY, ERROR_FILENAME, text)
    nkpi.Engine().compile([source])
    return find_warnings([source])


def run_warning(case: Case, tmp_path: pathlib.Path) -> None:
    assert case.partner is not None
    shown = "\n".join(w.rendered() for w in warnings_of(case.block.text))
    assert shown == case.partner.text.rstrip("\n")


def run_disasm(case: Case, tmp_path: pathlib.Path) -> None:
    assert case.partner is not None
    engine = nkpi.Engine()
    printed = engine.disassemble(engine.compile_string(case.partner.text, ERROR_FILENAME))
    assert printed.rstrip("\n") == case.block.text.rstrip("\n")


def run_python(case: Case, tmp_path: pathlib.Path) -> None:
    code = compile(case.block.text, case.block.where, "exec")
    namespace: Dict[str, object] = {"__name__": "__docs__"}
    exec(code, namespace)


RUNNERS: Dict[str, Callable[[Case, pathlib.Path], None]] = {
    "nkir": run_nkir,
    "nkir-fragment": run_fragment,
    "nkir-error": run_error,
    "nkir-warning": run_warning,
    "nkir-disasm": run_disasm,
    "python": run_python,
}


def test_the_language_reference_exists_and_has_examples() -> None:
    """Guards the collection itself: a page that vanished or a fence syntax
    this reader no longer sees would otherwise leave nothing to run."""
    tags = {case.block.tag for case in CASES if case.block.path == LANGUAGE}
    assert KNOWN_NKIR_TAGS - {"nkir-warning"} <= tags


def test_every_warning_has_an_example() -> None:
    """Each warning is shown by some example, with its printout checked."""
    shown = " ".join(c.partner.text for c in CASES if c.block.tag == "nkir-warning" and c.partner is not None)
    assert [name for name in WARNING_NAMES if f"[-W{name}]" not in shown] == []


@pytest.mark.parametrize("case", CASES, ids=[f"{c.block.where}[{c.block.tag}]" for c in CASES])
def test_example(case: Case, tmp_path: pathlib.Path, monkeypatch: pytest.MonkeyPatch) -> None:
    assert case.problem is None, case.problem
    monkeypatch.chdir(tmp_path)
    RUNNERS[case.block.tag](case, tmp_path)


# --- the documented limits ---------------------------------------------------


def _params(count: int) -> str:
    return "define void f(" + ", ".join(f"%p{i}: i8" for i in range(count)) + ") {\nentry:\n  ret void\n}\n"


def _block_instructions(count: int) -> str:
    body = "".join(f"  %r{i}: i8 = ineg i8 1\n" for i in range(count))
    return f"define void f() {{\nentry:\n{body}  ret void\n}}\n"


def _blocks(count: int) -> str:
    body = "".join(f"b{i}:\n  jump b{i + 1}\n" for i in range(count - 1))
    return f"define void f() {{\n{body}b{count - 1}:\n  ret void\n}}\n"


def _function_instructions(count: int, per_block: int = 50_000) -> str:
    lines = ["define void f() {"]
    done = block = 0
    while done < count:
        size = min(per_block, count - done)
        lines.append(f"b{block}:")
        lines.extend(f"  %r{done + i}: i8 = ineg i8 1" for i in range(size))
        done += size
        block += 1
        lines.append(f"  jump b{block}")
    lines += [f"b{block}:", "  ret void", "}", ""]
    return "\n".join(lines)


# The rows of the limits table in the reference, by their first cell.
LIMIT_SOURCES: Dict[str, Callable[[int], str]] = {
    "Parameters of a function": _params,
    "Instructions in one block": _block_instructions,
    "Blocks in a function": _blocks,
    "Instructions in a function": _function_instructions,
}

_LIMIT_ROW = re.compile(r"^\|\s*(?P<what>[^|]+?)\s*\|\s*(?P<max>[\d,]+)\s*\|\s*``\s?(?P<message>.+?)\s?``\s*\|\s*$")


def documented_limits() -> Dict[str, Tuple[int, str]]:
    rows: Dict[str, Tuple[int, str]] = {}
    for line in LANGUAGE.read_text(encoding="utf-8").splitlines():
        row = _LIMIT_ROW.match(line)
        if row and row.group("what") in LIMIT_SOURCES:
            rows[row.group("what")] = (int(row.group("max").replace(",", "")), row.group("message"))
    return rows


def test_every_limit_is_documented() -> None:
    assert sorted(documented_limits()) == sorted(LIMIT_SOURCES)


@pytest.mark.parametrize("what", sorted(LIMIT_SOURCES))
def test_documented_limit_holds(what: str) -> None:
    """A function exactly at the documented limit compiles; one more fails
    with the documented message (the function is called f)."""
    maximum, message = documented_limits()[what]
    make = LIMIT_SOURCES[what]
    compile_text(make(maximum))
    with pytest.raises(nkpi.CompileError) as caught:
        compile_text(make(maximum + 1))
    assert caught.value.engine_message == "Failed to compile module: " + message


# --- the README and the package's names ---------------------------------------

README = ROOT / "README.md"
# `nkpi.NAME` not followed by a further `.part` (logger names such as
# `nkpi.nkcore.compiler` are no attributes).
_DOCUMENTED_NAME = re.compile(r"\bnkpi\.([A-Za-z_][A-Za-z0-9_]*)(?![\w.])")


def documented_top_level_names() -> set[str]:
    """The `nkpi.NAME` the README and docs/*.md mention, submodules and
    private names aside."""
    names: set[str] = set()
    for page in [README, *sorted(DOCS.glob("*.md"))]:
        names.update(_DOCUMENTED_NAME.findall(page.read_text(encoding="utf-8")))
    return {
        name
        for name in names
        if not name.startswith("_") and not isinstance(getattr(nkpi, name, None), types.ModuleType)
    }


def test_the_package_exports_the_documented_names_and_no_others() -> None:
    assert sorted(nkpi.__all__) == sorted(documented_top_level_names())
    public = {
        name for name in dir(nkpi) if not name.startswith("_") and not isinstance(getattr(nkpi, name), types.ModuleType)
    }
    assert public == set(nkpi.__all__)


def readme_python_blocks() -> List[Block]:
    return [block for block in read_blocks(README) if block.tag == "python"]


@pytest.mark.parametrize("block", readme_python_blocks(), ids=lambda block: block.where)
def test_readme_example_runs_and_shows_what_it_promises(block: Block) -> None:
    """Each README example runs in a fresh interpreter from the checkout (its
    paths are the checkout's); one that forwards the log to `logging` must
    show the engine's records on standard error."""
    done = subprocess.run(
        [sys.executable, "-c", block.text], cwd=ROOT, capture_output=True, text=True, timeout=120, env=dict(os.environ)
    )
    assert done.returncode == 0, done.stderr
    if "forward_logs=True" in block.text:
        assert "INFO:nkpi.nkcore.compiler:Compiled successful, module has" in done.stderr, done.stderr
