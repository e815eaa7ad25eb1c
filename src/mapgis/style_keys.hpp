// The drawing-style members of each feature kind, one table per kind.
//
// Every output reads these tables: the feature dictionaries, the GeoJSON
// writer, the StyleItems attribute, the GeoPackage style columns and the QGIS
// styles drawn from them. A key names its member, the kind of value, where
// the value comes from in the decoded record, and for colour numbers the text
// used when the colour library does not know the number.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "mapgis/records.hpp"

namespace vz::mapgis {

enum class StyleType : std::uint8_t { Int, Float, Color, Text };

template <class S>
struct StyleKey {
    const char* name;
    StyleType type;
    std::int64_t S::* int_member = nullptr;
    double S::* float_member = nullptr;
    std::int32_t S::* color_member = nullptr;  // a colour number, written resolved
    std::string S::* text_member = nullptr;    // undecoded text bytes
    const char* unknown_color = nullptr;       // Color: the text of an unknown number
};

namespace style_key {
template <class S>
constexpr StyleKey<S> of(const char* name, std::int64_t S::* m) { return {name, StyleType::Int, m}; }
template <class S>
constexpr StyleKey<S> of(const char* name, double S::* m) { return {name, StyleType::Float, nullptr, m}; }
template <class S>
constexpr StyleKey<S> of(const char* name, std::string S::* m) {
    return {name, StyleType::Text, nullptr, nullptr, nullptr, m};
}
template <class S>
constexpr StyleKey<S> color(const char* name, std::int32_t S::* m, const char* unknown) {
    return {name, StyleType::Color, nullptr, nullptr, m, nullptr, unknown};
}
// A member listed among the point items that no point record carries.
template <class S>
constexpr StyleKey<S> absent(const char* name, StyleType type) { return {name, type}; }
}  // namespace style_key

inline constexpr StyleKey<LineStyle> kLineStyleKeys[] = {
    style_key::of("lineNo", &LineStyle::lineNo),
    style_key::of("subLineNo", &LineStyle::subLineNo),
    style_key::of("lineType", &LineStyle::lineType),
    style_key::of("width", &LineStyle::width),
    style_key::color("color", &LineStyle::color, "#000000"),
    style_key::color("subColor", &LineStyle::subColor, "#FFFFFF"),
    style_key::of("xScale", &LineStyle::xScale),
    style_key::of("yScale", &LineStyle::yScale),
    style_key::of("layer", &LineStyle::layer),
    style_key::of("transparent", &LineStyle::transparent),
};

inline constexpr StyleKey<PolygonStyle> kPolygonStyleKeys[] = {
    style_key::color("fillColor", &PolygonStyle::fillColor, "#FFFFFF"),
    style_key::of("fillPattern", &PolygonStyle::fillPattern),
    style_key::of("patternHeight", &PolygonStyle::patternHeight),
    style_key::of("patternWidth", &PolygonStyle::patternWidth),
    style_key::of("lineWidth", &PolygonStyle::lineWidth),
    style_key::color("patternColor", &PolygonStyle::patternColor, "#FFFFFF"),
    style_key::of("layer", &PolygonStyle::layer),
    style_key::of("transparent", &PolygonStyle::transparent),
};

// Point records come in six sub-kinds, each with its own members. The table
// holds every point member once, in the order StyleItems lists them; each
// sub-kind writes a selection of them in its own order.
namespace point_key {
enum : std::uint8_t {
    subGraph, height, width, angle, lineWidth, lineSubColor, radius, circleColor, flag, startAngle, endAngle,
    text, file, gap, xGap, yGap, fontChinese, fontEnglish, fontStyle, layoutHeight, layoutWidth, color, layer,
    arrangement, transparent, fillColor
};
}  // namespace point_key

inline constexpr StyleKey<PointStyle> kPointStyleKeys[] = {
    style_key::of("subGraph", &PointStyle::subGraph),
    style_key::of("height", &PointStyle::height),
    style_key::of("width", &PointStyle::width),
    style_key::of("angle", &PointStyle::angle),
    style_key::absent<PointStyle>("lineWidth", StyleType::Float),
    style_key::absent<PointStyle>("lineSubColor", StyleType::Color),
    style_key::of("radius", &PointStyle::radius),
    style_key::color("circleColor", &PointStyle::color, "#000000"),
    style_key::of("flag", &PointStyle::flag),
    style_key::of("startAngle", &PointStyle::startAngle),
    style_key::of("endAngle", &PointStyle::endAngle),
    style_key::of("text", &PointStyle::raw_text),
    style_key::of("file", &PointStyle::raw_text),
    style_key::of("gap", &PointStyle::gap),
    style_key::of("xGap", &PointStyle::xGap),
    style_key::of("yGap", &PointStyle::yGap),
    style_key::of("fontChinese", &PointStyle::fontChinese),
    style_key::of("fontEnglish", &PointStyle::fontEnglish),
    style_key::of("fontStyle", &PointStyle::fontStyle),
    style_key::of("layoutHeight", &PointStyle::layoutHeight),
    style_key::of("layoutWidth", &PointStyle::layoutWidth),
    style_key::color("color", &PointStyle::color, "#000000"),
    style_key::of("layer", &PointStyle::layer),
    style_key::of("arrangement", &PointStyle::arrangement),
    style_key::of("transparent", &PointStyle::transparent),
    style_key::color("fillColor", &PointStyle::fillColor, "#000000"),
};

namespace point_kind_keys {
using namespace point_key;
inline constexpr std::uint8_t kText[] = {text, height, width, gap, angle, fontChinese, fontEnglish, fontStyle,
                                         color, layer, arrangement, transparent};
inline constexpr std::uint8_t kSymbol[] = {subGraph, height, width, angle, color, layer, transparent};
inline constexpr std::uint8_t kCircle[] = {radius, circleColor, width, flag, fillColor, layer, transparent};
inline constexpr std::uint8_t kArc[] = {radius, startAngle, endAngle, width, circleColor, layer, transparent};
inline constexpr std::uint8_t kImage[] = {file, height, width, angle, transparent};
inline constexpr std::uint8_t kTextBlock[] = {text, height, width, angle, xGap, yGap, fontChinese, fontEnglish,
                                              fontStyle, layoutHeight, layoutWidth, arrangement, transparent};
}  // namespace point_kind_keys

// The members a point sub-kind writes, as indices into kPointStyleKeys, or
// nothing for a sub-kind without a style (its style is null).
inline std::span<const std::uint8_t> point_style_order(std::int64_t kind) {
    using namespace point_kind_keys;
    switch (kind) {
        case 0: return kText;
        case 1: return kSymbol;
        case 2: return kCircle;
        case 3: return kArc;
        case 4: return kImage;
        case 5: return kTextBlock;
        default: return {};
    }
}
inline bool point_has_style(std::int64_t kind) { return kind >= 0 && kind <= 5; }

// Visits the value of one key: on_int(int64), on_float(double),
// on_color(colour number, unknown text), on_text(raw bytes).
template <class S, class Visitor>
void visit_style_value(const StyleKey<S>& k, const S& s, Visitor&& v) {
    switch (k.type) {
        case StyleType::Int: v.on_int(s.*k.int_member); break;
        case StyleType::Float: v.on_float(s.*k.float_member); break;
        case StyleType::Color: v.on_color(s.*k.color_member, k.unknown_color); break;
        case StyleType::Text: v.on_text(s.*k.text_member); break;
    }
}

}  // namespace vz::mapgis
