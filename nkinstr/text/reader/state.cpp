/*
 * Slow paths of a linear-probing table: a new name takes the running count as its number, and
 * growing re-places entries without renumbering them.
 */
#include "nkinstr/text/reader/state.hpp"

#include "nkinstr/text/reader/short_text.hpp"

namespace nkinstr::parser {

std::uint32_t NameNumbering::insert(std::size_t i, std::string_view name) {
    slots_[i] = Slot{name, static_cast<std::uint32_t>(count_), true};
    used_slots_.push_back(static_cast<std::uint32_t>(i));
    return static_cast<std::uint32_t>(count_++);
}

void NameNumbering::grow() {
    std::vector<Slot> old = std::move(slots_);
    // Sizes 64, 128, 256 stay powers of two, which masking with size - 1 relies on.
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    used_slots_.clear();
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
        if (!s.used) continue;
        // Slots store no hash, so get() must be passed this same hash or moved names would be
        // missed.
        std::size_t i = name_hash(s.name) & mask;
        while (slots_[i].used) i = (i + 1) & mask;
        slots_[i] = s;
        used_slots_.push_back(static_cast<std::uint32_t>(i));
    }
}

void NameNumbering::clear() {
    // The table keeps its grown size.
    for (std::uint32_t i : used_slots_) slots_[i] = Slot{};
    used_slots_.clear();
    count_ = 0;
}

}  // namespace nkinstr::parser
