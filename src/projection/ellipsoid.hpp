// Reference ellipsoids of the projection subsystem and the argument range
// checks shared by its operations.
#pragma once

#include <array>
#include <string_view>

namespace vz::projection {

// One group of the class's ellipsoid table: the keys that share the record,
// in table order, and the record's fields.
struct DatumGroup {
    long long code;                          // the int key
    std::array<std::string_view, 4> aliases; // string keys; unused slots are empty
    double a;                                // semi-major axis, metres
    double f;                                // flattening (nearest double to 1/rf)
    std::string_view name;
    std::string_view spheroid;
    std::string_view datum;
};

inline constexpr std::array<DatumGroup, 4> kDatumTable{{
    {1954, {"beijing", "peking", "beijing1954", ""}, 6378245.0, 1.0 / 298.3,
     "1954 Beijing coordinate system", "Krassowsky 1940", "Krassowsky_1940"},
    {1980, {"xian", "xi'an", "xi an", "xian1980"}, 6378140.0, 1.0 / 298.257,
     "1980 Xi'an coordinate system", "IAG 1975", "IAG_1975"},
    {1984, {"wgs", "wgs84", "wgs1984", ""}, 6378137.0, 1.0 / 298.257223563,
     "1984 International geodetic coordinate system", "WGS 84", "WGS_1984"},
    {2000, {"cgcs", "cgcs2000", "", ""}, 6378137.0, 1.0 / 298.257222101,
     "2000 National coordinate system", "GRS 1980", "GRS_1980"},
}};

// The range checks of the projection operations. All bounds are inclusive and
// NaN is refused: it lies in no range. Each throws the module's general
// exception naming the parameter and showing the value as the interpreter
// writes a float.
void check_longitude(double v);
void check_latitude(double v);
void check_central_meridian(double v);
void check_origin_latitude(double v);
void check_parallel1(double v);
void check_parallel2(double v);

}  // namespace vz::projection
