/*
 * Writes GeoJSON Feature text for decoded line, point and polygon features straight into a string.
 * write_feature_json chooses the geometry member and style table by ctx.kind, then writes the
 * coordinates, the style object from the StyleKey tables through visit_style_value, and the
 * properties in the order plan_properties stored in the context. plan_properties must fill
 * prop_keys and prop_source before any feature is written, and ctx.texts must be set whenever a
 * property or style member holds raw text. Every double goes through the same rules: signed zero,
 * NaN and the infinities are spelled out and finite values use repr text.
 */
#include "mapgis/feature_json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/json_text.hpp"
#include "base/number_text.hpp"
#include "mapgis/style_keys.hpp"

namespace vz::mapgis {

void append_json_double(std::string& out, double x) {
    // Zero is checked first because -0.0 compares equal to 0.0; the sign bit is the only way to
    // tell them apart, so that "-0.0" survives.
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
    // 24 bytes hold the longest int64 text, "-9223372036854775808" (20 characters).
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void plan_properties(const std::vector<std::string>& names, FeatureJsonContext& ctx) {
    ctx.prop_keys.clear();
    ctx.prop_source.clear();
    std::unordered_map<std::string, std::size_t> slot;
    for (std::size_t k = 0; k < names.size(); ++k) {
        // emplace keeps the slot of the first occurrence of a name. A repeated name only redirects
        // that slot's source, so names {"a","b","a"} give keys "a","b" with prop_source {2,1}.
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
    // Only NaN compares unequal to itself.
    if (x != x) {
        std::memcpy(o, "NaN", 3);
        return 3;
    }
    if (x == HUGE_VAL || x == -HUGE_VAL) {
        // "-Infinity" is copied first. For a positive infinity, "Infinity" then overwrites it from
        // the same start and only 8 bytes count.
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
    // Room for the outer brackets plus the worst case of every vertex is made in one resize. The
    // first vertex never uses its ", ", so the room is never short.
    out.resize(start + 2 + vs.size() * kVertexMax);
    // The pointer is taken after the resize and nothing appends to out until the final resize, so
    // it stays valid.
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
    // Shrinks out to the bytes actually written, dropping the unused room.
    out.resize(static_cast<std::size_t>(o - begin));
}

void color(std::string& out, const ColorLib* lib, std::int32_t n, const char* dflt) {
    out += '"';
    // Without a library, or for a colour number it does not know, the caller's default text is
    // written inside the quotes instead of a hex colour.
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
        // Each key takes the value of the field recorded by plan_properties, so f.props must be
        // indexed by field as the names were.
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

// The ready JSON text of each key of a style table ("\"name\": ").
template <class S, std::size_t N>
const std::array<std::string, N>& json_keys(const StyleKey<S> (&keys)[N]) {
    // The function-local static is built once per key table, on the first call for that
    // instantiation, and is reused afterwards.
    static const std::array<std::string, N> literals = [&] {
        std::array<std::string, N> a;
        for (std::size_t k = 0; k < N; ++k) {
            a[k] = '"';
            a[k] += keys[k].name;
            a[k] += "\": ";
        }
        return a;
    }();
    return literals;
}

struct JsonStyleValue {
    std::string& out;
    const FeatureJsonContext& ctx;
    void on_int(std::int64_t v) { append_json_int(out, v); }
    void on_float(double v) { append_json_double(out, v); }
    void on_color(std::int32_t n, const char* unknown) { color(out, ctx.colors, n, unknown); }
    void on_text(const std::string& raw) { ctx.texts->append_text(out, raw); }
};

template <class S, std::size_t N, class Order>
void style_object(std::string& out, const StyleKey<S> (&keys)[N], const Order& order, const S& s,
                  const FeatureJsonContext& ctx) {
    const auto& literals = json_keys(keys);
    JsonStyleValue value{out, ctx};
    out += '{';
    bool first = true;
    // order yields indices into keys, so a point writes only the members its sub-kind selects, in
    // that sub-kind's order.
    for (std::size_t k : order) {
        if (!first) out.append(", ", 2);
        first = false;
        out += literals[k];
        visit_style_value(keys[k], s, value);
    }
    out += '}';
}

// Indices 0..N-1: a table written whole, in its order.
template <std::size_t N>
struct AllKeys {
    struct It {
        std::size_t k;
        std::size_t operator*() const { return k; }
        It& operator++() { ++k; return *this; }
        bool operator!=(const It& o) const { return k != o.k; }
    };
    It begin() const { return {0}; }
    It end() const { return {N}; }
};

template <class S, std::size_t N>
void style_object(std::string& out, const StyleKey<S> (&keys)[N], const S& s, const FeatureJsonContext& ctx) {
    style_object(out, keys, AllKeys<N>{}, s, ctx);
}

void point_style(std::string& out, const PointStyle& s, const FeatureJsonContext& ctx) {
    // A point sub-kind without a style writes JSON null in place of an object.
    if (!point_has_style(s.kind)) {
        out += "null";
        return;
    }
    style_object(out, kPointStyleKeys, point_style_order(s.kind), s, ctx);
}

}  // namespace

// The point case writes subType first and timeStamp before style, while lines and polygons put
// timeStamp last. The key order differs by kind.
[[gnu::flatten]] void write_feature_json(std::string& out, const Feature& f, std::int64_t id, const FeatureJsonContext& ctx) {
    out += "{\"type\": \"Feature\", ";
    switch (ctx.kind) {
        case FileKind::Line:
            out += "\"id\": ";
            append_json_int(out, id);
            out += ", \"geometry\": {\"type\": \"LineString\", \"coordinates\": ";
            vertex_list(out, f.line);
            out += "}, \"style\": ";
            style_object(out, kLineStyleKeys, f.line_style, ctx);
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
            // Only the first ring_count entries of rings are written, each as its own coordinate
            // list.
            for (std::size_t k = 0; k < f.ring_count; ++k) {
                if (k) out += ", ";
                vertex_list(out, f.rings[k]);
            }
            out += "]}, \"style\": ";
            style_object(out, kPolygonStyleKeys, f.polygon_style, ctx);
            out += ", \"properties\": ";
            properties(out, f, ctx);
            out += ", \"timeStamp\": ";
            out += ctx.time_stamp;
            break;
    }
    out += '}';
}

}  // namespace vz::mapgis
