#include "nkinstr/text/reader/keywords.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "nkinstr/ir/instructions/variants.hpp"

namespace nkinstr::parser {

namespace {

std::vector<std::pair<std::string_view, Keyword>> all_keywords() {
    std::vector<std::pair<std::string_view, Keyword>> out;
    auto add = [&](std::string_view word, TokenKind kind, int code) {
        out.emplace_back(word, Keyword{kind, static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(word.size()),
                                       name_hash(word)});
    };
    add("import", TokenKind::Import, 0);
    add("void", TokenKind::Void, 0);
    for (int v = 0; v < kVisibilityCount; ++v)
        add(visibility_text(static_cast<Visibility>(v)), TokenKind::Visibility, v);
    for (int v = 0; v < CallingConvention::kNamedKindCount; ++v)
        add(CallingConvention::named_text(static_cast<CallingConvention::Kind>(v)), TokenKind::CallingConvention, v);
    for (int v = 0; v < kInstrOpCount; ++v) add(opname(static_cast<NkInstrOp>(v)), TokenKind::InstrOp, v);
    for (int v = 0; v < kTerminatorOpCount; ++v)
        add(terminator_text(static_cast<NkTerminatorOp>(v)), TokenKind::TerminatorOp, v);
    for (int v = 0; v < kFTypeCount; ++v) add(ftype_text(static_cast<FType>(v)), TokenKind::FType, v);
    for (int v = 1; v < kWordCount; ++v) add(word_text(static_cast<Word>(v)), TokenKind::Identifier, v);
    for (std::size_t v = 0; v < enum_count<MemoryOrdering>(); ++v)
        add(EnumTexts<MemoryOrdering>::texts[v], TokenKind::Ordering, static_cast<int>(v));
    return out;
}

}  // namespace

KeywordTable::KeywordTable() {
    const auto all = all_keywords();
    if (all.size() > kMaxKeywords) std::abort();  // the slots could not name them all
    // Odd multipliers from a fixed sequence: the first that gives every
    // keyword a slot of its own is taken (some eighty words in a thousand
    // slots take a few dozen tries, each a pass over the words).
    std::uint64_t candidate = 0x2545f4914f6cdd1dull;
    for (int attempt = 0; attempt < 1 << 16; ++attempt) {
        candidate = candidate * 6364136223846793005ull + 1442695040888963407ull;
        if (try_fill(candidate | 1, all)) return;
    }
    std::abort();  // unreachable for the fixed word list; a test builds the table
}

bool KeywordTable::try_fill(std::uint64_t multiplier, const std::vector<std::pair<std::string_view, Keyword>>& all) {
    slots_ = {};
    entries_ = {};
    std::size_t used = 0;
    for (const auto& [word, keyword] : all) {
        if (word.empty() || word.size() > kLongest) std::abort();  // a keyword the lexer could never find
        const WordKey key = word_key(word.data(), word.size(), word.size());
        std::uint8_t& slot = slots_[slot_of(key, multiplier)];
        if (slot != 0) return false;
        slot = static_cast<std::uint8_t>(++used);
        entries_[used] = Entry{key, keyword};
    }
    multiplier_ = multiplier;
    return true;
}

std::vector<std::string_view> keyword_words() {
    std::vector<std::string_view> out;
    for (const auto& [word, keyword] : all_keywords()) out.push_back(word);
    std::sort(out.begin(), out.end());
    return out;
}

const KeywordTable& keyword_table() {
    static const KeywordTable t;
    return t;
}

}  // namespace nkinstr::parser
