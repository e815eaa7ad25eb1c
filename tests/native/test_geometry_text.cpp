// Core edge cases of the text scanners that the extension cannot show: bytes
// that no str encodes to, and nesting far beyond the interpreter's recursion
// limit. Everything else is checked through the module, under the sanitizers
// as well.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/failure.hpp"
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

}  // namespace

TEST(GeometryText, StripAndSpacesFollowInterpreterWhitespace) {
    EXPECT_EQ(g::strip("\u3000\t 1 2\u00a0\u2029"), "1 2");
    EXPECT_EQ(g::strip("\u200b1"), "\u200b1");  // zero-width space is not white space
    EXPECT_EQ(g::strip("   "), "");
    EXPECT_EQ(g::strip("x\xc2"), "x\xc2");      // truncated sequence stays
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
