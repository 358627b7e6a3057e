#pragma once
// A function's source form in pieces, for tools that lay functions out
// themselves (a view of a module, a control-flow drawing): the same text the
// module printer writes, line by line.

#include <string>

#include "nkinstr/text/printer/printer.hpp"

namespace nkinstr {

// The comment lines above a function's header (each ending in a line feed),
// then the header without its " {".
void append_source_heading(std::string& out, const Function& f, PrintContext ctx);
// The identifier the function is written under (its name, or the one the
// printer makes up when the name would not read back as itself).
void append_source_name(std::string& out, const Function& f, PrintContext ctx);
// An instruction's or a terminator's line, without indentation.
void append_source_instruction(std::string& out, const NkInstr& i, PrintContext ctx);
void append_source_terminator(std::string& out, const NkTerminator& t, PrintContext ctx);

}  // namespace nkinstr
