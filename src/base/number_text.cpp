#include "base/number_text.hpp"

#include <atomic>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>

#include "base/failure.hpp"

namespace vz::text {

namespace {

// Shortest round-trip digits of a finite, non-zero |x| and the decimal exponent
// e of the first digit (x = d.ddd * 10^e).
int shortest_digits(double x, char* digits, int& ndigits) {
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    const char* p = buf;
    ndigits = 0;
    while (p < r.ptr && *p != 'e') {
        if (*p != '.') digits[ndigits++] = *p;
        ++p;
    }
    int exp = 0;
    std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exp);
    return exp;
}

}  // namespace

std::size_t repr_double_general(double x, char* out) noexcept {
    char* o = out;
    if (std::isnan(x)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (std::signbit(x)) *o++ = '-';
    if (std::isinf(x)) {
        std::memcpy(o, "inf", 3);
        return static_cast<std::size_t>(o + 3 - out);
    }
    if (x == 0.0) {
        std::memcpy(o, "0.0", 3);
        return static_cast<std::size_t>(o + 3 - out);
    }
    const double a = std::fabs(x);
    if (a >= 1e-4 && a < 1e16) {
        // Fixed notation: the shortest round-trip text in that notation has
        // the same digits, and ".0" marks an integral value.
        const auto r = std::to_chars(o, out + kReprMax, a, std::chars_format::fixed);
        o = r.ptr;
        if (!std::memchr(out, '.', static_cast<std::size_t>(o - out))) {
            *o++ = '.';
            *o++ = '0';
        }
        return static_cast<std::size_t>(o - out);
    }
    char digits[24];
    int n = 0;
    int e = shortest_digits(x, digits, n);
    int decpt = e + 1;  // position of the decimal point relative to the digits
    if (decpt <= -4 || decpt > 16) {
        *o++ = digits[0];
        if (n > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, static_cast<std::size_t>(n - 1));
            o += n - 1;
        }
        *o++ = 'e';
        *o++ = e < 0 ? '-' : '+';
        int ae = e < 0 ? -e : e;
        if (ae >= 100) *o++ = static_cast<char>('0' + ae / 100);
        *o++ = static_cast<char>('0' + (ae / 10) % 10);
        *o++ = static_cast<char>('0' + ae % 10);
    } else if (decpt <= 0) {
        *o++ = '0';
        *o++ = '.';
        for (int i = 0; i < -decpt; ++i) *o++ = '0';
        std::memcpy(o, digits, static_cast<std::size_t>(n));
        o += n;
    } else if (decpt >= n) {
        std::memcpy(o, digits, static_cast<std::size_t>(n));
        o += n;
        for (int i = n; i < decpt; ++i) *o++ = '0';
        *o++ = '.';
        *o++ = '0';
    } else {
        std::memcpy(o, digits, static_cast<std::size_t>(decpt));
        o += decpt;
        *o++ = '.';
        std::memcpy(o, digits + decpt, static_cast<std::size_t>(n - decpt));
        o += n - decpt;
    }
    return static_cast<std::size_t>(o - out);
}

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                             1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// The shortest decimal of s (1e-4 <= s < 1e15) as m * 10^-k, when s * 10^k
// stays below 2^50 for the k needed. There the nearest integer m to the
// computed s * 10^k is the only k-decimal candidate (within 1/8 of the exact
// product), and m / 10^k (exact operands, one correctly rounded division)
// reads back to s exactly when the text does. So if some k works, every
// larger k works too, with m times a power of ten: the shortest text is the
// working m with its trailing zeros stripped.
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

bool shortest_fixed(double s, std::uint64_t& m, int& k) {
    constexpr double kLimit = 1125899906842624.0;  // 2^50
    auto reads_back = [&](int j) {
        // Below 2^50 adding one half is exact; a tie has no candidate anyway.
        m = static_cast<std::uint64_t>(s * kPow10[j] + 0.5);
        return static_cast<double>(m) / kPow10[j] == s;
    };
    // Neighbouring coordinates usually carry as many decimals: try the last
    // count first. The hint is only a guess, so a relaxed atomic is enough.
    static std::atomic<int> last_k{-1};
    // The hint is the count that worked before trailing zeros were dropped,
    // so values with fewer decimals among them do not lower it.
    int j = last_k.load(std::memory_order_relaxed);
    if (!(j >= 0 && s * kPow10[j] < kLimit && reads_back(j))) {
        // The most decimals that keep s * 10^j below 2^50: start from the
        // binary exponent (s < 2^e) and correct the estimate; the computed
        // products grow with j, so the first failing j ends the search.
        const int e = static_cast<int>((std::bit_cast<std::uint64_t>(s) >> 52) & 0x7FF) - 1022;
        j = e >= 50 ? 0 : ((50 - e) * 77) >> 8;  // 77 / 256 is a little below log10(2)
        if (j > 17) j = 17;
        while (j < 17 && s * kPow10[j + 1] < kLimit) ++j;
        while (j >= 0 && !(s * kPow10[j] < kLimit)) --j;
        if (j < 0 || !reads_back(j)) return false;
        std::uint64_t t = m;
        int stripped = j;
        strip_zeros(t, stripped);
        last_k.store(stripped, std::memory_order_relaxed);
    }
    strip_zeros(m, j);
    k = j;
    return true;
}

}  // namespace

std::size_t repr_double(double x, char* out) noexcept {
    const double s = std::fabs(x);
    std::uint64_t m = 0;
    int k = 0;
    if (!(s >= 1e-4 && s < 1e15) || !shortest_fixed(s, m, k)) return repr_double_general(x, out);
    // Digits of m, written backwards two at a time so that they end up in
    // reading order in [d, digits + 24). The pieces are moved with copies of
    // a fixed size, which compile to a few moves: the buffer has room to read
    // past the digits, and out (kReprMax bytes) to write past the text.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[48];
    char* const end = digits + 24;
    char* d = end;
    while (m >= 100) {
        const auto r = static_cast<unsigned>(m % 100);
        m /= 100;
        d -= 2;
        std::memcpy(d, kPairs + 2 * r, 2);
    }
    if (m >= 10) {
        d -= 2;
        std::memcpy(d, kPairs + 2 * m, 2);
    } else {
        *--d = static_cast<char>('0' + m);
    }
    const int n = static_cast<int>(end - d);  // at most 17
    char* o = out;
    if (x < 0) *o++ = '-';
    if (n > k) {
        // At most 15 integer digits (s < 1e15), written from o <= out + 1.
        std::memcpy(o, d, 16);
        o += n - k;
        *o++ = '.';
        if (k == 0) {
            *o++ = '0';
        } else if (o + 16 <= out + kReprMax && k <= 16) {
            std::memcpy(o, d + n - k, 16);
            o += k;
        } else {
            for (int i = n - k; i < n; ++i) *o++ = d[i];
        }
    } else {
        // s >= 1e-4: at most three zeros after the point, and o <= out + 6.
        *o++ = '0';
        *o++ = '.';
        std::memcpy(o, "0000", 4);
        o += k - n;
        std::memcpy(o, d, 24);
        o += n;
    }
    return static_cast<std::size_t>(o - out);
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
