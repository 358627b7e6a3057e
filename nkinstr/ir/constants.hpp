#pragma once
// Exact constants: arbitrary-precision integers and decimals.

#include <compare>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include <span>
#include <string_view>
#include <vector>

#include <boost/multiprecision/gmp.hpp>

#include "nkinstr/types/primary.hpp"

namespace nkinstr {

// An exact integer of any size, in one machine word. Nearly every constant in
// real programs fits 63 bits: such a value lives inline, tagged by the word's
// low bit; a wider one lives on the heap and the word points at it. That
// keeps operands and the instructions that embed them small.
//
// Wide values are GMP integers: their conversions to and from text and bytes
// stay fast at millions of digits, where schoolbook conversion would take
// minutes on a hostile constant.
class BigInt {
public:
    using Wide = boost::multiprecision::mpz_int;

    BigInt() = default;
    // Built-in integers up to 64 bits convert losslessly; wider ones go through Wide.
    template <std::integral T>
    requires(sizeof(T) <= sizeof(std::int64_t)) BigInt(T v) {  // NOLINT(google-explicit-constructor)
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (v > static_cast<std::uint64_t>(kInlineMax)) {
                bits_ = to_bits(new Wide(v));
                return;
            }
        }
        assign(static_cast<std::int64_t>(v));
    }
    explicit BigInt(__int128 v);
    BigInt(const Wide& v) { assign(v); }  // NOLINT(google-explicit-constructor)
    explicit BigInt(const char* text) { assign(Wide(text)); }

    // Reads `digits`, all valid digits of `base` (2 to 36), as a magnitude,
    // negated when `negative`.
    static BigInt from_digits(std::string_view digits, unsigned base, bool negative);
    // The value whose magnitude is the little-endian `bytes`, negated when
    // `negative`.
    static BigInt from_magnitude_bytes(std::span<const std::uint8_t> bytes, bool negative);
    // The magnitude as little-endian bytes without leading zeros (one byte 00
    // for zero).
    std::vector<std::uint8_t> magnitude_bytes() const;

    BigInt(const BigInt& o) : bits_(o.is_small() ? o.bits_ : to_bits(new Wide(*o.wide()))) {}
    BigInt(BigInt&& o) noexcept : bits_(std::exchange(o.bits_, kZero)) {}
    BigInt& operator=(const BigInt& o) {
        if (this != &o) *this = BigInt(o);
        return *this;
    }
    BigInt& operator=(BigInt&& o) noexcept {
        std::swap(bits_, o.bits_);
        return *this;
    }
    ~BigInt() {
        if (!is_small()) delete wide();
    }

    // True when the value is held inline, which is exactly when it fits 63
    // bits (then `small()` is the value).
    bool is_small() const { return (bits_ & 1) != 0; }
    std::int64_t small() const { return static_cast<std::int64_t>(bits_) >> 1; }
    Wide to_wide() const { return is_small() ? Wide(small()) : *wide(); }

    int sign() const {
        if (!is_small()) return wide()->sign();
        return (small() > 0) - (small() < 0);
    }
    std::string str() const { return is_small() ? std::to_string(small()) : wide()->str(); }
    template <class T>
    T convert_to() const {
        return is_small() ? static_cast<T>(small()) : wide()->template convert_to<T>();
    }

    BigInt operator-() const { return is_small() ? BigInt(-small()) : BigInt(Wide(-*wide())); }

    friend bool operator==(const BigInt& a, const BigInt& b) {
        // Values are kept normalised: a heap value never fits inline.
        if (a.is_small() || b.is_small()) return a.bits_ == b.bits_;
        return *a.wide() == *b.wide();
    }
    friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
        if (a.is_small() && b.is_small()) return a.small() <=> b.small();
        const int c = a.to_wide().compare(b.to_wide());
        return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
    }
    friend std::ostream& operator<<(std::ostream& os, const BigInt& v) { return os << v.str(); }

private:
    static_assert(sizeof(std::uintptr_t) == sizeof(std::int64_t), "the inline form needs a 64-bit word");
    static constexpr std::int64_t kInlineMax = (std::int64_t{1} << 62) - 1;
    static constexpr std::int64_t kInlineMin = -(std::int64_t{1} << 62);
    static constexpr std::uintptr_t kZero = 1;  // the inline form of 0

    static std::uintptr_t to_bits(Wide* w) { return reinterpret_cast<std::uintptr_t>(w); }
    Wide* wide() const { return reinterpret_cast<Wide*>(bits_); }

    void assign(std::int64_t v) {
        if (v >= kInlineMin && v <= kInlineMax) bits_ = (static_cast<std::uintptr_t>(v) << 1) | 1;
        else bits_ = to_bits(new Wide(v));
    }
    void assign(const Wide& v) {
        if (v >= kInlineMin && v <= kInlineMax) assign(v.convert_to<std::int64_t>());
        else bits_ = to_bits(new Wide(v));
    }

    std::uintptr_t bits_ = kZero;
};

// unscaled * 10^(-scale); 1.5 is (15, 1). Kept exactly as written: 1.50 != 1.5.
struct Decimal {
    BigInt unscaled;
    std::int64_t scale = 0;
    friend bool operator==(const Decimal&, const Decimal&) = default;
};

// The standard text form: plain digits with a decimal point where the scale
// puts it, exponent notation when that would need very many zeros.
void append_text(std::string& out, const Decimal& d);
std::string to_string(const Decimal& d);

struct IConst {
    IType ty;
    BigInt value;

    static IConst from_u64(std::uint64_t v) { return IConst{IType{64}, BigInt(v)}; }
    friend bool operator==(const IConst&, const IConst&) = default;
};

struct FConst {
    FType ty = FType::Fp32;
    Decimal value;
    friend bool operator==(const FConst&, const FConst&) = default;
};

// "i32 -1", "fp64 1.5"
void append_text(std::string& out, const IConst& c);
void append_text(std::string& out, const FConst& c);

}  // namespace nkinstr
