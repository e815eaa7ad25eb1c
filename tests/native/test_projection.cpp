// Projection cores where the extension cannot reach them: the number readers'
// shortcuts against their slow paths, and the arithmetic refusals. Values are
// compared through the interpreter's float text, so a one-ulp drift fails.
// The projections themselves are checked through the module, under the
// sanitizers as well.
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

// Builds a Text4 from the data pointer and length of s.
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

double f_of(long long code) {
    // Linear scan by datum code. A missing code returns 0, which shows up as a wrong text rather
    // than a crash.
    for (const auto& g : vp::kDatumTable)
        if (g.code == code) return g.f;
    return 0;
}

}  // namespace

TEST(Datum, FlatteningsAreTheNearestDoubles) {
    // Each flattening must print exactly this shortest text, so even a one-ulp difference fails.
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
    // Here 400 is Invalid while 365.5 gets the range message. Exponent notation, empty text, an
    // extra point, a leading mark and inner blanks are also refused.
    for (std::u32string bad : {U"400", U"1e-07", U"", U"١٢", U"12.5.", U"°12", U"12 5", U"nan"})
        EXPECT_EQ(failure_of([&] { vp::deg_to_parts(t4(bad)); }), invalid);
    EXPECT_EQ(failure_of([] { vp::deg_to_parts(t4(U"365.5")); }),
              "[365.5] should be between [-360 ～ +360] in [deg] parameter.");
}

TEST(Angle, TextToDegrees) {
    struct Case { std::u32string text; std::string want; };
    // The packed form ends in two minute digits and two second digits, so 1203030.5 is 120 + 30/60
    // + 30.5/3600 = 120.50847222222222. Empty text gives 0.0 and a lone minus gives -0.0.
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
    // Among these, 61 minutes is refused although 60 is accepted, and the packed 4203000 is
    // Invalid while 3650000 gets the range message.
    for (std::u32string bad : {U"x", U"1234", U"12345678", U"1206100", U"4203000", U"30′20°",
                               U"61′", U"٦٠′", U"1°1°", U"- 5", U"2.5′"})
        EXPECT_EQ(failure_of([&] { vp::dms_to_deg(t4(bad)); }), invalid);
    EXPECT_EQ(failure_of([] { vp::dms_to_deg(t4(U"3650000")); }),
              "[3650000] should be between [-360 ～ +360] in [dms] parameter.");
    // A second degree mark makes the text Invalid before its value is range-checked, whereas plain
    // -399° gets the range message.
    EXPECT_EQ(failure_of([] { vp::dms_to_deg(t4(U"-399°度")); }), invalid);
    EXPECT_EQ(failure_of([] { vp::dms_to_deg(t4(U"-399°")); }),
              "[-399°] should be between [-360 ～ +360] in [dms] parameter.");
}

TEST(Angle, FloatsReadLikeTheirText) {
    // A float argument takes a shortcut past its text; the outcome must be that
    // of reading the interpreter's text of it, near the notation's limits too.
    std::mt19937_64 rng(42);
    // The list holds hand-picked limits, 20000 uniform values around the accepted range and 20000
    // random bit patterns, which bring in NaNs, infinities and subnormals. The fixed seed makes
    // every run the same.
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
        // Both paths must fail with the same text or both succeed; on success their formatted
        // parts must match too.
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
        // Each text has an integer below 400 and up to 29 fraction digits, sometimes with a bare
        // trailing point. from_chars reads the same text without that point to give the expected
        // double, and values above 360 are skipped.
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
        // Exact equality is required, not a tolerance.
        ASSERT_EQ(vp::dms_to_deg(t4(text)), want) << digits;
    }
}

TEST(Angle, AllStringWidthsAgree) {
    const std::u32string wide = U"120度30分15.5秒";
    std::u16string mid(wide.begin(), wide.end());
    std::basic_string<std::uint8_t> narrow = {' ', '1', '2', '0', '.', '5', 0xB0, 0xA0};
    // The same text as UTF-16 and as UTF-32 must give the same degrees.
    EXPECT_EQ(vp::dms_to_deg(vp::Text2(mid.data(), mid.size())), vp::dms_to_deg(t4(wide)));
    // Two non-ASCII bytes after 120.5 in narrow text must still read as 120.5.
    EXPECT_EQ(vp::dms_to_deg(vp::Text1(narrow.data(), narrow.size())), 120.5);
    // 120 + 30/60 + 15.5/3600 is 120.50430…, which rounds to 120.5043 at four digits.
    EXPECT_EQ(repr_double(vp::round_to(vp::dms_to_deg(t4(wide)), 4)), "120.5043");
}

TEST(InterpreterMath, RefusalsMatchTheInterpreter) {
    using vp::MathOp;
    struct Case { std::function<void()> fn; MathOp op; vz::ErrorKind kind; };
    // Each operation must throw MathFailure carrying the operation and the interpreter's error
    // kind. Dividing by -0.0 is a zero division, and exp(710) exceeds the largest double. A
    // negative base with a fractional power is a ValueError, and squaring 1e200 overflows as
    // Power.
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
            // A case that returns normally is recorded as a failure instead of being skipped.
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
    // Floor division rounds toward negative infinity, so -7 // 2 is -4. A modulo takes the
    // divisor's sign, so -0.0 mod 360 prints 0.0.
    EXPECT_EQ(repr_double(vp::im::mod(-0.1 + 360.0, 360.0)), "359.9");
    EXPECT_EQ(repr_double(vp::im::floordiv(-7.0, 2.0)), "-4.0");
    EXPECT_EQ(repr_double(vp::im::mod(-0.0, 360.0)), "0.0");
}
