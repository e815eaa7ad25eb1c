// Spherical Web Mercator, the plane of tiled web maps.
#pragma once

#include <utility>

namespace vz::projection {

// (longitude, latitude) in degrees → (x, y) in metres on a sphere of radius R.
std::pair<double, double> web_mercator_forward(double R, double longitude, double latitude);
// (x, y) in metres → (longitude, latitude); neither side is range-checked.
std::pair<double, double> web_mercator_inverse(double R, double x, double y);

}  // namespace vz::projection
