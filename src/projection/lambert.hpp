// Lambert conformal conic projection with two standard parallels on an
// ellipsoid (Snyder 1987, ellipsoidal form: isometric-latitude function t,
// cone constant n, scale constant F, radius ρ). False easting and northing 0.
#pragma once

#include <utility>

namespace vz::projection {

// The steps of the method, named as in Snyder's formulas (angles in radians).
double calc_m(double phi, double es);
double calc_t(double phi, double e);
double calc_r(double a, double F, double t, double n);
double calc_phi(double t_i, double e, double phi);
// Fixed-point iteration for the latitude: at most ten refinements after the
// first evaluation; the last value is returned even when the 1e-09 tolerance
// was not met.
double solve_phi(double t_i, double e, double init);

struct LambertCone {
    double a;
    double e;   // eccentricity (_e)
    double n;   // cone constant (_n)
    double F;   // scale constant (_F)
    double rF;  // radius of the origin latitude (_rF), metres
};

// Checks the cone parameters (central meridian, origin latitude, parallels, in
// that order) and derives the cone. Equal parallels divide zero by zero.
LambertCone lambert_cone(double a, double f, double central_meridian, double origin_latitude,
                         double parallel1, double parallel2);

// (longitude, latitude) → (x, y), metres.
std::pair<double, double> lambert_forward(const LambertCone& cone, double central_meridian,
                                          double longitude, double latitude);
// (x, y) → (longitude, latitude); the result is not range-checked.
std::pair<double, double> lambert_inverse(const LambertCone& cone, double central_meridian,
                                          double x, double y);

}  // namespace vz::projection
