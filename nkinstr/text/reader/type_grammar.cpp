// Types and constants.
//
//   type    := primary | array | struct
//   primary := scalar | '<' ['vscale'] Number 'x' scalar '>'
//   scalar  := IType | FType | 'ptr'
//   array   := '[' Number 'x' type ']'
//   struct  := ['packed'] '{' [type (',' type)*] '}'
//   constant := IType Number | FType Decimal | 'ptr' ['external'] Identifier
//
// Arrays and structs nest to any depth, so `read_type` keeps the open
// aggregates on an explicit stack instead of recursing. The stack and the
// fields of the open structs live in scratch lists of the parser, so reading
// a type allocates nothing once they have grown.

#include <fmt/format.h>

#include "nkinstr/text/reader/parser_impl.hpp"

namespace nkinstr::parser {

namespace {
constexpr std::int64_t kMaxAggregateSize = 65535;

bool can_start_aggregate(const Token& t) {
    return t.kind == TokenKind::LBracket || t.kind == TokenKind::LBrace || t.is_word(Word::Packed);
}

bool can_start_type(const Token& t) {
    switch (t.kind) {
        case TokenKind::IType:
        case TokenKind::FType:
        case TokenKind::LAngle:
        case TokenKind::LBracket:
        case TokenKind::LBrace: return true;
        case TokenKind::Identifier: return t.is_word(Word::Ptr) || t.is_word(Word::Packed);
        default: return false;
    }
}
}  // namespace

Typeref Parser::intern_primary(const PrimaryType& t) { return state_.registry().search_or_insert(AnyType{t}); }

Typeref Parser::intern_array(Typeref element, std::uint16_t count) {
    const ArrayKey key{element, count};
    if (auto it = array_cache_.find(key); it != array_cache_.end()) return it->second;
    const Typeref r = state_.registry().search_or_insert(AnyType{ArrayType{element, count}});
    array_cache_.emplace(key, r);
    return r;
}

Typeref Parser::intern_struct(std::span<const Typeref> fields, bool packed) {
    if (auto it = struct_cache_.find(StructKeyView{fields, packed}); it != struct_cache_.end()) return it->second;
    StructKey key{std::vector<Typeref>(fields.begin(), fields.end()), packed};
    const Typeref r = state_.registry().search_or_insert(AnyType{StructType{key.fields, packed}});
    struct_cache_.emplace(std::move(key), r);
    return r;
}

std::optional<PrimaryBasicType> Parser::parse_basic_type() {
    if (const Token* t = peek()) {
        if (t->kind == TokenKind::IType) {
            ++pos_;
            return PrimaryBasicType{IType{t->width()}};
        }
        if (t->kind == TokenKind::FType) {
            ++pos_;
            return PrimaryBasicType{t->ftype()};
        }
        if (t->is_word(Word::Ptr)) {
            ++pos_;
            return PrimaryBasicType{PtrType{}};
        }
    }
    eat_class(TokenKind::IType);
    eat_class(TokenKind::FType);
    note(Expected::token("ptr"));
    return std::nullopt;
}

// A vector lane count or an array element count: a Number from 1 to 65535.
// Out-of-range counts are recorded and read as the nearest valid count so
// that parsing goes on.
std::optional<std::uint16_t> Parser::parse_size(std::string_view what) {
    const Token* t = eat_class(TokenKind::Number);
    if (!t) return std::nullopt;
    const std::size_t index = pos_ - 1;
    std::int64_t v = 0;
    const bool small = list_->small_number(*t, v);
    const bool positive = small ? v > 0 : list_->number(*t) > 0;
    if (!positive) {
        record(index, index + 1, fmt::format("{} size must be a positive non-zero integer", what));
        return std::uint16_t{1};
    }
    if (!small || v > kMaxAggregateSize) {
        record(index, index + 1,
               fmt::format("{} size too large: maximum allowed is {}, got {}", what, kMaxAggregateSize,
                           list_->number(*t).str()));
        return static_cast<std::uint16_t>(kMaxAggregateSize);
    }
    return static_cast<std::uint16_t>(v);
}

std::optional<Typeref> Parser::parse_scalar_or_vector() {
    const Token* t = peek();
    if (t && t->kind == TokenKind::IType) {
        ++pos_;
        const std::uint32_t width = t->width();
        if (width < kArrayWidths) {
            std::optional<Typeref>& slot = small_itype_cache_[width];
            if (!slot) slot = intern_primary(IType{width});
            return *slot;
        }
        auto [it, inserted] = itype_cache_.try_emplace(width);
        if (inserted) it->second = intern_primary(IType{width});
        return it->second;
    }
    if (t && t->kind == TokenKind::FType) {
        ++pos_;
        auto& slot = ftype_cache_[static_cast<int>(t->ftype())];
        if (!slot) slot = intern_primary(t->ftype());
        return *slot;
    }
    if (t && t->is_word(Word::Ptr)) {
        ++pos_;
        if (!ptr_cache_) ptr_cache_ = intern_primary(PtrType{});
        return *ptr_cache_;
    }
    if (!eat(TokenKind::LAngle, "<")) {
        eat_class(TokenKind::IType);
        eat_class(TokenKind::FType);
        note(Expected::token("ptr"));
        return std::nullopt;
    }
    const bool scalable = at_word(Word::Vscale);
    if (scalable) ++pos_;
    else note(Expected::token("vscale"));
    const auto lanes = parse_size("vector");
    if (!lanes || !eat_word(Word::X)) return std::nullopt;
    const auto element = parse_basic_type();
    if (!element || !eat(TokenKind::RAngle, ">")) return std::nullopt;

    // Cache key: element kind and payload, lanes, scalability.
    std::uint64_t payload = 0;
    if (auto* i = std::get_if<IType>(&*element)) payload = i->num_bits;
    else if (auto* f = std::get_if<FType>(&*element)) payload = static_cast<std::uint64_t>(*f);
    const std::uint64_t key =
        (payload << 24) | (std::uint64_t(element->index()) << 18) | (std::uint64_t(scalable) << 17) | *lanes;
    if (auto it = vector_cache_.find(key); it != vector_cache_.end()) return it->second;
    const VcSize size{scalable ? VcSize::Kind::Scalable : VcSize::Kind::Fixed, *lanes};
    const Typeref r = intern_primary(VectorType{*element, size});
    vector_cache_.emplace(key, r);
    return r;
}

// An aggregate written before is found by its tokens, when that cannot
// change what the parse reports: only in a pass that notes nothing (a pass
// that describes a syntax error reads every type), only for a type read
// before without any error, and only within the tokens at hand (so a stream
// parse still sees a cut exactly where reading would).
//
// A scalar (one token, which cannot fail once it is there) is read directly
// in such a pass too: read_type would read it the same way, noting only.
std::optional<Typeref> Parser::parse_type() {
    if (track_expected_ || pos_ >= n_) return read_type();
    const Token& first = toks_[pos_];
    if (first.kind == TokenKind::IType || first.kind == TokenKind::FType || first.is_word(Word::Ptr))
        return parse_scalar_or_vector();
    if (!can_start_type(first)) return std::nullopt;  // what read_type finds, noting only
    if (!can_start_aggregate(first)) return read_type();
    // The same aggregate is often read twice where it stands: an undefined
    // operand's type is first tried as a line's additional type. The second
    // time it would be found in the cache again; the last one found is
    // simply remembered by where it stands.
    if (pos_ == last_aggregate_.pos && window_ == last_aggregate_.window) {
        pos_ = last_aggregate_.end;
        return last_aggregate_.type;
    }
    const auto extent = WrittenTypeCache::measure(toks_, pos_, n_);
    if (!extent) return read_type();
    if (auto known = written_types_.find(toks_, *extent)) {
        last_aggregate_ = {extent->first, window_, extent->end, *known};
        pos_ = extent->end;
        return known;
    }
    const std::size_t errors_before = errors_.size();
    const std::optional<Typeref> read = read_type();
    if (read && pos_ == extent->end && errors_.size() == errors_before && !cut_seen_) {
        written_types_.insert(toks_, *extent, *read);
        last_aggregate_ = {extent->first, window_, extent->end, *read};
    }
    return read;
}

std::optional<Typeref> Parser::read_type() {
    // Scratch shared by every type read, as reading does not nest.
    auto& open = open_aggregates_;
    open.clear();
    open_fields_.clear();
    // Whatever fails at the start of a type reads as "type"; the caller's
    // label is back once the type is read or has failed.
    LabelScope label(*this, "type");
    // A failed type consumes nothing, so callers can try something else here.
    const Checkpoint start = mark();
    auto fail = [&]() -> std::optional<Typeref> {
        rewind(start);
        return std::nullopt;
    };

    // Most failed attempts (the optional additional type before a register
    // operand) end at the first token: note the label once and leave.
    if (const Token* t = peek(); !t || !can_start_type(*t)) {
        note(Expected::label("type"));
        return fail();
    }

    while (true) {
        // Start of a (nested) type.
        label.again();
        const std::size_t type_start = pos_;
        Typeref done;
        if (at(TokenKind::LBracket)) {
            ++pos_;
            const auto count = parse_size("array");
            if (!count || !eat_word(Word::X)) {
                return fail();
            }
            open.push_back(OpenAggregate{false, false, *count, 0});
            continue;
        }
        const bool packed = at_word(Word::Packed);
        if (packed || at(TokenKind::LBrace)) {
            if (packed) ++pos_;
            if (!eat(TokenKind::LBrace, "{")) {
                return fail();
            }
            if (at(TokenKind::RBrace)) {
                ++pos_;
                done = intern_struct({}, packed);
            } else {
                note(Expected::token("}"));  // after "type", as the element list is tried first
                open.push_back(OpenAggregate{true, packed, 0, open_fields_.size()});
                continue;
            }
        } else {
            note(Expected::token("packed"));
            const auto primary = parse_scalar_or_vector();
            if (!primary) {
                note_at(type_start, Expected::token("["));
                note_at(type_start, Expected::token("{"));
                return fail();
            }
            done = *primary;
        }

        // Close every aggregate the finished type completes.
        while (!open.empty()) {
            OpenAggregate& top = open.back();
            if (!top.is_struct) {
                if (!eat(TokenKind::RBracket, "]")) {
                    return fail();
                }
                done = intern_array(done, top.count);
                open.pop_back();
                continue;
            }
            open_fields_.push_back(done);
            if (at(TokenKind::Comma)) {
                ++pos_;
                break;  // read the next field
            }
            note(Expected::token(","));
            if (!eat(TokenKind::RBrace, "}")) {
                return fail();
            }
            const std::span<const Typeref> fields(open_fields_.data() + top.first_field,
                                                  open_fields_.size() - top.first_field);
            done = intern_struct(fields, top.packed);
            open_fields_.resize(top.first_field);
            open.pop_back();
        }
        if (open.empty()) return done;
    }
}

std::optional<PackedOperand> Parser::parse_constant() {
    // The constant is built in place, at the end of the body's pool.
    const auto add = [&](auto&& constant) {
        const auto [operand, slot] = body_builder_.new_constant();
        *slot = std::forward<decltype(constant)>(constant);
        return operand;
    };
    const Token* t = peek();
    if (t && t->kind == TokenKind::IType) {
        const Checkpoint cp = mark();
        ++pos_;
        if (const Token* number = eat_class(TokenKind::Number)) {
            std::int64_t v = 0;
            if (list_->small_number(*number, v)) return add(IConst{IType{t->width()}, BigInt(v)});
            return add(IConst{IType{t->width()}, list_->number(*number)});
        }
        rewind(cp);
        return std::nullopt;  // no other constant starts with an integer type
    }
    eat_class(TokenKind::IType);
    if (t && t->kind == TokenKind::FType) {
        const Checkpoint cp = mark();
        ++pos_;
        if (const Token* d = eat_class(TokenKind::Decimal)) return add(FConst{t->ftype(), list_->decimal(*d)});
        rewind(cp);
        return std::nullopt;
    }
    eat_class(TokenKind::FType);
    const std::size_t start = pos_;
    if (!eat_word(Word::Ptr)) return std::nullopt;
    const bool external = at_word(Word::External);
    if (external) ++pos_;
    else note(Expected::token("external"));
    const Token* name_token = eat_class(TokenKind::Identifier);
    if (!name_token) {
        pos_ = start;
        return std::nullopt;
    }
    const std::string_view name = dotted_name(*name_token);
    const auto kind = external ? FunctionPointer::Kind::External : FunctionPointer::Kind::Internal;
    if (SourceMap* map = span_map()) map->add_reference(name, external, token_span(start, pos_));
    if (auto uuid = state_.resolve_function(name, external)) return add(FunctionPointer{kind, *uuid});
    record(start, pos_, fmt::format("{}function pointer '{}' not found", external ? "external " : "", name));
    return add(FunctionPointer{kind, Uuid{}});
}

}  // namespace nkinstr::parser
