// The instruction action: numbers the destination, checks the gathered pieces
// against the op (see check_shape) and adds the packed record to the body
// being built. Complaints are recorded with the instruction's token range and
// parsing goes on; after an error that makes the pieces unusable a
// placeholder instruction is added (the whole call fails anyway).
//
// Records are packed as they are built, straight into the body's pools,
// with no expanded record in between. The body names its types in the order
// its packed records name them, field by field (the order packing an
// expanded record takes), so types are entered as their fields are filled:
// an undefined operand's type when its operand field is. Constants were put
// in the pool as they were read, which is the order of the operand fields.
//
// Most records are built by walking their field list (build_from_fields), so
// a row added to the instruction table with a record of known field types
// needs nothing here. The few whose text has more to it than their row says
// (an extra type, an optional result, index lists, a variant on the operand,
// the analysis statistics) have builders of their own.

#include <algorithm>
#include <array>
#include <concepts>
#include <iterator>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "nkinstr/support/join.hpp"
#include "nkinstr/text/reader/parser_impl.hpp"

namespace nkinstr::parser {

namespace {

// An enumeration read from a variant word ("iadd.wrap"), with its texts and
// what errors call it.
template <class E>
concept VariantEnum = requires {
    EnumTexts<E>::what;
};

template <class T>
inline constexpr bool kOptionalVariantEnum = false;
template <VariantEnum E>
inline constexpr bool kOptionalVariantEnum<std::optional<E>> = true;

template <VariantEnum E>
std::string unknown_word(std::string_view word) {
    return fmt::format("unknown {}: {} (expected one of: {})", EnumTexts<E>::what, word, joined(EnumTexts<E>::texts));
}

// The row of the instruction table whose (expanded) record is R.
template <class R>
inline constexpr const InstrInfo& kRowOf = instr_info(record_op<R>);

// Whether build_from_fields fills a field of type T rightly for a record with
// this row: each kind of field is one piece of the line, which the row must
// say the line has. A record with any other field, or whose row disagrees,
// does not compile there.
template <class T>
constexpr bool walk_can_fill(const InstrInfo& row) {
    if constexpr (std::same_as<T, Name> || std::same_as<T, LocalType>) {
        return row.destination == InstrDestination::Always;  // dest, ty
    } else if constexpr (std::same_as<T, PackedOperand>) {
        return true;  // counted against the row: see operand_fields
    } else if constexpr (VariantEnum<T>) {
        return row.variant_words == VariantWords::One;
    } else if constexpr (kOptionalVariantEnum<T>) {
        return row.variant_words == VariantWords::AtMostOne;
    } else if constexpr (std::same_as<T, std::optional<std::uint32_t>>) {
        return row.takes(InstrClause::Align);
    } else if constexpr (std::same_as<T, bool>) {
        return row.takes(InstrClause::Volatile);
    } else if constexpr (std::same_as<T, PoolRange<std::pair<PackedOperand, Label>>>) {
        return row.takes(InstrClause::Pairs);
    } else {
        return false;
    }
}

// How many operand fields the packed record P has, counted by its field walk
// at compile time.
template <class P>
constexpr int operand_fields() {
    P r{};
    int count = 0;
    for_each_field(r, [&]<class T>(std::string_view, T&) { count += std::same_as<T, PackedOperand>; });
    return count;
}

}  // namespace

void Parser::build_instruction(InstrPieces& p) {
    // The destination is numbered after the operands of its own line.
    const Name dest{p.dest_name ? register_number(*p.dest_name) : 0};
    if (!check_shape(p)) {
        body_builder_.add(placeholder(p));
        return;
    }
    // One builder per row, found by the op in a table (a chain of tests
    // costs a test per row before it).
    using Builder = PackedInstr (Parser::*)(InstrPieces&, Name);
    static constexpr auto builders = []<std::size_t... Is>(std::index_sequence<Is...>) {
        return std::array<Builder, sizeof...(Is)>{&Parser::build_row<Is>...};
    }
    (std::make_index_sequence<kInstrOpCount>{});
    body_builder_.add((this->*builders[static_cast<std::size_t>(p.op)])(p, dest));
}

template <std::size_t I>
PackedInstr Parser::build_row(InstrPieces& p, Name dest) {
    using R = std::variant_alternative_t<I, NkInstr::Variant>;
    // The records whose text has more to it than their row says; the walk
    // refuses them at compile time, so a new one of their kind is listed here.
    if constexpr (std::same_as<R, MGetElementPtr>) return build_getelementptr(p, dest);
    else if constexpr (std::same_as<R, Invoke>) return build_invoke(p, dest);
    else if constexpr (std::same_as<R, InsertValue>) return build_insertvalue(p, dest);
    else if constexpr (std::same_as<R, ExtractValue>) return build_extractvalue(p, dest);
    else if constexpr (std::same_as<R, MetaProb>) return build_prob(p, dest);
    else if constexpr (std::same_as<R, MetaAnalysisStat>) return build_analysis(p, dest);
    else return build_from_fields<R>(p, dest);
}

PackedInstr Parser::placeholder(const InstrPieces& p) {
    body_builder_.drop_constants(p.first_constant);
    // Packed as the expanded default record is (its type enters the table).
    WithStorage<IAdd, Packed> r;
    r.ty = body_builder_.type(Typeref{});
    r.lhs = r.rhs = PackedOperand::reg(Name{});
    return PackedInstr(r);
}

PoolRange<PackedOperand> Parser::pack_list(std::size_t from) {
    const std::size_t start = body_builder_.list_size<PackedOperand>();
    for (std::size_t k = from; k < operands_.size(); ++k) body_builder_.list_push(pack(operands_[k]));
    return body_builder_.list_since<PackedOperand>(start);
}

// Each field is filled from the piece its type stands for, in field order;
// the operands go to the operand fields in field order, which is their order
// in the text.
template <class R>
PackedInstr Parser::build_from_fields(InstrPieces& p, Name dest) {
    using P = WithStorage<R, Packed>;
    // check_shape has counted the operands by the row. A row that counts its
    // own (kOwnArity) gets none here: phi's operands come in pairs.
    static_assert(operand_fields<P>() == std::max(kRowOf<R>.arity, 0),
                  "the record's operands are not the ones its row counts: give it a builder of its own");
    P r;
    std::size_t next_operand = 0;
    for_each_field(r, [&]<class T>(std::string_view, T& field) {
        static_assert(walk_can_fill<T>(kRowOf<R>),
                      "a field the walk cannot fill: give the record a builder of its own");
        if constexpr (std::same_as<T, Name>) {
            field = dest;
        } else if constexpr (std::same_as<T, LocalType>) {
            field = body_builder_.type(p.dest_ty);
        } else if constexpr (std::same_as<T, PackedOperand>) {
            field = pack(operands_[next_operand++]);
        } else if constexpr (VariantEnum<T>) {
            field = variant_word(p, field);  // an unknown word leaves the record's default
        } else if constexpr (kOptionalVariantEnum<T>) {
            // Set only when a word is written; an unknown one still sets it,
            // to the first variant.
            if (!p.variants.empty()) field = variant_word(p, typename T::value_type{});
        } else if constexpr (std::same_as<T, std::optional<std::uint32_t>>) {
            field = p.align;
        } else if constexpr (std::same_as<T, bool>) {
            field = p.is_volatile;
        } else if constexpr (std::same_as<T, PoolRange<std::pair<PackedOperand, Label>>>) {
            using Pair = std::pair<PackedOperand, Label>;
            const std::size_t start = body_builder_.list_size<Pair>();
            for (const auto& [value, label] : pairs_) body_builder_.list_push(Pair{pack(value), label});
            field = body_builder_.list_since<Pair>(start);
        }
    });
    return PackedInstr(r);
}

// The first variant word as an E; an unknown word is recorded and `fallback`
// stands in for it.
template <class E>
E Parser::variant_word(const InstrPieces& p, E fallback) {
    const std::string_view word = nth_word(p.variants, 0);
    if (auto v = parse_enum<E>(word)) return *v;
    record_instr(p, unknown_word<E>(word));
    return fallback;
}

// False, with the arity error recorded, when the line has fewer than
// `least` operands; `expected` says what the instruction takes.
bool Parser::has_operands(const InstrPieces& p, std::size_t least, std::string_view expected) {
    if (operands_.size() >= least) return true;
    record_instr(p, fmt::format("arity mismatch for {} instruction: expected {}, got {}", opname(p.op), expected,
                                operands_.size()));
    return false;
}

PackedInstr Parser::build_getelementptr(InstrPieces& p, Name dest) {
    if (!has_operands(p, 1, "at least 1 operand for indices")) return placeholder(p);
    MGetElementPtrOf<Packed> r;
    r.dest = dest;
    r.ty = body_builder_.type(p.dest_ty);
    r.in_ty = body_builder_.type(*p.extra_type);
    r.base = pack(operands_[0]);
    r.indices = pack_list(1);
    return PackedInstr(r);
}

// The result (register and type) is optional: a call of a void function has none.
PackedInstr Parser::build_invoke(InstrPieces& p, Name dest) {
    if (!has_operands(p, 1, "at least 1 operand (function pointer)")) return placeholder(p);
    InvokeOf<Packed> r;
    r.function = pack(operands_[0]);
    r.args = pack_list(1);
    if (p.dest_name) {
        r.dest = dest;
        r.ty = body_builder_.type(p.dest_ty);
    }
    return PackedInstr(r);
}

PackedInstr Parser::build_insertvalue(InstrPieces& p, Name dest) {
    if (!has_operands(p, 3, "aggregate, value, and at least one index")) return placeholder(p);
    InsertValueOf<Packed> r;
    r.indices = u32_indices(p, 2);
    r.dest = dest;
    r.ty = body_builder_.type(p.dest_ty);
    r.aggregate = pack(operands_[0]);
    r.value = pack(operands_[1]);
    return PackedInstr(r);
}

PackedInstr Parser::build_extractvalue(InstrPieces& p, Name dest) {
    if (!has_operands(p, 2, "aggregate and at least one index")) return placeholder(p);
    ExtractValueOf<Packed> r;
    r.indices = u32_indices(p, 1);
    r.dest = dest;
    r.ty = body_builder_.type(p.dest_ty);
    r.aggregate = pack(operands_[0]);
    return PackedInstr(r);
}

// The operands from `from` on as aggregate indices: non-negative integer
// immediates that fit in u32 (each bad one is recorded and reads as 0). They
// are the line's last operands, so their constants are the pool's newest:
// dropped once read, as an index list holds numbers, not constants. (Types
// enter the table only as operands are packed, so an undefined index
// enters none.)
PoolRange<std::uint32_t> Parser::u32_indices(const InstrPieces& p, std::size_t from) {
    const std::size_t start = body_builder_.list_size<std::uint32_t>();
    std::size_t first_constant = body_builder_.constants().size();
    for (std::size_t i = from; i < operands_.size(); ++i) {
        const std::size_t k = i - from;
        const ReadOperand& o = operands_[i];
        if (o.packed.kind() == PackedOperand::Kind::Imm)
            first_constant = std::min<std::size_t>(first_constant, o.packed.constant());
        const IConst* ic = int_constant(o);
        if (!ic) {
            record_instr(p, fmt::format("index {} must be an integer immediate", k));
        } else if (ic->value < 0) {
            record_instr(p, fmt::format("index {} must be non-negative", k));
        } else if (ic->value > BigInt(0xFFFFFFFFu)) {
            record_instr(p, fmt::format("index {} is too large to fit in u32", k));
        } else {
            body_builder_.list_push(ic->value.convert_to<std::uint32_t>());
            continue;
        }
        body_builder_.list_push(std::uint32_t{0});
    }
    body_builder_.drop_constants(first_constant);
    return body_builder_.list_since<std::uint32_t>(start);
}

// The variant qualifies the operand (MetaProbArg), and is read before the
// operand count is checked.
PackedInstr Parser::build_prob(InstrPieces& p, Name dest) {
    const auto which = variant_word(p, MetaProbVariant::Probability);
    if (operands_.size() != 1) {
        record_instr(p, fmt::format("arity mismatch for meta-probability variant {}: expected {} operands, got {}",
                                    nth_word(p.variants, 0), 1, operands_.size()));
        return placeholder(p);
    }
    MetaProbOf<Packed> r;
    r.dest = dest;
    r.ty = body_builder_.type(p.dest_ty);
    r.operand = MetaProbArgOf<Packed>{which, pack(operands_[0])};
    return PackedInstr(r);
}

PackedInstr Parser::build_analysis(InstrPieces& p, Name dest) {
    const std::string_view first = nth_word(p.variants, 0);
    auto& ops = operands_;
    const auto stat = parse_enum<AnalysisStatisticOp>(first);
    // The record, its statistic boxed after its type is entered (field order).
    const auto record = [&](AnalysisStatistic statistic) {
        MetaAnalysisStatOf<Packed> r;
        r.dest = dest;
        r.ty = body_builder_.type(p.dest_ty);
        r.statistic = body_builder_.boxed(std::move(statistic));
        return PackedInstr(r);
    };
    if (!stat) {
        record_instr(p, unknown_word<AnalysisStatisticOp>(first));
        body_builder_.drop_constants(p.first_constant);
        return record(ExecutionCount{});
    }
    switch (*stat) {
        case AnalysisStatisticOp::InstructionCount: {
            if (ops.size() != 1) {
                record_instr(p,
                             fmt::format("arity mismatch for !analysis.icnt: expected 1 operand, got {}", ops.size()));
                return placeholder(p);
            }
            const IConst* ic = int_constant(ops[0]);
            if (!ic) {
                record_instr(p, "type error for !analysis.icnt: expected integer immediate operand");
                return placeholder(p);
            }
            const BigInt::Wide magnitude = abs(ic->value.to_wide());
            const auto low = static_cast<std::uint32_t>((magnitude & 0xFFFFFFFFu).convert_to<std::uint64_t>());
            // The count is read from the operand, which the record does not keep.
            body_builder_.drop_constants(p.first_constant);
            return record(InstructionCount{InstructionFlags{low & InstructionFlags::ALL_NAMED}});
        }
        case AnalysisStatisticOp::ExecutionCount:
            if (!ops.empty()) {
                record_instr(
                    p, fmt::format("arity mismatch for !analysis.excnt: expected 0 operands, got {}", ops.size()));
                return placeholder(p);
            }
            return record(ExecutionCount{});
        case AnalysisStatisticOp::TerminationBehavior: {
            if (!ops.empty()) {
                record_instr(p,
                             fmt::format("arity mismatch for !analysis.term: expected 0 operands, got {}", ops.size()));
                return placeholder(p);
            }
            const std::string_view scope = nth_word(p.variants, 1);
            TerminationScope result;
            if (scope == "blockexit") {
                result = BlockExit{};
            } else if (scope == "funcexit") {
                result = FunctionExit{};
            } else if (scope == "reach") {
                if (labels_.empty()) {
                    record_instr(p, "syntax error for !analysis.term.reach: expected at least 1 label");
                    return placeholder(p);
                }
                result = ReachAny{labels_};
            } else {
                record_instr(p, fmt::format("unknown termination scope variant: {} (expected one of: blockexit, "
                                            "funcexit, reach)",
                                            scope));
                return placeholder(p);
            }
            return record(TerminationBehavior{std::move(result)});
        }
    }
    return placeholder(p);
}

}  // namespace nkinstr::parser
