/*
 * Copies the parser's token kind names and keyword texts into the engine's GrammarWords, so
 * callers need none of the parser's types.
 */
#include "nkcore/nkcore.hpp"

#include "nkinstr/text/reader/grammar_words.hpp"

namespace nkcore {

GrammarWords grammar_words() {
    GrammarWords out;
    for (std::string_view kind : nkinstr::parser::token_kind_names()) out.token_kinds.emplace_back(kind);
    for (auto& keyword : nkinstr::parser::keyword_texts())
        out.keywords.push_back({std::move(keyword.word), std::move(keyword.kind), std::move(keyword.shown)});
    return out;
}

}  // namespace nkcore
