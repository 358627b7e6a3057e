/*
 * Converts visibilities and calling conventions to and from text through tables indexed by
 * enumerator value. Calling conventions are either named, with a table entry, or numbered, written
 * as "cc" and a number; the numbered case is handled apart in both directions because it has no
 * entry.
 */
#include "nkinstr/ir/symbols.hpp"

#include <charconv>
#include <iterator>

namespace nkinstr {

namespace {
constexpr std::string_view kVisibilityTexts[] = {"default", "hidden", "protected"};
constexpr std::string_view kVisibilityNames[] = {"Default", "Hidden", "Protected"};
constexpr std::string_view kCconvTexts[] = {
    "cc",       "fastcc",         "coldcc",        "ghccc",          "hipecc",
    "anyregcc", "preservemostcc", "preserveallcc", "preservenonecc", "cxx_fast_tlscc",
    "tailcc",   "swiftcc",        "swifttailcc",   "cfguard_checkcc"};
constexpr std::string_view kCconvNames[] = {"C",       "FastC",         "ColdC",        "GhcC",          "HipeC",
                                            "AnyRegC", "PreserveMostC", "PreserveAllC", "PreserveNoneC", "CxxFastTlsC",
                                            "TailC",   "SwiftC",        "SwiftTailC",   "CfguardCheckC"};
// Catches a missing or extra entry at compile time, but not a wrong order.
static_assert(std::size(kCconvTexts) == CallingConvention::kNamedKindCount);
static_assert(std::size(kCconvNames) == CallingConvention::kNamedKindCount);
}  // namespace

std::string_view visibility_text(Visibility v) { return kVisibilityTexts[static_cast<int>(v)]; }
std::string_view visibility_debug_name(Visibility v) { return kVisibilityNames[static_cast<int>(v)]; }

std::optional<Visibility> parse_visibility(std::string_view text) {
    for (int i = 0; i < kVisibilityCount; ++i)
        if (kVisibilityTexts[i] == text) return static_cast<Visibility>(i);
    return std::nullopt;
}

// Only for named kinds; callers rule out Numbered first, as to_string does.
std::string_view CallingConvention::named_text(Kind kind) { return kCconvTexts[static_cast<int>(kind)]; }

std::string CallingConvention::to_string() const {
    if (kind == Kind::Numbered) return "cc" + std::to_string(number);
    return std::string(named_text(kind));
}

std::string CallingConvention::debug_name() const {
    if (kind == Kind::Numbered) return "Numbered(" + std::to_string(number) + ")";
    return std::string(kCconvNames[static_cast<int>(kind)]);
}

std::optional<CallingConvention> CallingConvention::parse(std::string_view text) {
    // Named kinds go first, so a bare "cc" is found here and is not taken for a number that lacks
    // its digits.
    for (int i = 0; i < kNamedKindCount; ++i)
        if (kCconvTexts[i] == text) return CallingConvention{static_cast<Kind>(i), 0};
    if (text.size() < 3 || text.substr(0, 2) != "cc") return std::nullopt;
    std::string_view rest = text.substr(2);
    // One leading plus is accepted but has to be removed, since from_chars does not take it.
    // "cc+7" and "cc007" both give 7, which prints as "cc7".
    if (rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    // Only digits may remain, which turns away "cc++7", "cc-1" and "ccc".
    for (char c : rest)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // Fails for a number beyond 32 bits, such as "cc4294967296", so it is refused and not cut
    // short.
    if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return numbered(n);
}

}  // namespace nkinstr
