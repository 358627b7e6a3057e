#include "nkinstr/text/printer/printer.hpp"

#include "nkinstr/ir/error.hpp"
#include "nkinstr/text/printer/source_names.hpp"
#include "nkinstr/text/printer/source_pieces.hpp"
#include "nkinstr/text/printer/unstated.hpp"
#include "nkinstr/text/printer/writer.hpp"

namespace nkinstr {

using printing::Style;
using printing::Writer;

void append_label(std::string& out, Label l) { Writer(out, {}, Style::Diagnostic).label(l); }
void append_name(std::string& out, Name n) { Writer(out, {}, Style::Diagnostic).name(n); }

void append_function_pointer(std::string& out, const FunctionPointer& p, const Module* module) {
    Writer(out, {nullptr, module}, Style::Diagnostic).function_pointer(p);
}

void append_const(std::string& out, const AnyConst& c, const Module* module) {
    Writer(out, {nullptr, module}, Style::Diagnostic).constant(c);
}

void append_operand(std::string& out, const Operand& o, PrintContext ctx) {
    Writer(out, ctx, Style::Diagnostic).operand(o);
}

void append_instruction(std::string& out, const NkInstr& i, PrintContext ctx) {
    Writer(out, ctx, Style::Diagnostic).instruction(i);
}

void append_terminator(std::string& out, const NkTerminator& t, PrintContext ctx) {
    Writer(out, ctx, Style::Diagnostic).terminator(t);
}

std::string operand_text(const Operand& o, PrintContext ctx) {
    std::string s;
    append_operand(s, o, ctx);
    return s;
}

std::string instruction_text(const NkInstr& i, PrintContext ctx) {
    std::string s;
    append_instruction(s, i, ctx);
    return s;
}

std::string terminator_text(const NkTerminator& t, PrintContext ctx) {
    std::string s;
    append_terminator(s, t, ctx);
    return s;
}

// ---- whole functions and modules, in the form the reader accepts ----

namespace {

void append_header(Writer& w, std::string& out, const Function& f) {
    out += "define ";
    if (f.return_type) w.type(*f.return_type);
    else out += "void";
    if (f.visibility) {
        out.push_back(' ');
        out += visibility_text(*f.visibility);
    }
    if (f.cconv) {
        out.push_back(' ');
        out += f.cconv->to_string();
    }
    out.push_back(' ');
    if (f.meta_function) out.push_back('!');
    w.source_name(f);
    out.push_back('(');
    for (std::size_t k = 0; k < f.params.size(); ++k) {
        if (k) out += ", ";
        w.name(f.params[k].first);
        out += ": ";
        w.type(f.params[k].second);
    }
    out.push_back(')');
}

// What each line of a function holds that the text cannot state. Asked only
// while the text is within its limit: past it the text is of no use. Without
// a registry only the fields of instructions are looked at.
class Unstated {
public:
    Unstated(const std::string& out, PrintContext ctx) : out_(out), limit_(ctx.source_limit) {
        if (ctx.registry) types_.emplace(*ctx.registry);
    }
    std::optional<std::string> signature(const Function& f) {
        return types_ && within_limit() ? types_->signature(f) : std::nullopt;
    }
    std::optional<std::string> instruction(const NkInstr& i) {
        if (!within_limit()) return std::nullopt;
        return types_ ? types_->instruction(i) : unstated_field(i);
    }
    std::optional<std::string> terminator(const NkTerminator& t) {
        return types_ && within_limit() ? types_->terminator(t) : std::nullopt;
    }

private:
    bool within_limit() const { return out_.size() <= limit_; }

    const std::string& out_;
    std::size_t limit_;
    std::optional<UnstatedInText> types_;
};

// Closes a line written as stored (so that it shows what the function holds)
// with a comment saying what will not read back as that.
void append_unstated(std::string& out, const std::optional<std::string>& why) {
    if (!why) return;
    out += " ; the text cannot state ";
    out += *why;
}

// Facts the grammar cannot state are kept as comments above the header.
void append_header_comments(Writer& w, std::string& out, const Function& f, Unstated& unstated) {
    if (f.name && w.names().replaces(f)) {
        out += "; name ";
        w.quoted(*f.name);  // a line feed in a name must not end the comment
        out.push_back('\n');
    }
    if (!f.wildcard_types.empty()) {
        out += "; wildcard types:";
        for (auto index : f.wildcard_types) {
            out.push_back(' ');
            append_wildcard_name(out, index);
        }
        out.push_back('\n');
    }
    if (f.link_uuid) {
        out += "; link uuid ";
        f.link_uuid->append_to(out);
        out.push_back('\n');
    }
    if (auto why = unstated.signature(f)) {
        out += "; the text cannot state ";
        out += *why;
        out.push_back('\n');
    }
}

void append_external(std::string& out, const ExternalFunction& e, PrintContext ctx) {
    // External declarations have no text form; the comment still shows them.
    Writer w(out, ctx, Style::Source);
    out += "; external ";
    out += e.cconv.to_string();
    out.push_back(' ');
    if (e.return_type) w.type(*e.return_type);
    else out += "void";
    out.push_back(' ');
    w.quoted(e.name);  // a line feed in a name must not end the comment
    out.push_back('(');
    for (std::size_t k = 0; k < e.param_types.size(); ++k) {
        if (k) out += ", ";
        w.type(e.param_types[k]);
    }
    out.push_back(')');
    if (w.names().replaces(e)) {
        out += " written as ";
        w.source_name(e);
    }
    out.push_back('\n');
}

}  // namespace

void append_function(std::string& out, const Function& f, PrintContext ctx) {
    Writer w(out, ctx, Style::Source);
    Unstated unstated(out, ctx);
    append_header_comments(w, out, f, unstated);
    append_header(w, out, f);
    out += " {\n";
    for (const PackedBlock& block : f.body.blocks()) {
        // The key, which branches name: a stored block's own copy of its
        // label may say otherwise.
        w.label(block.label);
        out += ":\n";
        for (const PackedInstr& packed : f.body.instructions(block)) {
            const NkInstr instruction = f.body.unpack(packed);
            out += "  ";
            w.instruction(instruction);
            append_unstated(out, unstated.instruction(instruction));
            out.push_back('\n');
        }
        const NkTerminator terminator = f.body.unpack(block.terminator);
        out += "  ";
        w.terminator(terminator);
        append_unstated(out, unstated.terminator(terminator));
        out.push_back('\n');
    }
    out += "}\n";
}

void append_source_heading(std::string& out, const Function& f, PrintContext ctx) {
    Writer w(out, ctx, Style::Source);
    Unstated unstated(out, ctx);
    append_header_comments(w, out, f, unstated);
    append_header(w, out, f);
}

void append_source_name(std::string& out, const Function& f, PrintContext ctx) {
    Writer(out, ctx, Style::Source).source_name(f);
}

void append_source_instruction(std::string& out, const NkInstr& i, PrintContext ctx) {
    Writer(out, ctx, Style::Source).instruction(i);
    append_unstated(out, Unstated(out, ctx).instruction(i));
}

void append_source_terminator(std::string& out, const NkTerminator& t, PrintContext ctx) {
    Writer(out, ctx, Style::Source).terminator(t);
    append_unstated(out, Unstated(out, ctx).terminator(t));
}

std::optional<std::string> module_text(const Module& m, const TypeRegistry& registry, std::size_t limit) {
    const SourceNames names(m);
    const PrintContext ctx{&registry, &m, limit, &names};
    std::string out;
    for (const auto& [uuid, external] : m.external_functions) {
        append_external(out, external, ctx);
        if (out.size() > limit) return std::nullopt;
    }
    for (const auto& [uuid, function] : m.functions) {
        if (!function) continue;
        if (!out.empty()) out.push_back('\n');
        append_function(out, *function, ctx);
        if (out.size() > limit) return std::nullopt;
    }
    return out;
}

}  // namespace nkinstr
