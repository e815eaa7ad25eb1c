/*
 * Tests the decoding of MapGIS header values. Angles packed as DDDMMSS.s are turned into degrees
 * or display text. Whole coordinate-system field sets are turned into a Crs with known flag, EPSG
 * code, PROJ string, WKT, unit factor, name, zone and warnings. The fields() helper fixes both
 * standard parallels so that each case varies only the system type, units, projection, ellipsoid,
 * meridian, scale and bbox. In the Crs cases, known always goes with a non-empty PROJ string, and
 * WKT appears only for known systems without an EPSG code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mapgis/crs.hpp"

namespace vm = vz::mapgis;

namespace {

// The packed form splits as degrees, minutes and seconds: 1202730.5 is 120°27′30.5″, and 1173000
// is 117°30′, which gives 117.5.
TEST(Dms, DecodesHeaderAngles) {
    struct Case {
        double raw, degrees;
    } cases[] = {
        {1050000.0, 105},        {250000.0, 25},       {470000.0, 47},       {1173000.0, 117.5},
        {394500.0, 39.75},       {-1173000.0, -117.5}, {3000.0, 0.5},        {1129999.9999999998, 113},
        {1202730.5, 120 + 27.0 / 60 + 30.5 / 3600},    {0.0, 0},
    };
    for (const auto& c : cases) {
        vm::Dms a = vm::decode_dms(c.raw);
        EXPECT_TRUE(a.valid) << c.raw;
        EXPECT_NEAR(a.degrees, c.degrees, 1e-12) << c.raw;
    }
    // 1176000 has 60 minutes, 1170060 has 60 seconds, and 99.5 has 99.5 seconds. NaN, infinity and
    // 1e300 are refused too.
    const double bads[] = {1176000.0, 1170060.0, 99.5, std::nan(""), HUGE_VAL, 1e300};
    for (double bad : bads)
        EXPECT_FALSE(vm::decode_dms(bad).valid) << bad;
}

TEST(Dms, Text) {
    EXPECT_EQ(vm::dms_text(250000.0), "25°00′00″");
    EXPECT_EQ(vm::dms_text(-1173000.0), "-117°30′00″");
    EXPECT_EQ(vm::dms_text(1202730.5), "120°27′30.5″");
    EXPECT_EQ(vm::dms_text(1202705.25), "120°27′05.25″");
    // An undecodable value is shown as the raw number with one decimal.
    EXPECT_EQ(vm::dms_text(1176000.0), "1176000.0");  // malformed: the raw number
}

// Parallels 250000 and 470000 are the packed forms of 25° and 47°.
vm::CrsFields fields(unsigned type, unsigned unit, unsigned proj, unsigned ell, double cm = 0, double rate = 1,
                     std::array<double, 4> bbox = {}) {
    vm::CrsFields f;
    f.system_type = type;
    f.units = unit;
    f.projection = proj;
    f.ellipsoid = ell;
    f.central_meridian = cm;
    f.scale = rate;
    f.parallel1 = 250000;
    f.parallel2 = 470000;
    f.bbox = bbox;
    return f;
}

TEST(Crs, Labels) {
    struct Case {
        const char* what;
        vm::CrsFields f;
        bool known;
        int epsg;
        bool wkt;
        // The cases fit a rule: units code 3 gives 1/3600, and units code 1 gives scale / 1000,
        // with a zero scale counting as 1. So 10000 gives 10 and 0 gives 0.001.
        double factor;
    } cases[] = {
        {"free", fields(0, 0, 0, 0), false, 0, false, 1},
        {"geocentric", fields(4, 2, 0, 1), false, 0, false, 1},
        {"Beijing lon/lat", fields(1, 4, 0, 1, 0, 1, {74.5, 39.1, 75.0, 39.5}), true, 4214, false, 1},
        {"arc-seconds", fields(1, 3, 0, 2, 0, 1, {399600, 108000, 400000, 109000}), true, 4610, false, 1.0 / 3600},
        {"metres under a geographic label", fields(1, 4, 5, 1, 1170000, 1, {500000, 4e6, 501000, 4.1e6}), false,
         0, false, 1},
        {"GRS 67 lon/lat", fields(1, 4, 0, 6), true, 0, true, 1},
        {"unknown ellipsoid", fields(1, 4, 0, 3), false, 0, false, 1},
        {"unknown projection code", fields(3, 1, 42, 1, 1170000, 1000), false, 0, false, 1},
        {"undecoded projection", fields(3, 1, 4, 1, 1170000, 1000), false, 0, false, 1},
        {"GK 3° zone 39, Xi'an, mm at 1:10 000", fields(3, 1, 5, 2, 1170000, 10000, {3950000, 440000, 3950100, 440100}),
         true, 2363, false, 10},
        {"GK 6° CM 111, CGCS2000 metres", fields(3, 2, 5, 8, 1110000, 1, {400000, 3e6, 500000, 3.1e6}), true, 4508,
         false, 1},
        {"GK 3° CM 114, Beijing", fields(3, 2, 5, 1, 1140000, 1, {400000, 3e6, 500000, 3.1e6}), true, 2435, false, 1},
        {"GK 6° zone 19 at 111° (also a 3° CM)", fields(3, 2, 5, 1, 1110000, 1, {19400000, 3e6, 19500000, 3.1e6}),
         true, 21419, false, 1},
        {"GK on WGS 84", fields(3, 2, 5, 7, 1170000, 1, {400000, 3e6, 500000, 3.1e6}), true, 0, true, 1},
        {"GK prefix not matching the meridian", fields(3, 2, 5, 1, 1170000, 1, {21400000, 3e6, 21500000, 3.1e6}),
         true, 0, true, 1},
        {"Albers", fields(3, 1, 2, 1, 1050000, 1000), true, 0, true, 1},
        {"Lambert, scale missing", fields(3, 1, 3, 2, 1050000, 0), true, 0, true, 0.001},
        {"malformed meridian", fields(3, 1, 5, 1, 1176000, 1000), false, 0, false, 1},
    };
    for (const auto& c : cases) {
        vm::Crs r = vm::decode_crs(c.f);
        EXPECT_EQ(r.known, c.known) << c.what << ": " << r.name;
        EXPECT_EQ(r.epsg, c.epsg) << c.what << ": " << r.name;
        EXPECT_EQ(!r.wkt.empty(), c.wkt) << c.what;
        EXPECT_EQ(r.proj.empty(), !c.known) << c.what;
        EXPECT_DOUBLE_EQ(r.unit_factor, c.factor) << c.what;
        EXPECT_FALSE(r.name.empty()) << c.what;
    }
}

TEST(Crs, NamesAndWarnings) {
    // Zone 39 follows from central meridian 117° divided by the 3° width.
    vm::Crs z = vm::decode_crs(fields(3, 1, 5, 2, 1170000, 10000, {3950000, 440000, 3950100, 440100}));
    EXPECT_EQ(z.name, "Xi'an 1980 / 3-degree Gauss–Krüger zone 39");
    EXPECT_EQ(z.zone, 39);
    EXPECT_EQ(z.zone_width, 3);
    // The bbox x values carry prefix 21, but the meridian 117° gives 3° zone 39 or 6° zone 20, so
    // decoding adds one warning.
    vm::Crs m = vm::decode_crs(fields(3, 2, 5, 1, 1170000, 1, {21400000, 3e6, 21500000, 3.1e6}));
    ASSERT_EQ(m.warnings.size(), 1u);
    // The false easting keeps the 21 prefix seen in the coordinates rather than one derived from
    // the meridian.
    EXPECT_NE(m.proj.find("+x_0=21500000"), std::string::npos) << m.proj;
    vm::Crs u = vm::decode_crs(fields(3, 1, 42, 1, 1170000, 1000));
    // Unknown codes appear in the name by their numbers.
    EXPECT_NE(u.name.find("projection code 42"), std::string::npos) << u.name;
    EXPECT_NE(u.name.find("ellipsoid code 1"), std::string::npos) << u.name;
}

}  // namespace
