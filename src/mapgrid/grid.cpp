/*
 * Checks a longitude/latitude rectangle, snaps it outward to the sheet spacing of a zoom level,
 * and hands out its grid lines one per call. start() must run before summary() or next(): it
 * validates the bounds, picks the ZoomStep and sets the snapped edges and the first walk position.
 * next() walks meridians from left_ to right_, then parallels from bottom_ to top_. It keeps only
 * the lines inside the given rectangle and clips their ends to it.
 */
#include "mapgrid/grid.hpp"

#include <cmath>
#include <string>

#include "base/failure.hpp"
#include "base/float_ops.hpp"
#include "base/number_text.hpp"

namespace vz::mapgrid {

namespace {

// Sheet width 6/N and height 4/N of the scale each zoom level selects.
constexpr ZoomStep kSteps[] = {
    {0.0026041666666666665, 0.001736111111111111, 500},   // 16 and above
    {0.005208333333333333, 0.003472222222222222, 1000},   // 15
    {0.010416666666666666, 0.006944444444444444, 2000},   // 14
    {0.03125, 0.020833333333333332, 5000},                // 13
    {0.0625, 0.041666666666666664, 10000},                // 12
    {0.125, 0.08333333333333333, 25000},                  // 11
    {0.25, 0.16666666666666666, 50000},                   // 10
    {0.5, 0.3333333333333333, 100000},                    // 9
    {1.0, 0.6666666666666666, 200000},                    // 8
    {1.5, 1.0, 250000},                                   // 7
    {3.0, 2.0, 500000},                                   // 6
    {6.0, 4.0, 1000000},                                  // anything else
};

const char* const kTilde = " \xEF\xBD\x9E ";  // full-width tilde between spaces

void check_range(double v, double limit, const char* name) {
    // The negated test also rejects NaN, which fails both comparisons.
    if (!(v >= -limit && v <= limit)) {
        std::string m = "[" + text::repr_double(v) + "] should be between [-";
        // limit is only ever 90 or 180, so the bound text picks between the two.
        m += limit == 90.0 ? "90" : "180";
        m += kTilde;
        m += limit == 90.0 ? "+90" : "+180";
        m += "] in [";
        m += name;
        m += "] parameter.";
        fail(std::move(m));
    }
}

// math.ceil / math.floor give integers, which carry no sign: -0.0 becomes 0.
double integral(double v) noexcept { return v + 0.0; }

}  // namespace

ZoomStep zoom_step(long long zoom) noexcept {
    if (zoom >= 16) return kSteps[0];
    // Levels 15 down to 6 map to kSteps[16 - zoom]: zoom 15 gives index 1 (1:1000), and zoom 6
    // gives index 10 (1:500,000).
    if (zoom >= 6) return kSteps[16 - zoom];
    return kSteps[11];
}


void GridWalker::start() {
    check_range(north_, 90.0, "north");
    check_range(south_, 90.0, "south");
    if (south_ > north_)
        fail("[north:" + text::repr_double(north_) + "] should be greater than [south:" +
             text::repr_double(south_) + "] in parameters.");
    check_range(west_, 180.0, "west");
    check_range(east_, 180.0, "east");
    if (west_ > east_)
        fail("[east:" + text::repr_double(east_) + "] should be greater than [west:" +
             text::repr_double(west_) + "] in parameters.");

    step_ = zoom_step(zoom_);
    const double dlon = step_.dlon, dlat = step_.dlat;
    // With zoom 0 (dlat 4), north 39.9 gives ceil(9.975) = 10, so top_ is 40; south 36.1 gives
    // floor(9.025) = 9, so bottom_ is 36.
    top_ = integral(std::ceil(north_ / dlat)) * dlat;
    bottom_ = integral(std::floor(south_ / dlat)) * dlat;
    left_ = integral(std::floor(west_ / dlon)) * dlon;
    right_ = integral(std::ceil(east_ / dlon)) * dlon;
    phase_ = Phase::Meridians;
    pos_ = left_;
}

GridSummary GridWalker::summary() const noexcept {
    // With the edges 40 and 36 and dlat 4, the parallels count is 1 + 1 = 2. The count includes
    // snapped lines that next() may skip for lying outside the rectangle.
    return {static_cast<long long>(vz::pyfloat::floordiv(right_ - left_, step_.dlon)) + 1,
            static_cast<long long>(vz::pyfloat::floordiv(top_ - bottom_, step_.dlat)) + 1};
}

bool GridWalker::next(GridLine& out) noexcept {
    if (phase_ == Phase::Meridians) {
        while (pos_ <= right_) {
            const double x = pos_;
            pos_ = pos_ + step_.dlon;
            // The ends take the tighter of the given and the snapped bounds.
            if (west_ <= x && x <= east_) {
                out = {true, x, south_ > bottom_ ? south_ : bottom_, x, north_ < top_ ? north_ : top_};
                return true;
            }
        }
        // The switch happens within the same call, so the first parallel can be returned right
        // after the last meridian.
        phase_ = Phase::Parallels;
        pos_ = bottom_;
    }
    if (phase_ == Phase::Parallels) {
        while (pos_ <= top_) {
            const double y = pos_;
            pos_ = pos_ + step_.dlat;
            if (south_ <= y && y <= north_) {
                out = {false, west_ > left_ ? west_ : left_, y, east_ < right_ ? east_ : right_, y};
                return true;
            }
        }
        // Once Done, every later call skips both loops and returns false.
        phase_ = Phase::Done;
    }
    return false;
}

}  // namespace vz::mapgrid
