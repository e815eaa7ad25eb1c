// Geodesic distance on an ellipsoid by Vincenty's inverse method (Vincenty
// 1975): iterate on the longitude difference on the auxiliary sphere until it
// settles, then evaluate the series for the distance.
#pragma once

namespace vz::projection {

inline constexpr int MAX_ITERATIONS = 200;
inline constexpr double CONVERGENCE_THRESHOLD = 1e-12;

// State of the iteration after the pass that converged.
struct VincentyPass {
    enum class Outcome { Coincident, NoConvergence, Converged };
    Outcome outcome;
    double sinSigma, cosSigma, sigma, cosSqAlpha, cos2SigmaM;
    double cos2SigmaM_sq;  // cos2SigmaM², as the pass computed it
};

// The iteration for the latitudes lat1, lat2 (degrees) and the longitude
// difference dlon = lon2 − lon1 (degrees) on an ellipsoid of flattening f.
VincentyPass vincenty_iterate(double f, double lat1, double lat2, double dlon);

// The distance in metres from a converged pass, on the ellipsoid (a, f).
double vincenty_distance(const VincentyPass& pass, double a, double f);

}  // namespace vz::projection
