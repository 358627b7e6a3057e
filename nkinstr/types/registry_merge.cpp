// Merging another registry into this one.
//
// The result is that of repeated passes over the other registry's entries in
// reference order, where an entry is interned once all its components are
// mapped (earlier in the same pass counts) and the merge stops when a pass
// maps nothing. Running those passes literally costs one pass per level of
// "refers to a later entry", which a crafted stored registry can make as long
// as the registry itself. Instead the pass in which each entry would be
// interned is computed directly, and the entries are interned in (pass,
// position) order: the same calls in the same order, in O(n log n).

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "nkinstr/types/registry.hpp"

namespace nkinstr {

namespace {

constexpr std::size_t kNever = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kMissing = std::numeric_limits<std::size_t>::max();

struct MergeEntry {
    Typeref ref;
    const AnyType* type;
    std::size_t pass = 0;  // 0: not computed yet; kNever: cannot be resolved
    bool in_cycle = false;
};

// The entries of `other` in reference order, and the positions of their
// components among them. Each component reference is looked up once, when
// the entries are indexed: the passes, the order and the rewriting then read
// positions.
class MergeEntries {
public:
    std::vector<MergeEntry> list;

    static std::size_t component_count(const AnyType& t) {
        if (std::holds_alternative<ArrayType>(t)) return 1;
        if (auto* s = std::get_if<StructType>(&t)) return s->element_types.size();
        return 0;
    }
    // Once `list` is complete: indexes the references (open addressing over
    // positions, +1, 0 empty, at most half full), then resolves every
    // component to a position.
    void index() {
        std::size_t size = 64;
        while (size < 2 * list.size()) size *= 2;
        slots_.assign(size, 0);
        for (std::size_t e = 0; e < list.size(); ++e) {
            std::size_t s = slot_of(list[e].ref);
            while (slots_[s] != 0) s = (s + 1) & (slots_.size() - 1);
            slots_[s] = e + 1;
        }
        first_component_.reserve(list.size() + 1);
        for (const MergeEntry& entry : list) {
            first_component_.push_back(components_.size());
            for_each_component(*entry.type, [&](const Typeref& r) {
                components_.push_back(r.is_wildcard() ? kWildcard : position_of(r));
            });
        }
        first_component_.push_back(components_.size());
    }
    std::size_t position_of(const Typeref& r) const {
        for (std::size_t s = slot_of(r); slots_[s] != 0; s = (s + 1) & (slots_.size() - 1))
            if (list[slots_[s] - 1].ref == r) return slots_[s] - 1;
        return kMissing;
    }
    // Positions of the components of entry `e`, in order: kWildcard for a
    // wildcard (which needs no mapping), kMissing for a reference `other`
    // does not hold.
    std::span<const std::size_t> components(std::size_t e) const {
        return std::span(components_).subspan(first_component_[e], first_component_[e + 1] - first_component_[e]);
    }
    static constexpr std::size_t kWildcard = kMissing - 1;

private:
    // Keyed: the references are a container's, untrusted.
    std::size_t slot_of(const Typeref& r) const { return KeyedUuidHash{}(r.uuid) & (slots_.size() - 1); }
    std::vector<std::size_t> slots_;
    std::vector<std::size_t> first_component_;
    std::vector<std::size_t> components_;
};

// Pass of `e` from the passes of its components: a component at a later
// position is only seen in the pass after its own.
std::size_t pass_from_components(const MergeEntries& entries, std::size_t e) {
    if (entries.list[e].in_cycle) return kNever;
    std::size_t pass = 1;
    for (const std::size_t d : entries.components(e)) {
        if (d == MergeEntries::kWildcard) continue;
        if (d == kMissing || entries.list[d].pass == kNever) return kNever;
        pass = std::max(pass, entries.list[d].pass + (d > e ? 1 : 0));
    }
    return pass;
}

// Depth-first over components with an explicit stack (nesting depth is
// input-controlled). A component still on the stack closes a cycle: never.
void compute_passes(MergeEntries& entries) {
    constexpr std::size_t kOnStack = kNever - 1;
    auto& list = entries.list;
    std::vector<std::pair<std::size_t, std::size_t>> stack;  // (entry, next component)
    for (std::size_t root = 0; root < list.size(); ++root) {
        if (list[root].pass != 0) continue;
        list[root].pass = kOnStack;
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            auto& [e, next] = stack.back();
            if (const auto components = entries.components(e); next < components.size()) {
                const std::size_t d = components[next++];
                if (d < list.size() && list[d].pass == 0) {
                    list[d].pass = kOnStack;
                    stack.emplace_back(d, 0);
                } else if (d < list.size() && list[d].pass == kOnStack) {
                    list[e].in_cycle = true;
                }
                continue;
            }
            const std::size_t done = e;
            stack.pop_back();
            list[done].pass = pass_from_components(entries, done);
        }
    }
}

// What the merge allocates per entry of `other` beyond the types: its entry,
// its place in the order, a stack slot, a node of the result map, the index
// by reference (at most four slots an entry), where its components start and
// the reference it maps to; and per component, its position.
constexpr std::uint64_t kMergeBytesPerEntry = sizeof(MergeEntry) + sizeof(std::size_t) +
                                              sizeof(std::pair<std::size_t, std::size_t>) +
                                              sizeof(std::pair<const Typeref, Typeref>) + 32 + 4 * sizeof(std::size_t) +
                                              sizeof(std::size_t) + sizeof(std::optional<Typeref>);
constexpr std::uint64_t kMergeBytesPerComponent = sizeof(std::size_t);

}  // namespace

Result<TypeMap, MergeError> TypeRegistry::merge_with(const TypeRegistry& other) {
    // Merging into itself would wait forever to upgrade against its own shared
    // lock; every type of a registry already maps onto itself.
    if (&other == this) {
        TypeMap identity;
        for_each_entry([&](const Typeref& r, const AnyType&) { identity.emplace_hint(identity.end(), r, r); });
        return identity;
    }
    SharedGuard other_guard(other.types_lock_);
    return merge_entries(
        other, [](const AnyType& t) { return t; }, nullptr);
}

Result<TypeMap, MergeError> TypeRegistry::merge_from(TypeRegistry&& other, MemoryBudget& budget) {
    // `other` is this thread's alone: its types are moved rather than copied
    // (only the entries that can never be resolved stay, for the message).
    auto result = merge_entries(
        other, [](const AnyType& t) { return std::move(const_cast<AnyType&>(t)); }, &budget);
    other.types_.clear();
    other.by_ref_.clear();
    other.interned_.clear();
    other.inverse_lookup_.clear();
    other.unindexed_.clear();
    other.content_index_stale_ = false;
    return result;
}

template <class Take>
Result<TypeMap, MergeError> TypeRegistry::merge_entries(const TypeRegistry& other, Take&& take, MemoryBudget* budget) {
    if (budget) {
        std::uint64_t components = 0;
        for (const auto& [ref, ty] : other.types_) components += MergeEntries::component_count(ty);
        if (!budget->charge(other.types_.size() * kMergeBytesPerEntry + components * kMergeBytesPerComponent))
            return fail(MergeError{merge_errors::OverBudget{budget->limit()}});
    }

    MergeEntries entries;
    entries.list.reserve(other.types_.size());
    for (const auto& [ref, ty] : other.types_) {
        // A wildcard reference names no entry; one found as a key (a corrupt
        // stored registry) must not turn into a mapping of that wildcard.
        if (!ref.is_wildcard()) entries.list.push_back({ref, &ty});
    }
    entries.index();
    compute_passes(entries);

    std::vector<std::size_t> order;
    order.reserve(entries.list.size());
    for (std::size_t e = 0; e < entries.list.size(); ++e)
        if (entries.list[e].pass != kNever) order.push_back(e);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return entries.list[a].pass < entries.list[b].pass; });

    // The references issued so far, by position in `entries` (read for every
    // component by its position; the map is only built once all are known).
    std::vector<std::optional<Typeref>> mapped(entries.list.size());
    while_interning(order.size(), [&] {
        for (std::size_t e : order) {
            AnyType rewritten = take(*entries.list[e].type);
            const auto components = entries.components(e);
            std::size_t k = 0;
            for_each_component_mut(rewritten, [&](Typeref& r) {
                const std::size_t d = components[k++];
                if (d < mapped.size() && mapped[d]) r = *mapped[d];
            });
            mapped[e] = search_or_insert_locked(std::move(rewritten));
        }
    });
    TypeMap result;
    result.reserve(order.size());
    for (std::size_t e = 0; e < entries.list.size(); ++e)
        if (mapped[e]) result.emplace_hint(result.end(), entries.list[e].ref, *mapped[e]);

    if (order.size() == entries.list.size()) return result;
    // Report the first entry that no pass could resolve and its first such component.
    for (std::size_t e = 0; e < entries.list.size(); ++e) {
        if (entries.list[e].pass != kNever) continue;
        Typeref missing{};
        const auto components = entries.components(e);
        std::size_t k = 0;
        bool found = false;
        for_each_component(*entries.list[e].type, [&](const Typeref& r) {
            const std::size_t d = components[k++];
            if (found || d == MergeEntries::kWildcard) return;
            if (d == kMissing || !mapped[d]) missing = r, found = true;
        });
        return fail(MergeError{
            merge_errors::DanglingTypes{entries.list.size() - order.size(), entries.list[e].ref.uuid, missing.uuid}});
    }
    return result;
}

}  // namespace nkinstr
