#pragma once
// Types a pass interns while other passes run beside it on the same registry.
//
// The pass sees every registered type; a type the registry does not hold yet
// gets a provisional reference, known only to this object. Once the passes
// are done, the caller commits each pass's types in the order the passes
// would have run one after another, so the registry ends up exactly as a
// single thread would have left it, whatever the threads did meanwhile.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nkinstr/types/registry.hpp"

namespace nkinstr {

class StagedTypes {
public:
    explicit StagedTypes(const TypeRegistry& registry) : registry_(registry) {}
    StagedTypes(const StagedTypes&) = delete;
    StagedTypes& operator=(const StagedTypes&) = delete;

    const TypeRegistry& registry() const { return registry_; }

    // The registered reference of `ty`, or a provisional one.
    Typeref intern(PrimaryType ty);
    // The type of a registered or provisional reference, or null.
    const AnyType* find(Typeref r) const;
    // Type text of a registered or provisional reference.
    std::string type_text(Typeref r) const;

    // Interns the staged types into `registry` in the order they were first
    // asked for (`registry` is the one this was made for).
    void commit(TypeRegistry& registry) const;

private:
    static bool provisional(Typeref r);
    static Typeref provisional_ref(std::uint32_t index);
    static std::uint32_t provisional_index(Typeref r);

    const TypeRegistry& registry_;
    // In first-asked order. Each entry has a heap cell of its own, so that
    // the pointers find() hands out stay valid while more are staged; an
    // empty list allocates nothing (most functions stage no type at all).
    std::vector<std::unique_ptr<const std::pair<Typeref, AnyType>>> staged_;
    std::unordered_multimap<std::uint64_t, std::uint32_t> by_hash_;  // content hash -> index in staged_
};

}  // namespace nkinstr
