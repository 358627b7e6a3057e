#pragma once
// Functions and their basic blocks.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nkinstr/modules/instruction.hpp"
#include "nkinstr/modules/symbols.hpp"
#include "nkinstr/modules/terminator.hpp"
#include "nkinstr/types/registry.hpp"
#include "nkinstr/types/staged_types.hpp"
#include "nkinstr/utils/error.hpp"

namespace nkinstr {

struct BasicBlock {
    Label label;
    std::vector<NkInstr> instructions;  // phis first
    NkTerminator terminator;
    friend bool operator==(const BasicBlock&, const BasicBlock&) = default;
};

// Where a register is defined: the block and the position in its instructions.
struct DefinitionSite {
    Label block;
    std::size_t position = 0;
    friend bool operator==(const DefinitionSite&, const DefinitionSite&) = default;
};
// Register -> the site defining it, ordered by register; a register defined
// more than once keeps its last site. Kept as one sorted array: every loaded
// function holds one, and a tree node per register would cost an allocation
// each.
class DestMap {
public:
    using value_type = std::pair<Name, DefinitionSite>;

    DestMap() = default;
    // Definitions in any order; a later one of the same register wins.
    explicit DestMap(std::vector<value_type> definitions);
    DestMap(std::initializer_list<value_type> definitions) : DestMap(std::vector<value_type>(definitions)) {}

    const DefinitionSite* find(Name n) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    friend bool operator==(const DestMap&, const DestMap&) = default;

private:
    std::vector<value_type> entries_;
};

class FlowGraph;

struct Function {
    // Size limits: a count equal to the limit passes, one more fails.
    static constexpr std::size_t kMaxBasicBlocks = 65536;
    static constexpr std::size_t kMaxBlockInstructions = 65536;
    static constexpr std::size_t kMaxInstructions = 1000000;
    static constexpr std::size_t kMaxParameters = 4096;
    static constexpr std::size_t kMaxWildcardTypes = 256;

    Uuid uuid;
    std::optional<std::string> name;
    std::vector<std::pair<Name, Typeref>> params;
    std::optional<Typeref> return_type;
    std::map<Label, BasicBlock> body;
    std::optional<Visibility> visibility;
    std::optional<CallingConvention> cconv;
    std::set<std::uint16_t> wildcard_types;
    bool meta_function = false;
    std::optional<Uuid> link_uuid;

    // A fresh random v4 UUID, no name, one block 0 ending in Trap.
    static Function make_default();

    // The name, or the UUID in canonical form when there is none (IR messages).
    std::string display_name() const;

    // Instructions and terminators: the function's size.
    std::size_t instruction_count() const;

    // ---- verification (first failing rule wins) ----
    Status verify() const;
    // The wildcard indices used by parameter types and referenced instruction types.
    std::set<std::uint16_t> generate_wildcard_types() const;
    // Some instruction is a meta-instruction, or some wildcard type is used.
    bool should_be_meta_function() const;

    // ---- SSA ----
    // Renumbers registers densely (parameters, then destinations in block
    // order) and rewrites every use. A register read that names no parameter
    // and no destination is reported as UndefinedName; the function is then
    // left unchanged.
    Status normalize_ssa();
    DestMap derive_dest_map() const;
    FlowGraph derive_function_flow() const;

    // ---- types ----
    // Interns the types the check needs (constants', vector elements') into
    // `registry`, those met before a failure included.
    Status type_check(TypeRegistry& registry) const;
    // The same check, its types staged in `types` for the caller to commit.
    Status type_check(StagedTypes& types) const;
    void remap_types(const TypeMap& map);

    friend bool operator==(const Function&, const Function&) = default;
};

struct ExternalFunction {
    Uuid uuid;
    std::string name;
    CallingConvention cconv;
    std::vector<Typeref> param_types;
    std::optional<Typeref> return_type;

    void remap_types(const TypeMap& map);
    friend bool operator==(const ExternalFunction&, const ExternalFunction&) = default;
};

}  // namespace nkinstr
