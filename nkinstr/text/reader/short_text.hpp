#pragma once
// Equality of the short texts the reader compares most (register names,
// keywords): a byte loop, where string_view's operator== calls memcmp.

#include <cstddef>
#include <string_view>

namespace nkinstr::parser {

inline bool same_short_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

}  // namespace nkinstr::parser
