/*
 * Turns a structured error into its message text. `message` picks a formatter by the alternative
 * the variant holds, and the formatter fills a fixed sentence with the fields of that error.
 * Register names and block labels go through small helpers that give each a single spelling. Lists
 * of names and parser errors go through the quoting code, which escapes characters that could hide
 * or break up the text. Nothing is kept between calls: the functions read their arguments and
 * append to or return a string.
 */
#include "nkinstr/ir/error.hpp"

#include <fmt/format.h>

#include "nkinstr/support/join.hpp"
#include "nkinstr/support/overloaded.hpp"
#include "nkinstr/support/utf8.hpp"

namespace nkinstr {

namespace {

// Characters that would be invisible or disturb the layout of a message.
bool is_unprintable(char32_t cp) {
    // The ranges are the C0 controls, DEL with the C1 controls, the soft hyphen, zero-width
    // characters with direction marks, line and paragraph separators with the bidirectional
    // controls, the word joiner with the invisible operators, and the byte order mark. The plain
    // space U+0020 is just outside the first range.
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

}  // namespace

// Appends `s` in double quotes, walking it one code point at a time. Quotes and backslashes are
// escaped so that the closing quote and the escapes stay unambiguous. The bytes 61 0A FF, for
// example, come out as "a\n\xff", and an empty string gives just the two quotes.
void append_debug_string(std::string& out, std::string_view s) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t len = decode_utf8(s, i, cp);
        if (len == 0) {
            // Not UTF-8: show the byte itself so the message stays valid text.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
            // Only one byte is skipped, so decoding resumes at the very next one. Adding `len`,
            // which is 0 here, would leave the loop on the same byte forever.
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (is_unprintable(cp)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                else out.append(s, i, len);
        }
        i += len;
    }
    out.push_back('"');
}

std::string debug_string(std::string_view s) {
    std::string out;
    append_debug_string(out, s);
    return out;
}

// Yields ["a", "b"] for two names and [] for none. Each item is quoted and escaped on its own, so
// a comma inside a name cannot be taken for a separator.
std::string debug_string_list(const std::vector<std::string>& items) {
    std::string out = "[";
    append_joined(out, items, ", ", [](std::string& o, const std::string& item) { append_debug_string(o, item); });
    out += "]";
    return out;
}

namespace {
// Id 7 prints as %7.
std::string reg(Name n) { return fmt::format("%{}", n.id); }
// Id 3 prints as block_3.
std::string block(Label l) { return fmt::format("block_{}", l.id); }

// One error without a file reads [ParserError { file: None, start: 3, end: 5, message: "x" }];
// further ones follow after a comma, and an empty list gives [].
std::string parser_errors_text(const std::vector<ParserError>& errors) {
    std::string out = "[";
    for (std::size_t i = 0; i < errors.size(); ++i) {
        const auto& e = errors[i];
        if (i) out += ", ";
        out += "ParserError { file: ";
        // `file` is optional and is dereferenced only inside this branch; it is quoted and escaped
        // like the message.
        if (e.file) {
            out += "Some(";
            append_debug_string(out, *e.file);
            out += ")";
        } else {
            out += "None";
        }
        out += fmt::format(", start: {}, end: {}, message: ", e.start, e.end);
        append_debug_string(out, e.message);
        out += " }";
    }
    out += "]";
    return out;
}
}  // namespace

std::string Error::message() const {
    using namespace errors;
    // The visitor has no catch-all, so an error kind added to the variant without a lambda here
    // fails to compile. `std::visit` also needs the same return type from every lambda, which is
    // why the fixed texts are wrapped in `std::string` instead of being returned as literals.
    return std::visit(
        Overloaded{
            [](const DuplicateDefinition& e) {
                return fmt::format(
                    "Multiple operations with shared destination target violate SSA requirements. "
                    "The name `{}` is defined more than once within the same function.",
                    reg(e.name));
            },
            [](const MissingEntryBlock&) {
                return std::string(
                    "By convention, the entrypoint basic block of a function must have label "
                    "`label_0`. No such basic block was found.");
            },
            [](const UndefinedName& e) {
                return fmt::format(
                    "A operand refers to an undefined name: `{}`. This name was never defined in "
                    "the module.",
                    reg(e.name));
            },
            [](const UndefinedInternalFunction& e) {
                return fmt::format(
                    "An instruction of function `{}` refers to an internal function referenced by "
                    "`{}` that is not defined within the module.",
                    e.function, e.target.to_string());
            },
            [](const UndefinedExternalFunction& e) {
                return fmt::format(
                    "An instruction of function `{}` refers to an external function referenced by "
                    "`{}` that is not defined within the module.",
                    e.function, e.target.to_string());
            },
            [](const UnsoundWildcardTypes& e) {
                // Both lists bring their own brackets and quotes, so an empty one still shows as
                // [] between the backticks.
                return fmt::format(
                    "Unsound wildcard type usage in function `{}`: expected wildcard types `{}`, "
                    "but found `{}`.",
                    e.function, debug_string_list(e.expected), debug_string_list(e.found));
            },
            [](const MetaOperandNotAllowed&) {
                return std::string(
                    "Meta operands are only available internally for properties and attributes "
                    "constructions. They SHOULD NOT appear in regular instructions.");
            },
            [](const PhiNotFirst& e) {
                return fmt::format(
                    "Phi instructions must be the first instructions in a basic block or follow "
                    "other phi instructions. The basic block `{}` contains a phi instruction that "
                    "is not the first instruction.",
                    block(e.block));
            },
            [](const UndefinedLabel& e) {
                return fmt::format(
                    "The basic block `{}` referenced in function `{}` is not defined within the "
                    "function.",
                    block(e.label), e.function);
            },
            [](const MetaInstructionNotAllowed& e) {
                return fmt::format(
                    "Meta instructions are only available internally for properties and attributes "
                    "constructions. They SHOULD NOT appear in regular instructions. Function `{}` "
                    "contains a meta-instruction `{}`.",
                    e.function, e.instruction);
            },
            [](const TooManyBasicBlocks& e) {
                // The arguments fill the placeholders by position: the count goes before the
                // maximum, and swapping them would still compile, since both are just printed.
                return fmt::format("Function `{}` contains {} basic blocks, exceeding the maximum allowed of {}.",
                                   e.function, e.count, e.max);
            },
            [](const TooManyBlockInstructions& e) {
                return fmt::format(
                    "Basic block `{}` in function `{}` contains {} instructions, exceeding the "
                    "maximum allowed of {}.",
                    block(e.block), e.function, e.count, e.max);
            },
            [](const TooManyInstructions& e) {
                return fmt::format("Function `{}` contains {} instructions, exceeding the maximum allowed of {}.",
                                   e.function, e.count, e.max);
            },
            [](const TooManyParameters& e) {
                return fmt::format("Function `{}` contains {} parameters, exceeding the maximum allowed of {}.",
                                   e.function, e.count, e.max);
            },
            [](const TooManyWildcardTypes& e) {
                return fmt::format("Function `{}` contains {} wildcard types, exceeding the maximum allowed of {}.",
                                   e.function, e.count, e.max);
            },
            [](const DuplicateLabel& e) {
                return fmt::format("A basic block with label `{}` already exists in the function.", block(e.label));
            },
            [](const FileNotAccessible& e) {
                return fmt::format("The provided file `{}` does not exist or is not accessible: {}", e.path, e.cause);
            },
            [](const ParserErrors& e) {
                return fmt::format("Parser errors occurred: {}", parser_errors_text(e.errors));
            },
            [](const DuplicateFunction& e) {
                return fmt::format("A function with the name `{}` already exists in the module.", e.name);
            },
            [](const UndefinedInternalFunctions& e) {
                // Takes a list, so several missing names fit in one message, shown as ["f", "g"].
                return fmt::format(
                    "The following internal functions were referenced but not defined within the "
                    "module: {}",
                    debug_string_list(e.names));
            },
            [](const DuplicateFunctionName& e) {
                // The text is the same as for DuplicateFunction, so only the held alternative
                // tells the two apart.
                return fmt::format("A function with the name `{}` already exists in the module.", e.name);
            },
            [](const UndefinedFunction& e) {
                // The flag only picks a word: true gives "external", false gives "internal".
                return fmt::format(
                    "The {} function `{}` was referenced but not defined within the module as either "
                    "an internal or external function.",
                    e.external ? "external" : "internal", e.name);
            },
            [](const TypeMismatch& e) {
                return fmt::format("Type mismatch in instruction `{}`: expected type `{}`, but found type `{}`.",
                                   e.instruction, e.expected, e.found);
            },
            [](const IndexOutOfBounds& e) {
                return fmt::format(
                    "The provided index `{}` is out of bounds for type `{}` with maximum index `{}` "
                    "in instruction `{}`.",
                    e.index, e.ty, e.max, e.instruction);
            },
        },
        v_);
}

}  // namespace nkinstr
