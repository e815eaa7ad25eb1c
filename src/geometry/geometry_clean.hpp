// Checking and cleaning of loaded coordinates, by geometry type.
//
// The loader cleans two kinds of storage: the caller's own lists, in place
// (the binding), and the vertices scanned from a text (below). Both go through
// the rules of this header, so the order of the checks and the refusal each
// one raises are written down once; a storage only says how to reach and
// change its vertices.
//
// A storage S offers, for its node handles (a vertex, a line or ring, or a
// list of those, as `auto` values) and its Key (a vertex's x and y as printed):
//   for_each(list, f)           f(item) for every item, in order
//   key_of(vertex) -> Key       same_key(Key&, Key&)
//   erase(line, positions)      deletes the vertices at those ascending positions
//   size(line)
//   first(line), last(line)     a line's first and last vertex
//   same_vertex(a, b)           first(...) and last(...) print alike, every value compared
//   append(line, vertex)        adds that very vertex again at the end
//   float_xy(vertex)            makes x and y floats (a vertex that is no list raises the
//                               converter's own argument error)
//   vertex_size(vertex)
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/failure.hpp"
#include "geometry/geometry_messages.hpp"
#include "geometry/geometry_text.hpp"

namespace vz::geometry {

// A vertex of at least x and y. float() runs before the size is looked at, so
// a value it cannot convert raises its own error first.
template <class S, class V>
void check_vertex(S& s, V vertex) {
    s.float_xy(vertex);
    if (s.vertex_size(vertex) < 2) fail(message::kDimension);
}

// Deletes every vertex whose x and y print as those of the last vertex kept
// (so a run of repeats leaves its first); the first vertex always stays.
template <class S, class N>
void drop_neighbour_duplicates(S& s, N line) {
    std::vector<std::size_t> marked;
    typename S::Key last{};
    bool have_last = false;
    std::size_t index = 0;
    // Inlined into the walk: this runs once per vertex of every line.
    s.for_each(line, [&](auto vertex) __attribute__((always_inline)) {
        typename S::Key key = s.key_of(vertex);
        if (have_last && s.same_key(key, last)) {
            marked.push_back(index);
        } else {
            last = std::move(key);
            have_last = true;
        }
        ++index;
    });
    if (!marked.empty()) s.erase(line, marked);
}

// A line keeps at least two vertices; a ring at least three, and it is closed
// with its own first vertex unless its last already prints the same.
template <class S, class N>
void clean_line(S& s, N line, bool ring) {
    drop_neighbour_duplicates(s, line);
    if (ring) {
        if (s.size(line) < 3) fail(message::kFewVertices2);
        const auto first = s.first(line);
        const auto last = s.last(line);
        if (!s.same_vertex(first, last)) s.append(line, first);
    } else if (s.size(line) < 2) {
        fail(message::kFewVertices1);
    }
    s.for_each(line, [&](auto vertex) { check_vertex(s, vertex); });
}

// The coordinates of a geometry of the given type; any other type is refused.
template <class S, class N>
void clean_geometry(S& s, N coords, GeomType type) {
    switch (type) {
        case GeomType::Point: check_vertex(s, coords); return;
        case GeomType::MultiPoint: s.for_each(coords, [&](auto vertex) { check_vertex(s, vertex); }); return;
        case GeomType::LineString: clean_line(s, coords, false); return;
        case GeomType::MultiLineString:
        case GeomType::Polygon: {
            const bool rings = type == GeomType::Polygon;
            s.for_each(coords, [&](auto line) { clean_line(s, line, rings); });
            return;
        }
        case GeomType::MultiPolygon:
            s.for_each(coords, [&](auto polygon) { s.for_each(polygon, [&](auto ring) { clean_line(s, ring, true); }); });
            return;
        default: fail(message::kInvalidParameter);
    }
}

// The vertices of a scanned text after cleaning, as references to its tokens.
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
// A text geometry whose tokens are all Int or Float numbers, cleaned as the
// given type (which matches the tree's depth).
CleanCoords clean_coordinates(const TokenTree& tree, GeomType type);

}  // namespace vz::geometry
