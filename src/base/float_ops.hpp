// Float operations with the interpreter's own rules, where they differ from
// the obvious C++ expression.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace vz::pyfloat {

// x // y for floats, as the interpreter computes it (y != 0): the quotient of
// x - fmod(x, y), corrected toward the sign of y and rounded to the nearest
// whole number; a zero quotient carries the sign of x / y.
inline double floordiv(double x, double y) noexcept {
    double m = std::fmod(x, y);
    double d = (x - m) / y;
    if (m != 0.0 && (y < 0.0) != (m < 0.0)) d -= 1.0;
    double q;
    if (d != 0.0) {
        q = std::floor(d);
        if (d - q > 0.5) q += 1.0;
    } else {
        q = std::copysign(0.0, x / y);
    }
    return q;
}

// Whether repr(a) == repr(b): repr reads back to the same bits, so two
// floats print alike exactly when their bits agree, except that every NaN
// prints as "nan" whatever its sign and payload.
inline bool same_repr(double a, double b) noexcept {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace vz::pyfloat
