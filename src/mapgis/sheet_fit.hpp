// Georeferencing a paper sheet by its sheet number.
//
// A MapGIS sheet laid out on paper in the standard way has the sheet's
// south-west corner at the paper origin; its four corners are the sheet's
// Gauss–Krüger trapezoid scaled to paper millimetres (1000 ÷ scale) and turned
// so that the south edge is horizontal (a real 1:10,000 frame matches this to
// a hundredth of a millimetre). The frame search looks for vertices at the
// corners of that layout, and of the same layout not turned; the fit from the
// corners found to their ground positions is a similarity (shift, rotation,
// one scale) by least squares. A similarity because the layout is one by
// construction: it needs only two corners, and with three or four its
// residual shows a frame that is not the sheet, where an affine fit would
// absorb a shear or an unequal scale into the transform and hide it.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "mapgis/crs.hpp"
#include "mapgis/records.hpp"

namespace vz::mapgis {

// Ground = (a + b·x + c·y, d + e·x + f·y) for paper (x, y).
struct PaperToGround {
    double a = 0, b = 1, c = 0, d = 0, e = 0, f = 1;
    Vertex apply(double x, double y) const noexcept { return {a + b * x + c * y, d + e * x + f * y}; }
};

// Corners in the order SW, SE, NE, NW.
using Corners = std::array<Vertex, 4>;

struct SheetFrame {
    double west = 0, south = 0, east = 0, north = 0;  // degrees
    double scale = 0;                                   // denominator
    double central_meridian = 0;                        // degrees
    Corners ground{};        // Gauss–Krüger metres, easting without zone prefix (500 km on the meridian)
    Corners paper_turned{};  // the standard layout: south edge horizontal
    Corners paper_plain{};   // the trapezoid scaled, not turned
    double theta = 0;        // direction of the south edge on the ground, radians
    PaperToGround standard;  // the standard layout's paper → ground
};

// The frame of a sheet on one of the datums 1954, 1980, 1984 or 2000 (the
// codes of the projection classes). Throws vz::Failure for another datum.
SheetFrame sheet_frame(double west, double south, double east, double north, double scale, long long datum,
                       double central_meridian);

// The central meridian of the national rule: 3° zones up to 1:10,000, 6°
// zones from 1:25,000 on, for the sheet's middle longitude.
double national_central_meridian(double west, double east, double scale);

// Vertices near the corners of the frame, fed file by file.
class CornerSearch {
public:
    CornerSearch(const SheetFrame& frame, double tolerance_mm);
    void add(const Vertex& v, int file);
    void add(const std::vector<Vertex>& vs, int file) {
        for (const auto& v : vs) add(v, file);
    }

    struct Found {
        bool found = false;
        Vertex paper{};
        double distance = 0;  // mm from the expected corner
        int file = -1;
    };
    struct Result {
        std::array<Found, 4> corners;  // SW, SE, NE, NW
        int count = 0;
        bool turned = true;
        PaperToGround transform;
        double residual = 0;  // largest corner misfit, paper millimetres
    };
    // The better layout (more corners, then the smaller residual); with fewer
    // than two corners the transform is the standard layout's.
    Result result() const;

private:
    const SheetFrame& frame_;
    double tolerance_;
    std::array<std::array<Found, 4>, 2> best_{};  // [0] turned, [1] plain
};

// Least-squares similarity from `count` paper points to ground points.
PaperToGround fit_similarity(const Vertex* paper, const Vertex* ground, std::size_t count);

// The largest misfit of the pairs under t, in paper millimetres at 1:scale.
double residual_mm(const PaperToGround& t, const Vertex* paper, const Vertex* ground, std::size_t count,
                   double scale);

// The rectangle on the ground that holds the paper rectangle `box` (xmin,
// ymin, xmax, ymax) under t: the bounds of its four corners.
std::array<double, 4> ground_box(const PaperToGround& t, const std::array<double, 4>& box);

// The paper rectangle of the frame (both layouts), xmin, ymin, xmax, ymax.
std::array<double, 4> frame_box(const SheetFrame& frame);

// Why a file cannot take the georeference of sheet `code` at 1:scale whose
// frame covers `box` on paper, or "" when it can: a file in ground
// coordinates, a header scale that is not the sheet's, a rectangle that
// cannot be that sheet (outside the frame grown by half its size on every side,
// or not meeting it).
std::string sheet_problem(const CrsFields& f, const Crs& decoded, const std::string& code, double scale,
                          const std::array<double, 4>& box);

// The ground CRS of a sheet: Gauss–Krüger on the ellipsoid code, central
// meridian as a raw DDDMMSS value, named by the EPSG rules of decode_crs for
// the ground rectangle.
Crs sheet_crs(unsigned ellipsoid_code, double central_meridian_raw, const Corners& ground);

// The largest misfit allowed for a frame found in the files, paper millimetres.
inline constexpr double kMaxFrameResidual = 0.5;
// How far from the expected corner a vertex may lie to count as that corner.
inline constexpr double kCornerTolerance = 2.5;

}  // namespace vz::mapgis
