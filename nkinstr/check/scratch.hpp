#pragma once
// Room the checks of a function (verification and the type check) reuse for
// the next function they check on the same thread. A module of thousands of
// small functions would otherwise allocate and free each check's tables
// thousands of times; reused, they grow to the largest function and stay.

#include <cstddef>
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

    // The registers a verification has seen defined: each destination with
    // the index of its type in the body's table, each parameter with 0.
    RegisterTable<std::uint32_t> defined{0};

    // Marks `defined` as the complete definitions of `f`, which passed
    // verification: every name defined once, every destination typed.
    void keep_definitions_of(const Function& f) {
        kept_for_ = &f;
        kept_instructions_ = f.body.instructions().data();
        kept_count_ = f.body.instructions().size();
    }
    // The definitions kept for `f`, handed over once (the type check of the
    // function just verified starts from them instead of walking its
    // destinations again); null when they are of another function or gone.
    RegisterTable<std::uint32_t>* take_definitions_of(const Function& f) {
        const bool same = kept_for_ == &f && kept_instructions_ == f.body.instructions().data() &&
                          kept_count_ == f.body.instructions().size();
        kept_for_ = nullptr;
        return same ? &defined : nullptr;
    }
    void forget_definitions() { kept_for_ = nullptr; }

    // The type checker's own tables (made on first use).
    checker::Room& checker_room();

private:
    std::unique_ptr<checker::Room> room_;
    const Function* kept_for_ = nullptr;
    const PackedInstr* kept_instructions_ = nullptr;
    std::size_t kept_count_ = 0;
};

}  // namespace nkinstr
