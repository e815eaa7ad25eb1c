// The documents follow what QGIS 3.22 writes when it saves a style to a
// GeoPackage: symbol layer properties both as <prop> elements and as an
// <Option> map (older and newer releases each read one of the two forms), and
// data-defined properties as a "collection" map of field (type 2) or
// expression (type 3) entries.
#include "gpkg/qgis_style.hpp"

#include <utility>
#include <vector>

#include "base/markup_text.hpp"

namespace vz::gpkg {

namespace {

std::string xml(const std::string& s) {
    std::string out;
    vz::text::append_markup(out, s, vz::text::Apostrophe::Named);
    return out;
}

// A field reference inside a QGIS expression.
std::string field_ref(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

using Props = std::vector<std::pair<std::string, std::string>>;

std::string props(const Props& p) {
    std::string out;
    for (const auto& [k, v] : p) out += "<prop k=\"" + k + "\" v=\"" + xml(v) + "\"/>";
    out += "<Option type=\"Map\">";
    for (const auto& [k, v] : p) out += "<Option type=\"QString\" name=\"" + k + "\" value=\"" + xml(v) + "\"/>";
    out += "</Option>";
    return out;
}

struct Defined {
    std::string property;
    std::string field;       // type 2 when set
    std::string expression;  // type 3 otherwise
};

std::string defined(const char* element, const std::vector<Defined>& d) {
    std::string out = std::string("<") + element + "><Option type=\"Map\"><Option type=\"QString\" name=\"name\" value=\"\"/>"
                      "<Option type=\"Map\" name=\"properties\">";
    for (const auto& e : d) {
        out += "<Option type=\"Map\" name=\"" + e.property + "\"><Option type=\"bool\" name=\"active\" value=\"true\"/>";
        if (!e.field.empty())
            out += "<Option type=\"QString\" name=\"field\" value=\"" + xml(e.field) + "\"/><Option type=\"int\" name=\"type\" value=\"2\"/>";
        else
            out += "<Option type=\"QString\" name=\"expression\" value=\"" + xml(e.expression) +
                   "\"/><Option type=\"int\" name=\"type\" value=\"3\"/>";
        out += "</Option>";
    }
    out += "</Option><Option type=\"QString\" name=\"type\" value=\"collection\"/></Option></";
    out += element;
    out += ">";
    return out;
}

const char* const kHead = "<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>\n";

std::string symbol_layer(const char* layer_class, const Props& p, const std::vector<Defined>& d) {
    return std::string("<layer class=\"") + layer_class + "\" enabled=\"1\" locked=\"0\" pass=\"0\">" + props(p) +
           defined("data_defined_properties", d) + "</layer>";
}

std::string symbol(const char* type, const char* name, const char* layer_class, const Props& p,
                   const std::vector<Defined>& d) {
    return std::string("<symbol type=\"") + type + "\" name=\"" + name +
           "\" alpha=\"1\" clip_to_extent=\"1\" force_rhr=\"0\">" + symbol_layer(layer_class, p, d) + "</symbol>";
}

std::string single(const std::string& sym) {
    return "<renderer-v2 type=\"singleSymbol\" symbollevels=\"0\" enableorderby=\"0\" forceraster=\"0\"><symbols>" + sym +
           "</symbols></renderer-v2>";
}

}  // namespace

std::string polygon_qml(const PolygonStyleColumns& c) {
    // The fill in each polygon's colour; a thin dark border, as the sheet's
    // own boundary lines usually come from a line file drawn on top.
    return std::string(kHead) + "<qgis version=\"3.22.16\" styleCategories=\"Symbology\">" +
           single(symbol("fill", "0", "SimpleFill",
                         {{"color", "255,255,255,255"}, {"style", "solid"}, {"outline_color", "64,64,64,255"},
                          {"outline_style", "solid"}, {"outline_width", "0.1"}, {"outline_width_unit", "MM"},
                          {"joinstyle", "bevel"}},
                         {{"fillColor", c.fill_color, ""}})) +
           "</qgis>\n";
}

std::string line_qml(const LineStyleColumns& c) {
    return std::string(kHead) + "<qgis version=\"3.22.16\" styleCategories=\"Symbology\">" +
           single(symbol("line", "0", "SimpleLine",
                         {{"line_color", "0,0,0,255"}, {"line_width", "0.2"}, {"line_width_unit", "MM"},
                          {"line_style", "solid"}, {"capstyle", "round"}, {"joinstyle", "round"}},
                         {{"outlineColor", c.color, ""}, {"outlineWidth", c.width, ""}})) +
           "</qgis>\n";
}

std::string point_qml(const PointStyleColumns& c) {
    const std::string kind = field_ref(c.kind);
    const std::string annotation = kind + " IN (" + c.annotation_kinds + ")";
    const std::string circle = kind + " IN (" + c.circle_kinds + ")";
    // Symbols whose drawing lives in a library the GeoPackage does not carry
    // (and images) are drawn as a ring in the symbol's colour, as wide as the
    // symbol's larger side, with a dot a quarter of that across at its centre;
    // circles (and arcs, whose part of the circle no marker can draw) as rings
    // of their radius, filled where the record says so. Annotations keep a
    // marker too, of size 0 and transparent: QGIS labels only features its
    // renderer draws.
    const std::string marker_size =
        "max(coalesce(" + field_ref(c.height) + ", 0), coalesce(" + field_ref(c.width) + ", 0), 1)";
    const std::string color = "coalesce(" + field_ref(c.color) + ", " + field_ref(c.circle_color) + ")";
    const std::string ring = symbol_layer(
        "SimpleMarker",
        {{"name", "circle"}, {"color", "0,0,0,0"}, {"outline_color", "0,0,0,255"}, {"outline_style", "solid"},
         {"outline_width", "0.2"}, {"outline_width_unit", "MM"}, {"size", "1.6"}, {"size_unit", "MM"}},
        {{"fillColor", "", "if(" + kind + " = " + c.filled_kind + " AND coalesce(" + field_ref(c.flag) + ", 0) <> 0, " +
                               field_ref(c.fill_color) + ", '0,0,0,0')"},
         {"outlineColor", "", "if(" + annotation + ", '0,0,0,0', " + color + ")"},
         {"outlineWidth", "",
          "if(" + circle + ", max(coalesce(" + field_ref(c.width) + ", 0), 0.2), max(" + marker_size + " / 8, 0.2))"},
         {"size", "", "CASE WHEN " + annotation + " THEN 0 WHEN " + circle + " THEN max(2 * coalesce(" +
                          field_ref(c.radius) + ", 0), 1) ELSE " + marker_size + " END"}});
    const std::string dot = symbol_layer(
        "SimpleMarker",
        {{"name", "circle"}, {"color", "0,0,0,255"}, {"outline_style", "no"}, {"outline_width", "0"},
         {"size", "0.4"}, {"size_unit", "MM"}},
        {{"fillColor", "", color}, {"size", "", "if(" + annotation + " OR " + circle + ", 0, " + marker_size + " / 4)"}});
    std::string renderer = single("<symbol type=\"marker\" name=\"0\" alpha=\"1\" clip_to_extent=\"1\" force_rhr=\"0\">" +
                                  ring + dot + "</symbol>");
    const std::string& label_rule = annotation;
    // Labels: the text's lower-left corner at the point (over the point,
    // above right), rotated by the counter-clockwise MapGIS angle, shown even
    // where labels collide, as on the printed sheet. The text is the HTML form
    // where QGIS reads HTML (3.14 on; sub- and superscripts drawn from 3.30,
    // plain characters before), and the text without codes in older releases.
    // The test is written so that a rendering without the global variables
    // (a bare map job) takes the HTML form too.
    const std::string text =
        "if(@qgis_version_no < 31400, " + field_ref(c.text_plain) + ", " + field_ref(c.text_html) + ")";
    std::string labeling =
        "<labeling type=\"simple\"><settings calloutType=\"simple\"><text-style fieldName=\"" + xml(text) +
        "\" isExpression=\"1\" allowHtml=\"1\" fontFamily=\"WenQuanYi Micro Hei\" fontSize=\"3\" fontSizeUnit=\"MM\" "
        "textColor=\"0,0,0,255\" textOpacity=\"1\"/>"
        "<placement placement=\"1\" quadOffset=\"2\" dist=\"0\" offsetType=\"0\" rotationAngle=\"0\"/>"
        "<rendering drawLabels=\"1\" obstacle=\"0\" displayAll=\"1\" upsidedownLabels=\"2\" scaleVisibility=\"0\"/>" +
        defined("dd_properties", {{"Show", "", label_rule},
                                  {"Size", c.height, ""},
                                  {"Color", c.text_color, ""},
                                  {"LabelRotation", "", "-" + field_ref(c.angle)}}) +
        "</settings></labeling>";
    return std::string(kHead) + "<qgis version=\"3.22.16\" styleCategories=\"Symbology|Labeling\" labelsEnabled=\"1\">" +
           renderer + labeling + "</qgis>\n";
}

}  // namespace vz::gpkg
