#include "nkinstr/assembly/lint/function_lint.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "nkinstr/assembly/lint/block_graph.hpp"

namespace nkinstr {

namespace {

constexpr std::uint32_t kNone = BlockGraph::kNone;

// Where a register gets its value: a parameter (block kNone) or an instruction.
struct Definition {
    std::uint32_t block = kNone;
    std::size_t position = 0;
    bool is_parameter() const { return block == kNone; }
};

class FunctionLint {
public:
    FunctionLint(const Function& f, const FunctionSpans& spans, std::size_t source, LintWarnings& out)
        : f_(f), blocks_(f.body.unpack()), spans_(spans), source_(source), out_(out), graph_(f) {}

    void run() {
        // Has to come first: the next two checks size their own tables by definitions_ and look up
        // last definitions in it.
        collect_definitions();
        report_redefinitions();
        report_undominated_uses();
        report_phi_predecessors();
        report_unreachable_blocks();
    }

private:
    // ---- names and places as written ----
    // The lint reads functions before renumbering, so names go by the reader's numbers.
    std::string reg(Name n) const {
        return n.id < spans_.read_registers.size() ? spans_.read_registers[n.id].name : fmt::format("%{}", n.id);
    }
    std::string label(Label l) const {
        return l.id < spans_.labels.size() ? spans_.labels[l.id].name : std::to_string(l.id);
    }
    const BlockSpans* block_spans(std::uint32_t block) const {
        const std::uint32_t id = graph_.label_of(block).id;
        return id < spans_.blocks.size() ? &spans_.blocks[id] : nullptr;
    }
    // A position at or past the recorded instructions means the terminator, which
    // report_undominated_uses places at instructions.size(). A block without spans falls back to
    // the function's name.
    SourceSpan instruction_span(std::uint32_t block, std::size_t position) const {
        const BlockSpans* b = block_spans(block);
        if (!b) return spans_.name_span;
        if (position < b->instructions.size()) return b->instructions[position];
        return b->terminator;
    }
    SourceSpan span_of(const Definition& d) const {
        // Parameters have no place of their own here, so they are shown at the function's name.
        return d.is_parameter() ? spans_.name_span : instruction_span(d.block, d.position);
    }
    SourceSpan label_span(std::uint32_t block) const {
        const BlockSpans* b = block_spans(block);
        return b ? b->label : spans_.name_span;
    }
    void warn(std::string name, SourceSpan span, std::string message, std::vector<LintNote> notes = {}) {
        out_.push_back(LintWarning{std::move(name), source_, span, std::move(message), std::move(notes)});
    }
    LintNote note(SourceSpan span, std::string message) const { return LintNote{source_, span, std::move(message)}; }

    const BasicBlock& block_at(std::uint32_t block) const { return blocks_.at(graph_.label_of(block)); }
    std::size_t register_slot(Name n) {
        if (n.id >= definitions_.size()) definitions_.resize(n.id + 1);
        return n.id;
    }

    // ---- definitions: every one in the order renumbering visits them ----
    template <class Visit>
    void for_each_definition(Visit visit) const {
        for (const auto& [name, type] : f_.params) visit(name, Definition{});
        for (std::uint32_t b = 0; b < graph_.size(); ++b) {
            const auto& instructions = block_at(b).instructions;
            for (std::size_t i = 0; i < instructions.size(); ++i)
                if (const Name* dest = instructions[i].destination_ptr()) visit(*dest, Definition{b, i});
        }
    }

    struct Definitions {
        std::size_t count = 0;
        Definition last;  // the one every use reads
    };

    void collect_definitions() {
        for_each_definition([&](Name n, Definition d) {
            Definitions& defs = definitions_[register_slot(n)];
            ++defs.count;
            defs.last = d;
        });
    }

    bool reads(const NkInstr& instr, Name n) const {
        bool found = false;
        instr.for_each_operand([&](const Operand& o) {
            if (const Name* r = as_reg(o); r && *r == n) found = true;
        });
        return found;
    }

    bool is_last(Name n, const Definition& d) const {
        const Definition& last = definitions_[n.id].last;
        return last.block == d.block && last.position == d.position;
    }

    // True when the last definition is an instruction that has the register among its own
    // operands, as in an increment of a register defined earlier.
    bool reads_own_result(Name n) const {
        const Definition& last = definitions_[n.id].last;
        return !last.is_parameter() && reads(block_at(last.block).instructions[last.position], n);
    }

    void report_redefinitions() {
        // Holds the latest definition met so far, so each one is compared with its direct
        // forerunner. Three definitions give two warnings: the second is told that uses read a
        // later one, the third that uses read it.
        std::vector<std::optional<Definition>> previous(definitions_.size());
        for_each_definition([&](Name n, Definition d) {
            std::optional<Definition>& before = previous[n.id];
            if (before) report_redefinition(n, *before, d);
            before = d;
        });
    }

    void report_redefinition(Name n, const Definition& before, const Definition& here) {
        const std::string name = reg(n);
        std::vector<LintNote> notes{note(span_of(before), fmt::format("previous definition of '{}'", name))};
        std::string message;
        if (is_last(n, here)) {
            message = fmt::format(
                "'{}' is defined more than once; every use of '{}', in any block, reads this "
                "last definition",
                name, name);
            // Every use reads the last definition, so an operand of that same instruction does not
            // see the previous value.
            if (reads_own_result(n)) message += ", so this instruction reads its own result";
        } else {
            message = fmt::format(
                "'{}' is defined more than once; every use of '{}' reads its last definition, "
                "not this one",
                name, name);
            // Here the reader needs a second place as well: the definition that the uses really
            // read.
            notes.push_back(
                note(span_of(definitions_[n.id].last), fmt::format("the uses of '{}' read this definition", name)));
        }
        warn("redefined-register", span_of(here), std::move(message), std::move(notes));
    }

    // ---- uses ----
    // Does the definition run before a use at (block, position) on every
    // path from the entry? A phi's use sits at the end of its incoming block.
    bool runs_before(const Definition& d, std::uint32_t block, std::size_t position) const {
        if (d.is_parameter()) return true;
        // A definition in an unreachable block never runs. The test also guards dominates(), whose
        // intervals are meaningful for reachable blocks only.
        if (!graph_.reachable(d.block)) return false;
        // The comparison is strict, so an instruction does not run before itself. A use earlier in
        // the block than the definition fails even inside a loop, because the first pass reads it
        // too soon. Phi uses pass SIZE_MAX, which puts every definition in the block ahead of
        // them.
        if (d.block == block) return d.position < position;
        return graph_.dominates(d.block, block);
    }

    void check_use(Name n, std::uint32_t block, std::size_t position, SourceSpan where) {
        // A register with no definition at all is passed over; there is no place to point to.
        if (n.id >= definitions_.size() || definitions_[n.id].count == 0) return;
        const Definitions& defs = definitions_[n.id];
        // An instruction reading the register it redefines is the redefinition's to report.
        if (defs.count > 1 && defs.last.block == block && defs.last.position == position) return;
        if (runs_before(defs.last, block, position)) return;
        const std::string name = reg(n);
        const std::string message =
            defs.last.block == block
                ? fmt::format("'{}' is used before its definition in this block", name)
                : fmt::format(
                      "'{}' is used where its definition in block '{}' does not always run first; the value "
                      "is undefined on paths that bypass it",
                      name, label(graph_.label_of(defs.last.block)));
        warn("undominated-use", where, message, {note(span_of(defs.last), fmt::format("'{}' is defined here", name))});
    }

    void report_undominated_uses() {
        // Each instruction or terminator has its own site number, so a register read twice by one
        // instruction is checked once. SIZE_MAX marks registers not seen yet, and nothing needs
        // clearing between sites.
        std::vector<std::size_t> reported(definitions_.size(), SIZE_MAX);  // the use site that reported it
        std::size_t site = 0;
        auto use = [&](Name n, std::uint32_t block, std::size_t position, SourceSpan where) {
            if (n.id < reported.size() && reported[n.id] == site) return;  // once per instruction
            if (n.id < reported.size()) reported[n.id] = site;
            check_use(n, block, position, where);
        };
        for (std::uint32_t b = 0; b < graph_.size(); ++b) {
            // Uses in unreachable blocks never execute, and dominance is not defined for them.
            if (!graph_.reachable(b)) continue;
            const BasicBlock& block = block_at(b);
            for (std::size_t i = 0; i < block.instructions.size(); ++i, ++site) {
                const NkInstr& instr = block.instructions[i];
                const SourceSpan where = instruction_span(b, i);
                if (const Phi* phi = instr.get_if<Phi>()) {
                    // Phi values skip the once-per-instruction filter, because the same register
                    // may arrive from several blocks and each arrival is judged at its own block.
                    // Values from a label that is no block, or from an unreachable block, are not
                    // checked here.
                    for (const auto& [value, from] : phi->values) {
                        const std::uint32_t p = graph_.index_of(from);
                        if (const Name* n = as_reg(value); n && p != kNone && graph_.reachable(p))
                            check_use(*n, p, SIZE_MAX, where);  // ready at the end of the incoming block
                    }
                    continue;
                }
                instr.for_each_operand([&](const Operand& o) {
                    if (const Name* n = as_reg(o)) use(*n, b, i, where);
                });
            }
            const SourceSpan where = block_spans(b) ? block_spans(b)->terminator : spans_.name_span;
            // The terminator reads its operands after all instructions, hence the position one
            // past the last of them.
            block.terminator.for_each_operand([&](const Operand& o) {
                if (const Name* n = as_reg(o)) use(*n, b, block.instructions.size(), where);
            });
            // Gives the terminator a site of its own, so the next block's first instruction is not
            // taken for the same one.
            ++site;
        }
    }

    // ---- phis against the block's predecessors ----
    // Each block's predecessors are marked once; each phi marks the ones it
    // covers. Finding the first uncovered predecessor passes only covered
    // ones before it, each a label of the phi, so the work stays linear.
    void report_phi_predecessors() {
        predecessor_of_.assign(graph_.size(), kNone);
        covered_by_.assign(graph_.size(), SIZE_MAX);
        std::size_t phi_number = 0;
        for (std::uint32_t b = 0; b < graph_.size(); ++b) {
            // The marks for b must be set just before its phis are checked, since a later block
            // sharing a predecessor overwrites them.
            for (std::uint32_t p : graph_.predecessors(b)) predecessor_of_[p] = b;
            const BasicBlock& block = block_at(b);
            // Phi numbers run through the whole function rather than restarting per block, so
            // marks left by an earlier phi never match and covered_by_ needs no reset.
            for (std::size_t i = 0; i < block.instructions.size(); ++i)
                if (const Phi* phi = block.instructions[i].get_if<Phi>())
                    check_phi(*phi, b, instruction_span(b, i), phi_number++);
        }
    }

    // Warns for each label that is no block or no predecessor of b, then gives one warning for all
    // predecessors left without a value. Predecessors include unreachable blocks, since the graph
    // links their edges too.
    void check_phi(const Phi& phi, std::uint32_t b, SourceSpan where, std::size_t phi_number) {
        const std::string here = label(graph_.label_of(b));
        std::size_t covered = 0;
        for (const auto& [value, from] : phi.values) {
            const std::uint32_t p = graph_.index_of(from);
            if (p == kNone) {
                warn("phi-predecessors", where,
                     fmt::format("phi names '{}', which is not a block of this function", label(from)));
            } else if (predecessor_of_[p] != b) {
                warn("phi-predecessors", where,
                     fmt::format("phi names block '{}', which is not a predecessor of block '{}'", label(from), here),
                     {note(label_span(p), fmt::format("block '{}' is here", label(from)))});
            } else if (covered_by_[p] != phi_number) {
                // A predecessor named twice counts once, so covered equals the number of distinct
                // predecessors only when none is missing.
                covered_by_[p] = phi_number;
                ++covered;
            }
        }
        const auto& predecessors = graph_.predecessors(b);
        if (covered == predecessors.size()) return;
        std::uint32_t first_missing = kNone;
        for (std::uint32_t p : predecessors)
            if (covered_by_[p] != phi_number) {
                first_missing = p;
                break;
            }
        // With predecessors 1, 2, 3 and 4 and a phi naming just 2, covered is 1, first_missing is
        // 1 and missing is 3, so the message names block 1 and adds "nor for 2 more".
        const std::size_t missing = predecessors.size() - covered;
        std::string message = fmt::format("phi has no value for predecessor '{}' of block '{}'",
                                          label(graph_.label_of(first_missing)), here);
        if (missing > 1) message += fmt::format(" (nor for {} more)", missing - 1);
        warn("phi-predecessors", where, std::move(message),
             {note(label_span(first_missing),
                   fmt::format("predecessor '{}' is here", label(graph_.label_of(first_missing))))});
    }

    void report_unreachable_blocks() {
        // Without an entry block nothing is reachable, and a warning for every block would say
        // nothing useful.
        if (graph_.index_of(Label{0}) == kNone) return;
        for (std::uint32_t b = 0; b < graph_.size(); ++b)
            if (!graph_.reachable(b))
                warn("unreachable-block", label_span(b),
                     fmt::format("block '{}' is not reachable from the entry block", label(graph_.label_of(b))));
    }

    const Function& f_;
    // The blocks expanded: the lint reads their records field by field.
    const BlockMap blocks_;
    const FunctionSpans& spans_;
    std::size_t source_;
    LintWarnings& out_;
    // Built from the function in the constructor, so reachability and dominance are ready before
    // run() starts.
    BlockGraph graph_;
    std::vector<Definitions> definitions_;       // by register number
    std::vector<std::uint32_t> predecessor_of_;  // block -> the block it was last seen a predecessor of
    std::vector<std::size_t> covered_by_;        // block -> the last phi naming it as a predecessor
};

}  // namespace

// Expects the function before renumbering, because registers and labels are looked up in the spans
// by the numbers the reader gave them.
void lint_function(const Function& as_read, const FunctionSpans& spans, std::size_t source, LintWarnings& out) {
    FunctionLint(as_read, spans, source, out).run();
}

}  // namespace nkinstr
