// Operands and instructions.
//
//   operand     := Register | type 'undef' | constant
//   instruction := [Register ':' type '='] InstrOp [type ','] operand-part
//                  [label (',' label)*] [',' 'align' Number] [',' 'volatile']
//   operand-part := '[' operand ',' label ']' (',' '[' operand ',' label ']')*
//                 | [operand (',' operand)*]
//
// The grammar gathers the pieces; the action then checks them against the
// mnemonic, records what is wrong, and builds the record.

#include <fmt/format.h>

#include "nkinstr/support/overloaded.hpp"
#include "nkinstr/text/reader/parser_impl.hpp"

namespace nkinstr::parser {

namespace {

constexpr std::uint64_t kMaxAlign = 4294967295ull;

bool requires_variant(NkInstrOp op) { return instr_info(op).variant_words == VariantWords::One; }

// An integer type followed by a number, or a float type followed by a decimal.
bool starts_typed_literal(const Token& type, const Token& literal) {
    return (type.kind == TokenKind::IType && literal.kind == TokenKind::Number) ||
           (type.kind == TokenKind::FType && literal.kind == TokenKind::Decimal);
}

// First variant word, or empty.
std::string_view first_word(std::string_view segments) {
    std::string_view first;
    bool seen = false;
    for_each_segment(segments, [&](std::string_view w) {
        if (!seen) first = w;
        seen = true;
    });
    return first;
}

// "load, store and alloca": the mnemonics of the rows that take `clause`.
std::string mnemonics_taking(InstrClause clause) {
    std::vector<std::string_view> names;
    for (const InstrInfo& row : kInstrInfo)
        if (row.takes(clause)) names.push_back(row.name);
    std::string out;
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (k) out += k + 1 == names.size() ? " and " : ", ";
        out += names[k];
    }
    return out;
}

// Whether a label list may follow the operands: as the table says, and for
// !analysis only in its .term.reach form.
bool takes_labels(NkInstrOp op, std::string_view variants) {
    if (!instr_info(op).takes(InstrClause::Labels)) return false;
    return op != NkInstrOp::MetaAnalysisStat ||
           (segment_count(variants) == 2 && first_word(variants) == "term" && nth_word(variants, 1) == "reach");
}

}  // namespace

std::optional<Parser::ReadOperand> Parser::parse_operand() {
    if (const Token* t = peek(); t && t->kind == TokenKind::Register) {
        ++pos_;
        return ReadOperand{PackedOperand::reg(Name{register_number(*t)}), {}};
    }
    note(Expected::label("register"));
    // A typed literal ("i64 3", "fp64 1.5") is a constant: the undef
    // alternative would fail at the literal. Taken only when failures are not
    // noted, since that alternative's notes describe syntax errors.
    if (!track_expected_ && pos_ + 1 < n_ && starts_typed_literal(toks_[pos_], toks_[pos_ + 1])) {
        LabelScope label(*this, "immediate operand");
        if (auto c = parse_constant()) return ReadOperand{*c, {}};
        return std::nullopt;
    }
    {
        LabelScope label(*this, "undef operand");
        const Checkpoint cp = mark();
        if (auto ty = parse_type()) {
            if (eat_word(Word::Undef)) return ReadOperand{PackedOperand::undef(LocalType{}), *ty};
        }
        rewind(cp);
    }
    LabelScope label(*this, "immediate operand");
    if (auto c = parse_constant()) return ReadOperand{*c, {}};
    return std::nullopt;
}

void Parser::record_instr(const InstrPieces& pieces, std::string message) {
    record(pieces.first, pieces.last, std::move(message));
}

void Parser::parse_operand_part(InstrPieces& pieces) {
    // Phi pairs. (Without noting, a list that does not start with "[" is
    // seen at once to be none.)
    if (track_expected_ || at(TokenKind::LBracket)) {
        LabelScope label(*this, "phi operand list");
        while (true) {
            const Checkpoint cp = mark();
            if (!pairs_.empty() && !eat(TokenKind::Comma, ",")) break;
            if (!eat(TokenKind::LBracket, "[")) {
                rewind(cp);
                break;
            }
            // A pair that does not complete ends the list where it started, so
            // an operand list that merely begins with "[" (an array-typed undef)
            // is still read by the alternative below. Its constant, if it read
            // one, is dropped with it.
            const std::size_t constants = body_builder_.constants().size();
            auto value = parse_operand();
            std::optional<Label> target;
            if (value && eat(TokenKind::Comma, ",")) target = parse_label();
            if (!target || !eat(TokenKind::RBracket, "]")) {
                rewind(cp);
                body_builder_.drop_constants(constants);
                break;
            }
            pairs_.emplace_back(*value, *target);
        }
        if (!pairs_.empty()) {
            pieces.phi_form = true;
            return;
        }
    }
    // Operand list.
    LabelScope label(*this, "operand list");
    while (true) {
        const Checkpoint cp = mark();
        if (!operands_.empty() && !eat(TokenKind::Comma, ",")) break;
        auto operand = parse_operand();
        if (!operand) {
            rewind(cp);
            break;
        }
        operands_.push_back(*operand);
    }
}

void Parser::parse_clauses(InstrPieces& pieces) {
    // Each clause starts with a label or a comma: without noting, a line
    // that goes on with neither (most lines end here) has none.
    if (!track_expected_ && !at(TokenKind::Identifier) && !at(TokenKind::Comma)) return;
    // Label list (only !analysis.term.reach accepts one; the action checks).
    while (true) {
        const Checkpoint cp = mark();
        if (!labels_.empty() && !eat(TokenKind::Comma, ",")) break;
        auto target = parse_label();
        if (!target) {
            rewind(cp);
            break;
        }
        labels_.push_back(*target);
    }
    // Alignment.
    {
        const Checkpoint cp = mark();
        const Token* number = nullptr;
        if (eat(TokenKind::Comma, ",") && eat_word(Word::Align) && (number = eat_class(TokenKind::Number))) {
            std::int64_t v = 0;
            if (list_->small_number(*number, v) && v >= 1 && static_cast<std::uint64_t>(v) <= kMaxAlign) {
                pieces.align = static_cast<std::uint32_t>(v);
            } else {
                clause_errors_.push_back(fmt::format("invalid alignment value: must be between 1 and {}, got {}",
                                                     kMaxAlign, list_->number(*number).str()));
                pieces.align = 1;
            }
        } else {
            rewind(cp);
        }
    }
    // Volatile.
    {
        const Checkpoint cp = mark();
        if (eat(TokenKind::Comma, ",") && eat_word(Word::Volatile)) pieces.is_volatile = true;
        else rewind(cp);
    }
}

bool Parser::parse_instruction() {
    InstrPieces pieces;
    pieces.first = pos_;
    pieces.first_constant = body_builder_.constants().size();
    operands_.clear();
    pairs_.clear();
    labels_.clear();
    clause_errors_.clear();

    // Destination.
    if (const Token* reg = peek(); reg && reg->kind == TokenKind::Register) {
        const Checkpoint cp = mark();
        ++pos_;
        std::optional<Typeref> ty;
        if (eat(TokenKind::Colon, ":") && (ty = parse_type()) && eat(TokenKind::Equals, "=")) {
            pieces.dest_name = reg;
            pieces.dest_ty = *ty;
        } else {
            rewind(cp);
        }
    } else {
        eat_class(TokenKind::Register);
    }

    const Token* op = eat_class(TokenKind::InstrOp);
    if (!op) return false;
    pieces.op = op->instr_op();
    pieces.variants = op->segments();

    // Additional type: given up silently when no comma follows. (A typed
    // literal is an operand; skipping the attempt is safe when failures are
    // not noted.)
    if (track_expected_ || pos_ + 1 >= n_ || !starts_typed_literal(toks_[pos_], toks_[pos_ + 1])) {
        const Checkpoint cp = mark();
        auto ty = parse_type();
        if (ty && eat(TokenKind::Comma, ",")) pieces.extra_type = *ty;
        else rewind(cp);
    }

    // From here on the line is read to its end (see parse_instruction).
    parse_operand_part(pieces);
    parse_clauses(pieces);
    pieces.last = pos_;
    for (auto& message : clause_errors_) record_instr(pieces, std::move(message));
    build_instruction(pieces);
    return true;
}

// Whether the pieces have the shape this op takes, by its row of the
// instruction table (extra type, destination, phi form, labels, variant
// words, operand count; alignment and volatile are only recorded). Returns
// false after recording an error that stops the action.
bool Parser::check_shape(InstrPieces& p) {
    const NkInstrOp op = p.op;
    const InstrInfo& row = instr_info(op);
    const std::string_view name = row.name;
    if (row.takes(InstrClause::TypeFirst) != p.extra_type.has_value()) {
        record_instr(p, fmt::format("syntax error for {} instruction: {} additional type", name,
                                    p.extra_type ? "unexpected" : "missing"));
        return false;
    }
    if (p.phi_form && !row.takes(InstrClause::Pairs)) {
        record_instr(p, fmt::format("syntax error for {} instruction: only 'phi' instructions can use the [operand, "
                                    "label] syntax, use operands separated by commas instead",
                                    name));
        return false;
    }
    const InstrDestination destination = row.destination;
    if (destination == InstrDestination::Never) {
        if (p.dest_name) {
            record_instr(p, fmt::format("syntax error for {} instruction: destination register specified where none "
                                        "expected",
                                        name));
            return false;
        }
    } else if (!p.dest_name && destination == InstrDestination::Always) {
        record_instr(p, fmt::format("syntax error for {} instruction: missing destination register", name));
        return false;
    }
    if (row.takes(InstrClause::Pairs) && !p.phi_form) {
        record_instr(p, fmt::format("syntax error for {} instruction: expected [operand, label] pairs, got operands "
                                    "separated by commas instead",
                                    name));
        return false;
    }
    if (!labels_.empty() && !takes_labels(op, p.variants)) {
        record_instr(p, fmt::format("syntax error for {} instruction: unexpected label list", name));
        return false;
    }
    const std::size_t variant_count = segment_count(p.variants);
    if (row.variant_words == VariantWords::AtMostOne) {
        if (variant_count > 1) {
            record_instr(p, fmt::format("arity mismatch for {} instruction variant: expected at most 1 variant "
                                        "operand, got {}",
                                        name, variant_count));
            return false;
        }
    } else if (requires_variant(op) != (variant_count > 0)) {
        const bool required = requires_variant(op);
        record_instr(p, fmt::format("syntax error for {} instruction: expected {}, got {}", name,
                                    required ? "variant" : "no variant", required ? "no variant" : "variant"));
        return false;
    } else if (requires_variant(op)) {
        const std::size_t expected = op == NkInstrOp::MetaAnalysisStat && first_word(p.variants) == "term" ? 2 : 1;
        if (variant_count != expected) {
            record_instr(
                p, fmt::format("arity mismatch for {} instruction variant: expected {} variant operands, got {}", name,
                               expected, variant_count));
            return false;
        }
    }
    if (const int arity = row.arity; arity != kOwnArity && !p.phi_form && operands_.size() != std::size_t(arity)) {
        record_instr(p, fmt::format("arity mismatch for {} instruction: expected {} operands, got {}", name, arity,
                                    operands_.size()));
        return false;
    }
    if (p.align && !row.takes(InstrClause::Align))
        record_instr(p, fmt::format("alignment specifier is only valid for {} instructions, got {} instruction",
                                    mnemonics_taking(InstrClause::Align), name));
    if (p.is_volatile && !row.takes(InstrClause::Volatile))
        record_instr(p, fmt::format("volatile specifier is only valid for {} instructions, got {} instruction",
                                    mnemonics_taking(InstrClause::Volatile), name));
    return true;
}

}  // namespace nkinstr::parser
