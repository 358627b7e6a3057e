// Warnings about sources that compile: each warning at the code it concerns,
// with its notes, and none for sound programs.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "nkinstr/assembly/lint/lint_sources.hpp"
#include "nkinstr/tests/growth.hpp"

using namespace nkinstr;

namespace {

// Turns a span into the text it covers, with the spacing at both ends removed, so that expected
// code can be written as it reads: a span over "  ret %v\n" compares equal to "ret %v". Only the
// ends are cut; spacing inside the span stays and has to match.
std::string trimmed(std::string_view source, SourceSpan span) {
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and this function has
    // to return a string. A bad span is therefore reported and the code below still runs.
    EXPECT_LE(span.start, span.end);
    EXPECT_LE(span.end, source.size());
    // With a start past the end of the source, substr throws; with an end past it, substr stops at
    // the source's last byte.
    std::string_view text = source.substr(span.start, span.end - span.start);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    // The copy lets the result outlive the source text that the view points into.
    return std::string(text);
}

// One warning as a test reads it: its name, the code it marks, its message,
// and for each note the source, the code and the message.
struct Expected {
    // Compared exactly, like the other fields, so rewording a message in the lint means changing
    // the rows that expect it.
    std::string name;
    // What is marked depends on the warning: a whole instruction for a redefined register, just
    // the label for an unreachable block, just the name for a duplicate function, and type plus
    // value ("fp64 -0.0") for a negative zero.
    std::string code;
    std::string message;
    std::vector<std::string> notes;  // "source|code|message"
};

// Runs the lint and resolves its spans to text, keeping the order in which the warnings and their
// notes arrive. That order is part of what the table checks.
std::vector<Expected> lint(const std::vector<std::string_view>& sources) {
    std::vector<Expected> out;
    for (const LintWarning& w : lint_sources(sources)) {
        // A span is an offset into one source, not into all of them joined, so it has to be cut
        // from the source that its own warning or note names. The two can differ: a duplicate
        // function is marked in source 1 while its note points into source 0.
        Expected e{w.name, trimmed(sources[w.source], w.span), w.message, {}};
        for (const LintNote& n : w.notes)
            e.notes.push_back(fmt::format("{}|{}|{}", n.source, trimmed(sources[n.source], n.span), n.message));
        out.push_back(std::move(e));
    }
    return out;
}

// Renders warnings for failure messages. An empty list gives an empty string, which the test of
// sound programs relies on: comparing with "" both checks that nothing was found and prints
// whatever was.
std::string describe(const std::vector<Expected>& warnings) {
    std::string text;
    for (const Expected& w : warnings) {
        text += fmt::format("[{}] `{}`: {}\n", w.name, w.code, w.message);
        for (const std::string& n : w.notes) text += "    note " + n + "\n";
    }
    return text;
}

// One row of the table. The sources are views, which stay valid because the rows are built from
// string literals. Their order matters: a note names its source by index, and a function in an
// earlier source counts as the first definition.
struct Case {
    const char* what;
    std::vector<std::string_view> sources;
    std::vector<Expected> expected;
};

class LintCases : public ::testing::TestWithParam<Case> {};

TEST_P(LintCases, WarnsAtTheCodeWithItsNotes) {
    const Case& c = GetParam();
    const std::vector<Expected> found = lint(c.sources);
    // Has to stop the test on a mismatch, since the loop below indexes both lists with the same i.
    // The full listing is printed because a count alone would not tell which warning is missing or
    // extra.
    ASSERT_EQ(found.size(), c.expected.size()) << describe(found);
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].name, c.expected[i].name) << describe(found);
        EXPECT_EQ(found[i].code, c.expected[i].code) << describe(found);
        EXPECT_EQ(found[i].message, c.expected[i].message) << describe(found);
        EXPECT_EQ(found[i].notes, c.expected[i].notes) << describe(found);
    }
}

// Expected warnings stand in the order the lint returns them. One instruction can earn several:
// block 'done' has the predecessors 'yes' and 'no', and a phi naming 'yes', 'nowhere' and 'entry'
// gives three, for a label that is no block, for a block that is no predecessor, and for the
// absent 'no'. In the row where both arms of a phi read %v, only the arm from 'no' lacks the
// definition, so one warning is expected.
const Case kCases[] = {
    {"a register redefined in one block reads its own result",
     {"define i32 f(%a: i32) {\nentry:\n  %x: i32 = iadd.wrap %a, i32 1\n  %x: i32 = imul.wrap %x, i32 2\n  ret "
      "%x\n}\n"},
     {{"redefined-register",
       "%x: i32 = imul.wrap %x, i32 2",
       "'%x' is defined more than once; every use of '%x', in any block, reads this last definition, so this "
       "instruction reads its own result",
       {"0|%x: i32 = iadd.wrap %a, i32 1|previous definition of '%x'"}}}},
    {"an earlier definition names the one the uses read",
     {"define i32 f(%a: i32) {\nentry:\n  %x: i32 = iadd.wrap %a, i32 1\n  jump next\nnext:\n  %y: i32 = iadd.wrap %x, "
      "i32 1\n  %x: i32 = iadd.wrap %a, i32 3\n  ret %y\n}\n"},
     {{"undominated-use",
       "%y: i32 = iadd.wrap %x, i32 1",
       "'%x' is used before its definition in this block",
       {"0|%x: i32 = iadd.wrap %a, i32 3|'%x' is defined here"}},
      {"redefined-register",
       "%x: i32 = iadd.wrap %a, i32 3",
       "'%x' is defined more than once; every use of '%x', in any block, reads this last definition",
       {"0|%x: i32 = iadd.wrap %a, i32 1|previous definition of '%x'"}}}},
    {"a parameter redefined",
     {"define i32 f(%a: i32) {\nentry:\n  %a: i32 = iadd.wrap i32 1, i32 2\n  ret %a\n}\n"},
     {{"redefined-register",
       "%a: i32 = iadd.wrap i32 1, i32 2",
       "'%a' is defined more than once; every use of '%a', in any block, reads this last definition",
       {"0|f|previous definition of '%a'"}}}},
    {"a value defined in one branch and used after the merge",
     {"define i32 f(%c: i1) {\nentry:\n  branch %c, yes, no\nyes:\n  %v: i32 = iadd.wrap i32 1, i32 2\n  jump "
      "done\nno:\n  jump done\ndone:\n  ret %v\n}\n"},
     {{"undominated-use",
       "ret %v",
       "'%v' is used where its definition in block 'yes' does not always run first; the value is undefined on "
       "paths that bypass it",
       {"0|%v: i32 = iadd.wrap i32 1, i32 2|'%v' is defined here"}}}},
    {"a phi reads each value at the end of its incoming block",
     {"define i32 f(%c: i1) {\nentry:\n  branch %c, yes, no\nyes:\n  %v: i32 = iadd.wrap i32 1, i32 2\n  jump "
      "done\nno:\n  jump done\ndone:\n  %r: i32 = phi [%v, yes], [%v, no]\n  ret %r\n}\n"},
     {{"undominated-use",
       "%r: i32 = phi [%v, yes], [%v, no]",
       "'%v' is used where its definition in block 'yes' does not always run first; the value is undefined on "
       "paths that bypass it",
       {"0|%v: i32 = iadd.wrap i32 1, i32 2|'%v' is defined here"}}}},
    {"phi labels that are no block, no predecessor, and a missing predecessor",
     {"define i32 f(%c: i1) {\nentry:\n  branch %c, yes, no\nyes:\n  jump done\nno:\n  jump done\ndone:\n  %r: i32 = "
      "phi [i32 1, yes], [i32 2, nowhere], [i32 3, entry]\n  ret %r\n}\n"},
     {{"phi-predecessors",
       "%r: i32 = phi [i32 1, yes], [i32 2, nowhere], [i32 3, entry]",
       "phi names 'nowhere', which is not a block of this function",
       {}},
      {"phi-predecessors",
       "%r: i32 = phi [i32 1, yes], [i32 2, nowhere], [i32 3, entry]",
       "phi names block 'entry', which is not a predecessor of block 'done'",
       {"0|entry|block 'entry' is here"}},
      {"phi-predecessors",
       "%r: i32 = phi [i32 1, yes], [i32 2, nowhere], [i32 3, entry]",
       "phi has no value for predecessor 'no' of block 'done'",
       {"0|no|predecessor 'no' is here"}}}},
    {"an unreachable block",
     {"define void f() {\nentry:\n  ret void\nlost:\n  ret void\n}\n"},
     {{"unreachable-block", "lost", "block 'lost' is not reachable from the entry block", {}}}},
    {"a negative zero",
     {"define fp64 f() {\nentry:\n  %z: fp64 = fadd fp64 -0.0, fp64 0.0\n  ret %z\n}\n"},
     {{"negative-zero",
       "fp64 -0.0",
       "a negative zero is stored as +0.0: constants are exact decimals, which have no negative zero",
       {}}}},
    {"calls that do not match the callee",
     {"define i64 k(%a: i64, %b: i32) {\nentry:\n  ret %a\n}\ndefine i64 g(%x: i64) {\nentry:\n  %r: i64 = invoke ptr "
      "k, %x\n  %s: i64 = invoke ptr k, %x, %x\n  %t: i32 = invoke ptr k, %x, i32 1\n  ret %r\n}\n"},
     {{"call-mismatch",
       "%r: i64 = invoke ptr k, %x",
       "call to 'k' passes 1 argument, but 'k' takes 2",
       {"0|k|'k' is defined here"}},
      {"call-mismatch",
       "%s: i64 = invoke ptr k, %x, %x",
       "argument 2 of the call to 'k' is i64, but 'k' takes i32",
       {"0|k|'k' is defined here"}},
      {"call-mismatch",
       "%t: i32 = invoke ptr k, %x, i32 1",
       "the call to 'k' takes its result as i32, but 'k' returns i64",
       {"0|k|'k' is defined here"}}}},
    {"a function defined again by a later source",
     {"define i32 k() {\nentry:\n  ret i32 1\n}\n",
      "define i32 k() {\nentry:\n  ret i32 2\n}\ndefine i32 g() {\nentry:\n  %r: i32 = invoke ptr k\n  ret %r\n}\n"},
     {{"duplicate-function",
       "k",
       "function 'k' is already defined by an earlier source; calls to 'k' in this source bind to that definition, "
       "not to this one",
       {"0|k|first definition of 'k'"}}}},
    {"a function defined twice in one source",
     {"define i32 k() {\nentry:\n  ret i32 1\n}\ndefine i32 k() {\nentry:\n  ret i32 2\n}\n"},
     {{"duplicate-function",
       "k",
       "function 'k' is defined more than once in this source; both definitions are kept, and calls to 'k' from a "
       "later source bind to either one",
       {"0|k|first definition of 'k'"}}}},
};

// Each row becomes a test numbered by its position, so a row inserted in the middle renumbers the
// ones after it.
INSTANTIATE_TEST_SUITE_P(Lint, LintCases, ::testing::ValuesIn(kCases));

// Sound programs: loops with phis, a value defined before a branch and used
// after it, uses in blocks written before their dominating definition, calls
// through a pointer, matching calls, wildcard parameters.
const char* const kSound[] = {
    "define i64 fib(%n: i64) {\nentry:\n  jump loop\nloop:\n  %i: i64 = phi [i64 0, entry], [%i_next, body]\n  %a: "
    "i64 = phi [i64 0, entry], [%b, body]\n  %b: i64 = phi [i64 1, entry], [%sum, body]\n  %more: i1 = icmp.ult %i, "
    "%n\n  branch %more, body, done\nbody:\n  %sum: i64 = iadd.wrap %a, %b\n  %i_next: i64 = iadd.wrap %i, i64 1\n  "
    "jump loop\ndone:\n  ret %a\n}\n",
    "define i32 f(%c: i1) {\nentry:\n  %v: i32 = iadd.wrap i32 1, i32 2\n  branch %c, yes, done\nyes:\n  jump "
    "done\ndone:\n  ret %v\n}\n",
    "define i64 k(%a: i64) {\nentry:\n  ret %a\n}\ndefine i64 g(%x: i64, %f: ptr) {\nentry:\n  %r: i64 = invoke ptr "
    "k, %x\n  %s: i64 = invoke %f, %x, %x\n  invoke ptr k, i64 3\n  ret %r\n}\n",
    "define fp64 f() {\nentry:\n  %z: fp64 = fadd fp64 0.0, fp64 -1.5\n  ret %z\n}\n",
    "define i32 broken( {\n",  // does not compile: its error is reported, not warnings
};

TEST(Lint, SoundProgramsDoNotWarn) {
    for (const char* source : kSound) EXPECT_EQ(describe(lint({source})), "") << source;
}

// A chain of blocks, each with a phi and a use of the previous block's
// value, and a source holding many functions: the lint grows linearly.
std::string chain_of_blocks(std::size_t n) {
    // For n = 2 the text has b0 with phi [%a, entry] and %v0, b1 with phi [%v0, b0] and %v1, and a
    // closing b2 that returns %v1. n must be at least 1, since the closing block names %v of n -
    // 1, which wraps around for zero.
    std::string text = "define i64 f(%a: i64) {\nentry:\n  jump b0\n";
    // Label of the block that jumps to the one being written. Each phi names exactly this
    // predecessor, which keeps the chain free of phi warnings.
    std::string previous = "entry";
    for (std::size_t i = 0; i < n; ++i) {
        // The first block has no earlier sum to read, so it takes the parameter.
        const std::string value = i == 0 ? "%a" : fmt::format("%v{}", i - 1);
        text += fmt::format("b{}:\n  %p{}: i64 = phi [{}, {}]\n  %v{}: i64 = iadd.wrap %p{}, i64 1\n  jump b{}\n", i, i,
                            value, previous, i, i, i + 1);
        previous = fmt::format("b{}", i);
    }
    // The closing block is the target of the last jump, to b followed by n. The doubled brace is
    // how fmt writes a single one.
    text += fmt::format("b{}:\n  ret %v{}\n}}\n", n, n - 1);
    return text;
}

// A block with n predecessors and n phis, each naming one of them: every
// phi misses all but one predecessor, and finding one it misses must not
// cost a pass over all of them.
std::string phis_missing_predecessors(std::size_t n) {
    // With n = 1000, each of the 1000 phis names one predecessor and lacks the other 999, so a
    // full pass per phi would take about a million steps. Entry jumps to p0 alone; the blocks from
    // p1 on have no jump leading to them.
    std::string text = "define i64 f(%a: i64) {\nentry:\n  jump p0\n";
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("p{}:\n  jump merge\n", i);
    text += "merge:\n";
    for (std::size_t i = 0; i < n; ++i) text += fmt::format("  %v{}: i64 = phi [%a, p{}]\n", i, i);
    return text + "  ret %a\n}\n";
}

// Covers the path that produces warnings, whereas the chain of blocks below measures a source that
// produces none.
TEST(Lint, PhisAgainstManyPredecessorsGrowLinearly) {
    // Both texts are built before the timing starts, so the cost of formatting them is not
    // measured.
    const std::string small = phis_missing_predecessors(1000), large = phis_missing_predecessors(8000);
    // Calls lint_sources directly instead of the helper above, whose trimming and copying would
    // add to the measured time. The check only asks for some warning, not for particular ones.
    const auto times = growth::least_times_in_turns(
        small, large, [](const std::string& source) { EXPECT_FALSE(lint_sources({source}).empty()); });
    std::printf("[ growth   ] lint of phis missing predecessors: %.2f ms, x8: %.2f ms (x%.1f)\n", times.small * 1e3,
                times.large * 1e3, times.ratio());
    // The input grows eightfold, so linear work gives a ratio near 8 and quadratic work one near
    // 64. A limit of 32 leaves room for timing noise and still fails on the quadratic case.
    EXPECT_LE(times.ratio(), 32.0) << times.small << " s, then " << times.large << " s";
}

// The chain has to lint without warnings: each value is defined in the block just before the phi
// that reads it, and each block is reached by the jump of the previous one.
TEST(Lint, GrowsLinearly) {
    const std::string small = chain_of_blocks(1000), large = chain_of_blocks(8000);
    const auto times = growth::least_times_in_turns(
        small, large, [](const std::string& source) { EXPECT_TRUE(lint_sources({source}).empty()); });
    // Times are measured in seconds, hence the factor of 1e3 for milliseconds. The line is printed
    // on success too, so a ratio creeping towards the limit can be seen before the test fails.
    std::printf("[ growth   ] lint of a chain of blocks: %.2f ms, x8: %.2f ms (x%.1f)\n", times.small * 1e3,
                times.large * 1e3, times.ratio());
    // Linear work (with the logarithms of label lookups) costs about x8 to
    // x14 here, quadratic x64.
    EXPECT_LE(times.ratio(), 32.0) << times.small << " s, then " << times.large << " s";
}

}  // namespace
