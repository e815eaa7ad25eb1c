// MapGIS binary records: layouts, decoders and feature assembly.
//
// Each layout string below is the struct-module notation of one record; the
// binding publishes the same strings as the private class attributes, and a
// short read reports the layout it was reading. The record sizes below are
// checked against their layouts at compile time (records.cpp); the field
// offsets inside each record are counted by hand there.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/float_ops.hpp"
#include "mapgis/byte_reader.hpp"

namespace vz::mapgis {

namespace layout {
inline constexpr const char* kFileHead = "<8s3i71s2c16s2c13d1c2d28s6i20s4d";  // 336
inline constexpr const char* kDataHead = "<2i1h";                             // 10
inline constexpr const char* kFieldHead = "<2c1h2c6s2i4s128s128s40s2c1h1i1h18s";  // 348
inline constexpr const char* kField = "<20s1B1i2h1B3c2h2s";                    // 39
inline constexpr const char* kPolyline = "<2B5i1h2B1i1f1B2f3i1h";              // 57
inline constexpr const char* kPointHead = "<1B1h1i2d8s1b1B";                   // 33
inline constexpr const char* kPointString = "<4f2h2B20s1i4s1i";                // 54
inline constexpr const char* kPointMarker = "<1i3f26s1i4s1i";                  // 54
inline constexpr const char* kPointCircle = "<1d1i1f1B25s1i4s1i";              // 54
inline constexpr const char* kPointArc = "<1d3f22s1i4s1i";                     // 54
inline constexpr const char* kPointImage = "<2d1f";                            // 20
inline constexpr const char* kPointText = "<4f2h1B3f1B8s1i4s1i";               // 54
inline constexpr const char* kPolygon = "<1B3i1h2f1h1i1B1h8s";                 // 40
inline constexpr const char* kTopology = "<4i8s";                              // 24
inline constexpr const char* kNode = "<2d2h31s";                               // 51
inline constexpr const char* kVertex = "2d";                                   // 16
inline constexpr const char* kArcNumber = "<l";                                // 4
inline constexpr const char* kColorHead = "<8s1h146s";                         // 156
inline constexpr const char* kColorBody = "<4B2B26s";                          // 32
inline constexpr const char* kProjectHead = "<8s1i1h4d640s60s2i7d1h1i169s128s";  // 1113
inline constexpr const char* kProjectBody = "<2c128s128s4d2c32s2d1c21s1f1h2c30s";  // 400
// Attribute value layouts.
inline constexpr const char* kInt16 = "<h";
inline constexpr const char* kInt32 = "<l";
inline constexpr const char* kFloat = "<f";
inline constexpr const char* kDouble = "<d";
inline constexpr const char* kDate = "<1H2B";
inline constexpr const char* kTime = "<2B1d";
}  // namespace layout

// The record a layout string above is for, in words ("polyline record"); the
// layout string itself for one not listed.
const char* layout_words(const char* layout) noexcept;

inline constexpr std::size_t kFileHeadSize = 336;
inline constexpr std::size_t kDataHeadSize = 10;
inline constexpr std::size_t kFieldHeadSize = 348;
inline constexpr std::size_t kFieldSize = 39;
inline constexpr std::size_t kPolylineSize = 57;
inline constexpr std::size_t kPointRecordSize = 93;
inline constexpr std::size_t kPointHeadSize = 33;
inline constexpr std::size_t kPolygonSize = 40;
inline constexpr std::size_t kTopologySize = 24;
inline constexpr std::size_t kColorHeadSize = 156;
inline constexpr std::size_t kColorRecordSize = 32;
inline constexpr std::size_t kProjectHeadSize = 1113;
inline constexpr std::size_t kProjectBodySize = 400;

// ---------------------------------------------------------------- header

struct FileHeader {
    std::string ident;  // 8 raw bytes
    std::int32_t type_code = 0, dir_offset = 0, dir_count = 0;
    unsigned cs_type = 0, units = 0, projection = 0, ellipsoid = 0;
    double central_meridian = 0, latitude_of_origin = 0, standard_parallel_1 = 0,
           standard_parallel_2 = 0, false_easting = 0, false_northing = 0,
           ellipsoid_elevation = 0, projection_elevation = 0;
    std::int32_t valid_count = 0, slot_count = 0, polygon_valid = 0, polygon_slots = 0;
    std::array<double, 4> bbox{};
};

FileHeader parse_file_header(const unsigned char* p);  // kFileHeadSize bytes

// Whether the header's rectangle can stand for the data's extent: finite,
// ordered and more than one point (files that never set it hold zeros).
inline bool usable_bbox(const std::array<double, 4>& b) noexcept {
    for (double v : b)
        if (!(v - v == 0)) return false;  // not finite
    return b[0] <= b[2] && b[1] <= b[3] && (b[0] < b[2] || b[1] < b[3]);
}
FileHeader read_file_header(Reader& r);

// The EPSG-like code of the coordinate-system codes.
std::int64_t epsg_code(unsigned cs_type, unsigned projection, unsigned ellipsoid, unsigned units);

enum class FileKind { Line = 0, Point = 1, Polygon = 2 };
inline constexpr const char kLineIdent[] = "WMAP`D21";
inline constexpr const char kPointIdent[] = "WMAP`D22";
inline constexpr const char kPolygonIdent[] = "WMAP`D23";

struct DataHead {
    std::int32_t offset, length;
    std::int16_t flag;
};

std::vector<DataHead> read_directory(Reader& r, std::int64_t offset, std::int64_t count);

// ---------------------------------------------------------------- attributes

struct FieldHead {
    std::int32_t field_size;    // record table offset from the attribute base
    std::int16_t field_count;
    std::int16_t field_length;  // record length
};

struct FieldDef {
    std::string raw_name;  // 20 raw bytes
    unsigned type_code;
    std::int16_t size, length;
    unsigned decimal;
};

FieldHead read_field_head(Reader& r, std::int64_t base);
// Reads `count` definitions from the current position.
std::vector<FieldDef> read_fields(Reader& r, std::int64_t count);

const char* field_type_name(unsigned type_code);

struct PropValue {
    enum Kind : std::uint8_t { RawText, Ascii, Int, Float, Bool } kind = Int;
    std::string text;     // RawText: undecoded field bytes; Ascii: final text
    std::int64_t i = 0;   // Int, Bool
    double f = 0;         // Float
};

// What the decoder needs to know of one field.
struct FieldSpec {
    unsigned type_code;
    std::int64_t size;
    int decimal;
};

// Decodes one attribute record at `position` (the value bytes start one later).
void read_properties(Reader& r, std::int64_t position, const std::vector<FieldSpec>& fields,
                     std::vector<PropValue>& out);

// float("{:.Nf}".format(x)), the rounding of float and double attributes.
double round_decimals(double x, int decimal);

// ---------------------------------------------------------------- geometry

struct Vertex {
    double x, y;
};

// Neighbours that print alike are one vertex.
inline bool same_vertex(const Vertex& a, const Vertex& b) noexcept {
    return pyfloat::same_repr(a.x, b.x) && pyfloat::same_repr(a.y, b.y);
}

// Reads `count` vertices at `position`, dropping consecutive repeats.
void read_vertices(Reader& r, std::int64_t position, std::int64_t count, std::vector<Vertex>& out);

struct LineStyle {
    std::int64_t lineNo, subLineNo, lineType;
    double width;
    std::int32_t color, subColor;
    double xScale, yScale;
    std::int64_t layer, transparent;
};

struct PolygonStyle {
    std::int32_t fillColor;
    std::int64_t fillPattern;
    double patternHeight, patternWidth;
    std::int64_t lineWidth;
    std::int32_t patternColor;
    std::int64_t layer, transparent;
};

// Point sub-record fields, the union of all kinds (each kind uses its own).
struct PointStyle {
    std::int64_t kind = 0, transparent = 0;
    std::string raw_text;  // text of kinds 0 and 5, file name of kind 4
    double height = 0, width = 0, gap = 0, angle = 0;
    std::int64_t fontChinese = 0, fontEnglish = 0, fontStyle = 0, arrangement = 0;
    std::int32_t color = 0, fillColor = 0;
    std::int64_t layer = 0, subGraph = 0, flag = 0;
    double radius = 0, startAngle = 0, endAngle = 0;
    double xGap = 0, yGap = 0, layoutHeight = 0, layoutWidth = 0;
};

// The areas and counts a feature pass needs, taken from the reader object.
struct FileLayout {
    FileKind kind = FileKind::Line;
    std::int64_t area0 = 0, area1 = 0, area3 = 0, area8 = 0;
    std::int64_t attr_base = 0, field_size = 0, field_length = 0;
    std::int64_t record_count = 0;
    std::vector<FieldSpec> fields;
};

struct Feature {
    std::int64_t index = 0;  // enumeration index of the record
    std::vector<Vertex> line;
    Vertex point{};
    std::vector<std::vector<Vertex>> rings;
    std::size_t ring_count = 0;  // rings[0..ring_count) are this feature's
    LineStyle line_style{};
    PointStyle point_style{};
    PolygonStyle polygon_style{};
    std::vector<PropValue> props;
};

// An empty first ring: the interpreter's IndexError ("list index out of range").
class EmptyIndex : public ReadFailure {
public:
    const char* what() const noexcept override { return "list index out of range"; }
};

// The directory entry of the attribute area: 9 in a polygon file, 2 otherwise.
inline constexpr std::size_t attribute_entry(FileKind kind) noexcept { return kind == FileKind::Polygon ? 9 : 2; }

// The record areas of a feature pass from the directory: `area(k)` gives the
// offset of entry k (and may refuse a missing entry). Lines and points keep
// their records in entry 0 and vertices and texts in entry 1; a polygon file
// adds its polygon records (8) and its arc topology (3), its arcs being line
// records. The entries are asked for in this order.
template <class AreaOffset>
void set_feature_areas(FileLayout& L, AreaOffset&& area) {
    if (L.kind == FileKind::Polygon) {
        L.area8 = area(8);
        L.area1 = area(1);
        L.area3 = area(3);
        L.area0 = area(0);
    } else {
        L.area0 = area(0);
        L.area1 = area(1);
    }
}

// The slots of the header's counters (slot 0 is never used) and the valid
// features among them. A polygon file counts polygons in its second pair of
// counters; its first pair counts arcs.
inline std::int64_t record_count(const FileHeader& h, FileKind kind) noexcept {
    return static_cast<std::int64_t>(kind == FileKind::Polygon ? h.polygon_slots : h.slot_count) - 1;
}
inline std::int64_t header_feature_count(const FileHeader& h, FileKind kind) noexcept {
    return kind == FileKind::Polygon ? h.polygon_valid : h.valid_count;
}

// Walks the record slots of one file and decodes every valid feature.
class FeatureCursor {
public:
    FeatureCursor(Source& src, FileLayout layout) : reader_(src), layout_(std::move(layout)) {}
    // Fills f with the next valid feature; false when the slots are done.
    bool next(Feature& f);
    // The record at enumeration index i (slot i + 1) alone: false when it is
    // out of range or not a valid feature. The walk of next() is not moved.
    bool read_record(std::int64_t i, Feature& f);
    // Where next() continues: enumeration index i.
    void restart(std::int64_t i = 0) noexcept { i_ = i; }
    const FileLayout& layout() const noexcept { return layout_; }
    // The record slots taken so far: during a failing next(), the slot number
    // (from 1) of the record being read.
    std::int64_t slots_taken() const noexcept { return i_; }

private:
    bool read_line(std::int64_t slot, Feature& f);
    bool read_point(std::int64_t slot, Feature& f);
    bool read_polygon(std::int64_t slot, Feature& f);

    struct Segment {
        std::int64_t start;
        std::vector<Vertex> vertices;
        std::int64_t end;
    };

    Reader reader_;
    FileLayout layout_;
    std::int64_t i_ = 0;
    // Scratch reused between polygons.
    std::vector<std::int32_t> arcs_;
    std::vector<Segment> segments_;
    std::vector<Vertex> current_;
};

// ---------------------------------------------------------------- colours

class ColorLib {
public:
    // A library file (PCOLOR head and 32-byte records); a file too short for
    // its head is refused with ShortRead.
    static ColorLib read(Source& src);
    ColorLib() = default;
    explicit ColorLib(std::string body) : body_(std::move(body)), count_(static_cast<std::int64_t>(body_.size() / kColorRecordSize)) {}
    std::int64_t count() const noexcept { return count_; }
    const std::string& body() const noexcept { return body_; }
    bool known(std::int64_t index) const noexcept { return index >= 1 && index <= count_; }
    // Only for known numbers.
    std::array<long, 4> cmyk(std::int64_t index) const noexcept;
    std::array<long, 3> rgb(std::int64_t index) const noexcept;
    // "#RRGGBB" into out (7 chars, no terminator).
    void hex(std::int64_t index, char* out) const noexcept;

private:
    std::string body_;
    std::int64_t count_ = 0;
};

// ---------------------------------------------------------------- project

inline constexpr const char kProjectIdent[] = "WMAP`D2:";
inline constexpr std::int32_t kProjectTypeCode = 9;

struct ProjectHead {
    std::string identification, environment, title;  // raw bytes
    std::int32_t type_code;
    std::int16_t files;
    double xMin, yMin, xMax, yMax;
    double layoutXoffset, layoutYoffset, layoutXscale, layoutYscale, layoutRotate, layoutWidth, layoutHeight;
};

struct ProjectBody {
    unsigned type_code, statusCode;
    std::string file, description, netWorkData, labelFields;  // raw bytes
    double xmin, ymin, xmax, ymax;
    unsigned userType, groupCode;
    double scaleMin, scaleMax;
    unsigned labelFlag;
    double labelHeight;
    std::int16_t labelColor;
    unsigned labelFont, legendType;
};

ProjectHead read_project_head(Reader& r);
ProjectBody read_project_body(Reader& r);

}  // namespace vz::mapgis
