// One pass over the features of a MapGisFile: what it takes from the object's
// attributes (areas, fields, colours, encoding) and the cursor over the records.
#include <cmath>

#include "mapgis/file_py.hpp"
#include "mapgis/style_keys.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;

namespace {

// Builds a fresh list with one entry per style key, in table order; PyList_SET_ITEM takes over the
// reference that Py_NewRef adds, so the list owns each interned name.
template <class S, std::size_t N>
Ref name_list(const vm::StyleKey<S> (&keys)[N]) {
    Ref list = Ref::check(PyList_New(N));
    for (std::size_t i = 0; i < N; ++i) PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Py_NewRef(interned_static(keys[i].name)));
    return list;
}

// A member of the getCrs() mapping, or nothing when it is absent or None.
Ref crs_member(PyObject* crs, const char* name) {
    PyObject* v = nullptr;
    // PyMapping_GetOptionalItemString returns 0 for an absent key without raising, so a missing
    // member and a None member both come back as an empty Ref.
    if (check(PyMapping_GetOptionalItemString(crs, name, &v)) == 0) return Ref();
    Ref r = Ref::steal(v);
    if (r.get() == Py_None) return Ref();
    return r;
}

}  // namespace

// The copy uses the length that CPython reports, so a str with embedded NUL characters keeps them.
std::string utf8_of(PyObject* s, const char* what) {
    if (!PyUnicode_Check(s)) raise_format(PyExc_TypeError, "%s must be str", what);
    Py_ssize_t n;
    const char* u = PyUnicode_AsUTF8AndSize(s, &n);
    if (!u) throw_error_set();
    return std::string(u, static_cast<std::size_t>(n));
}

// A class without getCrs gives the default (not defined, factor 1), but any other error from the
// attribute lookup propagates. An EPSG code wins when both epsg and wkt are present. The name and
// factor are read only when one of the two exists.
ExportCrs export_crs(PyObject* self) {
    ExportCrs g;
    Ref method = Ref::steal(PyObject_GetAttrString(self, "getCrs"));
    if (!method) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error_set();
        PyErr_Clear();
        return g;
    }
    Ref crs = Ref::check(PyObject_CallNoArgs(method.get()));
    if (crs.get() == Py_None) return g;
    Ref epsg = crs_member(crs.get(), "epsg");
    Ref wkt = crs_member(crs.get(), "wkt");
    if (!epsg && !wkt) return g;
    if (epsg) g.epsg = as_int64(epsg.get());
    else g.wkt = utf8_of(wkt.get(), "CRS wkt");
    g.name = crs_member(crs.get(), "name");
    if (Ref factor = crs_member(crs.get(), "unitFactor")) {
        double f = PyFloat_AsDouble(factor.get());
        // PyFloat_AsDouble signals failure as -1.0 with an error set. A real -1.0 with no error
        // passes here and is refused by the next check.
        if (f == -1.0 && PyErr_Occurred()) throw_error_set();
        // The factor must be finite and positive: 0.001 is kept, while 0, -2 or nan raise
        // ValueError.
        if (!(std::isfinite(f) && f > 0)) raise_format(PyExc_ValueError, "unusable unit factor %R", factor.get());
        g.factor = f;
    }
    g.defined = true;
    return g;
}

Ref style_items(vm::FileKind kind) {
    switch (kind) {
        case vm::FileKind::Line: return name_list(vm::kLineStyleKeys);
        case vm::FileKind::Point: return name_list(vm::kPointStyleKeys);
        case vm::FileKind::Polygon: break;
    }
    // Polygon leaves the switch with break, so every kind reaches a return.
    return name_list(vm::kPolygonStyleKeys);
}

// Until the checks below pass, nothing is stored. With FileName or FeatureCount None, empty stays
// true and laid_out stays false, so next() yields nothing.
void FeaturePass::start(PyObject* self, bool layout_of_empty, bool stored_coordinates) {
    Ref file_name = get_attr(self, "FileName");
    Ref count = get_attr(self, "FeatureCount");
    if (file_name.get() == Py_None || count.get() == Py_None) return;
    Ref zero = new_int(0);
    // none is true whenever the count is not greater than 0, for example 0.
    const bool none = check(PyObject_RichCompareBool(count.get(), zero.get(), Py_GT)) != 1;
    if (none && !layout_of_empty) return;
    feature_count = std::move(count);

    Ref params = get_attr(self, "Parameters");
    Ref type_code_obj = item(params.get(), "fileTypeCode");
    std::int64_t type_code = as_int64(type_code_obj.get());
    Ref fs = get_attr(self, "FieldStruct");
    std::int64_t field_length = as_int64(item(fs.get(), "fieldLength").get());
    std::int64_t field_size = as_int64(item(fs.get(), "fieldSize").get());
    Ref heads = get_attr(self, "_featureDataHeads");
    // area(k) is the first number of the k-th entry of _featureDataHeads.
    auto area = [&](Py_ssize_t k) { return as_int64(item(item(heads.get(), k).get(), Py_ssize_t{0}).get()); };
    // The type code is checked only later, so any code except 2 reads the attribute area of a line
    // file here.
    const vm::FileKind kind_of_code = type_code == 2 ? vm::FileKind::Polygon : vm::FileKind::Line;
    std::int64_t attr_base = area(static_cast<Py_ssize_t>(vm::attribute_entry(kind_of_code)));

    Ref lib_path = get_attr(self, "PcolorLibFile");
    // The colour library object stays in the pass, which lets a feature generator visit it during
    // garbage collection and drop it at finish.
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
    // An unknown type code drops the opened source and returns with laid_out false, so the pass
    // yields no features.
    if (type_code < 0 || type_code > 2) {
        src.reset();
        return;
    }
    kind = type_code == 0 ? vm::FileKind::Line : type_code == 1 ? vm::FileKind::Point : vm::FileKind::Polygon;
    // This side effect sets StyleItems on the object before the fields are read.
    set_attr(self, "StyleItems", style_items(kind).get());
    L.kind = kind;
    vm::set_feature_areas(L, [&](std::size_t k) { return area(static_cast<Py_ssize_t>(k)); });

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
        // Negative typeCode values wrap around in the cast to unsigned.
        wanted.type_code = static_cast<unsigned>(as_int64(item(fd, "typeCode").get()));
        wanted.size = as_int64(item(fd, "size").get());
        wanted.decimal = 0;
        if (wanted.type_code == 4 || wanted.type_code == 5) {
            info.decimal = item(fd, "decimal");
            std::int64_t d = as_int64(info.decimal.get());
            // Only type codes 4 and 5 carry a decimal count, and only 0 to 400 passes. If the
            // format call below does not raise, the ValueError after it does.
            if (d < 0 || d > 400) {
                // The format pattern refuses it, in the interpreter's words.
                Ref pattern = Ref::check(PyUnicode_FromFormat("{:.%lldf}", static_cast<long long>(d)));
                Ref zero_f = new_float(0.0);
                Ref r = Ref::check(PyObject_CallMethod(pattern.get(), "format", "O", zero_f.get()));
                raise(PyExc_ValueError, "decimal count out of range");
            }
            wanted.decimal = static_cast<int>(d);
        }
        // These three vectors stay index-aligned with the field list. report_lost_texts relies on
        // this when it pairs fields[k] with props[k].
        L.fields.push_back(wanted);
        layouts.push_back(wanted);
        fields.push_back(std::move(info));
    }
    encoding = get_attr(self, "Encoding");
    // Texts are decoded as the base class's bytesToStr does, with its argument check.
    check_arg_type(encoding.get(), "encoding", Check::Str, false);
    text = std::make_unique<TextDecoder>(encoding.get());
    time_stamp = get_attr(self, "TimeStamp");
    if (!stored_coordinates) georeferenced = georeference_transform(self, to_ground);
    // laid_out is set before the return for an empty file, so layout_of_empty gives the kind,
    // fields and colours but no cursor.
    laid_out = true;
    if (none) return;
    // L is moved into the cursor, so it must not be used after this line.
    cursor = std::make_unique<vm::FeatureCursor>(*src, std::move(L));
    empty = false;
}

void report_lost_texts(PyObject* self, const FeaturePass& pass, const vm::Feature& f, std::int64_t id) {
    // take_lost runs first, before any check that might return early.
    pass.text->take_lost();
    PyObject* const key = interned<"textLoss">();
    Ref table = Ref::steal(PyObject_GetAttr(self, interned<"subscribers">()));
    // A missing or non-dict subscribers attribute means nobody is told. Its lookup error is
    // cleared, not raised.
    if (!table || !PyDict_CheckExact(table.get())) {
        PyErr_Clear();
        return;
    }
    if (check(PyDict_Contains(table.get(), key)) != 1) return;
    auto send = [&](const char* what, PyObject* name) {
        Dict msg;
        msg.set("feature", new_int(id));
        msg.set(what, name);
        // The value publish returns is discarded. Ref::check still turns a failed call into an
        // exception.
        Ref r = Ref::check(PyObject_CallMethod(self, "publish", "OO", key, msg.d.get()));
    };
    // Only the texts the decoder was given can have lost bytes.
    for (std::size_t k = 0; k < pass.fields.size() && k < f.props.size(); ++k) {
        const vm::PropValue& v = f.props[k];
        if (v.kind == vm::PropValue::RawText && pass.text->drops_bytes(v.text)) send("field", pass.fields[k].name.get());
    }
    const std::int64_t point = f.point_style.kind;
    // Only point style kinds 0, 4 and 5 carry raw text. Kind 4 is reported as "file" and the other
    // two as "text".
    if (pass.kind == vm::FileKind::Point && (point == 0 || point == 4 || point == 5) &&
        pass.text->drops_bytes(f.point_style.raw_text)) {
        send("style", interned_static(point == 4 ? "file" : "text"));
    }
}

}  // namespace vz::py::mapgis
