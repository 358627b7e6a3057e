#include "nkinstr/assembly/lint/call_lint.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace nkinstr {

namespace {

class CallLint {
public:
    CallLint(const Function& f, const Module& module, TypeRegistry& registry, const FunctionSpans& spans,
             std::size_t source, const DefinitionFinder& definition_of, LintWarnings& out)
        : f_(f),
          module_(module),
          registry_(registry),
          spans_(spans),
          source_(source),
          definition_of_(definition_of),
          out_(out) {
        for (const auto& [name, type] : f.params) set_type(name, type);
        for (const PackedInstr& instr : f.body.instructions())
            if (const Name* dest = instr.destination_ptr())
                if (const LocalType* type = instr.destination_type_ptr()) set_type(*dest, f.body.type(*type));
    }

    void run() {
        for (const PackedBlock& block : f_.body.blocks()) {
            const auto instructions = f_.body.instructions(block);
            for (std::size_t i = 0; i < instructions.size(); ++i)
                if (instructions[i].op() == NkInstrOp::Invoke)
                    check(*f_.body.unpack(instructions[i]).get_if<Invoke>(), block.label, i);
        }
    }

private:
    void set_type(Name n, Typeref t) {
        // Growing the table fills the gap with nullopt, which marks registers that have no
        // recorded type.
        if (n.id >= types_.size()) types_.resize(n.id + 1);
        types_[n.id] = t;
    }

    // The type of an argument, or nullopt for a register without a recorded one, which mismatch
    // then leaves uncompared. A constant that is neither IConst nor FConst counts as a pointer.
    std::optional<Typeref> type_of(const Operand& o) {
        if (const Name* n = as_reg(o)) return n->id < types_.size() ? types_[n->id] : std::nullopt;
        if (const AnyConst* c = as_imm(o)) {
            if (const auto* i = std::get_if<IConst>(c)) return registry_.intern(PrimaryType{i->ty});
            if (const auto* d = std::get_if<FConst>(c)) return registry_.intern(PrimaryType{d->ty});
            return registry_.intern(PrimaryType{PtrType{}});
        }
        return std::get<Undef>(o).ty;
    }

    // Type variables of meta-functions match whatever they are compared with.
    static bool same(Typeref a, Typeref b) { return a == b || a.is_wildcard() || b.is_wildcard(); }
    std::string text(Typeref t) const { return registry_.type_text(t); }

    // Returns null, and the call goes unchecked, unless the target is an immediate, non-external
    // function pointer whose UUID the module holds. A call through a register therefore gives no
    // warning.
    const Function* callee_of(const Invoke& call) const {
        const AnyConst* c = as_imm(call.function);
        const auto* pointer = c ? std::get_if<FunctionPointer>(c) : nullptr;
        if (!pointer || pointer->is_external()) return nullptr;
        const auto found = module_.functions.find(pointer->uuid);
        return found == module_.functions.end() ? nullptr : found->second.get();
    }

    // The first way the call differs from the callee's definition.
    std::optional<std::string> mismatch(const Invoke& call, const Function& callee) {
        const std::string name = callee.display_name();
        // The counts must be compared first: past this point callee.params[i] is in range for
        // every argument.
        if (call.args.size() != callee.params.size())
            return fmt::format("call to '{}' passes {} argument{}, but '{}' takes {}", name, call.args.size(),
                               call.args.size() == 1 ? "" : "s", name, callee.params.size());
        for (std::size_t i = 0; i < call.args.size(); ++i) {
            const std::optional<Typeref> type = type_of(call.args[i]);
            const Typeref wanted = callee.params[i].second;
            if (type && !same(*type, wanted))
                return fmt::format("argument {} of the call to '{}' is {}, but '{}' takes {}", i + 1, name, text(*type),
                                   name, text(wanted));
        }
        // A call that takes no result is accepted whatever the callee returns; only a call with a
        // result type is compared. This test also has to come before the next one, which
        // dereferences callee.return_type.
        if (call.ty && !callee.return_type)
            return fmt::format("the call to '{}' takes its result as {}, but '{}' returns nothing", name,
                               text(*call.ty), name);
        if (call.ty && !same(*call.ty, *callee.return_type))
            return fmt::format("the call to '{}' takes its result as {}, but '{}' returns {}", name, text(*call.ty),
                               name, text(*callee.return_type));
        return std::nullopt;
    }

    void check(const Invoke& call, Label label, std::size_t position) {
        const Function* callee = callee_of(call);
        if (!callee) return;
        std::optional<std::string> message = mismatch(call, *callee);
        if (!message) return;
        std::vector<LintNote> notes;
        if (std::optional<LintNote> definition = definition_of_(callee->uuid)) notes.push_back(std::move(*definition));
        out_.push_back(
            LintWarning{"call-mismatch", source_, span_of(label, position), std::move(*message), std::move(notes)});
    }

    // Spans are found by label number and instruction position. A block without recorded spans
    // falls back to the function's name, and an instruction without one to its block's label.
    SourceSpan span_of(Label label, std::size_t position) const {
        if (label.id >= spans_.blocks.size()) return spans_.name_span;
        const BlockSpans& block = spans_.blocks[label.id];
        return position < block.instructions.size() ? block.instructions[position] : block.label;
    }

    // The references are borrowed from the caller of lint_calls and must outlive this object,
    // which lives for that one call.
    const Function& f_;
    const Module& module_;
    TypeRegistry& registry_;
    const FunctionSpans& spans_;
    std::size_t source_;
    const DefinitionFinder& definition_of_;
    LintWarnings& out_;
    std::vector<std::optional<Typeref>> types_;  // by register
};

}  // namespace

void lint_calls(const Function& function, const Module& module, TypeRegistry& registry, const FunctionSpans& spans,
                std::size_t source, const DefinitionFinder& definition_of, LintWarnings& out) {
    CallLint(function, module, registry, spans, source, definition_of, out).run();
}

}  // namespace nkinstr
