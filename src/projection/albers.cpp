/*
 * Builds the constants of a spherical Albers cone and maps between degrees and metres with them.
 * albers_cone checks its parameters, then asks a thread-local LastValue for the cone under the key
 * (a, origin latitude, parallels), passing derive as the way to build it. The central meridian is
 * checked but is not part of the cone, so forward and inverse take it again on every call.
 */
#include "projection/albers.hpp"

#include "projection/ellipsoid.hpp"
#include "projection/interp_math.hpp"
#include "projection/last_value.hpp"

namespace vz::projection {
namespace {

// Works on the unit sphere and keeps a only for scaling. For parallels 25 and 47 with origin 0: n
// = (0.4226 + 0.7314)/2 = 0.5770, c = 0.8214 + 0.4877 = 1.3091, ro0 = √1.3091 / 0.5770 ≈ 1.983.
AlbersCone derive(double a, double origin_latitude, double parallel1, double parallel2) {
    const double rad = im::kPi / 180;
    const double phi1 = parallel1 * rad;
    const double phi2 = parallel2 * rad;
    const double n = 0.5 * (im::sin(phi1) + im::sin(phi2));
    const double c = im::pow(im::cos(phi1), 2) + 2 * n * im::sin(phi1);
    const double ro0 = im::div(im::sqrt(c - 2 * n * im::sin(im::radians(origin_latitude))), n);
    return {a, n, c, ro0};
}

}  // namespace

AlbersCone albers_cone(double a, double central_meridian, double origin_latitude,
                       double parallel1, double parallel2) {
    check_central_meridian(central_meridian);
    check_origin_latitude(origin_latitude);
    check_parallel1(parallel1);
    check_parallel2(parallel2);
    // The checks run before the lookup, so a bad value is refused even when an equal cone is
    // already held.
    thread_local LastValue<4, AlbersCone> last;
    return last.get({a, origin_latitude, parallel1, parallel2},
                    [&] { return derive(a, origin_latitude, parallel1, parallel2); });
}

std::pair<double, double> albers_forward(const AlbersCone& k, double central_meridian,
                                         double longitude, double latitude) {
    check_longitude(longitude);
    check_latitude(latitude);
    // ro is the radius on the unit sphere; both x and y are scaled by a only at the end.
    const double cita = k.n * (im::radians(longitude) - im::radians(central_meridian));
    const double ro = im::div(im::sqrt(k.c - 2 * k.n * im::sin(im::radians(latitude))), k.n);
    const double x = ro * im::sin(cita) * k.a;
    const double y = (k.ro0 - ro * im::cos(cita)) * k.a;
    return {x, y};
}

std::pair<double, double> albers_inverse(const AlbersCone& k, double central_meridian,
                                         double x, double y) {
    // Back to the unit sphere, where ro0 and c were derived.
    x = im::div(x, k.a);
    y = im::div(y, k.a);
    // ρ carries the sign of n; atan2 needs both of its arguments taken with
    // that sign to land in the right quadrant.
    const double theta = k.n < 0 ? im::atan2(-x, -(k.ro0 - y)) : im::atan2(x, k.ro0 - y);
    const double longitude = im::degrees(im::radians(central_meridian) + im::div(theta, k.n));
    // Only ρ² enters the latitude, so the positive root serves for either sign of n.
    const double ro = im::sqrt(x * x + (k.ro0 - y) * (k.ro0 - y));
    const double latitude =
        im::degrees(im::asin(im::div(k.c - im::pow(ro, 2) * k.n * k.n, 2 * k.n)));
    return {longitude, latitude};
}

}  // namespace vz::projection
