// Function verification: the structural rules a function must satisfy on its
// own, checked in a fixed order; the first failing rule is reported.

#include <algorithm>
#include <vector>

#include "nkinstr/check/undefined_read.hpp"
#include "nkinstr/check/verify.hpp"
#include "nkinstr/ir/register_table.hpp"
#include "nkinstr/text/printer/printer.hpp"

namespace nkinstr {

namespace {

std::vector<std::string> wildcard_names(const std::set<std::uint16_t>& indices) {
    std::vector<std::string> names;
    names.reserve(indices.size());
    for (auto i : indices) names.push_back(wildcard_name(i));
    return names;
}

// Sorted distinct indices.
std::set<std::uint16_t> index_set(std::vector<std::uint16_t>& indices) {
    std::sort(indices.begin(), indices.end());
    return std::set<std::uint16_t>(indices.begin(), std::unique(indices.begin(), indices.end()));
}

void note_wildcard(std::vector<std::uint16_t>& out, const Typeref& r) {
    if (r.is_wildcard()) [[unlikely]]
        out.push_back(r.wildcard_index());
}

// What one walk over the function finds for the rules that do not need every
// definition first: for each rule, its first violation in block order, and
// the code it was found at.
struct Scan {
    std::vector<std::uint16_t> wildcards;  // as met, repeats included
    const PackedInstr* first_meta = nullptr;
    ErrorSite first_meta_site;
    std::optional<ErrorSite> misplaced_phi;  // a phi after another instruction of its block
    std::optional<Label> missing_target;     // a branch target that names no block
    ErrorSite missing_target_site;
    std::optional<Name> duplicate;  // a name defined a second time
    ErrorSite duplicate_site;
    bool untyped_destination = false;  // an invoke with a result but no result type
};

Scan scan(const Function& f, RegisterTable<std::uint32_t>& defined) {
    Scan s;
    // The site is made only for the one duplicate reported.
    auto define = [&](Name n, std::uint32_t type, auto site) {
        if (!defined.insert_or_assign(n, type) && !s.duplicate) {
            s.duplicate = n;
            s.duplicate_site = site();
        }
    };
    for (const auto& [name, ty] : f.params) {
        note_wildcard(s.wildcards, ty);
        define(name, 0, [&] { return ErrorSite::of_function(f.uuid); });
    }
    // Undefined values' types share the table but are not the function's
    // own: only a table with a wildcard entry needs the instructions' types.
    const auto types = f.body.types();
    const bool any_wildcard = std::any_of(types.begin(), types.end(), [](const Typeref& r) { return r.is_wildcard(); });
    auto note = [&](LocalType t) { note_wildcard(s.wildcards, f.body.type(t)); };
    for (const PackedBlock& block : f.body.blocks()) {
        const Label label = block.label;
        bool seen_other = false;
        const auto instructions = f.body.instructions(block);
        for (std::size_t i = 0; i < instructions.size(); ++i) {
            const PackedInstr& instr = instructions[i];
            if (any_wildcard) [[unlikely]]
                instr.for_each_referenced_type(note);
            if (instr.is_meta() && !s.first_meta) {
                s.first_meta = &instr;
                s.first_meta_site = ErrorSite::of_instruction(f.uuid, label, i);
            }
            if (!instr.is_phi()) {
                seen_other = true;
            } else if (seen_other && !s.misplaced_phi) {
                s.misplaced_phi = ErrorSite::of_instruction(f.uuid, label, i);
            }
            if (const auto d = instr.destination_and_type(); d.name) {
                if (!d.type) [[unlikely]]
                    s.untyped_destination = true;
                define(*d.name, d.type ? d.type->index : 0,
                       [&] { return ErrorSite::of_instruction(f.uuid, label, i); });
            }
        }
        if (!s.missing_target) {
            block.terminator.for_each_successor([&](Label target) {
                if (!s.missing_target && !f.body.contains(target)) {
                    s.missing_target = target;
                    s.missing_target_site = ErrorSite::of_terminator(f.uuid, label);
                }
            });
        }
    }
    return s;
}

Status check_limits(const Function& f) {
    const ErrorSite whole = ErrorSite::of_function(f.uuid);
    if (f.body.size() > Function::kMaxBasicBlocks)
        return fail(
            Error(errors::TooManyBasicBlocks{f.display_name(), f.body.size(), Function::kMaxBasicBlocks}).at(whole));
    for (const PackedBlock& block : f.body.blocks()) {
        const std::size_t n = block.size;
        if (n > Function::kMaxBlockInstructions)
            return fail(Error(errors::TooManyBlockInstructions{block.label, f.display_name(), n,
                                                               Function::kMaxBlockInstructions})
                            .at(ErrorSite::of_block(f.uuid, block.label)));
    }
    const std::size_t total = f.body.instructions().size();
    if (total > Function::kMaxInstructions)
        return fail(Error(errors::TooManyInstructions{f.display_name(), total, Function::kMaxInstructions}).at(whole));
    if (f.params.size() > Function::kMaxParameters)
        return fail(
            Error(errors::TooManyParameters{f.display_name(), f.params.size(), Function::kMaxParameters}).at(whole));
    if (f.wildcard_types.size() > Function::kMaxWildcardTypes)
        return fail(
            Error(errors::TooManyWildcardTypes{f.display_name(), f.wildcard_types.size(), Function::kMaxWildcardTypes})
                .at(whole));
    return {};
}

}  // namespace

// The rules in their order (first failing rule wins): wildcard types, meta
// instructions, phi placement, branch targets, single definitions, defined
// reads, limits, entry block. One walk gathers the first violation of each of
// the first five; reads are checked once every definition is known.
Status verify(const Function& f) {
    CheckScratch scratch;
    return verify(f, scratch);
}

Status verify(const Function& f, CheckScratch& scratch) {
    RegisterTable<std::uint32_t>& defined = scratch.defined;
    scratch.forget_definitions();
    defined.reset(register_bound(f));
    Scan s = scan(f, defined);
    const ErrorSite whole = ErrorSite::of_function(f.uuid);
    if (auto used = index_set(s.wildcards); used != f.wildcard_types)
        return fail(Error(errors::UnsoundWildcardTypes{f.display_name(), wildcard_names(f.wildcard_types),
                                                       wildcard_names(used)})
                        .at(whole));
    if (s.first_meta && !f.meta_function)
        return fail(Error(errors::MetaInstructionNotAllowed{f.display_name(),
                                                            instruction_debug_text(f.body.unpack(*s.first_meta))})
                        .at(s.first_meta_site));
    if (s.misplaced_phi) return fail(Error(errors::PhiNotFirst{s.misplaced_phi->block}).at(*s.misplaced_phi));
    if (s.missing_target)
        return fail(Error(errors::UndefinedLabel{*s.missing_target, f.display_name()}).at(s.missing_target_site));
    if (s.duplicate) return fail(Error(errors::DuplicateDefinition{*s.duplicate}).at(s.duplicate_site));
    // Every register read names a definition (by name only, not by dominance).
    if (auto undefined = first_undefined_read(f, defined)) return fail(std::move(*undefined));
    NK_TRY(check_limits(f));
    if (!f.body.contains(Label{0})) return fail(Error(errors::MissingEntryBlock{}).at(whole));
    if (!s.untyped_destination) scratch.keep_definitions_of(f);
    return {};
}

}  // namespace nkinstr
