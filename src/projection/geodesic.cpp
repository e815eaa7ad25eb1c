/*
 * Computes ellipsoidal distance in two steps, using the checked helpers in interp_math.hpp.
 * vincenty_iterate turns the latitudes into reduced latitudes and repeatedly refines the longitude
 * difference on the auxiliary sphere, keeping the quantities of the latest pass in a VincentyPass.
 * vincenty_distance then evaluates the distance series from those stored values. Callers are
 * expected to run the distance step only after checking the outcome of the iteration.
 */
#include "projection/geodesic.hpp"

#include <cmath>

#include "projection/interp_math.hpp"

namespace vz::projection {

VincentyPass vincenty_iterate(double f, double lat1, double lat2, double dlon) {
    const double U1 = im::atan((1 - f) * im::tan(im::radians(lat1)));
    const double U2 = im::atan((1 - f) * im::tan(im::radians(lat2)));
    const double L = im::radians(dlon);
    double Lambda = L;
    const double sinU1 = im::sin(U1), cosU1 = im::cos(U1);
    const double sinU2 = im::sin(U2), cosU2 = im::cos(U2);

    // The outcome starts as NoConvergence, so if the loop runs out the result carries that outcome
    // along with the values of its last pass.
    VincentyPass p{VincentyPass::Outcome::NoConvergence, 0, 0, 0, 0, 0, 0};
    for (int iteration = 0; iteration < MAX_ITERATIONS; ++iteration) {
        const double sinLambda = im::sin(Lambda);
        const double cosLambda = im::cos(Lambda);
        p.sinSigma = im::sqrt(im::square(cosU2 * sinLambda) +
                              im::square(cosU1 * sinU2 - sinU1 * cosU2 * cosLambda));
        // A zero sinσ means the two points coincide, and the division at sinα would fail. On a
        // later pass the fields not yet set still hold the previous pass's values.
        if (p.sinSigma == 0) {
            p.outcome = VincentyPass::Outcome::Coincident;
            return p;
        }
        p.cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        p.sigma = im::atan2(p.sinSigma, p.cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / p.sinSigma;
        p.cosSqAlpha = 1 - im::square(sinAlpha);
        // A line along the equator has cos²α = 0; the term is then taken as 0.
        p.cos2SigmaM = p.cosSqAlpha == 0 ? 0.0 : p.cosSigma - 2 * sinU1 * sinU2 / p.cosSqAlpha;
        const double C = f / 16 * p.cosSqAlpha * (4 + f * (4 - 3 * p.cosSqAlpha));
        const double LambdaPrev = Lambda;
        p.cos2SigmaM_sq = im::square(p.cos2SigmaM);
        Lambda = L + (1 - C) * f * sinAlpha *
                         (p.sigma + C * p.sinSigma * (p.cos2SigmaM + C * p.cosSigma * (-1 + 2 * p.cos2SigmaM_sq)));
        // The test compares the change in λ, in radians, against 1e-12 between two successive
        // passes.
        if (std::fabs(Lambda - LambdaPrev) < CONVERGENCE_THRESHOLD) {
            p.outcome = VincentyPass::Outcome::Converged;
            return p;
        }
    }
    return p;
}

double vincenty_distance(const VincentyPass& p, double a, double f) {
    // Squares of one value are computed once: pow() is a pure function, so
    // reusing its result changes nothing but the time.
    const double b = (1 - f) * a;
    const double b_sq = im::square(b);
    // This is u² = cos²α (a² − b²) / b². im::div throws ZeroDivisionError when b is 0, which
    // happens for a = 0 or f = 1.
    const double uSq = im::div(p.cosSqAlpha * (im::square(a) - b_sq), b_sq);
    const double A = 1 + uSq / 16384 * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
    const double B = uSq / 1024 * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
    const double sinSigma = p.sinSigma, cosSigma = p.cosSigma, cos2SigmaM = p.cos2SigmaM;
    const double cos2SigmaM_sq = p.cos2SigmaM_sq;
    const double deltaSigma =
        B * sinSigma *
        (cos2SigmaM + B / 4 *
                          (cosSigma * (-1 + 2 * cos2SigmaM_sq) -
                           B / 6 * cos2SigmaM * (-3 + 4 * im::square(sinSigma)) * (-3 + 4 * cos2SigmaM_sq)));
    // The distance is s = b·A·(σ − Δσ), in the units of a.
    return b * A * (p.sigma - deltaSigma);
}

}  // namespace vz::projection
