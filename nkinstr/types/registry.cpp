#include "nkinstr/types/registry.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "nkinstr/support/log.hpp"
#include "nkinstr/support/overloaded.hpp"
#include "nkinstr/support/siphash.hpp"

namespace nkinstr {

namespace {

constexpr std::string_view kTypesTarget = "nkinstr::types";

// Feeds the content hash field by field, little-endian, without a buffer of
// the whole byte form (a struct's can be hundreds of megabytes). Fields are
// gathered a few dozen bytes at a time: handed over one by one, the odd
// sizes (4, 16, 1 bytes) kept the hasher assembling its words byte by byte.
class HashBytes {
public:
    void u8(std::uint8_t v) { put(&v, 1); }
    void u16(std::uint16_t v) { put(&v, 2); }
    void u32(std::uint32_t v) { put(&v, 4); }
    void uuid(const Uuid& u) { put(u.bytes.data(), 16); }
    std::uint64_t finish() {
        h_.write(buffer_, used_);
        used_ = 0;
        return h_.finish();
    }

private:
    static constexpr std::size_t kBuffer = 64;  // a multiple of the hasher's 8-byte words
    // Full buffers only go to the hasher, which so always takes whole words.
    void put(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        while (used_ + size >= kBuffer) {
            const std::size_t part = kBuffer - used_;
            std::memcpy(buffer_ + used_, p, part);
            h_.write(buffer_, kBuffer);
            used_ = 0;
            p += part;
            size -= part;
        }
        std::memcpy(buffer_ + used_, p, size);
        used_ += size;
    }
    SipHasher13 h_;
    unsigned char buffer_[kBuffer];
    std::size_t used_ = 0;
};

template <class Scalar>
void hash_scalar_payload(HashBytes& h, const Scalar& t) {
    std::visit(Overloaded{
                   [&](const IType& v) { h.u32(v.num_bits); },
                   [&](FType v) { h.u32(static_cast<std::uint32_t>(v)); },
                   [&](const ExtType& v) {
                       h.uuid(v.uuid);
                       // The count goes in before the parameters, so that where the list ends is
                       // part of what is hashed.
                       h.u32(std::uint32_t(v.params.size()));
                       for (auto p : v.params) h.u32(p);
                   },
                   [&](const PtrType&) {},
                   [&](const WildcardType& v) { h.u16(v.index); },
                   [&](const VectorType& v) {
                       h.u32(std::uint32_t(v.element.index()));
                       hash_scalar_payload(h, v.element);
                       h.u32(static_cast<std::uint32_t>(v.size.kind));
                       h.u16(v.size.lanes);
                   },
                   [&](const LabelType&) {},
               },
               t);
}

template <class RefList>
void append_ref_list(std::string& out, const RefList& refs) {
    out.push_back('[');
    for (std::size_t i = 0; i < refs.size(); ++i) {
        if (i) out += ", ";
        refs[i].ref.uuid.append_to(out);
    }
    out.push_back(']');
}

std::string hex16(std::uint64_t h) { return fmt::format("{:016x}", h); }

// A wildcard's fixed reference: wildcards are never registered.
std::optional<Typeref> wildcard_ref(const AnyType& ty) {
    if (const auto* p = std::get_if<PrimaryType>(&ty)) {
        if (const auto* w = std::get_if<WildcardType>(p)) return Typeref::wildcard(w->index);
    }
    return std::nullopt;
}

}  // namespace

// Components enter the hash by reference, not by content, so equal types in two registries hash
// differently when their component references differ. Tags come first to keep the kinds apart: a
// 32-bit integer feeds tag 0, inner tag 0 and width 32, 12 bytes in all. Changing a field, its
// width or the order changes every hash derived from it.
std::uint64_t content_hash(const AnyType& t) {
    HashBytes h;
    h.u32(std::uint32_t(t.index()));
    std::visit(Overloaded{
                   [&](const PrimaryType& p) {
                       h.u32(std::uint32_t(p.index()));
                       hash_scalar_payload(h, p);
                   },
                   [&](const ArrayType& a) {
                       h.uuid(a.element_type.uuid);
                       h.u16(a.num_elements);
                   },
                   [&](const StructType& s) {
                       h.u32(std::uint32_t(s.element_types.size()));
                       for (const auto& e : s.element_types) h.uuid(e.uuid);
                       h.u8(s.packed ? 1 : 0);
                   },
               },
               t);
    return h.finish();
}

TypeRegistry::TypeRegistry(NodeId node_id, std::uint16_t clock) : clock_(clock), node_id_(node_id) {}

TypeRegistry::TypeRegistry(TypeRegistry&& other) noexcept
    : types_(std::move(other.types_)),
      by_ref_(std::move(other.by_ref_)),
      interned_(std::move(other.interned_)),
      inverse_lookup_(std::move(other.inverse_lookup_)),
      unindexed_(std::move(other.unindexed_)),
      content_index_stale_(other.content_index_stale_.load()),
      clock_(other.clock_.current()),
      node_id_(other.node_id_) {}

Typeref TypeRegistry::search_or_insert(AnyType ty) {
    if (const auto wildcard = wildcard_ref(ty)) return *wildcard;
    index_decoded();
    const std::uint64_t hash = content_hash(ty);

    UpgradableGuard types_guard(types_lock_);
    UpgradableGuard index_guard(index_lock_);
    if (auto found = search_unlocked(ty, hash)) return *found;
    types_guard.upgrade();
    index_guard.upgrade();
    return insert_unlocked(std::move(ty), hash);
}

Typeref TypeRegistry::search_or_insert_locked(AnyType ty) {
    if (const auto wildcard = wildcard_ref(ty)) return *wildcard;
    const std::uint64_t hash = content_hash(ty);
    if (auto found = search_unlocked(ty, hash)) return *found;
    return insert_unlocked(std::move(ty), hash);
}

Typeref TypeRegistry::insert_unlocked(AnyType ty, std::uint64_t hash) {
    auto slot = inverse_lookup_.find(hash);
    const Typeref r{Uuid::new_v6(clock_.next(), node_id_)};
    if (log::enabled(log::Level::Debug) || log::enabled(log::Level::Info))
        log_registration(hash, slot != inverse_lookup_.end() ? &slot->second : nullptr, ty, r);
    // The list is built in its map node: moving a one-element small_vector in
    // makes GCC 12 see a memmove of unbounded length (-Wstringop-overread).
    if (slot == inverse_lookup_.end()) slot = inverse_lookup_.try_emplace(hash).first;
    // References are issued in increasing order (time first): most go last.
    const AnyType& stored = types_.emplace_hint(types_.end(), r, std::move(ty))->second;
    by_ref_.insert(r, &stored);
    slot->second.push_back(Registered{r, &stored});
    interned_.push_back(r);
    return r;
}

void TypeRegistry::index_decoded() const {
    if (!content_index_stale_.load(std::memory_order_acquire)) return;
    SharedGuard types_guard(types_lock_);
    UpgradableGuard index_guard(index_lock_);
    if (!content_index_stale_.load(std::memory_order_relaxed)) return;
    index_guard.upgrade();
    index_decoded_unlocked();
}

void TypeRegistry::index_decoded_unlocked() const {
    for (const auto* entry : unindexed_)
        inverse_lookup_[content_hash(entry->second)].push_back(Registered{entry->first, &entry->second});
    unindexed_.clear();
    content_index_stale_.store(false, std::memory_order_release);
}

TypeMap TypeRegistry::absorb(const TypeRegistry& other) {
    TypeMap mapping;
    mapping.reserve(other.interned_.size());
    while_interning(other.interned_.size(), [&] {
        for (const Typeref& r : other.interned_) {
            AnyType ty = *other.by_ref_.find(r);
            for_each_component_mut(ty, [&](Typeref& component) {
                if (auto it = mapping.find(component); it != mapping.end()) component = it->second;
            });
            mapping.emplace(r, search_or_insert_locked(std::move(ty)));
        }
    });
    return mapping;
}

std::optional<Typeref> TypeRegistry::search(const AnyType& ty, std::uint64_t hash) const {
    if (const auto wildcard = wildcard_ref(ty)) return *wildcard;
    index_decoded();
    SharedGuard types_guard(types_lock_);
    SharedGuard index_guard(index_lock_);
    return search_unlocked(ty, hash);
}

std::optional<Typeref> TypeRegistry::search_unlocked(const AnyType& ty, std::uint64_t hash) const {
    auto slot = inverse_lookup_.find(hash);
    if (slot == inverse_lookup_.end()) return std::nullopt;
    // Different types can share a 64-bit hash, so a candidate counts only when its whole content
    // is equal.
    for (const Registered& candidate : slot->second)
        if (*candidate.type == ty) return candidate.ref;
    return std::nullopt;
}

void TypeRegistry::log_registration(std::uint64_t hash, const RefList* previous, const AnyType& ty, Typeref r) const {
    if (previous) {
        if (log::enabled(log::Level::Info)) {
            std::string lines;
            for (std::size_t i = 0; i < previous->size(); ++i) {
                if (i) lines.push_back('\n');
                lines += " - ";
                (*previous)[i].ref.uuid.append_to(lines);
                lines += " -> ";
                // The unlocked forms are used because search_or_insert already holds both guards
                // when it logs.
                append_message_type_unlocked(lines, (*previous)[i].ref);
            }
            log::write(log::Level::Info, kTypesTarget,
                       fmt::format("Detected an hash collision on hash 0x{}. The following types collided:\n{}",
                                   hex16(hash), lines));
        }
        if (log::enabled(log::Level::Debug)) {
            std::string list, text;
            append_ref_list(list, *previous);
            append_any_type_unlocked(text, ty);
            log::write(log::Level::Debug, kTypesTarget,
                       fmt::format("Inverse lookup updated for hash 0x{}: {} (type {})", hex16(hash), list, text));
        }
    } else if (log::enabled(log::Level::Debug)) {
        std::string text;
        append_any_type_unlocked(text, ty);
        log::write(log::Level::Debug, kTypesTarget,
                   fmt::format("New type encountered {}. Registered with UUID {}.", text, r.uuid.to_string()));
    }
}

// The View takes over the guard, so the types stay locked for reading as long as it lives. find,
// by contrast, releases the lock on return and hands out a bare pointer.
TypeRegistry::View TypeRegistry::get(Typeref r) const {
    SharedGuard guard(types_lock_);
    const AnyType* t = find_unlocked(r);
    return View(std::move(guard), t);
}

const AnyType* TypeRegistry::find(Typeref r) const {
    SharedGuard guard(types_lock_);
    return find_unlocked(r);
}

const AnyType* TypeRegistry::find_unlocked(Typeref r) const { return by_ref_.find(r); }

void TypeRegistry::find_each(std::span<const Typeref> refs, std::span<const AnyType*> out) const {
    SharedGuard guard(types_lock_);
    for (std::size_t k = 0; k < refs.size(); ++k) out[k] = find_unlocked(refs[k]);
}

std::size_t TypeRegistry::len() const {
    SharedGuard guard(types_lock_);
    return types_.size();
}

void TypeRegistry::insert_decoded(Typeref r, AnyType ty) {
    // A registry is written in reference order: each entry most often goes last.
    auto at = types_.empty() || types_.rbegin()->first < r ? types_.end() : types_.lower_bound(r);
    if (at != types_.end() && at->first == r) {
        // Replacing (only a crafted registry repeats a key): the old content
        // leaves the index, and the entry is indexed again with the new.
        index_decoded_unlocked();
        auto& list = inverse_lookup_[content_hash(at->second)];
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Registered& e) { return e.ref == r; }),
                   list.end());
        at->second = std::move(ty);
    } else {
        at = types_.emplace_hint(at, r, std::move(ty));
        by_ref_.insert(r, &at->second);
    }
    unindexed_.push_back(&*at);
    content_index_stale_.store(true, std::memory_order_relaxed);
}

void TypeRegistry::reseed_clock() { clock_.reset(static_cast<std::uint16_t>(random_u64())); }

bool TypeRegistry::same_types(const TypeRegistry& other) const {
    // Also avoids taking the same lock twice. The comparison covers references as well as content,
    // so the same types under different references are not equal.
    if (this == &other) return true;
    SharedGuard a(types_lock_);
    SharedGuard b(other.types_lock_);
    return types_ == other.types_;
}

}  // namespace nkinstr
