// Albers equal-area conic projection on a sphere of radius a (Snyder 1987,
// spherical form), two standard parallels, no false easting or northing.
#pragma once

#include <utility>

namespace vz::projection {

struct AlbersCone {
    double a;    // sphere radius, metres
    double n;    // cone constant
    double c;
    double ro0;  // radius of the origin latitude on the unit sphere
};

// Checks the cone parameters (central meridian, origin latitude, parallels,
// in that order) and derives the cone. Parallels whose sines cancel give n = 0
// and a division by zero.
AlbersCone albers_cone(double a, double central_meridian, double origin_latitude,
                       double parallel1, double parallel2);

// (longitude, latitude) → (x, y), metres.
std::pair<double, double> albers_forward(const AlbersCone& cone, double central_meridian,
                                         double longitude, double latitude);
// (x, y) → (longitude, latitude); the result is not range-checked. For a cone
// with n < 0 (both parallels south) the quadrant of the polar angle is taken
// with x and ρ0 − y negated, so the inverse still inverts the forward.
std::pair<double, double> albers_inverse(const AlbersCone& cone, double central_meridian,
                                         double x, double y);

}  // namespace vz::projection
