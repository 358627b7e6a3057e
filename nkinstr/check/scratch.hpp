#pragma once
// Room the checks of a function (verification and the type check) reuse for
// the next function they check on the same thread. A module of thousands of
// small functions would otherwise allocate and free each check's tables
// thousands of times; reused, they grow to the largest function and stay.

#include <cstdint>
#include <memory>

#include "nkinstr/ir/register_table.hpp"

namespace nkinstr {

namespace checker {
struct Room;
}

class CheckScratch {
public:
    CheckScratch();
    ~CheckScratch();
    CheckScratch(CheckScratch&&) noexcept;
    CheckScratch& operator=(CheckScratch&&) noexcept;

    // The registers a verification has seen defined.
    RegisterTable<bool> defined{0};

    // The type checker's own tables (made on first use).
    checker::Room& checker_room();

private:
    std::unique_ptr<checker::Room> room_;
};

}  // namespace nkinstr
