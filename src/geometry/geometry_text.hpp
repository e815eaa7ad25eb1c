// What the scanners of geometry texts share: the geometry types, the
// interpreter's white space, and the tree of number tokens a text yields.
//
// Geometry.loads reads texts the way the interpreter's regular expressions
// (Unicode \s, str.strip) would split them, and its numbers the way the
// interpreter's JSON reader reads a JSON text built from the tokens. The
// scanners (geometry_free_text.hpp, geometry_wkt.hpp) do that splitting
// without the interpreter: they find the geometry type and a tree of number
// tokens. When every token is a plain JSON number the binding builds the
// lists itself; otherwise it hands TokenTree::json_text() to the JSON reader,
// whose value or error then decides.
//
// Texts are UTF-8; lone surrogates may appear encoded as three-byte sequences
// (the binding encodes with "surrogatepass"), and are treated as ordinary
// non-space characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/geometry_number.hpp"

namespace vz::geometry {

enum class GeomType : std::uint8_t {
    Unknown,
    Point,
    MultiPoint,
    LineString,
    MultiLineString,
    Polygon,
    MultiPolygon,
    GeometryCollection,
};

// "Point", ... "GeometryCollection"; "" for Unknown.
constexpr std::string_view type_name(GeomType type) noexcept {
    switch (type) {
        case GeomType::Point: return "Point";
        case GeomType::MultiPoint: return "MultiPoint";
        case GeomType::LineString: return "LineString";
        case GeomType::MultiLineString: return "MultiLineString";
        case GeomType::Polygon: return "Polygon";
        case GeomType::MultiPolygon: return "MultiPolygon";
        case GeomType::GeometryCollection: return "GeometryCollection";
        case GeomType::Unknown: break;
    }
    return "";
}
// The type of an upper-case WKT tag ("POINT" -> Point); Unknown for other words.
GeomType type_from_tag(std::string_view upper_tag) noexcept;
// Whether a type belongs to the family a fixed code names: 0 points, 1 lines,
// 2 polygons (any other code: every known type).
bool in_family(GeomType type, int code) noexcept;

// Type code of loads: -1 recognise, 0 point family, 1 line family, 2 polygon family.
inline constexpr int kRecognise = -1;

// Byte length of the whitespace character (str.isspace / regex \s) that
// starts at p, or 0 when the character at p is not whitespace.
std::size_t space_len(const char* p, const char* end) noexcept;
// str.strip() without arguments.
std::string_view strip(std::string_view text) noexcept;

inline bool ascii_space(unsigned char c) noexcept {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
}

// space_len with the ASCII case decided inline.
inline std::size_t space_at(const char* p, const char* end) noexcept {
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) return ascii_space(c) ? 1 : 0;
    return space_len(p, end);
}

// Number tokens nested in lists. depth is the number of list levels down to a
// number: 1 one vertex, 2 a list of vertices, 3 a list of lists of vertices,
// 4 a list of polygons.
struct TokenTree {
    int depth = 0;
    std::vector<std::string_view> tokens;
    std::vector<Number> numbers;              // parse_json_number of each token
    std::vector<std::uint32_t> vertex_sizes;  // tokens of each vertex
    std::vector<std::uint32_t> line_sizes;    // vertices of each line or ring (depth >= 3)
    std::vector<std::uint32_t> poly_sizes;    // rings of each polygon (depth 4)

    // Adds the token [start, stop); n is its value when `simple` (see
    // number_prefix), else the token is parsed here.
    void push(const char* start, const char* stop, const Number& n, bool simple) {
        const std::string_view token(start, static_cast<std::size_t>(stop - start));
        tokens.push_back(token);
        numbers.push_back(simple ? n : parse_json_number(token));
    }

    // The JSON text of these tokens as nested lists, "[[1,2],[3,4]]" and so
    // on: what the JSON reader is given when a token is not a plain number.
    std::string json_text() const;
};

struct Shape {
    GeomType type = GeomType::Unknown;
    TokenTree coords;
    // For a WKT collection: the byte ranges of the member texts, in order.
    std::vector<std::pair<std::size_t, std::size_t>> members;
    // A one-vertex body holding a single token with white space before or
    // after it: the JSON text the point reader builds from it ("[,-118,]":
    // splitting at white space leaves an empty piece at that end), which the
    // JSON reader refuses. Empty otherwise.
    std::string point_json;
};

}  // namespace vz::geometry
