/*
 * Classifies single code points for the lexer: spacing by direct comparison, identifier characters
 * by binary search in a range table that must be sorted and free of overlaps.
 */
#include "nkinstr/text/reader/char_classes.hpp"

#include <algorithm>
#include <iterator>

#include "nkinstr/text/reader/unicode_tables.hpp"

namespace nkinstr::parser {

bool is_spacing_char(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_ident_continue(char32_t c) {
    // The first range that ends at or after c holds c, unless it starts later.
    const auto* range = std::lower_bound(std::begin(kXidContinueRanges), std::end(kXidContinueRanges), c,
                                         [](const CodePointRange& r, char32_t v) { return r.last < v; });
    // Given ranges 48 to 57 and 65 to 90, 60 lands on the second and is refused because 65 is
    // greater.
    return range != std::end(kXidContinueRanges) && range->first <= c;
}

}  // namespace nkinstr::parser
