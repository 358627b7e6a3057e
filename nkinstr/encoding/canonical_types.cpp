#include "nkinstr/encoding/canonical_types.hpp"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nkinstr/encoding/encoding.hpp"
#include "nkinstr/support/fixed_uuid.hpp"

namespace nkinstr {

namespace {

constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
constexpr std::uint64_t kClockSequences = 0x4000;  // the 14 bits of a version-6 clock sequence

struct Entry {
    Typeref ref;
    const AnyType* type = nullptr;
    std::size_t depth = kUnset;
    std::size_t place = kUnset;  // canonical position, once known
};

using Index = std::unordered_map<Typeref, std::size_t, TyperefHash>;

std::span<const Typeref> components_of(const AnyType& t) {
    if (const auto* a = std::get_if<ArrayType>(&t)) return {&a->element_type, 1};
    if (const auto* s = std::get_if<StructType>(&t)) return s->element_types;
    return {};
}

// Depth: 0 for a primary type, one more than its deepest registered
// component for an aggregate. Walked with an explicit stack; a component
// met again while on the stack (a cycle, which no registry built from text
// has) counts as depth 0.
void compute_depths(std::vector<Entry>& entries, const Index& index) {
    std::vector<bool> on_stack(entries.size(), false);
    std::vector<std::pair<std::size_t, std::size_t>> stack;  // entry, next component to look at
    for (std::size_t root = 0; root < entries.size(); ++root) {
        if (entries[root].depth != kUnset) continue;
        stack.emplace_back(root, 0);
        on_stack[root] = true;
        while (!stack.empty()) {
            auto& [at, next] = stack.back();
            const std::span<const Typeref> components = components_of(*entries[at].type);
            bool descended = false;
            for (; next < components.size(); ++next) {
                auto it = index.find(components[next]);
                if (it == index.end() || entries[it->second].depth != kUnset || on_stack[it->second]) continue;
                stack.emplace_back(it->second, 0);
                on_stack[it->second] = true;
                descended = true;
                break;
            }
            if (descended) continue;
            std::size_t depth = 0;
            for (Typeref c : components) {
                auto it = index.find(c);
                if (it != index.end() && entries[it->second].depth != kUnset)
                    depth = std::max(depth, entries[it->second].depth + 1);
                else if (it == index.end() || on_stack[it->second]) depth = std::max<std::size_t>(depth, 1);
            }
            entries[at].depth = depth;
            on_stack[at] = false;
            stack.pop_back();
        }
    }
}

// The type with every registered component replaced by a stand-in reference
// holding that component's canonical place (all of them are placed already:
// they are shallower).
AnyType with_places(const AnyType& t, const std::vector<Entry>& entries, const Index& index) {
    AnyType copy = t;
    for_each_component_mut(copy, [&](Typeref& c) {
        auto it = index.find(c);
        if (it == index.end()) return;  // a wildcard stays itself
        Uuid stand_in;
        const std::uint64_t place = entries[it->second].place;
        for (int k = 0; k < 8; ++k) stand_in.bytes[8 + k] = std::uint8_t(place >> (56 - 8 * k));
        c = Typeref{stand_in};
    });
    return copy;
}

// Byte strings in lexicographic order. Written out: at -O3 GCC 12 misreads
// the bound of the memcmp the library's vector comparison inlines, and warns
// (-Wstringop-overread) about a read it cannot make.
bool bytes_less(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < common; ++k)
        if (a[k] != b[k]) return a[k] < b[k];
    return a.size() < b.size();
}

std::vector<std::uint8_t> key_bytes(const AnyType& t) {
    VectorSink sink;
    {
        ByteWriter writer(sink, 256);
        encode(writer, t);
    }
    return std::move(sink.bytes);
}

}  // namespace

CanonicalTypes canonical_types(const TypeRegistry& registry, std::uint64_t ticks) {
    std::vector<Entry> entries;
    registry.for_each_entry([&](Typeref r, const AnyType& t) { entries.push_back(Entry{r, &t}); });
    Index index;
    index.reserve(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) index.emplace(entries[k].ref, k);
    compute_depths(entries, index);

    std::vector<std::size_t> by_depth(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) by_depth[k] = k;
    std::stable_sort(by_depth.begin(), by_depth.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].depth < entries[b].depth; });

    // Level by level: the keys of one depth only name places of shallower types.
    std::vector<std::size_t> order;
    order.reserve(entries.size());
    for (std::size_t start = 0; start < by_depth.size();) {
        std::size_t end = start;
        while (end < by_depth.size() && entries[by_depth[end]].depth == entries[by_depth[start]].depth) ++end;
        std::vector<std::pair<std::vector<std::uint8_t>, std::size_t>> keyed;
        keyed.reserve(end - start);
        for (std::size_t k = start; k < end; ++k)
            keyed.emplace_back(key_bytes(with_places(*entries[by_depth[k]].type, entries, index)), by_depth[k]);
        std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
            return bytes_less(a.first, b.first) || (!bytes_less(b.first, a.first) && a.second < b.second);
        });
        for (const auto& [key, entry] : keyed) {
            entries[entry].place = order.size();
            order.push_back(entry);
        }
        start = end;
    }

    // The mapping is filled in the order of its keys (that of `entries`).
    CanonicalTypes out;
    out.mapping.reserve(entries.size());
    for (const Entry& entry : entries) {
        const std::size_t place = entry.place;
        if (place == kUnset) continue;
        const Typeref canonical{
            uuid_v6_at(ticks + place / kClockSequences, static_cast<std::uint16_t>(place % kClockSequences), {})};
        out.mapping.emplace_hint(out.mapping.end(), entry.ref, canonical);
    }
    for (std::size_t entry : order) {
        AnyType type = *entries[entry].type;
        for_each_component_mut(type, [&](Typeref& c) {
            if (auto it = out.mapping.find(c); it != out.mapping.end()) c = it->second;
        });
        out.registry.insert_decoded(out.mapping.at(entries[entry].ref), std::move(type));
    }
    return out;
}

}  // namespace nkinstr
