/*
 * Converts between degrees and spherical Web Mercator metres on a sphere of radius R, using the im
 * helpers; the forward direction checks longitude and latitude ranges first, the inverse checks
 * nothing.
 */
#include "projection/web_mercator.hpp"

#include "projection/ellipsoid.hpp"
#include "projection/interp_math.hpp"

namespace vz::projection {

std::pair<double, double> web_mercator_forward(double R, double longitude, double latitude) {
    check_longitude(longitude);
    check_latitude(latitude);
    const double x = im::radians(longitude) * R;
    // Latitude −90 makes the tangent 0 and the logarithm refuses it.
    const double y = im::log(im::tan(im::radians(90 + latitude) / 2)) * R;
    return {x, y};
}

std::pair<double, double> web_mercator_inverse(double R, double x, double y) {
    const double longitude = im::degrees(im::div(x, R));
    // Undoes y = R·ln(tan(45° + φ/2)); for example y = 0 gives 2·atan(1) − π/2 = 0, latitude 0.
    const double latitude = im::degrees(2 * im::atan(im::exp(im::div(y, R))) - im::kPi / 2);
    return {longitude, latitude};
}

}  // namespace vz::projection
