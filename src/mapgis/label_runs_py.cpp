// MapGisFile.labelRuns: an annotation text cut into runs of baseline, sub- and
// superscript characters by its control codes, for pictures drawn in Python.
// The runs come from the same core as the GeoPackage's label columns.
#include "mapgis/file_py.hpp"
#include "mapgis/label_codes.hpp"

namespace vz::py::mapgis {

namespace {
struct LabelRunsArgs {
    Arg text;
};
Declaration<LabelRunsArgs> label_runs_decl{
    "src.vuzoduvo.MapGisFile.labelRuns", Bound::Static,
    {req("text", Check::Str)},
    "把注释文本按控制符切成若干段：#- 下标开始，#+ 上标开始，#= 回到基线（其余的 # 原样保留）。\n\n"
    "text：注释文本（str，如 getFeature 的 style['text']）。返回 [(段文字, 位置), ...]：位置 0 为基线，\n"
    "1 为上标（升高），-1 为下标（降低）；控制符不出现在段文字中，空段略去，相邻同位置段合并；\n"
    "无控制符的非空文本为 [(text, 0)]。"};
}  // namespace

PyObject* label_runs(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(label_runs_decl.qualname(), [&]() -> PyObject* {
        auto a = label_runs_decl.bind(args, nargs, kwnames);
        // "surrogatepass" both ways: any str comes back as it went in.
        Ref bytes = Ref::check(PyUnicode_AsEncodedString(a.text.obj, "utf-8", "surrogatepass"));
        const std::string_view utf8(PyBytes_AS_STRING(bytes.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
        const std::vector<vz::mapgis::LabelRun> runs = vz::mapgis::label_runs(utf8);
        Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(runs.size())));
        for (std::size_t k = 0; k < runs.size(); ++k) {
            const std::string& t = runs[k].text;
            Ref text = Ref::check(PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "surrogatepass"));
            Ref shift = Ref::check(PyLong_FromLong(static_cast<long>(runs[k].script)));
            Ref pair = Ref::check(PyTuple_Pack(2, text.get(), shift.get()));
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), pair.release());
        }
        return list.release();
    });
}

PyMethodDef label_runs_method() { return method(label_runs_decl, label_runs); }

}  // namespace vz::py::mapgis
