#pragma once
// The identifiers functions are written under in assembly text.
//
// A stored module may name a function anything: an empty name, a keyword, or
// text holding spaces, line ends and braces that would read as more
// functions. The grammar has no quoted names, so a name is written as it is
// only when the reader takes it back as that one identifier and no other
// function of the module is written the same way. Any other function is
// written under an identifier made from its UUID, and the printer keeps the
// real name, quoted and escaped, in a comment.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "nkinstr/ir/module.hpp"

namespace nkinstr {

// Whether the reader takes `name` back as exactly one identifier of that
// name; with `meta`, "!" followed by `name` must also read back as one meta
// identifier (the header of a meta-function).
bool reads_back_as_identifier(std::string_view name, bool meta = false);

class SourceNames {
public:
    // Functions are judged one by one: a name that does not read back is
    // replaced, and duplicates are left alone.
    SourceNames() = default;
    // Names are judged across the module: duplicates are replaced as well, so
    // that every function pointer of the text resolves to its own function.
    // Functions of the module are known by address; any other is judged on
    // its own.
    explicit SourceNames(const Module& m);

    void append_function(std::string& out, const Function& f) const;
    void append_external(std::string& out, const ExternalFunction& e) const;
    // Whether the function is written under another identifier than its own
    // name (an unnamed function has no name to keep).
    bool replaces(const Function& f) const;
    bool replaces(const ExternalFunction& e) const;

private:
    // The generated identifier of a function of the module, nothing when it
    // keeps its name; null for a function the module does not hold.
    const std::optional<std::string>* judged(const Function& f) const;
    const std::optional<std::string>* judged(const ExternalFunction& e) const;

    std::unordered_map<const Function*, std::optional<std::string>> functions_;
    std::unordered_map<const ExternalFunction*, std::optional<std::string>> externals_;
};

}  // namespace nkinstr
