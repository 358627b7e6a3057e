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

#include "nkinstr/ir/body.hpp"
#include "nkinstr/ir/error.hpp"
#include "nkinstr/ir/instruction.hpp"
#include "nkinstr/ir/symbols.hpp"
#include "nkinstr/ir/terminator.hpp"
#include "nkinstr/support/sorted_map.hpp"
#include "nkinstr/types/registry.hpp"

namespace nkinstr {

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
    Body body;  // packed (body.hpp)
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

    // The wildcard indices used by parameter types and referenced instruction types.
    std::set<std::uint16_t> generate_wildcard_types() const;
    // Some instruction is a meta-instruction, or some wildcard type is used.
    bool should_be_meta_function() const;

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
