"""The read-only module view: what it shows of functions, blocks,
instructions, operands and types; that it agrees with the disassembly line
for line; and that an untrusted container cannot make it crash or grow
without bound."""

import dataclasses
import struct
from decimal import Decimal

import pytest

import nkpi
from conftest import ROOT, VALID_SOURCE, generated_source, least_times_in_turns

EXAMPLES = sorted((ROOT / "examples").glob("*.nkir"))


@pytest.fixture(scope="module")
def valid_view():
    data = nkpi.compile_string(VALID_SOURCE, "valid.nkir")
    return data, nkpi.inspect(data)


def test_functions_come_in_uuid_order_with_their_signatures(valid_view):
    data, view = valid_view
    assert view.source_names == ("valid.nkir",)
    assert [f.name for f in view.functions] == nkpi.Engine().function_names(data)
    assert [f.uuid for f in view.functions] == sorted(f.uuid for f in view.functions)
    twice = view.function("twice")[0]
    assert [(p.register, str(p.type)) for p in twice.parameters] == [(0, "i64")]
    assert str(twice.return_type) == "i64"
    assert (twice.meta, twice.visibility, twice.calling_convention, twice.link_uuid) == (False, None, None, None)
    assert twice.header == "define i64 twice(%0: i64)" and twice.comments == ()
    assert view.external_functions == ()


def test_blocks_instructions_and_operands_of_a_loop(valid_view):
    _, view = valid_view
    count = view.function("count")[0]
    assert [b.label for b in count.blocks] == [0, 1, 2, 3]
    assert [b.successors for b in count.blocks] == [(1,), (2, 3), (1,), ()]
    assert [b.terminator.opcode for b in count.blocks] == ["jump", "branch", "jump", "ret"]
    phi, compare = count.block(1).instructions
    assert (phi.opcode, phi.dest, str(phi.type), phi.variant) == ("phi", 1, "i64", None)
    # The operands are the incoming values; the field keeps them with their labels.
    assert [o.kind for o in phi.operands] == ["int", "register"]
    (zero, from_entry), (looped, from_body) = phi.fields["values"]
    assert (zero.value, str(zero.type), from_entry, looped.register, from_body) == (0, "i64", 0, 3, 2)
    assert (compare.opcode, compare.variant, str(compare.type)) == ("icmp", "ult", "i1")
    assert [str(o) for o in compare.operands] == ["%1", "%0"]
    assert list(compare.fields) == ["dest", "ty", "lhs", "rhs", "variant"]
    call = count.block(2).instructions[0]
    callee = call.operands[0]
    assert (callee.kind, callee.function_name, callee.external) == ("function", "twice", False)
    assert view.by_uuid(callee.function) is view.function("twice")[0]
    assert call.fields["cconv"] is None and call.fields["dest"] == 3
    branch = count.block(1).terminator
    assert [str(o) for o in branch.operands] == ["%2"] and branch.text == "branch %2, block_2, block_3"


def test_types_lead_to_the_registry_entries(valid_view):
    _, view = valid_view
    i64 = view.function("twice")[0].return_type
    assert i64.uuid in view.types and view.types[i64.uuid] is i64  # one object per type
    assert (i64.kind, i64.components) == ("primary", ())
    # Stored references are version 6 (time-ordered).
    assert all(uuid[14] == "6" for uuid in view.types)


def test_aggregates_constants_and_meta_instructions():
    source = """
define {i32, [ 2 x fp64 ]} pair(%n: i32) {
entry:
  %a: {i32, [ 2 x fp64 ]} = insertvalue {i32, [ 2 x fp64 ]} undef, %n, i32 0
  %big: i128 = iadd.wrap i128 170141183460469231731687303715884105727, i128 -5
  %f: fp64 = fadd fp64 1.50, fp64 -2.5e-3
  ret %a
}

define fp64 !profile(%x: i64) {
entry:
  %c: i1 = icmp.ne %x, i64 0
  %p: fp64 = !prob.prb %c
  %n: i32 = !analysis.icnt i32 512
  %t: i2 = !analysis.term.reach entry
  ret %p
}
"""
    view = nkpi.inspect(nkpi.compile_string(source))
    pair = view.function("pair")[0]
    struct_type = pair.return_type
    assert (struct_type.kind, struct_type.text) == ("struct", "{i32, [ 2 x fp64 ]}")
    array_type = view.types[struct_type.components[1]]
    assert (array_type.kind, array_type.text) == ("array", "[ 2 x fp64 ]")
    insert, add, fadd = pair.blocks[0].instructions
    assert insert.operands[0].kind == "undef" and insert.operands[0].type is struct_type
    assert insert.fields["indices"] == (0,)
    assert [o.value for o in add.operands] == [2**127 - 1, -5]
    assert [o.value for o in fadd.operands] == [Decimal("1.50"), Decimal("-2.5e-3")]
    assert str(fadd.operands[0].value) == "1.50"  # as written, trailing zero kept

    profile = view.function("profile")[0]
    assert profile.meta and profile.display_name == "profile"
    _, prob, count, term = profile.blocks[0].instructions
    assert (prob.opcode, prob.variant, prob.meta) == ("!prob", "prb", True)
    assert prob.fields["operand"][0] == "prb" and prob.operands[0].register == 1
    assert (count.variant, count.fields["statistic"]) == ("icnt", ("icnt", 512))
    assert term.fields["statistic"] == ("term", "reach", (0,))


@pytest.mark.parametrize("path", EXAMPLES, ids=lambda p: p.name)
def test_the_view_lays_out_as_the_disassembly(path):
    """Every line the view carries (comments, headers, instructions,
    terminators) is the line the disassembler prints, in its place."""
    data = nkpi.compile_files([path])
    view = nkpi.inspect(data)
    lines = []
    for function in view.functions:
        lines += ["", *function.comments, function.header + " {"]
        for block in function.blocks:
            lines.append(f"{block.name}:")
            lines += ["  " + i.text for i in block.instructions] + ["  " + block.terminator.text]
        lines.append("}")
    assert "\n".join(lines[1:]) + "\n" == nkpi.Engine().disassemble(data)
    for function in view.functions:
        for block in function.blocks:
            for i in block.instructions:
                if i.dest is not None:
                    assert i.text.startswith(f"%{i.dest}: {i.type} = {i.opcode}")


def test_views_are_frozen(valid_view):
    _, view = valid_view
    with pytest.raises(dataclasses.FrozenInstanceError):
        view.functions[0].name = "other"  # type: ignore[misc]
    with pytest.raises(dataclasses.FrozenInstanceError):
        view.functions[0].blocks[0].terminator.opcode = "trap"  # type: ignore[misc]


# ---- untrusted containers ----


def zstd_raw_frame(payload):
    """A zstd frame of uncompressed blocks (no library needed to write one)."""
    out = bytearray(struct.pack("<I", 0xFD2FB528)) + bytes([0x00, 0x38])  # no content size; 128 KiB window
    chunks = [payload[k : k + 65536] for k in range(0, len(payload), 65536)] or [b""]
    for index, chunk in enumerate(chunks):
        last = index == len(chunks) - 1
        out += (len(chunk) << 3 | int(last)).to_bytes(3, "little") + chunk
    return bytes(out)


def container_with_types(entries):
    """A container of an empty module whose registry holds `entries`: (16
    reference bytes, encoded type bytes)."""
    header = nkpi.compile_string("").split(b"\x00", 1)[0] + b"\x00"
    payload = struct.pack("<I", 0) + struct.pack("<II", 0, 0) + struct.pack("<Q", len(entries))
    payload += b"".join(ref + encoded for ref, encoded in entries)
    return header + zstd_raw_frame(payload)


def ref(n):
    return bytes(15) + bytes([n])


def doubling_types(depth):
    """i8, then {t, t} of the previous type t, `depth` times: the last one's
    text is 2^depth times as long as its entry."""
    entries = [(ref(0), b"\x00\x00" + struct.pack("<I", 8))]
    for k in range(1, depth + 1):
        entries.append((ref(k), b"\x02" + struct.pack("<I", 2) + ref(k - 1) * 2 + b"\x00"))
    return container_with_types(entries)


def test_a_crafted_registry_is_shown_as_it_is():
    view = nkpi.inspect(doubling_types(2))
    assert [(t.kind, t.text) for t in view.types.values()] == [
        ("primary", "i8"),
        ("struct", "{i8, i8}"),
        ("struct", "{{i8, i8}, {i8, i8}}"),
    ]


def test_types_of_exponential_text_are_refused_not_built():
    data = doubling_types(60)
    assert len(data) < 4000  # a few kilobytes standing for 2^60 characters
    refused = r"^Failed to inspect module: the module's view would be larger than \d+ bytes$"
    with pytest.raises(RuntimeError, match=refused):
        nkpi.inspect(data)


@pytest.mark.parametrize(
    "data, reason",
    [(b"", "failed to fill whole buffer"), (b"not a module", "Invalid magic bytes in compiled module storage")],
)
def test_bytes_that_are_no_container_are_refused(data, reason):
    # The reader's own text, as the disassembler reports it.
    header = "An unknown error occurred: Failed to read compiled module storage header: "
    with pytest.raises(RuntimeError) as caught:
        nkpi.inspect(data)
    assert str(caught.value) == "Failed to inspect module: " + header + reason
    with pytest.raises(RuntimeError) as disassembling:
        nkpi.Engine().disassemble(data)
    assert str(disassembling.value) == "Failed to disassemble module: " + header + reason


def test_no_prefix_of_a_container_crashes_the_view():
    data = nkpi.compile_files([ROOT / "examples" / "meta.nkir"])
    for end in range(len(data)):
        with pytest.raises(RuntimeError, match="^Failed to inspect module: "):
            nkpi.inspect(data[:end])


@pytest.mark.growth
def test_inspecting_takes_linear_time():
    small_data = nkpi.compile_string(generated_source(1500))
    large_data = nkpi.compile_string(generated_source(12000))
    small, large = least_times_in_turns(lambda: nkpi.inspect(small_data), lambda: nkpi.inspect(large_data))
    assert large <= 16 * small, (small, large)
