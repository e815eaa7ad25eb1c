// MapGisFile: MapGIS point, line and polygon files (WT, WL, WP) — opening,
// attribute structure, the feature generator and the streaming GeoJSON export.
// Also the class hook that creates the three reader classes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "capi/generator.hpp"
#include "mapgis/common_py.hpp"
#include "mapgis/crs_py.hpp"
#include "mapgis/feature_json.hpp"
#include "module.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;

namespace {

PyObject* g_file_class = nullptr;

// Interned key strings, one per text, kept for the life of the process.
PyObject* key(const char* text) {
    static std::unordered_map<const char*, PyObject*> cache;
    auto it = cache.find(text);
    if (it != cache.end()) return it->second;
    PyObject* s = interned(text);
    cache.emplace(text, s);
    return s;
}

// A string literal as a template argument.
template <std::size_t N>
struct Literal {
    char text[N];
    consteval Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// The interned key of a literal, looked up once per literal rather than on
// every use (the feature builders below run per feature).
template <Literal S>
PyObject* K() {
    static PyObject* s = key(S.text);
    return s;
}

#define VZ_KEY(var, text) PyObject* const var = K<text>()

Ref item(PyObject* container, PyObject* k) { return Ref::check(PyObject_GetItem(container, k)); }
Ref item(PyObject* container, const char* k) {
    Ref kk = new_str(k);
    return item(container, kk.get());
}
Ref item(PyObject* container, Py_ssize_t i) { return Ref::check(PySequence_GetItem(container, i)); }

[[noreturn]] void invalid_format(PyObject* path) {
    Ref msg = Ref::check(PyUnicode_FromFormat("[%U] invalid file format.", path));
    PyErr_SetObject(PyExc_Exception, msg.get());
    throw_error_set();
}

const char* const kLineItems[] = {"lineNo", "subLineNo", "lineType", "width", "color", "subColor", "xScale",
                                  "yScale", "layer", "transparent"};
const char* const kPointItems[] = {"subGraph", "height", "width", "angle", "lineWidth", "lineSubColor",
                                   "radius", "circleColor", "flag", "startAngle", "endAngle", "text",
                                   "file", "gap", "xGap", "yGap", "fontChinese", "fontEnglish",
                                   "fontStyle", "layoutHeight", "layoutWidth", "color", "layer",
                                   "arrangement", "transparent", "fillColor"};
const char* const kPolygonItems[] = {"fillColor", "fillPattern", "patternHeight", "patternWidth",
                                     "lineWidth", "patternColor", "layer", "transparent"};

template <std::size_t N>
Ref name_list(const char* const (&names)[N]) {
    Ref list = Ref::check(PyList_New(N));
    for (std::size_t i = 0; i < N; ++i) PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Py_NewRef(key(names[i])));
    return list;
}

// ---------------------------------------------------------------- constructor

int file_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    static Signature<3> sig{"__init__", Bound::Instance,
                            {req("mapGisFile", Check::Str), opt_or_none("mapGisColorLib", Check::Str),
                             opt("encoding", Check::Str)}};
    return guard_as<int>("src.vuzoduvo.MapGisFile.__init__", -1, [&] {
        auto a = bind_init(sig, args, kwargs);
        messenger_init_state(self);
        PyObject* path = a[0];
        Ref gb = new_str("GB2312");
        PyObject* encoding = a.get(2, gb.get());
        for (const char* n : {"FileName", "FileType", "BBox", "EPSG", "Parameters", "TimeStamp", "RecordCount",
                              "FeatureCount"})
            set_attr(self, n, Py_None);
        set_attr(self, "PcolorLibFile", a.get(1, Py_None));
        set_attr(self, "Encoding", encoding);
        set_attr(self, "FieldStruct", Py_None);
        set_attr(self, "StyleItems", Py_None);

        if (!is_file(path)) {
            PyErr_SetObject(PyExc_FileNotFoundError, path);
            throw_error_set();
        }
        set_attr(self, "FileName", path);
        {
            static PyObject* ospath = std_module("os.path");
            static PyObject* time = std_module("time");
            Ref mtime = Ref::check(PyObject_CallMethod(ospath, "getmtime", "O", path));
            Ref local = Ref::check(PyObject_CallMethod(time, "localtime", "O", mtime.get()));
            Ref stamp = Ref::check(PyObject_CallMethod(time, "strftime", "sO", "%Y-%m-%dT%H:%M:%S%z", local.get()));
            set_attr(self, "TimeStamp", stamp.get());
        }

        TextDecoder text(encoding);
        auto src = open_source(path);
        with_file_errors(path, [&] {
            vm::Reader r(*src);
            vm::FileHeader h = vm::read_file_header(r);
            Ref ident = text.decode(h.ident);
            int which = -1;
            const char* idents[] = {vm::kLineIdent, vm::kPointIdent, vm::kPolygonIdent};
            for (int k = 0; k < 3; ++k) {
                Ref expected = new_str(idents[k]);
                if (check(PyObject_RichCompareBool(ident.get(), expected.get(), Py_EQ)) == 1) which = k;
            }
            if (which < 0) invalid_format(path);

            Ref bbox = Ref::check(PyList_New(4));
            for (int k = 0; k < 4; ++k) PyList_SET_ITEM(bbox.get(), k, new_float(h.bbox[static_cast<std::size_t>(k)]).release());
            set_attr(self, "BBox", bbox.get());
            Ref epsg = new_int(vm::epsg_code(h.cs_type, h.projection, h.ellipsoid, h.units));
            set_attr(self, "EPSG", epsg.get());
            Dict p;
            p.set("projectionTypeCode", new_int(h.projection));
            p.set("fileTypeCode", new_int(h.type_code));
            p.set("ellipsoidCode", new_int(h.ellipsoid));
            p.set("unitsCode", new_int(h.units));
            p.set("central_meridian", new_float(h.central_meridian));
            p.set("latitude_of_origin", new_float(h.latitude_of_origin));
            p.set("standard_parallel_1", new_float(h.standard_parallel_1));
            p.set("standard_parallel_2", new_float(h.standard_parallel_2));
            p.set("false_easting", new_float(h.false_easting));
            p.set("false_northing", new_float(h.false_northing));
            p.set("ellipsoidElevation", new_float(h.ellipsoid_elevation));
            p.set("projectionElevation", new_float(h.projection_elevation));
            set_attr(self, "Parameters", p.d.get());

            auto dir = vm::read_directory(r, h.dir_offset, h.dir_count);
            Ref heads = Ref::check(PyList_New(0));
            for (const auto& e : dir) {
                Ref t = Ref::check(Py_BuildValue("(iii)", e.offset, e.length, static_cast<int>(e.flag)));
                check(PyList_Append(heads.get(), t.get()));
            }
            set_attr(self, "_featureDataHeads", heads.get());

            // The type code must name the kind the identification names.
            if (h.type_code != which) invalid_format(path);
            const char* const type_names[] = {"LineString", "Point", "Polygon"};
            set_attr(self, "FileType", new_str(type_names[which]).get());
            if (which == 2) {
                // A polygon file counts polygons; its arcs are the line slots.
                set_attr(self, "RecordCount", new_int(static_cast<long long>(h.polygon_slots) - 1).get());
                set_attr(self, "FeatureCount", new_int(h.polygon_valid).get());
                set_attr(self, "ArcTotalCount", new_int(static_cast<long long>(h.slot_count) - 1).get());
                set_attr(self, "ArcValidCount", new_int(h.valid_count).get());
            } else {
                set_attr(self, "RecordCount", new_int(static_cast<long long>(h.slot_count) - 1).get());
                set_attr(self, "FeatureCount", new_int(h.valid_count).get());
            }

            // Attribute structure: entry 9 of a polygon file, entry 2 otherwise.
            Ref entry = item(heads.get(), h.type_code == 2 ? 9 : 2);
            std::int64_t base = as_int64(item(entry.get(), Py_ssize_t{0}).get());
            vm::FieldHead fh = vm::read_field_head(r, base);
            Dict fs;
            fs.set("fieldCount", new_int(fh.field_count));
            fs.set("fieldLength", new_int(fh.field_length));
            fs.set("fieldSize", new_int(fh.field_size));
            fs.set("recordCount", get_attr(self, "RecordCount"));
            fs.set("featureCount", get_attr(self, "FeatureCount"));
            set_attr(self, "FieldStruct", fs.d.get());
            auto defs = vm::read_fields(r, fh.field_count);
            Ref fields = Ref::check(PyList_New(0));
            for (const auto& d : defs) {
                Dict f;
                f.set("name", text.decode(d.raw_name));
                f.set("type", new_str(vm::field_type_name(d.type_code)));
                f.set("typeCode", new_int(d.type_code));
                f.set("size", new_int(d.size));
                f.set("length", new_int(d.length));
                if (d.type_code == 4 || d.type_code == 5) f.set("decimal", new_int(d.decimal));
                check(PyList_Append(fields.get(), f.d.get()));
            }
            fs.set("fields", fields.get());
        });
        return 0;
    });
}

// ---------------------------------------------------------------- feature pass

struct FieldInfo {
    Ref name, type, length, decimal;  // decimal empty unless type code 4 or 5
};

// Everything one pass over the features needs, taken from the object's
// attributes when the pass starts.
struct FeaturePass {
    bool empty = true;
    Ref path, time_stamp, encoding, color_obj, feature_count;
    vm::ColorLib colors;
    std::unique_ptr<vm::FileSource> src;
    std::unique_ptr<vm::FeatureCursor> cursor;
    std::vector<FieldInfo> fields;
    vm::FileKind kind = vm::FileKind::Line;
    std::unique_ptr<TextDecoder> text;

    void start(PyObject* self) {
        Ref file_name = get_attr(self, "FileName");
        Ref count = get_attr(self, "FeatureCount");
        if (file_name.get() == Py_None || count.get() == Py_None) return;
        Ref zero = new_int(0);
        if (check(PyObject_RichCompareBool(count.get(), zero.get(), Py_GT)) != 1) return;
        feature_count = std::move(count);

        Ref params = get_attr(self, "Parameters");
        Ref type_code_obj = item(params.get(), "fileTypeCode");
        std::int64_t type_code = as_int64(type_code_obj.get());
        Ref fs = get_attr(self, "FieldStruct");
        std::int64_t field_length = as_int64(item(fs.get(), "fieldLength").get());
        std::int64_t field_size = as_int64(item(fs.get(), "fieldSize").get());
        Ref heads = get_attr(self, "_featureDataHeads");
        auto area = [&](Py_ssize_t k) { return as_int64(item(item(heads.get(), k).get(), Py_ssize_t{0}).get()); };
        std::int64_t attr_base = area(type_code == 2 ? 9 : 2);

        Ref lib_path = get_attr(self, "PcolorLibFile");
        color_obj = Ref::check(PyObject_CallOneArg(g_color_lib, lib_path.get()));
        colors = color_table_of(color_obj.get());

        std::int64_t records = as_int64(get_attr(self, "RecordCount").get());
        path = std::move(file_name);
        src = open_source(path.get());

        vm::FileLayout L;
        L.attr_base = attr_base;
        L.field_size = field_size;
        L.field_length = field_length;
        L.record_count = records;
        switch (type_code) {
            case 0:
            case 1: {
                kind = type_code == 0 ? vm::FileKind::Line : vm::FileKind::Point;
                set_attr(self, "StyleItems", (type_code == 0 ? name_list(kLineItems) : name_list(kPointItems)).get());
                L.area0 = area(0);
                L.area1 = area(1);
                break;
            }
            case 2:
                kind = vm::FileKind::Polygon;
                set_attr(self, "StyleItems", name_list(kPolygonItems).get());
                L.area8 = area(8);
                L.area1 = area(1);
                L.area3 = area(3);
                L.area0 = area(0);
                break;
            default:
                src.reset();
                return;
        }
        L.kind = kind;

        Ref field_list = item(fs.get(), "fields");
        Ref seq = Ref::check(PySequence_Fast(field_list.get(), "fields must be a sequence"));
        // The lookups below may run code that changes the list: hold each
        // entry and take the length afresh, as iterating the list would.
        for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(seq.get()); ++k) {
            Ref entry = Ref::borrow(PySequence_Fast_GET_ITEM(seq.get(), k));
            PyObject* fd = entry.get();
            FieldInfo info;
            info.name = item(fd, "name");
            info.type = item(fd, "type");
            info.length = item(fd, "length");
            vm::FieldSpec wanted;
            wanted.type_code = static_cast<unsigned>(as_int64(item(fd, "typeCode").get()));
            wanted.size = as_int64(item(fd, "size").get());
            wanted.decimal = 0;
            if (wanted.type_code == 4 || wanted.type_code == 5) {
                info.decimal = item(fd, "decimal");
                std::int64_t d = as_int64(info.decimal.get());
                if (d < 0 || d > 400) {
                    // The format pattern refuses it, in the interpreter's words.
                    Ref pattern = Ref::check(PyUnicode_FromFormat("{:.%lldf}", static_cast<long long>(d)));
                    Ref zero_f = new_float(0.0);
                    Ref r = Ref::check(PyObject_CallMethod(pattern.get(), "format", "O", zero_f.get()));
                    raise(PyExc_ValueError, "decimal count out of range");
                }
                wanted.decimal = static_cast<int>(d);
            }
            L.fields.push_back(wanted);
            fields.push_back(std::move(info));
        }
        encoding = get_attr(self, "Encoding");
        // Texts are decoded as the base class's bytesToStr does, with its argument check.
        check_arg_type(encoding.get(), "encoding", Check::Str, false);
        text = std::make_unique<TextDecoder>(encoding.get());
        time_stamp = get_attr(self, "TimeStamp");
        cursor = std::make_unique<vm::FeatureCursor>(*src, std::move(L));
        empty = false;
    }

    bool next(vm::Feature& f) {
        if (empty || !cursor) return false;
        return with_file_errors(path.get(), [&] { return cursor->next(f); });
    }

    void close() noexcept {
        cursor.reset();
        src.reset();
    }

    Ref color(std::int32_t n, PyObject* dflt) const {
        if (!colors.known(n)) return Ref::borrow(dflt);
        char h[7];
        colors.hex(n, h);
        return new_str(std::string_view(h, 7));
    }
};

Ref vertex(const vm::Vertex& v) {
    Ref pair = Ref::check(PyList_New(2));
    PyList_SET_ITEM(pair.get(), 0, new_float(v.x).release());
    PyList_SET_ITEM(pair.get(), 1, new_float(v.y).release());
    return pair;
}

Ref vertex_list(const std::vector<vm::Vertex>& vs) {
    Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(vs.size())));
    for (std::size_t k = 0; k < vs.size(); ++k) PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), vertex(vs[k]).release());
    return list;
}

Ref geometry(PyObject* type, Ref coordinates) {
    VZ_KEY(k_type, "type");
    VZ_KEY(k_coordinates, "coordinates");
    Dict g;
    g.set(k_type, type);
    g.set(k_coordinates, std::move(coordinates));
    return std::move(g.d);
}

Ref properties(const FeaturePass& pass, const vm::Feature& f) {
    VZ_KEY(k_type, "type");
    VZ_KEY(k_length, "length");
    VZ_KEY(k_decimal, "decimal");
    VZ_KEY(k_value, "value");
    Dict props;
    for (std::size_t k = 0; k < pass.fields.size(); ++k) {
        const FieldInfo& info = pass.fields[k];
        const vm::PropValue& v = f.props[k];
        Ref value;
        switch (v.kind) {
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

Ref point_style(const FeaturePass& pass, const vm::PointStyle& s) {
    VZ_KEY(black, "#000000");
    Dict d;
    auto i = [&](PyObject* k, std::int64_t v) { d.set(k, new_int(v)); };
    auto x = [&](PyObject* k, double v) { d.set(k, new_float(v)); };
    auto t = [&](PyObject* k) { d.set(k, pass.text->decode(s.raw_text)); };
    auto c = [&](PyObject* k, std::int32_t n) { d.set(k, pass.color(n, black)); };
    switch (s.kind) {
        case 0:
            t(K<"text">()); x(K<"height">(), s.height); x(K<"width">(), s.width); x(K<"gap">(), s.gap);
            x(K<"angle">(), s.angle); i(K<"fontChinese">(), s.fontChinese);
            i(K<"fontEnglish">(), s.fontEnglish); i(K<"fontStyle">(), s.fontStyle); c(K<"color">(), s.color);
            i(K<"layer">(), s.layer); i(K<"arrangement">(), s.arrangement);
            i(K<"transparent">(), s.transparent);
            break;
        case 1:
            i(K<"subGraph">(), s.subGraph); x(K<"height">(), s.height); x(K<"width">(), s.width);
            x(K<"angle">(), s.angle); c(K<"color">(), s.color); i(K<"layer">(), s.layer);
            i(K<"transparent">(), s.transparent);
            break;
        case 2:
            x(K<"radius">(), s.radius); c(K<"circleColor">(), s.color); x(K<"width">(), s.width);
            i(K<"flag">(), s.flag); c(K<"fillColor">(), s.fillColor); i(K<"layer">(), s.layer);
            i(K<"transparent">(), s.transparent);
            break;
        case 3:
            x(K<"radius">(), s.radius); x(K<"startAngle">(), s.startAngle); x(K<"endAngle">(), s.endAngle);
            x(K<"width">(), s.width); c(K<"circleColor">(), s.color); i(K<"layer">(), s.layer);
            i(K<"transparent">(), s.transparent);
            break;
        case 4:
            t(K<"file">()); x(K<"height">(), s.height); x(K<"width">(), s.width); x(K<"angle">(), s.angle);
            i(K<"transparent">(), s.transparent);
            break;
        case 5:
            t(K<"text">()); x(K<"height">(), s.height); x(K<"width">(), s.width); x(K<"angle">(), s.angle);
            x(K<"xGap">(), s.xGap); x(K<"yGap">(), s.yGap); i(K<"fontChinese">(), s.fontChinese);
            i(K<"fontEnglish">(), s.fontEnglish); i(K<"fontStyle">(), s.fontStyle);
            x(K<"layoutHeight">(), s.layoutHeight); x(K<"layoutWidth">(), s.layoutWidth);
            i(K<"arrangement">(), s.arrangement); i(K<"transparent">(), s.transparent);
            break;
        default:
            return Ref::borrow(Py_None);
    }
    return std::move(d.d);
}

Ref feature_dict(const FeaturePass& pass, const vm::Feature& f, std::int64_t id) {
    VZ_KEY(k_type, "type");
    VZ_KEY(k_subtype, "subType");
    VZ_KEY(k_id, "id");
    VZ_KEY(k_geometry, "geometry");
    VZ_KEY(k_style, "style");
    VZ_KEY(k_properties, "properties");
    VZ_KEY(k_timestamp, "timeStamp");
    VZ_KEY(feature, "Feature");
    VZ_KEY(line_string, "LineString");
    VZ_KEY(point, "Point");
    VZ_KEY(polygon, "Polygon");
    VZ_KEY(black, "#000000");
    VZ_KEY(white, "#FFFFFF");
    Dict d;
    d.set(k_type, feature);
    switch (pass.kind) {
        case vm::FileKind::Line: {
            const vm::LineStyle& s = f.line_style;
            d.set(k_id, new_int(id));
            d.set(k_geometry, geometry(line_string, vertex_list(f.line)));
            Dict st;
            st.set(K<"lineNo">(), new_int(s.lineNo));
            st.set(K<"subLineNo">(), new_int(s.subLineNo));
            st.set(K<"lineType">(), new_int(s.lineType));
            st.set(K<"width">(), new_float(s.width));
            st.set(K<"color">(), pass.color(s.color, black));
            st.set(K<"subColor">(), pass.color(s.subColor, white));
            st.set(K<"xScale">(), new_float(s.xScale));
            st.set(K<"yScale">(), new_float(s.yScale));
            st.set(K<"layer">(), new_int(s.layer));
            st.set(K<"transparent">(), new_int(s.transparent));
            d.set(k_style, std::move(st.d));
            d.set(k_properties, properties(pass, f));
            d.set(k_timestamp, pass.time_stamp.get());
            break;
        }
        case vm::FileKind::Point:
            d.set(k_subtype, new_int(f.point_style.kind));
            d.set(k_id, new_int(id));
            d.set(k_geometry, geometry(point, vertex(f.point)));
            d.set(k_timestamp, pass.time_stamp.get());
            d.set(k_style, point_style(pass, f.point_style));
            d.set(k_properties, properties(pass, f));
            break;
        case vm::FileKind::Polygon: {
            const vm::PolygonStyle& s = f.polygon_style;
            d.set(k_id, new_int(id));
            Ref rings = Ref::check(PyList_New(static_cast<Py_ssize_t>(f.ring_count)));
            for (std::size_t k = 0; k < f.ring_count; ++k)
                PyList_SET_ITEM(rings.get(), static_cast<Py_ssize_t>(k), vertex_list(f.rings[k]).release());
            d.set(k_geometry, geometry(polygon, std::move(rings)));
            Dict st;
            st.set(K<"fillColor">(), pass.color(s.fillColor, white));
            st.set(K<"fillPattern">(), new_int(s.fillPattern));
            st.set(K<"patternHeight">(), new_float(s.patternHeight));
            st.set(K<"patternWidth">(), new_float(s.patternWidth));
            st.set(K<"lineWidth">(), new_int(s.lineWidth));
            st.set(K<"patternColor">(), pass.color(s.patternColor, white));
            st.set(K<"layer">(), new_int(s.layer));
            st.set(K<"transparent">(), new_int(s.transparent));
            d.set(k_style, std::move(st.d));
            d.set(k_properties, properties(pass, f));
            d.set(k_timestamp, pass.time_stamp.get());
            break;
        }
    }
    return std::move(d.d);
}

class FeatureBody final : public GeneratorBody {
public:
    explicit FeatureBody(PyObject* self) : self_(Ref::borrow(self)) {}

    Ref next() override {
        if (!started_) {
            started_ = true;
            pass_.start(self_.get());
        }
        if (!pass_.next(feature_)) return Ref();
        return feature_dict(pass_, feature_, id_++);
    }
    void finish() noexcept override {
        pass_.close();
        pass_.color_obj.reset();
    }
    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(self_.get());
        Py_VISIT(pass_.color_obj.get());
        return 0;
    }

private:
    Ref self_;
    bool started_ = false;
    FeaturePass pass_;
    vm::Feature feature_;
    std::int64_t id_ = 0;
};

PyObject* get_feature(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<0> sig{"getFeature", Bound::Instance, {}};
    return guard("src.vuzoduvo.MapGisFile.getFeature", [&]() -> PyObject* {
        sig.bind(args, nargs, kwnames);
        return make_generator(std::make_unique<FeatureBody>(self), "getFeature", "MapGisFile.getFeature");
    });
}

// ---------------------------------------------------------------- capabilities

Ref capabilities(PyObject* self) {
    Ref file_type = get_attr(self, "FileType");
    if (file_type.get() == Py_None) return Ref::borrow(Py_None);
    static PyObject* ospath = std_module("os.path");
    Ref file_name = get_attr(self, "FileName");
    Ref base = Ref::check(PyObject_CallMethod(ospath, "basename", "O", file_name.get()));
    Ref parts = Ref::check(PyObject_CallMethod(ospath, "splitext", "O", base.get()));
    Ref epsg = get_attr(self, "EPSG");
    Ref epsg_text = Ref::check(PyObject_Format(epsg.get(), nullptr));
    Dict props;
    props.set("name", Ref::check(PyUnicode_FromFormat("EPSG:%U", epsg_text.get())));
    props.set("parameters", get_attr(self, "Parameters"));
    props.set("crs", Py_None);
    Dict crs;
    crs.set("type", new_str("name"));
    crs.set("properties", std::move(props.d));
    Dict d;
    d.set("type", new_str("FeatureCollection"));
    d.set("fileType", file_type.get());
    d.set("timeStamp", get_attr(self, "TimeStamp"));
    d.set("name", item(parts.get(), Py_ssize_t{0}));
    d.set("bbox", get_attr(self, "BBox"));
    d.set("crs", std::move(crs.d));
    Ref fs = get_attr(self, "FieldStruct");
    if (fs.get() != Py_None) {
        Dict p;
        p.set("fieldCount", item(fs.get(), "fieldCount"));
        p.set("featureCount", item(fs.get(), "featureCount"));
        d.set("properties", std::move(p.d));
    }
    return std::move(d.d);
}

PyObject* get_capabilities(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<0> sig{"getCapabilities", Bound::Instance, {}};
    return guard("src.vuzoduvo.MapGisFile.getCapabilities", [&]() -> PyObject* {
        sig.bind(args, nargs, kwnames);
        return check_result(capabilities(self).release(), Check::Dict);
    });
}

PyObject* describe_property(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<0> sig{"describeProperty", Bound::Instance, {}};
    return guard("src.vuzoduvo.MapGisFile.describeProperty", [&]() -> PyObject* {
        sig.bind(args, nargs, kwnames);
        Ref fs = get_attr(self, "FieldStruct");
        if (fs.get() == Py_None) Py_RETURN_NONE;
        Ref fields = Ref::check(PyObject_CallMethod(fs.get(), "get", "sO", "fields", Py_None));
        return check_result(fields.release(), Check::List);
    });
}

// ---------------------------------------------------------------- export

// Buffered output file; what was written stays on disk when an export fails.
class OutFile {
public:
    OutFile(PyObject* name) : name_(Ref::borrow(name)) {
        PyObject* out = nullptr;
        if (!PyUnicode_FSConverter(name, &out)) throw_error_set();
        Ref encoded = Ref::steal(out);
        f_ = std::fopen(PyBytes_AS_STRING(encoded.get()), "wb");
        if (!f_) {
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
            throw_error_set();
        }
    }
    ~OutFile() { close_quietly(); }
    std::string buf;
    void maybe_flush() {
        if (buf.size() >= (1u << 18)) flush();
    }
    void flush() {
        if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f_) != buf.size()) {
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name_.get());
            throw_error_set();
        }
        buf.clear();
    }
    void close() {
        flush();
        FILE* f = f_;
        f_ = nullptr;
        if (std::fclose(f) != 0) {
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name_.get());
            throw_error_set();
        }
    }
    void close_quietly() noexcept {
        if (!f_) return;
        if (!buf.empty()) (void)!std::fwrite(buf.data(), 1, buf.size(), f_);
        std::fclose(f_);
        f_ = nullptr;
    }

private:
    Ref name_;
    FILE* f_ = nullptr;
};

class JsonTexts final : public vm::TextEncoder {
public:
    explicit JsonTexts(const TextDecoder& d) : d_(d) {}
    void append_text(std::string& out, const std::string& raw) override { d_.append_json(out, raw); }

private:
    const TextDecoder& d_;
};

bool is_own_method(PyObject* self, const char* name, PyObject* owner) {
    Ref mine = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), name));
    Ref base = Ref::steal(PyObject_GetAttrString(owner, name));
    if (!mine || !base) {
        PyErr_Clear();
        return false;
    }
    // Instance attributes shadow methods too.
    PyObject* dict = PyObject_GenericGetDict(self, nullptr);
    Ref d = Ref::steal(dict);
    if (d && PyDict_GetItemString(d.get(), name)) return false;
    if (!d) PyErr_Clear();
    return mine.get() == base.get();
}

// `k, v = pair` with the interpreter's refusals: a mapping's items() may yield
// anything, not only the pairs a dictionary yields.
std::pair<Ref, Ref> unpack_pair(PyObject* pair) {
    if (PyTuple_CheckExact(pair) && PyTuple_GET_SIZE(pair) == 2)
        return {Ref::borrow(PyTuple_GET_ITEM(pair, 0)), Ref::borrow(PyTuple_GET_ITEM(pair, 1))};
    Ref it = Ref::steal(PyObject_GetIter(pair));
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !Py_TYPE(pair)->tp_iter && !PySequence_Check(pair)) {
            PyErr_Clear();
            raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(pair)->tp_name);
        }
        throw_error_set();
    }
    Ref parts[2];
    for (int k = 0; k < 2; ++k) {
        parts[k] = Ref::steal(PyIter_Next(it.get()));
        if (!parts[k]) {
            if (PyErr_Occurred()) throw_error_set();
            raise_format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", k);
        }
    }
    Ref extra = Ref::steal(PyIter_Next(it.get()));
    if (!extra) {
        if (PyErr_Occurred()) throw_error_set();
        return {std::move(parts[0]), std::move(parts[1])};
    }
    if (PyList_CheckExact(pair) || PyTuple_CheckExact(pair) || PyDict_CheckExact(pair))
        raise_format(PyExc_ValueError, "too many values to unpack (expected 2, got %zd)",
                     PyDict_CheckExact(pair) ? PyDict_GET_SIZE(pair) : Py_SIZE(pair));
    raise(PyExc_ValueError, "too many values to unpack (expected 2)");
}

// Publishes {"index": n, "count": count} under "progress" unless nobody listens.
void progress(PyObject* self, bool plain_publish, std::int64_t n, PyObject* count) {
    VZ_KEY(k_progress, "progress");
    VZ_KEY(k_index, "index");
    VZ_KEY(k_count, "count");
    VZ_KEY(k_subscribers, "subscribers");
    VZ_KEY(k_publish, "publish");
    if (plain_publish) {
        Ref table = Ref::steal(PyObject_GetAttr(self, k_subscribers));
        if (table && PyDict_CheckExact(table.get())) {
            int has = PyDict_Contains(table.get(), k_progress);
            if (has == 0) return;
            if (has < 0) throw_error_set();
        } else {
            PyErr_Clear();
        }
    }
    Dict msg;
    msg.set(k_index, new_int(n));
    msg.set(k_count, count);
    PyObject* call_args[] = {self, k_progress, msg.d.get()};
    Ref r = Ref::check(PyObject_VectorcallMethod(k_publish, call_args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

PyObject* save_as_geojson(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<1> sig{"saveAsGeoJson", Bound::Instance, {req("fileName", Check::Str)}};
    return guard("src.vuzoduvo.MapGisFile.saveAsGeoJson", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        OutFile out(a[0]);
        out.buf += '{';
        Ref caps = Ref::check(PyObject_CallMethod(self, "getCapabilities", nullptr));
        std::string caps_text;
        append_json_value(caps_text, caps.get());
        if (caps_text.size() > 2 && caps_text.front() == '{' && caps_text.back() == '}') {
            out.buf.append(caps_text, 1, caps_text.size() - 2);
        } else {
            // Not an object: the pattern finds nothing, as the interpreter reports.
            static PyObject* re = std_module("re");
            Ref text = new_str(caps_text);
            Ref flags = get_attr(re, "M");
            Ref m = Ref::check(PyObject_CallMethod(re, "match", "sOO", "[\\s]*{([\\s\\S]+)}[\\s]*", text.get(), flags.get()));
            Ref g = Ref::check(PyObject_CallMethod(m.get(), "group", "i", 1));
            Py_ssize_t n;
            const char* s = PyUnicode_AsUTF8AndSize(g.get(), &n);
            if (!s) throw_error_set();
            out.buf.append(s, static_cast<std::size_t>(n));
        }
        out.buf += ",\"features\":[";

        // With the messenger's own publish, messages nobody receives are not built.
        Ref messenger = Ref::check(PyObject_GetAttrString(g_module, "Messenger"));
        bool plain_publish = is_own_method(self, "publish", messenger.get());
        std::int64_t n = 0;
        if (is_own_method(self, "getFeature", g_file_class)) {
            FeaturePass pass;
            pass.start(self);
            Ref count = pass.feature_count ? pass.feature_count.dup() : Ref::borrow(Py_None);
            vm::FeatureJsonContext ctx;
            vm::Feature f;
            if (!pass.empty) {
                ctx.kind = pass.kind;
                ctx.colors = &pass.colors;
                append_json_value(ctx.time_stamp, pass.time_stamp.get());
                std::vector<std::string> names;
                for (const auto& info : pass.fields) {
                    if (!PyUnicode_Check(info.name.get())) raise(PyExc_TypeError, "field names must be str");
                    Py_ssize_t len;
                    const char* s = PyUnicode_AsUTF8AndSize(info.name.get(), &len);
                    if (!s) throw_error_set();
                    names.emplace_back(s, static_cast<std::size_t>(len));
                }
                vm::plan_properties(names, ctx);
            }
            std::optional<JsonTexts> texts;
            if (pass.text) texts.emplace(*pass.text);
            ctx.texts = texts ? &*texts : nullptr;
            while (pass.next(f)) {
                progress(self, plain_publish, n, count.get());
                ++n;
                if (n > 1) out.buf += ',';
                vm::write_feature_json(out.buf, f, n - 1, ctx);
                out.maybe_flush();
            }
            pass.close();
        } else {
            Ref features = Ref::check(PyObject_CallMethod(self, "getFeature", nullptr));
            Ref it = Ref::check(PyObject_GetIter(features.get()));
            Ref count = get_attr(self, "FeatureCount");
            VZ_KEY(k_properties, "properties");
            VZ_KEY(k_value, "value");
            for (;;) {
                Ref feat = Ref::steal(PyIter_Next(it.get()));
                if (!feat) {
                    if (PyErr_Occurred()) throw_error_set();
                    break;
                }
                progress(self, plain_publish, n, count.get());
                ++n;
                if (n > 1) out.buf += ',';
                Ref props = item(feat.get(), k_properties);
                Dict flat;
                Ref items = Ref::check(PyMapping_Items(props.get()));
                for (Py_ssize_t k = 0; k < PyList_GET_SIZE(items.get()); ++k) {
                    auto [name, value] = unpack_pair(PyList_GET_ITEM(items.get(), k));
                    flat.set(name.get(), item(value.get(), k_value));
                }
                check(PyObject_SetItem(feat.get(), k_properties, flat.d.get()));
                append_json_value(out.buf, feat.get());
                out.maybe_flush();
            }
        }
        out.buf += "]}";
        out.close();
        Py_RETURN_NONE;
    });
}

PyMethodDef file_methods[] = {
    instance_method("getFeature", get_feature,
                    "getFeature($self, /)\n--\n\n"
                    "逐个产出文件中的有效要素（生成器）。\n\n"
                    "每个要素是 GeoJSON 风格的字典：type、id、geometry、style、properties、timeStamp\n"
                    "（点要素另有 subType）。首次取值时才打开文件，生成器结束、出错、被关闭或被回收时关闭文件。"),
    instance_method("getCapabilities", get_capabilities,
                    "getCapabilities($self, /)\n--\n\n"
                    "返回文件概要字典：type、fileType、timeStamp、name、bbox、crs 以及（有属性结构时）properties；\n"
                    "未打开文件时返回 None。不读取文件。"),
    instance_method("describeProperty", describe_property,
                    "describeProperty($self, /)\n--\n\n"
                    "返回属性字段定义列表（FieldStruct 的 fields 成员，同一对象）；没有属性结构时返回 None。"),
    instance_method("getCrs", get_crs, kGetCrsDoc),
    instance_method("saveAsGeoJson", save_as_geojson,
                    "saveAsGeoJson($self, /, fileName)\n--\n\n"
                    "把全部要素写成一个 GeoJSON FeatureCollection 文件（UTF-8，一行）。\n\n"
                    "fileName：输出文件路径（str），已存在则覆盖。逐个要素写出，内存占用不随要素数增长；\n"
                    "每写一个要素以键 \"progress\" 发布 {\"index\": 序号, \"count\": 要素总数}。返回 None。"),
    method_end,
};

}  // namespace

Ref add_file_class(PyObject* module, PyObject* base) {
    static const ClassSpec class_spec{
        "vuzoduvo.MapGisFile",
        "MapGisFile(mapGisFile, mapGisColorLib=None, encoding='GB2312')\n--\n\n"
        "MapGIS 点、线、面文件（WT、WL、WP）读取器。\n\n"
        "mapGisFile：文件路径（str）；mapGisColorLib：颜色库路径（str 或 None，None 时用默认位置）；\n"
        "encoding：文本字段的编码（str）。构造时读取文件头、数据区目录与属性结构，设置 FileType、\n"
        "BBox、EPSG、Parameters、TimeStamp、RecordCount、FeatureCount、FieldStruct 等属性；\n"
        "文件不存在时引发 FileNotFoundError，格式不对时引发 Exception。",
        file_methods, file_init};
    Ref type = make_class(module, base, class_spec);
    g_file_class = type.get();
    const std::pair<const char*, const char*> layouts[] = {
        {"_MapGisFile__FeatureFileHead", vm::layout::kFileHead},
        {"_MapGisFile__FeatureDataHead", vm::layout::kDataHead},
        {"_MapGisFile__FeatureFieldHead", vm::layout::kFieldHead},
        {"_MapGisFile__FeatureField", vm::layout::kField},
        {"_MapGisFile__FeaturePolyline", vm::layout::kPolyline},
        {"_MapGisFile__FeaturePointHead", vm::layout::kPointHead},
        {"_MapGisFile__FeaturePointString", vm::layout::kPointString},
        {"_MapGisFile__FeaturePointMarker", vm::layout::kPointMarker},
        {"_MapGisFile__FeaturePointCircle", vm::layout::kPointCircle},
        {"_MapGisFile__FeaturePointArc", vm::layout::kPointArc},
        {"_MapGisFile__FeaturePointImage", vm::layout::kPointImage},
        {"_MapGisFile__FeaturePointText", vm::layout::kPointText},
        {"_MapGisFile__FeaturePolygon", vm::layout::kPolygon},
        {"_MapGisFile__Topology", vm::layout::kTopology},
        {"_MapGisFile__FeatureNode", vm::layout::kNode},
    };
    for (const auto& [name, value] : layouts) set_class_attr(type.get(), name, new_str(value).get());
    return type;
}

}  // namespace vz::py::mapgis

namespace vz::py {

void add_mapgis_classes(PyObject* module, PyObject* tarnis_base) {
    mapgis::g_module = module;
    mapgis::add_project_class(module, tarnis_base);
    Ref colors = mapgis::add_color_lib_class(module, tarnis_base);
    mapgis::g_color_lib = colors.release();  // the class lives as long as the module
    mapgis::add_file_class(module, tarnis_base);
}

}  // namespace vz::py
