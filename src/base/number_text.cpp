#include "base/number_text.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/failure.hpp"

namespace vz::text {

namespace {

// The eight decimal digits of v < 10^8, zero-padded, as eight ASCII bytes in
// reading order (the first digit in the lowest byte, as memory holds a
// little-endian word). The digits are split in registers, four-digit halves
// into pairs into single digits, with each lane's quotient taken by a
// multiplication that is exact over the lane's range (x / 100 for x < 10^4 as
// x * 5243 >> 19, x / 10 for x < 100 as x * 103 >> 10): no division, and no
// store that a later load has to pick apart.
inline std::uint64_t eight_digits(std::uint32_t v) {
    std::uint64_t x = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
    const std::uint64_t q2 = ((x * 5243) >> 19) & 0x0000007F0000007FULL;
    x = q2 | ((x - q2 * 100) << 16);
    const std::uint64_t q1 = ((x * 103) >> 10) & 0x000F000F000F000FULL;
    x = q1 | ((x - q1 * 10) << 8);
    return x | 0x3030303030303030ULL;
}

inline void store(char* o, std::uint64_t w) {
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    std::memcpy(o, &w, sizeof w);
}

// The layout below writes every digit string from registers, with 8-byte
// stores that may run past the text (the callers leave room) and overlap
// each other, later ones overwriting the scratch of earlier ones: digits are
// never stored piecewise and read back, which would stall on store
// forwarding. A word of eight digits shifted right by 8 * i bytes holds its
// digits from the i-th on.

// Writes the n digits of v < 10^n (1 <= n <= 17) at o; returns o + n.
// Writes up to o + 17.
[[gnu::always_inline]] inline char* put_digits(char* o, std::uint64_t v, int n) {
    if (n <= 8) {
        store(o, eight_digits(static_cast<std::uint32_t>(v)) >> (8 * (8 - n)));
        return o + n;
    }
    // The last eight digits do not wait for the leading one of a 17-digit v.
    auto hi = static_cast<std::uint32_t>(v / 100000000);
    const std::uint64_t lo = eight_digits(static_cast<std::uint32_t>(v % 100000000));
    char* p = o;
    if (n == 17) {
        const std::uint32_t first = hi / 100000000;
        *p++ = static_cast<char>('0' + first);
        hi -= first * 100000000;
    }
    const int h = n > 16 ? 8 : n - 8;  // digits in the word of hi
    store(p, eight_digits(hi) >> (8 * (8 - h)));
    store(p + h, lo);
    return o + n;
}

// Writes the n digits of v < 10^n (2 <= n <= 17) with a decimal point after
// the first `point` of them (1 <= point < n); returns the end of the text.
// Writes up to o + 25.
[[gnu::always_inline]] inline char* put_digits_with_point(char* o, std::uint64_t v, int n, int point) {
    if (n <= 8) {
        const std::uint64_t d = eight_digits(static_cast<std::uint32_t>(v));
        store(o, d >> (8 * (8 - n)));
        store(o + point + 1, d >> (8 * (8 - n + point)));
        o[point] = '.';
        return o + n + 1;
    }
    auto hi = static_cast<std::uint32_t>(v / 100000000);
    const std::uint64_t lo = eight_digits(static_cast<std::uint32_t>(v % 100000000));
    char* const end = o + n + 1;
    if (n == 17) {
        const std::uint32_t first = hi / 100000000;
        *o++ = static_cast<char>('0' + first);
        hi -= first * 100000000;
        n = 16;
        if (--point == 0) {
            *o++ = '.';
            store(o, eight_digits(hi));
            store(o + 8, lo);
            return end;
        }
    }
    // h leading digits in the word of hi, eight in lo.
    const int h = n - 8;
    const std::uint64_t d = eight_digits(hi);
    store(o, d >> (8 * (8 - h)));
    if (point < h) {
        store(o + point + 1, d >> (8 * (8 - h + point)));
        store(o + h + 1, lo);
    } else {
        store(o + h, lo);
        store(o + point + 1, lo >> (8 * (point - h)));
    }
    o[point] = '.';
    return end;
}

constexpr std::uint64_t kPow10u[] = {1ULL,
                                     10ULL,
                                     100ULL,
                                     1000ULL,
                                     10000ULL,
                                     100000ULL,
                                     1000000ULL,
                                     10000000ULL,
                                     100000000ULL,
                                     1000000000ULL,
                                     10000000000ULL,
                                     100000000000ULL,
                                     1000000000000ULL,
                                     10000000000000ULL,
                                     100000000000000ULL,
                                     1000000000000000ULL,
                                     10000000000000000ULL,
                                     100000000000000000ULL,
                                     1000000000000000000ULL,
                                     10000000000000000000ULL};

// Number of decimal digits of v >= 1: log10(2) ~ 1233 / 4096 gives the count
// from the bit length, or one too few, which the table corrects.
inline int count_digits(std::uint64_t v) {
    const int t = ((64 - std::countl_zero(v)) * 1233) >> 12;
    return t + (v >= kPow10u[t]);
}

constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                             1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// Drops the trailing zeros of m among its last j digits.
inline void strip_zeros(std::uint64_t& m, int& j) {
    while (j >= 8 && m % 100000000 == 0) {
        m /= 100000000;
        j -= 8;
    }
    if (j >= 4 && m % 10000 == 0) {
        m /= 10000;
        j -= 4;
    }
    if (j >= 2 && m % 100 == 0) {
        m /= 100;
        j -= 2;
    }
    if (j >= 1 && m % 10 == 0) {
        m /= 10;
        j -= 1;
    }
}

// Survey coordinates often carry a few decimals, and neighbours as many as
// each other. For those, one multiplication and one division find the digits
// faster than the general algorithm: when s * 10^k stays below 2^50, the
// nearest integer m to the computed s * 10^k is the only k-decimal candidate
// (within 1/8 of the exact product), and m / 10^k (exact operands, one
// correctly rounded division) reads back to s exactly when that text does.
// If some k works, every larger k (within the limit) works too, with m times
// a power of ten: the shortest text is the working m with its trailing zeros
// stripped. k is the decimal count of the previous value on this thread (a
// guess only); the general path sets it. Each thread keeps its own, so that
// threads writing numbers side by side do not share a cache line.
[[gnu::tls_model("initial-exec")]] thread_local int last_decimals = -1;

inline bool few_decimals(double s, std::uint64_t& m, int& k) {
    constexpr double kLimit = 1125899906842624.0;  // 2^50
    int j = last_decimals;
    if (!(j >= 0 && s >= 1e-4 && s * kPow10[j] < kLimit)) return false;
    // Below 2^50 adding one half is exact; a tie has no candidate anyway.
    // (Signed conversions: one instruction each way on x86-64.)
    const auto i = static_cast<std::int64_t>(s * kPow10[j] + 0.5);
    if (static_cast<double>(i) / kPow10[j] != s) return false;
    m = static_cast<std::uint64_t>(i);
    strip_zeros(m, j);
    k = j;
    return true;
}

// Writes zeros, infinities and NaN as repr does; returns 0 for other values.
inline std::size_t repr_special(double x, char* out) {
    const double a = std::fabs(x);
    if (a > 0.0 && a <= std::numeric_limits<double>::max()) return 0;
    if (a != a) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    char* o = out;
    if (std::signbit(x)) *o++ = '-';
    std::memcpy(o, a == 0.0 ? "0.0" : "inf", 3);
    return static_cast<std::size_t>(o + 3 - out);
}

// The text of a finite non-zero x whose magnitude is m * 10^e, m holding the
// shortest digits (no trailing zeros after the decimal point): fixed
// notation for decimal exponents -4..15, otherwise d.ddde+XX with at least
// two exponent digits. Writes the sign, then at most 25 bytes (see the put_
// functions): within kReprMax.
inline std::size_t layout(double x, std::uint64_t m, int e, char* out) {
    const int n = count_digits(m);
    const int decpt = n + e;  // |x| = 0.digits * 10^decpt
    char* o = out;
    if (x < 0) *o++ = '-';
    if (decpt > 16 || decpt <= -4) {
        o = n > 1 ? put_digits_with_point(o, m, n, 1) : put_digits(o, m, 1);
        const int exp10 = decpt - 1;
        *o++ = 'e';
        *o++ = exp10 < 0 ? '-' : '+';
        const int ae = exp10 < 0 ? -exp10 : exp10;
        if (ae >= 100) *o++ = static_cast<char>('0' + ae / 100);
        *o++ = static_cast<char>('0' + (ae / 10) % 10);
        *o++ = static_cast<char>('0' + ae % 10);
    } else if (e >= 0) {
        // Integral below 10^16: all its digits, then ".0".
        o = put_digits(o, m * kPow10u[e], decpt);
        std::memcpy(o, ".0", 2);
        o += 2;
    } else if (decpt > 0) {
        o = put_digits_with_point(o, m, n, decpt);
    } else {
        // 0.0ddd: at most three zeros after the point.
        std::memcpy(o, "0.000", 5);
        o = put_digits(o + 2 - decpt, m, n);
    }
    return static_cast<std::size_t>(o - out);
}

// The shortest digits that read back to a, the nearest to a among them
// (Dragonbox, as the fmt library implements it): exactly the digits of the
// interpreter's repr.
inline std::size_t repr_shortest(double x, char* out) {
    const auto dec = fmt::detail::dragonbox::to_decimal(std::fabs(x));
    const int e = dec.exponent;
    last_decimals = e >= 0 ? 0 : e >= -17 ? -e : -1;
    return layout(x, dec.significand, e, out);
}

}  // namespace

std::size_t repr_double_general(double x, char* out) noexcept {
    if (const std::size_t n = repr_special(x, out)) return n;
    return repr_shortest(x, out);
}

std::size_t repr_double(double x, char* out) noexcept {
    if (const std::size_t n = repr_special(x, out)) return n;
    std::uint64_t m;
    int k;
    if (few_decimals(std::fabs(x), m, k)) return layout(x, m, -k, out);
    return repr_shortest(x, out);
}


std::string repr_double(double x) {
    char buf[kReprMax];
    return std::string(buf, repr_double(x, buf));
}

void append_repr(std::string& s, double x) {
    char buf[kReprMax];
    s.append(buf, repr_double(x, buf));
}

void append_fixed(std::string& s, double x, int digits) {
    if (std::isnan(x)) {
        s += "nan";
        return;
    }
    if (std::isinf(x)) {
        s += x < 0 ? "-inf" : "inf";
        return;
    }
    if (digits < 0) digits = 0;
    // 309 integer digits, the point, up to 1074 exact fraction digits, sign.
    char buf[1400];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, digits > 1100 ? 1100 : digits);
    s.append(buf, r.ptr);
    for (int i = 1100; i < digits; ++i) s += '0';
}

std::string format_fixed(double x, int digits) {
    std::string s;
    append_fixed(s, x, digits);
    return s;
}

double round_double(double x, int ndigits) {
    // Limits of the interpreter: beyond them the result is x itself, or a zero
    // of x's sign.
    constexpr int kMax = 323, kMin = -308;
    if (ndigits > kMax) return x;
    if (ndigits < kMin) return 0.0 * x;
    if (!std::isfinite(x) || x == 0.0) return x;
    std::string text;
    if (ndigits >= 0) {
        append_fixed(text, x, ndigits);
    } else {
        // Round the exact decimal expansion at the 10^-ndigits place, ties to even.
        std::string exact = format_fixed(x, 1074);
        bool negative = exact[0] == '-';
        std::string integer = exact.substr(negative ? 1 : 0, exact.find('.') - (negative ? 1 : 0));
        bool fraction_nonzero = exact.find_first_not_of('0', exact.find('.') + 1) != std::string::npos;
        const int k = -ndigits;
        if (static_cast<int>(integer.size()) < k) integer.insert(0, static_cast<std::size_t>(k) - integer.size() + 1, '0');
        else integer.insert(0, 1, '0');
        std::size_t cut = integer.size() - static_cast<std::size_t>(k);
        char first = integer[cut];
        bool rest_nonzero = fraction_nonzero || integer.find_first_not_of('0', cut + 1) != std::string::npos;
        bool up = first > '5' || (first == '5' && (rest_nonzero || (integer[cut - 1] - '0') % 2 == 1));
        std::string head = integer.substr(0, cut);
        if (up) {
            std::size_t i = head.size();
            while (i-- > 0) {
                if (head[i] == '9') {
                    head[i] = '0';
                } else {
                    ++head[i];
                    break;
                }
            }
        }
        text = (negative ? "-" : "") + head + "e" + std::to_string(k);
    }
    double result = 0.0;
    const char* first = text.c_str();
    auto r = std::from_chars(first, first + text.size(), result);
    if (r.ec == std::errc::result_out_of_range || std::isinf(result))
        fail(ErrorKind::OverflowError, "rounded value too large to represent");
    return result;
}

void append_pad_int(std::string& out, long long value, int width) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, value);
    const auto n = static_cast<int>(r.ptr - buf);
    if (n < width) out.append(static_cast<std::size_t>(width - n), '0');
    out.append(buf, static_cast<std::size_t>(n));
}

std::string pad_int(long long value, int width) {
    std::string s;
    append_pad_int(s, value, width);
    return s;
}

}  // namespace vz::text
