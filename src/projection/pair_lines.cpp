#include "projection/pair_lines.hpp"

#include <charconv>
#include <cstring>
#include <system_error>

namespace vz::projection {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal number at t[i]: [sign] digits [. digits] [e [sign] digits],
// with at least one mantissa digit, up to a separator or the end of the line;
// i is left after it. Every such text reads to the same double in
// std::from_chars as in the interpreter's float(): both round correctly. The
// other forms float() takes (underscores, "inf", "nan", digits of other
// scripts) and results out of the double range are left to the caller.
bool read_number(std::string_view t, std::size_t& i, double& value) {
    const std::size_t begin = i;
    const std::size_t n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < n && is_digit(t[i])) ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && is_digit(t[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < n && is_digit(t[i])) ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    if (i < n && !is_separator(t[i])) return false;
    // from_chars takes a leading '-' but not a '+'.
    const char* first = t.data() + begin + (t[begin] == '+' ? 1 : 0);
    const char* last = t.data() + i;
    const auto r = std::from_chars(first, last, value, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == last;
}

void skip_separators(std::string_view line, std::size_t& i) {
    while (i < line.size() && is_separator(line[i])) ++i;
}

}  // namespace

bool next_line(std::string_view data, std::size_t begin, bool last_block, LineSpan& line) {
    if (begin >= data.size()) return false;
    const char* p = data.data() + begin;
    const std::size_t rest = data.size() - begin;
    const void* lf = std::memchr(p, '\n', rest);
    const std::size_t lf_at = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) : rest;
    const void* cr = std::memchr(p, '\r', lf_at);
    line.begin = begin;
    if (cr) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(cr) - p);
        if (at + 1 == rest && !last_block) return false;  // "\r" now, perhaps "\n" next
        line.end = begin + at;
        line.next = line.end + 1 + (at + 1 < rest && p[at + 1] == '\n' ? 1 : 0);
        return true;
    }
    if (lf) {
        line.end = begin + lf_at;
        line.next = line.end + 1;
        return true;
    }
    if (!last_block) return false;
    line.end = line.next = data.size();
    return true;
}

LineKind read_pair(std::string_view line, double& a, double& b) {
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') return LineKind::Skip;
    skip_separators(line, i);
    if (!read_number(line, i, a)) return LineKind::Other;
    skip_separators(line, i);
    if (!read_number(line, i, b)) return LineKind::Other;
    return LineKind::Pair;
}

}  // namespace vz::projection
