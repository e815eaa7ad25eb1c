#include "geometry/geometry_clean.hpp"

namespace vz::geometry {

namespace {

// The vertices of a token tree as the cleaning rules see them. Each line or
// ring is copied into the output when the walk reaches it and is cleaned
// there, so the line being cleaned is always the output's last stretch.
class TokenStorage {
public:
    enum class Level : std::uint8_t { Vertex, Line, Lines, Polygons };
    // Vertex: its index in the output; Line: the index of its first vertex;
    // Lines: how many lines or rings follow; Polygons: all polygons.
    struct Node {
        Level level;
        std::size_t at;
    };
    using Key = CleanVertex;

    TokenStorage(const TokenTree& tree, CleanCoords& out) : tree_(tree), out_(out) {}

    Node root() {
        switch (tree_.depth) {
            case 1: return Node{Level::Vertex, take_vertices(1)};
            case 2: return Node{Level::Line, take_vertices(tree_.vertex_sizes.size())};
            case 3: return Node{Level::Lines, tree_.line_sizes.size()};
            default: return Node{Level::Polygons, tree_.poly_sizes.size()};
        }
    }

    template <class F>
    void for_each(Node list, F&& f) {
        switch (list.level) {
            case Level::Line: {
                // The rules never change a line while walking it.
                const std::size_t end = out_.vertices.size();
                for (std::size_t i = list.at; i < end; ++i) f(Node{Level::Vertex, i});
                break;
            }
            case Level::Lines:
                for (std::size_t k = 0; k < list.at; ++k) {
                    const std::size_t start = take_vertices(tree_.line_sizes[line_++]);
                    f(Node{Level::Line, start});
                    out_.line_sizes.push_back(static_cast<std::uint32_t>(out_.vertices.size() - start));
                }
                break;
            case Level::Polygons:
                for (std::uint32_t rings : tree_.poly_sizes) {
                    f(Node{Level::Lines, rings});
                    out_.poly_sizes.push_back(rings);
                }
                break;
            case Level::Vertex: break;
        }
    }

    Key key_of(Node vertex) const { return out_.vertices[vertex.at]; }
    bool same_key(const Key& a, const Key& b) const {
        const std::uint32_t n = a.count < 2 ? a.count : 2;
        return n == (b.count < 2 ? b.count : 2) && same_values(a, b, n);
    }
    void erase(Node line, const std::vector<std::size_t>& marked) {
        std::vector<CleanVertex>& v = out_.vertices;
        std::size_t to = line.at;
        std::size_t m = 0;
        for (std::size_t from = line.at; from < v.size(); ++from) {
            if (m < marked.size() && from - line.at == marked[m]) {
                ++m;
                continue;
            }
            v[to++] = v[from];
        }
        v.resize(to);
    }
    std::size_t size(Node line) const { return out_.vertices.size() - line.at; }
    CleanVertex first(Node line) const { return out_.vertices[line.at]; }
    CleanVertex last(Node) const { return out_.vertices.back(); }
    bool same_vertex(const CleanVertex& a, const CleanVertex& b) const {
        return a.count == b.count && same_values(a, b, a.count);
    }
    void append(Node, CleanVertex vertex) {
        vertex.closes = true;
        out_.vertices.push_back(vertex);
    }
    // Tokens become floats when the lists are built.
    void float_xy(Node) const {}
    std::size_t vertex_size(Node vertex) const { return out_.vertices[vertex.at].count; }

private:
    bool same_values(const CleanVertex& a, const CleanVertex& b, std::uint32_t count) const {
        for (std::uint32_t k = 0; k < count; ++k) {
            if (!same_printed(tree_.numbers[a.first + k], tree_.numbers[b.first + k])) return false;
        }
        return true;
    }

    // Copies the next `count` vertices of the tree to the output; returns the
    // index of the first.
    std::size_t take_vertices(std::size_t count) {
        const std::size_t start = out_.vertices.size();
        out_.vertices.resize(start + count);
        CleanVertex* v = out_.vertices.data() + start;
        const std::uint32_t* size = tree_.vertex_sizes.data() + vertex_;
        for (std::size_t k = 0; k < count; ++k) {
            v[k] = CleanVertex{token_, size[k], false};
            token_ += size[k];
        }
        vertex_ += count;
        return start;
    }

    const TokenTree& tree_;
    CleanCoords& out_;
    std::uint32_t token_ = 0;
    std::size_t vertex_ = 0;
    std::size_t line_ = 0;
};

}  // namespace

CleanCoords clean_coordinates(const TokenTree& tree, GeomType type) {
    CleanCoords out;
    out.depth = tree.depth;
    out.vertices.reserve(tree.vertex_sizes.size() + tree.line_sizes.size());
    TokenStorage storage(tree, out);
    clean_geometry(storage, storage.root(), type);
    return out;
}

}  // namespace vz::geometry
