#pragma once
// A map from register names to values with constant-time access, used by the
// validation passes so that each stays linear in the size of the function.
//
// Register numbers are dense after SSA normalisation (0, 1, 2, ...), so a
// vector indexed by number is the common case. Functions built in memory or
// decoded from storage may carry scattered numbers; when the largest number is
// far beyond the number of registers the table falls back to a hash map, so
// that one huge register number never causes a huge allocation.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "nkinstr/ir/function.hpp"

namespace nkinstr {

template <class T>
class RegisterTable {
public:
    // `bound`: at most this many names will be stored. Numbers below about
    // twice that live in the vector (sized for the dense case up front, grown
    // on demand beyond it); larger ones go to the hash map.
    explicit RegisterTable(std::size_t bound) { reset(bound); }

    // Empties the table for at most `bound` names, keeping its room.
    void reset(std::size_t bound) {
        dense_limit_ = 2 * bound + 1024;
        dense_.assign(bound, std::nullopt);
        sparse_.clear();
    }

    const T* find(Name n) const {
        if (n.id < dense_.size()) return dense_[n.id] ? &*dense_[n.id] : nullptr;
        if (n.id < dense_limit_ || sparse_.empty()) return nullptr;
        auto it = sparse_.find(n.id);
        return it == sparse_.end() ? nullptr : &it->second;
    }
    bool contains(Name n) const { return find(n) != nullptr; }

    // Inserts or replaces; true when the name was not present before.
    bool insert_or_assign(Name n, T value) {
        if (n.id < dense_limit_) {
            if (n.id >= dense_.size())
                dense_.resize(std::min(dense_limit_, std::max<std::size_t>(n.id + 1, 2 * dense_.size())));
            const bool fresh = !dense_[n.id].has_value();
            dense_[n.id] = std::move(value);
            return fresh;
        }
        return sparse_.insert_or_assign(n.id, std::move(value)).second;
    }

private:
    std::size_t dense_limit_;
    std::vector<std::optional<T>> dense_;
    std::unordered_map<std::uint32_t, T> sparse_;
};

// How many names a function can define at most: its parameters and one per
// instruction. Cheap (no instruction is visited) and enough to size a table.
inline std::size_t register_bound(const Function& f) { return f.params.size() + f.body.instructions().size(); }

template <class T>
RegisterTable<T> make_register_table(const Function& f) {
    return RegisterTable<T>(register_bound(f));
}

}  // namespace nkinstr
