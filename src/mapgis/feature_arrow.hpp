// Decoded MapGIS features as Arrow record batches: the feature id (fid, as
// getFeature counts it), the attribute and style columns of the shared
// feature table (their types as every tabular output maps them), and the
// geometry as a GeoArrow WKB extension column in CRS units, labelled with
// the CRS.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "arrow/batch.hpp"
#include "mapgis/feature_gpkg.hpp"

namespace vz::mapgis {

// The coordinate reference of the geometry column.
struct ArrowCrs {
    long long epsg = 0;  // an EPSG code, or 0
    std::string wkt;   // otherwise a WKT2:2019 text, or empty for none (free coordinates)
};

// The GeoArrow extension metadata: {"crs": "EPSG:n", "crs_type": "authority_code"},
// {"crs": "<WKT2>", "crs_type": "wkt2:2019"} or {} without a CRS.
std::string geoarrow_metadata(const ArrowCrs& crs);

class ArrowFeatures {
public:
    // factor: stored coordinates × factor = CRS units.
    ArrowFeatures(FileKind kind, const std::vector<FieldColumn>& fields, double factor, const ArrowCrs& crs);

    const FeatureTable& table() const noexcept { return table_; }
    void schema(ArrowSchema* out) const { arrow::export_schema(fields_, out); }

    // Adds one feature; `id` counts the valid features from 0, as getFeature does.
    void add(const Feature& f, std::int64_t id, const ColorLib* colors, Utf8Texts& texts);
    std::int64_t rows() const noexcept { return rows_; }
    std::size_t bytes() const noexcept;
    // The features added since the last batch as one struct array.
    void finish(ArrowArray* out);

private:
    FeatureTable table_;
    double factor_;
    FileKind kind_;
    std::vector<arrow::Field> fields_;
    std::vector<arrow::Column> columns_;
    std::vector<gpkg::Value> values_;
    std::string wkb_;
    std::int64_t rows_ = 0;
};

}  // namespace vz::mapgis
