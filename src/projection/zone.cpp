#include "projection/zone.hpp"

#include <cmath>

#include "base/failure.hpp"
#include "projection/ellipsoid.hpp"

namespace vz::projection {
namespace {

// The interpreter's float modulo and floor division on the few values a zone
// takes, without fmod(), which costs as much as a projection step.
//
// (longitude + 360.0) % 360.0 for a longitude within ±180: the sum s lies in
// [180, 540], where fmod(s, 360) is s itself or the difference s − 360, which
// is exact (Sterbenz: 180 ≤ s ≤ 720); 360 gives +0.0 either way.
double circle(double longitude) {
    const double s = longitude + 360.0;
    return s < 360.0 ? s : s - 360.0;
}

// x // d for d = 3 or 6 and 0 < x < 400: the remainder step of the
// interpreter's floor division is exact there (x − fmod(x, d) is the small
// integer multiple k·d), so x // d is k, the floor of the exact quotient. The
// rounded quotient may round up onto k + 1 but never below k; k·d is exact.
double floor_quotient(double x, double d) {
    double k = std::floor(x / d);
    if (k * d > x) k -= 1.0;
    return k;
}

}  // namespace

long long zone(double longitude, bool three_degree) {
    check_longitude(longitude);
    const double circle360 = circle(longitude);
    if (three_degree) {
        const long long n = static_cast<long long>(floor_quotient(circle360 + 1.5, 3.0));
        return n < 1 ? 1 : n;
    }
    return static_cast<long long>(floor_quotient(circle360 + 6.0, 6.0));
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
