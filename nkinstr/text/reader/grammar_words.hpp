#pragma once
// The words of the grammar as the parser's messages show them, for tools that
// put those messages into plain words: every token member's name and every
// keyword with the member it lexes as and how a "found ..." shows it.

#include <string>
#include <string_view>
#include <vector>

namespace nkinstr::parser {

struct KeywordText {
    std::string word;   // as written: "load", "ret", "hidden"
    std::string kind;   // its token member: "InstrOp", "TerminatorOp"
    std::string shown;  // as a message shows the token: "MLoad", "Ret", "Hidden"
};

// Every keyword, in spelling order.
std::vector<KeywordText> keyword_texts();
// The names of the token members, as in "token InstrOp".
std::vector<std::string_view> token_kind_names();

}  // namespace nkinstr::parser
