// Angles between decimal degrees and degree–minute–second notation.
//
// Three notations are read, each a whole text with optional surrounding
// whitespace and a leading sign:
//   decimal  "120.5", "33.25度", "-0.5°"   (at most three integer digits)
//   packed   "1203030.5", "1203000度"     (degrees, two-digit minutes and
//                                           seconds run together)
//   symbol   "120°30′15.5″", "120度30分", "30′" (each part optional)
// Whitespace and the digits after a decimal point (and every digit of the
// symbol notation) follow the interpreter's Unicode rules: any character
// str.isspace() / str.isdecimal() accepts, digits taking their decimal value.
// Other digits are ASCII. A minutes or seconds field may also be 60.
//
// Texts come as sequences of code points of one width (1, 2 or 4 bytes, the
// interpreter's string kinds), so no transcoding is needed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vz::projection {

using Text1 = std::basic_string_view<std::uint8_t>;
using Text2 = std::basic_string_view<char16_t>;
using Text4 = std::basic_string_view<char32_t>;

// A non-negative angle split for display, with its sign.
struct DmsParts {
    bool negative;
    long long d;
    long long m;
    double s;
};

// Decimal degrees text → its parts (seconds unrounded, carries done).
// Refuses a text that is not in decimal notation ("Invalid [deg] parameter.")
// and a magnitude above 360.
DmsParts deg_to_parts(Text1 text);
DmsParts deg_to_parts(Text2 text);
DmsParts deg_to_parts(Text4 text);
// The same for a float, read as the text the interpreter writes for it.
DmsParts deg_to_parts(double value);

// "{sign}{d}°{m}′{s}″", s rounded to `digits` decimals when given: into `out`
// (at least kDmsTextMax code units; returns the length), or as UTF-8.
inline constexpr std::size_t kDmsTextMax = 64;
std::size_t format_dms(const DmsParts& parts, std::optional<long long> digits, char16_t* out);
std::string format_dms(const DmsParts& parts, std::optional<long long> digits);

// Any of the three notations → signed decimal degrees (unrounded). Refuses an
// unreadable text ("Invalid [dms] parameter.") and a magnitude above 360; the
// range message quotes the text.
double dms_to_deg(Text1 text);
double dms_to_deg(Text2 text);
double dms_to_deg(Text4 text);

// round(value, digits) of the interpreter for digits >= 0 of any size.
double round_to(double value, long long digits);

}  // namespace vz::projection
