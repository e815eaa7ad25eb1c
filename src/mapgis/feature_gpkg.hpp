// Decoded MapGIS features as table rows: the columns (attribute fields with
// their types, then the resolved style members of the feature kind's style
// table) and each feature's values, shared by every tabular output; the
// GeoPackage rows (SQL types, geometry blobs in CRS units, the default QGIS
// style that draws the table from those columns) on top of them. Annotation
// points also get their text as drawn: without the control codes, and as
// HTML with sub- and superscripts.
#pragma once

#include <string>
#include <vector>

#include "gpkg/writer.hpp"
#include "mapgis/records.hpp"

namespace vz::mapgis {

// Undecoded text bytes to UTF-8 (the decoding needs the reader's codec).
class Utf8Texts {
public:
    virtual ~Utf8Texts() = default;
    virtual void append_utf8(std::string& out, const std::string& raw) = 0;
};

struct FieldColumn {
    std::string name;  // decoded field name, UTF-8
    FieldSpec layout;
};

// What a column holds, whatever the output: each output maps these to its
// own types (GeoPackage SQL types, Arrow formats).
enum class ColumnType : std::uint8_t {
    Int16,   // byte and int fields
    Int32,   // long fields
    Int64,   // integer style members, the point sub-kind
    Real,    // float and double fields (decimal-rounded), float style members
    Date,    // "YYYY-MM-DD", NULL when it is not a calendar date
    Time,    // "HH:MM:SS.sss" text
    Bool,
    Text,    // string fields (text_size: the stored width) and text style members
    Color,   // "#RRGGBB"
};

struct TableColumn {
    std::string name;
    ColumnType type;
    std::int64_t text_size = 0;  // Text of a string field: its width in bytes (0: unbounded)
};

// The attribute and style columns of a feature kind: names made unique
// (case-insensitively, beside the output's own reserved names) and the values
// of each feature, one per column.
class FeatureTable {
public:
    FeatureTable(FileKind kind, const std::vector<FieldColumn>& fields, std::vector<std::string> reserved);

    FileKind kind() const noexcept { return kind_; }
    const std::vector<TableColumn>& columns() const noexcept { return columns_; }
    // The column of a style member ("" when it has none).
    std::string column_of(const char* style_key) const;
    // The point sub-kind's column and the annotation text columns as drawn
    // (plain, HTML); "" for other kinds.
    std::string subtype_column() const;
    std::string text_plain_column() const;
    std::string text_html_column() const;
    // One value per column: Int for Int16/Int32/Int64/Bool, Real, Text or Null.
    void values(const Feature& f, const ColorLib* colors, Utf8Texts& texts, std::vector<gpkg::Value>& values) const;

private:
    enum class Source : std::uint8_t { Field, Style, SubType, TextPlain, TextHtml };
    struct Plan {
        Source source;
        std::size_t index;  // field index or style key index
    };
    std::string claim(const std::string& wanted, const std::string& fallback);
    std::string column_from(Source source) const;

    FileKind kind_;
    std::vector<FieldColumn> fields_;
    std::vector<TableColumn> columns_;
    std::vector<Plan> plan_;
    std::vector<std::string> taken_;  // lower-case names in use
    std::vector<std::int16_t> point_slot_;  // point style key -> values index, -1 when not a column
};

// "YYYY-MM-DD" as the reader writes dates: whether it names a day of the
// proleptic Gregorian calendar (year 1 to 9999).
bool valid_date(const std::string& t);

// Stored coordinates × factor as little-endian ISO WKB (appended to out); a
// line without vertices and a polygon without rings are the empty geometry.
// With simple_features, the shapes Simple Features readers (GEOS, and so
// shapely and geopandas) refuse to read are completed by repeating vertices:
// a line of one vertex gets it twice, an open ring is closed with its first
// vertex, and a ring still shorter than four vertices repeats its last.
void append_wkb(std::string& out, const Feature& f, FileKind kind, double factor, bool simple_features = false);

class GpkgRows {
public:
    // factor: stored coordinates × factor = CRS units.
    GpkgRows(FileKind kind, const std::vector<FieldColumn>& fields, double factor);

    gpkg::GeometryType geometry_type() const noexcept;
    const std::vector<gpkg::Column>& columns() const noexcept { return columns_; }
    std::string style_qml() const;

    // One feature: blob (empty when it has no geometry), envelope and values.
    // Returns false for no geometry.
    bool row(const Feature& f, const ColorLib* colors, Utf8Texts& texts, std::int32_t srs_id, std::string& blob,
             gpkg::Envelope& envelope, std::vector<gpkg::Value>& values);
    // The column values of one feature alone.
    void values(const Feature& f, const ColorLib* colors, Utf8Texts& texts, std::vector<gpkg::Value>& values);

private:
    FeatureTable table_;
    double factor_;
    std::vector<gpkg::Column> columns_;
    std::vector<gpkg::XY> line_;
    std::vector<std::vector<gpkg::XY>> rings_;
};

}  // namespace vz::mapgis
