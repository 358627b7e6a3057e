// extend_module_from_string: lex, parse, resolve function references between
// the new functions, normalise and insert them, verify the module.

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <fmt/format.h>

#include "nkinstr/assembly/extend_module.hpp"
#include "nkinstr/check/module_verify.hpp"
#include "nkinstr/check/ssa.hpp"
#include "nkinstr/ir/function_renumbering.hpp"
#include "nkinstr/support/join.hpp"
#include "nkinstr/support/log.hpp"
#include "nkinstr/support/parallel.hpp"
#include "nkinstr/support/phase_timer.hpp"
#include "nkinstr/text/reader/grammar.hpp"
#include "nkinstr/text/reader/lexer.hpp"

namespace nkinstr {

namespace {

constexpr std::string_view kLogTarget = "nkinstr::modules::parser";

void log_error(std::string_view message) { log::write(log::Level::Error, kLogTarget, message); }

// Names referenced before any function of that name exists, each with the
// placeholder UUID handed out for it. Ordered by name so that the first
// reported failure does not depend on hashing.
using PendingTable = std::map<std::string, Uuid, std::less<>>;

Uuid placeholder_for(PendingTable& table, std::string_view name, const std::function<Uuid()>& ids) {
    auto it = table.find(name);
    if (it == table.end()) it = table.emplace(std::string(name), ids()).first;
    return it->second;
}

ParserError to_parser_error(const parser::TokenList& tokens, std::size_t source_size, std::size_t first,
                            std::size_t last, std::string message) {
    const std::size_t n = tokens.size();
    if (last <= first) last = first + 1;
    ParserError e;
    e.start = first < n ? tokens.span(first).start : source_size;
    e.end = last - 1 < n ? tokens.span(last - 1).end : source_size;
    e.message = std::move(message);
    return e;
}

std::vector<std::string> token_texts(const parser::TokenList& tokens) {
    std::vector<std::string> out;
    out.reserve(tokens.size());
    for (const auto& t : tokens.tokens) out.push_back(parser::token_debug(t, tokens));
    return out;
}

Error lexing_failure(std::vector<parser::LexError>& errors) {
    log_error("Lexing errors encountered in provided source string:");
    std::vector<ParserError> out;
    out.reserve(errors.size());
    for (auto& e : errors) out.push_back(ParserError{std::nullopt, e.span.start, e.span.end, std::move(e.message)});
    return errors::ParserErrors{std::move(out), {}};
}

Error parsing_failure(const parser::TokenList& tokens, std::size_t source_size,
                      std::vector<parser::GrammarError>& errors) {
    log_error("Parsing errors encountered in provided source string:");
    std::vector<ParserError> out;
    out.reserve(errors.size());
    for (auto& e : errors) out.push_back(to_parser_error(tokens, source_size, e.first, e.last, std::move(e.message)));
    return errors::ParserErrors{std::move(out), token_texts(tokens)};
}

std::string optional_name_debug(const std::optional<std::string>& name) {
    return name ? "Some(" + debug_string(*name) + ")" : "None";
}

// Rewrites internal function pointers whose UUID is a placeholder.
void replace_placeholders(Function& f, const UuidMap& mapping) {
    if (mapping.empty()) return;
    TimedPhase phase("placeholder remap");
    rename_internal_pointers(f, mapping);
}

// The source's items, or the lexing or parsing failure. A valid
// source is read in one streaming pass; only a source with errors, or one
// whose spans are recorded, is lexed whole, which spans and the error reports
// need (token texts).
Result<std::vector<parser::Item>, Error> read_items(std::string_view source, parser::State& state,
                                                    std::optional<parser::TokenList>& whole_tokens) {
    if (!state.source_map())
        if (auto items = parser::parse_stream(source, state)) return std::move(*items);

    // Lex whole.
    parser::LexResult lexed = [&] {
        TimedPhase phase("lex");
        return parser::lex(source);
    }();
    if (!lexed.errors.empty()) return fail(lexing_failure(lexed.errors));
    const parser::TokenList& tokens = whole_tokens.emplace(std::move(lexed.tokens));

    // Parse; any recorded or syntax error fails the call.
    parser::ParseOutcome outcome = parser::parse_tokens(tokens, state);
    if (!outcome.errors.empty()) return fail(parsing_failure(tokens, source.size(), outcome.errors));
    return std::move(outcome.items);
}

// The token texts an import failure carries.
std::vector<std::string> all_token_texts(std::string_view source, const std::optional<parser::TokenList>& whole) {
    return token_texts(whole ? *whole : parser::lex(source).tokens);
}

// Imports are refused; the functions read are normalised. Normalising
// is done up front (on several threads for a large source); the loop reports
// in item order, so records and the failure are those of one pass.
Result<std::vector<Function>, Error> normalise_functions(std::vector<parser::Item>& items, std::string_view source,
                                                         const std::optional<parser::TokenList>& whole_tokens) {
    std::vector<Function*> read_functions;
    std::size_t read_size = 0;
    for (auto& item : items) {
        if (auto* f = std::get_if<Function>(&item)) {
            read_functions.push_back(f);
            read_size += f->instruction_count();
        }
    }
    std::vector<Status> normalised(read_functions.size());
    TimedPhase phase("SSA");
    for_each_index(
        read_functions.size(), read_size >= tuning::kParallelInstructions,
        [&](std::size_t i) { normalised[i] = normalize_ssa(*read_functions[i]); },
        run_length(read_functions.size(), read_size));

    std::vector<Function> new_functions;
    new_functions.reserve(read_functions.size());
    std::size_t next_function = 0;
    for (auto& item : items) {
        if (auto* import = std::get_if<parser::ImportItem>(&item)) {
            log_error(fmt::format("Import encountered in string source; imports unsupported in this context: {}",
                                  import->path));
            std::vector<ParserError> errors{ParserError{
                std::nullopt, 0, 0,
                fmt::format("import statements are not supported when parsing from string: {}", import->path)}};
            return fail(errors::ParserErrors{std::move(errors), all_token_texts(source, whole_tokens)});
        }
        Function& f = std::get<Function>(item);
        if (log::enabled(log::Level::Debug))
            log::write(log::Level::Debug, kLogTarget,
                       fmt::format("Adding function {} to module", optional_name_debug(f.name)));
        if (Status& s = normalised[next_function++]; !s.ok()) {
            log_error(
                fmt::format("SSA normalisation of function {} failed: {}", f.display_name(), s.error().message()));
            return fail(std::move(s).error());
        }
        new_functions.push_back(std::move(f));
    }
    return new_functions;
}

// Every pending internal name must be defined exactly once by this
// source; the placeholders handed out for them map to those definitions.
Result<UuidMap, Error> resolve_pending(const PendingTable& pending_internal,
                                       const std::vector<Function>& new_functions) {
    struct Definitions {
        std::size_t count = 0;
        const Function* first = nullptr;
    };
    std::unordered_map<std::string_view, Definitions> defined;
    if (!pending_internal.empty()) {
        for (const auto& f : new_functions) {
            if (!f.name) continue;
            Definitions& d = defined[*f.name];
            if (d.count++ == 0) d.first = &f;
        }
    }
    UuidMap mapping;
    for (const auto& [name, placeholder] : pending_internal) {
        const auto found = defined.find(name);
        const std::size_t count = found == defined.end() ? 0 : found->second.count;
        if (count == 0) {
            log_error(fmt::format("Unresolved internal function: {}", debug_string(name)));
            return fail(Error(errors::UndefinedFunction{false, name}).at(ErrorSite::of_reference(name, false)));
        }
        if (count > 1) {
            log_error(fmt::format("Multiple functions found with the same name: {}", name));
            return fail(Error(errors::DuplicateFunctionName{name}).at(ErrorSite::of_repeated_definition(name)));
        }
        mapping.emplace(placeholder, found->second.first->uuid);
    }
    return mapping;
}

// External names must already be declared by the module: a source cannot
// declare them.
Status refuse_unresolved_externals(const PendingTable& pending_external) {
    if (pending_external.empty()) return {};
    std::vector<std::string> names;
    for (const auto& [name, placeholder] : pending_external) names.push_back(name);
    log_error(fmt::format("Unresolved external functions: {}", debug_string_list(names)));
    ErrorSite first_name = ErrorSite::of_reference(names.front(), true);
    return fail(Error(errors::UndefinedFunction{true, joined(names)}).at(first_name));
}

}  // namespace

void ModuleReader::FunctionIndex::add(const std::string& name, const Uuid& uuid) {
    auto [it, inserted] = first_by_name.emplace(name, uuid);
    if (!inserted && uuid < it->second) it->second = uuid;
}

ModuleReader::ModuleReader(Module& module, TypeRegistry& registry, IdSource ids)
    : module_(module), registry_(registry), all_verified_(module.functions.empty()), ids_(std::move(ids)) {
    if (!ids_) ids_ = [] { return Uuid::new_v4(); };
    for (const auto& [uuid, f] : module.functions)
        if (f && f->name) internal_.add(*f->name, uuid);
    for (const auto& [uuid, f] : module.external_functions) external_.add(f.name, uuid);
}

std::optional<Uuid> ModuleReader::find(std::string_view name, bool external) const {
    const auto& index = (external ? external_ : internal_).first_by_name;
    auto it = index.find(name);
    return it == index.end() ? std::nullopt : std::optional<Uuid>(it->second);
}

Status ModuleReader::read(std::string_view source, SourceMap* spans) {
    // Parse with a resolver that asks the module first and hands out
    // placeholders for names it does not know yet.
    PendingTable pending_internal, pending_external;
    parser::State state(
        registry_,
        [&](std::string_view name, bool external) -> std::optional<Uuid> {
            if (auto found = find(name, external)) return found;
            return placeholder_for(external ? pending_external : pending_internal, name, ids_);
        },
        ids_);
    state.record_spans(spans);
    std::optional<parser::TokenList> whole_tokens;
    auto items = [&] {
        TimedPhase phase("parse");
        return read_items(source, state, whole_tokens);
    }();
    if (!items.ok()) return fail(std::move(items).error());
    if (spans && spans->keeps_functions_as_read())
        for (const auto& item : items.value())
            if (const auto* f = std::get_if<Function>(&item)) spans->add_function_as_read(*f);

    auto new_functions = normalise_functions(items.value(), source, whole_tokens);
    if (!new_functions.ok()) return fail(std::move(new_functions).error());
    auto mapping = resolve_pending(pending_internal, new_functions.value());
    if (!mapping.ok()) return fail(std::move(mapping).error());
    NK_TRY(refuse_unresolved_externals(pending_external));

    // Only now that every check has passed is the module changed: insert the
    // new functions, then resolve the placeholders of each just before it is
    // verified, in the pass that verifies the module.
    std::vector<Function*> added;
    added.reserve(new_functions.value().size());
    for (auto& f : new_functions.value()) {
        auto shared = std::make_shared<Function>(std::move(f));
        added.push_back(shared.get());
        read_order_.push_back(shared->uuid);
        if (shared->name) internal_.add(*shared->name, shared->uuid);
        module_.functions.insert_or_assign(shared->uuid, std::move(shared));
    }
    auto resolve = [&](Function& f) { replace_placeholders(f, mapping.value()); };
    TimedPhase phase("verify");
    Status verified;
    if (all_verified_) {
        verified = verify_each(module_, added, resolve);
    } else {
        std::sort(added.begin(), added.end());
        verified = verify_each(module_, [&](Function& f) {
            if (std::binary_search(added.begin(), added.end(), &f)) resolve(f);
        });
    }
    all_verified_ = verified.ok();
    if (!verified.ok()) log_error(fmt::format("Module verification failed: {}", verified.error().message()));
    return verified;
}

Status extend_module_from_string(Module& module, TypeRegistry& registry, std::string_view source) {
    return ModuleReader(module, registry).read(source);
}

}  // namespace nkinstr
