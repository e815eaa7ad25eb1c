#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/failure.hpp"
#include "geometry/geometry_free_text.hpp"
#include "geometry/geometry_text.hpp"
#include "geometry/geometry_wkt.hpp"

namespace g = vz::geometry;

namespace {

std::string upper_stub(std::string_view w) { return std::string(w) + "?"; }

struct Loaded {
    std::string type;
    std::string json;
    std::string error;
};

Loaded wkt(std::string_view text, int code = g::kRecognise) {
    g::WktText doc(text);
    try {
        g::Shape s = doc.load(0, text.size(), code, upper_stub);
        if (s.type == g::GeomType::GeometryCollection) {
            std::string members;
            for (auto& m : s.members) members += "<" + std::string(text.substr(m.first, m.second - m.first)) + ">";
            return {"GeometryCollection", members, ""};
        }
        return {std::string(g::type_name(s.type)), s.coords.json_text(), ""};
    } catch (const vz::Failure& f) {
        return {"", "", f.message()};
    }
}

Loaded free(std::string_view text, int code = g::kRecognise) {
    try {
        g::Shape s = g::load_free_text(text, code);
        return {std::string(g::type_name(s.type)), s.coords.json_text(), ""};
    } catch (const vz::Failure& f) {
        return {"", "", f.message()};
    }
}

struct Case {
    const char* text;
    int code;
    const char* type;
    const char* json;
    const char* error;
};

const char* const kBadCoords = "Invalid [coordinates] parameter.";
const char* const kBadType = "Invalid type in [coordinates] parameter.";

}  // namespace

TEST(GeometryText, StripAndSpacesFollowInterpreterWhitespace) {
    EXPECT_EQ(g::strip("\u3000\t 1 2\u00a0\u2029"), "1 2");
    EXPECT_EQ(g::strip("\u200b1"), "\u200b1");  // zero-width space is not white space
    EXPECT_EQ(g::strip("   "), "");
    EXPECT_EQ(g::strip("x\xc2"), "x\xc2");      // truncated sequence stays
}

TEST(GeometryText, JsonNumberGrammar) {
    struct N { const char* t; g::NumberKind kind; double value; };
    const N cases[] = {
        {"0", g::NumberKind::Int, 0},        {"-0", g::NumberKind::Int, 0},
        {"120", g::NumberKind::Int, 120},    {"-12.5e1", g::NumberKind::Float, -125},
        {"1E400", g::NumberKind::Float, INFINITY}, {"-1e400", g::NumberKind::Float, -INFINITY},
        {"1e-400", g::NumberKind::Float, 0}, {"Infinity", g::NumberKind::Float, INFINITY},
        {"-Infinity", g::NumberKind::Float, -INFINITY},
        {"999999999999999999", g::NumberKind::Int, 999999999999999999.0},
        {"1000000000000000000", g::NumberKind::Other, 0},  // left to the interpreter
        {"01", g::NumberKind::Other, 0},     {"1.", g::NumberKind::Other, 0},
        {".5", g::NumberKind::Other, 0},     {"+1", g::NumberKind::Other, 0},
        {"1e", g::NumberKind::Other, 0},     {"-NaN", g::NumberKind::Other, 0},
        {"nan", g::NumberKind::Other, 0},    {"", g::NumberKind::Other, 0},
        {"1,", g::NumberKind::Other, 0},     {"0x10", g::NumberKind::Other, 0},
    };
    for (const auto& c : cases) {
        const g::Number n = g::parse_json_number(c.t);
        EXPECT_EQ(n.kind, c.kind) << c.t;
        if (n.kind == g::NumberKind::Int) {
            EXPECT_EQ(static_cast<double>(n.i), c.value) << c.t;
        }
        if (n.kind == g::NumberKind::Float) {
            EXPECT_EQ(n.f, c.value) << c.t;
        }
    }
    EXPECT_TRUE(std::isnan(g::parse_json_number("NaN").f));
    EXPECT_TRUE(std::signbit(g::parse_json_number("-1e-400").f));
    EXPECT_EQ(g::parse_json_number("2.4703282292062328e-324").f, 4.9406564584124654e-324);
}

TEST(GeometryText, FreeText) {
    const Case cases[] = {
        {"120 38", -1, "Point", "[120,38]", ""},
        {" 120,38 ", 0, "Point", "[120,38]", ""},
        {"1\u3000 2\uff0c 3 ,\t4", -1, "LineString", "[[1,2],[3,4]]", ""},
        {"1 2 3 4", 0, "MultiPoint", "[[1,2],[3,4]]", ""},
        {"1 2 3 4", 1, "LineString", "[[1,2],[3,4]]", ""},
        {"1 2 3 4 5 6", 2, "Polygon", "[[[1,2],[3,4],[5,6]]]", ""},
        {",1 2 3", -1, "LineString", "[[,1],[2,3]]", ""},  // empty token: the JSON reader refuses it
        {"1 2 3", -1, "", "", "Invalid parameter."},
        {"1 2,", -1, "", "", "Invalid parameter."},
        {"", -1, "", "", "Invalid parameter."},
        {"1 2", 1, "", "", "Invalid parameter."},
        {"1 2 3 4", 2, "", "", "Invalid parameter."},
    };
    for (const auto& c : cases) {
        const Loaded r = free(c.text, c.code);
        EXPECT_EQ(r.type, c.type) << c.text;
        EXPECT_EQ(r.json, c.json) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
    }
}

TEST(GeometryText, Wkt) {
    const Case cases[] = {
        {"POINT (1 2)", -1, "Point", "[1,2]", ""},
        {"point z ( 1 2 3 )", -1, "Point", "[1,2,3]", ""},
        {"POINT ( )", -1, "Point", "[]", ""},
        {"  (1 2) trailing", 0, "Point", "[1,2]", ""},
        {"LINESTRING (1 2, 3 4,,5 6,)", -1, "LineString", "[[1,2],[3,4],[5,6],[]]", ""},
        {"(1 2, 3 4)", 0, "MultiPoint", "[[1,2],[3,4]]", ""},
        {"MULTIPOINT (1 2, 3 4)", -1, "MultiPoint", "[[1,2],[3,4]]", ""},
        {"MULTIPOINT ((1 2), (3 4))", -1, "MultiPoint", "[[1,2],[3,4]]", ""},
        {"MULTIPOINT ((1 2), (3 4))", 0, "MultiPoint", "[[1,2],[3,4]]", ""},
        {"MULTIPOINT ((1 2, 5 6), (3 4))", -1, "", "", kBadType},
        {"((1 2),(3 4))", 0, "", "", kBadCoords},
        {"((0 0,1 0,1 1)(2 2,3 2,3 3),)", -1, "Polygon", "[[[0,0],[1,0],[1,1]],[[2,2],[3,2],[3,3]]]", ""},
        {"((0 0,1 0))", 1, "MultiLineString", "[[[0,0],[1,0]]]", ""},
        {"POLYGON ((0 0,1 0),(2 2,3 3))", 1, "", "", kBadType},
        {"MULTIPOLYGON (((0 0, 10 0, 10 10, 0 0), (2 2, 3 2, 3 3, 2 2)), ((20 20, 30 20, 30 30, 20 20)))", -1,
         "MultiPolygon",
         "[[[[0,0],[10,0],[10,10],[0,0]],[[2,2],[3,2],[3,3],[2,2]]],[[[20,20],[30,20],[30,30],[20,20]]]]", ""},
        {"POLYGON (((0 0,1 0,1 1)))", 2, "MultiPolygon", "[[[[0,0],[1,0],[1,1]]]]", ""},
        {"MULTIPOLYGON (((0 0,1 0,1 1)))", 1, "", "", kBadType},
        {"(((0 0,1 0,1 1)))", 1, "", "", kBadCoords},
        {"CIRCLE (1 2)", -1, "", "", kBadType},
        {"POINTZ (1 2)", -1, "", "", kBadType},
        {"LINESTRING (1 2)", -1, "", "", kBadType},
        {"POINT (1 2, 3 4)", 0, "", "", kBadType},
        {"POINT (1 2)", 1, "", "", kBadType},
        {"LINESTRING (1 2)", 1, "", "", kBadCoords},
        {"GEOMETRYCOLLECTION (1 2)", -1, "", "", kBadType},
        {"((((((1 2))))", -1, "MultiPolygon", "[[[[1,2]]]]", ""},
        {"GEOMETRYCOLLECTION (POINT (1 2), linestring(0 0,1 1),POLYGON ((0 0,1 0,1 1),(5 5,6 6,7 5)))", 1,
         "GeometryCollection", "<POINT (1 2)><linestring(0 0,1 1)><POLYGON ((0 0,1 0,1 1),(5 5,6 6,7 5))>", ""},
        {"GEOMETRYCOLLECTION Z (POINT Z (1 2 3), GEOMETRYCOLLECTION (POINT (4 5)))", -1, "GeometryCollection",
         "<POINT Z (1 2 3)><GEOMETRYCOLLECTION (POINT (4 5))>", ""},
        {"GEOMETRYCOLLECTION (POINTZ (1 2))", -1, "", "", kBadCoords},
    };
    for (const auto& c : cases) {
        const Loaded r = wkt(c.text, c.code);
        EXPECT_EQ(r.type, c.type) << c.text << " code " << c.code;
        EXPECT_EQ(r.json, c.json) << c.text << " code " << c.code;
        EXPECT_EQ(r.error, c.error) << c.text << " code " << c.code;
    }
}

TEST(GeometryText, WktTagWithNonAsciiUsesInterpreterUpper) {
    EXPECT_EQ(wkt("po\u0131nt (1 2)").error, kBadType);  // stub upper appends "?"
}

TEST(GeometryText, DeepNestingIsLinearAndSafe) {
    const std::size_t depth = 100000;
    std::string text(depth, '(');
    text += "1 2";
    text += std::string(depth, ')');
    EXPECT_EQ(wkt(text).json, "[[[[1,2]]]]");  // innermost "((1 2))" is one polygon of one ring
    std::string nested;
    for (std::size_t i = 0; i < depth; ++i) nested += "GEOMETRYCOLLECTION (";
    nested += std::string(depth, ')');
    g::WktText doc(nested);
    EXPECT_FALSE(doc.has_paren_pair(0, 19));
    g::Shape s = doc.load(0, nested.size(), -1, upper_stub);
    ASSERT_EQ(s.members.size(), 1u);
    EXPECT_EQ(s.members[0].first, 20u);
    EXPECT_EQ(s.members[0].second, nested.size() - 1);
}
