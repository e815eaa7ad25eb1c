/*
 * Computes the Lambert cone constants once for each parameter set and then maps points both ways.
 * lambert_cone checks its inputs and derives e, n, F and ρ0, memoised per thread. The forward
 * mapping turns a latitude into a radius ρ and a longitude into a polar angle θ. The inverse
 * mapping rebuilds ρ and θ from x and y and recovers the latitude by fixed-point iteration. Every
 * step goes through the im helpers, so a refused operation surfaces as a MathFailure.
 */
#include "projection/lambert.hpp"

#include <cmath>

#include "projection/ellipsoid.hpp"
#include "projection/interp_math.hpp"
#include "projection/last_value.hpp"

namespace vz::projection {

double calc_m(double phi, double es) {
    return im::div(im::cos(phi), im::sqrt(1 - es * im::pow(im::sin(phi), 2)));
}

double calc_t(double phi, double e) {
    const double esinphi = e * im::sin(phi);
    return im::div(im::tan(im::kPi / 4 - phi * 0.5),
                   im::pow(im::div(1 - esinphi, 1 + esinphi), e * 0.5));
}

// This computes ρ = a·F·tⁿ.
double calc_r(double a, double F, double t, double n) { return (a * F) * im::pow(t, n); }

// One step of φ = π/2 − 2·atan(t·((1 − e sinφ)/(1 + e sinφ))^(e/2)), evaluated with φ taken from
// the previous step.
double calc_phi(double t_i, double e, double phi) {
    const double esinphi = e * im::sin(phi);
    return im::kPi / 2 -
           2 * im::atan(t_i * im::pow(im::div(1 - esinphi, 1 + esinphi), e * 0.5));
}

double solve_phi(double t_i, double e, double init) {
    int i = 0;
    double phi = init;
    double newphi = calc_phi(t_i, e, phi);
    // Because i counts only the refinements, calc_phi runs at most 11 times in total.
    while (std::fabs(newphi - phi) > 1e-09 && i < 10) {
        i += 1;
        phi = newphi;
        newphi = calc_phi(t_i, e, phi);
    }
    return newphi;
}

namespace {

constexpr double falseEast = 0.0;
constexpr double falseNorth = 0.0;

LambertCone derive(double a, double f, double origin_latitude, double parallel1, double parallel2) {
    const double rad = im::kPi / 180;
    const double phi1 = parallel1 * rad;
    const double phi2 = parallel2 * rad;
    // This gives e² = 2f − f². For example, f = 1/298.257223563 gives e² ≈ 0.0066944.
    const double es = 2 * f - f * f;
    const double e = im::sqrt(es);
    const double m1 = calc_m(phi1, es);
    const double m2 = calc_m(phi2, es);
    const double tF = calc_t(im::radians(origin_latitude), e);
    const double t1 = calc_t(phi1, e);
    const double t2 = calc_t(phi2, e);
    const double n = im::div(im::log(im::div(m1, m2)), im::log(im::div(t1, t2)));
    const double F = im::div(m1, n * im::pow(t1, n));
    // ρ0 is the radius at the origin latitude. The forward mapping subtracts r·cos θ from it, so
    // the origin on the central meridian maps to y = 0.
    const double rF = calc_r(a, F, tF, n);
    return {a, e, n, F, rF};
}

}  // namespace

LambertCone lambert_cone(double a, double f, double central_meridian, double origin_latitude,
                         double parallel1, double parallel2) {
    check_central_meridian(central_meridian);
    check_origin_latitude(origin_latitude);
    check_parallel1(parallel1);
    check_parallel2(parallel2);
    // The key leaves out the central meridian because derive does not use it. The parameter checks
    // above still run on every call, memoised or not.
    thread_local LastValue<5, LambertCone> last;
    return last.get({a, f, origin_latitude, parallel1, parallel2},
                    [&] { return derive(a, f, origin_latitude, parallel1, parallel2); });
}

std::pair<double, double> lambert_forward(const LambertCone& k, double central_meridian,
                                          double longitude, double latitude) {
    check_longitude(longitude);
    check_latitude(latitude);
    const double t = calc_t(im::radians(latitude), k.e);
    const double r = calc_r(k.a, k.F, t, k.n);
    // θ = n·(λ − λ0), in radians.
    const double theta = k.n * (im::radians(longitude) - im::radians(central_meridian));
    const double x = falseEast + r * im::sin(theta);
    const double y = falseNorth + k.rF - r * im::cos(theta);
    return {x, y};
}

std::pair<double, double> lambert_inverse(const LambertCone& k, double central_meridian,
                                          double x, double y) {
    const double dx = x - falseEast;
    const double dy = k.rF - (y - falseNorth);
    // im::div throws ZeroDivisionError when y equals ρ0, since dy is then 0.
    double theta_i = im::atan(im::div(dx, dy));
    // For example, with n > 0, dx = 1 and dy = −1, atan gives −π/4. The turn below adds π, giving
    // 3π/4, which equals atan2(1, −1).
    const double sign = k.n > 0 ? 1.0 : -1.0;
    // The one-argument arctangent only covers polar angles within ±90°. Past
    // that (ρ0 − y of the wrong sign for the cone) the angle lies in the
    // opposite half-plane: turn it by π towards the side of x.
    if (sign * dy < 0) theta_i += sign * dx >= 0 ? im::kPi : -im::kPi;
    // ρ takes the sign of n, which keeps the ratio to a·F in the following step consistent with
    // how the cone was set up.
    const double r_i = sign * im::sqrt(dx * dx + dy * dy);
    const double t_i = im::pow(im::div(r_i, k.a * k.F), im::div(1.0, k.n));
    const double longitude = im::degrees(im::div(theta_i, k.n) + im::radians(central_meridian));
    // The iteration starts from latitude 0.
    const double latitude = im::degrees(solve_phi(t_i, k.e, 0.0));
    return {longitude, latitude};
}

}  // namespace vz::projection
