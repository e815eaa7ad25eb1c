// MapGisProject: a MapGIS project file (MPJ), its description and file list.
#include "mapgis/common_py.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;

namespace {

struct ProjectArgs {
    Arg file, encoding;
};
Declaration<ProjectArgs> project_init_decl{
    "src.vuzoduvo.MapGisProject.__init__", Bound::Instance,
    {req("file", Check::Str), opt("encoding", Check::Str, "GB2312")},
    "MapGIS 工程文件（MPJ）读取器。\n\n"
    "file：工程文件路径（str）；encoding：文本字段的编码（str），默认 GB2312。\n"
    "构造时读完整个文件：Description 为工程描述字典，Files 为各图层文件字典的列表；\n"
    "文件不存在时两者都是 None；文件标识不对时引发 Exception。"};

int project_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard_as<int>(project_init_decl.qualname(), -1, [&] {
        auto a = bind_init(project_init_decl, args, kwargs);
        messenger_init_state(self);
        PyObject* file = a.file.obj;
        PyObject* encoding = a.encoding.value();
        set_attr(self, "Description", Py_None);
        set_attr(self, "Files", Py_None);
        if (!is_file(file)) return 0;
        TextDecoder text(encoding);
        auto src = open_source(file);
        with_file_errors(file, [&] {
            vm::Reader r(*src);
            vm::ProjectHead h = vm::read_project_head(r);
            Ref ident = text.decode(h.identification);
            Ref expected = new_str(vm::kProjectIdent);
            if (check(PyObject_RichCompareBool(ident.get(), expected.get(), Py_EQ)) != 1 || h.type_code != 9) {
                Ref msg = Ref::check(PyUnicode_FromFormat("[%U] format invalid.", file));
                PyErr_SetObject(PyExc_Exception, msg.get());
                throw_error_set();
            }
            Dict d;
            d.set("identification", ident.dup());
            d.set("typeCode", new_int(h.type_code));
            d.set("files", new_int(h.files));
            d.set("title", text.decode(h.title));
            d.set("environment", text.decode(h.environment));
            d.set("layoutWidth", new_float(h.layoutWidth));
            d.set("layoutHeight", new_float(h.layoutHeight));
            d.set("layoutRotate", new_float(h.layoutRotate));
            d.set("layoutXoffset", new_float(h.layoutXoffset));
            d.set("layoutYoffset", new_float(h.layoutYoffset));
            d.set("layoutXscale", new_float(h.layoutXscale));
            d.set("layoutYscale", new_float(h.layoutYscale));
            d.set("xMin", new_float(h.xMin));
            d.set("yMin", new_float(h.yMin));
            d.set("xMax", new_float(h.xMax));
            d.set("yMax", new_float(h.yMax));
            d.set("sourceFile", file);
            set_attr(self, "Description", d.d.get());
            Ref files = Ref::check(PyList_New(0));
            set_attr(self, "Files", files.get());
            for (int k = 0; k < h.files; ++k) {
                vm::ProjectBody b = vm::read_project_body(r);
                Dict f;
                const char* type = b.type_code == 0 ? "LineString" : b.type_code == 1 ? "Point" : b.type_code == 2 ? "Polygon" : "Unknown";
                f.set("type", new_str(type));
                f.set("statusCode", new_int(b.statusCode));
                f.set("file", text.decode(b.file));
                f.set("description", text.decode(b.description));
                f.set("xmin", new_float(b.xmin));
                f.set("ymin", new_float(b.ymin));
                f.set("xmax", new_float(b.xmax));
                f.set("ymax", new_float(b.ymax));
                f.set("userType", new_int(b.userType));
                f.set("groupCode", new_int(b.groupCode));
                f.set("netWorkData", text.decode(b.netWorkData));
                f.set("scaleMin", new_float(b.scaleMin));
                f.set("scaleMax", new_float(b.scaleMax));
                f.set("labelFlag", new_int(b.labelFlag));
                f.set("labelFields", text.decode(b.labelFields));
                f.set("labelHeight", new_float(b.labelHeight));
                f.set("labelColor", new_int(b.labelColor));
                f.set("labelFont", new_int(b.labelFont));
                f.set("legendType", new_int(b.legendType));
                check(PyList_Append(files.get(), f.d.get()));
            }
        });
        return 0;
    });
}

}  // namespace

Ref add_project_class(PyObject* module, PyObject* base) {
    static const ClassSpec class_spec{
        "vuzoduvo.MapGisProject", project_init_decl.doc(), nullptr, project_init};
    Ref type = make_class(module, base, class_spec);
    Ref head = new_str(vm::layout::kProjectHead);
    Ref body = new_str(vm::layout::kProjectBody);
    set_class_attr(type.get(), "_MapGisProject__ProjectHead", head.get());
    set_class_attr(type.get(), "_MapGisProject__ProjectBody", body.get());
    return type;
}

}  // namespace vz::py::mapgis
