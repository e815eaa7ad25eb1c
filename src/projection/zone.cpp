#include "projection/zone.hpp"

#include "base/failure.hpp"
#include "projection/ellipsoid.hpp"
#include "projection/interp_math.hpp"

namespace vz::projection {

long long zone(double longitude, bool three_degree) {
    check_longitude(longitude);
    // Float modulo and floor division with the interpreter's sign rules.
    const double circle360 = im::mod(longitude + 360.0, 360.0);
    if (three_degree) {
        const long long n = static_cast<long long>(im::floordiv(circle360 + 1.5, 3.0));
        return n < 1 ? 1 : n;
    }
    return static_cast<long long>(im::floordiv(circle360 + 6.0, 6.0));
}

void refuse_zone(const std::string& zone_text, bool three_degree) {
    fail("Invalid [zone: " + zone_text + "] parameter. Should be between 1 and " +
         (three_degree ? "120." : "60."));
}

double central_meridian6(long long zone) {
    if (zone < 1 || zone > 60) refuse_zone(std::to_string(zone), false);
    return (static_cast<double>(zone) - 0.5) * 6.0 - (zone <= 30 ? 0.0 : 360.0);
}

long long central_meridian3(long long zone) {
    if (zone < 1 || zone > 120) refuse_zone(std::to_string(zone), true);
    return zone * 3 - (zone <= 60 ? 0 : 360);
}

}  // namespace vz::projection
