#include "mapgis/crs.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "base/number_text.hpp"

namespace vz::mapgis {

namespace {

double f64_at(const unsigned char* p, std::size_t off) {
    double v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

// Shortest round-trip text without a trailing ".0" (WKT and PROJ read both).
std::string num(double x) {
    std::string s = vz::text::repr_double(x);
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

// ---------------------------------------------------------------- ellipsoids

// The ellipsoid codes of byte 110. The four datums of Chinese mapping have
// geographic EPSG codes; the other ellipsoids name no datum, so their CRSs
// are written as WKT "based on the ellipsoid", as the EPSG registry names such
// systems. Code 8 (GRS 80) is read as CGCS2000: its ellipsoid has exactly the
// GRS 80 numbers, no code of the header names CGCS2000 otherwise, and on a
// Chinese sheet it is the datum meant. Codes 3, 4 and 5 name no numbers.
struct Ellipsoid {
    unsigned code;
    const char* words;      // the datum in words
    const char* wkt_geog;   // the geographic CRS name in WKT
    const char* wkt_datum;
    const char* wkt_ellipsoid;
    double a, rf;
    int epsg;               // geographic 2D CRS, 0 when none
    const char* proj;       // PROJ ellipsoid parameters
};

constexpr Ellipsoid kEllipsoids[] = {
    {1, "Beijing 1954", "Beijing 1954", "Beijing 1954", "Krassowsky 1940", 6378245, 298.3, 4214, "+ellps=krass"},
    {2, "Xi'an 1980", "Xian 1980", "Xian 1980", "IAG 1975", 6378140, 298.257, 4610, "+a=6378140 +rf=298.257"},
    {6, "GRS 1967 ellipsoid", "Unknown datum based on GRS 1967 ellipsoid",
     "Not specified (based on GRS 1967 ellipsoid)", "GRS 1967", 6378160, 298.247167427, 0, "+ellps=GRS67"},
    {7, "WGS 84", "WGS 84", "World Geodetic System 1984", "WGS 84", 6378137, 298.257223563, 4326, "+ellps=WGS84"},
    {8, "CGCS2000", "China Geodetic Coordinate System 2000", "China 2000", "CGCS2000", 6378137, 298.257222101,
     4490, "+ellps=GRS80"},
    {9, "WGS 72 ellipsoid", "Unknown datum based on WGS 72 ellipsoid", "Not specified (based on WGS 72 ellipsoid)",
     "WGS 72", 6378135, 298.26, 0, "+ellps=WGS72"},
    {10, "Australian National Spheroid", "Unknown datum based on Australian National Spheroid",
     "Not specified (based on Australian National Spheroid)", "Australian National Spheroid", 6378160, 298.25, 0,
     "+ellps=aust_SA"},
    {11, "International 1924 ellipsoid", "Unknown datum based on International 1924 ellipsoid",
     "Not specified (based on International 1924 ellipsoid)", "International 1924", 6378388, 297, 0,
     "+ellps=intl"},
    {12, "Clarke 1880 ellipsoid", "Unknown datum based on Clarke 1880 (RGS) ellipsoid",
     "Not specified (based on Clarke 1880 (RGS) ellipsoid)", "Clarke 1880 (RGS)", 6378249.145, 293.465, 0,
     "+ellps=clrk80"},
    {13, "Clarke 1866 ellipsoid", "Unknown datum based on Clarke 1866 ellipsoid",
     "Not specified (based on Clarke 1866 ellipsoid)", "Clarke 1866", 6378206.4, 294.978698213898, 0,
     "+ellps=clrk66"},
    {14, "Bessel 1841 ellipsoid", "Unknown datum based on Bessel 1841 ellipsoid",
     "Not specified (based on Bessel 1841 ellipsoid)", "Bessel 1841", 6377397.155, 299.1528128, 0,
     "+ellps=bessel"},
};

const Ellipsoid* ellipsoid_of(unsigned code) {
    for (const auto& e : kEllipsoids)
        if (e.code == code) return &e;
    return nullptr;
}

// EPSG codes of the Gauss–Krüger zones: code = base + zone number. 6° zones
// 13–23 (central meridians 75–135 = 6n − 3), 3° zones 25–45 (CM = 3n);
// "zone" codes carry the zone number in the false easting, "CM" codes not.
struct GkCodes {
    unsigned ellipsoid;
    int zone6, cm6, zone3, cm3;
};
constexpr GkCodes kGkCodes[] = {
    {1, 21400, 21440, 2376, 2397},  // Beijing 1954
    {2, 2314, 2325, 2324, 2345},    // Xian 1980
    {8, 4478, 4489, 4488, 4509},    // CGCS2000
};

// ---------------------------------------------------------------- units

// A unit's size is multiple ÷ divisor degrees (angles) or metres (lengths):
// written as a division where the size is a fraction, so that millimetres at
// 1:scale come out as scale ÷ 1000 correctly rounded, not as scale × 0.001.
struct Unit {
    unsigned code;
    const char* words;
    double multiple, divisor;
    bool angle;
    double of(double n) const { return n * multiple / divisor; }
};
constexpr Unit kUnits[] = {
    {0, "millimetre", 1, 1000, false},     {1, "millimetre", 1, 1000, false},   {2, "metre", 1, 1, false},
    {3, "arc-second", 1, 3600, true},      {4, "degree", 1, 1, true},           {6, "foot", 0.3048, 1, false},
    {7, "arc-minute", 1, 60, true},        {8, "radian", 180, std::numbers::pi, true},
    {9, "grad", 9, 10, true},              {10, "kilometre", 1000, 1, false},   {11, "decimetre", 1, 10, false},
    {12, "centimetre", 1, 100, false},     {13, "inch", 0.0254, 1, false},      {14, "yard", 0.9144, 1, false},
    {15, "nautical mile", 1852, 1, false}, {16, "mile", 1609.344, 1, false},
};

const Unit* unit_of(unsigned code) {
    for (const auto& u : kUnits)
        if (u.code == code) return &u;
    return nullptr;
}

// ---------------------------------------------------------------- projections

// How the header's fields make a projection.
enum class Form {
    GaussKruger,  // central meridian, zone from the eastings
    Conic,        // origin, central meridian, two standard parallels
    Origin,       // central meridian and origin latitude
    Meridian,     // central meridian only
    Undecoded,    // which fields feed it (hemisphere, scale factor, true-scale latitude …) is not known
};

struct Projection {
    unsigned code;
    const char* words;
    Form form;
    const char* proj;    // PROJ name
    const char* method;  // WKT2 METHOD; names without EPSG id are PROJ's own, read by older PROJ too
    const char* wkt_short;  // projection in WKT CRS names
};
constexpr Projection kProjections[] = {
    {0, "longitude/latitude", Form::Undecoded, "", "", ""},
    {1, "UTM", Form::Undecoded, "", "", ""},
    {2, "Albers equal-area conic", Form::Conic, "aea", "METHOD[\"Albers Equal Area\",ID[\"EPSG\",9822]]", "Albers"},
    {3, "Lambert conformal conic", Form::Conic, "lcc", "METHOD[\"Lambert Conic Conformal (2SP)\",ID[\"EPSG\",9802]]",
     "Lambert"},
    {4, "Mercator", Form::Undecoded, "", "", ""},
    {5, "Gauss–Krüger", Form::GaussKruger, "tmerc", "METHOD[\"Transverse Mercator\",ID[\"EPSG\",9807]]",
     "Gauss-Kruger"},
    {6, "polyconic", Form::Origin, "poly", "METHOD[\"American Polyconic\",ID[\"EPSG\",9818]]", "Polyconic"},
    {7, "equidistant conic", Form::Conic, "eqdc", "METHOD[\"Equidistant Conic\"]", "Equidistant Conic"},
    {8, "transverse Mercator", Form::Undecoded, "", "", ""},
    {9, "stereographic", Form::Undecoded, "", "", ""},
    {10, "Lambert azimuthal equal-area", Form::Origin, "laea",
     "METHOD[\"Lambert Azimuthal Equal Area\",ID[\"EPSG\",9820]]", "LAEA"},
    // The ellipsoidal azimuthal equidistant under its EPSG name: PROJ before 9.2 knows no other.
    {11, "azimuthal equidistant", Form::Origin, "aeqd",
     "METHOD[\"Modified Azimuthal Equidistant\",ID[\"EPSG\",9832]]", "Azimuthal Equidistant"},
    {12, "gnomonic", Form::Origin, "gnom", "METHOD[\"Gnomonic\"]", "Gnomonic"},
    {13, "orthographic", Form::Origin, "ortho", "METHOD[\"Orthographic\",ID[\"EPSG\",9840]]", "Orthographic"},
    {14, "general vertical near-side perspective", Form::Undecoded, "", "", ""},
    {15, "sinusoidal", Form::Meridian, "sinu", "METHOD[\"Sinusoidal\"]", "Sinusoidal"},
    {16, "equirectangular", Form::Undecoded, "", "", ""},
    {17, "Miller cylindrical", Form::Meridian, "mill", "METHOD[\"Miller Cylindrical\"]", "Miller"},
    {18, "Van der Grinten I", Form::Meridian, "vandg", "METHOD[\"Van Der Grinten\"]", "Van der Grinten"},
    {19, "oblique Mercator", Form::Undecoded, "", "", ""},
    {20, "polar stereographic", Form::Undecoded, "", "", ""},
};

const Projection* projection_of(unsigned code) {
    for (const auto& p : kProjections)
        if (p.code == code) return &p;
    return nullptr;
}

// ---------------------------------------------------------------- WKT pieces

constexpr const char* kDegree = "ANGLEUNIT[\"degree\",0.0174532925199433]";
constexpr const char* kMetre = "LENGTHUNIT[\"metre\",1]";

std::string wkt_datum(const Ellipsoid& e) {
    return "DATUM[\"" + std::string(e.wkt_datum) + "\",ELLIPSOID[\"" + e.wkt_ellipsoid + "\"," + num(e.a) + "," +
           num(e.rf) + "," + kMetre + "]],PRIMEM[\"Greenwich\",0," + kDegree + "]";
}

// A base with an EPSG code keeps it, so PROJ finds the datum's transformations.
std::string wkt_base(const Ellipsoid& e) {
    std::string s = "BASEGEOGCRS[\"" + std::string(e.wkt_geog) + "\"," + wkt_datum(e);
    if (e.epsg) s += ",ID[\"EPSG\"," + std::to_string(e.epsg) + "]";
    return s + "]";
}

std::string wkt_geographic(const Ellipsoid& e) {
    return "GEOGCRS[\"" + std::string(e.wkt_geog) + "\"," + wkt_datum(e) +
           ",CS[ellipsoidal,2],AXIS[\"geodetic longitude (Lon)\",east,ORDER[1]," + kDegree +
           "],AXIS[\"geodetic latitude (Lat)\",north,ORDER[2]," + kDegree + "]]";
}

std::string angle_param(const char* name, double deg) {
    return ",PARAMETER[\"" + std::string(name) + "\"," + num(deg) + "," + kDegree + "]";
}
std::string length_param(const char* name, double m) {
    return ",PARAMETER[\"" + std::string(name) + "\"," + num(m) + "," + kMetre + "]";
}

// Easting first, as the file stores it.
std::string wkt_projected(const std::string& name, const Ellipsoid& e, const std::string& conversion) {
    return "PROJCRS[\"" + name + "\"," + wkt_base(e) + "," + conversion +
           ",CS[Cartesian,2],AXIS[\"easting (X)\",east,ORDER[1]," + kMetre + "],AXIS[\"northing (Y)\",north,ORDER[2]," +
           kMetre + "]]";
}

// "105E", "25N", "117.5E", "33S": the parameter shorthand of EPSG names.
std::string compass(double deg, char pos, char neg) {
    return num(std::fabs(deg)) + (deg < 0 ? neg : pos);
}

std::string deg_words(double deg) { return num(deg) + "°"; }

// ---------------------------------------------------------------- decoding steps

constexpr double kGkEastingLow = 100000, kGkEastingHigh = 900000, kChinaSouthNorthing = 400000;

struct Angles {
    Dms cm, lat0, lat1, lat2;
};

Crs unknown(std::string name, double factor = 1) {
    Crs c;
    c.name = std::move(name);
    c.unit_factor = factor;
    return c;
}

std::string codes_text(const CrsFields& f) {
    return "system type " + std::to_string(f.system_type) + ", unit code " + std::to_string(f.units) +
           ", projection code " + std::to_string(f.projection) + ", ellipsoid code " + std::to_string(f.ellipsoid);
}

bool finite_box(const std::array<double, 4>& b) {
    for (double v : b)
        if (!std::isfinite(v)) return false;
    return b[0] <= b[2] && b[1] <= b[3];
}

Crs geographic(const CrsFields& f, const Ellipsoid& e) {
    const Unit* u = unit_of(f.units);
    if (f.units == 5)
        return unknown(std::string(e.words) + ", longitude/latitude stored as DDDMMSS values (unit code 5): "
                                              "not supported");
    if (!u || !u->angle)
        return unknown(std::string(e.words) + ", longitude/latitude with a unit that is not an angle (" +
                       codes_text(f) + ")");
    double k = u->of(1);
    // Coordinates in metres or millimetres under a geographic label would be
    // drawn thousands of degrees away: refuse the label when the rectangle
    // cannot hold longitudes and latitudes.
    const auto& b = f.bbox;
    if (finite_box(b) && (b[0] * k < -180 || b[2] * k > 360 || b[1] * k < -90 || b[3] * k > 90))
        return unknown(std::string(e.words) + ", longitude/latitude by the header, but the stored coordinates (" +
                       num(b[0]) + " " + num(b[1]) + ", " + num(b[2]) + " " + num(b[3]) +
                       ") are not longitudes and latitudes (" + codes_text(f) + ")");
    Crs c;
    c.known = true;
    c.unit_factor = k;
    c.name = std::string(e.words) + ", longitude/latitude";
    c.epsg = e.epsg;
    if (!e.epsg) c.wkt = wkt_geographic(e);
    c.proj = std::string("+proj=longlat ") + e.proj + " +no_defs +type=crs";
    if (f.units != 4) c.name += " (stored in " + std::string(u->words) + "s)";
    return c;
}

// Gauss–Krüger: transverse Mercator with scale 1 on the central meridian, no
// false northing. The header records neither the false easting nor the zone;
// the eastings carry both (500 000 m, and the zone number in millions when the
// producer prefixed it), so they are read from the size of the eastings.
//
// The eastings come from the header's rectangle: every save of the file writes
// it, it is at hand without a pass over the features, and all coordinates of a
// sheet lie in one zone (a zone spans under 700 km of easting, well inside one
// million), so its middle tells the prefix as well as any vertex would. An
// empty rectangle (a file without features) reads as unprefixed.
Crs gauss_kruger(const CrsFields& f, const Ellipsoid& e, const Angles& a, Crs c) {
    // Chinese Gauss–Krüger northings are reckoned from the equator: byte 175
    // holds the sheet's southern edge in real files (34°10′ on a sheet whose
    // northings are 3,782 km), so it is shown but never applied.
    double cm = a.cm.degrees, lat0 = 0, k = c.unit_factor;
    double easting = finite_box(f.bbox) ? (f.bbox[0] + f.bbox[2]) / 2 * k : 0;
    double prefix = easting >= 1e6 ? std::floor(easting / 1e6) : 0;
    const GkCodes* codes = nullptr;
    for (const auto& g : kGkCodes)
        if (g.ellipsoid == e.code) codes = &g;
    // The two zone systems do not overlap (6° zones 13–23, 3° zones 25–45 in
    // China), so the prefix settles meridians that are both (111° = 6·19 − 3 = 3·37).
    // Beyond China the same arithmetic still names the zone.
    int zone = 0, width = 0;
    if (prefix > 0) {
        if (6 * prefix - 3 == cm) {
            zone = static_cast<int>(prefix);
            width = 6;
        } else if (3 * prefix == cm) {
            zone = static_cast<int>(prefix);
            width = 3;
        } else {
            c.warnings.push_back("the eastings carry zone prefix " + num(prefix) +
                                 ", which is not a zone of central meridian " + deg_words(cm) +
                                 "; the prefix is kept as false easting");
        }
    }
    double x0 = prefix * 1e6 + 500000;
    std::string datum = e.words;
    std::string cm_text = compass(cm, 'E', 'W');
    if (zone) {
        c.zone = zone;
        c.zone_width = width;
        c.name = datum + (width == 3 ? " / 3-degree Gauss–Krüger zone " : " / Gauss–Krüger zone ") +
                 std::to_string(zone);
        if (codes) {
            if (width == 6 && zone >= 13 && zone <= 23) c.epsg = codes->zone6 + zone;
            if (width == 3 && zone >= 25 && zone <= 45) c.epsg = codes->zone3 + zone;
        }
    } else if (prefix == 0) {
        bool cm6 = std::fmod(cm + 3, 6) == 0 && cm >= 75 && cm <= 135;
        bool cm3 = std::fmod(cm, 3) == 0 && cm >= 75 && cm <= 135;
        // A meridian that is both has the same projection under either code: the 6° one.
        if (cm6 || !cm3) {
            c.name = datum + " / Gauss–Krüger CM " + cm_text;
            if (codes && cm6) c.epsg = codes->cm6 + static_cast<int>((cm + 3) / 6);
        } else {
            c.name = datum + " / 3-degree Gauss–Krüger CM " + cm_text;
            if (codes) c.epsg = codes->cm3 + static_cast<int>(cm / 3);
        }
    } else {
        c.name = datum + " / Gauss–Krüger CM " + cm_text + ", false easting " + num(x0) + " m";
    }
    c.proj = "+proj=tmerc +lat_0=" + num(lat0) + " +lon_0=" + num(cm) + " +k=1 +x_0=" + num(x0) + " +y_0=0 " +
             e.proj + " +units=m +no_defs +type=crs";
    if (!c.epsg) {
        std::string wkt_name = std::string(e.wkt_geog) + " / Gauss-Kruger CM " + cm_text;
        if (zone) wkt_name = std::string(e.wkt_geog) + (width == 3 ? " / 3-degree Gauss-Kruger zone " : " / Gauss-Kruger zone ") +
                             std::to_string(zone);
        c.wkt = wkt_projected(wkt_name, e,
                              "CONVERSION[\"Gauss-Kruger from file header\",METHOD[\"Transverse Mercator\",ID[\"EPSG\",9807]]" +
                                  angle_param("Latitude of natural origin", lat0) +
                                  angle_param("Longitude of natural origin", cm) +
                                  ",PARAMETER[\"Scale factor at natural origin\",1,SCALEUNIT[\"unity\",1]]" +
                                  length_param("False easting", x0) + length_param("False northing", 0) + "]");
    }
    return c;
}

// Why a Gauss–Krüger rectangle (stored × factor, metres) cannot be ground
// positions in China, or "" when it can. Eastings without the zone prefix lie
// within a zone's half-width of 500 km: at most 334 km for a 6° zone, taken as
// 400 km to leave room for sheets drawn across a zone edge. The southern tip
// of the country (James Shoal, 3°58′ N) is 438 km north of the equator. Paper
// millimetres at 1:10,000 (0–584 mm, 0–5.8 km) fail both. An empty or
// unset rectangle (all zero) says nothing.
std::string paper_reason(const std::array<double, 4>& b, double k) {
    if (!finite_box(b) || (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0)) return {};
    double x0 = b[0] * k, x1 = b[2] * k, y1 = b[3] * k;
    double prefix = x0 >= 1e6 ? std::floor(x0 / 1e6) * 1e6 : 0;
    double e0 = x0 - prefix, e1 = x1 - prefix;
    auto metres = [](double v) { return num(std::round(v)) + " m"; };
    if (e1 < kGkEastingLow || e0 > kGkEastingHigh)
        return "eastings " + metres(x0) + " to " + metres(x1) + " are far from any zone's 500 km ± 400 km band";
    if (y1 < kChinaSouthNorthing)
        return "northings up to " + metres(y1) + " lie south of China (its southern tip is 438 km north of the equator)";
    return {};
}

// The conics and the projections on a central meridian (and origin
// latitude), parameters straight from the header. Albers and Lambert use the
// fields as files written for them do; for the others the same fields are
// read, which the label says.
Crs other_projection(const Projection& p, const Ellipsoid& e, const Angles& a, Crs c) {
    double cm = a.cm.degrees, lat0 = a.lat0.degrees, lat1 = a.lat1.degrees, lat2 = a.lat2.degrees;
    c.name = std::string(e.words) + " / " + p.words + ", central meridian " + deg_words(cm);
    std::string wkt_name = std::string(e.wkt_geog) + " / " + p.wkt_short + " " + compass(cm, 'E', 'W');
    std::string params, proj = std::string("+proj=") + p.proj;
    if (p.form == Form::Conic) {
        c.name += ", standard parallels " + deg_words(lat1) + " and " + deg_words(lat2) + ", origin latitude " +
                  deg_words(lat0);
        wkt_name += " " + compass(lat1, 'N', 'S') + " " + compass(lat2, 'N', 'S');
        if (lat0 != 0) wkt_name += " origin " + compass(lat0, 'N', 'S');
        params = angle_param("Latitude of false origin", lat0) + angle_param("Longitude of false origin", cm) +
                 angle_param("Latitude of 1st standard parallel", lat1) +
                 angle_param("Latitude of 2nd standard parallel", lat2) + length_param("Easting at false origin", 0) +
                 length_param("Northing at false origin", 0);
        proj += " +lat_0=" + num(lat0) + " +lon_0=" + num(cm) + " +lat_1=" + num(lat1) + " +lat_2=" + num(lat2);
    } else {
        if (p.form == Form::Origin) {
            c.name += ", origin latitude " + deg_words(lat0);
            wkt_name += " " + compass(lat0, 'N', 'S');
            params = angle_param("Latitude of natural origin", lat0);
            proj += " +lat_0=" + num(lat0);
        }
        params += angle_param("Longitude of natural origin", cm) + length_param("False easting", 0) +
                  length_param("False northing", 0);
        proj += " +lon_0=" + num(cm);
    }
    if (p.code != 2 && p.code != 3)
        c.warnings.push_back(std::string("the ") + p.words + " parameters are read from the fields Albers and "
                             "Lambert files use (central meridian, origin latitude, standard parallels)");
    c.wkt = wkt_projected(wkt_name, e,
                          "CONVERSION[\"" + std::string(p.wkt_short) + " from file header\"," + p.method + params + "]");
    c.proj = proj + " +x_0=0 +y_0=0 " + e.proj + " +units=m +no_defs +type=crs";
    return c;
}

}  // namespace

CrsFields crs_fields(const unsigned char* p) {
    CrsFields f;
    f.system_type = p[91];
    f.units = p[92];
    f.projection = p[109];
    f.ellipsoid = p[110];
    f.scale = f64_at(p, 143);
    f.central_meridian = f64_at(p, 151);
    f.origin_latitude = f64_at(p, 175);
    f.parallel1 = f64_at(p, 183);
    f.parallel2 = f64_at(p, 191);
    f.dx = f64_at(p, 199);
    f.dy = f64_at(p, 207);
    f.paper_ratio_x = f64_at(p, 244);
    f.paper_ratio_y = f64_at(p, 252);
    for (std::size_t k = 0; k < 4; ++k) f.bbox[k] = f64_at(p, 304 + 8 * k);
    return f;
}

Dms decode_dms(double raw) {
    Dms r;
    if (!std::isfinite(raw) || std::fabs(raw) >= 1e12) return r;
    r.negative = raw < 0;
    // Rounded to the stated four decimals of a second first: 1129999.9999999998
    // is 113°, not 112°59′99.99″.
    double a = std::round(std::fabs(raw) * 1e4) / 1e4;
    double rest = std::fmod(a, 10000.0);
    r.d = (a - rest) / 10000;
    r.m = std::floor(rest / 100);
    r.s = rest - 100 * r.m;
    if (r.m >= 60 || r.s >= 60) return r;
    r.valid = true;
    double deg = r.d + r.m / 60 + r.s / 3600;
    r.degrees = r.negative ? -deg : deg;
    return r;
}

std::string dms_text(double raw) {
    Dms a = decode_dms(raw);
    if (!a.valid) return vz::text::repr_double(raw);
    char seconds[32];
    double whole = std::floor(a.s);
    if (a.s == whole) {
        std::snprintf(seconds, sizeof seconds, "%02.0f", a.s);
    } else {
        // Up to the four stored decimals, trailing zeros dropped.
        std::snprintf(seconds, sizeof seconds, "%07.4f", a.s);
        std::size_t n = std::strlen(seconds);
        while (n > 0 && seconds[n - 1] == '0') seconds[--n] = '\0';
    }
    char out[96];
    std::snprintf(out, sizeof out, "%s%.0f°%02.0f′%s″", a.negative && a.degrees != 0 ? "-" : "", a.d, a.m, seconds);
    return out;
}

Crs decode_crs(const CrsFields& f) {
    switch (f.system_type) {
        case 0: return unknown("free coordinates (system type 0): no coordinate reference system");
        case 1: case 2: case 3: break;
        case 4: return unknown("geocentric XYZ coordinates (system type 4): no 2D coordinate reference system");
        default: return unknown("unknown coordinate system (" + codes_text(f) + ")");
    }
    const Ellipsoid* e = ellipsoid_of(f.ellipsoid);
    const Projection* p = projection_of(f.projection);
    if (!e)
        return unknown("unknown ellipsoid (" + codes_text(f) + ")");
    // Types 1 and 2 are longitude/latitude whatever the projection byte says;
    // a plane with projection 0 is longitude/latitude as well.
    if (f.system_type != 3 || f.projection == 0) return geographic(f, *e);

    if (!p) return unknown("unknown projection (" + codes_text(f) + ")");
    const char* proj_words = p->words;
    const Unit* u = unit_of(f.units);
    if (!u || u->angle)
        return unknown(std::string(e->words) + " / " + proj_words + " with a unit that is not a length (" +
                       codes_text(f) + ")");
    Crs c;
    // Plane coordinates are map units at 1:scale: paper millimetres at
    // 1:250 000 are 250 m of ground each. A missing scale (0) reads as 1.
    double scale = f.scale;
    if (!(std::isfinite(scale) && scale > 0)) {
        c.warnings.push_back("scale denominator " + num(scale) + " in the header: taken as 1");
        scale = 1;
    }
    c.unit_factor = u->of(scale);
    if (f.dx != 0 || f.dy != 0)
        c.warnings.push_back("paper-origin offsets dx " + num(f.dx) + ", dy " + num(f.dy) +
                             " in the header are not applied");

    Angles a{decode_dms(f.central_meridian), decode_dms(f.origin_latitude), decode_dms(f.parallel1),
             decode_dms(f.parallel2)};
    auto bad_angle = [&](const Dms& d, double raw, const char* what, double limit) -> std::string {
        if (!d.valid) return std::string(what) + " " + num(raw) + " is not a DDDMMSS angle";
        if (std::fabs(d.degrees) > limit) return std::string(what) + " " + deg_words(d.degrees) + " is out of range";
        return {};
    };
    std::string problem = bad_angle(a.cm, f.central_meridian, "central meridian", 360);
    const bool gk = p->form == Form::GaussKruger;
    if (problem.empty() && !gk) problem = bad_angle(a.lat0, f.origin_latitude, "origin latitude", 90);
    if (gk && f.origin_latitude != 0)
        c.warnings.push_back("origin latitude " + dms_text(f.origin_latitude) +
                             " in the header is not applied: Gauss–Krüger northings are reckoned from the equator");
    bool conic_projection = p->form == Form::Conic;
    if (problem.empty() && conic_projection) problem = bad_angle(a.lat1, f.parallel1, "standard parallel 1", 90);
    if (problem.empty() && conic_projection) problem = bad_angle(a.lat2, f.parallel2, "standard parallel 2", 90);
    if (problem.empty() && conic_projection && a.lat1.degrees + a.lat2.degrees == 0)
        problem = "standard parallels symmetric about the equator";
    if (!problem.empty())
        return unknown(std::string(e->words) + " / " + proj_words + ": " + problem + " (" + codes_text(f) + ")",
                       c.unit_factor);

    if (gk) {
        std::string paper = paper_reason(f.bbox, c.unit_factor);
        if (!paper.empty()) {
            Crs u = unknown(std::string(e->words) + " / " + proj_words + ": paper coordinates, not ground: " + paper +
                                " (" + codes_text(f) + ")",
                            c.unit_factor);
            u.warnings = std::move(c.warnings);
            return u;
        }
        c.known = true;
        return gauss_kruger(f, *e, a, std::move(c));
    }
    if (p->form != Form::Undecoded) {
        c.known = true;
        return other_projection(*p, *e, a, std::move(c));
    }
    // Which header fields feed the remaining projections (hemisphere, scale
    // factor, latitude of true scale …) is not known: name them, do not guess.
    return unknown(std::string(e->words) + " / " + proj_words + " (projection code " + std::to_string(f.projection) +
                       "): its parameters in the header are not decoded",
                   c.unit_factor);
}

}  // namespace vz::mapgis
