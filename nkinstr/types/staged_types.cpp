/*
 * Hands out references for primary types without writing to the registry they are looked up in.
 * Interning tries the table of common types, then the registry, then the types staged so far, and
 * only then stages a new one under a provisional reference that encodes its position. Lookups and
 * printing tell the two kinds of reference apart by their prefix, and commit later interns the
 * staged types for real.
 */
#include "nkinstr/types/staged_types.hpp"

#include <algorithm>

namespace nkinstr {

namespace {

// Provisional references carry version 0 (a registry only issues version-6
// references and the fixed wildcard ones) and their index in bytes 12-15.
constexpr std::uint8_t kProvisionalPrefix[12] = {0x6E, 0x6B, 0x73, 0x74, 0x61, 0x67,
                                                 0x0E, 0x64, 0x80, 0x00, 0x00, 0x00};

}  // namespace

bool StagedTypes::provisional(Typeref r) {
    return std::equal(std::begin(kProvisionalPrefix), std::end(kProvisionalPrefix), r.uuid.bytes.begin());
}

Typeref StagedTypes::provisional_ref(std::uint32_t index) {
    Typeref r;
    std::copy(std::begin(kProvisionalPrefix), std::end(kProvisionalPrefix), r.uuid.bytes.begin());
    // Lowest byte first, as provisional_index reads it back: index 258 is stored as 2, 1, 0, 0.
    for (int k = 0; k < 4; ++k) r.uuid.bytes[12 + k] = std::uint8_t(index >> (8 * k));
    return r;
}

std::uint32_t StagedTypes::provisional_index(Typeref r) {
    std::uint32_t index = 0;
    for (int k = 0; k < 4; ++k) index |= std::uint32_t(r.uuid.bytes[12 + k]) << (8 * k);
    return index;
}

// Looks each type up once. One that is not registered yet stays empty here even if it is
// registered later, so intern must still search the registry.
CommonTypes::CommonTypes(const TypeRegistry& registry) {
    const auto registered = [&](PrimaryType t) {
        const AnyType type{std::move(t)};
        return registry.search(type, content_hash(type));
    };
    for (std::size_t k = 0; k < kWidths.size(); ++k) ints_[k] = registered(IType{kWidths[k]});
    for (int f = 0; f < kFTypeCount; ++f) floats_[f] = registered(static_cast<FType>(f));
    ptr_ = registered(PtrType{});
}

std::optional<Typeref> CommonTypes::find(const PrimaryType& ty) const {
    if (const auto* i = std::get_if<IType>(&ty)) {
        for (std::size_t k = 0; k < kWidths.size(); ++k)
            if (kWidths[k] == i->num_bits) return ints_[k];
        return std::nullopt;
    }
    if (const auto* f = std::get_if<FType>(&ty)) return floats_[static_cast<std::size_t>(*f)];
    if (std::holds_alternative<PtrType>(ty)) return ptr_;
    return std::nullopt;
}

Typeref StagedTypes::intern(PrimaryType ty) {
    if (common_)
        if (const auto known = common_->find(ty)) return *known;
    AnyType wanted{std::move(ty)};
    const std::uint64_t hash = content_hash(wanted);
    if (auto registered = registry_->search(wanted, hash)) return *registered;
    auto [first, last] = by_hash_.equal_range(hash);
    // Different types can share a hash, so equality decides.
    for (auto it = first; it != last; ++it)
        if (staged_[it->second]->second == wanted) return staged_[it->second]->first;
    const auto index = static_cast<std::uint32_t>(staged_.size());
    const Typeref r = provisional_ref(index);
    // Each entry has its own allocation, so pointers returned by find survive the growth of the
    // vector.
    staged_.push_back(std::make_unique<const std::pair<Typeref, AnyType>>(r, std::move(wanted)));
    by_hash_.emplace(hash, index);
    return r;
}

const AnyType* StagedTypes::find(Typeref r) const {
    if (!provisional(r)) return registry_->find(r);
    const std::uint32_t index = provisional_index(r);
    // An index that was not issued here gives null.
    return index < staged_.size() ? &staged_[index]->second : nullptr;
}

std::string StagedTypes::type_text(Typeref r) const {
    if (!provisional(r)) return registry_->type_text(r);
    const AnyType* t = find(r);
    // The registry does not hold staged types, so they are printed by value.
    return t ? registry_->any_type_text(*t) : registry_->type_text(r);
}

void StagedTypes::commit(TypeRegistry& registry) const {
    // Staging order decides the order of new registrations; a type registered in the meantime
    // keeps its existing reference.
    for (const auto& entry : staged_) registry.search_or_insert(entry->second);
}

}  // namespace nkinstr
