/*
 * Pins the text that errors and their helpers produce. The first test walks a table with a row for
 * each alternative of the error variant: a local helper puts the row's arguments into the row's
 * template, and the result must equal what message() returns. Arguments are written in their
 * displayed form, so the table fixes both the wording and the way names, labels, UUIDs and lists
 * appear in it. The remaining tests compare literal inputs with literal outputs for debug quoting,
 * joining and plain quoting.
 */
#include <gtest/gtest.h>

#include "nkinstr/ir/error.hpp"
#include "nkinstr/support/join.hpp"

using namespace nkinstr;

namespace {

// Fills the "{}" placeholders of a message template in order.
std::string fill(std::string_view tmpl, const std::vector<std::string>& args) {
    // Expected texts come from here rather than from the formatter under test. For example "`{}`
    // has {}" with {"f", "3"} gives "`f` has 3".
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        // At the last character substr(i, 2) yields a single character, which cannot equal "{}",
        // so a lone brace at the end is copied as text.
        if (tmpl.substr(i, 2) == "{}") {
            // at() throws when the template has more placeholders than arguments, which fails the
            // test instead of reading past the vector.
            out += args.at(next++);
            // Steps over the closing brace; the loop's own increment steps over the opening one.
            ++i;
        } else {
            out.push_back(tmpl[i]);
        }
    }
    // Catches the opposite mismatch, arguments left over after the last placeholder. The check is
    // non-fatal, so the text is still returned and compared.
    EXPECT_EQ(next, args.size()) << tmpl;
    return out;
}

// Parsed during static initialisation and dereferenced without a check, so the literal must stay a
// valid UUID. The text below must be the same digits in the same lower-case hyphenated form,
// because messages are expected to print it that way.
const Uuid kTarget = *Uuid::parse("0190f1c2-8a3b-7c4d-9e5f-123456789abc");
const std::string kTargetText = "0190f1c2-8a3b-7c4d-9e5f-123456789abc";

// A new error variant needs a row here with the next index; without it the size assertion below
// stops the test.
TEST(Errors, EveryVariantDisplaysItsMessage) {
    struct Case {
        // Position of the alternative within Error::Variant, compared with error.index().
        std::size_t index;
        Error error;
        // A view of a string literal, so it stays valid for the whole test.
        std::string_view message_template;
        // One entry for each "{}" of the template, in order, already rendered as the message
        // should show it.
        std::vector<std::string> args;
    };
    // The rows show the rendering rules by example: Name{3} appears as %3, Label{2} as block_2, an
    // empty list as [] and a false first member of UndefinedFunction as "internal". Strings inside
    // lists are quoted and escaped, so a"b becomes a\"b. In the ParserErrors row the second
    // member, {"tok"}, has no part in the expected text. Rows 18 and 20 are different variants
    // that share one wording, so only their index tells them apart.
    const Case cases[] = {
        {0,
         errors::DuplicateDefinition{Name{3}},
         "Multiple operations with shared destination target violate SSA requirements. The name `{}` is defined more "
         "than once within the same function.",
         {"%3"}},
        {1,
         errors::MissingEntryBlock{},
         "By convention, the entrypoint basic block of a function must have label `label_0`. No such basic block was "
         "found.",
         {}},
        {2,
         errors::UndefinedName{Name{7}},
         "A operand refers to an undefined name: `{}`. This name was never defined in the module.",
         {"%7"}},
        {3,
         errors::UndefinedInternalFunction{"main", kTarget},
         "An instruction of function `{}` refers to an internal function referenced by `{}` that is not defined within "
         "the module.",
         {"main", kTargetText}},
        {4,
         errors::UndefinedExternalFunction{"main", kTarget},
         "An instruction of function `{}` refers to an external function referenced by `{}` that is not defined within "
         "the module.",
         {"main", kTargetText}},
        {5,
         errors::UnsoundWildcardTypes{"f", {}, {"A"}},
         "Unsound wildcard type usage in function `{}`: expected wildcard types `{}`, but found `{}`.",
         {"f", "[]", "[\"A\"]"}},
        {6,
         errors::MetaOperandNotAllowed{},
         "Meta operands are only available internally for properties and attributes constructions. They SHOULD NOT "
         "appear in regular instructions.",
         {}},
        {7,
         errors::PhiNotFirst{Label{2}},
         "Phi instructions must be the first instructions in a basic block or follow other phi instructions. The basic "
         "block `{}` contains a phi instruction that is not the first instruction.",
         {"block_2"}},
        {8,
         errors::UndefinedLabel{Label{9}, "f"},
         "The basic block `{}` referenced in function `{}` is not defined within the function.",
         {"block_9", "f"}},
        {9,
         errors::MetaInstructionNotAllowed{"f", "MetaForall(MetaForall { dest: Name(0) })"},
         "Meta instructions are only available internally for properties and attributes constructions. They SHOULD NOT "
         "appear in regular instructions. Function `{}` contains a meta-instruction `{}`.",
         {"f", "MetaForall(MetaForall { dest: Name(0) })"}},
        {10,
         errors::TooManyBasicBlocks{"f", 65537, 65536},
         "Function `{}` contains {} basic blocks, exceeding the maximum allowed of {}.",
         {"f", "65537", "65536"}},
        {11,
         errors::TooManyBlockInstructions{Label{4}, "f", 70000, 65536},
         "Basic block `{}` in function `{}` contains {} instructions, exceeding the maximum allowed of {}.",
         {"block_4", "f", "70000", "65536"}},
        {12,
         errors::TooManyInstructions{"f", 1000001, 1000000},
         "Function `{}` contains {} instructions, exceeding the maximum allowed of {}.",
         {"f", "1000001", "1000000"}},
        {13,
         errors::TooManyParameters{"f", 4097, 4096},
         "Function `{}` contains {} parameters, exceeding the maximum allowed of {}.",
         {"f", "4097", "4096"}},
        {14,
         errors::TooManyWildcardTypes{"f", 257, 256},
         "Function `{}` contains {} wildcard types, exceeding the maximum allowed of {}.",
         {"f", "257", "256"}},
        {15,
         errors::DuplicateLabel{Label{1}},
         "A basic block with label `{}` already exists in the function.",
         {"block_1"}},
        {16,
         errors::FileNotAccessible{"a.nk", "No such file or directory (os error 2)"},
         "The provided file `{}` does not exist or is not accessible: {}",
         {"a.nk", "No such file or directory (os error 2)"}},
        {17,
         errors::ParserErrors{
             {ParserError{std::nullopt, 0, 3, "found 'x' expected type"}, ParserError{"m.nk", 4, 5, "a\"b"}}, {"tok"}},
         "Parser errors occurred: {}",
         {"[ParserError { file: None, start: 0, end: 3, message: \"found 'x' expected type\" }, ParserError { file: "
          "Some(\"m.nk\"), start: 4, end: 5, message: \"a\\\"b\" }]"}},
        {18,
         errors::DuplicateFunction{"main"},
         "A function with the name `{}` already exists in the module.",
         {"main"}},
        {19,
         errors::UndefinedInternalFunctions{{"a", "b"}},
         "The following internal functions were referenced but not defined within the module: {}",
         {"[\"a\", \"b\"]"}},
        {20,
         errors::DuplicateFunctionName{"main"},
         "A function with the name `{}` already exists in the module.",
         {"main"}},
        {21,
         errors::UndefinedFunction{false, "g"},
         "The {} function `{}` was referenced but not defined within the module as either an internal or external "
         "function.",
         {"internal", "g"}},
        {22,
         errors::TypeMismatch{"iadd", "i32", "i64"},
         "Type mismatch in instruction `{}`: expected type `{}`, but found type `{}`.",
         {"iadd", "i32", "i64"}},
        {23,
         errors::IndexOutOfBounds{5, "{i8, i32}", 1, "extractvalue"},
         "The provided index `{}` is out of bounds for type `{}` with maximum index `{}` in instruction `{}`.",
         {"5", "{i8, i32}", "1", "extractvalue"}},
    };
    // Ties the table's length to the number of alternatives. It is fatal because a table of
    // another length no longer covers the variant one to one.
    ASSERT_EQ(std::size(cases), std::variant_size_v<Error::Variant>);
    for (const auto& c : cases) {
        // Together with the length check, this finds a row whose number and error disagree, as
        // happens when alternatives are reordered.
        EXPECT_EQ(c.error.index(), c.index);
        EXPECT_EQ(c.error.message(), fill(c.message_template, c.args)) << "variant " << c.index;
    }
}

TEST(Errors, DebugStringsEscapeWhatCannotBeShownAsIs) {
    struct Case {
        std::string_view input;
        // Mostly raw literals, so a backslash in them is a backslash of the output. The row with
        // accented text needs an ordinary literal, since its \x escapes must produce real bytes.
        std::string_view quoted;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"", R"("")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nfeed\rtab\t", R"("line\nfeed\rtab\t")"},
        {std::string_view("nul\0x", 5), R"("nul\0x")"},
        {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"caf\xc3\xa9 \xe2\x86\x92 ok", "\"caf\xc3\xa9 \xe2\x86\x92 ok\""},  // printable UTF-8 stays as is
        {"\xc2\x85|\xe2\x80\xa8|\xef\xbb\xbf", R"("\u{85}|\u{2028}|\u{feff}")"},
        {"bad\xff\xc3", R"("bad\xff\xc3")"},                    // invalid and truncated sequences
        {"\xc0\xaf\xed\xa0\x80", R"("\xc0\xaf\xed\xa0\x80")"},  // overlong form, surrogate
        {"'single'", R"("'single'")"},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_string(c.input), c.quoted);
    EXPECT_EQ(debug_string_list({}), "[]");
    // Items are escaped one by one with the same rules as debug_string, so the newline appears as
    // a backslash and an n.
    EXPECT_EQ(debug_string_list({"a", "b\n"}), R"(["a", "b\n"])");
}

// The list forms of log and error texts: separators only between items, and
// quoting that leaves the items as they are (unlike debug_string_list).
TEST(ListTexts, JoinedAndQuoted) {
    // The third list holds an empty item and one ending in a newline, the two cases where joining
    // or quoting could drop or alter something.
    const std::vector<std::string> none, one{"a"}, three{"a", "", "c\n"};
    EXPECT_EQ(joined(none), "");
    EXPECT_EQ(joined(one), "a");
    // The empty item still gets its separators: "a", ", ", "", ", ", "c\n".
    EXPECT_EQ(joined(three), "a, , c\n");
    // The second argument replaces the default separator ", ".
    EXPECT_EQ(joined(three, "."), "a..c\n");
    EXPECT_EQ(quoted_list(none), "[]");
    EXPECT_EQ(quoted_list(one), R"(["a"])");
    // The newline inside the quotes is a real one here, not an escape.
    EXPECT_EQ(quoted_list(three), "[\"a\", \"\", \"c\n\"]");
}

}  // namespace
