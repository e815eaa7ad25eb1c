// Default QGIS styles (QML documents) that draw each feature from its own
// columns: a single symbol (or, for points, one rule for the markers) whose
// colours, widths and label settings are data-defined, so the style stays
// the same size whatever the number of features or colours.
#pragma once

#include <string>

namespace vz::gpkg {

// Column names as stored; each builder quotes and escapes them itself.
struct PolygonStyleColumns {
    std::string fill_color;  // "#RRGGBB" text
};
struct LineStyleColumns {
    std::string color, width;  // "#RRGGBB" text, millimetres
};
struct PointStyleColumns {
    std::string kind;                 // integer: which rows are annotations
    std::string annotation_kinds;     // e.g. "0,5": values of `kind` drawn as labels only
    std::string text, height, angle;  // label text, size (mm, also of the markers), counter-clockwise degrees
    std::string text_color;           // "#RRGGBB" of the label
    std::string marker_color;         // "#RRGGBB" of other points (first non-null of the list)
    std::string marker_color_2;
};

std::string polygon_qml(const PolygonStyleColumns& c);
std::string line_qml(const LineStyleColumns& c);
std::string point_qml(const PointStyleColumns& c);

}  // namespace vz::gpkg
