/*
 * Turns the recorded reason why a decode stopped into text for the caller. `DecodeError` keeps
 * only a variant with the numbers of the failure, and `message()` visits it with one lambda per
 * alternative, so nothing is formatted until the text is asked for. A new alternative in `kind`
 * needs a lambda here too, or the visit no longer compiles.
 */
#include "nkinstr/encoding/decode_error.hpp"

#include <fmt/format.h>

#include "nkinstr/support/overloaded.hpp"

namespace nkinstr {

std::string DecodeError::message() const {
    using namespace decode_errors;
    // std::visit needs the same return type from each lambda; the first one names std::string
    // because its bare literal would otherwise return a const char*.
    return std::visit(Overloaded{
                          [](const UnexpectedEnd&) -> std::string { return "Unexpected length of input"; },
                          [](const InvalidTag& e) { return fmt::format("Unexpected variant tag: {}", e.tag); },
                          [](const InvalidBool& e) { return fmt::format("Invalid bool representation: {}", e.byte); },
                          [](const InvalidOption& e) {
                              return fmt::format("Invalid Option representation: {}. The first byte must be 0 or 1",
                                                 e.flag);
                          },
                          [](const InvalidUtf8& e) {
                              // The length is left out here because the text ended inside a
                              // character: "ab" followed by a lone 0xE2 reports index 2.
                              if (e.incomplete)
                                  return fmt::format("incomplete utf-8 byte sequence from index {}", e.index);
                              return fmt::format("invalid utf-8 sequence of {} bytes from index {}", e.length, e.index);
                          },
                          [](const MemoryLimit& e) {
                              return fmt::format("Decoded data exceeds the memory limit of {} bytes", e.limit);
                          },
                          [](const TooManyTypes& e) {
                              return fmt::format("Type registry entry count {} exceeds the addressable maximum of {}",
                                                 e.count, e.addressable);
                          },
                          [](const SourceFailed& e) { return e.message; },
                      },
                      kind);
}

}  // namespace nkinstr
