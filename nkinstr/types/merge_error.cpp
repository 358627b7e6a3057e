/*
 * Turns the stored reason for a stopped merge into text by visiting the variant with one lambda
 * per alternative, so an alternative added without its own lambda does not compile.
 */
#include "nkinstr/types/merge_error.hpp"

#include <fmt/format.h>

#include "nkinstr/support/overloaded.hpp"

namespace nkinstr {

std::string MergeError::message() const {
    using namespace merge_errors;
    return std::visit(Overloaded{
                          [](const OverBudget& e) {
                              return fmt::format("Merging the type registry exceeds the memory limit of {} bytes",
                                                 e.limit);
                          },
                          [](const DanglingTypes& e) {
                              // One offending pair is spelled out as an example; the count stands
                              // for the rest.
                              return fmt::format(
                                  "cannot merge type registry: {} types refer to types it does not hold "
                                  "(type {} refers to {})",
                                  e.count, e.type.to_string(), e.missing.to_string());
                          },
                      },
                      kind);
}

}  // namespace nkinstr
