/*
 * Turns number tokens into Int, Float or Other values the way the interpreter's JSON reader would.
 * parse_json_number checks a whole token against the grammar and builds its value in one pass.
 * scan_json_number finds the end of a number run at a text position. When number_prefix has
 * already read that run as a plain number, scan_json_number keeps that value and does not parse
 * the run again.
 */
#include "geometry/geometry_number.hpp"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace vz::geometry {

namespace {

locale_t c_locale() {
    // Made once per process; strtod_l with it reads '.' as the decimal point whatever locale the
    // process has set.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

Number parse_json_number(std::string_view t) noexcept {
    // One pass over -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?, collecting
    // the digits as they go by.
    Number n;
    const std::size_t size = t.size();
    std::size_t i = 0;
    const bool negative = size > 0 && t[0] == '-';
    if (negative) ++i;
    // An empty token or a lone "-" stays Other.
    if (i >= size) return n;
    if (!is_digit(t[i])) {
        // Only the whole token matches, so "NaN" is accepted but "-NaN" is left as Other; for
        // "-Infinity" the sign was already consumed into negative.
        if (t == "NaN") {
            n.kind = NumberKind::Float;
            n.f = std::numeric_limits<double>::quiet_NaN();
        } else if (t == "Infinity" || t == "-Infinity") {
            n.kind = NumberKind::Float;
            n.f = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        }
        return n;
    }
    std::uint64_t m = 0;
    int ndigits = 0;
    // A leading 0 ends the integer part, so for "01" i stops at "1" and the i != size test below
    // leaves the token as Other.
    if (t[i] == '0') {
        ++i;
        ndigits = 1;
    } else {
        for (; i < size && is_digit(t[i]); ++i, ++ndigits) m = m * 10 + static_cast<std::uint64_t>(t[i] - '0');
    }
    const int int_digits = ndigits;
    bool is_float = false;
    int exp10 = 0;
    if (i < size && t[i] == '.') {
        ++i;
        if (i >= size || !is_digit(t[i])) return n;
        for (; i < size && is_digit(t[i]); ++i, ++ndigits, --exp10) m = m * 10 + static_cast<std::uint64_t>(t[i] - '0');
        is_float = true;
    }
    if (i < size && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < size && (t[i] == '+' || t[i] == '-')) exp_negative = t[i++] == '-';
        if (i >= size || !is_digit(t[i])) return n;
        int e = 0;
        for (; i < size && is_digit(t[i]); ++i) {
            // The exponent stops growing once it passes 100000, which keeps it inside an int; the
            // slow path below rereads the text itself, so the cap never changes the value.
            if (e < 100000) e = e * 10 + (t[i] - '0');
        }
        exp10 += exp_negative ? -e : e;
        is_float = true;
    }
    if (i != size) return n;
    if (!is_float) {
        if (int_digits > 18) return n;  // left to the interpreter's integers
        n.kind = NumberKind::Int;
        n.i = negative ? -static_cast<long long>(m) : static_cast<long long>(m);
        return n;
    }
    n.kind = NumberKind::Float;
    // Up to 19 digits and a power of ten up to 1e22 are exact doubles, so one
    // multiplication or division rounds correctly.
    if (ndigits <= 19 && m <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
        double v = static_cast<double>(m);
        v = exp10 < 0 ? v / kPow10[-exp10] : v * kPow10[exp10];
        n.f = negative ? -v : v;
        return n;
    }
    double v = 0.0;
    // Tokens with more digits or a larger power, such as 1e300, go to from_chars, which rounds
    // correctly.
    const auto res = std::from_chars(t.data(), t.data() + size, v);
    if (res.ec != std::errc()) {
        // Overflow or underflow: the correctly rounded value is an infinity or
        // a zero, which the C library's strtod gives (float() does the same).
        const std::string copy(t);
        v = strtod_l(copy.c_str(), nullptr, c_locale());
    }
    n.f = v;
    return n;
}

const char* scan_json_number(const char* p, const char* end, Number& n) noexcept {
    bool simple = false;
    const char* after = number_prefix(p, end, n, simple);
    const char* q = after;
    while (q < end && (is_digit(*q) || *q == '-' || *q == '+' || *q == '.' || *q == 'e' || *q == 'E')) ++q;
    // A plain prefix is kept only when no number character follows it; "1.5e3" stops number_prefix
    // at "e", so the run is parsed again in full.
    if (!(simple && q == after)) n = parse_json_number(std::string_view(p, static_cast<std::size_t>(q - p)));
    return q;
}

}  // namespace vz::geometry
