// GeoPackage geometry blobs: the "GP" header (version 0, little-endian,
// srs_id, optional xy envelope) followed by little-endian ISO WKB.
//
// Points carry no envelope, as GDAL writes them (the envelope of a point is
// the point itself); lines and polygons carry the xy envelope, which readers
// use for spatial filters without parsing the WKB.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vz::gpkg {

struct XY {
    double x, y;
};

struct Envelope {
    double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    bool empty() const noexcept { return !(min_x <= max_x && min_y <= max_y); }
    void add(double x, double y) noexcept {
        // NaN compares false and leaves the bounds alone.
        if (x < min_x) min_x = x;
        if (x > max_x) max_x = x;
        if (y < min_y) min_y = y;
        if (y > max_y) max_y = y;
    }
    void add(const Envelope& e) noexcept {
        if (e.empty()) return;
        add(e.min_x, e.min_y);
        add(e.max_x, e.max_y);
    }
    bool finite() const noexcept {
        return std::isfinite(min_x) && std::isfinite(max_x) && std::isfinite(min_y) && std::isfinite(max_y);
    }
};

// Each writes one complete blob into `out` (replacing its content) and
// returns the envelope of the coordinates.
Envelope point_blob(std::string& out, std::int32_t srs_id, XY p);
Envelope line_blob(std::string& out, std::int32_t srs_id, std::span<const XY> vertices);
Envelope polygon_blob(std::string& out, std::int32_t srs_id, std::span<const std::vector<XY>> rings);

// Plain little-endian ISO WKB, appended to out piece by piece (the blobs
// above are a GeoPackage header followed by the same WKB).
inline constexpr std::uint32_t kWkbPoint = 1, kWkbLineString = 2, kWkbPolygon = 3;
void append_wkb_head(std::string& out, std::uint32_t type);
void append_wkb_count(std::string& out, std::size_t count);  // a point or ring count
void append_wkb_xy(std::string& out, XY p);
void append_wkb_point(std::string& out, XY p);

}  // namespace vz::gpkg
