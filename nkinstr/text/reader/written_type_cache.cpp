/*
 * Recognises an aggregate type that was read before by its run of tokens, so its components need
 * not be interned again. measure walks the tokens once and yields an extent with a hash; find and
 * insert then take that extent together with the same token array. The token keys lie end to end
 * in store_, and slots_ is a linear-probing table of offsets into it. Entries are not removed, so
 * a probe can stop at the first empty slot.
 */
#include "nkinstr/text/reader/written_type_cache.hpp"

#include <cstdint>
#include <cstring>

#include "nkinstr/support/uuid.hpp"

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

std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

}  // namespace

std::optional<WrittenTypeCache::Extent> WrittenTypeCache::measure(const Token* tokens, std::size_t first,
                                                                  std::size_t count) {
    // Needs first <= count, because the subtraction is unsigned. With first 10 and count 600, 590
    // tokens remain and last becomes 522.
    const std::size_t last = count - first > kMaxTokens ? first + kMaxTokens : count;
    // Seeded once per process: the tokens are untrusted, and with a fixed seed
    // texts could be chosen whose hashes share a slot. A hit compares the
    // tokens, so the seed never changes what is read.
    static const std::uint64_t seed = random_u64();
    std::uint64_t hash = seed;
    std::size_t depth = 0;
    for (std::size_t i = first; i < last; ++i) {
        const Token& t = tokens[i];
        if (!can_be_in_type(t.kind)) return std::nullopt;
        const TokenKey key = key_of(t);
        hash = detail::fold_mix(hash ^ key.head, key.value);
        // Both kinds of bracket share one depth, so '[ }' still gives an extent; insert's rule
        // that the aggregate was read without error keeps such a run out of the cache.
        if (t.kind == TokenKind::LBrace || t.kind == TokenKind::LBracket) {
            ++depth;
        } else if (t.kind == TokenKind::RBrace || t.kind == TokenKind::RBracket) {
            if (depth == 0) return std::nullopt;
            if (--depth == 0) return Extent{first, i + 1, hash};
        }
    }
    return std::nullopt;
}

bool WrittenTypeCache::matches(std::uint32_t at, const Token* tokens, const Extent& extent) const {
    const Header h = header(at);
    if (h.hash != extent.hash || h.count != extent.end - extent.first) return false;
    const std::uint64_t* stored = &store_[at + kHeaderWords];
    for (std::size_t i = 0; i < h.count; ++i) {
        const TokenKey key = key_of(tokens[extent.first + i]);
        if (stored[2 * i] != key.head || stored[2 * i + 1] != key.value) return false;
    }
    return true;
}

std::optional<Typeref> WrittenTypeCache::find(const Token* tokens, const Extent& extent) const {
    // With no slots the mask would wrap to all ones and the first probe would read outside the
    // table.
    if (slots_.empty()) return std::nullopt;
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = tag_of(extent.hash);
    for (std::size_t s = extent.hash & mask; slots_[s].at != 0; s = (s + 1) & mask) {
        if (slots_[s].tag == tag && matches(slots_[s].at - 1, tokens, extent)) return header(slots_[s].at - 1).type;
    }
    return std::nullopt;
}

void WrittenTypeCache::insert(const Token* tokens, const Extent& extent, Typeref type) {
    const std::size_t count = extent.end - extent.first;
    const std::size_t words = kHeaderWords + 2 * count;
    // Offsets plus 1 must fit in 32 bits, so an entry that would pass that limit is dropped. Three
    // tokens take 4 + 6 = 10 words.
    if (store_.size() + words >= UINT32_MAX) return;
    // At least half the slots stay empty, which is what ends a probe: with 64 slots, the 33rd
    // entry gives 66 > 64 and doubles the table first.
    if ((entries_ + 1) * 2 > slots_.size()) grow();
    const auto at = static_cast<std::uint32_t>(store_.size());
    store_.resize(store_.size() + words);
    store_[at] = extent.hash;
    store_[at + 1] = count;
    std::memcpy(&store_[at + 2], type.uuid.bytes.data(), sizeof type.uuid.bytes);
    std::uint64_t* stored = &store_[at + kHeaderWords];
    for (std::size_t i = 0; i < count; ++i) {
        const TokenKey key = key_of(tokens[extent.first + i]);
        stored[2 * i] = key.head;
        stored[2 * i + 1] = key.value;
    }
    place(Slot{tag_of(extent.hash), at + 1}, extent.hash);
    ++entries_;
}

void WrittenTypeCache::place(Slot slot, std::uint64_t hash) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash & mask;
    while (slots_[s].at != 0) s = (s + 1) & mask;
    slots_[s] = slot;
}

void WrittenTypeCache::grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2);
    old.swap(slots_);
    // A slot keeps just the high half of the hash, but its position comes from the low bits, so
    // the full hash is read back from store_.
    for (const Slot& slot : old)
        if (slot.at != 0) place(slot, header(slot.at - 1).hash);
}

}  // namespace nkinstr::parser
