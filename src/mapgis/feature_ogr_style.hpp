// Decoded MapGIS features as OGR feature style strings (the style model of
// GDAL's vector drivers, which QGIS's "embedded symbols" renderer draws):
// lines as PEN, areas as BRUSH, annotations as LABEL and the other point
// kinds as SYMBOL, with the colour library's colours. Sizes that MapGIS gives
// in millimetres of the paper map (line widths, text heights, symbol sizes,
// circle radii) are written in millimetres, as the picture preview draws them.
#pragma once

#include <string>

#include "mapgis/feature_gpkg.hpp"
#include "mapgis/records.hpp"

namespace vz::mapgis {

// The style string of one feature into out (replacing it); empty for a point
// kind without a style.
void ogr_style(FileKind kind, const Feature& f, const ColorLib* colors, Utf8Texts& texts, std::string& out);

}  // namespace vz::mapgis
