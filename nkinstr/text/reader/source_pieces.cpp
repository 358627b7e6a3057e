#include "nkinstr/text/reader/source_pieces.hpp"

#include <algorithm>

namespace nkinstr::parser {

std::vector<std::string_view> split_at_definitions(std::string_view source, std::size_t count) {
    static constexpr std::string_view kDefinitionLine = "\ndefine ";
    std::vector<std::string_view> pieces;
    std::size_t begin = 0;
    for (std::size_t k = 1; k < count; ++k) {
        // The first definition line that begins at or after the target and
        // leaves the piece before it non-empty.
        const std::size_t target = std::max(source.size() / count * k, begin + 1);
        const std::size_t found = source.find(kDefinitionLine, target - 1);
        if (found == std::string_view::npos) break;
        const std::size_t cut = found + 1;  // the line end stays with the piece before
        pieces.push_back(source.substr(begin, cut - begin));
        begin = cut;
    }
    pieces.push_back(source.substr(begin));
    return pieces;
}

}  // namespace nkinstr::parser
