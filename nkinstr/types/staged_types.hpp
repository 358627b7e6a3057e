#pragma once
// Types a pass interns while other passes run beside it on the same registry.
//
// The pass sees every registered type; a type the registry does not hold yet
// gets a provisional reference, known only to this object. Once the passes
// are done, the caller commits each pass's types in the order the passes
// would have run one after another, so the registry ends up exactly as a
// single thread would have left it, whatever the threads did meanwhile.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nkinstr/types/registry.hpp"

namespace nkinstr {

// The references of the primary types constants mostly have (i1, i8, i16,
// i32, i64, the floating formats, ptr) that a registry holds, looked up once:
// the passes that check thousands of functions against one registry ask for
// them in every function, and each ask would hash the type and take the
// registry's locks. Types the registry lacks are not here (they are staged
// as any other).
class CommonTypes {
public:
    CommonTypes() = default;
    explicit CommonTypes(const TypeRegistry& registry);

    // The registered reference of `ty`, when it is one of these.
    std::optional<Typeref> find(const PrimaryType& ty) const;

private:
    static constexpr std::array<std::uint32_t, 5> kWidths{1, 8, 16, 32, 64};
    std::array<std::optional<Typeref>, kWidths.size()> ints_{};
    std::array<std::optional<Typeref>, kFTypeCount> floats_{};
    std::optional<Typeref> ptr_;
};

class StagedTypes {
public:
    // `common`, when given, answers for the types it holds (it must be of
    // `registry` and outlive this).
    explicit StagedTypes(const TypeRegistry& registry, const CommonTypes* common = nullptr)
        : registry_(&registry), common_(common) {}
    StagedTypes(const StagedTypes&) = delete;
    StagedTypes& operator=(const StagedTypes&) = delete;
    StagedTypes(StagedTypes&&) noexcept = default;
    StagedTypes& operator=(StagedTypes&&) noexcept = default;

    const TypeRegistry& registry() const { return *registry_; }

    // The registered reference of `ty`, or a provisional one.
    Typeref intern(PrimaryType ty);
    // The type of a registered or provisional reference, or null.
    const AnyType* find(Typeref r) const;
    // Type text of a registered or provisional reference.
    std::string type_text(Typeref r) const;

    // Interns the staged types into `registry` in the order they were first
    // asked for (`registry` is the one this was made for).
    void commit(TypeRegistry& registry) const;

    // Whether `r` is a provisional reference (one this kind of object hands
    // out for a type it staged), which names nothing outside it.
    static bool provisional(Typeref r);

private:
    static Typeref provisional_ref(std::uint32_t index);
    static std::uint32_t provisional_index(Typeref r);

    const TypeRegistry* registry_;
    const CommonTypes* common_;
    // In first-asked order. Each entry has a heap cell of its own, so that
    // the pointers find() hands out stay valid while more are staged; an
    // empty list allocates nothing (most functions stage no type at all).
    std::vector<std::unique_ptr<const std::pair<Typeref, AnyType>>> staged_;
    std::unordered_multimap<std::uint64_t, std::uint32_t> by_hash_;  // content hash -> index in staged_
};

}  // namespace nkinstr
