// Record decoding, ring assembly and bounds checks of the MapGIS cores.
#include <gtest/gtest.h>

#include "base/json_text.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <unistd.h>

#include "mapgis/feature_json.hpp"
#include "mapgis/records.hpp"

using namespace vz::mapgis;

namespace {

// Little-endian byte image built by offset.
struct Image {
    // The image grows on demand and is zero-filled, so unwritten bytes read as 0.
    std::string s;
    template <class T>
    void put(std::size_t off, T v) {
        // Resizing only ever extends; a put into the middle never shortens the image.
        if (s.size() < off + sizeof v) s.resize(off + sizeof v, '\0');
        std::memcpy(&s[off], &v, sizeof v);
    }
    void pad(std::size_t n) {
        if (s.size() < n) s.resize(n, '\0');
    }
};

// A polygon file image: arcs given as vertex lists with their nodes.
struct PolygonImage {
    // Each area starts 4096 bytes after the previous one, which leaves room for these small tests
    // without overlaps.
    static constexpr std::size_t area0 = 0, area1 = 4096, area3 = 8192, area8 = 12288, attr = 16384;
    Image img;
    // Offsets stored in records are relative to area1.
    std::size_t data_end = 8;  // next free byte of area 1
    int arcs = 0, polys = 0;

    // Arc n gets its vertices in area1 as 16-byte x,y pairs, plus a 57-byte area0 record: status
    // byte 1, vertex count at +10 and data offset at +14. It also gets a 24-byte area3 record with
    // its start and end nodes.
    void arc(int n, int s, int e, const std::vector<Vertex>& vs) {
        std::size_t off = data_end;
        for (std::size_t k = 0; k < vs.size(); ++k) {
            img.put(area1 + off + 16 * k, vs[k].x);
            img.put(area1 + off + 16 * k + 8, vs[k].y);
        }
        data_end += 16 * vs.size();
        img.put<std::uint8_t>(area0 + 57 * n, 1);
        img.put<std::int32_t>(area0 + 57 * n + 10, static_cast<std::int32_t>(vs.size()));
        img.put<std::int32_t>(area0 + 57 * n + 14, static_cast<std::int32_t>(off));
        img.put<std::int32_t>(area3 + 24 * n, s);
        img.put<std::int32_t>(area3 + 24 * n + 4, e);
    }
    // The area1 arc list is a leading zero int followed by the signed arc numbers. The 40-byte
    // area8 record stores status, a count that includes that leading int, and the list offset.
    // polys tracks the highest slot number and becomes record_count.
    void polygon(int n, const std::vector<std::int32_t>& list, std::uint8_t status = 1) {
        std::size_t off = data_end;
        img.put<std::int32_t>(area1 + off, 0);
        for (std::size_t k = 0; k < list.size(); ++k) img.put<std::int32_t>(area1 + off + 4 + 4 * k, list[k]);
        data_end += 4 + 4 * list.size();
        img.put<std::uint8_t>(area8 + 40 * n, status);
        img.put<std::int32_t>(area8 + 40 * n + 1, static_cast<std::int32_t>(list.size() + 1));
        img.put<std::int32_t>(area8 + 40 * n + 5, static_cast<std::int32_t>(off));
        polys = std::max(polys, n);
    }
    FileLayout layout() const {
        FileLayout L;
        L.kind = FileKind::Polygon;
        L.area0 = area0;
        L.area1 = area1;
        L.area3 = area3;
        L.area8 = area8;
        L.attr_base = attr;
        L.record_count = polys;
        return L;
    }
    // Padding past attr keeps attribute reads from falling short, because these polygon records
    // carry no fields.
    std::vector<Feature> all() {
        img.pad(attr + 64);
        MemorySource src(img.s);
        FeatureCursor cur(src, layout());
        std::vector<Feature> out;
        Feature f;
        while (cur.next(f)) out.push_back(f);
        return out;
    }
};

std::vector<Vertex> V(std::initializer_list<std::pair<double, double>> xs) {
    std::vector<Vertex> v;
    for (auto [x, y] : xs) v.push_back({x, y});
    return v;
}

// f.rings can hold more vectors than ring_count, and only the first ring_count belong to the
// current feature.
std::vector<std::vector<Vertex>> rings(const Feature& f) {
    return std::vector<std::vector<Vertex>>(f.rings.begin(), f.rings.begin() + static_cast<long>(f.ring_count));
}

bool eq(const std::vector<Vertex>& a, const std::vector<Vertex>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!same_vertex(a[k], b[k])) return false;
    return true;
}

}  // namespace

TEST(MapGisRings, ChainWithReversedArcAndSeparator) {
    PolygonImage p;
    p.arc(3, 1, 2, V({{0, 0}, {1, 0}, {1, 1}}));
    p.arc(5, 1, 2, V({{0, 0}, {0, 1}, {1, 1}}));
    p.arc(7, 0, 0, V({{5, 5}, {6, 5}, {6, 6}, {5, 5}}));
    // Arc 3 runs forward from (0,0) to (1,1). -5 adds arc 5 reversed, from (1,1) back to (0,0),
    // and the joint vertex stays twice. 0 ends the ring, and arc 7 starts a second one.
    p.polygon(1, {3, -5, 0, 7});
    auto fs = p.all();
    ASSERT_EQ(fs.size(), 1u);
    auto r = rings(fs[0]);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(eq(r[0], V({{0, 0}, {1, 0}, {1, 1}, {1, 1}, {0, 1}, {0, 0}})));
    EXPECT_TRUE(eq(r[1], V({{5, 5}, {6, 5}, {6, 6}, {5, 5}})));
}

TEST(MapGisRings, ClosedNodelessArcsGiveOneRingEach) {
    PolygonImage p;
    p.arc(1, 0, 0, V({{0, 0}, {4, 0}, {4, 4}, {0, 0}}));
    p.arc(2, 0, 0, V({{1, 1}, {2, 1}, {2, 2}, {1, 1}}));
    p.arc(3, 0, 0, V({{3, 3}, {3.5, 3}, {3.5, 3.5}, {3, 3}}));
    // The three closed arcs have no nodes and no separators between them, yet each becomes its own
    // ring.
    p.polygon(1, {1, 2, 3});
    auto fs = p.all();
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_EQ(fs[0].ring_count, 3u);
}

TEST(MapGisRings, NodelessArcStartingAtChainEndContinuesIt) {
    PolygonImage p;
    p.arc(1, 0, 0, V({{0, 0}, {1, 0}}));
    // Arc 2 starts at arc 1's last vertex, so it continues the same ring, and the shared vertex
    // appears twice.
    p.arc(2, 0, 0, V({{1, 0}, {0, 0}}));
    p.polygon(1, {1, 2});
    auto fs = p.all();
    ASSERT_EQ(fs.size(), 1u);
    auto r = rings(fs[0]);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(eq(r[0], V({{0, 0}, {1, 0}, {1, 0}, {0, 0}})));
}

TEST(MapGisRings, FirstArcReversedWhenFirstTwoShareStartNode) {
    PolygonImage p;
    p.arc(1, 4, 5, V({{0, 0}, {1, 0}}));
    // Both arcs start at node 4, so arc 1 is reversed to end at node 4 before arc 2 follows it.
    p.arc(2, 4, 6, V({{0, 0}, {0, 1}}));
    p.polygon(1, {1, 2});
    auto r = rings(p.all().at(0));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(eq(r[0], V({{1, 0}, {0, 0}, {0, 0}, {0, 1}})));
}

TEST(MapGisRings, ArcWithRepeatedEndNodeIsDropped) {
    PolygonImage p;
    p.arc(1, 1, 2, V({{0, 0}, {1, 0}}));
    // Arc 2 ends at node 2, which arc 1 already ended at, so it is left out and the ring keeps
    // only arc 1's two vertices.
    p.arc(2, 3, 2, V({{9, 9}, {1, 0}}));
    p.polygon(1, {1, 2});
    auto r = rings(p.all().at(0));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].size(), 2u);
}

TEST(MapGisRings, EmptyListDeletedSlotAndEmptyFirstRing) {
    PolygonImage p;
    p.arc(1, 1, 2, V({{0, 0}, {1, 0}}));
    // Slot 1 has an empty arc list and slot 2 has status 0. Neither yields a feature, so the one
    // feature comes from slot 3 with zero-based index 2.
    p.polygon(1, {});
    p.polygon(2, {1}, 0);
    p.polygon(3, {1});
    auto fs = p.all();
    ASSERT_EQ(fs.size(), 1u);  // empty arc list and deleted slot yield nothing
    EXPECT_EQ(fs[0].index, 2);

    PolygonImage q;
    // An arc with no vertices makes reading throw EmptyIndex instead of giving an empty ring.
    q.arc(1, 1, 2, {});
    q.polygon(1, {1});
    EXPECT_THROW(q.all(), EmptyIndex);
}

TEST(MapGisVertices, RepeatsUseNumberText) {
    Image img;
    double xs[][2] = {{1, 2}, {1, 2}, {0.0, 1}, {-0.0, 1}, {NAN, 1}, {-NAN, 1}, {1, 2}};
    for (int k = 0; k < 7; ++k) {
        img.put(16 * k, xs[k][0]);
        img.put(16 * k + 8, xs[k][1]);
    }
    MemorySource src(img.s);
    Reader r(src);
    std::vector<Vertex> out;
    read_vertices(r, 0, 7, out);
    // Consecutive repeats are dropped when their number text matches: 0 and -0 stay apart, while
    // NaN and -NaN merge, so seven vertices give five.
    ASSERT_EQ(out.size(), 5u);  // (1,2) (0,1) (-0,1) (nan,1) (1,2)
    EXPECT_TRUE(std::signbit(out[2].x));
    // A negative count leaves the output empty and clears the earlier contents.
    read_vertices(r, 0, -3, out);
    EXPECT_TRUE(out.empty());
}

TEST(MapGisVertices, HugeCountFailsAtFirstShortRead) {
    Image img;
    // Three full vertices plus five stray bytes.
    img.pad(16 * 3 + 5);
    MemorySource src(img.s);
    Reader r(src);
    std::vector<Vertex> out;
    try {
        // The failure comes at the fourth vertex, and the exception carries the five bytes it did
        // get.
        read_vertices(r, 0, std::numeric_limits<std::int32_t>::max(), out);
        FAIL();
    } catch (const ShortRead& e) {
        EXPECT_STREQ(e.layout(), "2d");
        EXPECT_EQ(e.got().size(), 5u);
    }
    // Seeking to a negative offset throws NegativeSeek.
    EXPECT_THROW(r.seek(-1), NegativeSeek);
}

TEST(MapGisRecords, LineSlotsAndShortRecord) {
    Image img;
    // area0 at 0 (slots 1..3), area1 at 1000, attributes at 2000 with one long field.
    for (int n = 1; n <= 3; ++n) {
        // Slot 2 has status 0 and is skipped. Each record stores vertex count 1 at +10, data
        // offset 0 at +14 and a float line width at +30.
        img.put<std::uint8_t>(57 * n, n == 2 ? 0 : 1);
        img.put<std::int32_t>(57 * n + 10, 1);
        img.put<std::int32_t>(57 * n + 14, 0);
        img.put<std::int32_t>(57 * n + 26, 7);
        img.put<float>(57 * n + 30, 0.1f);
    }
    img.put(1000, 3.5);
    img.put(1008, -1.25);
    // The attribute record of slot n starts at attr_base + field_size + field_length * n, with its
    // field one byte in. Slot 1's record holds 101.
    for (int n = 0; n <= 3; ++n) img.put<std::int32_t>(2000 + 10 + 5 * n + 1, 100 + n);
    FileLayout L;
    L.kind = FileKind::Line;
    L.area1 = 1000;
    L.attr_base = 2000;
    L.field_size = 10;
    L.field_length = 5;
    L.record_count = 3;
    L.fields = {FieldSpec{3, 4, 0}};
    MemorySource src(img.s);
    FeatureCursor cur(src, L);
    Feature f;
    ASSERT_TRUE(cur.next(f));
    EXPECT_EQ(f.index, 0);
    EXPECT_EQ(f.props[0].i, 101);
    // The width comes back as the float 0.1 widened to double, not the decimal 0.1.
    EXPECT_EQ(f.line_style.width, static_cast<double>(0.1f));
    ASSERT_TRUE(cur.next(f));
    EXPECT_EQ(f.index, 2);
    EXPECT_EQ(f.props[0].i, 103);
    EXPECT_FALSE(cur.next(f));

    // Records past the written ones read as zero until area0 runs off the image end. There the
    // cursor throws ShortRead with the polyline layout instead of ending quietly.
    L.record_count = 1000;  // slots beyond the data
    FeatureCursor cur2(src, L);
    cur2.next(f);
    cur2.next(f);
    try {
        while (cur2.next(f)) {
        }
        FAIL();
    } catch (const ShortRead& e) {
        EXPECT_STREQ(e.layout(), layout::kPolyline);
    }
}

TEST(MapGisRecords, PropertyKinds) {
    Image img;
    // Fields start one byte past the base, as in the attribute records above.
    std::size_t o = 1;
    img.put<float>(o, 0.1f); o += 4;                 // float, 6 decimals
    img.put<double>(o, 2.567); o += 8;               // double, 2 decimals
    // A date is a uint16 year followed by a month byte and a day byte.
    img.put<std::uint16_t>(o, 2024); img.put<std::uint8_t>(o + 2, 5); img.put<std::uint8_t>(o + 3, 1); o += 4;
    // A time is an hour byte and a minute byte followed by double seconds, printed to
    // milliseconds.
    img.put<std::uint8_t>(o, 8); img.put<std::uint8_t>(o + 1, 30); img.put<double>(o + 2, 5.25); o += 10;
    img.put<std::uint8_t>(o, 2); o += 1;             // bool
    img.s += std::string("AB  \0zz", 7);            // text of size 7
    MemorySource src(img.s);
    Reader r(src);
    std::vector<FieldSpec> fields = {{4, 4, 6}, {5, 8, 2}, {6, 4, 0}, {7, 10, 0}, {8, 1, 0}, {0, 7, 0}, {1, 1, 0}};
    std::vector<PropValue> out;
    read_properties(r, 0, fields, out);
    EXPECT_EQ(out[0].f, 0.1);
    // The double field has 2 decimals, so 2.567 rounds to 2.57.
    EXPECT_EQ(out[1].f, 2.57);
    EXPECT_EQ(out[2].text, "2024-05-01");
    EXPECT_EQ(out[3].text, "08:30:05.250");
    EXPECT_EQ(out[4].kind, PropValue::Bool);
    EXPECT_EQ(out[4].i, 1);
    // A text field keeps all 7 bytes, including the spaces and the NUL.
    EXPECT_EQ(out[5].text, std::string("AB  \0zz", 7));
    EXPECT_EQ(out[6].i, 0);  // a byte past the end reads as 0
}

TEST(MapGisColors, CmykRgbHex) {
    // The records are 32 bytes each, and 138 bytes hold 4 whole records, so count() is 4.
    std::string body(32 * 4 + 10, '\0');
    auto rec = [&](int n, std::array<unsigned char, 6> b) { std::memcpy(&body[32 * (n - 1)], b.data(), 6); };
    rec(1, {0, 255, 0, 0, 0, 0});
    rec(2, {0, 0, 204, 204, 255, 0});
    rec(3, {0, 0, 0, 0, 0, 5});
    ColorLib lib(body);
    EXPECT_EQ(lib.count(), 4);
    EXPECT_EQ(lib.cmyk(1), (std::array<long, 4>{100, 0, 0, 0}));
    // CMYK 100,0,0,0 converts to RGB 0,255,255.
    EXPECT_EQ(lib.rgb(1), (std::array<long, 3>{0, 255, 255}));
    char h[7];
    lib.hex(1, h);
    EXPECT_EQ(std::string(h, 7), "#00FFFF");
    EXPECT_EQ(lib.cmyk(2), (std::array<long, 4>{0, 100, 100, 0}));
    EXPECT_EQ(lib.cmyk(3), (std::array<long, 4>{0, 0, 2, 0}));
    // Record 4 was never written, so it is all zero bytes and comes out white.
    lib.hex(4, h);
    EXPECT_EQ(std::string(h, 7), "#FFFFFF");
    // Only indices 1 to count() are known.
    EXPECT_FALSE(lib.known(0));
    EXPECT_FALSE(lib.known(5));
}

TEST(MapGisJson, StringEscapesAndDuplicateNames) {
    std::string out;
    vz::text::append_json_string(out, "a\"b\\c\n\x01\xe4\xb8\xad");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\xe4\xb8\xad\"");
    out.clear();
    append_json_double(out, -INFINITY);
    append_json_double(out, NAN);
    // Non-finite doubles are written as the NaN and Infinity literals, not as null.
    EXPECT_EQ(out, "-InfinityNaN");
    FeatureJsonContext ctx;
    // A duplicate name keeps one key, taken from its last occurrence (source 2). Each key is
    // pre-rendered with quotes and ": ".
    plan_properties({"a", "b", "a"}, ctx);
    ASSERT_EQ(ctx.prop_keys.size(), 2u);
    EXPECT_EQ(ctx.prop_keys[0], "\"a\": ");
    EXPECT_EQ(ctx.prop_source[0], 2u);
    EXPECT_EQ(ctx.prop_source[1], 1u);
}

TEST(MapGisFileSource, CachedReadsMatchTheFile) {
    // A file larger than the cache, read at scattered positions and lengths
    // (within blocks, across block edges, past the end).
    std::string data(200000 + 123, '\0');
    std::uint32_t state = 12345;
    // A fixed linear congruential generator keeps the file contents and the read pattern the same
    // on every run.
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (char& c : data) c = static_cast<char>(next() >> 24);
    char path[] = "/tmp/vz_source_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    {
        FileSource file(path);
        MemorySource mem(data);
        std::vector<char> a(40000), b(40000);
        for (int k = 0; k < 5000; ++k) {
            // Positions reach up to 100 bytes past the end, where both sources must return the
            // same short count.
            std::int64_t pos = next() % (data.size() + 100);
            // Every 50th read asks for up to 40000 bytes, which crosses block edges. The others
            // are small reads inside blocks.
            std::size_t n = k % 50 == 0 ? next() % 40000 : next() % 300;
            std::size_t ga = file.read_at(pos, a.data(), n);
            std::size_t gb = mem.read_at(pos, b.data(), n);
            ASSERT_EQ(ga, gb) << pos << " " << n;
            // Only the ga bytes that were actually read are compared.
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), ga));
        }
    }
    unlink(path);
    EXPECT_THROW(FileSource("/nonexistent/vz"), SystemFailure);
    // A directory path fails the same way as a missing file.
    EXPECT_THROW(FileSource("/tmp"), SystemFailure);
}
