// Projection zones: the 6° or 3° zone that holds a longitude and the central
// meridian of a zone.
#pragma once

#include <string>

namespace vz::projection {

// Zone number of a longitude (degrees, checked against -180 ... +180).
// 6° zones count eastward from Greenwich over [0, 360); 3° zones are centred
// on multiples of 3°, and the numbers that would be 0 become 1. A longitude on
// a boundary belongs to the zone east of it.
long long zone(double longitude, bool three_degree);

// Central meridian of a 6° zone (1 ... 60), a float in degrees.
double central_meridian6(long long zone);
// Central meridian of a 3° zone (1 ... 120), an integer in degrees.
long long central_meridian3(long long zone);

// The zone range refusal, for a zone number given as its decimal text (the
// binding uses it for ints too large for the core's integer type).
[[noreturn]] void refuse_zone(const std::string& zone_text, bool three_degree);

}  // namespace vz::projection
