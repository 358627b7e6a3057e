#include "nkinstr/text/reader/keywords.hpp"

#include "nkinstr/text/reader/short_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "nkinstr/ir/instructions/variants.hpp"

namespace nkinstr::parser {

namespace {

// A small open-addressing table keyed by name_hash, which the lexer computes
// for every word anyway: a lookup is a probe or two and one comparison.
constexpr std::size_t kSlots = 512;
// No keyword is longer than this.
constexpr std::size_t kLongestKeyword = 16;

struct Slot {
    std::string_view word;
    Keyword keyword{};
};

struct Table {
    std::array<Slot, kSlots> slots{};

    void add(std::string_view word, TokenKind kind, int code) {
        std::size_t i = name_hash(word) & (kSlots - 1);
        while (!slots[i].word.empty()) i = (i + 1) & (kSlots - 1);
        slots[i] = Slot{word, Keyword{kind, static_cast<std::uint8_t>(code)}};
    }

    Table() {
        add("import", TokenKind::Import, 0);
        add("void", TokenKind::Void, 0);
        for (int v = 0; v < kVisibilityCount; ++v)
            add(visibility_text(static_cast<Visibility>(v)), TokenKind::Visibility, v);
        for (int v = 0; v < CallingConvention::kNamedKindCount; ++v)
            add(CallingConvention::named_text(static_cast<CallingConvention::Kind>(v)), TokenKind::CallingConvention,
                v);
        for (int v = 0; v < kInstrOpCount; ++v) add(opname(static_cast<NkInstrOp>(v)), TokenKind::InstrOp, v);
        for (int v = 0; v < kTerminatorOpCount; ++v)
            add(terminator_text(static_cast<NkTerminatorOp>(v)), TokenKind::TerminatorOp, v);
        for (int v = 0; v < kFTypeCount; ++v) add(ftype_text(static_cast<FType>(v)), TokenKind::FType, v);
        for (int v = 1; v < kWordCount; ++v) add(word_text(static_cast<Word>(v)), TokenKind::Identifier, v);
        for (std::size_t v = 0; v < enum_count<MemoryOrdering>(); ++v)
            add(EnumTexts<MemoryOrdering>::texts[v], TokenKind::Ordering, static_cast<int>(v));
    }
};

const Table& table() {
    static const Table t;
    return t;
}

}  // namespace

const Keyword* find_keyword(std::string_view word, std::size_t hash) {
    if (word.size() > kLongestKeyword) return nullptr;
    const Table& t = table();
    for (std::size_t i = hash & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
        const Slot& s = t.slots[i];
        if (s.word.empty()) return nullptr;
        if (same_short_text(s.word, word)) return &s.keyword;
    }
}

std::vector<std::string_view> keyword_words() {
    std::vector<std::string_view> out;
    for (const Slot& s : table().slots)
        if (!s.word.empty()) out.push_back(s.word);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace nkinstr::parser
