/*
 * Tests the event-driven JSON reader, the JSON string escaper and the fast double formatter. A
 * Recorder handler turns each parse event into a short token, so a whole parse can be checked
 * against one expected string, and read() returns "refused" whenever read_json fails. The cases
 * cover accepted values, including the NaN and Infinity literals and escape decoding, and a set of
 * inputs the reader must reject. The formatter test compares append_repr with repr_double_general
 * over random and hand-picked doubles.
 */
#include <gtest/gtest.h>

#include "base/json_text.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "base/number_text.hpp"
#include "geometry/geometry_json.hpp"

namespace g = vz::geometry;

namespace {

// Writes the events back as compact text, strings in brackets.
class Recorder : public g::JsonHandler {
public:
    // Each token is followed by one space, so every expected string ends with a trailing space.
    std::string out;
    bool begin_array() override { return put("["); }
    bool end_array() override { return put("]"); }
    bool begin_object() override { return put("{"); }
    bool end_object() override { return put("}"); }
    bool key(std::string_view s) override { return put("k<" + std::string(s) + ">"); }
    bool string(std::string_view s) override { return put("s<" + std::string(s) + ">"); }
    // Int numbers print their integer, and all others go through std::to_string of the double,
    // which gives six decimals: -2.5e1 becomes f-25.000000.
    bool number(const g::Number& n) override {
        return put(n.kind == g::NumberKind::Int ? "i" + std::to_string(n.i) : "f" + std::to_string(n.f));
    }
    bool null() override { return put("null"); }
    bool boolean(bool v) override { return put(v ? "T" : "F"); }

private:
    // Every handler method returns true through here, so a refusal can only come from the reader
    // itself and never from the handler.
    bool put(const std::string& s) {
        out += s + " ";
        return true;
    }
};

// depth is the nesting limit passed to read_json. With the default of 10, the eleven nested arrays
// in the refusal list are rejected.
std::string read(std::string_view text, int depth = 10) {
    Recorder r;
    return g::read_json(text, r, depth) ? r.out : "refused";
}

}  // namespace

TEST(GeometryJson, ReadsValues) {
    EXPECT_EQ(read(" {\"a\": [1, -2.5e1, NaN, -Infinity], \"b\": {}} \n"),
              "{ k<a> [ i1 f-25.000000 fnan f-inf ] k<b> { } } ");
    EXPECT_EQ(read("[true,false,null,\"\"]"), "[ T F null s<> ] ");
    // Escapes; a surrogate pair joins, a lone surrogate stays as its three bytes.
    EXPECT_EQ(read(R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\udc80"])"),
              "[ s<\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80\xed\xb2\x80> ] ");
}

TEST(GeometryJson, RefusesWhatTheInterpreterMustJudge) {
    // Each input breaks a different rule: a trailing comma, a missing separator, a missing colon,
    // a non-string key, a leading zero, a bare dot, a lone minus, lowercase nan, a raw control
    // byte, an unknown escape, a bad hex digit, a byte order mark, a second top-level value, an
    // unclosed array, a 19-digit integer, and nesting past the limit.
    for (const char* text : {"", "[1,]", "[1 2]", "{\"a\" 1}", "{1: 2}", "[01]", "[1.]", "[-]", "[nan]",
                             "[\"\x01\"]", "[\"\\x\"]", "[\"\\u12G4\"]", "\xef\xbb\xbf[]", "[] []", "[",
                             "[1234567890123456789]", "[[[[[[[[[[[1]]]]]]]]]]]"}) {
        EXPECT_EQ(read(text), "refused") << text;
    }
    // Both this number and the 19-digit one fit in a signed 64-bit integer, so the refusal above
    // rests on the digit count, not on int64 range.
    EXPECT_EQ(read("[123456789012345678]"), "[ i123456789012345678 ] ");
}

TEST(GeometryJson, EscapesStringsAsTheWriter) {
    std::string out;
    vz::text::append_json_string(out, "a\"b\\c\n\t\x01\x1f\x7f \xe5\x90\x8d");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f\x7f \xe5\x90\x8d\"");
}

TEST(GeometryJson, FloatReprMatchesTheGeneralFormatter) {
    std::mt19937_64 rng(12345);
    auto check = [](double x) {
        std::string fast;
        vz::text::append_repr(fast, x);
        // repr_double_general fills a kReprMax buffer and returns the number of characters
        // written.
        char general[vz::text::kReprMax];
        ASSERT_EQ(fast, std::string(general, vz::text::repr_double_general(x, general))) << x;
    };
    char text[64];
    for (int i = 0; i < 400000; ++i) {
        // Short decimals at every magnitude the short path serves, and beyond.
        const int digits = 1 + static_cast<int>(rng() % 17);
        const int exponent = -7 + static_cast<int>(rng() % 25);
        const unsigned long long mant = rng() % 100000000000000000ULL;
        // The value is mant mod 10^digits scaled down by 10^digits and then by 10^exponent. For
        // example, 456 with digits 3 and exponent 2 gives "456e-1", which is 45.6.
        std::snprintf(text, sizeof text, "%llue%d", mant % static_cast<unsigned long long>(std::pow(10.0, digits)),
                      exponent - digits);
        check(std::strtod(text, nullptr));
        check(-std::strtod(text, nullptr));
        // Arbitrary bit patterns and integers.
        const std::uint64_t bits = rng();
        double y;
        // Reinterpreting random bits also reaches NaNs, infinities and subnormals.
        std::memcpy(&y, &bits, sizeof y);
        check(y);
        // Shifting by 0 to 63 bits gives integers of every length, many of them above 2^53, where
        // the conversion to double rounds.
        check(static_cast<double>(rng() >> (rng() % 64)));
        // 53 random bits convert to double exactly and are then scaled down by up to 2^-79.
        check(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80)));
    }
    // These values sit at and just below 1e-4 and 1e15, at 2^50 and half below it, and include
    // both signed zeros.
    for (double x : {1e-4, 9.999999999999999e-05, 1e15, 999999999999999.9, 0.1, 0.3, 2.0 / 3.0, 116.391234,
                     1125899906842624.0, 1125899906842623.5, 0.0, -0.0, 123456789012345.6}) {
        check(x);
    }
}
