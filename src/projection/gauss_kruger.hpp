// Gauss–Krüger projection in the form of the national survey: 6° zones,
// 500 000 m false easting and the zone number written in front of the easting.
//
// Meridian arc by the classic seven-term trigonometric series with stored
// coefficients per ellipsoid; footpoint latitude of the inverse by Newton
// iteration on that series; the usual fourth/fifth-order series in l and y for
// the rest.
#pragma once

#include <optional>
#include <utility>

namespace vz::projection {

struct GaussKrugerConstants {
    long long code;
    double e12;                           // e² (first eccentricity squared)
    double e22;                           // e′² (second eccentricity squared)
    double a1, b1, c1, d1, e1, f1, g1;    // meridian-arc series coefficients
};

// Constants of one of the ellipsoid codes 1954, 1980, 1984, 2000, compared in
// that order; nullptr for any other code.
const GaussKrugerConstants* gauss_kruger_constants(long long crs);

// Plane to geographic. x is the northing, y the easting (possibly with the zone
// number × 1 000 000 in front). Without a central meridian the zone prefix
// decides it (a prefix above 30 is a 3° zone). Returns (longitude, latitude).
std::pair<double, double> gauss_kruger_inverse(const GaussKrugerConstants& k, double a,
                                               std::optional<double> central_meridian,
                                               double x, double y);

// Geographic to plane with a known central meridian. Returns (easting with the
// 6° zone prefix, northing).
std::pair<double, double> gauss_kruger_forward(const GaussKrugerConstants& k, double a,
                                               double central_meridian,
                                               double longitude, double latitude);

// The Newton loop of the inverse stops after this many steps even when it has
// not met its tolerance (it cycles for absurd northings, |x| around 1e13 m).
inline constexpr int kGaussKrugerMaxSteps = 1000;

}  // namespace vz::projection
