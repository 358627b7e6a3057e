// lint_compile_sources: the warnings of sources that compile, placed in them.

#include "nkcore/nkcore.hpp"
#include "nkinstr/assembly/lint/lint_sources.hpp"
#include "nkinstr/support/parallel.hpp"

namespace nkcore {

namespace {

SourcePlace place_of(std::size_t source, const nkinstr::SourceSpan& span) {
    return SourcePlace{source, span.start, span.end};
}

}  // namespace

// Lints the sources together in one call and converts the findings, keeping the order the linter
// gave them. No findings give an empty list.
std::vector<SourceWarning> lint_compile_sources(const ModuleCompileInfo& info) {
    nkinstr::ParallelCall call;
    std::vector<std::string_view> texts;
    texts.reserve(info.sources.size());
    // One text per source, unnamed ones included, so an index into `texts` is also an index into
    // `info.sources`.
    for (const ModuleSourceInfo& source : info.sources) texts.push_back(source.text());
    nkinstr::LintWarnings found = nkinstr::lint_sources(texts);
    std::vector<SourceWarning> warnings;
    warnings.reserve(found.size());
    for (nkinstr::LintWarning& w : found) {
        std::vector<SourceNote> notes;
        notes.reserve(w.notes.size());
        // A note carries its own source index, so it can point into a different source than the
        // warning it belongs to.
        for (nkinstr::LintNote& n : w.notes)
            notes.push_back(SourceNote{place_of(n.source, n.span), std::move(n.message)});
        warnings.push_back(
            SourceWarning{std::move(w.name), place_of(w.source, w.span), std::move(w.message), std::move(notes)});
    }
    return warnings;
}

}  // namespace nkcore
