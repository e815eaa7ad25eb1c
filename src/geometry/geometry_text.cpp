#include "geometry/geometry_text.hpp"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

#include "base/failure.hpp"
#include "base/unicode_class.hpp"
#include "base/utf8_text.hpp"

namespace vz::geometry {

namespace {

constexpr std::size_t npos = std::string_view::npos;

const char* const kInvalidParameter = "Invalid parameter.";
const char* const kInvalidCoordinates = "Invalid [coordinates] parameter.";
const char* const kInvalidType = "Invalid type in [coordinates] parameter.";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

inline bool ascii_space(unsigned char c) noexcept {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

// space_len with the ASCII case decided inline.
inline std::size_t space_at(const char* p, const char* end) noexcept {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) return ascii_space(c) ? 1 : 0;
    return space_len(p, end);
}

// Separator of the free text: white space, "," or the full-width comma U+FF0C.
inline std::size_t separator_len(const char* p, const char* end) noexcept {
    const auto b = static_cast<unsigned char>(*p);
    if (b < 0x80) return (b == ',' || ascii_space(b)) ? 1 : 0;
    std::size_t len = 0;
    const char32_t c = text::read_utf8(p, end, len);
    return (c == 0xFF0C || text::is_unicode_space(c)) ? len : 0;
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Reads a plain number (-?digits[.digits], no exponent) at p while the
// tokenizer walks over it; returns the position after it. `simple` tells
// whether n holds its value; the token is that number only if it ends there.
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

inline void push_token(TokenTree& tree, const char* start, const char* stop, const Number& n, bool simple) {
    const std::string_view token(start, static_cast<std::size_t>(stop - start));
    tree.tokens.push_back(token);
    tree.numbers.push_back(simple ? n : parse_json_number(token));
}

// Appends the tokens of str.strip(piece) split at white space runs.
std::uint32_t split_spaces(std::string_view piece, TokenTree& tree) {
    piece = strip(piece);
    const char* p = piece.data();
    const char* end = p + piece.size();
    std::uint32_t count = 0;
    while (p < end) {
        const char* start = p;
        Number n;
        bool simple = false;
        const char* after = number_prefix(p, end, n, simple);
        p = after;
        std::size_t sl = 0;
        while (p < end && (sl = space_at(p, end)) == 0) ++p;
        push_token(tree, start, p, n, simple && p == after);
        ++count;
        while (p < end && (sl = space_at(p, end)) != 0) p += sl;
    }
    return count;
}

// Byte classes for the scanning loops.
enum : unsigned char { kPlain = 0, kSpace = 1, kComma = 2, kHigh = 4, kTagStart = 8 };

struct ByteClasses {
    unsigned char c[256];
    constexpr ByteClasses() : c() {
        for (int b = 0; b < 256; ++b) {
            c[b] = b >= 0x80 ? kHigh : kPlain;
        }
        for (int b : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20}) c[b] = kSpace;
        c[static_cast<unsigned char>(',')] = kComma;
        for (char b : {'P', 'p', 'M', 'm', 'L', 'l', 'G', 'g'}) c[static_cast<unsigned char>(b)] = kTagStart;
    }
};
constexpr ByteClasses kClasses;

inline unsigned char class_of(char c) noexcept { return kClasses.c[static_cast<unsigned char>(c)]; }

// One vertex list "x y, x y, ..." (pieces between runs of commas, each split
// at white space), in one pass.
std::uint32_t add_vertex_list(std::string_view text, TokenTree& tree) {
    const char* p = text.data();
    const char* end = p + text.size();
    std::uint32_t vertices = 0;
    std::uint32_t tokens = 0;
    while (true) {
        // White space between the tokens of a piece.
        while (p < end) {
            const unsigned char cls = class_of(*p);
            if (cls == kSpace) {
                ++p;
            } else if (cls == kHigh) {
                const std::size_t sl = space_len(p, end);
                if (sl == 0) break;
                p += sl;
            } else {
                break;
            }
        }
        if (p < end && *p != ',') {
            const char* start = p;
            Number n;
            bool simple = false;
            const char* after = number_prefix(p, end, n, simple);
            p = after;
            while (p < end) {
                const unsigned char cls = class_of(*p);
                if (cls == kPlain || cls == kTagStart || (cls == kHigh && space_len(p, end) == 0)) {
                    ++p;
                } else {
                    break;
                }
            }
            push_token(tree, start, p, n, simple && p == after);
            ++tokens;
            continue;
        }
        tree.vertex_sizes.push_back(tokens);
        ++vertices;
        tokens = 0;
        if (p >= end) break;
        while (p < end && *p == ',') ++p;
    }
    return vertices;
}

void append_vertex(std::string& out, const TokenTree& tree, std::size_t& token, std::size_t vertex) {
    out += '[';
    for (std::uint32_t k = 0; k < tree.vertex_sizes[vertex]; ++k) {
        if (k) out += ',';
        out += tree.tokens[token++];
    }
    out += ']';
}

char ascii_upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Case-insensitive match of an upper-case ASCII tag at p, as the interpreter's
// IGNORECASE matching does it (which also lets U+0130/U+0131 stand for I and
// U+017F for S). Returns the byte length matched, or 0.
std::size_t match_tag_ci(const char* p, const char* end, std::string_view tag) noexcept {
    const char* q = p;
    for (char t : tag) {
        if (q >= end) return 0;
        if (ascii_upper(*q) == t) {
            ++q;
            continue;
        }
        if (end - q >= 2) {
            const auto b0 = static_cast<unsigned char>(q[0]);
            const auto b1 = static_cast<unsigned char>(q[1]);
            if (t == 'I' && b0 == 0xC4 && (b1 == 0xB0 || b1 == 0xB1)) {
                q += 2;
                continue;
            }
            if (t == 'S' && b0 == 0xC5 && b1 == 0xBF) {
                q += 2;
                continue;
            }
        }
        return 0;
    }
    return static_cast<std::size_t>(q - p);
}

bool is_dimension_word(std::string_view w) noexcept {
    if (w.size() == 1) return ascii_upper(w[0]) == 'Z' || ascii_upper(w[0]) == 'M';
    return w.size() == 2 && ascii_upper(w[0]) == 'Z' && ascii_upper(w[1]) == 'M';
}

locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

bool in_family(GeomType type, int code) noexcept {
    switch (code) {
        case 0: return type == GeomType::Point || type == GeomType::MultiPoint;
        case 1: return type == GeomType::LineString || type == GeomType::MultiLineString;
        case 2: return type == GeomType::Polygon || type == GeomType::MultiPolygon;
        default: return type != GeomType::Unknown;
    }
}

GeomType type_from_tag(std::string_view tag) noexcept {
    if (tag == "POINT") return GeomType::Point;
    if (tag == "MULTIPOINT") return GeomType::MultiPoint;
    if (tag == "LINESTRING") return GeomType::LineString;
    if (tag == "MULTILINESTRING") return GeomType::MultiLineString;
    if (tag == "POLYGON") return GeomType::Polygon;
    if (tag == "MULTIPOLYGON") return GeomType::MultiPolygon;
    if (tag == "GEOMETRYCOLLECTION") return GeomType::GeometryCollection;
    return GeomType::Unknown;
}

std::size_t space_len(const char* p, const char* end) noexcept {
    const auto b0 = static_cast<unsigned char>(*p);
    if (b0 < 0x80) return text::is_unicode_space(b0) ? 1 : 0;
    // Only U+0085 and U+00A0 (two bytes) and a few three-byte characters qualify.
    if (b0 != 0xC2 && b0 != 0xE1 && b0 != 0xE2 && b0 != 0xE3) return 0;
    std::size_t len = 0;
    const char32_t c = text::read_utf8(p, end, len);
    return text::is_unicode_space(c) ? len : 0;
}

std::string_view strip(std::string_view text) noexcept {
    const char* p = text.data();
    const char* end = p + text.size();
    std::size_t sl = 0;
    while (p < end && (sl = space_at(p, end)) != 0) p += sl;
    // Walk back over trailing white space: step to the start of each character.
    while (end > p) {
        if (static_cast<unsigned char>(end[-1]) < 0x80) {
            if (!ascii_space(static_cast<unsigned char>(end[-1]))) break;
            --end;
            continue;
        }
        const char* q = end - 1;
        while (q > p && (static_cast<unsigned char>(*q) & 0xC0) == 0x80 && end - q < 4) --q;
        if (space_len(q, end) != static_cast<std::size_t>(end - q)) break;
        end = q;
    }
    return {p, static_cast<std::size_t>(end - p)};
}

Number parse_json_number(std::string_view t) noexcept {
    // One pass over -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?, collecting
    // the digits as they go by.
    Number n;
    const std::size_t size = t.size();
    std::size_t i = 0;
    const bool negative = size > 0 && t[0] == '-';
    if (negative) ++i;
    if (i >= size) return n;
    if (!is_digit(t[i])) {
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
    if (!(simple && q == after)) n = parse_json_number(std::string_view(p, static_cast<std::size_t>(q - p)));
    return q;
}

std::string TokenTree::json_text() const {
    std::string out;
    std::size_t bytes = 2;
    for (auto t : tokens) bytes += t.size() + 3;
    out.reserve(bytes + 2 * (line_sizes.size() + poly_sizes.size()));
    std::size_t token = 0;
    if (depth == 1) {
        append_vertex(out, *this, token, 0);
        return out;
    }
    out += '[';
    if (depth == 2) {
        for (std::size_t v = 0; v < vertex_sizes.size(); ++v) {
            if (v) out += ',';
            append_vertex(out, *this, token, v);
        }
    } else {
        std::size_t vertex = 0;
        std::size_t line = 0;
        auto append_line = [&](std::size_t l) {
            out += '[';
            for (std::uint32_t k = 0; k < line_sizes[l]; ++k) {
                if (k) out += ',';
                append_vertex(out, *this, token, vertex++);
            }
            out += ']';
        };
        if (depth == 3) {
            for (; line < line_sizes.size(); ++line) {
                if (line) out += ',';
                append_line(line);
            }
        } else {
            for (std::size_t p = 0; p < poly_sizes.size(); ++p) {
                if (p) out += ',';
                out += '[';
                for (std::uint32_t k = 0; k < poly_sizes[p]; ++k) {
                    if (k) out += ',';
                    append_line(line++);
                }
                out += ']';
            }
        }
    }
    out += ']';
    return out;
}

namespace {

const char* const kDimension = "Invalid [coordinates] parameter. Dimension should be greater than 1.";
const char* const kFewVertices1 = "Invalid [coordinates] parameter. The number of vertices should be greater than 1.";
const char* const kFewVertices2 = "Invalid [coordinates] parameter. The number of vertices should be greater than 2.";

// Equal printed forms: ints by value, floats by bits (every NaN prints "nan").
bool same_number(const Number& a, const Number& b) noexcept {
    if (a.kind != b.kind) return false;
    if (a.kind == NumberKind::Int) return a.i == b.i;
    if (std::isnan(a.f) || std::isnan(b.f)) return std::isnan(a.f) && std::isnan(b.f);
    std::uint64_t x, y;
    std::memcpy(&x, &a.f, sizeof x);
    std::memcpy(&y, &b.f, sizeof y);
    return x == y;
}

bool same_values(const std::vector<Number>& n, const CleanVertex& a, const CleanVertex& b, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) {
        if (!same_number(n[a.first + k], n[b.first + k])) return false;
    }
    return true;
}

class Cleaner {
public:
    Cleaner(const TokenTree& tree, const std::vector<Number>& numbers) : tree_(tree), n_(numbers) {}

    // The next vertex of the tree.
    CleanVertex next() {
        CleanVertex v{token_, tree_.vertex_sizes[vertex_], false};
        token_ += v.count;
        ++vertex_;
        return v;
    }

    static void check_vertex(const CleanVertex& v) {
        if (v.count < 2) fail(kDimension);
    }

    // A line or ring of `count` vertices: duplicates removed, then checked.
    std::uint32_t line(std::uint32_t count, bool ring, std::vector<CleanVertex>& out) {
        const std::size_t start = out.size();
        for (std::uint32_t k = 0; k < count; ++k) {
            CleanVertex v = next();
            if (out.size() > start) {
                const CleanVertex& last = out.back();
                const std::uint32_t kl = last.count < 2 ? last.count : 2;
                const std::uint32_t kv = v.count < 2 ? v.count : 2;
                if (kl == kv && same_values(n_, last, v, kv)) continue;
            }
            out.push_back(v);
        }
        const std::size_t kept = out.size() - start;
        if (!ring && kept < 2) fail(kFewVertices1);
        if (ring) {
            if (kept < 3) fail(kFewVertices2);
            const CleanVertex first = out[start];
            const CleanVertex& last = out.back();
            if (first.count != last.count || !same_values(n_, first, last, first.count)) {
                CleanVertex closing = first;
                closing.closes = true;
                out.push_back(closing);
            }
        }
        for (std::size_t k = start; k < out.size(); ++k) check_vertex(out[k]);
        return static_cast<std::uint32_t>(out.size() - start);
    }

private:
    const TokenTree& tree_;
    const std::vector<Number>& n_;
    std::uint32_t token_ = 0;
    std::size_t vertex_ = 0;
};

}  // namespace

CleanCoords clean_coordinates(const TokenTree& tree, GeomType type) {
    const std::vector<Number>& numbers = tree.numbers;
    CleanCoords out;
    out.depth = tree.depth;
    out.vertices.reserve(tree.vertex_sizes.size() + tree.line_sizes.size());
    Cleaner cleaner(tree, numbers);
    switch (type) {
        case GeomType::Point:
            out.vertices.push_back(cleaner.next());
            Cleaner::check_vertex(out.vertices.back());
            break;
        case GeomType::MultiPoint:
            for (std::size_t k = 0; k < tree.vertex_sizes.size(); ++k) {
                out.vertices.push_back(cleaner.next());
                Cleaner::check_vertex(out.vertices.back());
            }
            break;
        case GeomType::LineString:
            cleaner.line(static_cast<std::uint32_t>(tree.vertex_sizes.size()), false, out.vertices);
            break;
        case GeomType::MultiLineString:
        case GeomType::Polygon:
            for (std::uint32_t size : tree.line_sizes) {
                out.line_sizes.push_back(cleaner.line(size, type == GeomType::Polygon, out.vertices));
            }
            break;
        default: {
            std::size_t line = 0;
            for (std::uint32_t rings : tree.poly_sizes) {
                out.poly_sizes.push_back(rings);
                for (std::uint32_t r = 0; r < rings; ++r) {
                    out.line_sizes.push_back(cleaner.line(tree.line_sizes[line++], true, out.vertices));
                }
            }
        }
    }
    return out;
}

Shape load_free_text(std::string_view text, int code) {
    Shape shape;
    TokenTree& tree = shape.coords;
    const std::string_view s = strip(text);
    const char* p = s.data();
    const char* end = p + s.size();
    tree.tokens.reserve(s.size() / 8 + 2);
    tree.numbers.reserve(s.size() / 8 + 2);
    while (true) {
        const char* start = p;
        Number n;
        bool simple = false;
        const char* after = number_prefix(p, end, n, simple);
        p = after;
        while (p < end && separator_len(p, end) == 0) ++p;
        push_token(tree, start, p, n, simple && p == after);
        if (p >= end) break;
        std::size_t sl = 0;
        while (p < end && (sl = separator_len(p, end)) != 0) p += sl;
    }

    const std::size_t n = tree.tokens.size();
    const bool even = n % 2 == 0;
    if (n == 2 && (code == kRecognise || code == 0)) {
        shape.type = GeomType::Point;
        tree.depth = 1;
        tree.vertex_sizes.push_back(2);
        return shape;
    }
    if (even && n >= 4 && code != 2) {
        shape.type = code == 0 ? GeomType::MultiPoint : GeomType::LineString;
        tree.depth = 2;
    } else if (even && n >= 6 && code == 2) {
        shape.type = GeomType::Polygon;
        tree.depth = 3;
        tree.line_sizes.push_back(static_cast<std::uint32_t>(n / 2));
    } else {
        fail(kInvalidParameter);
    }
    tree.vertex_sizes.assign(n / 2, 2);
    return shape;
}

WktText::WktText(std::string_view text) : text_(text) {
    // Jump from parenthesis to parenthesis (memchr is much faster than a
    // byte loop over long coordinate lists).
    const char* base = text.data();
    const char* end = base + text.size();
    auto next = [&](const char* from, char c) {
        const void* hit = from < end ? std::memchr(from, c, static_cast<std::size_t>(end - from)) : nullptr;
        return hit ? static_cast<const char*>(hit) : end;
    };
    const char* open_at = next(base, '(');
    const char* close_at = next(base, ')');
    std::vector<std::size_t> open;
    while (open_at < end || close_at < end) {
        parens_.push_back(static_cast<std::size_t>((open_at < close_at ? open_at : close_at) - base));
        if (open_at < close_at) {
            open.push_back(pairs_.size());
            pairs_.emplace_back(static_cast<std::size_t>(open_at - base), npos);
            open_at = next(open_at + 1, '(');
        } else {
            if (!open.empty()) {
                pairs_[open.back()].second = static_cast<std::size_t>(close_at - base);
                open.pop_back();
            }
            close_at = next(close_at + 1, ')');
        }
    }
}

std::size_t WktText::match_of(std::size_t pos) const noexcept {
    std::size_t lo = 0;
    std::size_t hi = pairs_.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (pairs_[mid].first < pos) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return (lo < pairs_.size() && pairs_[lo].first == pos) ? pairs_[lo].second : npos;
}

bool WktText::has_paren_in(std::size_t begin, std::size_t end) const noexcept {
    auto it = std::lower_bound(parens_.begin(), parens_.end(), begin);
    return it != parens_.end() && *it < end;
}

bool WktText::has_paren_pair(std::size_t begin, std::size_t end) const noexcept {
    const std::size_t open = text_.find('(', begin);
    if (open == npos || open >= end) return false;
    const std::size_t close = text_.rfind(')', end - 1);
    return close != npos && close >= open + 2 && close < end;
}

void WktText::find_members(std::size_t begin, std::size_t end, Shape& out) const {
    static constexpr std::string_view kTags[] = {"GEOMETRYCOLLECTION", "MULTIPOINT", "MULTILINESTRING",
                                                 "MULTIPOLYGON",       "POINT",      "LINESTRING",
                                                 "POLYGON"};
    const char* base = text_.data();
    const char* stop = base + end;
    std::size_t i = begin;
    while (i < end) {
        // Coordinates hold no letters: skip to the next possible tag start,
        // eight bytes at a time while none of them is 0x40 or above (digits,
        // blanks, signs, points, commas and parentheses are all below).
        while (i < end && class_of(text_[i]) != kTagStart) {
            std::uint64_t word;
            if (i + 8 <= end && (std::memcpy(&word, base + i, sizeof word), (word & 0xC0C0C0C0C0C0C0C0ULL) == 0)) {
                i += 8;
            } else {
                ++i;
            }
        }
        if (i >= end) break;
        std::size_t tag_len = 0;
        {
            for (auto tag : kTags) {
                if ((tag_len = match_tag_ci(base + i, stop, tag)) != 0) break;
            }
        }
        if (tag_len == 0) {
            ++i;
            continue;
        }
        // Tag, optional white space, an optional dimension word, "(" ... ")".
        std::size_t j = i + tag_len;
        std::size_t sl = 0;
        while (j < end && (sl = space_len(base + j, stop)) != 0) j += sl;
        if (j > i + tag_len && j < end && text_[j] != '(') {
            std::size_t w = j;
            while (w < end && text_[w] != '(' && space_len(base + w, stop) == 0) ++w;
            if (is_dimension_word(text_.substr(j, w - j))) {
                j = w;
                while (j < end && (sl = space_len(base + j, stop)) != 0) j += sl;
            }
        }
        const std::size_t close = (j < end && text_[j] == '(') ? match_of(j) : npos;
        if (close == npos || close >= end) {
            ++i;
            continue;
        }
        out.members.emplace_back(i, close + 1);
        i = close + 1;
    }
}

Shape WktText::load(std::size_t begin, std::size_t end, int code, const UpperFn& upper) const {
    // Body: from the first "(" to the last ")". The tag is the text between
    // the last parenthesis before the body and the body.
    const std::size_t open = text_.find('(', begin);
    const std::size_t close = text_.rfind(')', end - 1);
    if (open == npos || open >= end || close == npos || close < open + 2) fail(kInvalidCoordinates);
    std::size_t tag_begin = begin;
    for (std::size_t i = begin; i < open; ++i) {
        if (text_[i] == ')') tag_begin = i + 1;
    }

    Shape shape;
    GeomType type = GeomType::Unknown;
    const std::string_view tag = strip(text_.substr(tag_begin, open - tag_begin));
    if (!tag.empty()) {
        std::size_t w = 0;
        const char* tend = tag.data() + tag.size();
        while (w < tag.size() && space_len(tag.data() + w, tend) == 0) ++w;
        const std::string_view word = tag.substr(0, w);
        bool ascii = true;
        for (char ch : word) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
        std::string up;
        if (ascii) {
            up.reserve(word.size());
            for (char ch : word) up += ascii_upper(ch);
        } else {
            up = upper(word);
        }
        type = type_from_tag(up);
        if (type == GeomType::Unknown) fail(kInvalidType);
        if (code != kRecognise && type != GeomType::GeometryCollection && !in_family(type, code)) {
            fail(kInvalidType);
        }
    }

    const std::string_view body = text_.substr(open, close + 1 - open);
    const std::string_view inner = body.substr(1, body.size() - 2);
    TokenTree& tree = shape.coords;
    // Room for the tokens of typical coordinates ("116.391234 39.907211, ").
    tree.tokens.reserve(body.size() / 8 + 2);
    tree.numbers.reserve(body.size() / 8 + 2);
    tree.vertex_sizes.reserve(body.size() / 16 + 2);
    const bool has_paren = has_paren_in(open + 1, close);
    const bool has_comma = inner.find(',') != npos;

    // One vertex: "(x y ...)".
    if (!has_paren && !has_comma) {
        if (code == 1 || code == 2) fail(kInvalidCoordinates);
        if (type != GeomType::Unknown && type != GeomType::Point) fail(kInvalidType);
        shape.type = GeomType::Point;
        tree.depth = 1;
        tree.vertex_sizes.push_back(split_spaces(inner, tree));
        return shape;
    }
    // One vertex list: "(x y, x y, ...)".
    if (!has_paren) {
        if (code == 2) fail(kInvalidCoordinates);
        GeomType want = code == 0 ? GeomType::MultiPoint : GeomType::LineString;
        if (type == GeomType::Unknown) type = want;
        if (code == kRecognise ? (type != GeomType::MultiPoint && type != GeomType::LineString) : type != want) {
            fail(kInvalidType);
        }
        shape.type = type;
        tree.depth = 2;
        add_vertex_list(inner, tree);
        return shape;
    }

    // A list of vertex lists: "((...), (...) ...)", commas optional.
    auto skip_space = [&](std::size_t i) {
        std::size_t sl = 0;
        while (i < body.size() && (sl = space_len(body.data() + i, body.data() + body.size())) != 0) i += sl;
        return i;
    };
    // Matches "(" \s* ( "(" [^()]+ ")" \s* ,? \s* )+ \s* ")" at pos; appends the
    // inner ranges of the lists to rings and returns the end, or npos.
    auto match_list_of_lists = [&](std::size_t pos, std::size_t limit,
                                   std::vector<std::pair<std::size_t, std::size_t>>& rings) -> std::size_t {
        const std::size_t before = rings.size();
        if (pos >= limit || body[pos] != '(') return npos;
        std::size_t i = skip_space(pos + 1);
        while (i < limit && body[i] == '(') {
            // The list ends at the next ")" unless a "(" comes first.
            std::size_t j = body.find(')', i + 1);
            if (j == npos || j >= limit) j = limit;
            const std::size_t nested = body.substr(0, j).find('(', i + 1);
            if (nested != npos) j = nested;
            if (j >= limit || body[j] != ')' || j == i + 1) break;
            rings.emplace_back(i + 1, j);
            i = skip_space(j + 1);
            if (i < limit && body[i] == ',') i = skip_space(i + 1);
        }
        if (rings.size() == before || i >= limit || body[i] != ')') {
            rings.resize(before);
            return npos;
        }
        return i + 1;
    };

    std::vector<std::pair<std::size_t, std::size_t>> rings;
    if (match_list_of_lists(0, body.size(), rings) == body.size()) {
        // "MULTIPOINT ((1 2), (3 4))": one vertex per list.
        bool points = type == GeomType::MultiPoint;
        for (auto& r : rings) {
            points = points && body.substr(r.first, r.second - r.first).find(',') == npos;
        }
        if (points) {
            shape.type = GeomType::MultiPoint;
            tree.depth = 2;
            for (auto& r : rings) {
                tree.vertex_sizes.push_back(split_spaces(body.substr(r.first, r.second - r.first), tree));
            }
            return shape;
        }
        if (code == 0) fail(kInvalidCoordinates);
        GeomType want = code == 1 ? GeomType::MultiLineString : GeomType::Polygon;
        if (type == GeomType::Unknown) type = want;
        if (code == kRecognise ? (type != GeomType::MultiLineString && type != GeomType::Polygon) : type != want) {
            fail(kInvalidType);
        }
        shape.type = type;
        tree.depth = 3;
        for (auto& r : rings) {
            tree.line_sizes.push_back(add_vertex_list(body.substr(r.first, r.second - r.first), tree));
        }
        return shape;
    }

    // Members may end at the body's last ")": the body's own parentheses
    // need not pair up for its members to be found.
    find_members(open + 1, close + 1, shape);
    if (!shape.members.empty()) {
        shape.type = GeomType::GeometryCollection;
        return shape;
    }
    if (code == 0 || code == 1) fail(kInvalidCoordinates);

    // Polygons anywhere in the body, each a list of rings, as a regex
    // findall would find them (left to right, not overlapping).
    tree.depth = 4;
    std::size_t i = 0;
    while (i < body.size()) {
        if (body[i] != '(') {
            ++i;
            continue;
        }
        rings.clear();
        const std::size_t stop = match_list_of_lists(i, body.size(), rings);
        if (stop == npos) {
            ++i;
            continue;
        }
        tree.poly_sizes.push_back(static_cast<std::uint32_t>(rings.size()));
        for (auto& r : rings) {
            tree.line_sizes.push_back(add_vertex_list(body.substr(r.first, r.second - r.first), tree));
        }
        i = stop;
    }
    if (tree.poly_sizes.empty()) fail(kInvalidCoordinates);
    shape.type = GeomType::MultiPolygon;
    return shape;
}

}  // namespace vz::geometry
