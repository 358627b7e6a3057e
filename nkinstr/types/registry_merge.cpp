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

// The entries of `other` in reference order, and where a reference stands
// among them. Components are looked up when needed, through an index by
// reference, rather than listed per entry: a struct of millions of fields
// would otherwise cost a second copy.
class MergeEntries {
public:
    std::vector<MergeEntry> list;

    // Fills the index once `list` is complete: open addressing over
    // positions (+1, 0 empty), at most half full.
    void index() {
        std::size_t size = 64;
        while (size < 2 * list.size()) size *= 2;
        slots_.assign(size, 0);
        for (std::size_t e = 0; e < list.size(); ++e) {
            std::size_t s = slot_of(list[e].ref);
            while (slots_[s] != 0) s = (s + 1) & (slots_.size() - 1);
            slots_[s] = e + 1;
        }
    }
    std::size_t position_of(const Typeref& r) const {
        for (std::size_t s = slot_of(r); slots_[s] != 0; s = (s + 1) & (slots_.size() - 1))
            if (list[slots_[s] - 1].ref == r) return slots_[s] - 1;
        return kMissing;
    }
    std::size_t component_count(std::size_t e) const {
        const AnyType& t = *list[e].type;
        if (std::holds_alternative<ArrayType>(t)) return 1;
        if (auto* s = std::get_if<StructType>(&t)) return s->element_types.size();
        return 0;
    }
    // Position of component `k` of entry `e`; kWildcard for a wildcard, which
    // needs no mapping.
    std::size_t component(std::size_t e, std::size_t k) const {
        const AnyType& t = *list[e].type;
        const Typeref& r = std::holds_alternative<ArrayType>(t) ? std::get<ArrayType>(t).element_type
                                                                : std::get<StructType>(t).element_types[k];
        return r.is_wildcard() ? kWildcard : position_of(r);
    }
    static constexpr std::size_t kWildcard = kMissing - 1;

private:
    // Keyed: the references are a container's, untrusted.
    std::size_t slot_of(const Typeref& r) const { return KeyedUuidHash{}(r.uuid) & (slots_.size() - 1); }
    std::vector<std::size_t> slots_;
};

// Pass of `e` from the passes of its components: a component at a later
// position is only seen in the pass after its own.
std::size_t pass_from_components(const MergeEntries& entries, std::size_t e) {
    if (entries.list[e].in_cycle) return kNever;
    std::size_t pass = 1;
    for (std::size_t k = 0, n = entries.component_count(e); k < n; ++k) {
        const std::size_t d = entries.component(e, k);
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
            if (next < entries.component_count(e)) {
                const std::size_t d = entries.component(e, next++);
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
// by reference (at most four slots an entry) and the reference it maps to.
constexpr std::uint64_t kMergeBytesPerEntry =
    sizeof(MergeEntry) + sizeof(std::size_t) + sizeof(std::pair<std::size_t, std::size_t>) +
    sizeof(std::pair<const Typeref, Typeref>) + 32 + 4 * sizeof(std::size_t) + sizeof(std::optional<Typeref>);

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
    return result;
}

template <class Take>
Result<TypeMap, MergeError> TypeRegistry::merge_entries(const TypeRegistry& other, Take&& take, MemoryBudget* budget) {
    if (budget && !budget->charge(other.types_.size() * kMergeBytesPerEntry))
        return fail(MergeError{merge_errors::OverBudget{budget->limit()}});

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

    // The references issued so far, by position in `entries` (looked up for
    // every component; the map is only built once all are known).
    std::vector<std::optional<Typeref>> mapped(entries.list.size());
    const auto mapped_of = [&](const Typeref& r) -> const std::optional<Typeref>* {
        const std::size_t at = entries.position_of(r);
        return at == kMissing ? nullptr : &mapped[at];
    };
    for (std::size_t e : order) {
        AnyType rewritten = take(*entries.list[e].type);
        for_each_component_mut(rewritten, [&](Typeref& r) {
            if (r.is_wildcard()) return;
            if (const auto* to = mapped_of(r); to && *to) r = **to;
        });
        mapped[e] = search_or_insert(std::move(rewritten));
    }
    TypeMap result;
    for (std::size_t e = 0; e < entries.list.size(); ++e)
        if (mapped[e]) result.emplace_hint(result.end(), entries.list[e].ref, *mapped[e]);

    if (order.size() == entries.list.size()) return result;
    // Report the first entry that no pass could resolve and its first such component.
    for (const auto& e : entries.list) {
        if (e.pass != kNever) continue;
        Typeref missing{};
        bool found = false;
        for_each_component(*e.type, [&](const Typeref& r) {
            if (found || r.is_wildcard()) return;
            const auto* to = mapped_of(r);
            if (!to || !*to) missing = r, found = true;
        });
        return fail(
            MergeError{merge_errors::DanglingTypes{entries.list.size() - order.size(), e.ref.uuid, missing.uuid}});
    }
    return result;
}

}  // namespace nkinstr
