/*
 * Collects decoded features into Arrow columns and exports them as record batches. The constructor
 * fixes the schema once: fid, then the FeatureTable's columns in table order, then a binary
 * geometry column tagged geoarrow.wkb with the CRS metadata. columns_ is built from fields_, so
 * the two line up by index. add turns one feature into one value per column, with dates as day
 * counts and geometry as WKB scaled by factor_. finish exports the rows added since the previous
 * batch, and bytes lets a caller decide when a batch is large enough.
 */
#include "mapgis/feature_arrow.hpp"

#include "base/json_text.hpp"

namespace vz::mapgis {

namespace {

arrow::Type arrow_type(ColumnType t) {
    switch (t) {
        case ColumnType::Int16: return arrow::Type::Int16;
        case ColumnType::Int32: return arrow::Type::Int32;
        case ColumnType::Int64: return arrow::Type::Int64;
        case ColumnType::Real: return arrow::Type::Float64;
        case ColumnType::Date: return arrow::Type::Date32;
        case ColumnType::Bool: return arrow::Type::Bool;
        // Time, Text and Color fall through to Utf8 after the switch.
        case ColumnType::Time:  // the time of day as text, as in the GeoPackage
        case ColumnType::Text:
        case ColumnType::Color: break;
    }
    return arrow::Type::Utf8;
}

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant, "chrono-
// compatible low-level date algorithms", days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Jan and Feb count as months 11 and 12 of the previous year, so the leap day ends the year.
    // For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and 4·146097 + 135080 −
    // 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Digits are read at the fixed positions 0–3, 5–6 and 8–9 without any check, so the text must have
// the YYYY-MM-DD form that valid_date accepts.
std::int64_t date_days(const std::string& t) {
    auto num = [&](std::size_t at, std::size_t n) {
        unsigned v = 0;
        for (std::size_t k = 0; k < n; ++k) v = v * 10 + static_cast<unsigned>(t[at + k] - '0');
        return v;
    };
    return days_from_civil(num(0, 4), num(5, 2), num(8, 2));
}

}  // namespace

std::string geoarrow_metadata(const ArrowCrs& crs) {
    if (crs.epsg) return "{\"crs\":\"EPSG:" + std::to_string(crs.epsg) + "\",\"crs_type\":\"authority_code\"}";
    if (crs.wkt.empty()) return "{}";
    std::string out = "{\"crs\":";
    // append_json_string escapes the WKT, whose quoted names would otherwise break the JSON text.
    text::append_json_string(out, crs.wkt);
    out += ",\"crs_type\":\"wkt2:2019\"}";
    return out;
}

ArrowFeatures::ArrowFeatures(FileKind kind, const std::vector<FieldColumn>& fields, double factor, const ArrowCrs& crs)
    : table_(kind, fields, {"fid", "geometry"}), factor_(factor), kind_(kind) {
    fields_.push_back({"fid", arrow::Type::Int64, {}});
    for (const TableColumn& c : table_.columns()) fields_.push_back({c.name, arrow_type(c.type), {}});
    fields_.push_back({"geometry", arrow::Type::Binary,
                       arrow::encode_metadata({{"ARROW:extension:name", "geoarrow.wkb"},
                                               {"ARROW:extension:metadata", geoarrow_metadata(crs)}})});
    for (const arrow::Field& f : fields_) columns_.emplace_back(f.type);
}

std::size_t ArrowFeatures::bytes() const noexcept {
    std::size_t n = 0;
    for (const arrow::Column& c : columns_) n += c.bytes();
    return n;
}

// values_ is reused across calls. Table column c goes to columns_[c + 1] because fid takes column
// 0.
void ArrowFeatures::add(const Feature& f, std::int64_t id, const ColorLib* colors, Utf8Texts& texts) {
    table_.values(f, colors, texts, values_);
    const auto& cols = table_.columns();
    columns_[0].append_int(id);
    for (std::size_t c = 0; c < values_.size(); ++c) {
        arrow::Column& out = columns_[c + 1];
        const gpkg::Value& v = values_[c];
        switch (v.kind) {
            case gpkg::Value::Null: out.append_null(); break;
            case gpkg::Value::Int: out.append_int(v.i); break;
            case gpkg::Value::Real: out.append_double(v.f); break;
            case gpkg::Value::Text:
                // A date column gets its text as a Date32 day count from 1970-01-01.
                if (cols[c].type == ColumnType::Date) out.append_int(date_days(v.text));
                else out.append_bytes(v.text);
                break;
        }
    }
    arrow::Column& geometry = columns_.back();
    wkb_.clear();
    // simple_features is on, so one-vertex lines and open or short rings are padded into valid
    // WKB.
    append_wkb(wkb_, f, kind_, factor_, true);
    geometry.append_bytes(wkb_);
    ++rows_;
}

void ArrowFeatures::finish(ArrowArray* out) {
    arrow::export_batch(columns_, rows_, out);
    // Only the row count restarts, so rows() counts the next batch.
    rows_ = 0;
}

}  // namespace vz::mapgis
