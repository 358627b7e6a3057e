#pragma once
// Verification of a module: each function on its own, then its references to
// other functions.

#include <functional>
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
// The whole verification of one function of `module`: its own rules
// (verify(function)), then its references to other functions.
Status verify_function(const Module& module, const Function& function);
Status verify_function(const Module& module, const Function& function, CheckScratch& scratch);
// Internal/External function pointers in instruction operands must resolve.
Status verify_function_references(const Module& module, const Function& function);

}  // namespace nkinstr
