/*
 * Reads angle texts in three notations from views of 1-, 2- or 4-byte code points, and converts
 * between decimal degrees and degree, minute and second parts. dms_to_deg tries the decimal
 * notation first, then packed, then symbol. deg_to_parts accepts only decimal text (or a float)
 * and hands the magnitude to split_degrees. Each matcher scans through a Cursor and records spans,
 * which field_int and field_double then turn into numbers. format_dms writes parts as UTF-16, or
 * as UTF-8 through to_utf8, and every refusal goes through fail.
 */
#include "projection/angle.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/failure.hpp"
#include "base/number_text.hpp"
#include "base/unicode_class.hpp"
#include "base/utf8_text.hpp"

namespace vz::projection {
namespace {

constexpr char32_t kDegreeSign = 0x00B0;   // °
constexpr char32_t kDu = 0x5EA6;           // 度
constexpr char32_t kPrime = 0x2032;        // ′
constexpr char32_t kFen = 0x5206;          // 分
constexpr char32_t kDoublePrime = 0x2033;  // ″
constexpr char32_t kMiao = 0x79D2;         // 秒

// Integer runs of the decimal and packed notations must be ASCII; unicode_decimal serves the other
// fields.
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

using text::is_unicode_space;
using text::unicode_decimal;

bool in_ascii(char32_t c, char lo, char hi) {
    return c >= static_cast<char32_t>(lo) && c <= static_cast<char32_t>(hi);
}
bool is_degree_mark(char32_t c) { return c == kDegreeSign || c == kDu; }

// A view over code points of any width.
template <class Ch>
struct Cursor {
    std::basic_string_view<Ch> s;
    // Widens one code unit, which is one whole code point in every width used here.
    char32_t at(std::size_t i) const { return static_cast<char32_t>(s[i]); }
    std::size_t size() const { return s.size(); }
    std::size_t skip_space(std::size_t i) const {
        while (i < s.size() && is_unicode_space(at(i))) ++i;
        return i;
    }
    std::size_t skip_ascii_digits(std::size_t i) const {
        while (i < s.size() && is_ascii_digit(at(i))) ++i;
        return i;
    }
    std::size_t skip_decimals(std::size_t i) const {
        while (i < s.size() && unicode_decimal(at(i)) >= 0) ++i;
        return i;
    }
};

// Numeric fields read as the interpreter's int()/float() read them: decimal
// digits by their value, '.' kept. Fields are short; no allocation unless a
// fraction runs past the stack buffer.
template <class Ch>
long long field_int(const Cursor<Ch>& c, std::size_t from, std::size_t to) {
    // Callers pass only spans of one to three checked decimal digits, so v stays small; "045"
    // gives 45.
    long long v = 0;
    for (std::size_t i = from; i < to; ++i) v = v * 10 + unicode_decimal(c.at(i));
    return v;
}

// Forms here: "D", "D.", "D.F" (never empty before the point).
double parse_ascii(const char* first, const char* last) {
    if (last > first && last[-1] == '.') --last;
    double v = 0.0;
    std::from_chars(first, last, v);
    return v;
}

// Every power of ten up to 1e22 is an exact double, which caps the fraction digits of the fast
// path.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

template <class Ch>
double field_double(const Cursor<Ch>& c, std::size_t from, std::size_t to) {
    // Short fields: an exact integer mantissa (below 2^53) over an exact power
    // of ten; the one division is correctly rounded, as float() is.
    std::uint64_t mantissa = 0;
    int fraction_digits = 0;
    bool in_fraction = false, exact = true;
    for (std::size_t i = from; i < to && exact; ++i) {
        const char32_t ch = c.at(i);
        if (ch == '.') {
            in_fraction = true;
            continue;
        }
        // Example "12.5": the '.' is skipped, mantissa becomes 125 with one fraction digit, and
        // the result is 125 / 1e1 = 12.5.
        mantissa = mantissa * 10 + static_cast<unsigned>(unicode_decimal(ch));
        fraction_digits += in_fraction;
        // The loop checks exact before taking each character, so it stops at the first digit that
        // breaks either bound and the slower path below takes over.
        exact = mantissa <= (std::uint64_t{1} << 53) && fraction_digits <= 22;
    }
    if (exact) return static_cast<double>(mantissa) / kPow10[fraction_digits];

    // Rewrites the field as ASCII digits into 64 stack bytes, or into a string when longer, and
    // lets from_chars round it.
    char small[64];
    std::string large;
    char* out = small;
    if (to - from > sizeof small) {
        large.resize(to - from);
        out = large.data();
    }
    std::size_t n = 0;
    for (std::size_t i = from; i < to; ++i) {
        const char32_t ch = c.at(i);
        out[n++] = ch == '.' ? '.' : static_cast<char>('0' + unicode_decimal(ch));
    }
    return parse_ascii(out, out + n);
}

// Decimal notation: ^\s*([+-]?)([0-3]?[0-9]{1,2}((\.\d*)|()))\s*(度|°)?\s*$
// On success returns true with the sign and the number's span.
template <class Ch>
bool match_decimal(const Cursor<Ch>& c, bool& negative, std::size_t& from, std::size_t& to) {
    std::size_t i = c.skip_space(0);
    negative = false;
    if (i < c.size() && (c.at(i) == '+' || c.at(i) == '-')) negative = c.at(i++) == '-';
    from = i;
    const std::size_t digits_end = c.skip_ascii_digits(i);
    const std::size_t n = digits_end - i;
    // The integer run is 1–3 ASCII digits, and three only when the first is 0–3, so "400" is
    // refused and "399.9" passes here; the 360 limit is checked later.
    if (n == 0 || n > 3 || (n == 3 && !in_ascii(c.at(i), '0', '3'))) return false;
    i = digits_end;
    // "12." is accepted with an empty fraction, whose digits may be any Unicode decimals.
    if (i < c.size() && c.at(i) == '.') i = c.skip_decimals(i + 1);
    to = i;
    i = c.skip_space(i);
    if (i < c.size() && is_degree_mark(c.at(i))) i = c.skip_space(i + 1);
    return i == c.size();
}

// Accepts 00–59, or exactly 60.
bool two_digit_field(char32_t hi, char32_t lo) {
    return (in_ascii(hi, '0', '5') && is_ascii_digit(lo)) || (hi == '6' && lo == '0');
}

// Packed notation:
// ^\s*([\-+]?)([0-3]?[0-9]{1,2})(([0-5][0-9])|(60))((([0-5][0-9])|(60))((\.\d*)|()))(度|°)?\s*$
// The ASCII digit run before the point holds degrees (1-3 digits), then two
// digits of minutes and two of seconds.
template <class Ch>
bool match_packed(const Cursor<Ch>& c, bool& negative, long long& d, long long& m, double& s) {
    std::size_t i = c.skip_space(0);
    negative = false;
    if (i < c.size() && (c.at(i) == '+' || c.at(i) == '-')) negative = c.at(i++) == '-';
    const std::size_t start = i;
    const std::size_t run_end = c.skip_ascii_digits(i);
    const std::size_t n = run_end - start;
    // Of the ASCII run, the last four digits are minutes and seconds and the rest are degrees.
    // "1203030.5" gives a run of 7, so d = 120, m = 30, and s spans "30.5".
    if (n < 5 || n > 7) return false;
    const std::size_t deg_len = n - 4;
    if (deg_len == 3 && !in_ascii(c.at(start), '0', '3')) return false;
    const std::size_t mm = start + deg_len, ss = mm + 2;
    if (!two_digit_field(c.at(mm), c.at(mm + 1)) || !two_digit_field(c.at(ss), c.at(ss + 1)))
        return false;
    i = run_end;
    if (i < c.size() && c.at(i) == '.') i = c.skip_decimals(i + 1);
    const std::size_t sec_end = i;
    // The degree mark must follow the digits directly; whitespace is allowed only after it.
    if (i < c.size() && is_degree_mark(c.at(i))) ++i;
    if (c.skip_space(i) != c.size()) return false;
    d = field_int(c, start, mm);
    m = field_int(c, mm, ss);
    s = field_double(c, ss, sec_end);
    return true;
}

// Symbol notation:
// ^\s*([\-+]?)(([0-3]?\d{1,2})[°度])?((([0-5]?\d)|(60))[′分])?(((([0-5]?\d)|(60))((\.\d*)|()))[″秒])?\s*$
// The marks are distinct and fields hold only digits and '.', so each field
// is the whole run before its mark.
template <class Ch>
bool minutes_field(const Cursor<Ch>& c, std::size_t from, std::size_t to) {
    // One digit of any Unicode decimal, or two whose first is ASCII 0–5, or exactly "60"; empty
    // and longer fields are refused.
    const std::size_t n = to - from;
    if (n == 1) return unicode_decimal(c.at(from)) >= 0;
    if (n == 2)
        return (in_ascii(c.at(from), '0', '5') && unicode_decimal(c.at(from + 1)) >= 0) ||
               (c.at(from) == '6' && c.at(from + 1) == '0');
    return false;
}

template <class Ch>
bool match_symbol(const Cursor<Ch>& c, bool& negative, long long& d, long long& m, double& s) {
    std::size_t i = c.skip_space(0);
    negative = false;
    if (i < c.size() && (c.at(i) == '+' || c.at(i) == '-')) negative = c.at(i++) == '-';
    // A mark is taken only while stage is below its own stage, so marks come in the order °, ′, ″
    // with each at most once; any other order reaches the final else.
    int stage = 0;  // 1 after degrees, 2 after minutes, 3 after seconds
    while (true) {
        const std::size_t from = i;
        while (i < c.size() && (c.at(i) == '.' || unicode_decimal(c.at(i)) >= 0)) ++i;
        const std::size_t to = i;
        // Digits left at the end without a mark are refused, so "120°30" fails.
        if (i == c.size()) {
            if (to != from) return false;
            break;
        }
        const char32_t mark = c.at(i);
        if (is_degree_mark(mark) && stage < 1) {
            const std::size_t n = to - from;
            bool ok = n >= 1 && n <= 3;
            // Degrees may hold no point: 1–3 Unicode decimals, and three only when the first is
            // ASCII 0–3.
            for (std::size_t k = from; ok && k < to; ++k) ok = unicode_decimal(c.at(k)) >= 0;
            if (ok && n == 3) ok = in_ascii(c.at(from), '0', '3');
            if (!ok) return false;
            d = field_int(c, from, to);
            stage = 1;
        } else if ((mark == kPrime || mark == kFen) && stage < 2) {
            if (!minutes_field(c, from, to)) return false;
            m = field_int(c, from, to);
            stage = 2;
        } else if ((mark == kDoublePrime || mark == kMiao) && stage < 3) {
            // The part before the first point must pass as a minutes field, and no second point
            // may follow. "15.5″" splits into "15" and "5".
            std::size_t point = from;
            while (point < to && c.at(point) != '.') ++point;
            if (!minutes_field(c, from, point)) return false;
            for (std::size_t k = point + 1; k < to; ++k)
                if (c.at(k) == '.') return false;
            s = field_double(c, from, to);
            stage = 3;
        } else {
            // Whitespace or a repeated mark ends the scan only when no digits come before it, and
            // then only whitespace may remain. In "120° 30′" the space ends the scan and "30′" is
            // left, so the text is refused.
            if (to != from) return false;
            break;
        }
        ++i;  // past the mark
    }
    return c.skip_space(i) == c.size();
}

template <class Ch>
std::string to_utf8(const Cursor<Ch>& c) {
    std::string out;
    out.reserve(c.size());
    for (std::size_t i = 0; i < c.size(); ++i) text::append_utf8(out, c.at(i));
    return out;
}

// The value is written as the interpreter writes a float.
[[noreturn]] void refuse_deg_range(double value) {
    std::string msg = "[";
    text::append_repr(msg, value);
    msg += "] should be between [-360 \xEF\xBD\x9E +360] in [deg] parameter.";
    fail(std::move(msg));
}

// value is the magnitude. For 120.5125: d = 120, m = floor(30.75) = 30, s ≈ 1845 − 1800 = 45.
// Floating error can push s to 60; that carry runs first, so a minute reaching 60 then carries
// into d.
DmsParts split_degrees(bool negative, double value) {
    if (value > 360) refuse_deg_range(value);
    long long d = static_cast<long long>(std::floor(value));
    long long m = static_cast<long long>(std::floor((value - static_cast<double>(d)) * 60));
    double s = (value - static_cast<double>(d)) * 3600.0 - static_cast<double>(m) * 60.0;
    // Carry on the unrounded seconds, then (separately) on the minutes.
    if (s >= 60.0) {
        s -= 60;
        m += 1;
    }
    if (m >= 60) {
        m -= 60;
        d += 1;
    }
    return {negative, d, m, s};
}

template <class Ch>
DmsParts deg_to_parts_impl(std::basic_string_view<Ch> text) {
    const Cursor<Ch> c{text};
    bool negative;
    std::size_t from, to;
    // Only decimal notation is accepted; the sign travels apart from the magnitude.
    if (!match_decimal(c, negative, from, to)) fail("Invalid [deg] parameter.");
    return split_degrees(negative, field_double(c, from, to));
}

template <class Ch>
double dms_to_deg_impl(std::basic_string_view<Ch> text) {
    const Cursor<Ch> c{text};
    bool negative;
    std::size_t from, to;
    double value;
    if (match_decimal(c, negative, from, to)) {
        value = field_double(c, from, to);
        // "-0" yields -0.0, keeping the sign.
        if (negative) value = value * -1;
    } else {
        long long d = 0, m = 0;
        double s = 0.0;
        if (!match_packed(c, negative, d, m, s) && !match_symbol(c, negative, d, m, s))
            fail("Invalid [dms] parameter.");
        // "120°30′15.5″" gives 120 + 0.5 + 15.5/3600 ≈ 120.504306; parts that are missing stay 0.
        value = (negative ? -1.0 : 1.0) *
                (static_cast<double>(d) + static_cast<double>(m) / 60.0 + s / 3600.0);
    }
    // The range is checked on the combined value, and the message quotes the whole text, including
    // its whitespace.
    if (std::fabs(value) > 360) {
        fail("[" + to_utf8(c) + "] should be between [-360 \xEF\xBD\x9E +360] in [dms] parameter.");
    }
    return value;
}

}  // namespace

DmsParts deg_to_parts(Text1 text) { return deg_to_parts_impl(text); }

DmsParts deg_to_parts(double value) {
    // The interpreter writes a float in fixed notation with at most three
    // integer digits (the first at most 3) exactly when it is 0 or
    // 1e-4 <= |value| < 400; reading that text back gives |value| and its sign.
    const double magnitude = std::fabs(value);
    // NaN and infinities fail every comparison here and are refused, as are 5e-5 and 400.0.
    if (!(magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 400.0))) fail("Invalid [deg] parameter.");
    // signbit keeps -0.0 as negative.
    return split_degrees(std::signbit(value), magnitude);
}
DmsParts deg_to_parts(Text2 text) { return deg_to_parts_impl(text); }
DmsParts deg_to_parts(Text4 text) { return deg_to_parts_impl(text); }
double dms_to_deg(Text1 text) { return dms_to_deg_impl(text); }
double dms_to_deg(Text2 text) { return dms_to_deg_impl(text); }
double dms_to_deg(Text4 text) { return dms_to_deg_impl(text); }

double round_to(double value, long long digits) {
    // Beyond a few hundred decimals the interpreter returns the value itself.
    const int n = static_cast<int>(std::min<long long>(digits, 1000));
    return text::round_double(value, n);
}

namespace {

template <class Out>
std::size_t put_int(long long v, Out* out) {
    // 24 chars hold any long long, whose longest form is 20 with the sign.
    char tmp[24];
    auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
    std::size_t n = 0;
    for (const char* q = tmp; q < r.ptr; ++q) out[n++] = static_cast<Out>(*q);
    return n;
}

}  // namespace

std::size_t format_dms(const DmsParts& p, std::optional<long long> digits, char16_t* out) {
    // With digits = 2, s = 45.0000001 becomes 45.0 before it is written.
    const double s = digits ? round_to(p.s, *digits) : p.s;
    std::size_t n = 0;
    if (p.negative) out[n++] = u'-';
    n += put_int(p.d, out + n);
    // °, ′ and ″ lie in the BMP, so each takes one UTF-16 unit.
    out[n++] = static_cast<char16_t>(kDegreeSign);
    n += put_int(p.m, out + n);
    out[n++] = static_cast<char16_t>(kPrime);
    char repr[text::kReprMax];
    const std::size_t len = text::repr_double(s, repr);
    for (std::size_t i = 0; i < len; ++i) out[n++] = static_cast<char16_t>(repr[i]);
    out[n++] = static_cast<char16_t>(kDoublePrime);
    return n;
}

std::string format_dms(const DmsParts& p, std::optional<long long> digits) {
    char16_t buf[kDmsTextMax];
    const std::size_t n = format_dms(p, digits, buf);
    // Every unit written is ASCII or one of the three BMP marks, so widening each unit yields its
    // code point for to_utf8.
    std::u32string wide(buf, buf + n);
    return to_utf8(Cursor<char32_t>{std::u32string_view(wide)});
}

}  // namespace vz::projection
