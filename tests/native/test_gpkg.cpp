// GeoPackage cores: blob bytes, the writer's refusals and its one-transaction
// layers, the QGIS style documents.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "gpkg/geometry_blob.hpp"
#include "gpkg/qgis_style.hpp"
#include "gpkg/writer.hpp"

using namespace vz::gpkg;

namespace {

// Uppercase hex, two digits per byte, high nibble first.
std::string hex(const std::string& s) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// The constructor deletes any leftover file so each test starts without one. The destructor
// removes the file and its SQLite rollback journal.
struct TempPath {
    std::string path;
    explicit TempPath(const char* name) : path((std::filesystem::temp_directory_path() / name).string()) {
        std::filesystem::remove(path);
    }
    ~TempPath() {
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-journal");
    }
};

// Opens a separate connection and returns the first column of the first row as int64. It returns
// -1 when preparation fails or no row comes back.
std::int64_t count(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* s = nullptr;
    std::int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

}  // namespace

TEST(GpkgBlob, PointAsGdalWritesIt) {
    // POINT(105.05 30.05) in EPSG:4490: no envelope, little-endian header and WKB.
    std::string b;
    Envelope e = point_blob(b, 4490, {105.05, 30.05});
    // "GP", version 0, then flags 01: little-endian with no envelope. Next come SRS id 4490
    // little-endian (0x118A), then the WKB byte order, point type 1 and the two doubles.
    EXPECT_EQ(hex(b), "47500001" "8A110000" "0101000000" "3333333333435A40" "CDCCCCCCCC0C3E40");
    EXPECT_EQ(e.min_x, 105.05);
    EXPECT_EQ(e.max_y, 30.05);
}

TEST(GpkgBlob, PolygonCarriesItsEnvelope) {
    std::string b;
    std::vector<std::vector<XY>> rings = {{{0, 0}, {4, 0}, {4, 3}, {0, 0}}, {{1, 1}, {2, 1}, {1, 2}, {1, 1}}};
    Envelope e = polygon_blob(b, -1, rings);
    // 8 header bytes, a 32-byte envelope, 9 bytes of WKB byte order, type and ring count, and per
    // ring a 4-byte count plus four 16-byte points.
    ASSERT_EQ(b.size(), 8u + 32 + 9 + 2 * (4 + 4 * 16));
    // Flags 03 mean little-endian with an XY envelope, and FFFFFFFF is SRS id -1.
    EXPECT_EQ(hex(b.substr(0, 8)), "47500003FFFFFFFF");
    double env[4];
    // The envelope is stored as min x, max x, min y, max y.
    std::memcpy(env, b.data() + 8, 32);
    EXPECT_EQ(env[0], 0.0);
    EXPECT_EQ(env[1], 4.0);
    EXPECT_EQ(env[2], 0.0);
    EXPECT_EQ(env[3], 3.0);
    EXPECT_EQ(hex(b.substr(40, 9)), "010300000002000000");
    EXPECT_FALSE(e.empty());
}

TEST(GpkgWriter, RefusesOtherFiles) {
    TempPath t("vz_native_not_gpkg.gpkg");
    // The file has content but is not SQLite, so the Writer must refuse it with NotGeoPackage.
    std::ofstream(t.path) << "not a database at all, just some text that is long enough to be a header";
    try {
        Writer w(t.path);
        FAIL() << "opened a text file";
    } catch (const Failure& f) {
        EXPECT_EQ(f.kind(), Failure::NotGeoPackage);
    }
}

TEST(GpkgWriter, UnfinishedLayerLeavesNothing) {
    TempPath t("vz_native_layers.gpkg");
    Writer w(t.path);
    LayerDefinition definition{w.unique_table_name("t"), "", GeometryType::Point, {{"n", "INTEGER"}}};
    std::vector<Value> values(1);
    std::string blob;
    {
        Layer layer(w, definition, nullptr);
        values[0].set(std::int64_t{1});
        Envelope e = point_blob(blob, layer.srs_id(), {1, 2});
        layer.add(&blob, e, values);
        // Not committed: rolled back.
    }
    // The uncommitted layer left the name "t" free, which shows its table was rolled back.
    EXPECT_EQ(w.unique_table_name("t"), "t");
    {
        Layer layer(w, definition, nullptr);
        for (int k = 0; k < 200; ++k) {
            values[0].set(std::int64_t{k});
            Envelope e = point_blob(blob, layer.srs_id(), {double(k), double(k % 7)});
            layer.add(&blob, e, values);
        }
        // The null blob with an empty envelope adds a row to t but no R-tree entry, hence 201 rows
        // against 200.
        layer.add(nullptr, {}, values);  // a feature without geometry
        layer.commit("s", "<qgis/>");
    }
    EXPECT_EQ(w.unique_table_name("t"), "t_2");
    // A request that collides with a GeoPackage system table gets a "layer_" prefix instead of a
    // number.
    EXPECT_EQ(w.unique_table_name("gpkg_contents"), "layer_gpkg_contents");
    // Closing first lets the separate connection in count() read the committed data.
    w.close();
    EXPECT_EQ(count(t.path, "SELECT count(*) FROM t"), 201);
    EXPECT_EQ(count(t.path, "SELECT count(*) FROM rtree_t_geom"), 200);
    EXPECT_EQ(count(t.path, "SELECT rtreecheck('rtree_t_geom') = 'ok'"), 1);
    // 199 is the largest x written, from k = 199 in the loop.
    EXPECT_EQ(count(t.path, "SELECT max_x FROM gpkg_contents WHERE table_name = 't'"), 199);
    EXPECT_EQ(count(t.path, "SELECT count(*) FROM layer_styles WHERE f_table_name = 't' AND useAsDefault = 1"), 1);
}

TEST(GpkgStyle, FieldNamesAreEscaped) {
    // The quote and ampersand in a field name must become &quot; and &amp; inside the attribute
    // value.
    std::string qml = line_qml({"颜色\"&", "width"});
    EXPECT_NE(qml.find("value=\"颜色&quot;&amp;\""), std::string::npos);
    EXPECT_EQ(qml.find("categorizedSymbol"), std::string::npos);
}
