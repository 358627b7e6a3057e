/*
 * Turns an error site into the source bytes it concerns, from spans recorded during the parse.
 * References are looked up by name in one of two maps, repeated definitions by a scan of the
 * functions, and other sites by function UUID, then by block and instruction index. A function or
 * name with no record gives nullopt.
 */
#include "nkinstr/text/reader/source_map.hpp"

namespace nkinstr {

void SourceMap::add_reference(std::string_view name, bool external, SourceSpan span) {
    References& references = external ? external_references_ : internal_references_;
    // The lookup takes the view directly, so a string is built only for a name not yet in the map.
    if (references.find(name) == references.end()) references.emplace(std::string(name), span);
}

const FunctionSpans* SourceMap::find(const Uuid& function) const {
    for (const FunctionSpans& f : functions_)
        if (f.uuid == function) return &f;
    return nullptr;
}

std::optional<SourceSpan> SourceMap::span_of(const ErrorSite& site) const {
    switch (site.kind) {
        case ErrorSite::Kind::InternalReference: return first_reference(site.name, false);
        case ErrorSite::Kind::ExternalReference: return first_reference(site.name, true);
        case ErrorSite::Kind::RepeatedDefinition: return second_definition(site.name);
        default: return span_in_function(site);
    }
}

std::optional<SourceSpan> SourceMap::span_in_function(const ErrorSite& site) const {
    const FunctionSpans* f = find(site.function);
    if (!f) return std::nullopt;
    if (site.kind == ErrorSite::Kind::Function) return f->name_span;
    // Block ids index the list directly: with 3 blocks, id 3 has no entry and the function's name
    // stands in.
    if (site.block.id >= f->blocks.size()) return f->name_span;
    const BlockSpans& block = f->blocks[site.block.id];
    switch (site.kind) {
        case ErrorSite::Kind::Block: return block.label;
        case ErrorSite::Kind::Terminator: return block.terminator;
        case ErrorSite::Kind::Instruction:
            if (site.instruction < block.instructions.size()) return block.instructions[site.instruction];
            return block.label;
        default: break;
    }
    return f->name_span;
}

std::optional<SourceSpan> SourceMap::first_reference(std::string_view name, bool external) const {
    const References& references = external ? external_references_ : internal_references_;
    auto it = references.find(name);
    return it == references.end() ? std::nullopt : std::optional<SourceSpan>(it->second);
}

std::optional<SourceSpan> SourceMap::second_definition(std::string_view name) const {
    bool seen = false;
    for (const FunctionSpans& f : functions_) {
        if (f.name != name) continue;
        // For definitions f, g, f this returns the third entry's span; a name defined once falls
        // through to nullopt.
        if (seen) return f.name_span;
        seen = true;
    }
    return std::nullopt;
}

}  // namespace nkinstr
