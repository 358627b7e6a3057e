#pragma once
// Verification of a module: each function on its own, then its references to
// other functions.

#include <algorithm>
#include <functional>
#include <span>
#include <vector>

#include "nkinstr/check/scratch.hpp"
#include "nkinstr/ir/module.hpp"

namespace nkinstr {

// verify_function for each function; the first failure in UUID order.
// Large modules are verified on several threads.
Status verify(const Module& module);
// verify(module), with `prepare` run on each function just before it is
// verified, on the thread that verifies it: a last rewrite of a function
// that nothing else holds yet, made while the function is in cache.
Status verify_each(const Module& module, const std::function<void(Function&)>& prepare);
// The same for some functions of `module` only: the first failure among them
// in UUID order.
Status verify_each(const Module& module, std::vector<Function*> some, const std::function<void(Function&)>& prepare);
// The keys of a module's function table in one sorted array, for checking
// the references of many functions: a binary search over it stays in cache
// where a search down the module's tree misses at nearly every level.
class FunctionKeys {
public:
    // `sorted`: the table's keys in their order (not copied: they must
    // outlive this).
    explicit FunctionKeys(std::span<const Uuid> sorted) : sorted_(sorted) {}
    bool contains(const Uuid& key) const { return std::binary_search(sorted_.begin(), sorted_.end(), key); }

private:
    std::span<const Uuid> sorted_;
};

// The whole verification of one function of `module`: its own rules
// (verify(function)), then its references to other functions; `keys`, when
// given, are those of the module's function table.
Status verify_function(const Module& module, const Function& function);
Status verify_function(const Module& module, const Function& function, CheckScratch& scratch,
                       const FunctionKeys* keys = nullptr);
// Internal/External function pointers in instruction operands must resolve.
Status verify_function_references(const Module& module, const Function& function, const FunctionKeys* keys = nullptr);

}  // namespace nkinstr
