/*
 * Serialises points, lines and polygons as GeoPackage blobs, and as bare WKB, into a caller's
 * string. Each blob function first writes an 8-byte header. For lines and polygons it also
 * reserves 32 zero bytes for the envelope. It then writes the WKB, gathering the envelope as the
 * coordinates go in, and fill_envelope patches the reserved bytes last. Every number is copied in
 * the machine's byte order, which the static_assert pins to little-endian to match the flag byte.
 */
#include "gpkg/geometry_blob.hpp"

#include <bit>
#include <cstring>

namespace vz::gpkg {

static_assert(std::endian::native == std::endian::little, "blobs are written in the machine's byte order, flagged little-endian");

namespace {

constexpr std::size_t kHeaderSize = 8, kEnvelopeSize = 32;

template <class T>
void put(std::string& out, T v) {
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    out.append(b, sizeof v);
}

template <class T>
void put_at(std::string& out, std::size_t at, T v) {
    std::memcpy(out.data() + at, &v, sizeof v);
}

// Header with room for the envelope when asked; flags bit 0 = little-endian,
// bits 1-3 = envelope code 1 (xy).
void header(std::string& out, std::int32_t srs_id, bool envelope) {
    out.clear();
    out += 'G';
    out += 'P';
    out += '\0';
    out += static_cast<char>(envelope ? 0x03 : 0x01);
    put(out, srs_id);
    if (envelope) out.append(kEnvelopeSize, '\0');
}

void fill_envelope(std::string& out, const Envelope& e) {
    // The bounds go right after the 8 header bytes, in min_x, max_x, min_y, max_y order, 8 bytes
    // each.
    put_at(out, kHeaderSize, e.min_x);
    put_at(out, kHeaderSize + 8, e.max_x);
    put_at(out, kHeaderSize + 16, e.min_y);
    put_at(out, kHeaderSize + 24, e.max_y);
}

void wkb_head(std::string& out, std::uint32_t type) {
    out += '\x01';
    put(out, type);
}

void points(std::string& out, std::span<const XY> vs, Envelope& e) {
    put(out, static_cast<std::uint32_t>(vs.size()));
    std::size_t at = out.size();
    // The buffer grows once for the whole run, 16 bytes per vertex, and coordinates are copied
    // into place. A ring of 5 vertices adds 4 count bytes, then 80.
    out.resize(at + vs.size() * 16);
    for (const XY& v : vs) {
        std::memcpy(out.data() + at, &v.x, 8);
        std::memcpy(out.data() + at + 8, &v.y, 8);
        at += 16;
        e.add(v.x, v.y);
    }
}

}  // namespace

Envelope point_blob(std::string& out, std::int32_t srs_id, XY p) {
    header(out, srs_id, false);
    wkb_head(out, kWkbPoint);
    put(out, p.x);
    put(out, p.y);
    Envelope e;
    e.add(p.x, p.y);
    return e;
}

Envelope line_blob(std::string& out, std::int32_t srs_id, std::span<const XY> vertices) {
    header(out, srs_id, true);
    wkb_head(out, kWkbLineString);
    Envelope e;
    points(out, vertices, e);
    fill_envelope(out, e);
    return e;
}

Envelope polygon_blob(std::string& out, std::int32_t srs_id, std::span<const std::vector<XY>> rings) {
    header(out, srs_id, true);
    wkb_head(out, kWkbPolygon);
    put(out, static_cast<std::uint32_t>(rings.size()));
    Envelope e;
    // Each ring carries its own vertex count, while one envelope spans all rings.
    for (const auto& ring : rings) points(out, ring, e);
    fill_envelope(out, e);
    return e;
}

void append_wkb_head(std::string& out, std::uint32_t type) { wkb_head(out, type); }
void append_wkb_count(std::string& out, std::size_t count) { put(out, static_cast<std::uint32_t>(count)); }
void append_wkb_xy(std::string& out, XY p) {
    put(out, p.x);
    put(out, p.y);
}
void append_wkb_point(std::string& out, XY p) {
    wkb_head(out, kWkbPoint);
    append_wkb_xy(out, p);
}

}  // namespace vz::gpkg
