#pragma once
// The parser's user state: register and label numbering per function, the
// function-pointer resolver, the source of function identifiers and the type
// registry parsed types are interned into.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "nkinstr/support/uuid.hpp"
#include "nkinstr/text/reader/short_text.hpp"
#include "nkinstr/text/reader/source_map.hpp"
#include "nkinstr/text/reader/token.hpp"
#include "nkinstr/types/registry.hpp"

namespace nkinstr::parser {

// Numbers names 0, 1, 2, ... in order of first appearance. The keys are views
// into the source text, so no name is copied. (Only numbering matters; an
// open-addressing hash table is much faster here than an ordered map.)
class NameNumbering {
public:
    // `hash` is name_hash(name). Inline: it runs for every register and
    // label read, nearly always finding the name.
    std::uint32_t get(std::string_view name, std::size_t hash) {
        if ((count_ + 1) * 2 > slots_.size()) [[unlikely]]
            grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (!s.used) return insert(i, name);
            if (same_short_text(s.name, name)) return s.number;
        }
    }
    std::size_t size() const { return count_; }
    void clear();

private:
    struct Slot {
        std::string_view name;
        std::uint32_t number = 0;
        bool used = false;
    };
    void grow();
    // Enters `name` at the free slot i.
    std::uint32_t insert(std::size_t i, std::string_view name);

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> used_slots_;  // for a clear proportional to use
    std::size_t count_ = 0;
};

class State {
public:
    // (name, external) -> the function's UUID, or none when unknown.
    using Resolver = std::function<std::optional<Uuid>(std::string_view name, bool external)>;
    using IdSource = std::function<Uuid()>;

    State(TypeRegistry& registry, Resolver resolver, IdSource ids)
        : registry_(registry), resolver_(std::move(resolver)), ids_(std::move(ids)) {}

    // Register names and labels are numbered from their tokens, which carry the hash.
    std::uint32_t get_register(const Token& name) { return registers_.get(name.text, name.hash()); }
    std::uint32_t get_label(const Token& name) { return labels_.get(name.dotted(), name.hash()); }
    // Ends a function: the numbering starts again at 0.
    void clear() {
        registers_.clear();
        labels_.clear();
    }

    std::optional<Uuid> resolve_function(std::string_view name, bool external) const {
        return resolver_(name, external);
    }
    Uuid next_function_id() const { return ids_(); }
    TypeRegistry& registry() { return registry_; }

    // Where the parse records the spans of what it reads; none by default.
    // Spans are byte offsets, so only a parse of the whole token list records.
    void record_spans(SourceMap* map) { source_map_ = map; }
    SourceMap* source_map() const { return source_map_; }

private:
    TypeRegistry& registry_;
    Resolver resolver_;
    IdSource ids_;
    NameNumbering registers_;
    NameNumbering labels_;
    SourceMap* source_map_ = nullptr;
};

}  // namespace nkinstr::parser
