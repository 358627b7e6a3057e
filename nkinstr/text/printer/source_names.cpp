#include "nkinstr/text/printer/source_names.hpp"

#include <vector>

#include "nkinstr/support/utf8.hpp"
#include "nkinstr/text/reader/char_classes.hpp"
#include "nkinstr/text/reader/lexer.hpp"

namespace nkinstr {

namespace {

// Identifier characters and full stops only: anything else (spacing, line
// ends, punctuation, bytes that are not UTF-8) ends or breaks a word. Checked
// before lexing, so that the lexer meets a few tokens at most whatever the
// name holds.
bool only_word_characters(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = decode_utf8(text, i, cp);
        if (len == 0 || (cp != '.' && !parser::is_ident_continue(cp))) return false;
        i += len;
    }
    return true;
}

// Whether `text` lexes as one token of `kind` whose dotted name is `name`.
bool lexes_as_one_word(std::string_view text, parser::TokenKind kind, std::string_view name) {
    parser::ChunkLexer lexer(text);
    parser::LexResult lexed;
    lexer.next(lexed, 1);
    const auto& tokens = lexed.tokens.tokens;
    return lexed.errors.empty() && tokens.size() == 1 && tokens[0].kind == kind && tokens[0].dotted() == name;
}

void append_hex_uuid(std::string& out, const Uuid& u) {
    constexpr char kHex[] = "0123456789abcdef";
    for (auto b : u.bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    }
}

// UUID digits without dashes keep the name a single identifier word.
std::string generated_name(std::string_view prefix, const Uuid& u) {
    std::string s(prefix);
    append_hex_uuid(s, u);
    return s;
}

std::string generated_name(const Function& f) { return generated_name("anon_", f.uuid); }
std::string generated_name(const ExternalFunction& e) { return generated_name("ext_", e.uuid); }

bool keeps_own_name(const Function& f) { return f.name && reads_back_as_identifier(*f.name, f.meta_function); }

}  // namespace

bool reads_back_as_identifier(std::string_view name, bool meta) {
    if (!only_word_characters(name) || !lexes_as_one_word(name, parser::TokenKind::Identifier, name)) return false;
    if (!meta) return true;
    std::string marked;
    marked.reserve(name.size() + 1);
    marked.push_back('!');
    marked += name;
    return lexes_as_one_word(marked, parser::TokenKind::MetaIdentifier, name);
}

SourceNames::SourceNames(const Module& m) {
    // Entries are judged under their keys, which pointers name: a stored
    // function's own copy of its UUID may say otherwise.
    std::vector<std::pair<Uuid, const Function*>> readable, renamed;
    std::unordered_map<std::string_view, std::size_t> uses;
    for (const auto& [uuid, f] : m.functions) {
        if (!f) continue;
        if (keeps_own_name(*f)) {
            readable.emplace_back(uuid, f.get());
            ++uses[*f->name];
        } else {
            renamed.emplace_back(uuid, f.get());
        }
    }
    // A name two functions share would make their pointers ambiguous.
    std::unordered_map<std::string_view, std::pair<Uuid, const Function*>> kept;
    for (const auto& entry : readable) {
        if (uses[*entry.second->name] == 1) kept.emplace(*entry.second->name, entry);
        else renamed.push_back(entry);
    }
    // Generated identifiers differ from each other; one may still equal a
    // name kept so far, whose function is then renamed in turn.
    for (std::size_t i = 0; i < renamed.size(); ++i) {
        std::string generated = generated_name("anon_", renamed[i].first);
        if (auto it = kept.find(generated); it != kept.end()) {
            renamed.push_back(it->second);
            kept.erase(it);
        }
        functions_.emplace(renamed[i].second, std::move(generated));
    }
    for (const auto& [name, entry] : kept) functions_.emplace(entry.second, std::nullopt);
    for (const auto& [uuid, e] : m.external_functions)
        externals_.emplace(
            &e, reads_back_as_identifier(e.name) ? std::nullopt : std::optional(generated_name("ext_", uuid)));
}

const std::optional<std::string>* SourceNames::judged(const Function& f) const {
    auto it = functions_.find(&f);
    return it == functions_.end() ? nullptr : &it->second;
}

const std::optional<std::string>* SourceNames::judged(const ExternalFunction& e) const {
    auto it = externals_.find(&e);
    return it == externals_.end() ? nullptr : &it->second;
}

void SourceNames::append_function(std::string& out, const Function& f) const {
    if (const auto* replacement = judged(f)) out += *replacement ? **replacement : *f.name;
    else out += keeps_own_name(f) ? *f.name : generated_name(f);
}

void SourceNames::append_external(std::string& out, const ExternalFunction& e) const {
    if (const auto* replacement = judged(e)) out += *replacement ? **replacement : e.name;
    else out += reads_back_as_identifier(e.name) ? e.name : generated_name(e);
}

bool SourceNames::replaces(const Function& f) const {
    const auto* replacement = judged(f);
    return replacement ? replacement->has_value() : !keeps_own_name(f);
}

bool SourceNames::replaces(const ExternalFunction& e) const {
    const auto* replacement = judged(e);
    return replacement ? replacement->has_value() : !reads_back_as_identifier(e.name);
}

}  // namespace nkinstr
