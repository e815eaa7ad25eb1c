// Floating-point operations with the interpreter's failure rules.
//
// Every projection formula is evaluated operation by operation in double
// precision, exactly as the interpreter's float arithmetic and `math` module
// evaluate it: the same C library function, the same argument, the same
// result. What differs from plain <cmath> is only where the interpreter refuses
// to produce a value (division by zero, a math domain or range error, floor of
// a non-finite value). There these helpers throw MathFailure, which records the
// failing operation and its operands so that the binding can re-run that one
// operation through the interpreter and raise the interpreter's own error text
// (those texts change between interpreter versions).
#pragma once

#include <cmath>

#include "base/failure.hpp"
#include "base/float_ops.hpp"

namespace vz::projection {

enum class MathOp {
    Divide,     // x / y
    Power,      // x ** y (the float power operator)
    Pow,        // math.pow(x, y)
    Sqrt,       // math.sqrt(x)
    Log,        // math.log(x)
    Exp,        // math.exp(x)
    Sin,        // math.sin(x)
    Cos,        // math.cos(x)
    Tan,        // math.tan(x)
    Asin,       // math.asin(x)
    Floor,      // math.floor(x), which yields an int
};

class MathFailure : public Failure {
public:
    MathFailure(MathOp op, ErrorKind kind, const char* message, double x, double y = 0.0)
        : Failure(kind, message), op_(op), x_(x), y_(y) {}

    MathOp op() const noexcept { return op_; }
    double x() const noexcept { return x_; }
    double y() const noexcept { return y_; }

private:
    MathOp op_;
    double x_;
    double y_;
};

namespace im {

// The C library's pow(). The compiler would otherwise replace pow(x, 2.0) by
// x * x, which is correctly rounded while the library's pow() need not be; the
// interpreter always calls the library, so the exponent is hidden from the
// optimiser.
inline double libm_pow(double x, double y) {
    __asm__("" : "+m"(y));
    return std::pow(x, y);
}

[[noreturn]] inline void domain(MathOp op, double x, double y = 0.0) {
    throw MathFailure(op, ErrorKind::ValueError, "math domain error", x, y);
}

[[noreturn]] inline void range(MathOp op, double x, double y = 0.0) {
    throw MathFailure(op, ErrorKind::OverflowError, "math range error", x, y);
}

inline double div(double x, double y) {
    if (y == 0.0) throw MathFailure(MathOp::Divide, ErrorKind::ZeroDivisionError, "division by zero", x, y);
    return x / y;
}

// x ** 2.0 for a float x: the operator calls pow() and reports an infinite
// result from a finite base as an overflow.
inline double square(double x) {
    const double r = libm_pow(x, 2.0);
    if (std::isinf(r) && std::isfinite(x))
        throw MathFailure(MathOp::Power, ErrorKind::OverflowError, "Numerical result out of range", x, 2.0);
    return r;
}

// math.pow: special values first, as the interpreter handles them, then pow()
// for finite operands with its NaN/infinity results mapped to errors.
inline double pow(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) {
        if (std::isnan(x)) return y == 0.0 ? 1.0 : x;
        if (std::isnan(y)) return x == 1.0 ? 1.0 : y;
        if (std::isinf(x)) {
            const bool odd_y = std::isfinite(y) && std::fmod(std::fabs(y), 2.0) == 1.0;
            if (y > 0.0) return odd_y ? x : std::fabs(x);
            if (y == 0.0) return 1.0;
            return odd_y ? std::copysign(0.0, x) : 0.0;
        }
        if (std::fabs(x) == 1.0) return 1.0;
        if (y > 0.0 && std::fabs(x) > 1.0) return y;
        if (y < 0.0 && std::fabs(x) < 1.0) return -y;
        return 0.0;
    }
    const double r = libm_pow(x, y);
    if (std::isnan(r)) domain(MathOp::Pow, x, y);
    if (std::isinf(r)) {
        if (x == 0.0) domain(MathOp::Pow, x, y);
        range(MathOp::Pow, x, y);
    }
    return r;
}

inline double sqrt(double x) {
    if (x < 0.0) domain(MathOp::Sqrt, x);
    return std::sqrt(x);
}

inline double log(double x) {
    if (std::isnan(x)) return x;
    if (x <= 0.0) domain(MathOp::Log, x);
    return std::log(x);
}

inline double exp(double x) {
    const double r = std::exp(x);
    if (std::isinf(r) && std::isfinite(x)) range(MathOp::Exp, x);
    return r;
}

inline double sin(double x) {
    if (std::isinf(x)) domain(MathOp::Sin, x);
    return std::sin(x);
}

inline double cos(double x) {
    if (std::isinf(x)) domain(MathOp::Cos, x);
    return std::cos(x);
}

// math.sin(x) and math.cos(x) of one argument: the compiler makes this one
// sincos() call, whose results are those of sin() and cos().
inline void sin_cos(double x, double& s, double& c) {
    if (std::isinf(x)) domain(MathOp::Sin, x);
    s = std::sin(x);
    c = std::cos(x);
}

inline double tan(double x) {
    if (std::isinf(x)) domain(MathOp::Tan, x);
    return std::tan(x);
}

inline double asin(double x) {
    if (x < -1.0 || x > 1.0) domain(MathOp::Asin, x);
    return std::asin(x);
}

inline double atan(double x) { return std::atan(x); }
inline double atan2(double y, double x) { return std::atan2(y, x); }

// math.floor(x) as an integral double; the interpreter turns it into an int,
// which fails for NaN and the infinities.
inline double floor_int(double x) {
    if (std::isnan(x))
        throw MathFailure(MathOp::Floor, ErrorKind::ValueError, "cannot convert float NaN to integer", x);
    if (std::isinf(x))
        throw MathFailure(MathOp::Floor, ErrorKind::OverflowError, "cannot convert float infinity to integer", x);
    return std::floor(x);
}

// math.radians / math.degrees: one multiplication by a rounded constant.
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kDegToRad = kPi / 180.0;
inline constexpr double kRadToDeg = 180.0 / kPi;
inline double radians(double x) { return x * kDegToRad; }
inline double degrees(double x) { return x * kRadToDeg; }

// The interpreter's float % and // (results take the sign of the divisor).
// The divisors used by the projection code are non-zero constants.
inline double mod(double x, double y) {
    double m = std::fmod(x, y);
    if (m != 0.0) {
        if ((y < 0.0) != (m < 0.0)) m += y;
    } else {
        m = std::copysign(0.0, y);
    }
    return m;
}

using vz::pyfloat::floordiv;

}  // namespace im
}  // namespace vz::projection
