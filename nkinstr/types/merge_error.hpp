#pragma once
// Why a registry merge stopped, kept as data until the caller asks for the text.

#include <cstdint>
#include <string>
#include <variant>

#include "nkinstr/support/uuid.hpp"

namespace nkinstr {

namespace merge_errors {

// The merge would overdraw its memory budget of `limit` bytes.
struct OverBudget {
    std::uint64_t limit;
};
// `count` types refer, directly or through a cycle, to types the merged
// registry does not hold; `type` is the first of them, `missing` what it
// refers to.
struct DanglingTypes {
    std::uint64_t count;
    Uuid type;
    Uuid missing;
};

}  // namespace merge_errors

struct MergeError {
    std::variant<merge_errors::OverBudget, merge_errors::DanglingTypes> kind;

    // The engine's text for it.
    std::string message() const;
};

}  // namespace nkinstr
