// Decoded MapGIS features as GeoPackage rows: the table's columns (attribute
// fields with their SQL types, then the resolved style members of the
// feature kind's style table), each feature's geometry blob in CRS units and
// its values, and the default QGIS style that draws the table from those
// columns. Annotation points also get their text as drawn: without the
// control codes, and as HTML with sub- and superscripts.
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
    enum class Source : std::uint8_t { Field, Style, SubType, TextPlain, TextHtml };
    struct Plan {
        Source source;
        std::size_t index;  // field index or style key index
    };
    std::string claim(const std::string& wanted, const std::string& fallback);
    std::string column_of(const char* style_key) const;

    FileKind kind_;
    double factor_;
    std::vector<FieldColumn> fields_;
    std::vector<gpkg::Column> columns_;
    std::vector<Plan> plan_;
    std::vector<std::string> taken_;  // lower-case names in use
    std::vector<std::int16_t> point_slot_;  // point style key -> values index, -1 when not a column
    std::vector<gpkg::XY> line_;
    std::vector<std::vector<gpkg::XY>> rings_;
};

}  // namespace vz::mapgis
