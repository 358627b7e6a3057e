"""Messages in the user's terms: plain words for the grammar's, "did you
mean", the source's names of numbered registers and labels, functions of
later sources, and the syntax errors past a source's first grammar error.
The engine's own text stays as it is, in ``engine_message``."""

import pytest

import nkpi
from conftest import least_times_in_turns
from nkpi import _sys
from nkpi.api import ModuleSourceInfo, ModuleSourceType
from nkpi.explain import TOKEN_KIND_WORDS, closest, edit_distance, plain_message
from nkpi.recovery import MAX_RECOVERIES


def failure(text, filename="m.nkir"):
    with pytest.raises(nkpi.CompileError) as caught:
        nkpi.compile_string(text, filename)
    return caught.value


def failure_of(*texts):
    sources = [ModuleSourceInfo(ModuleSourceType.ASSEMBLY, f"s{i}.nkir", t) for i, t in enumerate(texts)]
    with pytest.raises(nkpi.CompileError) as caught:
        nkpi.Engine().compile(sources)
    return caught.value


def notes(error):
    return [note.message for d in error.diagnostics for note in d.notes]


def function(body, params="%a: i32", name="f"):
    return f"define i32 {name}({params}) {{\nentry:\n{body}}}\n"


# ---- plain words -------------------------------------------------------------


def test_every_token_member_has_plain_words():
    kinds, _ = _sys._nk_grammar_words()
    assert set(kinds) == set(TOKEN_KIND_WORDS), "a token member without plain words, or words for none"


def test_every_keyword_is_shown_as_written():
    _, keywords = _sys._nk_grammar_words()
    assert {"load", "ret", "branch", "iadd", "define"} <= {word for word, _, _ in keywords}
    for word, kind, shown in keywords:
        plain = plain_message(f"found '{shown}' expected 'Ret', or token {kind}", word)
        assert plain == f"found '{word}' expected 'ret', or {TOKEN_KIND_WORDS[kind]}", (word, kind, shown)


@pytest.mark.parametrize(
    "message, found, plain",
    [
        (
            "found 'next' expected token Register, token InstrOp, '\\n', 'Branch', 'Trap', 'Jump', or 'Ret'",
            "next",
            "found 'next' expected a register, an instruction, a line end, 'branch', 'trap', 'jump', or 'ret'",
        ),
        ("found 'MLoad' expected label", "load", "found 'load' expected label"),
        # An identifier spelled like a record name is not renamed.
        ("found 'MLoad' expected label", "MLoad", "found 'MLoad' expected label"),
        ("found '\\n' expected ':'", "", "found a line end expected ':'"),
        ("found end of input expected '}'", "", "found end of input expected '}'"),
        ("Type mismatch in instruction `ret void`", "ret void", "Type mismatch in instruction `ret void`"),
    ],
)
def test_plain_message(message, found, plain):
    assert plain_message(message, found) == plain


def test_syntax_errors_are_shown_in_plain_words_and_the_engine_text_is_kept():
    error = failure(function("  %b: i32 = iadd.wrap %a, %a\nnext:\n  ret %b\n"))
    [shown] = error.diagnostics
    assert "an instruction" in shown.message and "token InstrOp" not in shown.message
    assert "token InstrOp" in error.engine_message
    assert error.engine_message.startswith("Failed to compile module: ")


# ---- did you mean ----------------------------------------------------------------


@pytest.mark.parametrize(
    "a, b, distance",
    [
        ("iadd", "iadd", 0),
        ("iad", "iadd", 1),
        ("branhc", "branch", 1),
        ("helpr", "helper", 1),
        ("abc", "xyz", 3),
        ("a", "abcdef", 3),
        ("", "ab", 2),
    ],
)
def test_edit_distance(a, b, distance):
    assert edit_distance(a, b) == distance
    assert edit_distance(b, a) == distance


@pytest.mark.parametrize(
    "word, candidates, expected",
    [
        ("helpr", ["main", "helper"], "helper"),
        ("helper", ["helper"], None),  # the word itself is no suggestion
        ("lt", ["ult", "slt", "eq"], None),  # a tie is no suggestion
        ("zzzz", ["iadd", "load"], None),
        ("ld", ["load", "ld2"], "ld2"),
    ],
)
def test_closest(word, candidates, expected):
    assert closest(word, candidates) == expected


@pytest.mark.parametrize(
    "body, hint",
    [
        ("  %b: i32 = iad.wrap %a, %a\n  ret %b\n", "did you mean `iadd.wrap`?"),
        ("  %b: i32 = add %a, %a\n  ret %b\n", "did you mean `iadd.wrap`?"),
        ("  %c: i1 = icmp.eq %a, %a\n  br %c, entry, entry\n", "did you mean `branch`?"),
        ("  %b: i32 = call ptr f, %a\n  ret %b\n", "did you mean `invoke`?"),
        ("  %b: i32 = iadd.wrp %a, %a\n  ret %b\n", "did you mean `wrap`?"),
        ("  %b: i32 = iadd.wrap %a, 1\n  ret %b\n", "a constant is written with its type: `i32 1`"),
        ("  %b: i32 = invoke ptr helpr, %a\n  ret %b\n", "did you mean `helper`?"),
    ],
)
def test_did_you_mean(body, hint):
    error = failure(function("  ret %a\n", name="helper") + function(body))
    assert any(note.startswith(hint) for note in notes(error)), notes(error)


def test_no_guess_for_a_word_far_from_every_name():
    error = failure(function("  %b: i32 = frobnicate %a, %a\n  ret %b\n"))
    assert not any("did you mean" in note for note in notes(error))


# ---- registers and labels by their source names ---------------------------------


@pytest.mark.parametrize(
    "body, note, marked",
    [
        ("  %b: i32 = iadd.wrap %a, %c\n  ret %b\n", "`%1` is `%c` here", "%c"),
        ("  jump nope\n", "`block_1` is `nope` here", "nope"),
        ("  %b: i32 = iadd.wrap %a, %a\n  ret %zz\n", "`%2` is `%zz` here", "%zz"),
    ],
)
def test_numbered_names_are_named_and_underlined(body, note, marked):
    text = function(body)
    error = failure(text)
    [shown] = error.diagnostics
    assert [n.message for n in shown.notes] == [note]
    line = text.splitlines()[shown.line - 1]
    assert line[shown.column - 1 : shown.end_column - 1] == marked
    assert shown.message in error.engine_message  # the engine's text, unchanged
    assert note in str(error)


# ---- functions of later sources ------------------------------------------------


def test_a_function_of_a_later_source_is_pointed_at():
    caller = function("  %b: i32 = invoke ptr helper, %a\n  ret %b\n")
    error = failure_of(caller, function("  ret %a\n", name="helper"))
    [shown] = error.diagnostics
    [note] = shown.notes
    assert note.message.startswith("`helper` is defined in a later source, s1.nkir")
    assert (note.file, note.line) == ("s1.nkir", 1)
    assert "did you mean" not in str(error)


# ---- past the first grammar error ------------------------------------------------


def test_each_function_with_a_grammar_error_is_reported():
    text = (
        function("  %b = iadd.wrap %a, %a\n  ret %b\n")
        + function("  ret %a\n", name="fine")
        + function("  %c: i32 = iadd.wrap %a %a\n  ret %c\n", name="g")
    )
    error = failure(text)
    assert error.engine_message.count("ParserError {") == 1  # the engine's own list
    assert [d.line for d in error.diagnostics] == [3, 12]
    assert str(error).count("m.nkir:") == 2


def test_recovery_is_capped():
    text = "".join(function("  %b = iadd.wrap %a, %a\n  ret %b\n", name=f"f{i}") for i in range(MAX_RECOVERIES + 10))
    assert len(failure(text).diagnostics) == MAX_RECOVERIES + 1


@pytest.mark.growth
def test_recovery_stays_linear():
    def run(count):
        bad = function("  %b = iadd.wrap %a, %a\n  ret %b\n", name="bad")
        good = "".join(function("  ret %a\n", name=f"f{i}") for i in range(count))
        text = bad + good + function("  %b = iadd.wrap %a, %a\n  ret %b\n", name="late")
        return lambda: failure(text)

    small, large = least_times_in_turns(run(500), run(4000))
    assert large / small < 24, (small, large)


def test_lexing_errors_are_not_repeated():
    text = function("  %b: i0 = iadd.wrap %a, %a\n  ret %b\n") + function("  %c = ret\n", name="g")
    error = failure(text)
    positions = [(d.line, d.column, d.message) for d in error.diagnostics]
    assert len(positions) == len(set(positions))
