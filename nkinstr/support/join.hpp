#pragma once
// Lists in log and error texts: items separated by a separator, each written
// by the caller's own appender (plain, quoted, escaped), so every list form
// is built the same way, in one pass into one string.

#include <string>
#include <string_view>

namespace nkinstr {

// Appends the items of `items` to `out`, `separator` between two, each by
// `append(out, item)`.
template <class Range, class Append>
void append_joined(std::string& out, const Range& items, std::string_view separator, Append&& append) {
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += separator;
        first = false;
        append(out, item);
    }
}

// "a, b, c" (or with another separator).
template <class Range>
std::string joined(const Range& items, std::string_view separator = ", ") {
    std::string out;
    append_joined(out, items, separator, [](std::string& o, std::string_view item) { o += item; });
    return out;
}

// "[\"a\", \"b\"]": the list form used inside log messages (no escaping).
template <class Range>
std::string quoted_list(const Range& items) {
    std::string out = "[";
    append_joined(out, items, ", ", [](std::string& o, std::string_view item) {
        o += '"';
        o += item;
        o += '"';
    });
    out += ']';
    return out;
}

}  // namespace nkinstr
