#pragma once
// Renders IR values as assembly text: operands, constants, instructions,
// terminators, and whole functions and modules. Used by diagnostics (the type
// checker's messages) and by tools that print a module back.

#include <optional>
#include <string>

#include "nkinstr/ir/function.hpp"
#include "nkinstr/ir/module.hpp"

namespace nkinstr {

class SourceNames;

// The printing context: the registry resolves types (required for anything
// with a destination), the module resolves function names. Either may be null.
// Source text stops growing a type's text once the output string reaches
// `source_limit` (see TypeRegistry::append_type); a message prints each type
// as TypeRegistry::append_message_type does.
// In source form, `names` gives the identifiers functions are written under
// (see SourceNames); without it each name is judged on its own.
struct PrintContext {
    const TypeRegistry* registry = nullptr;
    const Module* module = nullptr;
    std::size_t source_limit = TypeRegistry::kUnlimited;
    const SourceNames* names = nullptr;
};

void append_label(std::string& out, Label l);  // block_3
void append_name(std::string& out, Name n);    // %3
void append_function_pointer(std::string& out, const FunctionPointer& p, const Module* module);
void append_const(std::string& out, const AnyConst& c, const Module* module);
void append_operand(std::string& out, const Operand& o, PrintContext ctx);
void append_instruction(std::string& out, const NkInstr& i, PrintContext ctx);
void append_terminator(std::string& out, const NkTerminator& t, PrintContext ctx);

std::string operand_text(const Operand& o, PrintContext ctx);
std::string instruction_text(const NkInstr& i, PrintContext ctx);
std::string terminator_text(const NkTerminator& t, PrintContext ctx);

// The debug form of an instruction (variant name and fields), as used in
// MetaInstructionNotAllowed.
std::string instruction_debug_text(const NkInstr& i);

// Whole functions and modules in the grammar the text reader accepts, so that
// a printed module reads back where the grammar can express it. Names that
// would not read back as themselves are written as generated identifiers
// (see SourceNames), so no name can change how the text around it reads.
// An instruction field the text cannot state is written as stored, followed
// by a comment saying so (see unstated_in_text).
void append_function(std::string& out, const Function& f, PrintContext ctx);
// The module's text, or nothing when it would be longer than `limit` bytes:
// the text of types that share components grows exponentially with their
// depth, so a small stored module may stand for more text than fits anywhere.
inline constexpr std::size_t kModuleTextLimit = std::size_t{1} << 30;
std::optional<std::string> module_text(const Module& m, const TypeRegistry& registry,
                                       std::size_t limit = kModuleTextLimit);

}  // namespace nkinstr
