#pragma once
// Why decoding stopped, kept as data until the caller asks for the text.

#include <cstdint>
#include <string>
#include <variant>

namespace nkinstr {

namespace decode_errors {

struct UnexpectedEnd {};  // "Unexpected length of input"
struct InvalidTag {
    std::uint64_t tag;
};  // "Unexpected variant tag: {}"
struct InvalidBool {
    std::uint8_t byte;
};
struct InvalidOption {
    std::uint8_t flag;
};
// A string's bytes are not UTF-8: `length` bytes from `index` start no
// character, or the text ends inside one (`incomplete`).
struct InvalidUtf8 {
    std::uint64_t length;
    std::uint64_t index;
    bool incomplete;
};
struct MemoryLimit {
    std::uint64_t limit;
};
struct TooManyTypes {
    std::uint64_t count;
    std::uint64_t addressable;
};
// The byte source failed (decompression); its own text.
struct SourceFailed {
    std::string message;
};

}  // namespace decode_errors

struct DecodeError {
    std::variant<decode_errors::UnexpectedEnd, decode_errors::InvalidTag, decode_errors::InvalidBool,
                 decode_errors::InvalidOption, decode_errors::InvalidUtf8, decode_errors::MemoryLimit,
                 decode_errors::TooManyTypes, decode_errors::SourceFailed>
        kind;

    // The engine's text for it.
    std::string message() const;
};

}  // namespace nkinstr
