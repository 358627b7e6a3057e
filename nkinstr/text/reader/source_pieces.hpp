#pragma once
// Cutting a large source into pieces that separate readers can take on at
// the same time.

#include <cstddef>
#include <string_view>
#include <vector>

namespace nkinstr::parser {

// Up to `count` pieces of about equal size, each cut made just before a line
// that begins with "define " (a function definition, so each piece reads as a
// module of its own). A cut may still land where the whole source reads
// differently, inside a string literal that spans lines, say; the piece
// before it then fails to read, and the caller reads the source whole.
std::vector<std::string_view> split_at_definitions(std::string_view source, std::size_t count);

}  // namespace nkinstr::parser
