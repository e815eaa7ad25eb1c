// Projection cores against the documented reference values. The exact digits
// are compared through the interpreter's float text, so a one-ulp drift fails.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.hpp"
#include "base/number_text.hpp"
#include "projection/albers.hpp"
#include "projection/angle.hpp"
#include "projection/ellipsoid.hpp"
#include "projection/gauss_kruger.hpp"
#include "projection/geodesic.hpp"
#include "projection/interp_math.hpp"
#include "projection/lambert.hpp"
#include "projection/web_mercator.hpp"
#include "projection/zone.hpp"

namespace vp = vz::projection;
using vz::text::repr_double;

namespace {

std::string pair_text(std::pair<double, double> p) {
    return "(" + repr_double(p.first) + ", " + repr_double(p.second) + ")";
}

vp::Text4 t4(const std::u32string& s) { return vp::Text4(s.data(), s.size()); }

// Runs fn and returns the failure text ("Kind: message"), or "" if none.
std::string failure_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const vp::MathFailure& e) {
        return "math:" + std::string(e.what());
    } catch (const vz::Failure& e) {
        return e.what();
    }
    return "";
}

double a_of(long long code) {
    for (const auto& g : vp::kDatumTable)
        if (g.code == code) return g.a;
    return 0;
}
double f_of(long long code) {
    for (const auto& g : vp::kDatumTable)
        if (g.code == code) return g.f;
    return 0;
}

}  // namespace

TEST(Datum, FlatteningsAreTheNearestDoubles) {
    EXPECT_EQ(repr_double(f_of(1954)), "0.003352329869259135");
    EXPECT_EQ(repr_double(f_of(1980)), "0.0033528131778969143");
    EXPECT_EQ(repr_double(f_of(1984)), "0.0033528106647474805");
    EXPECT_EQ(repr_double(f_of(2000)), "0.003352810681182319");
}

TEST(Angle, DegreesToText) {
    struct Case { std::u32string text; std::optional<long long> digits; std::string want; };
    const std::vector<Case> cases = {
        {U"120.5", {}, "120°30′0.0″"},
        {U"-0.5", {}, "-0°30′0.0″"},
        {U"33.25度", {}, "33°15′0.0″"},
        {U"117.123456", {}, "117°7′24.441600000016024″"},
        {U"117.123456", 2, "117°7′24.44″"},
        {U"359.9999999999", 2, "359°59′60.0″"},  // carry happens before rounding
        {U"\u3000+12.5 \u00b0 ", {}, "12°30′0.0″"},  // Unicode blanks around, mark after a blank
        {U"1.\u0665", {}, "1°30′0.0″"},                // Arabic-Indic digit in the fraction
        {U"360", {}, "360°0′0.0″"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vp::format_dms(vp::deg_to_parts(t4(c.text)), c.digits), c.want);
}

TEST(Angle, DegreesRefused) {
    const std::string invalid = "Invalid [deg] parameter.";
    for (std::u32string bad : {U"400", U"1e-07", U"", U"١٢", U"12.5.", U"°12", U"12 5", U"nan"})
        EXPECT_EQ(failure_of([&] { vp::deg_to_parts(t4(bad)); }), invalid);
    EXPECT_EQ(failure_of([] { vp::deg_to_parts(t4(U"365.5")); }),
              "[365.5] should be between [-360 ～ +360] in [deg] parameter.");
}

TEST(Angle, TextToDegrees) {
    struct Case { std::u32string text; std::string want; };
    const std::vector<Case> cases = {
        {U"120°30′", "120.5"},
        {U"1203000", "120.5"},
        {U"120度30分", "120.5"},
        {U"1203030.5", "120.50847222222222"},
        {U"-120.5", "-120.5"},
        {U" -33°15′ ", "-33.25"},
        {U"120", "120.0"},
        {U"1206000", "121.0"},   // a minutes field of 60 counts as 60 minutes
        {U"120°60′", "121.0"},
        {U"", "0.0"},
        {U"-", "-0.0"},
        {U"03000", "0.5"},       // packed: the last four digits are minutes and seconds
        {U"1203000度", "120.5"},
        {U"30″", "0.008333333333333333"},
        {U"60.5秒", "0.016805555555555556"},
        {U"\u0661\u0662°\u0663′", "12.05"},  // any decimal digits in the symbol notation
        {U"+1°1′1.″", "1.0169444444444444"},
        {U"1.5°", "1.5"},  // decimal notation with its mark
    };
    for (const auto& c : cases) EXPECT_EQ(repr_double(vp::dms_to_deg(t4(c.text))), c.want) << "case";
}

TEST(Angle, TextRefused) {
    const std::string invalid = "Invalid [dms] parameter.";
    for (std::u32string bad : {U"x", U"1234", U"12345678", U"1206100", U"4203000", U"30′20°",
                               U"61′", U"٦٠′", U"1°1°", U"- 5", U"2.5′"})
        EXPECT_EQ(failure_of([&] { vp::dms_to_deg(t4(bad)); }), invalid);
    EXPECT_EQ(failure_of([] { vp::dms_to_deg(t4(U"3650000")); }),
              "[3650000] should be between [-360 ～ +360] in [dms] parameter.");
    EXPECT_EQ(failure_of([] { vp::dms_to_deg(t4(U"-399°度")); }), invalid);
    EXPECT_EQ(failure_of([] { vp::dms_to_deg(t4(U"-399°")); }),
              "[-399°] should be between [-360 ～ +360] in [dms] parameter.");
}

TEST(Angle, FloatsReadLikeTheirText) {
    // A float argument takes a shortcut past its text; the outcome must be that
    // of reading the interpreter's text of it, near the notation's limits too.
    std::mt19937_64 rng(42);
    std::vector<double> values = {0.0, -0.0, 1e-4, -1e-4, std::nextafter(1e-4, 0.0), 399.99999999999994, 400.0,
                                  360.0, std::nextafter(360.0, 400.0), -365.5, 1e16, 1e-320, NAN, INFINITY,
                                  -INFINITY, 359.9999999999, 0.5, 117.123456};
    std::uniform_real_distribution<double> span(-450.0, 450.0);
    for (int i = 0; i < 20000; ++i) values.push_back(span(rng));
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    for (double v : values) {
        const std::string text = repr_double(v);
        const vp::Text1 t(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        const std::string via_text = failure_of([&] { vp::deg_to_parts(t); });
        const std::string via_float = failure_of([&] { vp::deg_to_parts(v); });
        ASSERT_EQ(via_float, via_text) << text;
        if (via_text.empty()) {
            const auto a = vp::deg_to_parts(t), b = vp::deg_to_parts(v);
            ASSERT_EQ(vp::format_dms(a, {}), vp::format_dms(b, {})) << text;
        }
    }
}

TEST(Angle, NumbersReadLikeFromChars) {
    // Short fields take an exact shortcut; long ones go through from_chars.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 50000; ++i) {
        std::string digits = std::to_string(rng() % 400);
        const int fraction = static_cast<int>(rng() % 30);
        if (fraction > 0 || rng() % 2) digits += '.';
        for (int k = 0; k < fraction; ++k) digits += static_cast<char>('0' + rng() % 10);
        double want = 0.0;
        std::string_view sv = digits;
        if (sv.back() == '.') sv.remove_suffix(1);
        std::from_chars(sv.data(), sv.data() + sv.size(), want);
        const std::u32string text(digits.begin(), digits.end());
        if (want > 360) continue;
        ASSERT_EQ(vp::dms_to_deg(t4(text)), want) << digits;
    }
}

TEST(Angle, AllStringWidthsAgree) {
    const std::u32string wide = U"120度30分15.5秒";
    std::u16string mid(wide.begin(), wide.end());
    std::basic_string<std::uint8_t> narrow = {' ', '1', '2', '0', '.', '5', 0xB0, 0xA0};
    EXPECT_EQ(vp::dms_to_deg(vp::Text2(mid.data(), mid.size())), vp::dms_to_deg(t4(wide)));
    EXPECT_EQ(vp::dms_to_deg(vp::Text1(narrow.data(), narrow.size())), 120.5);
    EXPECT_EQ(repr_double(vp::round_to(vp::dms_to_deg(t4(wide)), 4)), "120.5043");
}

TEST(Zone, NumbersAndMeridians) {
    struct Case { double lon; bool three; long long want; };
    for (const Case& c : std::vector<Case>{{117.0, false, 20}, {120.0, false, 21}, {0.0, false, 1},
                                           {-0.1, false, 60}, {-180.0, false, 31}, {180.0, false, 31},
                                           {118.5, true, 40}, {0.0, true, 1}, {1.4, true, 1},
                                           {-1.0, true, 120}, {180.0, true, 60}})
        EXPECT_EQ(vp::zone(c.lon, c.three), c.want) << c.lon;
    EXPECT_EQ(failure_of([] { vp::zone(200.0, false); }),
              "Invalid [longitude: 200.0] parameter. Should be between -180 and +180.");
    EXPECT_EQ(failure_of([] { vp::zone(NAN, false); }),
              "Invalid [longitude: nan] parameter. Should be between -180 and +180.");
    EXPECT_EQ(repr_double(vp::central_meridian6(20)), "117.0");
    EXPECT_EQ(repr_double(vp::central_meridian6(31)), "-177.0");
    EXPECT_EQ(repr_double(vp::central_meridian6(60)), "-3.0");
    EXPECT_EQ(vp::central_meridian3(40), 120);
    EXPECT_EQ(vp::central_meridian3(61), -177);
    EXPECT_EQ(vp::central_meridian3(120), 0);
    EXPECT_EQ(failure_of([] { vp::central_meridian6(0); }),
              "Invalid [zone: 0] parameter. Should be between 1 and 60.");
    EXPECT_EQ(failure_of([] { vp::central_meridian3(121); }),
              "Invalid [zone: 121] parameter. Should be between 1 and 120.");
}

TEST(GaussKruger, ForwardAndInverse) {
    auto fwd = [](long long crs, double lon, double lat) {
        const auto* k = vp::gauss_kruger_constants(crs);
        const double cm = vp::central_meridian6(vp::zone(lon, false));
        return pair_text(vp::gauss_kruger_forward(*k, a_of(crs), cm, lon, lat));
    };
    auto inv = [](std::optional<double> cm, double x, double y) {
        return pair_text(vp::gauss_kruger_inverse(*vp::gauss_kruger_constants(2000), a_of(2000), cm, x, y));
    };
    EXPECT_EQ(fwd(2000, 117.0, 30.0), "(20500000.0, 3320113.3978450345)");
    EXPECT_EQ(fwd(1980, 117.0, 30.0), "(20500000.0, 3320114.944995914)");
    EXPECT_EQ(fwd(1984, 117.0, 30.0), "(20500000.0, 3320113.3979405086)");
    EXPECT_EQ(fwd(2000, 118.0, 31.5), "(20595004.528446928, 3486844.426207504)");
    EXPECT_EQ(fwd(1954, 118.0, 31.5), "(20595006.124689505, 3486906.3560978738)");
    EXPECT_EQ(fwd(2000, 0.0, 10.0), "(170939.6398648793, 1107351.7948729305)");
    EXPECT_EQ(fwd(2000, 120.0, 30.0), "(21210474.536533944, 3323905.466439149)");
    EXPECT_EQ(fwd(2000, -75.0, 40.0), "(18500000.0, 4429529.0302366065)");
    EXPECT_EQ(inv({}, 3320113.3978450345, 20500000.0), "(117.0, 30.000000000000004)");
    EXPECT_EQ(inv(117.0, 3320113.3978450345, 500000.0), "(117.0, 30.000000000000004)");
    EXPECT_EQ(inv({}, 3320113.3978450345, 40500000.0), "(120.0, 30.000000000000004)");
    EXPECT_EQ(inv({}, 0.0, 20500000.0), "(117.0, 0.0)");
    EXPECT_EQ(repr_double(vp::gauss_kruger_inverse(*vp::gauss_kruger_constants(2000), a_of(2000), {},
                                                   4429529.0302366065, 18500000.0).first),
              "105.0");
    EXPECT_EQ(failure_of([&] { inv({}, 1.0, 400000.0); }), "Invalid [y] parameter.");
    EXPECT_EQ(failure_of([&] { inv({}, 1.0, 61500000.0); }),
              "Invalid [centralMeridian: 183.0] parameter. Should be between -180 and +180.");
    EXPECT_EQ(vp::gauss_kruger_constants(2001), nullptr);
}

TEST(GaussKruger, AbsurdNorthingsEnd) {
    // The footpoint iteration cycles for these northings; the bounded loop lets
    // the call return (a hang here is the failure).
    for (double x : {1e13, -3e13, 1e15, 1e300})
        vp::gauss_kruger_inverse(*vp::gauss_kruger_constants(2000), a_of(2000), 117.0, x, 500000.0);
}

TEST(WebMercator, ForwardAndInverse) {
    const double R = a_of(1984);
    EXPECT_EQ(pair_text(vp::web_mercator_forward(R, 116.391, 39.907)), "(12956586.852919903, 4852436.961991244)");
    EXPECT_EQ(pair_text(vp::web_mercator_inverse(R, 12956586.852919903, 4852436.961991244)),
              "(116.39099999999999, 39.90699999999998)");
    EXPECT_EQ(pair_text(vp::web_mercator_forward(R, 180.0, 0.0)), "(20037508.342789244, -7.081154551613622e-10)");
    EXPECT_EQ(pair_text(vp::web_mercator_inverse(R, 0.0, 0.0)), "(0.0, 0.0)");
    EXPECT_EQ(pair_text(vp::web_mercator_inverse(R, 20037508.342789244, 0.0)), "(180.00000000000003, 0.0)");
    EXPECT_EQ(pair_text(vp::web_mercator_forward(R, 0.0, 90.0)), "(0.0, 238107693.26496765)");
    EXPECT_EQ(failure_of([&] { vp::web_mercator_forward(R, 0.0, -90.0); }), "math:math domain error");
    EXPECT_EQ(failure_of([&] { vp::web_mercator_forward(R, 181.0, 0.0); }),
              "Invalid [longitude: 181.0] parameter. Should be between -180 and +180.");
}

TEST(Albers, DocumentedValues) {
    const double a = a_of(2000);
    const auto k = vp::albers_cone(a, 105.0, 0.0, 25.0, 47.0);
    EXPECT_EQ(pair_text(vp::albers_forward(k, 105.0, 105.0, 35.0)), "(0.0, 3754782.282344722)");
    EXPECT_EQ(pair_text(vp::albers_inverse(k, 105.0, 0.0, 3754782.282344722)), "(105.00000000000001, 35.00000000000001)");
    EXPECT_EQ(pair_text(vp::albers_forward(k, 105.0, 116.391, 39.907)), "(954211.9817958435, 4365827.073033846)");
    EXPECT_EQ(pair_text(vp::albers_inverse(k, 105.0, 954211.9817958435, 4365827.073033846)), "(116.39099999999999, 39.907)");
    const auto d = vp::albers_cone(a, 0.0, 0.0, 20.0, 50.0);
    EXPECT_EQ(pair_text(vp::albers_forward(d, 0.0, 10.0, 30.0)), "(935194.0490630298, 3291454.3383264104)");
    EXPECT_EQ(pair_text(vp::albers_inverse(d, 0.0, 935194.0490630298, 3291454.3383264104)), "(10.0, 29.999999999999986)");
    EXPECT_EQ(pair_text(vp::albers_forward(d, 0.0, 0.0, 0.0)), "(0.0, 0.0)");
    EXPECT_EQ(failure_of([&] { vp::albers_cone(a, 0.0, 0.0, 30.0, -30.0); }), "math:division by zero");
    EXPECT_EQ(failure_of([&] { vp::albers_cone(a, 0.0, 0.0, 95.0, 50.0); }),
              "Invalid [parallel1: 95.0] parameter. Should be between -90 and +90.");
}

TEST(Albers, SouthernConesRoundTrip) {
    struct Cone { double cm, origin, p1, p2; };
    for (const Cone& c : std::vector<Cone>{{0.0, 0.0, -20.0, -50.0}, {135.0, -30.0, -18.0, -36.0},
                                           {-60.0, -10.0, -5.0, -42.0}, {25.0, -80.0, -60.0, -85.0}}) {
        const auto k = vp::albers_cone(a_of(2000), c.cm, c.origin, c.p1, c.p2);
        ASSERT_LT(k.n, 0);
        for (double dlon : {-150.0, -40.0, 0.0, 15.5, 170.0})
            for (double lat : {-70.0, -33.3, -1.0, 10.0}) {
                const double lon = std::remainder(c.cm + dlon, 360.0);
                const auto xy = vp::albers_forward(k, c.cm, lon, lat);
                const auto back = vp::albers_inverse(k, c.cm, xy.first, xy.second);
                EXPECT_NEAR(std::remainder(back.first - lon, 360.0), 0.0, 1e-9) << c.p1 << " " << lon << " " << lat;
                EXPECT_NEAR(back.second, lat, 1e-9);
            }
    }
}

TEST(Lambert, DocumentedValues) {
    const double a = a_of(2000), f = f_of(2000);
    const auto k = vp::lambert_cone(a, f, -96.0, 23.0, 33.0, 45.0);
    EXPECT_EQ(pair_text(vp::lambert_forward(k, -96.0, -75.0, 35.0)), "(1894366.8236551185, 1564695.562833556)");
    EXPECT_EQ(pair_text(vp::lambert_inverse(k, -96.0, 1894366.8236551185, 1564695.562833556)), "(-75.0, 34.999999999925755)");
    const auto d = vp::lambert_cone(a, f, 0.0, 0.0, 20.0, 50.0);
    EXPECT_EQ(pair_text(vp::lambert_forward(d, 0.0, 10.0, 30.0)), "(934573.814284551, 3493040.4427996036)");
    EXPECT_EQ(pair_text(vp::lambert_inverse(d, 0.0, 934573.814284551, 3493040.4427996036)), "(10.0, 29.999999999893483)");
    EXPECT_EQ(pair_text(vp::lambert_forward(d, 0.0, 0.0, 0.0)), "(0.0, 0.0)");
    const auto b = vp::lambert_cone(a, f, 105.0, 0.0, 25.0, 47.0);
    EXPECT_EQ(pair_text(vp::lambert_forward(b, 105.0, 116.391, 39.907)), "(955932.3897597499, 4654425.0046645)");
    EXPECT_EQ(pair_text(vp::lambert_inverse(b, 105.0, 955932.3897597499, 4654425.0046645)), "(116.39099999999999, 39.90699999995388)");
    EXPECT_EQ(failure_of([&] { vp::lambert_cone(a, f, 0.0, 0.0, 30.0, 30.0); }), "math:division by zero");
    EXPECT_EQ(failure_of([&] { vp::lambert_cone(a, f, 0.0, 0.0, 20.0, -91.0); }),
              "Invalid [parallel2: -91.0] parameter. Should be between -90 and +90.");
}

TEST(Lambert, WideConesRoundTrip) {
    // Polar angles beyond ±90° (n·Δλ large) and cones on both sides of the equator.
    struct Cone { double cm, origin, p1, p2; };
    for (const Cone& c : std::vector<Cone>{{0.0, 0.0, 20.0, 50.0}, {0.0, 0.0, 60.0, 80.0},
                                           {100.0, -20.0, -30.0, -60.0}, {0.0, 0.0, -70.0, -85.0}}) {
        const auto k = vp::lambert_cone(a_of(2000), f_of(2000), c.cm, c.origin, c.p1, c.p2);
        for (double dlon : {-179.0, -120.0, 0.0, 45.0, 160.0, 179.0})
            for (double lat : {-60.0, 0.0, 35.0, 70.0}) {
                const double lon = std::remainder(c.cm + dlon, 360.0);
                const auto xy = vp::lambert_forward(k, c.cm, lon, lat);
                const auto back = vp::lambert_inverse(k, c.cm, xy.first, xy.second);
                EXPECT_NEAR(std::remainder(back.first - lon, 360.0), 0.0, 1e-8) << c.p1 << " " << lon << " " << lat;
                EXPECT_NEAR(back.second, lat, 1e-7);
            }
    }
}

TEST(Geodesic, Distances) {
    auto dist = [](double lon1, double lat1, double lon2, double lat2, long long crs) -> std::string {
        const auto p = vp::vincenty_iterate(f_of(crs), lat1, lat2, lon2 - lon1);
        if (p.outcome == vp::VincentyPass::Outcome::Coincident) return "0.0";
        if (p.outcome == vp::VincentyPass::Outcome::NoConvergence) return "None";
        return repr_double(vp::vincenty_distance(p, a_of(crs), f_of(crs)));
    };
    EXPECT_EQ(dist(0, 0, 1, 0, 1984), "111319.4907932264");  // equatorial: cos2SigmaM taken as 0
    EXPECT_EQ(dist(0, 0, 0, 1, 1984), "110574.38855796008");
    EXPECT_EQ(dist(0, 90, 0, -90, 1984), "20003931.458623584");
    EXPECT_EQ(dist(0, 0, 179.7, 0.5, 1984), "None");
    EXPECT_EQ(dist(1, 2, 1, 2, 1984), "0.0");
    // The last digits depend on the platform's math library.
    EXPECT_NEAR(std::stod(dist(108.9423662424, 34.2610116842, 116.3913112879, 39.9055966108, 1984)),
                910985.9111078943, 1e-6);
    EXPECT_NEAR(std::stod(dist(108.9423662424, 34.2610116842, 116.3913112879, 39.9055966108, 1954)),
                911001.44267701, 1e-6);
    EXPECT_NEAR(std::stod(dist(0, 0, 360, 0, 1984)), 1.557e-09, 1e-12);
}

TEST(InterpreterMath, RefusalsMatchTheInterpreter) {
    using vp::MathOp;
    struct Case { std::function<void()> fn; MathOp op; vz::ErrorKind kind; };
    const std::vector<Case> cases = {
        {[] { vp::im::div(1.0, -0.0); }, MathOp::Divide, vz::ErrorKind::ZeroDivisionError},
        {[] { vp::im::sqrt(-1e-300); }, MathOp::Sqrt, vz::ErrorKind::ValueError},
        {[] { vp::im::log(0.0); }, MathOp::Log, vz::ErrorKind::ValueError},
        {[] { vp::im::log(-INFINITY); }, MathOp::Log, vz::ErrorKind::ValueError},
        {[] { vp::im::asin(1.0000000000000002); }, MathOp::Asin, vz::ErrorKind::ValueError},
        {[] { vp::im::tan(INFINITY); }, MathOp::Tan, vz::ErrorKind::ValueError},
        {[] { vp::im::exp(710.0); }, MathOp::Exp, vz::ErrorKind::OverflowError},
        {[] { vp::im::pow(-8.0, 1.0 / 3); }, MathOp::Pow, vz::ErrorKind::ValueError},
        {[] { vp::im::pow(0.0, -1.0); }, MathOp::Pow, vz::ErrorKind::ValueError},
        {[] { vp::im::pow(10.0, 400.0); }, MathOp::Pow, vz::ErrorKind::OverflowError},
        {[] { vp::im::square(1e200); }, MathOp::Power, vz::ErrorKind::OverflowError},
        {[] { vp::im::floor_int(NAN); }, MathOp::Floor, vz::ErrorKind::ValueError},
        {[] { vp::im::floor_int(-INFINITY); }, MathOp::Floor, vz::ErrorKind::OverflowError},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        try {
            cases[i].fn();
            ADD_FAILURE() << "case " << i << " did not fail";
        } catch (const vp::MathFailure& e) {
            EXPECT_EQ(e.op(), cases[i].op) << i;
            EXPECT_EQ(e.kind(), cases[i].kind) << i;
        }
    }
    // Values the interpreter accepts pass through unchanged.
    EXPECT_TRUE(std::isnan(vp::im::log(NAN)));
    EXPECT_EQ(vp::im::log(INFINITY), INFINITY);
    EXPECT_EQ(vp::im::pow(NAN, 0.0), 1.0);
    EXPECT_EQ(vp::im::pow(INFINITY, -3.0), 0.0);
    EXPECT_EQ(vp::im::square(INFINITY), INFINITY);
    EXPECT_EQ(repr_double(vp::im::mod(-0.1 + 360.0, 360.0)), "359.9");
    EXPECT_EQ(repr_double(vp::im::floordiv(-7.0, 2.0)), "-4.0");
    EXPECT_EQ(repr_double(vp::im::mod(-0.0, 360.0)), "0.0");
}
