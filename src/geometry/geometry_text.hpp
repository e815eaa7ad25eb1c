// Text scanning for Geometry.loads: free coordinate text, WKT and the number
// tokens inside them.
//
// The loader's documented behaviour is defined in terms of the interpreter's
// regular expressions (Unicode \s, str.strip) and of JSON texts built from the
// tokens and handed to the JSON reader. This file reproduces that scanning
// without the interpreter: it finds the geometry type and a tree of number
// tokens. When every token is a plain JSON number the binding builds the lists
// itself; otherwise it hands json_text() to the interpreter's JSON reader,
// which then gives exactly the result or the error the documented text would.
//
// Texts are UTF-8; lone surrogates may appear encoded as three-byte sequences
// (the binding encodes with "surrogatepass"), and are treated as ordinary
// non-space characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Byte length of the whitespace character (str.isspace / regex \s) that
// starts at p, or 0 when the character at p is not whitespace.
std::size_t space_len(const char* p, const char* end) noexcept;
// str.strip() without arguments.
std::string_view strip(std::string_view text) noexcept;

// A token of the JSON number grammar (with NaN, Infinity and -Infinity).
enum class NumberKind : std::uint8_t {
    Int,    // integer that fits in 64 bits (value in i)
    Float,  // value in f, as the interpreter's float() of the token
    Other,  // anything else, including integers too long for 64 bits
};
struct Number {
    NumberKind kind = NumberKind::Other;
    long long i = 0;
    double f = 0.0;
};
Number parse_json_number(std::string_view token) noexcept;
// Reads the run of number characters (digits, "+-.eE") at p into n, as
// parse_json_number of that run; returns the end of the run.
const char* scan_json_number(const char* p, const char* end, Number& n) noexcept;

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

    // The JSON text the documented helpers build for these tokens:
    // "[[1,2],[3,4]]" and so on.
    std::string json_text() const;
};

struct Shape {
    GeomType type = GeomType::Unknown;
    TokenTree coords;
    // For a WKT collection: the byte ranges of the member texts, in order.
    std::vector<std::pair<std::size_t, std::size_t>> members;
};

// A text geometry whose tokens are all numbers, checked and cleaned the way
// the loader cleans lists: neighbour duplicates removed (same first two
// values, an int never equal to a float), rings closed, vertex sizes checked.
// Failures carry the loader's messages.
struct CleanVertex {
    std::uint32_t first = 0;  // index of its first token
    std::uint32_t count = 0;
    bool closes = false;      // the closing copy of its ring's first vertex (the same object)
};
struct CleanCoords {
    int depth = 0;
    std::vector<CleanVertex> vertices;
    std::vector<std::uint32_t> line_sizes;  // vertices per line or ring after cleaning
    std::vector<std::uint32_t> poly_sizes;  // rings per polygon
};
CleanCoords clean_coordinates(const TokenTree& tree, GeomType type);

// Type code of loads: -1 recognise, 0 point family, 1 line family, 2 polygon family.
inline constexpr int kRecognise = -1;

// Free text (comma, full-width comma or white space separated numbers taken
// in pairs). Throws "Invalid parameter." when the count does not fit the code.
Shape load_free_text(std::string_view text, int code);

// Upper-cases a tag word that holds non-ASCII characters (the interpreter's
// str.upper; ASCII words are handled here).
using UpperFn = std::function<std::string(std::string_view)>;

// A WKT text (or the simplified notation that starts with "("). Paren pairs
// are matched once, so that the members of nested collections can be loaded
// without scanning the text again.
class WktText {
public:
    explicit WktText(std::string_view text);

    std::string_view text() const noexcept { return text_; }

    // Whether [begin, end) holds "(" followed later by ")" with at least one
    // character between: the test that selects the WKT notation.
    bool has_paren_pair(std::size_t begin, std::size_t end) const noexcept;

    // Loads the WKT text [begin, end) (which must pass has_paren_pair) under
    // the given code. A collection comes back with members filled and no
    // tokens; the caller loads each member text with the default code.
    Shape load(std::size_t begin, std::size_t end, int code, const UpperFn& upper) const;

private:
    // Index of the ")" matching the "(" at pos, or npos.
    std::size_t match_of(std::size_t pos) const noexcept;
    void find_members(std::size_t begin, std::size_t end, Shape& out) const;

    std::string_view text_;
    // Whether [begin, end) holds "(" or ")".
    bool has_paren_in(std::size_t begin, std::size_t end) const noexcept;

    std::vector<std::pair<std::size_t, std::size_t>> pairs_;  // "(" position, matching ")"
    std::vector<std::size_t> parens_;                         // every "(" and ")", in order
};

}  // namespace vz::geometry
