#pragma once
// The type registry: interns every non-wildcard type under a time-ordered
// (version 6) UUID, resolves references back to types, prints them and merges
// other registries into itself. Thread-safe; entries are never removed.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>

#include "nkinstr/support/memory_budget.hpp"
#include "nkinstr/support/result.hpp"
#include "nkinstr/support/rwlock.hpp"
#include "nkinstr/support/uuid.hpp"
#include "nkinstr/types/aggregate.hpp"
#include "nkinstr/types/merge_error.hpp"
#include "nkinstr/types/ref_index.hpp"

namespace nkinstr {

// How the references of one registry map onto another's, ordered by key. A
// sorted vector, which a merge fills in key order in one pass: build one in
// key order or from a range (an insertion elsewhere moves all that follow).
using TypeMap = boost::container::flat_map<Typeref, Typeref>;

class TypeRegistry {
public:
    using NodeId = std::array<std::uint8_t, 6>;

    // An empty registry with a zero node field and clock 0 (the compile-time registry).
    TypeRegistry() : TypeRegistry(NodeId{}, 0) {}
    TypeRegistry(NodeId node_id, std::uint16_t clock);
    // The registry of an engine instance: node = node_id little-endian, two zero bytes.
    static TypeRegistry for_node(std::uint32_t node_id) { return TypeRegistry(node_bytes_from_id(node_id), 0); }

    // Moving is only allowed while no other thread uses either registry.
    TypeRegistry(TypeRegistry&& other) noexcept;
    TypeRegistry& operator=(TypeRegistry&&) = delete;
    TypeRegistry(const TypeRegistry&) = delete;

    // The reference of an equal registered type, or a new one; a wildcard
    // primary type gets its fixed reference and registers nothing.
    Typeref search_or_insert(AnyType ty);
    Typeref intern(PrimaryType ty) { return search_or_insert(AnyType{std::move(ty)}); }
    // The reference of an equal registered type (`hash` is its content_hash),
    // without registering anything.
    std::optional<Typeref> search(const AnyType& ty, std::uint64_t hash) const;

    // A read view of a registered type that keeps the shared lock while it lives.
    class View {
    public:
        explicit operator bool() const { return type_ != nullptr; }
        const AnyType& operator*() const { return *type_; }
        const AnyType* operator->() const { return type_; }

    private:
        friend class TypeRegistry;
        View(SharedGuard guard, const AnyType* t) : guard_(std::move(guard)), type_(t) {}
        SharedGuard guard_;
        const AnyType* type_;
    };
    // Must not be called with a wildcard reference.
    View get(Typeref r) const;

    // The registered type, or null. Entries never move or change once
    // registered, so the pointer stays valid for the registry's lifetime and
    // no lock is held after the lookup (safe to intern while using it).
    const AnyType* find(Typeref r) const;
    // The same for each of `refs` (none a wildcard), under one lock: out[k] for refs[k].
    void find_each(std::span<const Typeref> refs, std::span<const AnyType*> out) const;

    std::size_t len() const;

    // Interns every type of `other`; maps each of its references to ours.
    // Fails (instead of looping) when some type of `other` refers to a
    // reference that `other` does not hold. Merging a registry into itself
    // gives the identity map.
    Result<TypeMap, MergeError> merge_with(const TypeRegistry& other);

    // The same, for a registry no other thread uses and that is dropped
    // afterwards: its types are moved here instead of copied, and the merge's
    // own work draws on `budget` (failing, with nothing merged, when it would
    // overdraw). `other` is left empty.
    Result<TypeMap, MergeError> merge_from(TypeRegistry&& other, MemoryBudget& budget);

    // Interns every type that `other` registered by interning, in the order
    // it registered them (so, for a registry filled by one pass, this one
    // ends as if that pass had interned here); maps each of its references
    // to ours. `other` must not be in use by another thread.
    TypeMap absorb(const TypeRegistry& other);

    // Type text of `r` ("<unknown type {}>" for an unregistered reference, the
    // wildcard's name for a wildcard reference). Iterative: any nesting depth.
    //
    // Types share components, so a registry of n types can describe text of
    // length 2^n (and a stored registry may even be cyclic). Printing stops
    // once `limit` characters are written: the text then ends in
    // kTypeTextCut and the call returns false.
    static constexpr std::size_t kUnlimited = static_cast<std::size_t>(-1);
    static constexpr std::string_view kTypeTextCut = "...";
    bool append_type(std::string& out, Typeref r, std::size_t limit = kUnlimited) const;
    std::string type_text(Typeref r, std::size_t limit) const;

    // Type texts in messages print whole up to this length, far beyond any
    // type a source spells out. Longer texts come from components shared
    // within a registry (n entries can stand for 2^n characters) or from a
    // cycle; such a text shows its first kCutTypeTextShown characters and
    // kTypeTextCut, so it cannot flood a message or a log. Deciding costs one
    // visit per distinct reference the type reaches; printing, at most the
    // limit.
    static constexpr std::size_t kMessageTypeTextLimit = std::size_t{1} << 20;
    static constexpr std::size_t kCutTypeTextShown = 4096;
    void append_message_type(std::string& out, Typeref r) const;
    std::string type_text(Typeref r) const;
    // The message text of a type value whose components are looked up here.
    void append_any_type(std::string& out, const AnyType& t) const;
    std::string any_type_text(const AnyType& t) const;
    // The length of the whole text of `r`: exact up to `limit`, limit + 1
    // when longer (a cyclic type's text is endless).
    std::size_t type_text_length(Typeref r, std::size_t limit) const;

    // Storage: visits (reference, type) in ascending reference order under the shared lock.
    template <class F>
    void for_each_entry(F&& f) const {
        SharedGuard g(types_lock_);
        for (const auto& [ref, ty] : types_) f(ref, ty);
    }
    // Storage: inserts a decoded entry (a later equal key replaces an earlier
    // one). Only for a registry being built by one thread. The entry is found
    // by reference at once; by content only once something searches this
    // registry (a decoded registry is most often merged and dropped, and its
    // references change in the merge, so hashing its content here would be
    // work thrown away).
    void insert_decoded(Typeref r, AnyType ty);
    // A decoded registry starts its clock at a random value.
    void reseed_clock();

    // Structural equality of the type maps.
    bool same_types(const TypeRegistry& other) const;

private:
    // A registered type under one content hash: the index keeps where the
    // type is stored, so a lookup compares types without searching types_.
    struct Registered {
        Typeref ref;
        const AnyType* type;  // in types_, whose nodes never move
    };
    using RefList = boost::container::small_vector<Registered, 1>;

    const AnyType* find_unlocked(Typeref r) const;
    // Indexes by content the entries inserted by insert_decoded since the
    // last call (takes both locks when there are any).
    void index_decoded() const;
    void index_decoded_unlocked() const;
    // An equal registered type among those with `hash` (both locks held).
    std::optional<Typeref> search_unlocked(const AnyType& ty, std::uint64_t hash) const;
    // Runs `intern` (which calls search_or_insert_locked) with both locks held
    // exclusively and room for `more` new entries: one hold for a whole batch,
    // where taking and upgrading both locks per type cost more than interning it.
    template <class F>
    void while_interning(std::size_t more, F&& intern) {
        index_decoded();
        UpgradableGuard types_guard(types_lock_);
        UpgradableGuard index_guard(index_lock_);
        types_guard.upgrade();
        index_guard.upgrade();
        by_ref_.reserve_more(more);
        inverse_lookup_.reserve(inverse_lookup_.size() + more);
        intern();
    }
    // search_or_insert with both locks held exclusively and the content index current.
    Typeref search_or_insert_locked(AnyType ty);
    // Registers `ty`, known not to be registered yet (both locks held exclusively).
    Typeref insert_unlocked(AnyType ty, std::uint64_t hash);
    bool append_type_unlocked(std::string& out, Typeref r, std::size_t limit) const;
    void append_message_type_unlocked(std::string& out, Typeref r) const;
    void append_any_type_unlocked(std::string& out, const AnyType& t) const;
    template <class Take>
    Result<TypeMap, MergeError> merge_entries(const TypeRegistry& other, Take&& take, MemoryBudget* budget);
    void log_registration(std::uint64_t hash, const RefList* previous, const AnyType& ty, Typeref r) const;

    mutable UpgradableRwLock types_lock_;
    std::map<Typeref, AnyType> types_;
    // Where each entry of types_ is, by reference: a lookup by reference
    // (every type the checker reads) hashes once instead of descending the map.
    RefIndex by_ref_;
    std::vector<Typeref> interned_;  // references issued by search_or_insert, in order
    mutable UpgradableRwLock index_lock_;
    mutable std::unordered_map<std::uint64_t, RefList> inverse_lookup_;
    // Entries insert_decoded left out of inverse_lookup_, in insertion order.
    mutable std::vector<const std::pair<const Typeref, AnyType>*> unindexed_;
    mutable std::atomic<bool> content_index_stale_{false};
    UuidClock clock_;
    NodeId node_id_;
};

}  // namespace nkinstr
