#include "nkinstr/text/reader/written_type_cache.hpp"

#include <cstdint>

namespace nkinstr::parser {

namespace {

bool can_be_in_type(TokenKind k) {
    switch (k) {
        case TokenKind::IType:
        case TokenKind::FType:
        case TokenKind::Identifier:  // ptr, packed, x, vscale
        case TokenKind::Number:
        case TokenKind::LBrace:
        case TokenKind::RBrace:
        case TokenKind::LBracket:
        case TokenKind::RBracket:
        case TokenKind::LAngle:
        case TokenKind::RAngle:
        case TokenKind::Comma: return true;
        default: return false;
    }
}

}  // namespace

std::optional<WrittenTypeCache::Extent> WrittenTypeCache::measure(const Token* tokens, std::size_t first,
                                                                  std::size_t count) {
    const std::size_t last = count - first > kMaxTokens ? first + kMaxTokens : count;
    std::uint64_t hash = 0x9e3779b97f4a7c15ull;
    std::size_t depth = 0;
    for (std::size_t i = first; i < last; ++i) {
        const Token& t = tokens[i];
        if (!can_be_in_type(t.kind)) return std::nullopt;
        const TokenKey key = key_of(t);
        hash = detail::fold_mix(hash ^ key.head, key.value);
        if (t.kind == TokenKind::LBrace || t.kind == TokenKind::LBracket) {
            ++depth;
        } else if (t.kind == TokenKind::RBrace || t.kind == TokenKind::RBracket) {
            if (depth == 0) return std::nullopt;
            if (--depth == 0) return Extent{first, i + 1, hash};
        }
    }
    return std::nullopt;
}

bool WrittenTypeCache::matches(const Entry& e, const Token* tokens, const Extent& extent) const {
    if (e.hash != extent.hash || e.key_count != extent.end - extent.first) return false;
    const TokenKey* key = keys_.data() + e.key_first;
    for (std::size_t i = 0; i < e.key_count; ++i)
        if (!(key[i] == key_of(tokens[extent.first + i]))) return false;
    return true;
}

std::optional<Typeref> WrittenTypeCache::find(const Token* tokens, const Extent& extent) const {
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = extent.hash & mask; slots_[s] != 0; s = (s + 1) & mask) {
        const Entry& e = entries_[slots_[s] - 1];
        if (matches(e, tokens, extent)) return e.type;
    }
    return std::nullopt;
}

void WrittenTypeCache::insert(const Token* tokens, const Extent& extent, Typeref type) {
    const std::size_t count = extent.end - extent.first;
    if (keys_.size() + count > UINT32_MAX || entries_.size() + 1 >= UINT32_MAX) return;
    if ((entries_.size() + 1) * 2 > slots_.size()) grow();
    const auto key_first = static_cast<std::uint32_t>(keys_.size());
    for (std::size_t i = extent.first; i < extent.end; ++i) keys_.push_back(key_of(tokens[i]));
    entries_.push_back(Entry{extent.hash, key_first, static_cast<std::uint32_t>(count), type});
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = extent.hash & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<std::uint32_t>(entries_.size());
}

void WrittenTypeCache::grow() {
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::size_t s = entries_[i].hash & mask;
        while (slots_[s] != 0) s = (s + 1) & mask;
        slots_[s] = static_cast<std::uint32_t>(i + 1);
    }
}

}  // namespace nkinstr::parser
