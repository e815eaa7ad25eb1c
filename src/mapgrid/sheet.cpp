// Sheet numbering and code parsing.
//
// The code scanners below are hand-written equivalents of the code patterns
// (anchored at any line start, case-insensitive, Unicode \s and \d). Every
// pattern is of a shape where the engine's backtracking cannot change the
// outcome except at the optional hemisphere letter, which is tried taken first
// and then left out, as the engine does.
#include "mapgrid/sheet.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/failure.hpp"
#include "base/number_text.hpp"
#include "base/utf8_text.hpp"

namespace vz::mapgrid {

namespace {

using scan::Codes;
using scan::npos;

constexpr const char* kInvalidCode = "Invalid [code] parameter.";
constexpr const char* kUnrecognised = "Unable to recognize [code] parameter.";

void append_int(std::string& out, long long v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

[[noreturn]] void fail_range(const std::string& value, long long upper) {
    std::string m = "[";
    m += value;
    m += "] should be between [1\xEF\xBD\x9E";
    append_int(m, upper);
    m += "] in [code] parameter.";
    fail(std::move(m));
}

// std::floor() of a value of modest size (here at most a few thousand), as an
// integer: the same integer, without the library call.
long long floor_int(double x) noexcept {
    const auto t = static_cast<long long>(x);  // toward zero
    return t - (static_cast<double>(t) > x ? 1 : 0);
}

// The 1:1,000,000 part of a code: optional hemisphere letter, optional "*",
// row letter, separator, zone digits.
struct Head {
    char32_t prefix = 0;     // 0 when the hemisphere letter is absent
    bool star = false;
    char32_t letter = 0;
    std::size_t zone = 0;    // position of the two zone digits
};

enum class Hyphen { None, Optional, Required };

template <class Unit>
bool zone_at(const Codes<Unit>& s, std::size_t j) noexcept {
    if (j + 1 >= s.size()) return false;
    char32_t a = s[j], b = s[j + 1];
    using scan::is_ascii_digit;
    return (is_ascii_digit(a, '1', '5') && is_ascii_digit(b, '0', '9')) ||
           (a == U'0' && is_ascii_digit(b, '1', '9')) || (a == U'6' && b == U'0');
}

// From the row letter (or its star) on, starting at j.
template <class Unit>
bool head_from(const Codes<Unit>& s, std::size_t j, bool allow_star, Hyphen hyphen, Head& h) noexcept {
    h.star = false;
    if (allow_star && j + 1 < s.size() && s[j] == U'*' && scan::in_letters(s[j + 1], 'a', 'w')) {
        h.star = true;
        ++j;
    }
    if (!(j < s.size() && scan::in_letters(s[j], 'a', 'w'))) return false;
    h.letter = s[j];
    j = s.skip_space(j + 1);
    if (hyphen == Hyphen::Required) {
        if (!(j < s.size() && s[j] == U'-')) return false;
        j = s.skip_space(j + 1);
    } else if (hyphen == Hyphen::Optional) {
        // When the zone does not follow the hyphen, leaving the hyphen out
        // puts the zone on the hyphen itself, which fails as well.
        if (j < s.size() && s[j] == U'-') j = s.skip_space(j + 1);
    }
    if (!zone_at(s, j)) return false;
    h.zone = j;
    return true;
}

// A head at the line start whose first non-space character is at i: the
// hemisphere letter taken first, then left out, as the engine backtracks.
template <class Unit>
bool head_at(const Codes<Unit>& s, std::size_t i, bool allow_star, Hyphen hyphen, Head& h) noexcept {
    if (i >= s.size()) return false;
    char f = scan::fold_letter(s[i]);
    if ((f == 'n' || f == 's') && head_from(s, s.skip_space(i + 1), allow_star, hyphen, h)) {
        h.prefix = s[i];
        return true;
    }
    if (head_from(s, i, allow_star, hyphen, h)) {
        h.prefix = 0;
        return true;
    }
    return false;
}

template <class Unit>
bool search_head(const Codes<Unit>& s, bool allow_star, Hyphen hyphen, Head& h) noexcept {
    std::size_t p = 0;
    for (;;) {
        // Every line start inside one run of white space leads to the same
        // first non-space character, so each run is tried once.
        std::size_t i = s.skip_space(p);
        if (head_at(s, i, allow_star, hyphen, h)) return true;
        std::size_t nl = s.line_end(i);
        if (nl >= s.size()) return false;
        p = nl + 1;
    }
}

// The corner of the sheet a recognised head names. A row letter that the
// case-insensitive class accepts but that does not upper-case into the row
// letters (U+0130, the Kelvin sign) names no sheet.
Corner corner_of(bool south, char32_t row_letter, char32_t z0, char32_t z1) {
    char32_t up = scan::upper_of(row_letter);
    if (!(up >= U'A' && up <= U'W')) fail(kInvalidCode);
    int zone = static_cast<int>(z0 - U'0') * 10 + static_cast<int>(z1 - U'0');
    int lon0 = (zone - 1) * 6 - 180;
    int lat0 = static_cast<int>(up - U'A') * 4;
    if (south) lat0 = -(lat0 + 4);
    return {lon0, lat0};
}

bool is_south(char32_t prefix) noexcept {
    return prefix != 0 && scan::fold_letter(prefix) == 's';
}

// "^\s*-\s*" at the start of t: the position after it, or npos.
template <class Unit>
std::size_t after_dash(const Codes<Unit>& t) noexcept {
    std::size_t i = t.skip_space(0);
    if (i < t.size() && t[i] == U'-') return t.skip_space(i + 1);
    return npos;
}

// ceil((k - 0.5) / width): the 1-based row of number k in a split width wide.
long long row_of_number(long long k, double width) {
    return static_cast<long long>(std::ceil((static_cast<double>(k) - 0.5) / width));
}

// ceil((i + 0.5) / 2): the 1-based row of a 0-based letter index.
long long row_of_letter(long long i) {
    return static_cast<long long>(std::ceil((static_cast<double>(i) + 0.5) / 2.0));
}

ParseResult sheet_result(const ScaleInfo& info, const Corner& c, long long row, long long col) {
    return {info.scale, sheet_boundary(c.longitude, c.latitude, info.n, row, col), false};
}

ParseResult scale_result(char letter, const Corner& c, long long row, long long col) {
    return sheet_result(*find_letter(static_cast<char32_t>(letter)), c, row, col);
}

// The new-code tail: scale letter, row digits, column digits.
template <class Unit>
bool parse_new_tail(const Codes<Unit>& rem, const Corner& corner, ParseResult& out) {
    std::size_t width = 3;
    std::size_t i = rem.skip_space(0);
    if (!(i < rem.size() && scan::in_letters(rem[i], 'b', 'i'))) {
        if (!(i < rem.size() && scan::in_letters(rem[i], 'j', 'k'))) return false;
        width = 4;
    }
    char32_t letter = rem[i];
    std::size_t r0 = rem.skip_space(i + 1);
    const long long row = rem.number_at(r0, width);
    if (row < 0) return false;
    std::size_t c0 = rem.skip_space(r0 + width);
    const long long col = rem.number_at(c0, width);
    if (col < 0) return false;
    if (rem.skip_space(c0 + width) != rem.size()) return false;

    // The digits as written, for the refusals only.
    auto row_text = [&] { return rem.utf8(r0, r0 + width); };
    auto col_text = [&] { return rem.utf8(c0, c0 + width); };
    if (!(row * col > 0)) fail("[" + row_text() + " " + col_text() + "] should be greater than 0 in [code] parameter.");
    if (!(row <= 2304)) fail_range(row_text(), 2304);
    if (!(col <= 2304)) fail_range(col_text(), 2304);
    char32_t up = scan::upper_of(letter);
    const ScaleInfo* info = find_letter(up);
    if (info == nullptr) {
        std::string m = "[";
        text::append_utf8(m, up);
        fail(m + "] should be one of [BCDEFGHIJK] in [code] parameter.");
    }
    if (!(row <= info->n)) fail_range(row_text(), info->n);
    if (!(col <= info->n)) fail_range(col_text(), info->n);
    out = sheet_result(*info, corner, row, col);
    return true;
}

// The old-code tail below 1:100,000, after the 1:100,000 number.
template <class Unit>
ParseResult parse_old_below_100k(const Codes<Unit>& code, const Codes<Unit>& rest,
                                 const Corner& corner, long long row, long long col) {
    std::size_t j = after_dash(rest);
    if (j == npos) fail(kInvalidCode);

    if (j < rest.size() && scan::in_letters(rest[j], 'a', 'd')) {
        // 1:50,000 letter, then perhaps the 1:25,000 digit.
        long long i = scan::fold_letter(rest[j]) - 'a';
        row = (row - 1) * 2 + row_of_letter(i);
        col = (col - 1) * 2 + i % 2 + 1;
        Codes<Unit> rest2 = rest.sub(j + 1);
        if (rest2.empty()) return scale_result('E', corner, row, col);
        std::size_t k = after_dash(rest2);
        if (k != npos && k < rest2.size() && scan::is_ascii_digit(rest2[k], '1', '4') &&
            rest2.skip_space(k + 1) == rest2.size()) {
            long long d = rest2[k] - U'0';
            row = (row - 1) * 2 + row_of_number(d, 2.0);
            col = (col - 1) * 2 + (d - 1) % 2 + 1;
            return scale_result('F', corner, row, col);
        }
        fail("[" + code.utf8() + "] should be between [1\xEF\xBD\x9E" "4] in [code] parameter.");
    }

    if (!(j < rest.size() && rest[j] == U'(')) fail(kInvalidCode);
    std::size_t nd = rest.digits_at(j + 1, 2);
    if (nd == 0 || !(j + 1 + nd < rest.size() && rest[j + 1 + nd] == U')')) fail(kInvalidCode);
    long long n = rest.number(j + 1, j + 1 + nd);
    if (!(0 < n && n <= 64)) fail_range(rest.utf8(j + 1, j + 1 + nd), 64);
    row = (row - 1) * 8 + row_of_number(n, 8.0);
    col = (col - 1) * 8 + (n - 1) % 8 + 1;
    Codes<Unit> tail = rest.sub(j + 2 + nd).strip();
    if (tail.empty()) return scale_result('G', corner, row, col);

    // 1:5,000 letter.
    j = after_dash(tail);
    if (j == npos || !(j < tail.size() && scan::in_letters(tail[j], 'a', 'd'))) fail(kInvalidCode);
    long long i = scan::fold_letter(tail[j]) - 'a';
    row = (row - 1) * 2 + row_of_letter(i);
    col = (col - 1) * 2 + i % 2 + 1;
    tail = tail.sub(j + 1).strip();
    if (tail.empty()) return scale_result('H', corner, row, col);

    // 1:2,000 digit.
    j = after_dash(tail);
    if (j == npos || !(j < tail.size() && scan::is_ascii_digit(tail[j], '1', '9'))) fail(kInvalidCode);
    long long d = tail[j] - U'0';
    row = (row - 1) * 3 + row_of_number(d, 3.0);
    col = (col - 1) * 3 + (d - 1) % 3 + 1;
    tail = tail.sub(j + 1).strip();
    if (tail.empty()) return scale_result('I', corner, row, col);

    // 1:1,000 and 1:500 digits; text after the 1:500 digit is ignored.
    for (char letter : {'J', 'K'}) {
        j = after_dash(tail);
        if (j == npos || !(j < tail.size() && scan::is_ascii_digit(tail[j], '1', '4'))) fail(kInvalidCode);
        d = tail[j] - U'0';
        row = (row - 1) * 2 + row_of_number(d, 2.0);
        col = (col - 1) * 2 + (d - 1) % 2 + 1;
        tail = tail.sub(j + 1).strip();
        if (tail.empty() || letter == 'K') return scale_result(letter, corner, row, col);
    }
    fail(kInvalidCode);  // not reached
}

template <class Unit>
ParseResult parse_old_tail(const Codes<Unit>& code, const Codes<Unit>& rem, const Corner& corner) {
    std::size_t j = after_dash(rem);
    if (j == npos || j >= rem.size()) fail(kInvalidCode);
    char32_t c = rem[j];

    // 1:500,000 letter alone.
    if (scan::in_letters(c, 'a', 'd') && rem.skip_space(j + 1) == rem.size()) {
        long long i = scan::fold_letter(c) - 'a';
        return scale_result('B', corner, row_of_letter(i), i % 2 + 1);
    }
    // 1:250,000 "[n]" and 1:200,000 "(n)", alone.
    if (c == U'[' || c == U'(') {
        char32_t close = c == U'[' ? U']' : U')';
        std::size_t nd = rem.digits_at(j + 1, 2);
        if (nd > 0 && j + 1 + nd < rem.size() && rem[j + 1 + nd] == close &&
            rem.skip_space(j + 2 + nd) == rem.size()) {
            long long n = rem.number(j + 1, j + 1 + nd);
            auto number_text = [&] { return rem.utf8(j + 1, j + 1 + nd); };
            if (c == U'[') {
                if (!(0 < n && n <= 16)) fail_range(number_text(), 16);
                return scale_result('C', corner, row_of_number(n, 4.0), (n - 1) % 4 + 1);
            }
            if (!(0 < n && n <= 36)) fail_range(number_text(), 36);
            long long row = (n - 1) / 6 + 1;
            long long col = n - (row - 1) * 6;
            return sheet_result(kScales[3], corner, row, col);
        }
    }
    // 1:100,000 number and what follows it.
    std::size_t nd = rem.digits_at(j, 3);
    if (nd == 0) fail(kInvalidCode);
    long long n = rem.number(j, j + nd);
    if (!(0 < n && n <= 144)) fail_range(rem.utf8(j, j + nd), 144);
    long long row = row_of_number(n, 12.0);
    long long col = (n - 1) % 12 + 1;
    Codes<Unit> rest = rem.sub(j + nd).strip();
    if (rest.empty()) return scale_result('D', corner, row, col);
    return parse_old_below_100k(code, rest, corner, row, col);
}

// The common case, a code exactly as map() writes its new codes: ASCII, no
// white space, letters in either case. Gives the result the scanners below
// give for such a code; anything else (including every code to refuse) is
// left to them. Neither hyphen nor line break occurs here, so the old
// 1:1,000,000 pattern cannot match, and the new one matches at the start.
bool parse_plain_new(const std::uint8_t* s, std::size_t n, ParseResult& out) noexcept {
    auto letter_at = [&](std::size_t i, char first, char last) {
        return i < n && scan::in_letters(s[i], first, last);
    };
    auto digit_at = [&](std::size_t i) { return i < n && s[i] >= '0' && s[i] <= '9'; };
    std::size_t i = 0;
    bool south = false;
    // The hemisphere letter is taken when a row letter follows it; otherwise
    // the engine would read it as the row letter itself.
    if (letter_at(0, 'n', 'n') || letter_at(0, 's', 's')) {
        if (letter_at(1, 'a', 'w')) {
            south = scan::fold_letter(s[0]) == 's';
            i = 1;
        }
    }
    if (!letter_at(i, 'a', 'w') || !digit_at(i + 1) || !digit_at(i + 2)) return false;
    const int row_letter = scan::fold_letter(s[i]) - 'a';
    const int zone = (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
    if (zone < 1 || zone > 60) return false;
    i += 3;
    int lat0 = row_letter * 4;
    if (south) lat0 = -(lat0 + 4);
    const Corner corner{(zone - 1) * 6 - 180, lat0};
    if (i == n) {
        out = {1000000,
               {static_cast<double>(corner.latitude + 4), static_cast<double>(corner.latitude),
                static_cast<double>(corner.longitude), static_cast<double>(corner.longitude + 6)},
               true};
        return true;
    }
    if (!letter_at(i, 'b', 'k')) return false;
    const ScaleInfo* info = find_letter(static_cast<char32_t>(scan::upper_of(s[i])));
    const std::size_t width = info->n >= 1152 ? 4 : 3;
    if (n - i - 1 != 2 * width) return false;
    long long row = 0, col = 0;
    for (std::size_t k = 0; k < width; ++k) {
        if (!digit_at(i + 1 + k) || !digit_at(i + 1 + width + k)) return false;
        row = row * 10 + (s[i + 1 + k] - '0');
        col = col * 10 + (s[i + 1 + width + k] - '0');
    }
    if (row < 1 || col < 1 || row > info->n || col > info->n) return false;
    out = sheet_result(*info, corner, row, col);
    return true;
}

Codes<std::uint32_t> decode_utf8(std::string_view s, std::u32string& buf) {
    buf.clear();
    for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
        buf.push_back(text::read_utf8(s.data() + i, s.data() + s.size(), len));
    }
    static_assert(sizeof(char32_t) == sizeof(std::uint32_t));
    return Codes<std::uint32_t>(reinterpret_cast<const std::uint32_t*>(buf.data()), buf.size());
}

// The levels of an old code below its 1:1,000,000 sheet, for sheet (row, col)
// of an N x N split. Every level is taken from this scale's own row and
// column, so the code always names the sheet whose bounds are returned, also
// for positions within a rounding step of a parent edge. N is a constant here,
// so the divisions by the parent sizes compile to multiplications.
template <unsigned N>
void append_old_levels(CodeText& old, unsigned row, unsigned col) noexcept {
    auto cell = [&](unsigned parent_n) {
        const unsigned k = N / parent_n;
        return std::pair<unsigned, unsigned>{(row - 1) / k + 1, (col - 1) / k + 1};
    };
    old.push_back('-');
    if constexpr (N == 2) {
        old.push_back(kMapWord[(row - 1) * 2 + col - 1]);
    } else if constexpr (N == 4) {
        old.push_back('[');
        old.append_number((row - 1) * 4 + col);
        old.push_back(']');
    } else {
        auto [r100, c100] = cell(12);
        old.append_number((r100 - 1) * 12 + c100);
        if constexpr (N == 24 || N == 48) {
            auto [r50, c50] = cell(24);
            old.push_back('-');
            old.push_back(kMapWord[(1 - r50 % 2) * 2 + (1 - c50 % 2)]);
            if constexpr (N == 48) {
                old.push_back('-');
                old.append_number((1 - row % 2) * 2 + (1 - col % 2) + 1);
            }
        } else if constexpr (N >= 96) {
            auto [r10, c10] = cell(96);
            old.append("-(");
            old.append_number(((r10 - 1) % 8) * 8 + ((c10 - 1) % 8) + 1);
            old.push_back(')');
            if constexpr (N >= 192) {
                auto [r5, c5] = cell(192);
                old.push_back('-');
                old.push_back(kMapWord5000[(1 - r5 % 2) * 2 + (1 - c5 % 2)]);
            }
            if constexpr (N >= 576) {
                auto [r2, c2] = cell(576);
                old.push_back('-');
                old.append_number(((r2 - 1) % 3) * 3 + ((c2 - 1) % 3) + 1);
            }
            if constexpr (N >= 1152) {
                auto [r1, c1] = cell(1152);
                old.push_back('-');
                old.append_number(((r1 - 1) % 2) * 2 + ((c1 - 1) % 2) + 1);
            }
            if constexpr (N >= 2304) {
                old.push_back('-');
                old.append_number(((row - 1) % 2) * 2 + ((col - 1) % 2) + 1);
            }
        }
    }
}

}  // namespace

const ScaleInfo* find_scale(long long scale) noexcept {
    switch (scale) {
        case 1000000: return &kScales[0];
        case 500000: return &kScales[1];
        case 250000: return &kScales[2];
        case 200000: return &kScales[3];
        case 100000: return &kScales[4];
        case 50000: return &kScales[5];
        case 25000: return &kScales[6];
        case 10000: return &kScales[7];
        case 5000: return &kScales[8];
        case 2000: return &kScales[9];
        case 1000: return &kScales[10];
        case 500: return &kScales[11];
        default: return nullptr;
    }
}

const ScaleInfo* find_letter(char32_t letter) noexcept {
    // B to K name the scales from 1:500,000 on, skipping 1:200,000.
    if (letter < U'B' || letter > U'K') return nullptr;
    const auto i = static_cast<std::size_t>(letter - U'B');
    return &kScales[i < 2 ? i + 1 : i + 2];
}

Boundary sheet_boundary(int lon0, int lat0, int n, long long row, long long col) noexcept {
    // south = lat0 + ((n - row) * 4.0) / n and north = south + 4.0 / n, in
    // this grouping, so that the sheet height is the same double constant for
    // every sheet of a scale.
    const double dn = static_cast<double>(n);
    Boundary b;
    b.south = static_cast<double>(lat0) + (static_cast<double>(n - row) * 4.0) / dn;
    b.north = b.south + 4.0 / dn;
    b.west = static_cast<double>(lon0) + (static_cast<double>(col - 1) * 6.0) / dn;
    b.east = b.west + 6.0 / dn;
    return b;
}

Corner check_position(double longitude, double latitude) {
    if (!(longitude >= -180.0 && longitude <= 180.0))
        fail("[" + text::repr_double(longitude) +
             "] should be between [-180 \xEF\xBD\x9E +180] in [longitude] parameter.");
    if (!(latitude >= -90.0 && latitude <= 90.0))
        fail("[" + text::repr_double(latitude) +
             "] should be between [-90 \xEF\xBD\x9E +90] in [latitude] parameter.");
    int zone = static_cast<int>(std::floor(longitude / 6.0)) + 31;
    // Only 180 degrees east gives zone 61, which names no sheet.
    if (zone > 60) fail(kInvalidCode);
    int index = static_cast<int>(std::floor(std::fabs(latitude) * 0.25));
    int lat0 = index * 4;
    if (!(latitude >= 0.0)) lat0 = -(lat0 + 4);
    return {(zone - 1) * 6 - 180, lat0};
}

void fail_scale(std::string_view scale_text) {
    std::string m = "[";
    m += scale_text;
    m += "] Should be one of [1000000, 500000, 250000, 200000, 100000, 50000, 25000, "
         "10000, 5000, 2000, 1000, 500] in [scale] parameter.";
    fail(std::move(m));
}

MapResult map(double longitude, double latitude, long long scale) {
    return map(check_position(longitude, latitude), longitude, latitude, scale);
}

MapResult map(const Corner& corner, double longitude, double latitude, long long scale) {
    const bool south = !(latitude >= 0.0);
    const char letter = kMapCode[static_cast<int>(std::floor(std::fabs(latitude) * 0.25))];
    const auto zone = static_cast<unsigned>((corner.longitude + 180) / 6 + 1);

    MapResult r;
    CodeText& code = r.new_code;
    CodeText& old = r.old_code;
    if (south) {
        code.push_back('S');
        old.push_back('S');
    }
    code.push_back(letter);
    old.push_back(letter);
    code.append_number(zone, 2);
    old.push_back('-');
    old.append_number(zone, 2);

    if (scale == 1000000) {
        r.boundary = {static_cast<double>(corner.latitude + 4), static_cast<double>(corner.latitude),
                      static_cast<double>(corner.longitude), static_cast<double>(corner.longitude + 6)};
        r.whole_degrees = true;
        return r;
    }
    const ScaleInfo* info = find_scale(scale);
    if (info == nullptr) {
        std::string t;
        append_int(t, scale);
        fail_scale(t);
    }
    const int n = info->n;
    const double dn = static_cast<double>(n);
    long long row = n - floor_int((latitude - corner.latitude) * dn / 4.0);
    long long col = floor_int((longitude - corner.longitude) * dn / 6.0) + 1;
    // A position a rounding step south of a parallel or west of a meridian
    // (and a southern latitude that is a multiple of 4, which belongs to the
    // 1:1,000,000 sheet below it) gives row 0 or column N + 1: keep the sheet
    // that the position lies in or on the edge of.
    if (row < 1) row = 1;
    if (row > n) row = n;
    if (col < 1) col = 1;
    if (col > n) col = n;
    r.boundary = sheet_boundary(corner.longitude, corner.latitude, n, row, col);
    r.whole_degrees = false;

    // Rows and columns are now 1..n (at most 2304).
    const auto urow = static_cast<unsigned>(row), ucol = static_cast<unsigned>(col);
    if (info->letter == 0) {
        // 1:200,000 has only the old form; its zone is the 1:1,000,000 zone,
        // so that the code names the sheet whose bounds are returned.
        old.append("-(");
        old.append_number((urow - 1) * 6 + ucol, 2);
        old.push_back(')');
        code = old;
        return r;
    }

    code.push_back(info->letter);
    const int width = n >= 1152 ? 4 : 3;
    code.append_number(urow, width);
    code.append_number(ucol, width);

    switch (n) {
        case 2: append_old_levels<2>(old, urow, ucol); break;
        case 4: append_old_levels<4>(old, urow, ucol); break;
        case 12: append_old_levels<12>(old, urow, ucol); break;
        case 24: append_old_levels<24>(old, urow, ucol); break;
        case 48: append_old_levels<48>(old, urow, ucol); break;
        case 96: append_old_levels<96>(old, urow, ucol); break;
        case 192: append_old_levels<192>(old, urow, ucol); break;
        case 576: append_old_levels<576>(old, urow, ucol); break;
        case 1152: append_old_levels<1152>(old, urow, ucol); break;
        default: append_old_levels<2304>(old, urow, ucol); break;
    }
    return r;
}

template <class Unit>
Corner corner1000000(Codes<Unit> code) {
    Head h;
    if (!search_head(code, false, Hyphen::Optional, h)) fail(kInvalidCode);
    return corner_of(is_south(h.prefix), h.letter, code[h.zone], code[h.zone + 1]);
}

template <class Unit>
ParseResult parse(Codes<Unit> code) {
    if constexpr (sizeof(Unit) == 1) {
        ParseResult plain;
        if (parse_plain_new(code.data(), code.size(), plain)) return plain;
    }
    // The old 1:1,000,000 pattern is searched over every line before the new
    // one; text of one line has a single line start for both.
    Head h;
    const std::size_t first_line_end = code.line_end(0);
    if (first_line_end == code.size()) {
        const std::size_t i = code.skip_space(0);
        if (!head_at(code, i, true, Hyphen::Required, h) && !head_at(code, i, true, Hyphen::None, h))
            fail(kUnrecognised);
    } else if (!search_head(code, true, Hyphen::Required, h) && !search_head(code, true, Hyphen::None, h)) {
        fail(kUnrecognised);
    }
    // The corner is looked up from the hemisphere, the upper-cased row letter
    // and the zone joined together; a star before the row letter is not a
    // 1:1,000,000 code there.
    if (h.star) fail(kInvalidCode);
    const Corner corner = corner_of(is_south(h.prefix), h.letter, code[h.zone], code[h.zone + 1]);

    const std::size_t tail_start = h.zone + 2;
    const std::size_t line_end = tail_start <= first_line_end ? first_line_end : code.line_end(tail_start);
    const Codes<Unit> rem = code.sub(tail_start, line_end).strip();
    if (rem.empty()) {
        return {1000000,
                {static_cast<double>(corner.latitude + 4), static_cast<double>(corner.latitude),
                 static_cast<double>(corner.longitude), static_cast<double>(corner.longitude + 6)},
                true};
    }
    ParseResult out;
    if (parse_new_tail(rem, corner, out)) return out;
    return parse_old_tail(code, rem, corner);
}

template Corner corner1000000(Codes<std::uint8_t>);
template Corner corner1000000(Codes<std::uint16_t>);
template Corner corner1000000(Codes<std::uint32_t>);
template ParseResult parse(Codes<std::uint8_t>);
template ParseResult parse(Codes<std::uint16_t>);
template ParseResult parse(Codes<std::uint32_t>);

Corner corner1000000(std::string_view utf8) {
    std::u32string buf;
    return corner1000000(decode_utf8(utf8, buf));
}

ParseResult parse(std::string_view utf8) {
    std::u32string buf;
    return parse(decode_utf8(utf8, buf));
}

}  // namespace vz::mapgrid
