// The grammar's words as syntax errors show them, which tools put into plain
// words: every keyword is listed once, under the member it lexes as and the
// text a "found '...'" gives it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "nkinstr/text/reader/grammar_words.hpp"
#include "nkinstr/text/reader/token.hpp"

using namespace nkinstr::parser;

namespace {

TEST(GrammarWords, ListsEveryTokenMemberOnce) {
    const auto kinds = token_kind_names();
    // Guards against a token kind added to the count without a name in the list; the two lookups
    // below then sample names that must be present.
    EXPECT_EQ(kinds.size(), static_cast<std::size_t>(kTokenKindCount));
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "InstrOp"), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "Newline"), kinds.end());
}

TEST(GrammarWords, KeywordsAreSortedUniqueAndShownAsMessagesShowThem) {
    const auto keywords = keyword_texts();
    std::map<std::string, KeywordText> by_word;
    // emplace keeps the first entry for a word and ignores later ones, so a duplicate leaves the
    // map smaller than the list, which the next assertion detects.
    for (const KeywordText& k : keywords) by_word.emplace(k.word, k);
    ASSERT_EQ(by_word.size(), keywords.size()) << "a keyword is listed twice";
    // is_sorted accepts equal neighbours, so it does not prove uniqueness; the size check above
    // does that.
    EXPECT_TRUE(std::is_sorted(keywords.begin(), keywords.end(),
                               [](const KeywordText& a, const KeywordText& b) { return a.word < b.word; }));
    struct Expected {
        const char* word;
        const char* kind;
        const char* shown;
    };
    // The shown text is not always the word itself. Words lexed as operators appear under their
    // operator name, so "load" is shown as MLoad, while "define" lexes as an Identifier and is
    // shown unchanged.
    for (const Expected& e : {Expected{"load", "InstrOp", "MLoad"}, Expected{"ret", "TerminatorOp", "Ret"},
                              Expected{"branch", "TerminatorOp", "Branch"}, Expected{"void", "Void", "void"},
                              Expected{"define", "Identifier", "define"}, Expected{"fp32", "FType", "fp32"}}) {
        // Adds the word to failure output, since the checks below do not name it.
        SCOPED_TRACE(e.word);
        const auto found = by_word.find(e.word);
        // Fatal, because the iterator is dereferenced next.
        ASSERT_NE(found, by_word.end());
        EXPECT_EQ(found->second.kind, e.kind);
        EXPECT_EQ(found->second.shown, e.shown);
    }
}

}  // namespace
