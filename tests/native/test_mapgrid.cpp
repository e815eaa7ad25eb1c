// Sheet numbering core where the module cannot reach it or cannot show it:
// positions at the edges of the number range, code scanning and grid walking
// details, the scale tables. Worked values are checked through the module.
#include <gtest/gtest.h>

#include "base/float_ops.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/failure.hpp"
#include "mapgrid/grid.hpp"
#include "mapgrid/sheet.hpp"

namespace mg = vz::mapgrid;

namespace {

// Runs fn and returns the message of the vz::Failure it throws, also checking that the failure's
// kind is Exception. If fn returns normally the sentinel "(no failure)" comes back, so a
// comparison fails with a readable value. Other exception types are not caught and leave the test.
std::string failure_of(auto&& fn) {
    try {
        fn();
    } catch (const vz::Failure& f) {
        EXPECT_EQ(f.kind(), vz::ErrorKind::Exception);
        return f.message();
    }
    return "(no failure)";
}

// Edges are compared with exact equality, not a tolerance, so any floating drift between map() and
// parse() fails; what labels each assertion.
void expect_same(const mg::Boundary& a, const mg::Boundary& b, const std::string& what) {
    EXPECT_EQ(a.north, b.north) << what;
    EXPECT_EQ(a.south, b.south) << what;
    EXPECT_EQ(a.west, b.west) << what;
    EXPECT_EQ(a.east, b.east) << what;
}

// map() at every scale, then parse() of both codes gives back scale and bounds.
void expect_round_trip(double lon, double lat) {
    // For every scale entry the point is mapped, then both codes are parsed. Each must name the
    // same scale and a boundary equal, edge by edge, to the one map() computed. The label carries
    // position and scale so a failing case can be identified.
    for (const mg::ScaleInfo& s : mg::kScales) {
        std::string what = std::to_string(lon) + "," + std::to_string(lat) + " @" + std::to_string(s.scale);
        mg::MapResult m = mg::map(lon, lat, s.scale);
        for (std::string_view code : {m.new_code.view(), m.old_code.view()}) {
            mg::ParseResult p = mg::parse(code);
            EXPECT_EQ(p.scale, s.scale) << what << " " << code;
            expect_same(p.boundary, m.boundary, what + " " + std::string(code));
        }
    }
}

}  // namespace

TEST(MapGridMap, EdgePositionsNameRealSheets) {
    // tiny is far below any sheet size and denorm_min is the smallest positive subnormal. Negated,
    // they put a point a hair south of the equator or west of the prime meridian, where a sign
    // test and a floor division can disagree about the sheet.
    const double tiny = 1e-17, denormal = std::numeric_limits<double>::denorm_min();
    const std::vector<std::pair<double, double>> positions = {
        {101, -tiny},      {-tiny, 37},       {-denormal, 37},   {101, -denormal},
        {101, -36},        {101, -4},         {101, -88},        {-180, -90},
        {179.99999999999997, 89.99999999999999}, {101, 39.99999999999999},
        {-48.00000000000001, 37},  // 1:200,000 zone just west of a zone meridian
        {-136.32291666666674, 1.5416666666666665},  // 1:5,000 / 1:2,000 rounding
        {-127.51562499999997, -2.5208333333333335}, {0, 0}, {-0.0, -0.0},
    };
    // Every listed position goes through the round trip at every scale.
    for (auto [lon, lat] : positions) expect_round_trip(lon, lat);

    // The southern multiple of 4 keeps the 1:1,000,000 sheet below the parallel
    // and takes its northern row.
    mg::MapResult m = mg::map(101, -36, 500000);
    // The expected new code keeps the S prefix, row J and column 47, then scale letter B with its
    // two three-digit row and column fields.
    EXPECT_EQ(m.new_code.view(), "SJ47B001002");
    EXPECT_EQ(m.old_code.view(), "SJ-47-B");
    EXPECT_EQ(m.boundary.north, -36.0);
    // A latitude of -1e-17 is negative, so even at 1:500 the code takes the southern S prefix.
    EXPECT_EQ(mg::map(101, -tiny, 500).new_code.view(), "SA47K00011921");
    // Just west of longitude 0 the point lands in column 30, not 31.
    EXPECT_EQ(mg::map(-tiny, 37, 500).new_code.view(), "J30K17282304");
    // Just west of -48 the point stays in column 22 and is not pushed over into column 23.
    EXPECT_EQ(mg::map(-48.00000000000001, 37, 200000).old_code.view(), "J-22-(30)");
}

TEST(MapGridParse, Refusals) {
    // Each input is paired with its exact message. Codes with no 1:1,000,000 sheet are "Unable to
    // recognize" and malformed ones are "Invalid". A field out of range names the field and its
    // bounds: at scale K the column 2305 exceeds 2304, while at scale J the limit is 1152.
    const std::pair<const char*, const char*> table[] = {
        {"J61", "Unable to recognize [code] parameter."},
        {"X47", "Unable to recognize [code] parameter."},
        {"J4", "Unable to recognize [code] parameter."},
        {"", "Unable to recognize [code] parameter."},
        {"J47X", "Invalid [code] parameter."},
        {"*J47", "Invalid [code] parameter."},
        {"\xE2\x84\xAA" "47", "Invalid [code] parameter."},  // Kelvin sign as row letter
        {"J47B000001", "[000 001] should be greater than 0 in [code] parameter."},
        {"J47B003001", "[003] should be between [1\xEF\xBD\x9E" "2] in [code] parameter."},
        {"J47K23052000", "[2305] should be between [1\xEF\xBD\x9E" "2304] in [code] parameter."},
        {"J47J20001000", "[2000] should be between [1\xEF\xBD\x9E" "1152] in [code] parameter."},
        {"J47\xE2\x84\xAA" "00010001", "[\xE2\x84\xAA] should be one of [BCDEFGHIJK] in [code] parameter."},
        {"J-47-[17]", "[17] should be between [1\xEF\xBD\x9E" "16] in [code] parameter."},
        {"J-47-(37)", "[37] should be between [1\xEF\xBD\x9E" "36] in [code] parameter."},
        {"J-47-145", "[145] should be between [1\xEF\xBD\x9E" "144] in [code] parameter."},
        {"J-47-000", "[000] should be between [1\xEF\xBD\x9E" "144] in [code] parameter."},
        {"J-47-107-(65)", "[65] should be between [1\xEF\xBD\x9E" "64] in [code] parameter."},
        {"J-47-107-C-5", "[J-47-107-C-5] should be between [1\xEF\xBD\x9E" "4] in [code] parameter."},
        {"J-47-107-(57)-e", "Invalid [code] parameter."},
        {"J-47-107-(57)-c-0", "Invalid [code] parameter."},
    };
    // A code that parses without failing yields "(no failure)" and mismatches its expected
    // message.
    for (auto [code, message] : table) EXPECT_EQ(failure_of([&] { mg::parse(code); }), message) << code;
}

TEST(MapGridParse, CaseSpacesLinesAndUnicodeDigits) {
    // Each input must parse to the given scale denominator. Accepted forms: lower case, a leading
    // N, surrounding blanks, inner spaces or hyphens, codes inside multi-line text, and decimal
    // digits from other scripts.
    const std::pair<const char*, int> table[] = {
        {"j47d009011", 100000},
        {"NJ47", 1000000},
        {" J47 ", 1000000},
        {"J-47B002002", 500000},
        {"J47-D", 500000},
        {"J47 B 002 002", 500000},
        {"J-47-107-c", 50000},
        {"J-47-107-(57)-c-7-3-3-9", 500},
        {"notes\n  more\n J-47-107 \nJ48", 100000},   // the old form is searched first
        {"J47B\xD9\xA0\xD9\xA0\xD9\xA2\xEF\xBC\x90\xEF\xBC\x90\xEF\xBC\x92", 500000},  // Arabic-Indic, full-width
        {"\xC5\xBF" "J47", 1000000},  // long s is the southern prefix
    };
    for (auto [code, scale] : table) EXPECT_EQ(mg::parse(code).scale, scale) << code;
    // The long-s prefix makes row J southern, so its north edge is -36.
    EXPECT_EQ(mg::parse("\xC5\xBF" "J47").boundary.north, -36.0);
    // With no prefix letter, S is read as a northern row. Its north edge is 19 rows of 4 degrees,
    // which is 76.
    EXPECT_EQ(mg::parse("S47").boundary.north, 76.0);  // row letter S, northern
    // Sheet 8 of J-47-107 at 1:10,000 must be the very sheet map() assigns to a point in that
    // sheet's eastern column.
    expect_same(mg::parse("J-47-107-(8)").boundary, mg::map(101.49, 37.3, 10000).boundary, "eastern column");
}

TEST(MapGridCorner, SearchesEveryLine) {
    // The junk line and the blank line are skipped, and lower case and spaces around the hyphen
    // are accepted. The S prefix makes row J span -40 to -36, and column 47 starts at (47-1)*6-180
    // = 96, so the south-west corner is 96, -40.
    mg::Corner c = mg::corner1000000("?\n\n  sj - 47 tail");
    EXPECT_EQ(c.longitude, 96);
    EXPECT_EQ(c.latitude, -40);
    // Trailing text after a readable J47 is accepted, but the same character in the row position
    // is refused.
    EXPECT_EQ(failure_of([] { mg::corner1000000("J47\xC4\xB0"); }), "(no failure)");
    EXPECT_EQ(failure_of([] { mg::corner1000000("\xC4\xB0" "47"); }), "Invalid [code] parameter.");
    // 100000 lines to search, none holding a code, must still end in the Invalid message.
    EXPECT_EQ(failure_of([] { mg::corner1000000(std::string(100000, '\n') + "x"); }), "Invalid [code] parameter.");
}

TEST(MapGridGrid, LinesInOrderWithSnapping) {
    struct Case {
        double north, south, west, east;
        long long zoom;
        std::vector<mg::GridLine> lines;
    };
    // Case one is a whole 1:1,000,000 sheet at zoom 0: only its outline, meridians west to east,
    // then parallels south to north. Case two lies inside one sheet and yields no lines. At zoom 6
    // the meridian step is 3 degrees, giving 96, 99 and 102. Case four straddles the origin, so
    // its meridian and middle parallel sit at zero.
    const Case table[] = {
        {40, 36, 96, 102, 0,
         {{true, 96, 36, 96, 40}, {true, 102, 36, 102, 40}, {false, 96, 36, 102, 36}, {false, 96, 40, 102, 40}}},
        {37.5, 36.2, 97, 101, 0, {}},
        {38, 36, 96, 102, 6,
         {{true, 96, 36, 96, 38}, {true, 99, 36, 99, 38}, {true, 102, 36, 102, 38},
          {false, 96, 36, 102, 36}, {false, 96, 38, 102, 38}}},
        {1, -1, -0.5, 0.5, 7, {{true, 0, -1, 0, 1}, {false, -0.5, -1, 0.5, -1}, {false, -0.5, 0, 0.5, 0},
                               {false, -0.5, 1, 0.5, 1}}},
    };
    for (const Case& c : table) {
        mg::GridWalker w(c.north, c.south, c.west, c.east, c.zoom);
        // start must run before next or summary.
        w.start();
        std::vector<mg::GridLine> got;
        // next fills l and returns false once the lines are exhausted.
        for (mg::GridLine l; w.next(l);) got.push_back(l);
        ASSERT_EQ(got.size(), c.lines.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].meridian, c.lines[i].meridian);
            EXPECT_EQ(got[i].x0, c.lines[i].x0);
            EXPECT_EQ(got[i].y0, c.lines[i].y0);
            EXPECT_EQ(got[i].x1, c.lines[i].x1);
            EXPECT_EQ(got[i].y1, c.lines[i].y1);
            // A line snapped to zero must carry +0.0, never -0.0.
            EXPECT_FALSE(std::signbit(got[i].x0) && got[i].x0 == 0) << "snapped zero keeps no sign";
        }
    }
    mg::GridWalker w(37.5, 36.2, 97, 101, 0);
    w.start();
    // summary is read right after start, before any next call.
    EXPECT_EQ(w.summary().meridians, 2);
    EXPECT_EQ(w.summary().parallels, 2);
}

TEST(MapGridGrid, ZoomTableAndFloorDivision) {
    // zoom_step clamps: zoom 16 and above all give 1:500, and 5 and below, down to the most
    // negative long long, give 1:1,000,000.
    EXPECT_EQ(mg::zoom_step(20).scale, 500);
    EXPECT_EQ(mg::zoom_step(16).scale, 500);
    EXPECT_EQ(mg::zoom_step(8).scale, 200000);
    EXPECT_EQ(mg::zoom_step(6).scale, 500000);
    EXPECT_EQ(mg::zoom_step(5).scale, 1000000);
    EXPECT_EQ(mg::zoom_step(std::numeric_limits<long long>::min()).scale, 1000000);
    // (0.3 // 0.1) is 2.0 in the interpreter, not the 3.0 that floor(0.3 / 0.1) gives.
    EXPECT_EQ(vz::pyfloat::floordiv(0.3, 0.1), 2.0);
    // 0.0026041666666666665 is the double nearest 6/2304. Floor-dividing 6 degrees by it must give
    // 2304, not 2303.
    EXPECT_EQ(vz::pyfloat::floordiv(6.0, 0.0026041666666666665), 2304.0);
}

TEST(MapGridGrid, RefusalsInOrder) {
    // Builds a walker at zoom 0 and returns the message raised by the time start returns.
    auto first = [](double n, double s, double w, double e) {
        return failure_of([&] { mg::GridWalker(n, s, w, e, 0).start(); });
    };
    // Each case passes every check before the one it targets, so the sequence shows the order:
    // north range, south range, north above south, west range, east range, east above west. Values
    // print in the interpreter's float text, as 91.0 and nan.
    EXPECT_EQ(first(91, 100, 200, 300), "[91.0] should be between [-90 \xEF\xBD\x9E +90] in [north] parameter.");
    EXPECT_EQ(first(1, -91, 200, 300), "[-91.0] should be between [-90 \xEF\xBD\x9E +90] in [south] parameter.");
    EXPECT_EQ(first(1, 2, 200, 300), "[north:1.0] should be greater than [south:2.0] in parameters.");
    EXPECT_EQ(first(2, 1, 200, 300), "[200.0] should be between [-180 \xEF\xBD\x9E +180] in [west] parameter.");
    EXPECT_EQ(first(2, 1, 0, std::nan("")), "[nan] should be between [-180 \xEF\xBD\x9E +180] in [east] parameter.");
    EXPECT_EQ(first(2, 1, 5, 4), "[east:4.0] should be greater than [west:5.0] in parameters.");
}

TEST(MapGridScales, LookupByDenominatorAndLetter) {
    for (const mg::ScaleInfo& s : mg::kScales) {
        // find_scale must return the address of the table entry itself, not just an equal one.
        // find_letter is checked only for entries with a nonzero letter.
        EXPECT_EQ(mg::find_scale(s.scale), &s);
        if (s.letter != 0) {
            EXPECT_EQ(mg::find_letter(static_cast<char32_t>(s.letter)), &s);
        }
    }
    // Near-miss, negative and huge denominators give nullptr.
    for (long long bad : {0LL, 1LL, 499LL, 501LL, 200001LL, -500LL, 1000000000000LL}) EXPECT_EQ(mg::find_scale(bad), nullptr);
    // Letters outside the table, a lower-case letter and the Kelvin sign give nullptr.
    for (char32_t bad : {U'A', U'L', U'b', U'@', U'\u212a'}) EXPECT_EQ(mg::find_letter(bad), nullptr);
}
