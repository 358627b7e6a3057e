#pragma once
// A map kept as one sorted array: walks over it touch consecutive memory
// instead of tree nodes scattered across the heap, which is what the passes
// that run over every block of every function do all the time. Inserting
// out of order shifts the array, so code that receives keys in any order
// collects the entries first and builds the map once (`from_unsorted`).

#include <algorithm>
#include <utility>

#include <boost/container/flat_map.hpp>

namespace nkinstr {

template <class Key, class Value>
class SortedMap : public boost::container::flat_map<Key, Value> {
    using Base = boost::container::flat_map<Key, Value>;

public:
    using Base::Base;
    using Entries = typename Base::sequence_type;

    // The map of `entries` in any key order; of several entries with one
    // key, the last one is kept. O(n log n) however the keys come.
    static SortedMap from_unsorted(Entries entries) {
        const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
        SortedMap map;
        // What writers produce, keys strictly increasing, is taken as it is.
        if (std::adjacent_find(entries.begin(), entries.end(),
                               [](const auto& a, const auto& b) { return !(a.first < b.first); }) == entries.end()) {
            map.adopt_sequence(boost::container::ordered_unique_range, std::move(entries));
            return map;
        }
        std::stable_sort(entries.begin(), entries.end(), by_key);
        // Keep the last of each run of equal keys: walk the runs backwards.
        Entries unique;
        unique.reserve(entries.size());
        for (std::size_t end = entries.size(); end > 0;) {
            unique.push_back(std::move(entries[end - 1]));
            while (end > 0 && entries[end - 1].first == unique.back().first) --end;
        }
        std::reverse(unique.begin(), unique.end());
        map.adopt_sequence(boost::container::ordered_unique_range, std::move(unique));
        return map;
    }

    friend bool operator==(const SortedMap&, const SortedMap&) = default;
};

}  // namespace nkinstr
