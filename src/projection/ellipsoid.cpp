/*
 * Range checks for the projection operations' arguments. Each test lets inclusive bounds pass, and
 * a failure goes to refuse, which builds a message naming the parameter, the value and the bounds,
 * then throws through fail.
 */
#include "projection/ellipsoid.hpp"

#include <string>

#include "base/failure.hpp"
#include "base/number_text.hpp"

namespace vz::projection {
namespace {

// refuse("latitude", 91.0, "-90 and +90") gives "Invalid [latitude: 91.0] parameter. Should be
// between -90 and +90."
[[noreturn]] void refuse(const char* name, double v, const char* bounds) {
    std::string msg = "Invalid [";
    msg += name;
    msg += ": ";
    text::append_repr(msg, v);
    msg += "] parameter. Should be between ";
    msg += bounds;
    msg += '.';
    fail(std::move(msg));
}

// Both comparisons are false for NaN, so it is refused.
inline bool within(double v, double limit) { return -limit <= v && v <= limit; }

}  // namespace

void check_longitude(double v) {
    if (!within(v, 180.0)) refuse("longitude", v, "-180 and +180");
}
void check_latitude(double v) {
    if (!within(v, 90.0)) refuse("latitude", v, "-90 and +90");
}
void check_central_meridian(double v) {
    if (!within(v, 180.0)) refuse("centralMeridian", v, "-180 and +180");
}
void check_origin_latitude(double v) {
    if (!within(v, 90.0)) refuse("originLatitude", v, "-90 and +90");
}
void check_parallel1(double v) {
    if (!within(v, 90.0)) refuse("parallel1", v, "-90 and +90");
}
void check_parallel2(double v) {
    if (!within(v, 90.0)) refuse("parallel2", v, "-90 and +90");
}

}  // namespace vz::projection
