#include "projection/gauss_kruger.hpp"

#include <array>
#include <cmath>

#include "base/failure.hpp"
#include "projection/ellipsoid.hpp"
#include "projection/interp_math.hpp"

namespace vz::projection {
namespace {

constexpr std::array<GaussKrugerConstants, 4> kConstants{{
    {1954, 0.006693421622965863, 0.006738525414683408, 1.00505177390264, 0.00253118883004163,
     2.65613240640923e-06, 3.46857013689054e-09, 4.91369956981997e-12, 7.25789039272222e-15,
     1.07308289277072e-17},
    {1980, 0.006694384999587975, 0.00673950181947295, 1.00505250559297, 0.00253155620900067,
     2.65690155540383e-06, 3.47007559905791e-09, 4.91654216666523e-12, 7.26313725279036e-15,
     1.07400991193685e-17},
    {1984, 0.006694379990096569, 0.006739496742231083, 1.00505250178823, 0.00253155429865335,
     2.65689755559121e-06, 3.47006776962726e-09, 4.91652738216042e-12, 7.2631099616205e-15,
     1.07400508977617e-17},
    {2000, 0.0066943800229006855, 0.006739496775478855, 1.00505250181315, 0.00253155431116305,
     2.65689758178354e-06, 3.47006782089741e-09, 4.91652747897505e-12, 7.26311014033353e-15,
     1.07400512135351e-17},
}};

// Sines (or cosines) of 2B, 4B, … 12B.
using Multiples = std::array<double, 6>;

// S(B), the meridian arc divided by a(1 − e²), from the sines of the multiples.
double arc(const GaussKrugerConstants& k, double B, const Multiples& s) {
    return k.a1 * B - k.b1 * s[0] + k.c1 * s[1] - k.d1 * s[2] + k.e1 * s[3] - k.f1 * s[4] + k.g1 * s[5];
}

double arc(const GaussKrugerConstants& k, double B) {
    Multiples s;
    for (int i = 0; i < 6; ++i) s[i] = im::sin((2 * (i + 1)) * B);
    return arc(k, B, s);
}

// S′(B) from the cosines of the multiples; the products 2·b1 … 12·g1 are
// rounded to doubles before use.
double arc_derivative(const GaussKrugerConstants& k, const Multiples& c) {
    const double b2 = 2 * k.b1, c4 = 4 * k.c1, d6 = 6 * k.d1, e8 = 8 * k.e1, f10 = 10 * k.f1,
                 g12 = 12 * k.g1;
    return k.a1 - b2 * c[0] + c4 * c[1] - d6 * c[2] + e8 * c[3] - f10 * c[4] + g12 * c[5];
}

}  // namespace

const GaussKrugerConstants* gauss_kruger_constants(long long crs) {
    for (const auto& k : kConstants)
        if (k.code == crs) return &k;
    return nullptr;
}

std::pair<double, double> gauss_kruger_inverse(const GaussKrugerConstants& k, double a,
                                               std::optional<double> central_meridian,
                                               double x, double y) {
    bool have_zone = false, three_degree = false;
    double zone = 0.0;  // an integral value
    if (y >= 1000000) {
        zone = im::floor_int(im::div(y, 1000000));
        have_zone = true;
        if (zone > 30 && !central_meridian) three_degree = true;
        y -= zone * 1000000.0;
    }
    double cm;
    if (central_meridian) {
        cm = *central_meridian;
    } else {
        if (!have_zone) fail("Invalid [y] parameter.");
        // The meridian is whole-number arithmetic on the zone. Doubles give
        // the same value: a 6° zone is at most 30, so zone × 6 - 3 is exact,
        // and zone × 3 is one correctly rounded product, as converting the
        // exact whole-number product to a float would give.
        cm = three_degree ? zone * 3 : zone * 6 - 3;
    }
    check_central_meridian(cm);
    if (y > 0) y -= 500000.0;

    const double e12 = k.e12;
    const double a0 = a * (1 - e12);
    double b0 = im::div(x, a * (1 - e12)) * k.a1;
    double bf = 0.0;
    const double delta = 2.777777777777778e-09 * im::kPi / 180;
    constexpr double kSmallStep = 1e-6, kSmallArc = 100.0;
    // Newton steps on the arc series. The loop ends when the test fails,
    // which includes NaN; the bound only matters for absurd northings, where
    // the iteration cycles instead of converging.
    int steps = 0;
    while (std::fabs(bf - b0) > delta) {
        if (steps == kGaussKrugerMaxSteps) {
            bf = b0;  // carry on from the latest estimate
            break;
        }
        const double step = b0 - bf;
        bf = b0;
        // After a step below kSmallStep the next step is certain to pass the
        // test, so it is not taken: the result is bf either way. Newton's next
        // step is at most C·step² with C = max|S″| / (2 min S′) below 0.0052
        // for every B (the series' terms beyond a1·B are tiny), under 1e-14
        // here; the rounding of the arc and of the sum moves it by under 1e-12
        // while |bf| < kSmallArc. Both are far below delta (4.8e-11).
        if (steps > 0 && std::fabs(step) < kSmallStep && std::fabs(bf) < kSmallArc) break;
        // Sine and cosine of each multiple of bf from one sincos() call.
        Multiples sines, cosines;
        for (int i = 0; i < 6; ++i) im::sin_cos((2 * (i + 1)) * bf, sines[i], cosines[i]);
        const double fb = a0 * arc(k, bf, sines);
        const double fb1 = a0 * arc_derivative(k, cosines);
        b0 = bf + im::div(x - fb, fb1);
        ++steps;
    }

    const double sin_bf = im::sin(bf), cos_bf = im::cos(bf);
    const double W = im::sqrt(1 - e12 * sin_bf * sin_bf);
    const double N = im::div(a, W);
    const double t = im::tan(bf);
    const double t2 = t * t;
    const double t4 = t2 * t2;
    const double eta2 = k.e22 * cos_bf * cos_bf;
    const double u = im::div(y, N);
    const double u2 = u * u;
    const double dl = im::div(u * (1 - (1 + 2 * t2 + eta2) * u2 / 6 +
                                   (5 + 28 * t2 + 24 * t4 + 6 * eta2 + 8 * eta2 * t2) * u2 * u2 / 120),
                              cos_bf);
    const double longitude = cm + dl * 180 / im::kPi;
    const double M2 = im::div(2 * a0, im::pow(W, 3));
    const double lat = bf - im::div(t, M2) * y * u *
                                (1 - (5 + 3 * t2 + eta2 - 9 * eta2 * t2) * u2 / 12 +
                                 (61 + 90 * t2 + 45 * t4) * u2 * u2 / 360);
    return {longitude, lat * 180 / im::kPi};
}

std::pair<double, double> gauss_kruger_forward(const GaussKrugerConstants& k, double a,
                                               double central_meridian,
                                               double longitude, double latitude) {
    // The 6° zone written in front of the easting, whatever the central meridian.
    double zone = 0.0;
    if (longitude > 0)
        zone = im::floor_int(longitude / 6) + 1;
    else if (longitude < 0)
        zone = im::floor_int((longitude + 180) / 6.0) + 1;

    check_central_meridian(central_meridian);
    check_longitude(longitude);
    check_latitude(latitude);

    const double e12 = k.e12;
    const double b = latitude * im::kPi / 180;
    const double l = (longitude - central_meridian) * im::kPi / 180;
    const double l2 = l * l;
    const double t = im::tan(b);
    const double t2 = t * t;
    const double t4 = t2 * t2;
    const double c = im::cos(b);
    const double c2 = c * c;
    const double eta2 = k.e22 * c2;
    const double W = im::sqrt(1 - e12 * im::pow(im::sin(b), 2));
    const double X =
        a * ((1 - e12) * arc(k, b) +
             im::div(t * c2 * l2 *
                         (0.5 + c2 * l2 * ((5 - t2 + 9 * eta2 + 4 * eta2 * eta2) / 24 +
                                           (61 - 58 * t2 + t4) * c2 * l2 / 720)),
                     W));
    const double Y = (zone * 1000000.0 + 500000.0) +
                     im::div(a * l * c *
                                 (1 + c2 * l2 * ((1 - t2 + eta2) / 6 +
                                                 (5 - 18 * t2 + t4 + 14 * eta2 - 58 * eta2 * t2) *
                                                     c2 * l2 / 120)),
                             W);
    return {Y, X};
}

}  // namespace vz::projection
