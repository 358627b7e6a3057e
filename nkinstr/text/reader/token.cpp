/*
 * Turns tokens back into text for messages and gives access to their payloads. A token carries its
 * data inline or, when in_side_table is set, an index into the TokenList that owns the payload, so
 * number and decimal pick between the two and the printing functions need the list the token came
 * from. append_display writes the form quoted in messages, and token_debug adds the kind name
 * around it, spelling out names and segments itself. Several lookups here index a table by
 * enumerator value, which ties them to the declaration order in the header.
 */
#include "nkinstr/text/reader/token.hpp"

#include <fmt/format.h>

#include "nkinstr/ir/error.hpp"

namespace nkinstr::parser {

namespace {
// Indexed by TokenKind, so the entries must keep the enumerators' order. The assertion below
// checks only the count, and two swapped names would still compile.
constexpr std::string_view kKindNames[] = {"IType",          "FType",    "Ordering", "Visibility", "CallingConvention",
                                           "TerminatorOp",   "InstrOp",  "Void",     "Import",     "Identifier",
                                           "MetaIdentifier", "Register", "Number",   "Decimal",    "StringLiteral",
                                           "LParen",         "RParen",   "LBrace",   "RBrace",     "LBracket",
                                           "RBracket",       "LAngle",   "RAngle",   "Comma",      "Colon",
                                           "Equals",         "Newline"};
static_assert(std::size(kKindNames) == kTokenKindCount);

// One character per kind from LParen to Equals, in enumerator order: Comma is 8 places after
// LParen, and index 8 is ','.
constexpr char kPunctuation[] = "(){}[]<>,:=";

void append_dotted(std::string& out, const Token& t) { out += t.dotted(); }

// Writes ".term.reach" as ["term", "reach"], and empty segment text as [].
void append_segment_list(std::string& out, std::string_view segments) {
    out.push_back('[');
    bool first = true;
    for_each_segment(segments, [&](std::string_view word) {
        if (!first) out += ", ";
        first = false;
        append_debug_string(out, word);
    });
    out.push_back(']');
}
}  // namespace

std::string_view word_text(Word w) {
    // Indexed by Word; the empty first entry stands for Word::None.
    static constexpr std::string_view kTexts[kWordCount] = {"",      "define",   "ptr",    "x",        "undef",
                                                            "align", "volatile", "packed", "external", "vscale"};
    return kTexts[static_cast<int>(w)];
}

std::string_view token_kind_name(TokenKind k) { return kKindNames[static_cast<int>(k)]; }

// Each segment brings its own leading full stop, so counting stops counts segments: ".term.reach"
// gives 2 and a lone "." gives 1, matching for_each_segment.
std::size_t segment_count(std::string_view segments) {
    std::size_t n = 0;
    for (char c : segments) n += c == '.';
    return n;
}

// The returned views point into the caller's text and own nothing.
std::vector<std::string_view> split_segments(std::string_view segments) {
    std::vector<std::string_view> out;
    for_each_segment(segments, [&](std::string_view w) { out.push_back(w); });
    return out;
}

BigInt TokenList::number(const Token& t) const {
    // With the flag set, value is a slot number and not the number itself.
    return t.in_side_table ? big_numbers[static_cast<std::size_t>(t.value)] : BigInt(t.value);
}

nkinstr::Decimal TokenList::decimal(const Token& t) const {
    if (t.in_side_table) return big_decimals[static_cast<std::size_t>(t.value)];
    // aux is unsigned, so the cast brings back a negative scale: 0xFFFFFFFF becomes -1.
    return nkinstr::Decimal{BigInt(t.value), static_cast<std::int32_t>(t.aux)};
}

void append_display(std::string& out, const Token& t, const TokenList& list) {
    switch (t.kind) {
        case TokenKind::IType: out += fmt::format("i{}", t.width()); break;
        case TokenKind::FType: out += ftype_text(t.ftype()); break;
        case TokenKind::Ordering: out += enum_debug_name(t.ordering()); break;
        case TokenKind::Visibility: out += visibility_debug_name(t.visibility()); break;
        case TokenKind::CallingConvention: out += t.calling_convention().debug_name(); break;
        case TokenKind::TerminatorOp: out += terminator_debug_name(t.terminator_op()); break;
        case TokenKind::InstrOp:
            out += op_debug_name(t.instr_op());
            if (t.has_segments()) {
                out.push_back('<');
                append_segment_list(out, t.segments());
                out.push_back('>');
            }
            break;
        case TokenKind::Void: out += "void"; break;
        case TokenKind::Import: out += "import"; break;
        case TokenKind::Identifier: append_dotted(out, t); break;
        case TokenKind::MetaIdentifier:
            out.push_back('!');
            append_dotted(out, t);
            break;
        case TokenKind::Register:
            out.push_back('%');
            out += t.text;
            break;
        case TokenKind::Number: out += list.number(t).str(); break;
        case TokenKind::Decimal: append_text(out, list.decimal(t)); break;
        case TokenKind::StringLiteral: append_debug_string(out, list.string(t)); break;
        // Writes a backslash and an n, not a line break, so a quoted token stays on one line.
        case TokenKind::Newline: out += "\\n"; break;
        // Only punctuation may get here; a new kind needs its own case, or the subtraction gives a
        // wrong index.
        default: out.push_back(kPunctuation[static_cast<int>(t.kind) - static_cast<int>(TokenKind::LParen)]); break;
    }
}

std::string token_display(const Token& t, const TokenList& list) {
    std::string out;
    append_display(out, t, list);
    return out;
}

std::string token_debug(const Token& t, const TokenList& list) {
    std::string out(token_kind_name(t.kind));
    switch (t.kind) {
        case TokenKind::Void:
        case TokenKind::Import:
        case TokenKind::Newline: return out;
        case TokenKind::Identifier:
        case TokenKind::MetaIdentifier:
            out.push_back('(');
            append_debug_string(out, t.text);
            out += ", ";
            // Unlike the display form, the list is written even when empty: Identifier("a", []).
            append_segment_list(out, t.segments());
            out.push_back(')');
            return out;
        case TokenKind::InstrOp:
            out.push_back('(');
            out += op_debug_name(t.instr_op());
            out += ", ";
            append_segment_list(out, t.segments());
            out.push_back(')');
            return out;
        case TokenKind::Register:
            out.push_back('(');
            append_debug_string(out, t.text);
            out.push_back(')');
            return out;
        default:
            // Relies on punctuation being declared last. Earlier kinds wrap their display text, as
            // in IType(i32).
            if (t.kind >= TokenKind::LParen) return out;
            out.push_back('(');
            append_display(out, t, list);
            out.push_back(')');
            return out;
    }
}

}  // namespace nkinstr::parser
