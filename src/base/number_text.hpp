// Number text exactly as the interpreter writes it.
//
// repr_double() is the interpreter's repr() of a float: the shortest text that
// reads back to the same double, fixed notation for decimal exponents -4..15,
// otherwise scientific with a signed exponent of at least two digits
// ("1e-05", "1e+16"), ".0" added to integral values, and "nan", "inf", "-inf".
// format_fixed() is "{:.Nf}".format(x): correctly rounded from the exact binary
// value, ties to even. round_double() is round(x, n) for a float x.
#pragma once

#include <cstddef>
#include <string>

namespace vz::text {

// Longest text repr_double() can produce, without terminator.
inline constexpr std::size_t kReprMax = 32;

// Writes the repr of x into out (at least kReprMax bytes, all of which it may
// overwrite); returns the length. The digits come from the fmt library's
// shortest formatting (Dragonbox), or from a shorter path for values with a
// few decimals like their predecessor.
std::size_t repr_double(double x, char* out) noexcept;
std::string repr_double(double x);
// The same without the short path for values with few decimals: the
// reference the short path is tested against.
std::size_t repr_double_general(double x, char* out) noexcept;
// Appends the repr of x to s.
void append_repr(std::string& s, double x);

// "{:.Nf}".format(x) for 0 <= digits <= 400.
std::string format_fixed(double x, int digits);
void append_fixed(std::string& s, double x, int digits);

// round(x, ndigits) of the interpreter for a float x (any int ndigits).
double round_double(double x, int ndigits);

// "{:0>Nd}"-style: the decimal text of value, left-padded with '0' to width
// (returned, or appended to out).
// A negative value gets the fill before its sign, as '0' fill with '>' align
// does in the interpreter: "{:0>3d}".format(-5) == "0-5".
std::string pad_int(long long value, int width);
void append_pad_int(std::string& out, long long value, int width);

}  // namespace vz::text
