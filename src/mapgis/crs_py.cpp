// MapGisFile.getCrs: reads the file's header again (the constructor keeps only
// part of it) and returns the decoded coordinate reference as a dictionary.
#include "mapgis/crs_py.hpp"

#include "mapgis/common_py.hpp"
#include "mapgis/crs.hpp"
#include "mapgis/file_py.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;

namespace {

// An empty string becomes Python None rather than '', so wkt and proj read as None whenever the
// decoder left them unset.
Ref text_or_none(const std::string& s) { return s.empty() ? Ref::borrow(Py_None) : new_str(s); }

// The four header angles: decoded degrees (None when malformed) and their
// degree–minute–second text.
void add_angles(Dict& d, const vm::CrsFields& f) {
    // The array's order sets the key order of both nested dictionaries, so angles and anglesText
    // list the four angles the same way.
    const std::pair<const char*, double> angles[] = {{"centralMeridian", f.central_meridian},
                                                     {"originLatitude", f.origin_latitude},
                                                     {"parallel1", f.parallel1},
                                                     {"parallel2", f.parallel2}};
    Dict degrees, texts;
    for (const auto& [name, raw] : angles) {
        vm::Dms a = vm::decode_dms(raw);
        // A malformed angle gives None under angles, while anglesText still holds dms_text's
        // fallback, the raw number's text.
        degrees.set(name, a.valid ? new_float(a.degrees) : Ref::borrow(Py_None));
        texts.set(name, new_str(vm::dms_text(raw)));
    }
    d.set("angles", std::move(degrees.d));
    d.set("anglesText", std::move(texts.d));
}

// The decoded label fields come first, then the raw header codes, scale and angles, then warnings
// and the paper ratios. get_crs may overwrite the label fields afterwards.
Ref crs_dict(const vm::CrsFields& f, const vm::Crs& c) {
    Dict d;
    d.set("epsg", c.epsg ? new_int(c.epsg) : Ref::borrow(Py_None));
    d.set("wkt", text_or_none(c.wkt));
    d.set("name", new_str(c.name));
    d.set("unitFactor", new_float(c.unit_factor));
    d.set("known", Ref::borrow(c.known ? Py_True : Py_False));
    d.set("proj", text_or_none(c.proj));
    // Both zone keys test c.zone, so zoneWidth is None whenever there is no zone number, whatever
    // zone_width holds.
    d.set("zone", c.zone ? new_int(c.zone) : Ref::borrow(Py_None));
    d.set("zoneWidth", c.zone ? new_int(c.zone_width) : Ref::borrow(Py_None));
    d.set("systemTypeCode", new_int(f.system_type));
    d.set("unitsCode", new_int(f.units));
    d.set("projectionCode", new_int(f.projection));
    d.set("ellipsoidCode", new_int(f.ellipsoid));
    d.set("scale", new_float(f.scale));
    add_angles(d, f);
    Ref warnings = Ref::check(PyList_New(0));
    // PyList_Append adds its own reference, so the temporary Ref from new_str still drops the
    // reference it owns at the end of the statement.
    for (const auto& w : c.warnings) check(PyList_Append(warnings.get(), new_str(w).get()));
    d.set("warnings", std::move(warnings));
    d.set("paperRatioX", new_float(f.paper_ratio_x));
    d.set("paperRatioY", new_float(f.paper_ratio_y));
    return std::move(d.d);
}

// A file with a sheet georeference gives ground metres: the CRS is the
// georeference's, the header's codes and angles stay as recorded.
void georeferenced(PyObject* d, PyObject* g) {
    // A key the georeference lacks becomes None instead of keeping the header's value, so the
    // label never mixes the two sources.
    for (const char* key : {"epsg", "wkt", "name", "proj"}) {
        PyObject* v = PyDict_GetItemString(g, key);
        check(PyDict_SetItemString(d, key, v ? v : Py_None));
    }
    check(PyDict_SetItemString(d, "unitFactor", new_float(1.0).get()));
    check(PyDict_SetItemString(d, "known", Py_True));
    check(PyDict_SetItemString(d, "zone", Py_None));
    check(PyDict_SetItemString(d, "zoneWidth", Py_None));
    // Ground metres per paper millimetre at the sheet's scale.
    PyObject* scale = PyDict_GetItemString(g, "scale");
    // Without a scale, the header's paper ratios stay. A scale of 50000 gives 50 on both axes,
    // because one paper millimetre covers 50 000 mm, that is 50 metres.
    if (scale) {
        double s = PyFloat_AsDouble(scale);
        // PyFloat_AsDouble signals failure by returning -1.0 with an exception set, so
        // PyErr_Occurred tells a real scale of -1 apart from an error.
        if (s == -1.0 && PyErr_Occurred()) throw_error_set();
        check(PyDict_SetItemString(d, "paperRatioX", new_float(s / 1000).get()));
        check(PyDict_SetItemString(d, "paperRatioY", new_float(s / 1000).get()));
    }
    Ref copy = georeference_copy(g);
    check(PyDict_SetItemString(d, "georeference", copy.get()));
}

}  // namespace

// The head is read in full with read_exact before crs_fields reads fields up to the end of the
// 336-byte header. Errors raised inside the lambda go through with_file_errors with this path.
vm::CrsFields read_crs_fields(PyObject* path) {
    auto src = open_source(path);
    return with_file_errors(path, [&] {
        vm::Reader r(*src);
        unsigned char head[vm::kFileHeadSize];
        r.read_exact(head, sizeof head, vm::layout::kFileHead);
        return vm::crs_fields(head);
    });
}

namespace {
Declaration<NoArgs> get_crs_decl{
    "src.vuzoduvo.MapGisFile.getCrs", Bound::Instance,
    "返回文件头记录的坐标参照系字典；未打开文件时返回 None。\n\n"
    "epsg：EPSG 代码（int）或 None；wkt：没有 EPSG 代码时的 OGC WKT2:2019 文本，否则 None；\n"
    "name：文字名称；unitFactor：存储坐标 × unitFactor = 坐标系单位；known：能否确定坐标系\n"
    "（自由坐标与未知代码为 False）。另有 proj、zone、zoneWidth、各代码、scale、angles、anglesText、warnings，\n"
    "以及 paperRatioX、paperRatioY：文件头记录的每毫米图纸对应的存储坐标单位（未记录时为 0 或无意义的数）。\n"
    "不做基准转换。"};
}  // namespace

PyObject* get_crs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(get_crs_decl.qualname(), [&]() -> PyObject* {
        get_crs_decl.bind(args, nargs, kwnames);
        Ref path = get_attr(self, "FileName");
        // A FileName of None means no file is open. Py_RETURN_NONE returns a new reference to None
        // from the lambda.
        if (path.get() == Py_None) Py_RETURN_NONE;
        vm::CrsFields f = read_crs_fields(path.get());
        // The header is decoded first and georeferenced then replaces its label fields, so a sheet
        // georeference takes precedence over the header's codes.
        Ref d = crs_dict(f, vm::decode_crs(f));
        if (Ref g = georeference_of(self)) georeferenced(d.get(), g.get());
        return d.release();
    });
}

PyMethodDef get_crs_method() { return method(get_crs_decl, get_crs); }

}  // namespace vz::py::mapgis
