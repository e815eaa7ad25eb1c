#include "geometry/geometry_wkt.hpp"

#include <algorithm>
#include <cstring>

#include "base/failure.hpp"
#include "geometry/geometry_messages.hpp"

namespace vz::geometry {

namespace {

constexpr std::size_t npos = std::string_view::npos;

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
        tree.push(start, p, n, simple && p == after);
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
            tree.push(start, p, n, simple && p == after);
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

// The type of a body whose shape two types share (a vertex list: MultiPoint
// and LineString; a list of vertex lists: MultiLineString and Polygon). A
// fixed code takes the one of its family and refuses the body when neither
// is; without a code, the tag decides and an untagged body is `untagged`.
GeomType shared_body_type(GeomType tag, int code, GeomType a, GeomType b, GeomType untagged) {
    GeomType want = untagged;
    if (code != kRecognise) {
        if (in_family(a, code)) {
            want = a;
        } else if (in_family(b, code)) {
            want = b;
        } else {
            fail(message::kInvalidCoordinates);
        }
    }
    const GeomType type = tag == GeomType::Unknown ? want : tag;
    if (code == kRecognise ? (type != a && type != b) : type != want) fail(message::kInvalidType);
    return type;
}

}  // namespace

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
    if (open == npos || open >= end || close == npos || close < open + 2) fail(message::kInvalidCoordinates);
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
        if (type == GeomType::Unknown) fail(message::kInvalidType);
        if (code != kRecognise && type != GeomType::GeometryCollection && !in_family(type, code)) {
            fail(message::kInvalidType);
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
        if (code == 1 || code == 2) fail(message::kInvalidCoordinates);
        if (type != GeomType::Unknown && type != GeomType::Point) fail(message::kInvalidType);
        shape.type = GeomType::Point;
        tree.depth = 1;
        tree.vertex_sizes.push_back(split_spaces(inner, tree));
        // Several tokens and white space alone read as the stripped text
        // does; a single token keeps the empty pieces of its white space.
        if (tree.vertex_sizes.back() == 1) {
            const std::string_view token = tree.tokens.back();
            const bool before = token.data() != inner.data();
            const bool after = token.data() + token.size() != inner.data() + inner.size();
            if (before || after) {
                std::string& json = shape.point_json;
                json.reserve(token.size() + 4);
                json.push_back('[');
                if (before) json.push_back(',');
                json.append(token.data(), token.size());
                if (after) json.push_back(',');
                json.push_back(']');
            }
        }
        return shape;
    }
    // One vertex list: "(x y, x y, ...)".
    if (!has_paren) {
        shape.type = shared_body_type(type, code, GeomType::MultiPoint, GeomType::LineString, GeomType::LineString);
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
        shape.type = shared_body_type(type, code, GeomType::MultiLineString, GeomType::Polygon, GeomType::Polygon);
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
    if (code == 0 || code == 1) fail(message::kInvalidCoordinates);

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
    if (tree.poly_sizes.empty()) fail(message::kInvalidCoordinates);
    shape.type = GeomType::MultiPolygon;
    return shape;
}

}  // namespace vz::geometry
