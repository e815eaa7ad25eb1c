// Vertices on their way to a picture: an affine transform in the drawing
// library's order and clipping to a box in the transformed space.
//
// Clipping keeps a damaged file from costing a raster drawer its time (lines
// are walked pixel by pixel along their whole length, off the canvas too) or
// its integer coordinates (a far vertex overflows them). Polylines are cut per
// segment after Liang & Barsky (1984), so a non-finite vertex only breaks the
// line; rings by Sutherland & Hodgman (1974), which keeps the part of an area
// inside the box closed. Results are meant to equal the same steps in double
// arithmetic done one operation at a time, so the drawing is the same whether
// the vertices are cut here or by a script.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vz::draw {

struct Point {
    double x, y;
};

// x' = a x + b y + c, y' = d x + e y + f.
struct Affine {
    double a = 1.0, b = 0.0, c = 0.0, d = 0.0, e = 1.0, f = 0.0;

    Point apply(double x, double y) const noexcept {
        // Without rotation or shear each axis is scaled on its own, as the
        // drawing library's own transform does: an infinite y then leaves x as
        // it is instead of turning it into NaN through 0 × inf.
        if (b == 0.0 && d == 0.0) return {a * x + c, e * y + f};
        return {a * x + b * y + c, d * x + e * y + f};
    }
};

// x0 <= x1, y0 <= y1; the edges belong to the box.
struct Box {
    double x0, y0, x1, y1;

    bool contains(const Point& p) const noexcept { return p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1; }
};

// Pieces of polylines, stored one after another.
struct Pieces {
    std::vector<Point> points;
    std::vector<std::size_t> ends;  // one past each piece's last point

    void clear() noexcept {
        points.clear();
        ends.clear();
    }
    std::size_t size() const noexcept { return ends.size(); }
    std::span<const Point> operator[](std::size_t k) const noexcept {
        const std::size_t begin = k == 0 ? 0 : ends[k - 1];
        return {points.data() + begin, ends[k] - begin};
    }
};

// Appends the pieces of `line` inside `box` to `out`: each at least two points.
// A segment with a non-finite end, or wholly outside, ends the current piece.
void clip_polyline(std::span<const Point> line, const Box& box, Pieces& out);

// Clips the ring in place: its finite vertices, cut to the box edge by edge
// (x0, x1, y0, y1). Empty when nothing of it is inside. `scratch` is
// working room reused between calls.
void clip_ring(std::vector<Point>& ring, const Box& box, std::vector<Point>& scratch);

}  // namespace vz::draw
