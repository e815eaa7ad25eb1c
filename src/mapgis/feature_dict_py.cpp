// The feature dictionaries of MapGisFile.getFeature and their generator.
#include <array>

#include "mapgis/file_py.hpp"
#include "mapgis/style_keys.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;

namespace {

// PyList_SET_ITEM steals the reference, hence release(). Both slots of the new list are filled
// before it is returned.
Ref vertex(const vm::Vertex& v) {
    Ref pair = Ref::check(PyList_New(2));
    PyList_SET_ITEM(pair.get(), 0, new_float(v.x).release());
    PyList_SET_ITEM(pair.get(), 1, new_float(v.y).release());
    return pair;
}

Ref vertex_list(const std::vector<vm::Vertex>& vs) {
    Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(vs.size())));
    // The list is created at its final size and every slot is filled in the loop, so no NULL item
    // escapes.
    for (std::size_t k = 0; k < vs.size(); ++k) PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), vertex(vs[k]).release());
    return list;
}

// type is a borrowed interned string and coordinates is moved in, giving the GeoJSON-style pair of
// type and coordinates.
Ref geometry(PyObject* type, Ref coordinates) {
    PyObject* const k_type = interned<"type">();
    PyObject* const k_coordinates = interned<"coordinates">();
    Dict g;
    g.set(k_type, type);
    g.set(k_coordinates, std::move(coordinates));
    return std::move(g.d);
}

// pass.fields[k] is paired with f.props[k] by index, so the feature's values must follow the
// pass's field order. Each property maps to its type, its length, its decimal only when set, and
// its value.
Ref properties(const FeaturePass& pass, const vm::Feature& f) {
    PyObject* const k_type = interned<"type">();
    PyObject* const k_length = interned<"length">();
    PyObject* const k_decimal = interned<"decimal">();
    PyObject* const k_value = interned<"value">();
    Dict props;
    for (std::size_t k = 0; k < pass.fields.size(); ++k) {
        const FieldInfo& info = pass.fields[k];
        const vm::PropValue& v = f.props[k];
        Ref value;
        switch (v.kind) {
            // Stored text goes through the pass's decoder, while Ascii values are already plain
            // and become str directly.
            case vm::PropValue::RawText: value = pass.text->decode(v.text); break;
            case vm::PropValue::Ascii: value = new_str(v.text); break;
            case vm::PropValue::Int: value = new_int(v.i); break;
            case vm::PropValue::Float: value = new_float(v.f); break;
            case vm::PropValue::Bool: value = Ref::borrow(v.i ? Py_True : Py_False); break;
        }
        Dict p;
        p.set(k_type, info.type.get());
        p.set(k_length, info.length.get());
        if (info.decimal) p.set(k_decimal, info.decimal.get());
        p.set(k_value, std::move(value));
        props.set(info.name.get(), std::move(p.d));
    }
    return std::move(props.d);
}

// Interned names of a style table's keys and of their unknown-colour texts,
// made once per table.
template <class S, std::size_t N>
struct DictKeys {
    std::array<PyObject*, N> names{}, unknown{};
};

template <class S, std::size_t N>
const DictKeys<S, N>& dict_keys(const vm::StyleKey<S> (&keys)[N]) {
    // The function-local static is built on the first call for each S and N and reused afterwards,
    // so interned_static runs once per key table.
    static const DictKeys<S, N> made = [&] {
        DictKeys<S, N> d;
        for (std::size_t k = 0; k < N; ++k) {
            d.names[k] = interned_static(keys[k].name);
            // nullptr marks a key that has no unknown-colour text.
            d.unknown[k] = keys[k].unknown_color ? interned_static(keys[k].unknown_color) : nullptr;
        }
        return d;
    }();
    return made;
}

// The visitor that visit_style_value calls for one member. style_dict sets name and unknown before
// each call, and each callback stores one value under that name.
struct DictStyleValue {
    Dict& d;
    const FeaturePass& pass;
    PyObject* name = nullptr;
    PyObject* unknown = nullptr;
    void on_int(std::int64_t v) { d.set(name, new_int(v)); }
    void on_float(double v) { d.set(name, new_float(v)); }
    // The pass turns the colour number into a Python value, with the key's interned unknown text
    // as the fallback.
    void on_color(std::int32_t n, const char*) { d.set(name, pass.color(n, unknown)); }
    void on_text(const std::string& raw) { d.set(name, pass.text->decode(raw)); }
};

// Only the indices in order are visited, and in that order, so a point sub-kind's dictionary holds
// just its own members.
template <class S, std::size_t N, class Order>
Ref style_dict(const vm::StyleKey<S> (&keys)[N], const Order& order, const FeaturePass& pass, const S& s) {
    const auto& dk = dict_keys(keys);
    Dict d;
    DictStyleValue value{d, pass};
    for (std::size_t k : order) {
        value.name = dk.names[k];
        value.unknown = dk.unknown[k];
        vm::visit_style_value(keys[k], s, value);
    }
    return std::move(d.d);
}

template <class S, std::size_t N>
Ref style_dict(const vm::StyleKey<S> (&keys)[N], const FeaturePass& pass, const S& s) {
    // Visits every key of the table in table order.
    std::array<std::size_t, N> all;
    for (std::size_t k = 0; k < N; ++k) all[k] = k;
    return style_dict(keys, all, pass, s);
}


}  // namespace

Ref feature_style(const FeaturePass& pass, const vm::Feature& f) {
    switch (pass.kind) {
        case vm::FileKind::Line: return style_dict(vm::kLineStyleKeys, pass, f.line_style);
        case vm::FileKind::Point:
            // A point sub-kind without style gives None rather than an empty dictionary.
            if (!vm::point_has_style(f.point_style.kind)) return Ref::borrow(Py_None);
            return style_dict(vm::kPointStyleKeys, vm::point_style_order(f.point_style.kind), pass, f.point_style);
        case vm::FileKind::Polygon: break;
    }
    // Polygon leaves the switch and ends here, so every kind returns a value.
    return style_dict(vm::kPolygonStyleKeys, pass, f.polygon_style);
}

namespace {

// Key order differs by kind and shows in the Python dictionary. Points put subType first and
// timeStamp before style, while lines and polygons put timeStamp last.
Ref feature_dict(const FeaturePass& pass, const vm::Feature& f, std::int64_t id) {
    PyObject* const k_type = interned<"type">();
    PyObject* const k_subtype = interned<"subType">();
    PyObject* const k_id = interned<"id">();
    PyObject* const k_geometry = interned<"geometry">();
    PyObject* const k_style = interned<"style">();
    PyObject* const k_properties = interned<"properties">();
    PyObject* const k_timestamp = interned<"timeStamp">();
    PyObject* const feature = interned<"Feature">();
    PyObject* const line_string = interned<"LineString">();
    PyObject* const point = interned<"Point">();
    PyObject* const polygon = interned<"Polygon">();
    Dict d;
    d.set(k_type, feature);
    switch (pass.kind) {
        case vm::FileKind::Line: {
            d.set(k_id, new_int(id));
            d.set(k_geometry, geometry(line_string, vertex_list(f.line)));
            d.set(k_style, feature_style(pass, f));
            d.set(k_properties, properties(pass, f));
            // The pass's time stamp object is shared by every feature of the pass.
            d.set(k_timestamp, pass.time_stamp.get());
            break;
        }
        case vm::FileKind::Point:
            d.set(k_subtype, new_int(f.point_style.kind));
            d.set(k_id, new_int(id));
            d.set(k_geometry, geometry(point, vertex(f.point)));
            d.set(k_timestamp, pass.time_stamp.get());
            d.set(k_style, feature_style(pass, f));
            d.set(k_properties, properties(pass, f));
            break;
        case vm::FileKind::Polygon: {
            d.set(k_id, new_int(id));
            // The list has ring_count slots, and only the first ring_count rings are read,
            // whatever the size of f.rings.
            Ref rings = Ref::check(PyList_New(static_cast<Py_ssize_t>(f.ring_count)));
            for (std::size_t k = 0; k < f.ring_count; ++k)
                PyList_SET_ITEM(rings.get(), static_cast<Py_ssize_t>(k), vertex_list(f.rings[k]).release());
            d.set(k_geometry, geometry(polygon, std::move(rings)));
            d.set(k_style, feature_style(pass, f));
            d.set(k_properties, properties(pass, f));
            d.set(k_timestamp, pass.time_stamp.get());
            break;
        }
    }
    return std::move(d.d);
}

class FeatureBody final : public FeatureGeneratorBody {
public:
    using FeatureGeneratorBody::FeatureGeneratorBody;

private:
    // The generator calls this once per valid feature. The dictionary is built before
    // report_text_loss runs for the same feature and id.
    Ref item(const vm::Feature& f, std::int64_t id) override {
        Ref d = feature_dict(pass_, f, id);
        report_text_loss(self(), pass_, f, id);
        return d;
    }
};

}  // namespace

namespace {
Declaration<NoArgs> get_feature_decl{
    "src.vuzoduvo.MapGisFile.getFeature", Bound::Instance,
    "逐个产出文件中的有效要素（生成器）。\n\n"
    "每个要素是 GeoJSON 风格的字典：type、id、geometry、style、properties、timeStamp\n"
    "（点要素另有 subType）。首次取值时才打开文件，生成器结束、出错、被关闭或被回收时关闭文件。"};
}  // namespace

PyObject* get_feature(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(get_feature_decl.qualname(), [&]() -> PyObject* {
        // Arguments are bound first, so a call with arguments fails before any generator is made.
        get_feature_decl.bind(args, nargs, kwnames);
        return make_generator(std::make_unique<FeatureBody>(self), "getFeature", "MapGisFile.getFeature");
    });
}

PyMethodDef get_feature_method() { return method(get_feature_decl, get_feature); }

}  // namespace vz::py::mapgis
