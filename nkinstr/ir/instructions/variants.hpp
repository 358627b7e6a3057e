/*
 * Defines the qualifier enumerations and one text table for each, then builds printing, parsing
 * and counting on those tables through templates. An enumerator's value is at once its encoding
 * tag and its table index, so inserting or reordering one changes both stored modules and text;
 * the enumeration and its table must change together.
 */
#pragma once
// The small enumerations that qualify instructions, with their text forms.
// Variant order = encoding tag; each text table is in that order.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nkinstr {

enum class OverflowSignednessPolicy : std::uint8_t { Wrap, SSat, USat, STrap, UTrap };
enum class IntegerSignedness : std::uint8_t { Signed, Unsigned };
enum class ICmpVariant : std::uint8_t { Eq, Ne, Ugt, Uge, Ult, Ule, Sgt, Sge, Slt, Sle };
enum class IShiftVariant : std::uint8_t { Lsl, Lsr, Asr, Rol, Ror };
// One is a comparison kind like its neighbours, with the text "one", not the number.
enum class FCmpVariant : std::uint8_t { Oeq, Ogt, Oge, Olt, Ole, One, Ueq, Ugt, Uge, Ult, Ule, Une, Ord };
enum class CastVariant : std::uint8_t {
    Trunc,
    ZExt,
    SExt,
    FpTrunc,
    FpExt,
    FpToUI,
    FpToSI,
    UIToFp,
    SIToFp,
    PtrToInt,
    IntToPtr,
    Bitcast
};
enum class MemoryOrdering : std::uint8_t { Unordered, Monotonic, Acq, Rel, AcqRel, SeqCst };
enum class MetaProbVariant : std::uint8_t { Probability, ExpectedValue, Variance };
// The order must also match the alternatives of AnalysisStatistic in statistics.hpp, whose index
// is the same tag.
enum class AnalysisStatisticOp : std::uint8_t { InstructionCount, ExecutionCount, TerminationBehavior };

// The text forms of an enumeration, indexed by variant, and what the reader's
// errors call one of its words ("unknown cast variant: ...").
template <class E>
struct EnumTexts;

// The texts come through the variadic part because they contain commas. The count is taken from
// the list itself, so it follows the number of texts given, not the number of enumerators.
#define NK_ENUM_TEXTS(E, what_text, ...)                                       \
    template <>                                                                \
    struct EnumTexts<E> {                                                      \
        static constexpr std::string_view what = what_text;                    \
        static constexpr std::string_view texts[] = {__VA_ARGS__};             \
        static constexpr std::size_t count = sizeof(texts) / sizeof(texts[0]); \
    };

NK_ENUM_TEXTS(OverflowSignednessPolicy, "overflow signedness policy", "wrap", "ssat", "usat", "strap", "utrap")
NK_ENUM_TEXTS(IntegerSignedness, "signedness variant", "signed", "unsigned")
NK_ENUM_TEXTS(ICmpVariant, "integer comparison variant", "eq", "ne", "ugt", "uge", "ult", "ule", "sgt", "sge", "slt",
              "sle")
NK_ENUM_TEXTS(IShiftVariant, "integer isht variant", "lsl", "lsr", "asr", "rol", "ror")
NK_ENUM_TEXTS(FCmpVariant, "floating-point comparison variant", "oeq", "ogt", "oge", "olt", "ole", "one", "ueq", "ugt",
              "uge", "ult", "ule", "une", "ord")
NK_ENUM_TEXTS(CastVariant, "cast variant", "trunc", "zext", "sext", "fptrunc", "fpext", "fptoui", "fptosi", "uitofp",
              "sitofp", "ptrtoint", "inttoptr", "bitcast")
NK_ENUM_TEXTS(MemoryOrdering, "memory ordering variant", "unordered", "monotonic", "acquire", "release", "acq_rel",
              "seq_cst")
NK_ENUM_TEXTS(MetaProbVariant, "meta-probability variant", "prb", "xpt", "var")
NK_ENUM_TEXTS(AnalysisStatisticOp, "analysis statistic op", "icnt", "excnt", "term")
#undef NK_ENUM_TEXTS

template <class E>
constexpr std::string_view enum_text(E e) {
    // The enumerator must have a text in the table. CastVariant::FpToUI has value 5 and gives
    // "fptoui".
    return EnumTexts<E>::texts[static_cast<std::size_t>(e)];
}

template <class E>
constexpr std::optional<E> parse_enum(std::string_view text) {
    // The match is exact and case-sensitive: "sle" is found at index 9 and gives ICmpVariant::Sle,
    // while "Sle" or an empty text gives nullopt.
    for (std::size_t i = 0; i < EnumTexts<E>::count; ++i)
        if (EnumTexts<E>::texts[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

// Also one past the highest tag that has a text, so a raw tag is in range exactly when it is below
// this count.
template <class E>
constexpr std::size_t enum_count() {
    return EnumTexts<E>::count;
}

// Debug names (the variant names) for the debug form of instructions.
std::string_view enum_debug_name(OverflowSignednessPolicy v);
std::string_view enum_debug_name(IntegerSignedness v);
std::string_view enum_debug_name(ICmpVariant v);
std::string_view enum_debug_name(IShiftVariant v);
std::string_view enum_debug_name(FCmpVariant v);
std::string_view enum_debug_name(CastVariant v);
std::string_view enum_debug_name(MemoryOrdering v);

}  // namespace nkinstr
