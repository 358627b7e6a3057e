/*
 * Moves exact integers and decimals between their stored form and text or bytes. Each integer
 * built here from digits, bytes or a 128-bit value ends in `assign`, which keeps small values
 * inline and puts the rest on the heap, so equal values share one form. Decimal text starts from
 * the digits of the unscaled integer; their count and the scale then decide where a point, zeros
 * or an exponent go.
 */
#include "nkinstr/ir/constants.hpp"

#include <cassert>

#include <fmt/format.h>

namespace nkinstr {

namespace {
// Beyond this many padding zeros the exponent form is used.
constexpr std::int64_t kMaxPaddingZeros = 32;
}  // namespace

BigInt::BigInt(__int128 v) {
    if (v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max()) {
        assign(static_cast<std::int64_t>(v));
        return;
    }
    // The high half keeps the sign and the low half is added unsigned: -2^64 + 5 splits into -1
    // and 5, and -1 * 2^64 + 5 restores it.
    Wide w = static_cast<std::int64_t>(v >> 64);
    w <<= 64;
    w += static_cast<std::uint64_t>(v);
    assign(w);
}

BigInt BigInt::from_digits(std::string_view digits, unsigned base, bool negative) {
    Wide w;
    const std::string text(digits);  // GMP reads NUL-terminated text
    // GMP rejects empty text, so it is skipped and the result is 0.
    if (!text.empty()) {
        [[maybe_unused]] const int status = mpz_set_str(w.backend().data(), text.c_str(), static_cast<int>(base));
        assert(status == 0 && "callers pass valid digits only");
    }
    if (negative) w = -w;
    return BigInt(w);
}

BigInt BigInt::from_magnitude_bytes(std::span<const std::uint8_t> bytes, bool negative) {
    Wide w;
    // Least significant byte first: 00 01 gives 256, and no bytes give 0.
    mpz_import(w.backend().data(), bytes.size(), -1, 1, 0, 0, bytes.data());
    if (negative) w = -w;
    return BigInt(w);
}

std::vector<std::uint8_t> BigInt::magnitude_bytes() const {
    std::vector<std::uint8_t> bytes;
    if (is_small()) {
        // The inline range is 63 bits, so the magnitude cannot overflow.
        auto magnitude = static_cast<std::uint64_t>(small() < 0 ? -small() : small());
        // The body runs once even for 0, which yields the single byte 00.
        do {
            bytes.push_back(static_cast<std::uint8_t>(magnitude));
            magnitude >>= 8;
        } while (magnitude != 0);
        return bytes;
    }
    const auto& z = wide()->backend().data();
    // Bit length rounded up to whole bytes: 2^62 has 63 bits and takes 8.
    bytes.resize((mpz_sizeinbase(z, 2) + 7) / 8);
    std::size_t written = 0;
    mpz_export(bytes.data(), &written, -1, 1, 0, 0, z);
    bytes.resize(written);
    return bytes;
}

void append_text(std::string& out, const Decimal& d) {
    const bool negative = d.unscaled < 0;
    const std::string digits = (negative ? BigInt(-d.unscaled) : d.unscaled).str();
    if (negative) out.push_back('-');
    const auto n = static_cast<std::int64_t>(digits.size());
    if (d.scale <= 0) {
        if (d.unscaled == 0 || d.scale >= -kMaxPaddingZeros) {  // no negation: scale may be INT64_MIN
            out += digits;
            if (d.unscaled != 0) out.append(static_cast<std::size_t>(-d.scale), '0');
            return;
        }
    } else if (d.scale < n) {
        // (15, 1) has n = 2, so one digit precedes the point: 1.5.
        out.append(digits, 0, static_cast<std::size_t>(n - d.scale));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(n - d.scale));
        return;
    } else if (d.scale - n <= kMaxPaddingZeros) {
        out += "0.";
        // (5, 3) has n = 1 and gets two zeros: 0.005.
        out.append(static_cast<std::size_t>(d.scale - n), '0');
        out += digits;
        return;
    }
    // Exponent form: d.ddd e<exp>, exp = (n - 1) - scale, computed without overflow.
    out.push_back(digits[0]);
    if (n > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    // (12, -40) gives 1 + 40 = 41, hence 1.2e41.
    const __int128 exponent = static_cast<__int128>(n - 1) - d.scale;
    out.push_back('e');
    if (exponent < 0) out.push_back('-');
    unsigned __int128 magnitude = exponent < 0 ? -static_cast<unsigned __int128>(exponent) : exponent;
    out += fmt::format("{}", static_cast<std::uint64_t>(magnitude));
}

std::string to_string(const Decimal& d) {
    std::string s;
    append_text(s, d);
    return s;
}

void append_text(std::string& out, const IConst& c) {
    append_text(out, c.ty);
    out.push_back(' ');
    out += c.value.str();
}

void append_text(std::string& out, const FConst& c) {
    out += ftype_text(c.ty);
    out.push_back(' ');
    append_text(out, c.value);
}

}  // namespace nkinstr
