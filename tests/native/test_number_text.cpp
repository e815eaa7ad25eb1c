/*
 * Checks the number-to-text helpers against the interpreter's float behaviour. repr_double and
 * repr_double_general must give the shortest text that reads back to the same double, and
 * format_fixed rounds the exact binary value. round_double must match round(), including its
 * overflow, and pad_int puts zeros ahead of the sign. Fixed cases cover the points where the
 * notation switches, signed zeros and non-finite values. An optional file of sampled bit patterns,
 * named by VZ_FLOAT_SAMPLES, widens the same comparisons.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "base/failure.hpp"
#include "base/number_text.hpp"

using vz::text::format_fixed;
using vz::text::pad_int;
using vz::text::repr_double;
using vz::text::round_double;

TEST(Repr, FollowsTheInterpretersNotation) {
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},          {-0.0, "-0.0"},       {1.0, "1.0"},         {120.0, "120.0"},
        {0.1, "0.1"},          {1e-05, "1e-05"},     {0.0001, "0.0001"},   {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},                {123456789012345678.0, "1.2345678901234568e+17"},
        {5e-324, "5e-324"},    {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-2.5, "-2.5"},        {1e100, "1e+100"},    {9007199254740993.0, "9007199254740992.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    // The notation switches to an exponent below 1e-4 and from 1e16 up. 9007199254740993 is not
    // representable and reads as 2^53, printed 9007199254740992.0.
    for (const auto& c : cases) EXPECT_EQ(repr_double(c.x), c.text) << c.text;
}

TEST(Repr, SeventeenDigitsAtEveryPointPosition) {
    // Texts the interpreter wrote: the longest digit strings, with the point
    // (or the exponent) at each place the layout distinguishes.
    for (const char* text :
         {"2.8795904506174283e-05", "0.00031851086931769984", "0.0012182877362171545", "0.016166549078625643",
          "0.29332927422897287", "6.2676935846553565", "43.490422316762775", "141.30396728942856",
          "5030.6957491179855", "27932.949973563627", "195998.05100904626", "1290036.6292717392",
          "27137782.253005024", "151899998.19376704", "1104234694.3089015", "65656267219.435715",
          "247823005822.96484", "5791121757978.1455", "13062817096706.777", "366967666558344.25",
          "4806619032844051.0", "2.8939730896113484e+16", "-0.30000000000000004", "-1.7976931348623157e+308"}) {
        // Each text is read with strtod and must come back unchanged from both printers. The
        // general one writes into a kReprMax buffer and returns the length used.
        const double x = std::strtod(text, nullptr);
        EXPECT_EQ(repr_double(x), text);
        char general[vz::text::kReprMax];
        EXPECT_EQ(std::string(general, vz::text::repr_double_general(x, general)), text);
    }
}

TEST(FormatFixed, RoundsTheExactBinaryValue) {
    // 0.125 is exact in binary, so its tie goes to the even 0.12, while 0.375 goes to 0.38.
    EXPECT_EQ(format_fixed(0.125, 2), "0.12");    // exact tie: to even
    EXPECT_EQ(format_fixed(0.375, 2), "0.38");
    EXPECT_EQ(format_fixed(2.675, 2), "2.67");    // 2.67499999...
    EXPECT_EQ(format_fixed(-0.0, 3), "-0.000");
    EXPECT_EQ(format_fixed(1e22, 1), "10000000000000000000000.0");
    EXPECT_EQ(format_fixed(std::nan(""), 2), "nan");
}

TEST(RoundDouble, MatchesTheInterpretersRound) {
    // 2.675 is stored just below itself, so it rounds down to 2.67.
    EXPECT_EQ(round_double(2.675, 2), 2.67);
    // Ties go to even: 0.5 gives 0.0, 1.5 gives 2.0, and at -2 digits 1250 gives 1200 while 1350
    // gives 1400.
    EXPECT_EQ(round_double(0.5, 0), 0.0);
    EXPECT_EQ(round_double(1.5, 0), 2.0);
    EXPECT_EQ(round_double(1250.0, -2), 1200.0);
    EXPECT_EQ(round_double(1350.0, -2), 1400.0);
    EXPECT_EQ(round_double(1250.0000001, -2), 1300.0);
    EXPECT_EQ(round_double(-1250.0, -2), -1200.0);
    // The sign of zero survives: -0.4 gives -0.0, and -5 at -400 digits gives -0.0.
    EXPECT_TRUE(std::signbit(round_double(-0.4, 0)));
    EXPECT_EQ(round_double(123.456, 400), 123.456);
    EXPECT_TRUE(std::signbit(round_double(-5.0, -400)));
    // Rounding the largest double to -308 digits goes past the double range and must throw.
    EXPECT_THROW(round_double(1.7976931348623157e308, -308), vz::Failure);
}

TEST(PadInt, PadsWithZerosBeforeTheSign) {
    // The width counts the sign, and the zeros go before it, so -5 at width 3 is 0-5.
    EXPECT_EQ(pad_int(5, 3), "005");
    EXPECT_EQ(pad_int(1234, 3), "1234");
    EXPECT_EQ(pad_int(-5, 3), "0-5");
}

// Compares with texts the interpreter wrote (tests/native/float_samples.py),
// when the test command provides them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

TEST(NumberTextAgainstInterpreter, RandomBitPatterns) {
    const char* path = std::getenv("VZ_FLOAT_SAMPLES");
    // Without the variable the comparison is skipped, not failed.
    if (!path) GTEST_SKIP() << "VZ_FLOAT_SAMPLES not set";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::string line;
    long checked = 0;
    const int fixed_digits[] = {0, 1, 3, 6};
    const int round_digits[] = {-2, 0, 2, 5};
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string hex, repr;
        // Each line holds the hex bits and the repr. Four fixed texts follow for 0, 1, 3 and 6
        // digits, then four round texts for -2, 0, 2 and 5 digits, each either a repr or
        // OverflowError.
        f >> hex >> repr;
        std::uint64_t bits = std::stoull(hex, nullptr, 16);
        double x;
        // memcpy turns the 64 bits into the double without a type-punning cast.
        std::memcpy(&x, &bits, sizeof x);
        ASSERT_EQ(repr_double(x), repr) << hex;
        char general[vz::text::kReprMax];
        ASSERT_EQ(std::string(general, vz::text::repr_double_general(x, general)), repr) << hex << " general";
        for (int n : fixed_digits) {
            std::string expected;
            f >> expected;
            ASSERT_EQ(format_fixed(x, n), expected) << hex << " .f" << n;
        }
        for (int n : round_digits) {
            std::string expected;
            f >> expected;
            if (expected == "OverflowError") {
                EXPECT_THROW(round_double(x, n), vz::Failure) << hex;
            } else {
                // Results are compared through repr, so a one-ulp drift or a wrong zero sign
                // fails.
                ASSERT_EQ(repr_double(round_double(x, n)), expected) << hex << " round " << n;
            }
        }
        ++checked;
    }
    // Requiring more than 1000 checked lines makes an empty or truncated file fail.
    EXPECT_GT(checked, 1000);
}
