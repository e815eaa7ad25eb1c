#include "draw/paths.hpp"

#include <cmath>

namespace vz::draw {

namespace {

bool finite(const Point& p) noexcept { return std::isfinite(p.x) && std::isfinite(p.y); }

// The point at t along a → b, measured from the nearer end: a cut far from
// the origin then keeps the precision of the end it is close to.
Point along(const Point& a, const Point& b, double dx, double dy, double t) noexcept {
    if (t <= 0.5) return {a.x + t * dx, a.y + t * dy};
    return {b.x - (1 - t) * dx, b.y - (1 - t) * dy};
}

// Liang–Barsky: narrows [t0, t1] of the segment a + t (dx, dy) to the box;
// t0 > t1 when nothing of it is inside.
void limit(const Point& a, double dx, double dy, const Box& box, double& t0, double& t1) noexcept {
    const double ps[4] = {-dx, dx, -dy, dy};
    const double qs[4] = {a.x - box.x0, box.x1 - a.x, a.y - box.y0, box.y1 - a.y};
    for (int i = 0; i < 4; ++i) {
        const double p = ps[i], q = qs[i];
        if (p == 0) {
            // Parallel to this edge: wholly outside it or not limited by it.
            if (q < 0) {
                t0 = 1.0;
                t1 = 0.0;
                return;
            }
        } else {
            const double t = q / p;
            if (p < 0) {
                if (t > t0) t0 = t;
            } else if (t < t1) {
                t1 = t;
            }
        }
    }
}

void close_piece(Pieces& out, std::size_t start) {
    if (out.points.size() - start >= 2)
        out.ends.push_back(out.points.size());
    else
        out.points.resize(start);
}

// One Sutherland–Hodgman pass: the vertices on the inside of one edge.
template <class Inside, class Cross>
void clip_edge(const std::vector<Point>& in, std::vector<Point>& out, Inside inside, Cross cross) {
    out.clear();
    if (in.empty()) return;
    Point previous = in.back();
    bool previous_in = inside(previous);
    for (const Point& current : in) {
        const bool current_in = inside(current);
        if (current_in) {
            if (!previous_in) out.push_back(cross(previous, current));
            out.push_back(current);
        } else if (previous_in) {
            out.push_back(cross(previous, current));
        }
        previous = current;
        previous_in = current_in;
    }
}

// Whether every vertex is in the box and no difference of neighbours
// overflows: the whole line is then one piece.
bool wholly_inside(std::span<const Point> line, const Box& box) noexcept {
    for (std::size_t k = 0; k < line.size(); ++k) {
        if (!box.contains(line[k])) return false;
        if (k > 0 && !(std::isfinite(line[k].x - line[k - 1].x) && std::isfinite(line[k].y - line[k - 1].y)))
            return false;
    }
    return true;
}

}  // namespace

void clip_polyline(std::span<const Point> line, const Box& box, Pieces& out) {
    if (line.size() >= 2 && wholly_inside(line, box)) {
        // The common case of a drawing, without the bookkeeping of pieces:
        // each vertex written as the segment steps below write it (the first
        // at t = 0 of its segment, the others at t = 1), which keeps even the
        // signs of zeros the same.
        out.points.reserve(out.points.size() + line.size());
        out.points.push_back(along(line[0], line[1], line[1].x - line[0].x, line[1].y - line[0].y, 0.0));
        for (std::size_t k = 1; k < line.size(); ++k) {
            const Point& a = line[k - 1];
            const Point& b = line[k];
            out.points.push_back(along(a, b, b.x - a.x, b.y - a.y, 1.0));
        }
        out.ends.push_back(out.points.size());
        return;
    }
    std::size_t start = out.points.size();  // where the open piece begins
    bool b_inside = !line.empty() && box.contains(line[0]);
    for (std::size_t k = 1; k < line.size(); ++k) {
        const Point& a = line[k - 1];
        const Point& b = line[k];
        const bool a_inside = b_inside;
        b_inside = box.contains(b);
        if (!finite(a) || !finite(b)) {
            close_piece(out, start);
            start = out.points.size();
            continue;
        }
        const double dx = b.x - a.x, dy = b.y - a.y;
        double t0 = 0.0, t1 = 1.0;
        // A segment with both ends in the box is the common case: every edge
        // then leaves t0 at 0 and t1 at 1 (rounding is monotonic, so
        // (x1 - ax) / (bx - ax) >= 1 when bx <= x1), and the divisions can go.
        // Not when the difference overflows, in a box wider than the doubles.
        if (!(a_inside && b_inside && std::isfinite(dx) && std::isfinite(dy))) limit(a, dx, dy, box, t0, t1);
        if (t0 > t1) {
            close_piece(out, start);
            start = out.points.size();
            continue;
        }
        const Point from = along(a, b, dx, dy, t0);
        const Point to = along(a, b, dx, dy, t1);
        const bool open = out.points.size() > start;
        if (!open || !(out.points.back().x == from.x && out.points.back().y == from.y)) {
            close_piece(out, start);
            start = out.points.size();
            out.points.push_back(from);
        }
        out.points.push_back(to);
        if (t1 < 1.0) {
            // Leaves the box here: the piece is done.
            out.ends.push_back(out.points.size());
            start = out.points.size();
        }
    }
    close_piece(out, start);
}

void clip_ring(std::vector<Point>& ring, const Box& box, std::vector<Point>& scratch) {
    std::erase_if(ring, [](const Point& p) { return !finite(p); });
    const double x0 = box.x0, y0 = box.y0, x1 = box.x1, y1 = box.y1;
    clip_edge(ring, scratch, [&](const Point& p) { return p.x >= x0; },
              [&](const Point& a, const Point& b) { return Point{x0, a.y + (b.y - a.y) * (x0 - a.x) / (b.x - a.x)}; });
    clip_edge(scratch, ring, [&](const Point& p) { return p.x <= x1; },
              [&](const Point& a, const Point& b) { return Point{x1, a.y + (b.y - a.y) * (x1 - a.x) / (b.x - a.x)}; });
    clip_edge(ring, scratch, [&](const Point& p) { return p.y >= y0; },
              [&](const Point& a, const Point& b) { return Point{a.x + (b.x - a.x) * (y0 - a.y) / (b.y - a.y), y0}; });
    clip_edge(scratch, ring, [&](const Point& p) { return p.y <= y1; },
              [&](const Point& a, const Point& b) { return Point{a.x + (b.x - a.x) * (y1 - a.y) / (b.y - a.y), y1}; });
}

}  // namespace vz::draw
