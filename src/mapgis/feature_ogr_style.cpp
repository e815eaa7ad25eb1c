#include "mapgis/feature_ogr_style.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "base/number_text.hpp"
#include "mapgis/label_codes.hpp"
#include "mapgis/style_keys.hpp"

namespace vz::mapgis {

namespace {

// The colour of a style member as every output writes it: the library's
// colour, else the member's own text for an unknown number.
template <class S>
void append_color(std::string& out, const StyleKey<S>& key, const S& s, const ColorLib* colors) {
    const std::int32_t n = s.*key.color_member;
    if (colors && colors->known(n)) {
        char h[7];
        colors->hex(n, h);
        out.append(h, 7);
    } else {
        out += key.unknown_color;
    }
}

template <class S, std::size_t N>
const StyleKey<S>& key(const StyleKey<S> (&keys)[N], std::string_view name) {
    for (const auto& k : keys)
        if (name == k.name) return k;
    return keys[0];  // not reached: the names below are in the tables
}

// Sizes and angles are mostly stored as 4-byte floats: those are written
// with the fewest digits that read back as the same float (0.8, not
// 0.800000011920929), the others as their shortest double text.
void append_number(std::string& out, double x) {
    const auto f = static_cast<float>(x);
    if (static_cast<double>(f) == x) {
        fmt::format_to(std::back_inserter(out), "{}", f);
        return;
    }
    text::append_repr(out, x);
}

// ",name:<x>mm" for a usable size; nothing for a negative or non-finite one.
void append_mm(std::string& out, const char* name, double x) {
    if (!(std::isfinite(x) && x >= 0)) return;
    out += ',';
    out += name;
    out += ':';
    append_number(out, x);
    out += "mm";
}

void append_angle(std::string& out, double a) {
    if (!std::isfinite(a) || a == 0) return;
    out += ",a:";
    append_number(out, a);
}

// A quoted style text: backslash and double quote escaped.
void append_quoted(std::string& out, const std::string& utf8) {
    out += '"';
    for (char c : utf8) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

const StyleKey<PointStyle>& point(std::uint8_t k) { return kPointStyleKeys[k]; }

}  // namespace

void ogr_style(FileKind kind, const Feature& f, const ColorLib* colors, Utf8Texts& texts, std::string& out) {
    out.clear();
    switch (kind) {
        case FileKind::Line: {
            const LineStyle& s = f.line_style;
            out += "PEN(c:";
            append_color(out, key(kLineStyleKeys, "color"), s, colors);
            append_mm(out, "w", s.width);
            out += ')';
            return;
        }
        case FileKind::Polygon: {
            out += "BRUSH(fc:";
            append_color(out, key(kPolygonStyleKeys, "fillColor"), f.polygon_style, colors);
            out += ')';
            return;
        }
        case FileKind::Point: break;
    }
    const PointStyle& s = f.point_style;
    using namespace point_key;
    switch (s.kind) {
        case 0:
        case 5: {
            // MapGIS places an annotation by the lower left corner of its first
            // line. Its sub- and superscript codes are left out: a style string
            // has no runs.
            std::string utf8;
            texts.append_utf8(utf8, s.raw_text);
            out += "LABEL(t:";
            append_quoted(out, label_plain(utf8));
            append_mm(out, "s", s.height);
            append_angle(out, s.angle);
            out += ",c:";
            append_color(out, point(color), s, colors);
            out += ",p:1)";
            return;
        }
        case 1:
            out += "SYMBOL(id:\"ogr-sym-3\",c:";
            append_color(out, point(color), s, colors);
            append_mm(out, "s", std::max(s.height, s.width));
            append_angle(out, s.angle);
            out += ')';
            return;
        case 2:
        case 3:
            // A circle is filled with its fill colour when its flag says so;
            // an arc is drawn as its whole circle.
            if (s.kind == 2 && s.flag) {
                out += "SYMBOL(id:\"ogr-sym-3\",c:";
                append_color(out, point(fillColor), s, colors);
                out += ",o:";
            } else {
                out += "SYMBOL(id:\"ogr-sym-2\",c:";
            }
            append_color(out, point(circleColor), s, colors);
            append_mm(out, "s", 2 * s.radius);
            out += ')';
            return;
        case 4:
            out += "SYMBOL(id:\"ogr-sym-4\",c:#000000";
            append_mm(out, "s", std::max(s.height, s.width));
            append_angle(out, s.angle);
            out += ')';
            return;
        default: return;
    }
}

}  // namespace vz::mapgis
