// Number tokens of the geometry texts, read as the interpreter's JSON reader
// reads them: the JSON number grammar plus NaN, Infinity and -Infinity.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/float_ops.hpp"

namespace vz::geometry {

enum class NumberKind : std::uint8_t {
    Int,    // integer that fits in 64 bits (value in i)
    Float,  // value in f, as the interpreter's float() of the token
    Other,  // anything else, including integers too long for 64 bits
};
struct Number {
    NumberKind kind = NumberKind::Other;
    long long i = 0;
    double f = 0.0;
};

Number parse_json_number(std::string_view token) noexcept;
// Reads the run of number characters (digits, "+-.eE") at p into n, as
// parse_json_number of that run; returns the end of the run.
const char* scan_json_number(const char* p, const char* end, Number& n) noexcept;

// Whether two Int or Float numbers print alike: an int never prints as a
// float does (1 and 1.0 differ).
inline bool same_printed(const Number& a, const Number& b) noexcept {
    if (a.kind != b.kind) return false;
    if (a.kind == NumberKind::Int) return a.i == b.i;
    return pyfloat::same_repr(a.f, b.f);
}

inline constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Powers of ten that are exact doubles.
inline constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Reads a plain number (-?digits[.digits], no exponent) at p while a
// tokenizer walks over it; returns the position after it. `simple` tells
// whether n holds its value; the token is that number only if it ends there.
// Most coordinates are plain numbers: this saves a second pass over them.
inline const char* number_prefix(const char* p, const char* end, Number& n, bool& simple) noexcept {
    simple = false;
    const char* q = p;
    const bool negative = q < end && *q == '-';
    if (negative) ++q;
    if (q >= end || !is_digit(*q)) return p;
    std::uint64_t m = 0;
    int ndigits = 0;
    if (*q == '0') {
        ++q;
        ndigits = 1;
    } else {
        for (; q < end && is_digit(*q); ++q, ++ndigits) m = m * 10 + static_cast<std::uint64_t>(*q - '0');
    }
    const int int_digits = ndigits;
    int exp10 = 0;
    if (q < end && *q == '.') {
        ++q;
        if (q >= end || !is_digit(*q)) return q;
        for (; q < end && is_digit(*q); ++q, ++ndigits, --exp10) m = m * 10 + static_cast<std::uint64_t>(*q - '0');
        // Up to 2^53 and a power of ten up to 1e22 are exact doubles, so one
        // division rounds correctly.
        if (ndigits > 19 || m > (std::uint64_t{1} << 53) || exp10 < -22) return q;
        const double v = static_cast<double>(m) / kPow10[-exp10];
        n.kind = NumberKind::Float;
        n.f = negative ? -v : v;
        simple = true;
        return q;
    }
    if (q < end && (*q == 'e' || *q == 'E')) return q;
    if (int_digits > 18) return q;
    n.kind = NumberKind::Int;
    n.i = negative ? -static_cast<long long>(m) : static_cast<long long>(m);
    simple = true;
    return q;
}

}  // namespace vz::geometry
