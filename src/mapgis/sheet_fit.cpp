/*
 * Builds the paper frame a map sheet should have from its bounds in degrees, then finds and fits
 * that frame among vertices read from files. sheet_frame projects the four corners to Gauss–Krüger
 * metres and derives two paper layouts and the standard paper → ground transform. CornerSearch is
 * fed vertices and keeps, for each layout and corner, the closest one within tolerance; result()
 * fits a least-squares similarity for each layout and keeps the better one. frame_box, ground_box,
 * sheet_problem and sheet_crs turn a frame into paper and ground rectangles, a reason to refuse a
 * file, and a ground CRS. A CornerSearch holds a reference to its SheetFrame, so the frame must
 * outlive the search.
 */
#include "mapgis/sheet_fit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/failure.hpp"
#include "base/number_text.hpp"
#include "projection/ellipsoid.hpp"
#include "projection/gauss_kruger.hpp"

namespace vz::mapgis {

namespace vp = vz::projection;

namespace {

// Gauss–Krüger easting (without the zone prefix the core writes in front) and
// northing of a position.
Vertex ground_of(const vp::GaussKrugerConstants& k, double a, double cm, double lon, double lat) {
    // The projection's first value is taken as the easting and the second as the northing; the
    // returned Vertex puts easting in .x and northing in .y.
    auto [y, x] = vp::gauss_kruger_forward(k, a, cm, lon, lat);
    // The core's prefix is the 6° zone of the longitude.
    double zone = lon > 0 ? std::floor(lon / 6) + 1 : lon < 0 ? std::floor((lon + 180) / 6.0) + 1 : 0.0;
    return {y - zone * 1000000.0, x};
}

}  // namespace

SheetFrame sheet_frame(double west, double south, double east, double north, double scale, long long datum,
                       double central_meridian) {
    const vp::GaussKrugerConstants* k = vp::gauss_kruger_constants(datum);
    double a = 0;
    // Every entry is scanned and the last matching code wins; `a` stays 0 when the datum has no
    // entry, which the next line turns into a failure.
    for (const auto& g : vp::kDatumTable)
        if (g.code == datum) a = g.a;
    if (!k || a == 0) fail(ErrorKind::ValueError, "datum " + std::to_string(datum) + ": 1954, 1980, 1984 or 2000");
    SheetFrame s;
    s.west = west;
    s.south = south;
    s.east = east;
    s.north = north;
    s.scale = scale;
    s.central_meridian = central_meridian;
    // Each corner pairs one of the two longitudes with one of the two latitudes, giving the SW,
    // SE, NE, NW order that Corners expects.
    s.ground = {ground_of(*k, a, central_meridian, west, south), ground_of(*k, a, central_meridian, east, south),
                ground_of(*k, a, central_meridian, east, north), ground_of(*k, a, central_meridian, west, north)};
    const Vertex sw = s.ground[0];
    // The south edge's direction on the ground (SW → SE, measured from the easting axis). In the
    // projection it is generally not exactly east–west, and this angle is what the turned layout
    // removes.
    s.theta = std::atan2(s.ground[1].y - sw.y, s.ground[1].x - sw.x);
    // Example: at 1:10,000 a ground metre is 0.1 mm on paper.
    const double mm = 1000 / scale;  // paper millimetres per ground metre
    const double cos_t = std::cos(s.theta), sin_t = std::sin(s.theta);
    for (std::size_t i = 0; i < 4; ++i) {
        const double dx = s.ground[i].x - sw.x, dy = s.ground[i].y - sw.y;
        // The plain layout only shifts the SW corner to the origin and scales, so its south edge
        // keeps the slope θ.
        s.paper_plain[i] = {dx * mm, dy * mm};
        // Turned by −θ: the south edge becomes the x axis.
        s.paper_turned[i] = {(dx * cos_t + dy * sin_t) * mm, (-dx * sin_t + dy * cos_t) * mm};
    }
    // Pins SW to exactly (0, 0) in both layouts, the origin the standard layout puts it at.
    s.paper_turned[0] = s.paper_plain[0] = {0, 0};
    // ground = SW + R(θ) · paper ÷ mm
    const double per_mm = scale / 1000;
    // The inverse of the turned layout: paper is rotated by +θ and scaled by scale ÷ 1000, then
    // shifted to SW. Example: at 1:10,000, paper (100, 0) lands 1000 m from SW along the south
    // edge.
    s.standard = {sw.x, cos_t * per_mm, -sin_t * per_mm, sw.y, sin_t * per_mm, cos_t * per_mm};
    return s;
}

// Example: for a middle longitude of 119.6°, 1:10,000 gives 3·round(39.87) = 120, while 1:50,000
// gives 6·floor(19.93) + 3 = 117. Both branches always return whole degrees.
double national_central_meridian(double west, double east, double scale) {
    const double middle = (west + east) / 2;
    if (scale <= 10000) return 3 * std::round(middle / 3);
    return 6 * std::floor(middle / 6) + 3;
}

// Only a reference to the frame is stored, not a copy.
CornerSearch::CornerSearch(const SheetFrame& frame, double tolerance_mm) : frame_(frame), tolerance_(tolerance_mm) {}

void CornerSearch::add(const Vertex& v, int file) {
    // Non-finite vertices are dropped before any distance is taken.
    if (!std::isfinite(v.x) || !std::isfinite(v.y)) return;
    // Index 0 is the turned layout and 1 the plain one, matching best_.
    const Corners* layouts[2] = {&frame_.paper_turned, &frame_.paper_plain};
    for (std::size_t l = 0; l < 2; ++l) {
        for (std::size_t i = 0; i < 4; ++i) {
            const Vertex& c = (*layouts[l])[i];
            const double d = std::hypot(v.x - c.x, v.y - c.y);
            Found& f = best_[l][i];
            // One vertex may claim corners in both layouts. The test is inclusive at the
            // tolerance, and the strict < keeps the earlier vertex on a tie, so the file fed first
            // wins.
            if (d <= tolerance_ && (!f.found || d < f.distance)) f = {true, v, d, file};
        }
    }
}

// The fit solves for the rotation-and-scale pair (p, q) that best maps centred paper to centred
// ground; p = s·cos φ and q = s·sin φ. With count 0, or with all paper points equal, sxx stays 0
// and the call fails.
PaperToGround fit_similarity(const Vertex* paper, const Vertex* ground, std::size_t count) {
    double px = 0, py = 0, gx = 0, gy = 0;
    for (std::size_t i = 0; i < count; ++i) {
        px += paper[i].x;
        py += paper[i].y;
        gx += ground[i].x;
        gy += ground[i].y;
    }
    const double n = static_cast<double>(count);
    px /= n;
    py /= n;
    gx /= n;
    gy /= n;
    // ground − centroid = [p −q; q p] · (paper − centroid)
    double sxx = 0, sp = 0, sq = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double ux = paper[i].x - px, uy = paper[i].y - py;
        const double vx = ground[i].x - gx, vy = ground[i].y - gy;
        sxx += ux * ux + uy * uy;
        sp += ux * vx + uy * vy;
        sq += ux * vy - uy * vx;
    }
    if (!(sxx > 0)) fail(ErrorKind::ValueError, "the frame corners found coincide");
    // Example: paper (0,0),(10,0) to ground (0,0),(100,0) gives sxx 50, sp 500, sq 0, so p = 10
    // and q = 0.
    const double p = sp / sxx, q = sq / sxx;
    // The shift makes the paper centroid land exactly on the ground centroid; in the example above
    // both a and d come out as 0.
    return {gx - p * px + q * py, p, -q, gy - q * px - p * py, q, p};
}

double residual_mm(const PaperToGround& t, const Vertex* paper, const Vertex* ground, std::size_t count,
                   double scale) {
    double worst = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Vertex g = t.apply(paper[i].x, paper[i].y);
        worst = std::max(worst, std::hypot(g.x - ground[i].x, g.y - ground[i].y));
    }
    // The worst misfit is in ground metres and is scaled to paper: 3 m at 1:10,000 is 0.3 mm.
    return worst * 1000 / scale;
}

CornerSearch::Result CornerSearch::result() const {
    Result best;
    // If neither layout has two corners, this default is returned with count 0 and no corners
    // found.
    best.transform = frame_.standard;
    bool have = false;
    for (std::size_t l = 0; l < 2; ++l) {
        Result r;
        r.corners = best_[l];
        r.turned = l == 0;
        Vertex paper[4], ground[4];
        for (std::size_t i = 0; i < 4; ++i) {
            if (!r.corners[i].found) continue;
            paper[r.count] = r.corners[i].paper;
            ground[r.count] = frame_.ground[i];
            ++r.count;
        }
        // A similarity has four unknowns, so at least two corners are needed.
        if (r.count < 2) continue;
        r.transform = fit_similarity(paper, ground, static_cast<std::size_t>(r.count));
        r.residual = residual_mm(r.transform, paper, ground, static_cast<std::size_t>(r.count), frame_.scale);
        // More corners beats a smaller residual. On a full tie the turned layout, tried first, is
        // kept.
        if (!have || r.count > best.count || (r.count == best.count && r.residual < best.residual)) {
            best = r;
            have = true;
        }
    }
    return best;
}

// All four corners are mapped because a rotated rectangle's extremes can sit at any corner.
std::array<double, 4> ground_box(const PaperToGround& t, const std::array<double, 4>& box) {
    const Vertex corners[4] = {t.apply(box[0], box[1]), t.apply(box[2], box[1]), t.apply(box[2], box[3]),
                               t.apply(box[0], box[3])};
    std::array<double, 4> g{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
    for (const Vertex& v : corners) {
        g[0] = std::min(g[0], v.x);
        g[1] = std::min(g[1], v.y);
        g[2] = std::max(g[2], v.x);
        g[3] = std::max(g[3], v.y);
    }
    return g;
}

std::array<double, 4> frame_box(const SheetFrame& s) {
    // Starting from zero keeps the paper origin, where SW lies, inside the box.
    std::array<double, 4> b{0, 0, 0, 0};
    for (const Corners* c : {&s.paper_turned, &s.paper_plain})
        for (const auto& v : *c) {
            b[0] = std::min(b[0], v.x);
            b[1] = std::min(b[1], v.y);
            b[2] = std::max(b[2], v.x);
            b[3] = std::max(b[3], v.y);
        }
    return b;
}

namespace {
// Drops a trailing ".0" from repr_double's text, so a whole number such as a scale prints without
// a fraction.
std::string num(double x) {
    std::string s = vz::text::repr_double(x);
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}
std::string mm_text(double x) {
    char out[32];
    std::snprintf(out, sizeof out, "%.1f", x);
    return out;
}
}  // namespace

// The checks run in order and the first one that applies gives the reason: ground coordinates,
// then scale, then extent.
std::string sheet_problem(const CrsFields& f, const Crs& decoded, const std::string& code, double scale,
                          const std::array<double, 4>& box) {
    if (decoded.known) return "the file holds ground coordinates (" + decoded.name + "), not paper";
    // A header scale that is not finite, or is 1 or less, is not compared.
    if (std::isfinite(f.scale) && f.scale > 1 && f.scale != scale)
        return "sheet " + code + " is at 1:" + num(scale) + ", the header's scale is 1:" + num(f.scale);
    const auto& b = f.bbox;
    // An all-zero bounding box means the header gives no extent, and the file is accepted.
    bool empty = b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0;
    if (empty) return {};
    const double w = box[2] - box[0], h = box[3] - box[1];
    bool finite = std::isfinite(b[0]) && std::isfinite(b[1]) && std::isfinite(b[2]) && std::isfinite(b[3]);
    bool meets = finite && b[0] <= box[2] && b[2] >= box[0] && b[1] <= box[3] && b[3] >= box[1];
    // The frame is grown by half its width and height on each side. Example: a frame of 0–500 ×
    // 0–600 mm accepts x from −250 to 750 and y from −300 to 900. Any non-finite bound fails both
    // this test and the overlap test.
    bool inside = finite && b[0] >= box[0] - w / 2 && b[2] <= box[2] + w / 2 && b[1] >= box[1] - h / 2 &&
                  b[3] <= box[3] + h / 2;
    if (meets && inside) return {};
    return "the extent " + num(b[0]) + " " + num(b[1]) + ", " + num(b[2]) + " " + num(b[3]) + " cannot be sheet " +
           code + " at 1:" + num(scale) + ", whose frame spans " + mm_text(box[0]) + " to " + mm_text(box[2]) +
           " × " + mm_text(box[1]) + " to " + mm_text(box[3]) + " mm of paper";
}

// Fills the header fields that decode_crs reads, with scale 1 and the bounding box of the ground
// corners, and lets decode_crs name the result.
Crs sheet_crs(unsigned ellipsoid_code, double central_meridian_raw, const Corners& ground) {
    CrsFields f;
    f.system_type = 3;
    f.units = 2;
    f.projection = 5;
    f.ellipsoid = ellipsoid_code;
    f.scale = 1;
    f.central_meridian = central_meridian_raw;
    f.bbox = {ground[0].x, ground[0].y, ground[0].x, ground[0].y};
    for (const auto& v : ground) {
        f.bbox[0] = std::min(f.bbox[0], v.x);
        f.bbox[1] = std::min(f.bbox[1], v.y);
        f.bbox[2] = std::max(f.bbox[2], v.x);
        f.bbox[3] = std::max(f.bbox[3], v.y);
    }
    return decode_crs(f);
}

}  // namespace vz::mapgis
