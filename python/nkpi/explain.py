"""What the engine's messages mean in the user's source: the grammar's words
in plain words, "did you mean" for near misses, the source's own names of the
registers and labels a message gives by number, and where a function that a
source cannot see is defined. The engine's texts themselves never change;
these are added to what the user is shown."""

from __future__ import annotations

import functools
import re
from dataclasses import dataclass, replace
from typing import Callable, Dict, Iterable, List, Optional, Sequence, Tuple

from . import _sys
from .diagnostics import ParserDiagnostic, SpanNote

__all__ = [
    "ALIASES",
    "TOKEN_KIND_WORDS",
    "NameSpan",
    "SourceNames",
    "SourceText",
    "closest",
    "defined_functions",
    "edit_distance",
    "explained",
    "grammar_words",
    "numbered_names",
    "plain_message",
    "suggestion",
    "undefined_function",
]

#: What each token member of the grammar is, in plain words ("token InstrOp"
#: in a syntax error becomes "an instruction").
TOKEN_KIND_WORDS: Dict[str, str] = {
    "IType": "an integer type",
    "FType": "a floating-point type",
    "Ordering": "a memory ordering",
    "Visibility": "a visibility",
    "CallingConvention": "a calling convention",
    "TerminatorOp": "a terminator",
    "InstrOp": "an instruction",
    "Void": "'void'",
    "Import": "'import'",
    "Identifier": "a name",
    "MetaIdentifier": "a meta name",
    "Register": "a register",
    "Number": "an integer",
    "Decimal": "a decimal number",
    "StringLiteral": "a string",
    "LParen": "'('",
    "RParen": "')'",
    "LBrace": "'{'",
    "RBrace": "'}'",
    "LBracket": "'['",
    "RBracket": "']'",
    "LAngle": "'<'",
    "RAngle": "'>'",
    "Comma": "','",
    "Colon": "':'",
    "Equals": "'='",
    "Newline": "a line end",
}

#: Spellings from other IRs and assembly languages, and what is written here.
ALIASES: Dict[str, str] = {
    "add": "iadd.wrap",
    "sub": "isub.wrap",
    "mul": "imul.wrap",
    "br": "branch",
    "jmp": "jump",
    "goto": "jump",
    "call": "invoke",
    "return": "ret",
    "unreachable": "trap",
    "fn": "define",
    "func": "define",
    "function": "define",
}

#: Alternatives at most this far (in edits) from a word are offered; shorter
#: words allow less, so that every word is not "close" to every other.
MAX_DISTANCE = 2


@dataclass(frozen=True)
class GrammarWords:
    token_kinds: Tuple[str, ...]
    #: keyword -> its token member
    kinds: Dict[str, str]
    #: how a message shows a keyword ('MLoad') -> the keyword ("load")
    spelled: Dict[str, str]


@functools.lru_cache(maxsize=1)
def grammar_words() -> GrammarWords:
    kinds, keywords = _sys._nk_grammar_words()
    return GrammarWords(
        tuple(kinds),
        {word: kind for word, kind, _ in keywords},
        {shown: word for word, _, shown in keywords if shown != word},
    )


@functools.lru_cache(maxsize=1)
def _mnemonics() -> Tuple[str, ...]:
    """The instruction and terminator names."""
    return tuple(sorted(w for w, kind in grammar_words().kinds.items() if kind in ("InstrOp", "TerminatorOp")))


# ---- plain words -----------------------------------------------------------

_TOKEN_KIND = re.compile(r"\btoken (\w+)")
_QUOTED = re.compile(r"'((?:[^'\\]|\\.)*)'")
_FOUND = re.compile(r"^found (?:'((?:[^'\\]|\\.)*)'|end of input) expected ")


def plain_message(message: str, found_text: Optional[str] = None) -> str:
    """A syntax error with the grammar's internal words in plain words: token
    members ("token InstrOp" -> "an instruction"), keywords under their record
    names ('MLoad' -> 'load') and '\\n' ("a line end"). The found token is
    renamed only when ``found_text``, the source's text at the error, is the
    keyword so shown: an identifier may well be spelled 'Branch'."""
    match = _FOUND.match(message)
    if match is None:
        return message
    spelled = grammar_words().spelled
    head = message[: match.end()]
    found = match.group(1)
    # An instruction is shown with its variants ('IAdd<["wrp"]>'): the source
    # has it as written.
    if found is not None and found_text and spelled.get(found.split("<", 1)[0]) == found_text.split(".", 1)[0]:
        head = f"found '{found_text}' expected "
    elif found == "\\n":
        head = "found a line end expected "
    expected = message[match.end() :]
    expected = _TOKEN_KIND.sub(lambda m: TOKEN_KIND_WORDS.get(m.group(1), m.group(0)), expected)

    def keyword(m: "re.Match[str]") -> str:
        if m.group(1) == "\\n":
            return "a line end"
        word = spelled.get(m.group(1))
        return f"'{word}'" if word is not None else m.group(0)

    return head + _QUOTED.sub(keyword, expected)


# ---- did you mean ----------------------------------------------------------


def edit_distance(a: str, b: str, limit: int = MAX_DISTANCE) -> int:
    """The Damerau-Levenshtein (optimal string alignment) distance of ``a``
    and ``b``, or ``limit + 1`` when it exceeds ``limit``; the work is bounded
    by the length of ``a`` times ``2 * limit + 1``."""
    if abs(len(a) - len(b)) > limit:
        return limit + 1
    far = limit + 1
    previous2: List[int] = []
    previous = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        current = [i] + [far] * len(b)
        low, high = max(1, i - limit), min(len(b), i + limit)
        for j in range(low, high + 1):
            cost = 0 if a[i - 1] == b[j - 1] else 1
            best = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost)
            if i > 1 and j > 1 and a[i - 1] == b[j - 2] and a[i - 2] == b[j - 1]:
                best = min(best, previous2[j - 2] + 1)
            current[j] = min(best, far)
        if min(current) > limit:
            return far
        previous2, previous = previous, current
    return min(previous[len(b)], far)


def _allowed(word: str) -> int:
    return 1 if len(word) <= 4 else MAX_DISTANCE


def closest(word: str, candidates: Iterable[str]) -> Optional[str]:
    """The one candidate nearest ``word`` within the allowed distance, or
    None, also when several are equally near: a guess among them would
    mislead as often as help. The word itself is not offered."""
    limit = _allowed(word)
    best: Optional[str] = None
    best_distance = limit + 1
    tied = False
    for candidate in dict.fromkeys(candidates):
        if candidate == word:
            continue
        distance = edit_distance(word, candidate, limit)
        if distance < best_distance:
            best, best_distance, tied = candidate, distance, False
        elif distance == best_distance:
            tied = True
    return None if tied else best


def _mnemonic_for(word: str) -> Optional[str]:
    """What ``word`` in the place of an instruction or terminator may have
    meant: an alias, or the nearest name with the word's variant kept
    (``iad.wrap`` -> ``iadd.wrap``)."""
    if word in ALIASES:
        return ALIASES[word]
    head, dot, variant = word.partition(".")
    if head in ALIASES and not dot:
        return ALIASES[head]
    mnemonics = _mnemonics()
    if head in mnemonics:
        return None
    near = closest(head, mnemonics)
    return near + dot + variant if near is not None else None


_EXPECTS_CODE = ("an instruction", "a terminator", "'branch'", "'ret'")
_VARIANT = re.compile(r"^unknown [\w -]+: (\S+) \(expected one of: ([^)]*)\)$")
_UNDEFINED_FUNCTION = re.compile(r"The (internal|external) function `([^`]*)` was referenced but not defined")
_NUMBER = re.compile(r"^-?[0-9]")


def suggestion(
    message: str, plain: str, found_text: Optional[str], functions: Callable[[], Sequence[str]]
) -> Optional[str]:
    """A "did you mean" for a message (``plain`` is it in plain words), or
    None: a near-miss instruction, terminator or keyword, a variant, a
    function name (``functions()``: those the code may call, asked for only
    when needed), or the type a constant needs."""
    found = _FOUND.match(plain)
    if found is not None and found_text:
        expected = plain[found.end() :]
        # A number where a type could start an operand: the constant's type
        # is missing (after a type, the literal itself is what is wrong).
        if _NUMBER.match(found_text) and ("immediate operand" in expected or TOKEN_KIND_WORDS["IType"] in expected):
            return f"a constant is written with its type: `i32 {found_text}`, `i64 {found_text}`, ..."
        if any(word in expected for word in _EXPECTS_CODE):
            near = _mnemonic_for(found_text)
            if near is not None:
                return f"did you mean `{near}`?"
        if found_text in ALIASES and "'define'" in expected:
            return f"did you mean `{ALIASES[found_text]}`?"
    variant = _VARIANT.match(message)
    if variant is not None:
        near = closest(variant.group(1), [v.strip() for v in variant.group(2).split(",")])
        return f"did you mean `{near}`?" if near is not None else None
    undefined = _UNDEFINED_FUNCTION.search(message)
    if undefined is not None:
        near = closest(undefined.group(2), functions())
        return f"did you mean `{near}`?" if near is not None else None
    return None


# ---- functions and sources ---------------------------------------------------

_DEFINE = re.compile(r"(?m)^[ \t]*define\b[^\n(]*?([!A-Za-z_$.][\w$.\-]*)[ \t]*\(")


def defined_functions(text: str) -> List[str]:
    """The names of the functions a source defines, in order (read from the
    headers alone, for hints: the engine has refused the source)."""
    return [m.group(1) for m in _DEFINE.finditer(text)]


def undefined_function(message: str) -> Optional[str]:
    found = _UNDEFINED_FUNCTION.search(message)
    return found.group(2) if found is not None and found.group(1) == "internal" else None


# ---- registers and labels --------------------------------------------------


@dataclass(frozen=True)
class NameSpan:
    """A register or label as the source spells it, and the bytes where it
    first appears."""

    name: str
    start: int
    end: int


@dataclass(frozen=True)
class SourceNames:
    """The source's names of the numbered registers (as numbered once read,
    and as the reader numbered them) and labels of one function."""

    registers: Tuple[NameSpan, ...]
    read_registers: Tuple[NameSpan, ...]
    labels: Tuple[NameSpan, ...]


#: A register or label a message names on its own, in backticks.
_NUMBERED = re.compile(r"`(%|block_)(\d+)`")


def numbered_names(message: str, names: SourceNames) -> List[Tuple[str, NameSpan]]:
    """Each register or label the message names by number on its own (not
    inside a quoted instruction), with the source's name for it, in order of
    first mention. A message about a name nothing defines gives the number
    reading gave it; the others give the numbers after renumbering."""
    registers = names.read_registers if "undefined name" in message else names.registers
    out: List[Tuple[str, NameSpan]] = []
    seen = set()
    for match in _NUMBERED.finditer(message):
        table = registers if match.group(1) == "%" else names.labels
        number = int(match.group(2))
        numbered = match.group(1) + match.group(2)
        if numbered in seen or number >= len(table) or not table[number].name:
            continue
        seen.add(numbered)
        if table[number].name != numbered:
            out.append((numbered, table[number]))
    return out


# ---- a diagnostic in the user's terms ----------------------------------------


@dataclass(frozen=True)
class SourceText:
    """A source of the compile: its name and text."""

    file: Optional[str]
    text: str


def _token_at(data: bytes, start: int, end: int) -> str:
    return data[max(0, start) : max(0, end)].decode("utf-8", "replace").strip()


def _occurrence(data: bytes, start: int, end: int, name: str) -> Optional[Tuple[int, int]]:
    """Bytes of ``name`` as a whole word within [start, end) of ``data``."""
    word = re.compile(rb"(?<![\w$.%-])" + re.escape(name.encode("utf-8")) + rb"(?![\w$.-])")
    found = word.search(data, start, end)
    return (found.start(), found.end()) if found is not None else None


def explained(
    diagnostics: Sequence[ParserDiagnostic],
    sources: Sequence[SourceText],
    index: int,
    names: Optional[SourceNames] = None,
) -> List[ParserDiagnostic]:
    """The ``diagnostics`` of ``sources[index]``, each with its message in
    plain words and notes: what the numbered registers and labels are called
    in the source (the first of them underlined in place of the whole code),
    a "did you mean", and where a function it cannot see is defined. The
    source is encoded once for all of them."""
    data = sources[index].text.encode("utf-8")
    return [_explained(d, data, sources, index, names) for d in diagnostics]


def _explained(
    diagnostic: ParserDiagnostic,
    data: bytes,
    sources: Sequence[SourceText],
    index: int,
    names: Optional[SourceNames],
) -> ParserDiagnostic:
    start, end = diagnostic.start, diagnostic.end
    found_text = _token_at(data, start, end)
    message = plain_message(diagnostic.message, found_text)
    notes: List[SpanNote] = []
    if names is not None:
        start, end, notes = _name_notes(diagnostic.message, names, data, start, end)
    hint = suggestion(diagnostic.message, message, found_text, lambda: _visible_functions(sources, index))
    if hint is not None:
        notes.append(SpanNote(start, end, hint))
    notes.extend(_later_definition(diagnostic.message, sources, index, start, end))
    return replace(diagnostic, start=start, end=end, message=message, notes=diagnostic.notes + tuple(notes))


def _visible_functions(sources: Sequence[SourceText], index: int) -> List[str]:
    """The functions the code of ``sources[index]`` may call."""
    return [name for source in sources[: index + 1] for name in defined_functions(source.text)]


def _name_notes(message: str, names: SourceNames, data: bytes, start: int, end: int) -> Tuple[int, int, List[SpanNote]]:
    """A note for each numbered name, at its use in the code concerned (else
    where it first appears); the span narrowed to the first one's use."""
    notes: List[SpanNote] = []
    narrowed: Optional[Tuple[int, int]] = None
    for numbered, named in numbered_names(message, names):
        used = _occurrence(data, start, end, named.name)
        at = used or (named.start, named.end)
        if narrowed is None and used is not None:
            narrowed = used
        notes.append(SpanNote(at[0], at[1], f"`{numbered}` is `{named.name}` here"))
    if narrowed is not None:
        start, end = narrowed
    return start, end, notes


def _later_definition(message: str, sources: Sequence[SourceText], index: int, start: int, end: int) -> List[SpanNote]:
    """For a call of a function a later source defines: where, and why it
    does not count."""
    name = undefined_function(message)
    if name is None:
        return []
    for later in sources[index + 1 :]:
        match = next((m for m in _DEFINE.finditer(later.text) if m.group(1) == name), None)
        if match is None:
            continue
        prefix = later.text[: match.start(1)].encode("utf-8")
        at = len(prefix)
        shown = later.file or "<unnamed>"
        return [
            SpanNote(
                at,
                at + len(name.encode("utf-8")),
                f"`{name}` is defined in a later source, {shown}: a source sees only the functions of "
                "itself and of the sources before it; give the sources in another order",
                later.file,
                later.text,
            )
        ]
    return []
