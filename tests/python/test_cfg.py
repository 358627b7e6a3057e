"""Control-flow graphs: reading a module (through its view, or a printout)
into blocks and edges, the dot text drawn from it (escaping included), and
the `nkpi cfg` command."""

import contextlib
import os
import re
import shutil
import subprocess
import sys

import pytest

import nkpi
from conftest import ROOT, generated_source, least_times_in_turns
from nkpi.cfg import PrintoutError, UnknownFunctionError, control_flow_dot, parse_printout

FIB = ROOT / "examples" / "fib.nkir"
DOT = shutil.which("dot")

# The fib example's loops: entry -> loop, loop -> body (true) / exit (false), body -> loop.
LOOP_EDGES = {
    ("block_0", "block_1", None),
    ("block_1", "block_2", "true"),
    ("block_1", "block_3", "false"),
    ("block_2", "block_1", None),
}


# ---- reading dot text back, as far as the tests need ----

_QUOTED = r'"((?:[^"\\]|\\.)*)"'
_CLUSTER = re.compile(r"^  subgraph cluster_(\d+) \{\n    label=" + _QUOTED + ";$", re.M)
_NODE = re.compile(r"^    (f\d+_\w+) \[label=" + _QUOTED + r"(.*)\];$", re.M)
_EDGE = re.compile(r"^    (f\d+_\w+) -> (f\d+_\w+)(?: \[label=" + _QUOTED + r"\])?;$", re.M)


def dot_unescape(text):
    """A quoted dot label as its lines: \\l ends a line, a backslash keeps
    the character after it."""
    lines, current, i = [], [], 0
    while i < len(text):
        if text[i] == "\\":
            if text[i + 1] == "l":
                lines.append("".join(current))
                current = []
            else:
                current.append(text[i + 1])
            i += 2
        else:
            current.append(text[i])
            i += 1
    assert not current, f"a label line without its \\l: {text!r}"
    return lines


def read_graph(dot_text):
    """{function title: {"nodes": {block label: attributes}, "edges": {(from, to, label)}}}."""
    assert dot_text.startswith("digraph cfg {\n") and dot_text.endswith("}\n")
    titles = {m.group(1): dot_unescape(m.group(2))[-1] for m in _CLUSTER.finditer(dot_text)}
    graphs = {title: {"nodes": {}, "edges": set()} for title in titles.values()}
    blocks = {}
    for m in _NODE.finditer(dot_text):
        cluster = m.group(1)[1:].split("_")[0]
        label = dot_unescape(m.group(2))[0].rstrip(":")
        blocks[m.group(1)] = label
        graphs[titles[cluster]]["nodes"][label] = m.group(3)
    for m in _EDGE.finditer(dot_text):
        cluster = m.group(1)[1:].split("_")[0]
        graphs[titles[cluster]]["edges"].add((blocks[m.group(1)], blocks[m.group(2)], m.group(3)))
    return graphs


def test_fib_graph_has_every_block_and_labelled_edge():
    data = nkpi.compile_files([FIB])
    dot_text = control_flow_dot(data)
    assert control_flow_dot(nkpi.Engine().disassemble(data)) == dot_text  # a printout draws the same
    graphs = read_graph(dot_text)
    assert set(graphs) == {"define i64 fib(%0: i64)", "define i64 main()", "define i64 square(%0: i64)"}
    for title in ("define i64 fib(%0: i64)", "define i64 main()"):
        assert set(graphs[title]["nodes"]) == {"block_0", "block_1", "block_2", "block_3"}
        assert graphs[title]["edges"] == LOOP_EDGES
    assert set(graphs["define i64 square(%0: i64)"]["nodes"]) == {"block_0"}
    assert graphs["define i64 square(%0: i64)"]["edges"] == set()
    # The entry block, and only it, is drawn bold.
    for graph in graphs.values():
        assert {label for label, attributes in graph["nodes"].items() if "style=bold" in attributes} == {"block_0"}


def test_node_labels_list_the_block_line_by_line():
    text = nkpi.Engine().disassemble(nkpi.compile_files([FIB]))
    fib = next(f for f in parse_printout(text) if f.name == "fib")
    assert [b.label for b in fib.blocks] == ["block_0", "block_1", "block_2", "block_3"]
    loop = fib.blocks[1]
    assert loop.instructions[-1] == "%4: i1 = icmp.ult %1, %0"
    assert loop.terminator == "branch %4, block_2, block_3"
    assert loop.successors == [("block_2", "true"), ("block_3", "false")]
    node = re.search(r'f0_b1 \[label="(.*?)"\]', control_flow_dot(text, function="fib")).group(1)
    assert dot_unescape(node) == ["block_1:", *("  " + i for i in loop.instructions), "  " + loop.terminator]


def test_a_branch_to_one_block_on_both_sides_keeps_both_edges():
    source = "define void f(%c: i1) {\nentry:\n  branch %c, next, next\nnext:\n  ret void\n}\n"
    graphs = read_graph(control_flow_dot(nkpi.compile_string(source)))
    assert graphs["define void f(%0: i1)"]["edges"] == {
        ("block_0", "block_1", "true"),
        ("block_0", "block_1", "false"),
    }


def test_the_graph_agrees_with_a_large_generated_printout():
    text = nkpi.Engine().disassemble(nkpi.compile_string(generated_source(3000)))
    functions = parse_printout(text)
    lines = text.split("\n")
    assert len(functions) == sum(line.startswith("define ") for line in lines)
    assert sum(len(f.blocks) for f in functions) == sum(line.startswith("block_") for line in lines)
    edges = sum(len(b.successors) for f in functions for b in f.blocks)
    assert edges == sum(2 * line.startswith("  branch ") + line.startswith("  jump ") for line in lines)
    assert all(b.terminator is not None for f in functions for b in f.blocks)


# ---- printouts the compiler does not make but the printer can ----

# A module read from a container: a function renamed because its stored name
# does not read back (real name in a comment), an external declaration whose
# name needs quoting, a type of an extension with parameters (parentheses
# before the function name), an empty function, and a meta-function.
ODD_NAME = 'a"b\\c{d}<e>|f\ng'
ODD_PRINTOUT = r"""; external cc void "x\ndefine void y() {"() written as ext_01000000000000000000000000000000

; name "a\"b\\c{d}<e>|f\ng"
; link uuid 00000000-0000-0000-0000-000000000007
define ext<00000000-0000-0000-0000-000000000009>(1, 2) hidden cc10 anon_0000000000000000000000000000000a(%0: {i32, <4 x i32>}) {
block_0:
  %1: <4 x i32> = extractvalue %0, i32 1
  branch {i1, i1} undef, block_1, block_2
block_1:
  invoke ptr external ext_01000000000000000000000000000000 ; calling convention fastcc
  jump label block_7
block_2:
  trap
}

define void empty() {
}

define void !prop.x(%0: i32) {
block_0:
  ret void
}
"""


def test_printer_forms_are_read():
    renamed, empty, meta = parse_printout(ODD_PRINTOUT)
    assert renamed.name == "anon_0000000000000000000000000000000a"
    assert (renamed.stored_name, renamed.meta) == (ODD_NAME, False)
    assert renamed.comments[0].startswith("; name ")
    # The condition's commas do not hide the labels; the diagnostic jump form reads too.
    assert [b.successors for b in renamed.blocks] == [
        [("block_1", "true"), ("block_2", "false")],
        [("block_7", None)],
        [],
    ]
    assert renamed.blocks[1].instructions == [
        "invoke ptr external ext_01000000000000000000000000000000 ; calling convention fastcc"
    ]
    assert (empty.name, empty.blocks) == ("empty", [])
    assert (meta.name, meta.meta, meta.display_name) == ("prop.x", True, "!prop.x")


def test_special_characters_survive_escaping():
    dot_text = control_flow_dot(ODD_PRINTOUT)
    # Every quoted string of the dot text ends where it should, and reads back
    # to exactly the printout's lines.
    labels = re.findall(r"label=" + _QUOTED, dot_text)
    assert all(not re.search(r"(?<!\\)(?:\\\\)*[{}<>|]", label) for label in labels), labels
    title = next(dot_unescape(label) for label in labels if "; name" in label)
    assert title == [*ODD_PRINTOUT.split("\n")[2:4], ODD_PRINTOUT.split("\n")[4].removesuffix(" {")]
    assert '\\"a\\\\\\"b\\\\\\\\c\\{d\\}\\<e\\>\\|f\\\\\\\\ng\\"' not in dot_text  # not escaped twice
    assert 'a\\\\\\"b\\\\\\\\c\\{d\\}\\<e\\>\\|f\\\\ng' in dot_text
    # The missing target is drawn dashed inside the cluster, the empty
    # function as a note, so neither vanishes.
    assert 'f0_m0 [label="block_7 (no such block)\\l", style=dashed];' in dot_text
    assert "f0_b1 -> f0_m0;" in dot_text
    assert 'f1_empty [label="(no blocks)\\l", shape=plaintext];' in dot_text
    if DOT:
        drawn = subprocess.run([DOT, "-Tsvg"], input=dot_text, capture_output=True, text=True, timeout=60)
        assert drawn.returncode == 0, drawn.stderr
        assert "; name &quot;a\\&quot;b\\\\c{d}&lt;e&gt;|f\\ng&quot;</text>" in drawn.stdout
        assert "branch {i1, i1} undef, block_1, block_2" in drawn.stdout


@pytest.mark.parametrize(
    "text, message",
    [
        ("define void f() {\nblock_0:\n  ret void\n", "ends inside function 'f'"),
        ("define void f() {\n  ret void\n}\n", "line 2: an instruction before the first block label"),
        ("define void f() {\nblock_0:\n\n}\n", "line 3: expected a block label"),
        ("ret void\n", "line 1: expected a function header, found 'ret void'"),
        ("define void () {\n}\n", "line 1: no function name"),
        ("define f() {\n}\n", "line 1: no function name"),
        ("define void x" + "y" * 1000 + " {\n}\n", "line 1: no function name in 'define void xyyy"),
    ],
)
def test_text_the_printer_does_not_write_is_refused_with_its_line(text, message):
    with pytest.raises(PrintoutError, match=re.escape(message)):
        parse_printout(text)


def test_no_prefix_of_a_printout_crashes_the_reader():
    text = nkpi.Engine().disassemble(nkpi.compile_files([FIB])) + ODD_PRINTOUT
    for end in range(len(text) + 1):
        with contextlib.suppress(PrintoutError):
            control_flow_dot(text[:end])


@pytest.mark.parametrize(
    "name, titles",
    [
        ("fib", ["define i64 fib(%0: i64)"]),
        ("prop.x", ["define void !prop.x(%0: i32)"]),
        ("!prop.x", ["define void !prop.x(%0: i32)"]),
        (
            ODD_NAME,
            [
                "define ext<00000000-0000-0000-0000-000000000009>(1, 2) hidden cc10 "
                "anon_0000000000000000000000000000000a(%0: {i32, <4 x i32>})"
            ],
        ),
    ],
)
def test_function_selects_by_written_or_stored_name(name, titles):
    text = nkpi.Engine().disassemble(nkpi.compile_files([FIB])) + "\n" + ODD_PRINTOUT
    assert list(read_graph(control_flow_dot(text, function=name))) == titles


def test_functions_sharing_a_stored_name_are_selected_together():
    source = "define void twin() {\nentry:\n  ret void\n}\n"
    info = nkpi.api.ModuleSourceInfo
    data = nkpi.Engine().compile([info(nkpi.api.ModuleSourceType.ASSEMBLY, n, source) for n in ("a", "b")])
    text = nkpi.Engine().disassemble(data)
    titles = list(read_graph(control_flow_dot(text, function="twin")))
    assert len(titles) == 2 and all("anon_" in title for title in titles)
    # The container, read through its view, draws exactly what its printout does.
    assert control_flow_dot(data, function="twin") == control_flow_dot(text, function="twin")
    assert control_flow_dot(data) == control_flow_dot(text)


def test_an_unknown_function_lists_the_names_there_are():
    with pytest.raises(UnknownFunctionError) as caught:
        control_flow_dot(ODD_PRINTOUT, function="!empty")
    assert caught.value.available == ["!prop.x", f"anon_0000000000000000000000000000000a ({ODD_NAME!r})", "empty"]
    assert "no function named '!empty'; available: !prop.x, anon_" in str(caught.value)
    with pytest.raises(UnknownFunctionError, match="available: none"):
        control_flow_dot("", function="f")


def many_blocks(blocks):
    lines = ["define void f(%0: i1) {"]
    for k in range(blocks):
        lines += [f"block_{k}:", f"  %{k + 1}: {{i32, <4 x i32>}} = load %0, align 4"]
        lines.append(f"  branch %0, block_{k + 1}, block_{k}" if k + 1 < blocks else "  ret void")
    return "\n".join([*lines, "}", ""])


def long_lines(size):
    """One function whose lines grow instead: an escaped stored name, and a
    return type of many parenthesised types ahead of the name."""
    ext = "ext<00000000-0000-0000-0000-000000000009>(1)"
    escaped = 'a\\"' * size
    return (
        f'; name "{escaped}"\n'
        f"define {{{', '.join([ext] * (size // 10))}}} anon_{'0' * 32}() {{\n"
        "block_0:\n  ret void\n}\n"
    )


@pytest.mark.growth
@pytest.mark.parametrize("printout, size", [(many_blocks, 2000), (long_lines, 20000)])
def test_reading_and_drawing_take_linear_time(printout, size):
    small_text, large_text = printout(size), printout(8 * size)
    small, large = least_times_in_turns(lambda: control_flow_dot(small_text), lambda: control_flow_dot(large_text))
    assert large <= 16 * small, (small, large)


# ---- the command ----


def nkpi_cfg(*args, cwd, stdin=None, env=None):
    return subprocess.run(
        [sys.executable, "-m", "nkpi", "cfg", *map(str, args)],
        cwd=cwd,
        input=stdin,
        capture_output=True,
        timeout=120,
        env=env,
    )


@pytest.fixture
def fib_module(tmp_path):
    path = tmp_path / "fib.nkmod"
    path.write_bytes(nkpi.compile_files([FIB]))
    return path


@pytest.mark.parametrize("kind", ["source", "module", "source on stdin", "module on stdin"])
def test_command_reads_sources_modules_and_stdin(kind, fib_module, tmp_path):
    path = FIB if kind.startswith("source") else fib_module
    if kind.endswith("stdin"):
        result = nkpi_cfg("-", "-o", "-", cwd=tmp_path, stdin=path.read_bytes())
    else:
        result = nkpi_cfg(path, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    # A source compiles to new UUIDs, so its functions may come in another order.
    assert read_graph(result.stdout.decode()) == read_graph(control_flow_dot(fib_module.read_bytes()))


def test_command_writes_dot_files_and_selects_functions(fib_module, tmp_path):
    result = nkpi_cfg(fib_module, "--function", "square", "-o", "square.dot", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == b""
    assert list(read_graph((tmp_path / "square.dot").read_text())) == ["define i64 square(%0: i64)"]

    result = nkpi_cfg(fib_module, "--function", "cube", "-o", "cube.dot", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stderr.decode() == "nkpi: error: no function named 'cube'; available: fib, main, square\n"
    assert not (tmp_path / "cube.dot").exists()


@pytest.mark.skipif(DOT is None, reason="Graphviz's dot is not installed")
def test_command_draws_svg(fib_module, tmp_path):
    result = nkpi_cfg(fib_module, "-o", "fib.svg", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    svg = (tmp_path / "fib.svg").read_text()
    assert "<svg" in svg and "</svg>" in svg
    assert svg.count("<svg") == 1  # one picture for the whole module
    assert "branch %4, block_2, block_3" in svg and "define i64 square(%0: i64)" in svg


def test_command_without_graphviz_says_so(fib_module, tmp_path):
    empty = tmp_path / "no-tools"
    empty.mkdir()
    env = dict(os.environ, PATH=str(empty))
    result = nkpi_cfg(fib_module, "-o", "fib.svg", cwd=tmp_path, env=env)
    assert result.returncode == 1
    assert result.stderr.decode() == (
        "nkpi: error: cannot write SVG: Graphviz's `dot` program was not found; write a .dot file instead\n"
    )
    assert not (tmp_path / "fib.svg").exists()


@pytest.mark.parametrize(
    "content, expected",
    [
        (b"define void f() {\nentry:\n  ret 1 2\n}\n", "bad.nkir:3:7: error: found '1' expected register"),
        (b"ok\xff\xfe not text", "nkpi: error: bad.nkir is not UTF-8 text: invalid byte at offset 2\n"),
        # A container is read through the module view, whose failures say so.
        (b"\x7fNKMODIR=0.1.2\x00broken", "nkpi: error: Failed to inspect module: "),
    ],
)
def test_command_reports_what_cannot_be_drawn(content, expected, tmp_path):
    (tmp_path / "bad.nkir").write_bytes(content)
    result = nkpi_cfg("bad.nkir", cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout == b""
    assert result.stderr.decode().startswith(expected), result.stderr


@pytest.mark.parametrize(
    "raw, shown",
    [
        ("\x1b[2J", "\\\\x1b[2J"),
        ("\x85next", "\\\\x85next"),
        ("abc\u202edef", "abc\\\\u202edef"),
        ("\u2066x\u2069", "\\\\u2066x\\\\u2069"),
        ("a\tb", "a\\\\x09b"),  # a label's lines are laid out by dot, not by tabs
    ],
)
def test_dot_text_carries_no_control_or_bidirectional_character(raw, shown):
    """dot text may be printed on a terminal, and a drawn label must read as
    it is: every control and bidirectional control becomes a visible code."""
    from nkpi.cfg import _dot_text

    assert _dot_text(raw) == shown
