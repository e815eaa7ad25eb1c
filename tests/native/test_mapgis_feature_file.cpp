// Opening a feature file without the interpreter (the GDAL plugin's path):
// which refusal each damaged header gets, and the trailing-space rule of its
// decoded texts.
#include <gtest/gtest.h>

#include <cstring>

#include "base/utf8_text.hpp"
#include "mapgis/feature_file.hpp"

using namespace vz::mapgis;

namespace {

// A line file: header, `entries` directory entries, one field head with no
// fields at offset 600 (entry 2), one valid slot.
std::string line_file(int entries, const char* ident = kLineIdent, std::int32_t type_code = 0) {
    std::string s(1000, '\0');
    std::memcpy(&s[0], ident, 8);
    auto put32 = [&](std::size_t off, std::int32_t v) { std::memcpy(&s[off], &v, 4); };
    put32(8, type_code);
    put32(12, 336);
    put32(16, entries);
    put32(260, 1);
    put32(264, 2);
    for (int k = 0; k < entries; ++k) put32(336 + 10 * static_cast<std::size_t>(k), k == 2 ? 600 : 0);
    put32(600 + 12, 348);
    return s;
}

}  // namespace

TEST(FeatureFile, OpensAndRefusesByKind) {
    MemorySource ok(line_file(3));
    FeatureFile f = read_feature_file(ok);
    EXPECT_EQ(f.kind, FileKind::Line);
    EXPECT_EQ(f.layout.record_count, 1);
    EXPECT_EQ(f.feature_count, 1);
    EXPECT_EQ(f.layout.attr_base, 600);

    MemorySource short_dir(line_file(2));
    try {
        read_feature_file(short_dir);
        FAIL() << "a directory without the attribute entry was accepted";
    } catch (const MissingArea& e) {
        EXPECT_EQ(e.entry(), 2u);
    }
    MemorySource other(line_file(3, "WMAP`D29"));
    EXPECT_THROW(read_feature_file(other), NotFeatureFile);
    MemorySource mismatch(line_file(3, kLineIdent, 1));
    EXPECT_THROW(read_feature_file(mismatch), NotFeatureFile);
    // A directory count far beyond the file ends in a short read, not an allocation of that size.
    std::string huge = line_file(3);
    const std::int32_t n = 0x7fffffff;
    std::memcpy(&huge[16], &n, 4);
    MemorySource big(huge);
    try {
        read_feature_file(big);
        FAIL();
    } catch (const ShortRead& e) {
        EXPECT_STREQ(layout_words(e.layout()), "directory entry");
    }
}

TEST(FeatureFile, RecordOutsideTheSlotsIsNoFeature) {
    MemorySource src(line_file(3));
    FeatureFile f = read_feature_file(src);
    FeatureCursor cursor(src, f.layout);
    Feature feature;
    EXPECT_FALSE(cursor.read_record(-1, feature));
    EXPECT_FALSE(cursor.read_record(1, feature));
}

TEST(Utf8Text, StripsTrailingUnicodeSpaceOnly) {
    struct Case {
        std::string in;
        std::size_t from;
        std::string out;
    };
    const Case cases[] = {
        {"abc  \t", 0, "abc"},
        {"名称\u3000\u3000", 0, "名称"},
        {"a b\u00a0", 0, "a b"},
        {"  ", 0, ""},
        {"keep  ", 4, "keep"},
        {"x\u4e00", 0, "x\u4e00"},
        {"pre  ", 5, "pre  "},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        vz::text::rstrip_unicode_space(s, c.from);
        EXPECT_EQ(s, c.out) << c.in;
    }
}
