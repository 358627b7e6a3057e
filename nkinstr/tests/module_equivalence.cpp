#include "nkinstr/tests/module_equivalence.hpp"

#include <deque>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

#include "nkinstr/ir/type_remapping.hpp"
#include "nkinstr/support/overloaded.hpp"
#include "nkinstr/text/printer/printer.hpp"
#include "nkinstr/text/printer/source_names.hpp"
#include "nkinstr/text/printer/unstated.hpp"

namespace nkinstr::testing {

namespace {

// ---- what the text cannot state ----

std::optional<std::string> inexpressible_function(const Function& f, UnstatedInText& unstated) {
    if (f.link_uuid) return "a link UUID";
    if (!f.wildcard_types.empty()) return "wildcard types";
    if (auto why = unstated.signature(f)) return why;
    for (const auto& [label, block] : f.body.unpack()) {
        for (const NkInstr& instruction : block.instructions) {
            if (const auto* invoke = instruction.get_if<Invoke>(); invoke && invoke->cconv)
                return "an invoke's calling convention";
            if (auto why = unstated.instruction(instruction)) return why;
        }
        if (auto why = unstated.terminator(block.terminator)) return why;
    }
    return std::nullopt;
}

// ---- canonical form: registers and labels renumbered by a walk ----

// Renumbers registers and labels by first appearance in a walk over the
// blocks: the entry first, then the blocks its instructions and terminator
// name, and so on; when the blocks reached run out, the unreached block of
// least label. Reading printed text numbers labels by first appearance in
// the text, which lists blocks in label order: the block of least label not
// reached so far is then the same block on both sides, so the walk pairs
// the blocks of a function with those of its reread form.
class Canonical {
public:
    // `pointer`: the UUID a function pointer of this module stands for.
    Canonical(const Function& f, std::function<Uuid(const Uuid&)> pointer) : pointer_(std::move(pointer)) {
        out_.meta_function = f.meta_function;
        out_.visibility = f.visibility;
        out_.cconv = f.cconv;
        out_.return_type = f.return_type;
        for (auto [param, ty] : f.params) out_.params.emplace_back(name(param), ty);
        walk(f.body.unpack());
        out_.body = Body(blocks_);
    }
    Function take() { return std::move(out_); }

private:
    Name name(Name n) { return names_.try_emplace(n, Name{static_cast<std::uint32_t>(names_.size())}).first->second; }
    Label label(Label l) {
        auto [it, fresh] = labels_.try_emplace(l, Label{static_cast<std::uint32_t>(labels_.size())});
        if (fresh) queue_.push_back(l);
        return it->second;
    }

    void walk(const BlockMap& body) {
        auto unreached = body.begin();
        label(Label{0});
        for (std::size_t next = 0;; ++next) {
            if (next == queue_.size()) {
                while (unreached != body.end() && labels_.contains(unreached->first)) ++unreached;
                if (unreached == body.end()) return;
                label(unreached->first);
            }
            auto it = body.find(queue_[next]);
            if (it == body.end()) continue;
            BasicBlock block = it->second;
            block.label = labels_.at(it->first);
            for (NkInstr& instruction : block.instructions)
                std::visit([&](auto& r) { for_each_field(r, [&](std::string_view, auto& field) { rename(field); }); },
                           instruction.v);
            rename(block.terminator);
            blocks_.emplace(block.label, std::move(block));
        }
    }

    void rename(Name& n) { n = name(n); }
    void rename(std::optional<Name>& n) {
        if (n) *n = name(*n);
    }
    void rename(Operand& o) {
        if (auto* n = std::get_if<Name>(&o)) *n = name(*n);
        if (auto* c = std::get_if<AnyConst>(&o))
            if (auto* p = std::get_if<FunctionPointer>(c); p && !p->is_external()) p->uuid = pointer_(p->uuid);
    }
    void rename(std::vector<Operand>& operands) {
        for (Operand& o : operands) rename(o);
    }
    void rename(std::vector<std::pair<Operand, Label>>& values) {
        for (auto& [value, from] : values) rename(value), from = label(from);
    }
    void rename(MetaProbArg& arg) { rename(arg.operand); }
    void rename(AnalysisStatistic& s) {
        if (auto* t = std::get_if<TerminationBehavior>(&s))
            if (auto* reach = std::get_if<ReachAny>(&t->scope))
                for (Label& l : reach->labels) l = label(l);
    }
    void rename(NkTerminator& t) {
        std::visit(Overloaded{
                       [&](Branch& b) {
                           rename(b.cond);
                           b.target_true = label(b.target_true);
                           b.target_false = label(b.target_false);
                       },
                       [&](Jump& j) { j.target = label(j.target); },
                       [&](Ret& r) {
                           if (r.value) rename(*r.value);
                       },
                       [&](Trap&) {},
                   },
                   t.v);
    }
    template <class T>
    void rename(T&) {}  // types (already in one registry), flags, indices

    std::function<Uuid(const Uuid&)> pointer_;
    std::map<Name, Name> names_;
    std::map<Label, Label> labels_;
    std::deque<Label> queue_;
    Function out_;
    BlockMap blocks_;  // out_'s blocks, as they are renumbered
};

struct Entry {
    Uuid key;  // what pointers name
    const Function* function;
};

// The functions by the identifier each is written under.
std::map<std::string, Entry> by_written_name(const Module& m) {
    const SourceNames names(m);
    std::map<std::string, Entry> out;
    for (const auto& [uuid, f] : m.functions) {
        std::string written;
        names.append_function(written, *f);
        out.emplace(std::move(written), Entry{uuid, f.get()});
    }
    return out;
}

std::string text_of(const Function& f, const TypeRegistry& registry) {
    std::string s;
    append_function(s, f, {&registry, nullptr});
    return s;
}

}  // namespace

std::optional<std::string> inexpressible_in_text(const Module& m, const TypeRegistry& registry) {
    if (!m.external_functions.empty()) return "external functions";
    UnstatedInText unstated(registry);
    for (const auto& [uuid, f] : m.functions)
        if (auto why = inexpressible_function(*f, unstated)) return why;
    return std::nullopt;
}

std::optional<std::string> difference_after_reading_back(const Module& original, const TypeRegistry& original_types,
                                                         const Module& reread, const TypeRegistry& reread_types) {
    if (original.functions.size() != reread.functions.size())
        return "function count " + std::to_string(original.functions.size()) + " became " +
               std::to_string(reread.functions.size());
    // One registry for both sides, so that equal structures are equal references.
    TypeRegistry common;
    auto original_map = common.merge_with(original_types);
    auto reread_map = common.merge_with(reread_types);
    if (!original_map.ok() || !reread_map.ok()) return "a registry does not merge";
    const TypeRemapping original_remap(original_map.value()), reread_remap(reread_map.value());

    const auto originals = by_written_name(original), rereads = by_written_name(reread);
    std::unordered_map<Uuid, Uuid, UuidHash> to_original;  // reread function -> original function
    for (const auto& [name, entry] : rereads) {
        auto it = originals.find(name);
        if (it == originals.end()) return "function " + name + " has no original";
        to_original.emplace(entry.key, it->second.key);
    }
    for (const auto& [name, entry] : originals) {
        Function a = *entry.function, b = *rereads.at(name).function;
        original_remap.apply(a);
        reread_remap.apply(b);
        Function ca = Canonical(a, [](const Uuid& u) { return u; }).take();
        Function cb = Canonical(b, [&](const Uuid& u) {
                          auto it = to_original.find(u);
                          return it == to_original.end() ? u : it->second;
                      }).take();
        if (!(ca == cb))
            return "function " + name + " differs:\n" + text_of(ca, common) + "became\n" + text_of(cb, common);
    }
    return std::nullopt;
}

}  // namespace nkinstr::testing
