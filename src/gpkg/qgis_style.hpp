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
    std::string kind;              // integer sub-kind of each point
    std::string annotation_kinds;  // e.g. "0,5": values of `kind` drawn as labels only
    std::string circle_kinds;      // e.g. "2,3": values drawn as circles of `radius`
    std::string filled_kind;       // e.g. "2": the value whose circles are filled when `flag` is set
    std::string text_plain, text_html;  // label text without codes, and as HTML
    std::string height, width, angle;   // label and symbol size (mm), circle outline width (mm), degrees ccw
    std::string text_color;             // "#RRGGBB" of the label
    std::string color, circle_color;    // "#RRGGBB" of symbols, of circle outlines (first non-null of the two)
    std::string radius, flag, fill_color;  // circles: radius (mm), fill flag, "#RRGGBB" fill
};

std::string polygon_qml(const PolygonStyleColumns& c);
std::string line_qml(const LineStyleColumns& c);
std::string point_qml(const PointStyleColumns& c);

}  // namespace vz::gpkg
