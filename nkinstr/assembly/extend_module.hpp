#pragma once
// Reading IR assembly text into a module.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nkinstr/ir/error.hpp"
#include "nkinstr/ir/module.hpp"
#include "nkinstr/text/reader/source_map.hpp"
#include "nkinstr/types/registry.hpp"

namespace nkinstr {

// Lexes and parses `source`, resolves function references, normalises and adds
// the new functions to `module`, then verifies the module. A failure before the
// functions are inserted leaves the module unchanged; types interned into
// `registry` stay whatever the outcome.
Status extend_module_from_string(Module& module, TypeRegistry& registry, std::string_view source);

// Reads several sources into one module, one after another, as repeated
// extend_module_from_string calls would, in time linear in the sources.
//
// A source only adds functions, and resolves its references to functions that
// exist when it is read or that it defines itself, so what earlier sources
// added verifies as before: once a source has been read successfully, the
// next one verifies only the functions it adds, which gives the verdict (and
// the first error) of verifying the whole module again. Function names are
// looked up in an index kept as functions are added.
class ModuleReader {
public:
    // Hands out the UUIDs of the functions read, in the order the text
    // defines and mentions them.
    using IdSource = std::function<Uuid()>;

    // The module may hold functions already; the first read verifies them
    // too. Without `ids`, new functions get random (version 4) UUIDs.
    ModuleReader(Module& module, TypeRegistry& registry, IdSource ids = {});

    // extend_module_from_string(module, registry, source). With `spans`, the
    // source is read whole (not streamed) and where each function, block and
    // instruction came from is recorded there.
    Status read(std::string_view source, SourceMap* spans = nullptr);

    // The UUIDs of the functions added so far, in the order the sources
    // define them (whatever order UUIDs were handed out in).
    const std::vector<Uuid>& read_order() const { return read_order_; }

private:
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    struct FunctionIndex {
        // The least UUID with each name.
        std::unordered_map<std::string, Uuid, NameHash, std::equal_to<>> first_by_name;
        void add(const std::string& name, const Uuid& uuid);
    };
    std::optional<Uuid> find(std::string_view name, bool external) const;

    Module& module_;
    TypeRegistry& registry_;
    FunctionIndex internal_, external_;
    bool all_verified_;  // every function of the module has been verified
    IdSource ids_;
    std::vector<Uuid> read_order_;
};

}  // namespace nkinstr
