// The coordinate reference of a MapGIS feature file, decoded from its header.
//
// Bytes 91–259 of the 336-byte header hold one packed parameter record:
// coordinate-system type (91), coordinate unit (92), projection (109),
// ellipsoid (110), scale denominator (143), the angles as ±DDDMMSS.ssss
// doubles (central meridian 151, origin latitude 175, standard parallels 183
// and 191), the paper-origin offsets dx/dy (199, 207) and the paper ratios
// x/y (244, 252); the bounding rectangle follows at 304. The decoder names
// the CRS by its EPSG code where the registry has one and otherwise writes an
// OGC WKT2:2019 text with the file's own parameters. It never applies a datum shift: a CRS is labelled on
// the datum the file was drawn on, and the choice of transformation is left
// to the consumer.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace vz::mapgis {

// The header fields the decoder reads.
struct CrsFields {
    unsigned system_type = 0, units = 0, projection = 0, ellipsoid = 0;
    double scale = 0;
    // Raw ±DDDMMSS.ssss doubles.
    double central_meridian = 0, origin_latitude = 0, parallel1 = 0, parallel2 = 0;
    double dx = 0, dy = 0;
    // Stored units per millimetre of the paper map along x and y: how the
    // header ties line widths and text heights, given in paper millimetres, to
    // the coordinates (0 or garbage in files that never set them).
    double paper_ratio_x = 0, paper_ratio_y = 0;
    std::array<double, 4> bbox{};  // xmin, ymin, xmax, ymax in stored units
};

// From the first 336 bytes of a file (the caller has checked the length).
CrsFields crs_fields(const unsigned char* header);

// An angle stored as ±DDDMMSS.ssss.
struct Dms {
    bool valid = false;  // false for minutes or seconds of 60 or more, or a non-finite value
    bool negative = false;
    double degrees = 0;  // signed decimal degrees
    double d = 0, m = 0, s = 0;  // magnitudes of the parts
};
Dms decode_dms(double raw);
// "25°00′00″", "-117°30′00″", "120°27′30.5″"; the raw number's text when malformed.
std::string dms_text(double raw);

struct Crs {
    bool known = false;
    int epsg = 0;             // 0: no EPSG code
    std::string wkt;          // WKT2:2019, only when known and without EPSG code
    std::string name;         // in words
    std::string proj;         // PROJ string of the CRS, when known
    double unit_factor = 1;   // stored coordinate × unit_factor = CRS units
    int zone = 0;             // Gauss–Krüger zone number, 0 when not a zone
    int zone_width = 0;       // 3 or 6 with a zone
    std::vector<std::string> warnings;  // header values the label does not use
};

Crs decode_crs(const CrsFields& f);

}  // namespace vz::mapgis
