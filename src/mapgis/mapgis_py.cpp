// MapGisFile: MapGIS point, line and polygon files (WT, WL, WP) — opening and
// attribute structure, the summary members, the method table and the class
// hook that creates the three reader classes. The feature pass, the feature
// dictionaries and the exports live in their own files (see file_py.hpp).
#include "mapgis/crs_py.hpp"
#include "mapgis/file_py.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;

// Filled in by add_file_class as a borrowed pointer to the created type.
PyObject* g_file_class = nullptr;

namespace {

// Raises a plain Exception whose message is "[<path>] invalid file format."; throw_error_set
// carries the set error out to the guard.
[[noreturn]] void invalid_format(PyObject* path) {
    Ref msg = Ref::check(PyUnicode_FromFormat("[%U] invalid file format.", path));
    PyErr_SetObject(PyExc_Exception, msg.get());
    throw_error_set();
}

// ---------------------------------------------------------------- constructor

struct FileArgs {
    Arg mapGisFile, mapGisColorLib, encoding;
};
// encoding defaults to "GB2312"; a None color library is stored as None.
Declaration<FileArgs> file_init_decl{
    "src.vuzoduvo.MapGisFile.__init__", Bound::Instance,
    {req("mapGisFile", Check::Str), opt_or_none("mapGisColorLib", Check::Str), opt("encoding", Check::Str, "GB2312")},
    "MapGIS 点、线、面文件（WT、WL、WP）读取器。\n\n"
    "mapGisFile：文件路径（str）；mapGisColorLib：颜色库路径（str 或 None，None 时用默认位置）；\n"
    "encoding：文本字段的编码（str）。构造时读取文件头、数据区目录与属性结构，设置 FileType、\n"
    "BBox、EPSG、Parameters、TimeStamp、RecordCount、FeatureCount、FieldStruct 等属性；\n"
    "文件不存在时引发 FileNotFoundError，格式不对时引发 Exception。"};

int file_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard_as<int>(file_init_decl.qualname(), -1, [&] {
        auto a = bind_init(file_init_decl, args, kwargs);
        messenger_init_state(self);
        PyObject* path = a.mapGisFile.obj;
        PyObject* encoding = a.encoding.value();
        // Every public attribute is set to None before any check, so each one exists even when a
        // later step raises.
        for (const char* n : {"FileName", "FileType", "BBox", "EPSG", "Parameters", "TimeStamp", "RecordCount",
                              "FeatureCount"})
            set_attr(self, n, Py_None);
        set_attr(self, "PcolorLibFile", a.mapGisColorLib.value());
        set_attr(self, "Encoding", encoding);
        set_attr(self, "FieldStruct", Py_None);
        set_attr(self, "StyleItems", Py_None);

        // FileName stays None when the path is not a file; the path itself becomes the argument of
        // the FileNotFoundError.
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
            // The format gives a local time with an offset that has no colon, e.g. "+0800", and is
            // built from the file's modification time.
            Ref stamp = Ref::check(PyObject_CallMethod(time, "strftime", "sO", "%Y-%m-%dT%H:%M:%S%z", local.get()));
            set_attr(self, "TimeStamp", stamp.get());
        }

        TextDecoder text(encoding);
        auto src = open_source(path);
        // All header and directory reads run inside with_file_errors, which handles their errors
        // for this path.
        with_file_errors(path, [&] {
            vm::Reader r(*src);
            vm::FileHeader h = vm::read_file_header(r);
            Ref ident = text.decode(h.ident);
            int which = -1;
            // The order line, point, polygon makes which equal to the header type code. It indexes
            // type_names and becomes the FileKind, so these three arrays must stay in step.
            const char* idents[] = {vm::kLineIdent, vm::kPointIdent, vm::kPolygonIdent};
            for (int k = 0; k < 3; ++k) {
                Ref expected = new_str(idents[k]);
                // All three identifications are compared, and the last match wins. An
                // identification that matches none leaves which at -1.
                if (check(PyObject_RichCompareBool(ident.get(), expected.get(), Py_EQ)) == 1) which = k;
            }
            if (which < 0) invalid_format(path);

            Ref bbox = Ref::check(PyList_New(4));
            // The four BBox values are copied in header order.
            for (int k = 0; k < 4; ++k) PyList_SET_ITEM(bbox.get(), k, new_float(h.bbox[static_cast<std::size_t>(k)]).release());
            set_attr(self, "BBox", bbox.get());
            // EPSG is derived from the header's coordinate system, projection, ellipsoid and unit
            // codes by epsg_code.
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
                // The "(iii)" format passes offset, length and flag as C ints.
                Ref t = Ref::check(Py_BuildValue("(iii)", e.offset, e.length, static_cast<int>(e.flag)));
                check(PyList_Append(heads.get(), t.get()));
            }
            set_attr(self, "_featureDataHeads", heads.get());

            // The type code must name the kind the identification names.
            if (h.type_code != which) invalid_format(path);
            const char* const type_names[] = {"LineString", "Point", "Polygon"};
            set_attr(self, "FileType", new_str(type_names[which]).get());
            const auto kind = static_cast<vm::FileKind>(which);
            set_attr(self, "RecordCount", new_int(vm::record_count(h, kind)).get());
            set_attr(self, "FeatureCount", new_int(vm::header_feature_count(h, kind)).get());
            if (kind == vm::FileKind::Polygon) {
                // Its arcs are the line slots.
                set_attr(self, "ArcTotalCount", new_int(static_cast<long long>(h.slot_count) - 1).get());
                set_attr(self, "ArcValidCount", new_int(h.valid_count).get());
            }

            // The attribute structure starts at the offset of the directory entry that
            // attribute_entry picks for the kind; item fails if the directory is shorter.
            Ref entry = item(heads.get(), static_cast<Py_ssize_t>(vm::attribute_entry(kind)));
            std::int64_t base = as_int64(item(entry.get(), Py_ssize_t{0}).get());
            vm::FieldHead fh = vm::read_field_head(r, base);
            Dict fs;
            fs.set("fieldCount", new_int(fh.field_count));
            fs.set("fieldLength", new_int(fh.field_length));
            fs.set("fieldSize", new_int(fh.field_size));
            // These copy the counts already stored on the instance, so the same values appear in
            // both places.
            fs.set("recordCount", get_attr(self, "RecordCount"));
            fs.set("featureCount", get_attr(self, "FeatureCount"));
            // FieldStruct is stored before the field list exists. The list added to the same dict
            // at the end still shows up through the attribute.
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
                // Only type codes 4 and 5 get a "decimal" member.
                if (d.type_code == 4 || d.type_code == 5) f.set("decimal", new_int(d.decimal));
                check(PyList_Append(fields.get(), f.d.get()));
            }
            fs.set("fields", fields.get());
        });
        return 0;
    });
}

// ---------------------------------------------------------------- capabilities

Ref capabilities(PyObject* self) {
    Ref file_type = get_attr(self, "FileType");
    // A FileType of None means the constructor did not finish, so there is no summary; nothing is
    // read from the file.
    if (file_type.get() == Py_None) return Ref::borrow(Py_None);
    static PyObject* ospath = std_module("os.path");
    Ref file_name = get_attr(self, "FileName");
    Ref base = Ref::check(PyObject_CallMethod(ospath, "basename", "O", file_name.get()));
    Ref parts = Ref::check(PyObject_CallMethod(ospath, "splitext", "O", base.get()));
    Ref epsg = get_attr(self, "EPSG");
    // The EPSG value is formatted with str(); for example 4326 becomes the name "EPSG:4326".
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
    // The name is the file name's stem, e.g. "roads" for ".../roads.WL".
    d.set("name", item(parts.get(), Py_ssize_t{0}));
    d.set("bbox", get_attr(self, "BBox"));
    d.set("crs", std::move(crs.d));
    Ref fs = get_attr(self, "FieldStruct");
    // The properties member is present only when the attribute structure was read.
    if (fs.get() != Py_None) {
        Dict p;
        p.set("fieldCount", item(fs.get(), "fieldCount"));
        p.set("featureCount", item(fs.get(), "featureCount"));
        d.set("properties", std::move(p.d));
    }
    return std::move(d.d);
}

Declaration<NoArgs> get_capabilities_decl{
    "src.vuzoduvo.MapGisFile.getCapabilities", Bound::Instance,
    "返回文件概要字典：type、fileType、timeStamp、name、bbox、crs 以及（有属性结构时）properties；\n"
    "未打开文件时返回 None。不读取文件。"};

PyObject* get_capabilities(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(get_capabilities_decl.qualname(), [&]() -> PyObject* {
        get_capabilities_decl.bind(args, nargs, kwnames);
        // check_result verifies that the result is a dict before it is handed back.
        return check_result(capabilities(self).release(), Check::Dict);
    });
}

Declaration<NoArgs> describe_property_decl{
    "src.vuzoduvo.MapGisFile.describeProperty", Bound::Instance,
    "返回属性字段定义列表（FieldStruct 的 fields 成员，同一对象）；没有属性结构时返回 None。"};

PyObject* describe_property(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(describe_property_decl.qualname(), [&]() -> PyObject* {
        describe_property_decl.bind(args, nargs, kwnames);
        Ref fs = get_attr(self, "FieldStruct");
        if (fs.get() == Py_None) Py_RETURN_NONE;
        // dict.get returns the stored list itself rather than a copy, or None when FieldStruct has
        // no "fields" key.
        Ref fields = Ref::check(PyObject_CallMethod(fs.get(), "get", "sO", "fields", Py_None));
        return check_result(fields.release(), Check::List);
    });
}

// The field names whose bytes the codec drops, read again from the file's
// field definitions (for the command's warning about lost text).
Declaration<NoArgs> lost_field_names_decl{
    "src.vuzoduvo.MapGisFile._lostFieldNames", Bound::Instance,
    "返回字段名中按 Encoding 解码时丢失字节（\"ignore\" 方式丢弃）的字段：[(序号, 解码后的名称), ...]。"};

PyObject* lost_field_names(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(lost_field_names_decl.qualname(), [&]() -> PyObject* {
        lost_field_names_decl.bind(args, nargs, kwnames);
        Ref result = Ref::check(PyList_New(0));
        Ref path = get_attr(self, "FileName");
        Ref encoding = get_attr(self, "Encoding");
        // A file that is not open, or has no attribute structure, gives an empty list.
        if (path.get() == Py_None || get_attr(self, "FieldStruct").get() == Py_None) return result.release();
        // Encoding is an ordinary attribute and may have been reassigned since construction, so
        // its type is checked again here.
        check_arg_type(encoding.get(), "encoding", Check::Str, false);
        TextDecoder text(encoding.get());
        auto src = open_source(path.get());
        with_file_errors(path.get(), [&] {
            vm::Reader r(*src);
            const vm::FileHeader h = vm::read_file_header(r);
            const auto dir = vm::read_directory(r, h.dir_offset, h.dir_count);
            // Directory entry 9 is used for type code 2 and entry 2 for the other codes; a shorter
            // directory yields an empty result.
            const std::size_t entry = h.type_code == 2 ? 9 : 2;
            if (entry >= dir.size()) return;
            const vm::FieldHead fh = vm::read_field_head(r, dir[entry].offset);
            const auto defs = vm::read_fields(r, fh.field_count);
            for (std::size_t k = 0; k < defs.size(); ++k) {
                if (!text.drops_bytes(defs[k].raw_name)) continue;
                // The "N" format takes over the reference that release() hands it. The index is
                // the field's zero-based position.
                Ref pair = Ref::check(Py_BuildValue("(nN)", static_cast<Py_ssize_t>(k), text.decode(defs[k].raw_name).release()));
                check(PyList_Append(result.get(), pair.get()));
            }
        });
        return result.release();
    });
}

}  // namespace

// The method table is static and is built on the first call, when the method functions of the
// other files can be called.
Ref add_file_class(PyObject* module, PyObject* base) {
    // Made here, once every declaration of the other files exists.
    static PyMethodDef file_methods[] = {
        get_feature_method(),
        get_paths_method(),
        method(get_capabilities_decl, get_capabilities),
        method(describe_property_decl, describe_property),
        get_crs_method(),
        fit_sheet_method(),
        set_georeference_method(),
        get_georeference_method(),
        save_as_geojson_method(),
        save_as_geopackage_method(),
        unique_name_method(),
        label_runs_method(),
        method(lost_field_names_decl, lost_field_names),
        arrow_c_stream_method(),
        method_end,
    };
    // The class docstring is the constructor's docstring.
    static const ClassSpec class_spec{"vuzoduvo.MapGisFile", file_init_decl.doc(), file_methods, file_init};
    Ref type = make_class(module, base, class_spec);
    // Keeps a borrowed pointer; the returned Ref holds the owning reference.
    g_file_class = type.get();
    // These names are the form Python's private-name mangling gives to "__FeatureFileHead" and the
    // others inside class MapGisFile, so code in the class can reach them under the
    // double-underscore names.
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
    // Each layout string is attached to the class, not to the instances.
    for (const auto& [name, value] : layouts) set_class_attr(type.get(), name, new_str(value).get());
    return type;
}

}  // namespace vz::py::mapgis

namespace vz::py {

void add_mapgis_classes(PyObject* module, PyObject* tarnis_base) {
    // g_module is set first because later code looks up module attributes such as Messenger
    // through it.
    mapgis::g_module = module;
    mapgis::add_project_class(module, tarnis_base);
    Ref colors = mapgis::add_color_lib_class(module, tarnis_base);
    // The released reference keeps the color library class alive for as long as the module lives.
    mapgis::g_color_lib = colors.release();  // the class lives as long as the module
    mapgis::add_file_class(module, tarnis_base);
}

}  // namespace vz::py
