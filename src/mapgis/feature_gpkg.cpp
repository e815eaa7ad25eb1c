/*
 * Turns decoded features into table rows for the GeoPackage and Arrow outputs. FeatureTable fixes
 * the columns once: attributes first, then the kind's style columns, all with names unique
 * regardless of case. It also keeps a plan giving each column's source, and values uses it to fill
 * one gpkg::Value per column for each feature. append_wkb writes a feature's geometry as WKB in
 * CRS units, optionally padded to simple-features rules. GpkgRows adds the SQL column types, the
 * geometry type, a QGIS style and each row's GeoPackage geometry blob.
 */
#include "mapgis/feature_gpkg.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "gpkg/qgis_style.hpp"
#include "mapgis/label_codes.hpp"
#include "mapgis/style_keys.hpp"

namespace vz::mapgis {

namespace {

// Names are compared in lower case. The cast to unsigned char keeps std::tolower defined for bytes
// above 127.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// What each attribute field type holds: the narrowest integer kind that holds
// the stored width, real numbers for float and double (the values are the
// decimal-rounded doubles), dates, times as text, booleans and strings.
ColumnType field_column_type(const FieldSpec& s) {
    // Codes 1 and 2 share Int16, and codes 4 and 5 share Real. Any code outside 1–8 becomes text.
    switch (s.type_code) {
        case 1:
        case 2: return ColumnType::Int16;
        case 3: return ColumnType::Int32;
        case 4:
        case 5: return ColumnType::Real;
        case 6: return ColumnType::Date;
        case 7: return ColumnType::Time;
        case 8: return ColumnType::Bool;
        default: return ColumnType::Text;
    }
}

ColumnType style_column_type(StyleType t) {
    switch (t) {
        case StyleType::Int: return ColumnType::Int64;
        case StyleType::Float: return ColumnType::Real;
        case StyleType::Color: return ColumnType::Color;
        case StyleType::Text: break;
    }
    return ColumnType::Text;
}

// The GeoPackage column types (MEDIUMINT is 32-bit in GeoPackage; it has no
// time type).
std::string sql_type(const TableColumn& c) {
    switch (c.type) {
        case ColumnType::Int16: return "SMALLINT";
        case ColumnType::Int32: return "MEDIUMINT";
        case ColumnType::Int64: return "INTEGER";
        case ColumnType::Real: return "REAL";
        case ColumnType::Date: return "DATE";
        case ColumnType::Time: return "TEXT";
        case ColumnType::Bool: return "BOOLEAN";
        case ColumnType::Color: return "TEXT(7)";
        case ColumnType::Text: break;
    }
    // A string of n bytes decodes to at most n characters.
    return c.text_size > 0 ? "TEXT(" + std::to_string(c.text_size) + ")" : "TEXT";
}

// The visitor that visit_style_value calls to store one style member into one row value. texts
// decodes raw strings to UTF-8.
struct RowStyleValue {
    gpkg::Value& v;
    const ColorLib* colors;
    Utf8Texts& texts;
    void on_int(std::int64_t x) { v.set(x); }
    void on_float(double x) { v.set(x); }
    void on_color(std::int32_t n, const char* unknown) {
        std::string& t = v.set_text();
        // A null colour library and an unknown number both give the key's unknown-colour text. A
        // known number gives the library's 7-character hex, copied by length because h has no room
        // for a terminator.
        if (colors && colors->known(n)) {
            char h[7];
            colors->hex(n, h);
            t.assign(h, 7);
        } else {
            t = unknown;
        }
    }
    void on_text(const std::string& raw) { texts.append_utf8(v.set_text(), raw); }
};

// Whether any point sub-kind writes the member (two listed members are never stored).
bool used_by_points(std::size_t k) {
    // Sub-kinds 0 to 5 are scanned. A member that no sub-kind's order lists gets no point column
    // at all.
    for (std::int64_t kind = 0; kind <= 5; ++kind) {
        auto order = point_style_order(kind);
        if (std::find(order.begin(), order.end(), k) != order.end()) return true;
    }
    return false;
}

}  // namespace

bool valid_date(const std::string& t) {
    // "YYYY-MM-DD" as the reader writes it; a damaged date is stored as NULL.
    if (t.size() != 10) return false;
    for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[k] < '0' || t[k] > '9') return false;
    const int year = ((t[0] - '0') * 10 + (t[1] - '0')) * 100 + (t[2] - '0') * 10 + (t[3] - '0');
    const int month = (t[5] - '0') * 10 + (t[6] - '0');
    const int day = (t[8] - '0') * 10 + (t[9] - '0');
    // Year 0000 is rejected. kDays allows 29 days in February, cut to 28 unless the year is a leap
    // year: 1900 is not (divisible by 100 but not 400), while 2000 is.
    if (year == 0 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= (month == 2 && !leap ? 28 : kDays[month - 1]);
}

// An empty wanted name takes the fallback. Clashes are tested in lower case against every name
// claimed so far, and suffixes count from 2: wanting "Name" when "name" and "name_2" are taken
// yields "Name_3". The name is stored in lower case but returned in its own case.
std::string FeatureTable::claim(const std::string& wanted, const std::string& fallback) {
    std::string name = wanted.empty() ? fallback : wanted;
    auto taken = [&](const std::string& n) { return std::find(taken_.begin(), taken_.end(), lower(n)) != taken_.end(); };
    if (taken(name)) {
        std::string base = name;
        for (int k = 2; taken(name); ++k) name = base + "_" + std::to_string(k);
    }
    taken_.push_back(lower(name));
    return name;
}

// Reserved names are claimed first, so an attribute called fid gets a suffix instead of taking
// that name.
FeatureTable::FeatureTable(FileKind kind, const std::vector<FieldColumn>& fields, std::vector<std::string> reserved)
    : kind_(kind), fields_(fields) {
    for (const auto& r : reserved) taken_.push_back(lower(r));
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const FieldSpec& s = fields[k].layout;
        const ColumnType t = field_column_type(s);
        // An attribute with no name becomes field_1, field_2 and so on by its 1-based position.
        // Text columns keep the stored width, with a negative width clamped to 0.
        columns_.push_back({claim(fields[k].name, "field_" + std::to_string(k + 1)), t,
                            t == ColumnType::Text ? std::max<std::int64_t>(s.size, 0) : 0});
        plan_.push_back({Source::Field, k});
    }
    // Style columns after the attributes; a style name an attribute already
    // uses gets a prefix.
    auto style_column = [&](const char* name, StyleType t, std::size_t k) {
        std::string wanted = name;
        // The style_ prefix is tried first, and claim still adds a suffix if that is taken too:
        // with an attribute named width, the style member becomes style_width.
        if (std::find(taken_.begin(), taken_.end(), lower(wanted)) != taken_.end()) wanted = "style_" + wanted;
        columns_.push_back({claim(wanted, name), style_column_type(t)});
        plan_.push_back({Source::Style, k});
    };
    switch (kind) {
        case FileKind::Line:
            for (std::size_t k = 0; k < std::size(kLineStyleKeys); ++k)
                style_column(kLineStyleKeys[k].name, kLineStyleKeys[k].type, k);
            break;
        case FileKind::Polygon:
            for (std::size_t k = 0; k < std::size(kPolygonStyleKeys); ++k)
                style_column(kPolygonStyleKeys[k].name, kPolygonStyleKeys[k].type, k);
            break;
        case FileKind::Point: {
            // subType is the first point column, placed before any style member.
            std::string wanted = "subType";
            if (std::find(taken_.begin(), taken_.end(), lower(wanted)) != taken_.end()) wanted = "style_subType";
            columns_.push_back({claim(wanted, "subType"), ColumnType::Int64});
            plan_.push_back({Source::SubType, 0});
            // point_slot_ maps each point style key to its column index, or to -1 when no sub-kind
            // writes that key.
            point_slot_.assign(std::size(kPointStyleKeys), -1);
            for (std::size_t k = 0; k < std::size(kPointStyleKeys); ++k) {
                if (!used_by_points(k)) continue;
                // The slot is read before style_column appends, so it equals the new column's
                // index.
                point_slot_[k] = static_cast<std::int16_t>(columns_.size());
                style_column(kPointStyleKeys[k].name, kPointStyleKeys[k].type, k);
            }
            // The annotation's text as drawn, beside the stored one.
            for (auto [name, source] : {std::pair{"textPlain", Source::TextPlain}, {"textHtml", Source::TextHtml}}) {
                std::string wanted = name;
                if (std::find(taken_.begin(), taken_.end(), lower(wanted)) != taken_.end()) wanted = "style_" + wanted;
                columns_.push_back({claim(wanted, name), ColumnType::Text});
                plan_.push_back({source, 0});
            }
            break;
        }
    }
}

// Returns the final name, possibly prefixed or suffixed, of a key's style column. It returns an
// empty string when the table has none, as for point keys that no sub-kind uses.
std::string FeatureTable::column_of(const char* style_key) const {
    for (std::size_t c = 0; c < plan_.size(); ++c) {
        if (plan_[c].source != Source::Style) continue;
        const char* name = kind_ == FileKind::Line      ? kLineStyleKeys[plan_[c].index].name
                           : kind_ == FileKind::Polygon ? kPolygonStyleKeys[plan_[c].index].name
                                                        : kPointStyleKeys[plan_[c].index].name;
        if (std::string_view(name) == style_key) return columns_[c].name;
    }
    return {};
}

// Returns the first column with that source, or an empty string. A line or polygon table has no
// subType or text columns.
std::string FeatureTable::column_from(Source source) const {
    for (std::size_t c = 0; c < plan_.size(); ++c)
        if (plan_[c].source == source) return columns_[c].name;
    return {};
}

std::string FeatureTable::subtype_column() const { return column_from(Source::SubType); }
std::string FeatureTable::text_plain_column() const { return column_from(Source::TextPlain); }
std::string FeatureTable::text_html_column() const { return column_from(Source::TextHtml); }

void FeatureTable::values(const Feature& f, const ColorLib* colors, Utf8Texts& texts,
                          std::vector<gpkg::Value>& values) const {
    // values is resized to the column count and every slot is overwritten, so a caller can reuse
    // one vector across features.
    values.resize(columns_.size());
    for (std::size_t c = 0; c < plan_.size(); ++c) {
        gpkg::Value& v = values[c];
        const Plan& p = plan_[c];
        if (p.source == Source::Field) {
            // p.index is the attribute's position, so f.props needs one value per field, in the
            // table's field order.
            const PropValue& pv = f.props[p.index];
            switch (pv.kind) {
                case PropValue::RawText: texts.append_utf8(v.set_text(), pv.text); break;
                case PropValue::Ascii:
                    // Only Ascii text is checked as a date. A date column value that fails
                    // valid_date is written as NULL.
                    if (columns_[c].type == ColumnType::Date && !valid_date(pv.text)) v.set_null();
                    else v.set_text() = pv.text;
                    break;
                case PropValue::Int:
                // Booleans are stored as their integer value.
                case PropValue::Bool: v.set(pv.i); break;
                case PropValue::Float: v.set(pv.f); break;
            }
            continue;
        }
        if (p.source == Source::SubType) {
            v.set(f.point_style.kind);
            continue;
        }
        if (p.source == Source::TextPlain || p.source == Source::TextHtml) {
            v.set_null();  // filled below for annotations
            continue;
        }
        RowStyleValue out{v, colors, texts};
        switch (kind_) {
            case FileKind::Line: visit_style_value(kLineStyleKeys[p.index], f.line_style, out); break;
            case FileKind::Polygon: visit_style_value(kPolygonStyleKeys[p.index], f.polygon_style, out); break;
            // All point style columns start as NULL, so members of other sub-kinds stay empty in
            // this row.
            case FileKind::Point: v.set_null(); break;  // filled below from the sub-kind's own members
        }
    }
    // This second pass writes only the members that this sub-kind's order lists, through
    // point_slot_.
    if (kind_ == FileKind::Point) {
        for (std::size_t k : point_style_order(f.point_style.kind)) {
            const std::int16_t slot = point_slot_[k];
            if (slot < 0) continue;
            RowStyleValue out{values[static_cast<std::size_t>(slot)], colors, texts};
            visit_style_value(kPointStyleKeys[k], f.point_style, out);
        }
        const std::int16_t text_slot = point_slot_[point_key::text];
        // Sub-kinds 0 and 5 are the texts. textPlain and textHtml are derived from the text member
        // just written, through label_plain and label_html. Other sub-kinds keep NULL in both.
        if ((f.point_style.kind == 0 || f.point_style.kind == 5) && text_slot >= 0) {
            const std::string& text = values[static_cast<std::size_t>(text_slot)].text;
            for (std::size_t c = 0; c < plan_.size(); ++c) {
                if (plan_[c].source == Source::TextPlain) values[c].set_text() = label_plain(text);
                if (plan_[c].source == Source::TextHtml) values[c].set_text() = label_html(text);
            }
        }
    }
}

// Every coordinate is multiplied by factor. With simple_features, a one-vertex line repeats its
// vertex to give two points, and polygon rings are closed and padded to at least four points.
void append_wkb(std::string& out, const Feature& f, FileKind kind, double factor, bool simple_features) {
    auto xy = [&](const Vertex& v) { return gpkg::XY{v.x * factor, v.y * factor}; };
    switch (kind) {
        case FileKind::Point:
            gpkg::append_wkb_point(out, xy(f.point));
            return;
        case FileKind::Line: {
            const bool twice = simple_features && f.line.size() == 1;
            gpkg::append_wkb_head(out, gpkg::kWkbLineString);
            gpkg::append_wkb_count(out, f.line.size() + (twice ? 1 : 0));
            for (const Vertex& v : f.line) gpkg::append_wkb_xy(out, xy(v));
            if (twice) gpkg::append_wkb_xy(out, xy(f.line[0]));
            return;
        }
        case FileKind::Polygon:
            break;
    }
    gpkg::append_wkb_head(out, gpkg::kWkbPolygon);
    gpkg::append_wkb_count(out, f.ring_count);
    for (std::size_t r = 0; r < f.ring_count; ++r) {
        const std::vector<Vertex>& ring = f.rings[r];
        std::size_t n = ring.size();
        bool close = false;
        std::size_t pad = 0;
        if (simple_features && n > 0) {
            // Closed means the same bits, so a ring of NaN vertices can be closed too.
            const gpkg::XY a = xy(ring.front()), b = xy(ring.back());
            // memcmp compares bits, so ends that are both NaN count as equal, while 0.0 and -0.0
            // count as different.
            close = std::memcmp(&a, &b, sizeof a) != 0;
            const std::size_t closed = n + (close ? 1 : 0);
            // Worked cases: the ring A,B is closed to A,B,A and padded once to A,B,A,A. A lone
            // vertex A is already closed and is padded to A,A,A,A. An empty ring is written with
            // count 0.
            pad = closed < 4 ? 4 - closed : 0;
        }
        gpkg::append_wkb_count(out, n + (close ? 1 : 0) + pad);
        for (const Vertex& v : ring) gpkg::append_wkb_xy(out, xy(v));
        if (close) gpkg::append_wkb_xy(out, xy(ring.front()));
        // Padding repeats the closing vertex: the front when one was appended, otherwise the last
        // vertex, which already equals the front bitwise.
        for (std::size_t k = 0; k < pad; ++k) gpkg::append_wkb_xy(out, xy(close ? ring.front() : ring.back()));
    }
}

// fid and geom are reserved, so no attribute or style column takes the names used for the row id
// and the geometry.
GpkgRows::GpkgRows(FileKind kind, const std::vector<FieldColumn>& fields, double factor)
    : table_(kind, fields, {"fid", "geom"}), factor_(factor) {
    for (const TableColumn& c : table_.columns()) columns_.push_back({c.name, sql_type(c)});
}

gpkg::GeometryType GpkgRows::geometry_type() const noexcept {
    switch (table_.kind()) {
        case FileKind::Line: return gpkg::GeometryType::LineString;
        case FileKind::Point: return gpkg::GeometryType::Point;
        case FileKind::Polygon: break;
    }
    return gpkg::GeometryType::Polygon;
}

std::string GpkgRows::style_qml() const {
    const FeatureTable& t = table_;
    switch (t.kind()) {
        // Style columns are looked up by key name because claim may have renamed them.
        case FileKind::Line: return gpkg::line_qml({t.column_of("color"), t.column_of("width")});
        case FileKind::Polygon: return gpkg::polygon_qml({t.column_of("fillColor")});
        case FileKind::Point: break;
    }
    // Sub-kinds: 0 and 5 texts, 2 circles (filled when flagged), 3 arcs.
    return gpkg::point_qml({t.subtype_column(), "0,5", "2,3", "2", t.text_plain_column(), t.text_html_column(),
                            t.column_of("height"), t.column_of("width"), t.column_of("angle"), t.column_of("color"),
                            t.column_of("color"), t.column_of("circleColor"), t.column_of("radius"), t.column_of("flag"),
                            t.column_of("fillColor")});
}

// Returns false for a line with no vertices or a polygon with no rings, leaving blob and envelope
// untouched. values is filled in either case.
bool GpkgRows::row(const Feature& f, const ColorLib* colors, Utf8Texts& texts, std::int32_t srs_id, std::string& blob,
                   gpkg::Envelope& envelope, std::vector<gpkg::Value>& values) {
    table_.values(f, colors, texts, values);

    switch (table_.kind()) {
        case FileKind::Point:
            envelope = gpkg::point_blob(blob, srs_id, {f.point.x * factor_, f.point.y * factor_});
            return true;
        case FileKind::Line:
            if (f.line.empty()) return false;
            // line_ and rings_ are buffers reused between rows. Coordinates are scaled by factor_
            // before the blob is built.
            line_.resize(f.line.size());
            for (std::size_t k = 0; k < f.line.size(); ++k) line_[k] = {f.line[k].x * factor_, f.line[k].y * factor_};
            envelope = gpkg::line_blob(blob, srs_id, line_);
            return true;
        case FileKind::Polygon:
            break;
    }
    if (f.ring_count == 0) return false;
    // rings_ only grows, and the span passes just the first ring_count rings, so rings left over
    // from a larger earlier feature are ignored.
    if (rings_.size() < f.ring_count) rings_.resize(f.ring_count);
    for (std::size_t r = 0; r < f.ring_count; ++r) {
        const auto& src = f.rings[r];
        auto& dst = rings_[r];
        dst.resize(src.size());
        for (std::size_t k = 0; k < src.size(); ++k) dst[k] = {src[k].x * factor_, src[k].y * factor_};
    }
    envelope = gpkg::polygon_blob(blob, srs_id, std::span<const std::vector<gpkg::XY>>(rings_.data(), f.ring_count));
    return true;
}

}  // namespace vz::mapgis
