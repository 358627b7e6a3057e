"""The editor grammar (editors/nkir.tmLanguage.json) gives every token of the
documentation's examples and of examples/*.nkir a scope, and knows every
keyword the engine knows, read from the tables the reader is made from.

The grammar is read the way an editor reads it, one line at a time: at each
position the first pattern that matches there wins (a begin/end pattern
runs to its end); a position no pattern matches may only be a space. The
patterns are kept within what both Oniguruma and Python's `re` read."""

from __future__ import annotations

import json
import re
from dataclasses import dataclass
from typing import Dict, Iterator, List, Optional, Tuple

import pytest

from conftest import ROOT
from test_docs import LANGUAGE, read_blocks

GRAMMAR_PATH = ROOT / "editors" / "nkir.tmLanguage.json"
GRAMMAR = json.loads(GRAMMAR_PATH.read_text(encoding="utf-8"))


@dataclass
class Rule:
    regex: re.Pattern[str]
    scope: str  # of the whole match, or of its first named capture
    end: Optional[re.Pattern[str]] = None  # for a begin/end rule
    inner: Tuple["Rule", ...] = ()  # the rules inside a begin/end rule


def flatten(patterns: List[dict]) -> Iterator[Rule]:
    """The rules in the order an editor tries them, includes expanded."""
    for pattern in patterns:
        if "include" in pattern:
            yield from flatten([GRAMMAR["repository"][pattern["include"].lstrip("#")]])
        elif "patterns" in pattern and "match" not in pattern and "begin" not in pattern:
            yield from flatten(pattern["patterns"])
        elif "begin" in pattern:
            inner = tuple(flatten(pattern.get("patterns", [])))
            yield Rule(re.compile(pattern["begin"]), pattern["name"], re.compile(pattern["end"]), inner)
        else:
            scope = pattern.get("name") or pattern["captures"]["1"]["name"]
            yield Rule(re.compile(pattern["match"]), scope)


RULES = list(flatten(GRAMMAR["patterns"]))


def inside_end(rule: Rule, line: str, position: int) -> int:
    """Where a begin/end rule that began before `position` ends: its inner
    rules (escapes) are tried first at each place, then its end."""
    assert rule.end is not None
    while position < len(line):
        inner = next((m for m in (r.regex.match(line, position) for r in rule.inner) if m and m.end() > position), None)
        if inner is not None:
            position = inner.end()
            continue
        closing = rule.end.match(line, position)
        if closing is not None:
            return closing.end()
        position += 1
    return position


def scopes(line: str) -> List[Tuple[str, str]]:
    """(text, scope) for each token of `line`; a token no rule covers fails
    the test with its place."""
    found: List[Tuple[str, str]] = []
    position = 0
    while position < len(line):
        for rule in RULES:
            match = rule.regex.match(line, position)
            if match is None or match.end() == position:
                continue
            end = match.end() if rule.end is None else inside_end(rule, line, match.end())
            found.append((line[position:end].strip(), rule.scope))
            position = end
            break
        else:
            assert line[position].isspace(), f"no pattern covers {line[position:]!r} in {line!r}"
            position += 1
    return found


def example_sources() -> List[Tuple[str, str]]:
    """(where, text) of every program the documentation shows as valid."""
    sources = [
        (f"{block.where}[{block.tag}]", block.text)
        for block in read_blocks(LANGUAGE)
        if block.tag in ("nkir", "nkir-fragment", "nkir-disasm")
    ]
    sources += [(path.name, path.read_text(encoding="utf-8")) for path in sorted((ROOT / "examples").glob("*.nkir"))]
    return sources


SOURCES = example_sources()


def test_the_examples_are_found() -> None:
    assert len(SOURCES) >= 30


@pytest.mark.parametrize("where, text", SOURCES, ids=[where for where, _ in SOURCES])
def test_every_token_of_an_example_has_a_scope(where: str, text: str) -> None:
    for line in text.splitlines():
        scopes(line)


# --- the engine's vocabulary -------------------------------------------------


def read(relative: str) -> str:
    return (ROOT / relative).read_text(encoding="utf-8")


def quoted(text: str) -> List[str]:
    return re.findall(r'"([^"]*)"', text)


def array_texts(relative: str, name: str) -> List[str]:
    """The strings of `constexpr std::string_view name[] = {...};`."""
    match = re.search(re.escape(name) + r"\[[^\]]*\]\s*=\s*\{(.*?)\};", read(relative), re.S)
    assert match, f"{name} not found in {relative}"
    return [text for text in quoted(match.group(1)) if text]


def enum_texts(name: str) -> List[str]:
    """The texts of `NK_ENUM_TEXTS(name, what, texts...)`: `what` is how
    error messages call a word, not a word."""
    match = re.search(r"NK_ENUM_TEXTS\(" + name + r",(.*?)\)\n", read("nkinstr/ir/instructions/variants.hpp"), re.S)
    assert match, name
    _what, *texts = quoted(match.group(1))
    return texts


def mnemonics() -> List[str]:
    # The rows, not the comment above them that shows a row's shape.
    rows = re.findall(r'^NK_OP\(\w+, "([^"]+)"', read("nkinstr/ir/instructions/instructions.def"), re.M)
    assert len(rows) > 30
    return rows


VOCABULARY: Dict[str, List[str]] = {
    "keyword.operator.instruction.nkir": [m for m in mnemonics() if not m.startswith("!")],
    "keyword.operator.meta.nkir": [m for m in mnemonics() if m.startswith("!")],
    "keyword.control.terminator.nkir": array_texts("nkinstr/ir/terminator.cpp", "kTexts"),
    "storage.type.float.nkir": array_texts("nkinstr/types/primary.cpp", "kFTypeTexts"),
    "storage.modifier.visibility.nkir": array_texts("nkinstr/ir/symbols.cpp", "kVisibilityTexts"),
    "storage.modifier.calling-convention.nkir": [*array_texts("nkinstr/ir/symbols.cpp", "kCconvTexts"), "cc10"],
    "storage.modifier.ordering.nkir": enum_texts("MemoryOrdering"),
    "storage.type.integer.nkir": ["i1", "i32", "i8388607"],
}


@pytest.mark.parametrize(
    "word, scope", [(word, scope) for scope, words in VOCABULARY.items() for word in words], ids=lambda value: value
)
def test_every_keyword_of_the_engine_has_its_scope(word: str, scope: str) -> None:
    """A keyword added to the engine's tables without the grammar learning it
    fails here."""
    assert scopes(word) == [(word, scope)]


@pytest.mark.parametrize(
    "line, expected",
    [
        (
            "  %y: i64 = iadd.wrap %x, %x",
            [
                ("%y", "variable.other.register.nkir"),
                (":", "punctuation.separator.nkir"),
                ("i64", "storage.type.integer.nkir"),
                ("=", "keyword.operator.assignment.nkir"),
                ("iadd.wrap", "keyword.operator.instruction.nkir"),
                ("%x", "variable.other.register.nkir"),
                (",", "punctuation.separator.nkir"),
                ("%x", "variable.other.register.nkir"),
            ],
        ),
        (
            "loop:  ; head",
            [
                ("loop", "entity.name.label.nkir"),
                (":", "punctuation.separator.nkir"),
                ("; head", "comment.line.semicolon.nkir"),
            ],
        ),
        ("  jump iaddx", [("jump", "keyword.control.terminator.nkir"), ("iaddx", "variable.other.identifier.nkir")]),
        (
            'import "a\\"b" ; c',
            [
                ("import", "keyword.other.nkir"),
                ('"a\\"b"', "string.quoted.double.nkir"),
                ("; c", "comment.line.semicolon.nkir"),
            ],
        ),
        (
            "i8 -0x1F, 1.5e+3, 0b101",
            [
                ("i8", "storage.type.integer.nkir"),
                ("-0x1F", "constant.numeric.nkir"),
                (",", "punctuation.separator.nkir"),
                ("1.5e+3", "constant.numeric.nkir"),
                (",", "punctuation.separator.nkir"),
                ("0b101", "constant.numeric.nkir"),
            ],
        ),
        (
            "define i1 !holds() {",
            [
                ("define", "keyword.other.nkir"),
                ("i1", "storage.type.integer.nkir"),
                ("!holds", "entity.name.function.meta.nkir"),
                ("(", "punctuation.section.parens.nkir"),
                (")", "punctuation.section.parens.nkir"),
                ("{", "punctuation.section.braces.nkir"),
            ],
        ),
    ],
)
def test_tokens_get_the_scope_of_their_kind(line: str, expected: List[Tuple[str, str]]) -> None:
    assert scopes(line) == expected
