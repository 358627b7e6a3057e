/*
 * Finds a constant's type by visiting its alternative and interning the matching primary type; a
 * function pointer gives ptr whichever function it names, internal or external.
 */
#include "nkinstr/ir/operand.hpp"

#include "nkinstr/support/overloaded.hpp"
#include "nkinstr/types/registry.hpp"

namespace nkinstr {

Typeref const_typeref(const AnyConst& c, TypeRegistry& registry) {
    return std::visit(Overloaded{
                          [&](const IConst& v) { return registry.intern(PrimaryType{v.ty}); },
                          [&](const FConst& v) { return registry.intern(PrimaryType{v.ty}); },
                          [&](const FunctionPointer&) { return registry.intern(PrimaryType{PtrType{}}); },
                      },
                      c);
}

}  // namespace nkinstr
