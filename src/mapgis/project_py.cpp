// MapGisProject: a MapGIS project file (MPJ), its description and file list.
#include "mapgis/common_py.hpp"
#include "mapgis/project_members.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;

namespace {

// Exposes a MapGIS project reader to Python. Construction reads the whole project file into a
// Description dict and a Files list of per-layer dicts, decoding text fields with the chosen
// encoding. members then reopens the same file and resolves each listed layer on disk through
// resolve_project_member. It takes the decoded names from Files and the stored name bytes from the
// file, pairing body k with entry k, so Files must keep the project's order. add_project_class
// builds the type and attaches the record layouts as class attributes.
struct ProjectArgs {
    Arg file, encoding;
};
// The encoding defaults to GB2312; this docstring also becomes the class's own doc in
// add_project_class.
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
        // Both attributes are set before any check, so a path that is not a file returns 0 with
        // both None instead of raising.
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
            // The file is accepted only when the decoded identification equals kProjectIdent and
            // the type code is 9; anything else raises an Exception naming the file.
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
            // Description and the empty Files list are attached before any body is read, so a
            // failure partway leaves Description set and Files holding the bodies appended so far.
            set_attr(self, "Description", d.d.get());
            Ref files = Ref::check(PyList_New(0));
            set_attr(self, "Files", files.get());
            // One body is read per count in the head; a count of zero or below leaves Files empty.
            for (int k = 0; k < h.files; ++k) {
                vm::ProjectBody b = vm::read_project_body(r);
                Dict f;
                // The kind here comes from the type code alone, so a type-11 raster layer shows as
                // Unknown in Files, while members reports Raster through member_kind.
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

Declaration<NoArgs> members_decl{
    "src.vuzoduvo.MapGisProject.members", Bound::Instance,
    "在磁盘上查找工程列出的各图层文件（与 Windows 的查找方式相同），每个图层返回一个字典。\n\n"
    "路径相对于工程文件所在文件夹，`\\` 与 `/` 都是分隔符；没有同名文件时取只在字母大小写上不同的\n"
    "唯一文件（多个则为 ambiguous）；盘符或根路径以及找不到的相对路径改在工程文件夹中按文件名查找。\n"
    "字典：kind（LineString、Point、Polygon、Raster、Unknown）、typeCode、file（工程中所写）、\n"
    "description、statusCode、extent [xmin, ymin, xmax, ymax]、status（found、missing、ambiguous、\n"
    "raster）、found（bool）、path（找到的文件，否则为 None）、matches（ambiguous 时的各候选文件）。\n"
    "Files 为 None（工程文件不存在）时返回 None。"};

// Bytes are decoded with Python's file-system encoding, so paths found on disk come back as str
// values that os functions accept.
Ref fs_str(const std::string& bytes) {
    return Ref::check(PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

PyObject* members(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(members_decl.qualname(), [&]() -> PyObject* {
        members_decl.bind(args, nargs, kwnames);
        Ref files = get_attr(self, "Files");
        Ref description = get_attr(self, "Description");
        // None in either attribute, meaning the project file did not exist, gives None; any other
        // non-list or non-dict value is refused.
        if (files.get() == Py_None || description.get() == Py_None) Py_RETURN_NONE;
        if (!PyList_Check(files.get()) || !PyDict_Check(description.get()))
            raise(PyExc_TypeError, "Files must be a list and Description a dict");
        // This is the path the constructor stored. The reference is borrowed and stays valid while
        // description holds the dict.
        PyObject* source = PyDict_GetItemString(description.get(), "sourceFile");  // borrowed
        if (!source) raise(PyExc_KeyError, "sourceFile");
        static PyObject* ospath = std_module("os.path");
        Ref absolute = Ref::check(PyObject_CallMethod(ospath, "abspath", "O", source));
        // The path is made absolute before taking its folder, so a bare "a.mpj" read from /data
        // resolves members against /data rather than an empty folder.
        Ref folder_obj = Ref::check(PyObject_CallMethod(ospath, "dirname", "O", absolute.get()));
        const std::string folder = fs_path(folder_obj.get());
        Ref out = Ref::check(PyList_New(0));
        // The file is reopened and its head skipped so that each body's stored name bytes are at
        // hand; Files only holds decoded text.
        auto src = open_source(source);
        with_file_errors(source, [&] {
            vm::Reader r(*src);
            vm::read_project_head(r);
            // Files is the caller's list: its size is read again on every turn.
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(files.get()); ++k) {
                vm::ProjectBody b = vm::read_project_body(r);
                // The name as the reader decoded it (the same text as Files), and its stored bytes.
                Ref entry_ref = Ref::borrow(PyList_GET_ITEM(files.get(), k));
                PyObject* entry = entry_ref.get();
                // An entry that is not a dict, or whose file is not a str, counts as having no
                // decoded name.
                PyObject* written = PyDict_Check(entry) ? PyDict_GetItemString(entry, "file") : nullptr;
                Ref file = written && PyUnicode_Check(written) ? Ref::borrow(written) : Ref::borrow(Py_None);
                std::string name;
                if (file.get() != Py_None) {
                    Py_ssize_t size;
                    const char* u = PyUnicode_AsUTF8AndSize(file.get(), &size);
                    if (!u) throw_error_set();
                    name.assign(u, static_cast<std::size_t>(size));
                }
                const std::string_view raw = vm::member_name_bytes(b.file);
                // With no decoded name, name takes the raw bytes. resolve_member_file then sees
                // name equal to raw and treats the bytes as the decoded form, with no separate raw
                // steps.
                if (file.get() == Py_None) name.assign(raw);
                const vm::MemberPath m = vm::resolve_project_member(folder, b.type_code, name, raw);
                Dict d;
                // The kind uses the same name the file was resolved by, so an .msi name or type 11
                // gives Raster.
                d.set("kind", new_str(vm::member_kind(b.type_code, name)));
                d.set("typeCode", new_int(b.type_code));
                // Without a decoded name, file is the stored bytes decoded with the file-system
                // encoding.
                d.set("file", file.get() == Py_None ? fs_str(name) : file.dup());
                PyObject* text = PyDict_Check(entry) ? PyDict_GetItemString(entry, "description") : nullptr;
                // The description is taken from the entry as it stands, and is None when the entry
                // lacks one.
                d.set("description", text ? text : Py_None);
                d.set("statusCode", new_int(b.statusCode));
                Ref extent = Ref::check(PyList_New(0));
                for (double v : {b.xmin, b.ymin, b.xmax, b.ymax}) check(PyList_Append(extent.get(), new_float(v).get()));
                d.set("extent", std::move(extent));
                d.set("status", new_str(vm::member_status_name(m.status)));
                d.set("found", m.found ? Py_True : Py_False);
                // A raster member that exists keeps found true and gets a path, even though its
                // status reads raster.
                d.set("path", m.found ? fs_str(m.path) : Ref::borrow(Py_None));
                Ref matches = Ref::check(PyList_New(0));
                // Candidates are filled only when the status is ambiguous, already sorted by
                // resolve_member_file.
                for (const std::string& p : m.matches) check(PyList_Append(matches.get(), fs_str(p).get()));
                d.set("matches", std::move(matches));
                check(PyList_Append(out.get(), d.d.get()));
            }
        });
        // The new list's reference passes to the caller.
        return out.release();
    });
}

}  // namespace

// The constructor is project_init and members is the only method; the method table and spec are
// static so they outlive the call.
Ref add_project_class(PyObject* module, PyObject* base) {
    static PyMethodDef project_methods[] = {
        method(members_decl, members),
        method_end,
    };
    static const ClassSpec class_spec{
        "vuzoduvo.MapGisProject", project_init_decl.doc(), project_methods, project_init};
    Ref type = make_class(module, base, class_spec);
    Ref head = new_str(vm::layout::kProjectHead);
    Ref body = new_str(vm::layout::kProjectBody);
    // With these mangled names, code inside the class sees the head and body layouts as
    // __ProjectHead and __ProjectBody.
    set_class_attr(type.get(), "_MapGisProject__ProjectHead", head.get());
    set_class_attr(type.get(), "_MapGisProject__ProjectBody", body.get());
    return type;
}

}  // namespace vz::py::mapgis
