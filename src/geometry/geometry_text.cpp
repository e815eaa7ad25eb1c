/*
 * Implements the text helpers the geometry scanners share: white-space tests that follow the
 * interpreter's str.isspace and str.strip over UTF-8, WKT tag lookup, type-code families, and
 * rebuilding a TokenTree as nested JSON lists. json_text walks tokens through one shared cursor,
 * so vertex_sizes, line_sizes and poly_sizes must account for every token once, in order.
 */
#include "geometry/geometry_text.hpp"

#include "base/unicode_class.hpp"
#include "base/utf8_text.hpp"

namespace vz::geometry {

namespace {

// Writes vertex_sizes[vertex] tokens from the shared cursor and advances it; a size of 2 with
// token at 4 writes "[t4,t5]" and leaves token at 6, while a size of 0 writes "[]".
void append_vertex(std::string& out, const TokenTree& tree, std::size_t& token, std::size_t vertex) {
    out += '[';
    for (std::uint32_t k = 0; k < tree.vertex_sizes[vertex]; ++k) {
        if (k) out += ',';
        out += tree.tokens[token++];
    }
    out += ']';
}

}  // namespace

bool in_family(GeomType type, int code) noexcept {
    switch (code) {
        case 0: return type == GeomType::Point || type == GeomType::MultiPoint;
        case 1: return type == GeomType::LineString || type == GeomType::MultiLineString;
        case 2: return type == GeomType::Polygon || type == GeomType::MultiPolygon;
        // Any other code, kRecognise (-1) included, accepts every known type.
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
    // read_utf8 sets len to the byte length of the character it decodes, which is returned only
    // when that character is white space.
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
        // Steps back over at most three continuation bytes to a lead byte; the whole tail must
        // then be one space character, or stripping stops there.
        const char* q = end - 1;
        while (q > p && (static_cast<unsigned char>(*q) & 0xC0) == 0x80 && end - q < 4) --q;
        if (space_len(q, end) != static_cast<std::size_t>(end - q)) break;
        end = q;
    }
    return {p, static_cast<std::size_t>(end - p)};
}

std::string TokenTree::json_text() const {
    std::string out;
    // Estimate: each token plus up to three bracket or comma bytes, the outer brackets, and two
    // more per line and per polygon.
    std::size_t bytes = 2;
    for (auto t : tokens) bytes += t.size() + 3;
    out.reserve(bytes + 2 * (line_sizes.size() + poly_sizes.size()));
    std::size_t token = 0;
    // Depth 1 is a single vertex with no enclosing list.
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
        // Cursors shared by all lines and polygons, so each one resumes where the previous
        // stopped.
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
            // Any depth other than 1 to 3 is written as polygons; poly_sizes {2} with line_sizes
            // {1,1} gives "[[[[a]],[[b]]]]".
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

}  // namespace vz::geometry
