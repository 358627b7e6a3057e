#pragma once
// Where a source's functions, blocks and instructions were read from. Only a
// parse that asks for it records this (a failed compile reads its sources
// again to point at the code an error concerns), so reading a valid source
// costs nothing more.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nkinstr/ir/error.hpp"
#include "nkinstr/ir/function.hpp"

namespace nkinstr {

// Bytes [start, end) of a source, the spacing around the tokens included.
struct SourceSpan {
    std::size_t start = 0;
    std::size_t end = 0;
};

struct BlockSpans {
    SourceSpan label;
    std::vector<SourceSpan> instructions;  // in block order
    SourceSpan terminator;
};

// A register or label as the source spells it ("%sum", "loop") and where it
// first appears.
struct NamedSpan {
    std::string name;
    SourceSpan span;
};

struct FunctionSpans {
    Uuid uuid;
    std::string name;
    SourceSpan name_span;
    std::vector<BlockSpans> blocks;  // indexed by label number
    // The source's own names of the numbered registers and labels, which
    // messages show by number. Registers are renumbered once read
    // (parameters, then destinations in block order); a read of a name
    // nothing defines is reported before that, under the reader's number.
    std::vector<NamedSpan> registers;       // by number once renumbered
    std::vector<NamedSpan> read_registers;  // by the reader's number
    std::vector<NamedSpan> labels;          // by label number
};

class SourceMap {
public:
    // ---- recorded by the parser ----
    void add_function(FunctionSpans function) { functions_.push_back(std::move(function)); }
    // Only the first reference to each name is kept.
    void add_reference(std::string_view name, bool external, SourceSpan span);
    // Keeps a copy of each function as read, before its registers are
    // renumbered (what the source said, for warnings about it).
    void keep_functions_as_read() { keep_as_read_ = true; }
    bool keeps_functions_as_read() const { return keep_as_read_; }
    void add_function_as_read(Function function) { as_read_.push_back(std::move(function)); }

    // ---- read by whoever places an error ----
    const std::vector<FunctionSpans>& functions() const { return functions_; }
    const FunctionSpans* find(const Uuid& function) const;
    // The functions as read, in source order (when kept).
    const std::vector<Function>& functions_as_read() const { return as_read_; }
    // The code a site names, when this source holds it.
    std::optional<SourceSpan> span_of(const ErrorSite& site) const;

private:
    std::optional<SourceSpan> span_in_function(const ErrorSite& site) const;
    std::optional<SourceSpan> first_reference(std::string_view name, bool external) const;
    std::optional<SourceSpan> second_definition(std::string_view name) const;

    using References = std::map<std::string, SourceSpan, std::less<>>;
    std::vector<FunctionSpans> functions_;  // in source order
    std::vector<Function> as_read_;
    bool keep_as_read_ = false;
    References internal_references_, external_references_;
};

}  // namespace nkinstr
