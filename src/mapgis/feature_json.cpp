#include "mapgis/feature_json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/json_text.hpp"
#include "base/number_text.hpp"

namespace vz::mapgis {

void append_json_double(std::string& out, double x) {
    if (x == 0.0) {
        out += std::signbit(x) ? "-0.0" : "0.0";
        return;
    }
    if (std::isnan(x)) {
        out += "NaN";
    } else if (std::isinf(x)) {
        out += x > 0 ? "Infinity" : "-Infinity";
    } else {
        text::append_repr(out, x);
    }
}

void append_json_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void plan_properties(const std::vector<std::string>& names, FeatureJsonContext& ctx) {
    ctx.prop_keys.clear();
    ctx.prop_source.clear();
    std::unordered_map<std::string, std::size_t> slot;
    for (std::size_t k = 0; k < names.size(); ++k) {
        auto [it, fresh] = slot.emplace(names[k], ctx.prop_source.size());
        if (fresh) {
            std::string key;
            text::append_json_string(key, names[k]);
            key += ": ";
            ctx.prop_keys.push_back(std::move(key));
            ctx.prop_source.push_back(k);
        } else {
            ctx.prop_source[it->second] = k;
        }
    }
}

namespace {

void vertex(std::string& out, const Vertex& v) {
    out += '[';
    append_json_double(out, v.x);
    out += ", ";
    append_json_double(out, v.y);
    out += ']';
}

// A number as json writes it, at o (kReprMax bytes of room); returns its length.
inline std::size_t put_json_double(double x, char* o) {
    if (x != x) {
        std::memcpy(o, "NaN", 3);
        return 3;
    }
    if (x == HUGE_VAL || x == -HUGE_VAL) {
        std::memcpy(o, "-Infinity", 9);
        if (x < 0) return 9;
        std::memcpy(o, "Infinity", 8);
        return 8;
    }
    return text::repr_double(x, o);
}

// The coordinates carry nearly all of a file's numbers: they are written
// through a pointer into room made once per list, not appended one by one.
void vertex_list(std::string& out, const std::vector<Vertex>& vs) {
    // Per vertex: ", [", a number, ", ", a number, "]", each number with
    // kReprMax bytes of room.
    constexpr std::size_t kVertexMax = 6 + 2 * text::kReprMax;
    const std::size_t start = out.size();
    out.resize(start + 2 + vs.size() * kVertexMax);
    char* const begin = out.data();
    char* o = begin + start;
    *o++ = '[';
    for (std::size_t k = 0; k < vs.size(); ++k) {
        if (k) {
            std::memcpy(o, ", ", 2);
            o += 2;
        }
        *o++ = '[';
        o += put_json_double(vs[k].x, o);
        std::memcpy(o, ", ", 2);
        o += 2;
        o += put_json_double(vs[k].y, o);
        *o++ = ']';
    }
    *o++ = ']';
    out.resize(static_cast<std::size_t>(o - begin));
}

// Members of one JSON object; keys are written as ready literals ("\"name\": ").
#define K(name) "\"" name "\": "
struct Members {
    std::string& out;
    bool first = true;
    void key(std::string_view k) {
        if (!first) out.append(", ", 2);
        first = false;
        out.append(k);
    }
    void i(std::string_view k, std::int64_t v) { key(k); append_json_int(out, v); }
    void d(std::string_view k, double v) { key(k); append_json_double(out, v); }
};

void color(std::string& out, const ColorLib* lib, std::int32_t n, const char* dflt) {
    out += '"';
    if (lib && lib->known(n)) {
        char h[7];
        lib->hex(n, h);
        out.append(h, 7);
    } else {
        out += dflt;
    }
    out += '"';
}

void properties(std::string& out, const Feature& f, const FeatureJsonContext& ctx) {
    out += '{';
    for (std::size_t k = 0; k < ctx.prop_keys.size(); ++k) {
        if (k) out += ", ";
        out += ctx.prop_keys[k];
        const PropValue& v = f.props[ctx.prop_source[k]];
        switch (v.kind) {
            case PropValue::RawText: ctx.texts->append_text(out, v.text); break;
            case PropValue::Ascii: text::append_json_string(out, v.text); break;
            case PropValue::Int: append_json_int(out, v.i); break;
            case PropValue::Float: append_json_double(out, v.f); break;
            case PropValue::Bool: out += v.i ? "true" : "false"; break;
        }
    }
    out += '}';
}

void line_style(std::string& out, const LineStyle& s, const ColorLib* lib) {
    Members m{out};
    out += '{';
    m.i(K("lineNo"), s.lineNo);
    m.i(K("subLineNo"), s.subLineNo);
    m.i(K("lineType"), s.lineType);
    m.d(K("width"), s.width);
    m.key(K("color"));
    color(out, lib, s.color, "#000000");
    m.key(K("subColor"));
    color(out, lib, s.subColor, "#FFFFFF");
    m.d(K("xScale"), s.xScale);
    m.d(K("yScale"), s.yScale);
    m.i(K("layer"), s.layer);
    m.i(K("transparent"), s.transparent);
    out += '}';
}

void polygon_style(std::string& out, const PolygonStyle& s, const ColorLib* lib) {
    Members m{out};
    out += '{';
    m.key(K("fillColor"));
    color(out, lib, s.fillColor, "#FFFFFF");
    m.i(K("fillPattern"), s.fillPattern);
    m.d(K("patternHeight"), s.patternHeight);
    m.d(K("patternWidth"), s.patternWidth);
    m.i(K("lineWidth"), s.lineWidth);
    m.key(K("patternColor"));
    color(out, lib, s.patternColor, "#FFFFFF");
    m.i(K("layer"), s.layer);
    m.i(K("transparent"), s.transparent);
    out += '}';
}

void point_style(std::string& out, const PointStyle& s, const FeatureJsonContext& ctx) {
    const ColorLib* lib = ctx.colors;
    Members m{out};
    switch (s.kind) {
        case 0:
            out += '{';
            m.key(K("text"));
            ctx.texts->append_text(out, s.raw_text);
            m.d(K("height"), s.height);
            m.d(K("width"), s.width);
            m.d(K("gap"), s.gap);
            m.d(K("angle"), s.angle);
            m.i(K("fontChinese"), s.fontChinese);
            m.i(K("fontEnglish"), s.fontEnglish);
            m.i(K("fontStyle"), s.fontStyle);
            m.key(K("color"));
            color(out, lib, s.color, "#000000");
            m.i(K("layer"), s.layer);
            m.i(K("arrangement"), s.arrangement);
            m.i(K("transparent"), s.transparent);
            break;
        case 1:
            out += '{';
            m.i(K("subGraph"), s.subGraph);
            m.d(K("height"), s.height);
            m.d(K("width"), s.width);
            m.d(K("angle"), s.angle);
            m.key(K("color"));
            color(out, lib, s.color, "#000000");
            m.i(K("layer"), s.layer);
            m.i(K("transparent"), s.transparent);
            break;
        case 2:
            out += '{';
            m.d(K("radius"), s.radius);
            m.key(K("circleColor"));
            color(out, lib, s.color, "#000000");
            m.d(K("width"), s.width);
            m.i(K("flag"), s.flag);
            m.key(K("fillColor"));
            color(out, lib, s.fillColor, "#000000");
            m.i(K("layer"), s.layer);
            m.i(K("transparent"), s.transparent);
            break;
        case 3:
            out += '{';
            m.d(K("radius"), s.radius);
            m.d(K("startAngle"), s.startAngle);
            m.d(K("endAngle"), s.endAngle);
            m.d(K("width"), s.width);
            m.key(K("circleColor"));
            color(out, lib, s.color, "#000000");
            m.i(K("layer"), s.layer);
            m.i(K("transparent"), s.transparent);
            break;
        case 4:
            out += '{';
            m.key(K("file"));
            ctx.texts->append_text(out, s.raw_text);
            m.d(K("height"), s.height);
            m.d(K("width"), s.width);
            m.d(K("angle"), s.angle);
            m.i(K("transparent"), s.transparent);
            break;
        case 5:
            out += '{';
            m.key(K("text"));
            ctx.texts->append_text(out, s.raw_text);
            m.d(K("height"), s.height);
            m.d(K("width"), s.width);
            m.d(K("angle"), s.angle);
            m.d(K("xGap"), s.xGap);
            m.d(K("yGap"), s.yGap);
            m.i(K("fontChinese"), s.fontChinese);
            m.i(K("fontEnglish"), s.fontEnglish);
            m.i(K("fontStyle"), s.fontStyle);
            m.d(K("layoutHeight"), s.layoutHeight);
            m.d(K("layoutWidth"), s.layoutWidth);
            m.i(K("arrangement"), s.arrangement);
            m.i(K("transparent"), s.transparent);
            break;
        default:
            out += "null";
            return;
    }
    out += '}';
}

}  // namespace

[[gnu::flatten]] void write_feature_json(std::string& out, const Feature& f, std::int64_t id, const FeatureJsonContext& ctx) {
    out += "{\"type\": \"Feature\", ";
    switch (ctx.kind) {
        case FileKind::Line:
            out += "\"id\": ";
            append_json_int(out, id);
            out += ", \"geometry\": {\"type\": \"LineString\", \"coordinates\": ";
            vertex_list(out, f.line);
            out += "}, \"style\": ";
            line_style(out, f.line_style, ctx.colors);
            out += ", \"properties\": ";
            properties(out, f, ctx);
            out += ", \"timeStamp\": ";
            out += ctx.time_stamp;
            break;
        case FileKind::Point:
            out += "\"subType\": ";
            append_json_int(out, f.point_style.kind);
            out += ", \"id\": ";
            append_json_int(out, id);
            out += ", \"geometry\": {\"type\": \"Point\", \"coordinates\": ";
            vertex(out, f.point);
            out += "}, \"timeStamp\": ";
            out += ctx.time_stamp;
            out += ", \"style\": ";
            point_style(out, f.point_style, ctx);
            out += ", \"properties\": ";
            properties(out, f, ctx);
            break;
        case FileKind::Polygon:
            out += "\"id\": ";
            append_json_int(out, id);
            out += ", \"geometry\": {\"type\": \"Polygon\", \"coordinates\": [";
            for (std::size_t k = 0; k < f.ring_count; ++k) {
                if (k) out += ", ";
                vertex_list(out, f.rings[k]);
            }
            out += "]}, \"style\": ";
            polygon_style(out, f.polygon_style, ctx.colors);
            out += ", \"properties\": ";
            properties(out, f, ctx);
            out += ", \"timeStamp\": ";
            out += ctx.time_stamp;
            break;
    }
    out += '}';
}

}  // namespace vz::mapgis
