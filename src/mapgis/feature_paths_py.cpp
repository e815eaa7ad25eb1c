// MapGisFile.getPaths: the features as runs of numbers for drawing, without
// the dictionaries and vertex lists of getFeature. Each feature's vertices go
// through an optional affine transform and an optional clip box (src/draw) and
// come out as array.array objects, which drawing libraries take as buffers.
#include <cmath>
#include <string>

#include "base/number_text.hpp"
#include "capi/buffer.hpp"
#include "draw/paths.hpp"
#include "mapgis/file_py.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;
namespace vd = vz::draw;

namespace {

// The flags say whether affine and box were given. The box is zero-initialised until options_of
// fills it.
struct PathOptions {
    bool transform = false, clip = false, float32 = false;
    vd::Affine affine;
    vd::Box box{};
};

// `count` finite numbers from a sequence argument into `out`.
void numbers_of(PyObject* value, const char* name, const char* shape, Py_ssize_t count, double* out) {
    // str, bytes and bytearray are refused before PySequence_Fast, so "123456" is not read one
    // character at a time.
    if (PyUnicode_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value) || !PySequence_Check(value))
        raise_format(PyExc_TypeError, "%s must be a sequence of %zd numbers %s, not %.200s", name, count, shape,
                     Py_TYPE(value)->tp_name);
    Ref items = Ref::check(PySequence_Fast(value, "a sequence of numbers is expected"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    // The count must match exactly. For example, a transform of five numbers raises "transform
    // must hold 6 numbers (a, b, c, d, e, f), not 5".
    if (n != count) raise_format(PyExc_ValueError, "%s must hold %zd numbers %s, not %zd", name, count, shape, n);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
        // Whatever float() takes without parsing text: int, float, numpy scalars.
        const double v = PyBool_Check(item) ? -1.0 : PyFloat_AsDouble(item);
        if (PyBool_Check(item) || (v == -1.0 && PyErr_Occurred())) {
            // An error other than TypeError from a number's conversion propagates unchanged. A
            // TypeError is replaced by one that names the index.
            if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_TypeError)) throw_error_set();
            PyErr_Clear();
            raise_format(PyExc_TypeError, "%s[%zd] must be a number, not %.200s", name, i, Py_TYPE(item)->tp_name);
        }
        if (!std::isfinite(v))
            raise_format(PyExc_ValueError, "%s[%zd] is not a finite number: %s", name, i,
                         vz::text::repr_double(v).c_str());
        out[i] = v;
    }
}

// The array holds x and y interleaved, so 3 points make 6 items. sizeof picks a single or double
// precision array.
template <class T>
Ref part_array(const vd::Point* points, std::size_t count) {
    T* items = nullptr;
    Ref array;
    if constexpr (sizeof(T) == sizeof(float))
        array = new_float_array(static_cast<Py_ssize_t>(2 * count), items);
    else
        array = new_double_array(static_cast<Py_ssize_t>(2 * count), items);
    for (std::size_t k = 0; k < count; ++k) {
        items[2 * k] = static_cast<T>(points[k].x);
        items[2 * k + 1] = static_cast<T>(points[k].y);
    }
    return array;
}

class PathsBody final : public FeatureGeneratorBody {
public:
    PathsBody(PyObject* self, const PathOptions& options) : FeatureGeneratorBody(self), options_(options) {}

private:
    // load refills the reused points_ buffer with each vertex, passed through the affine transform
    // when one is set.
    void load(const std::vector<vm::Vertex>& vertices) {
        points_.clear();
        points_.reserve(vertices.size());
        if (!options_.transform) {
            for (const vm::Vertex& v : vertices) points_.push_back({v.x, v.y});
            return;
        }
        for (const vm::Vertex& v : vertices) points_.push_back(options_.affine.apply(v.x, v.y));
    }

    Ref array_of(const vd::Point* points, std::size_t count) const {
        return options_.float32 ? part_array<float>(points, count) : part_array<double>(points, count);
    }

    void append(PyObject* list, const vd::Point* points, std::size_t count) const {
        check(PyList_Append(list, array_of(points, count).get()));
    }

    Ref item(const vm::Feature& f, std::int64_t id) override {
        Ref fid = new_int(id);
        Ref style = feature_style(pass_, f);
        Ref parts = parts_of(f);
        // PyTuple_Pack takes its own references, so the three local Refs can be released when the
        // function returns.
        return Ref::check(PyTuple_Pack(3, fid.get(), style.get(), parts.get()));
    }

    Ref parts_of(const vm::Feature& f) {
        Ref parts = Ref::check(PyList_New(0));
        switch (pass_.kind) {
            case vm::FileKind::Line:
                load(f.line);
                // Without a clip box a line always gives exactly one array, which is empty for a
                // line without vertices.
                if (!options_.clip) {
                    append(parts.get(), points_.data(), points_.size());
                    break;
                }
                pieces_.clear();
                vd::clip_polyline(points_, options_.box, pieces_);
                // Each clipped piece becomes its own array, so a line entirely outside the box
                // gives an empty parts list.
                for (std::size_t k = 0; k < pieces_.size(); ++k) append(parts.get(), pieces_[k].data(), pieces_[k].size());
                break;
            case vm::FileKind::Polygon:
                // The loop runs to ring_count, not rings.size(). It appends one array per ring
                // even when clipping leaves nothing.
                for (std::size_t k = 0; k < f.ring_count; ++k) {
                    load(f.rings[k]);
                    // The ring is clipped in place in points_, with scratch_ as working room.
                    if (options_.clip) vd::clip_ring(points_, options_.box, scratch_);
                    append(parts.get(), points_.data(), points_.size());
                }
                break;
            case vm::FileKind::Point: {
                const vm::Vertex& v = f.point;
                const vd::Point p = options_.transform ? options_.affine.apply(v.x, v.y) : vd::Point{v.x, v.y};
                // The point is transformed before the test. Non-finite or outside points are
                // dropped only when clipping, which leaves parts empty while the item is still
                // yielded.
                if (!options_.clip || (std::isfinite(p.x) && std::isfinite(p.y) && options_.box.contains(p)))
                    append(parts.get(), &p, 1);
                break;
            }
        }
        return parts;
    }

    PathOptions options_;
    // Working room reused from feature to feature.
    std::vector<vd::Point> points_, scratch_;
    vd::Pieces pieces_;
};

struct GetPathsArgs {
    Arg transform, clip, float32;
};
// transform and clip accept None as well as absence, and float32 defaults to False.
Declaration<GetPathsArgs> get_paths_decl{
    "src.vuzoduvo.MapGisFile.getPaths", Bound::Instance,
    {opt_or_none("transform", Check::Any), opt_or_none("clip", Check::Any), opt("float32", Check::Any, false)},
    "逐个产出有效要素的坐标串（生成器），供绘图使用，不构造 getFeature 的字典与坐标列表。\n\n"
    "每项为 (id, style, parts)：id 与 style 同 getFeature；parts 是 array.array 的列表，每个数组依次\n"
    "存放 x, y：线要素为一条线（裁剪后为留在框内的各段，每段至少两点），面要素为各个环\n"
    "（外环在前，顺序同 getFeature），点要素为一个点。\n"
    "transform：六个数 (a, b, c, d, e, f)，x' = a*x + b*y + c，y' = d*x + e*y + f（b、d 为 0 时\n"
    "x' = a*x + c，y' = e*y + f）。clip：变换后坐标中的框 (x0, y0, x1, y1)，x0 <= x1、y0 <= y1：\n"
    "线逐段裁剪（非有限的顶点断开线），环按边裁剪（去掉非有限的顶点；裁剪后的环首尾不一定重复，\n"
    "按闭合绘制；全在框外时为空数组），\n"
    "框外的点没有 parts。float32=True 时数组为 'f'（单精度），否则为 'd'。\n"
    "首次取值时才打开文件，生成器结束、出错、被关闭或被回收时关闭文件。"};

PathOptions options_of(const GetPathsArgs& a) {
    PathOptions o;
    if (!a.transform.absent()) {
        double m[6];
        numbers_of(a.transform.obj, "transform", "(a, b, c, d, e, f)", 6, m);
        o.transform = true;
        o.affine = {m[0], m[1], m[2], m[3], m[4], m[5]};
    }
    if (!a.clip.absent()) {
        double b[4];
        numbers_of(a.clip.obj, "clip", "(x0, y0, x1, y1)", 4, b);
        // Equal bounds are allowed: (0, 0, 10, 5) passes and so does (3, 3, 3, 3), while (10, 0,
        // 0, 5) raises ValueError.
        if (!(b[0] <= b[2] && b[1] <= b[3]))
            raise_format(PyExc_ValueError, "clip must have x0 <= x1 and y0 <= y1, not (%s, %s, %s, %s)",
                         vz::text::repr_double(b[0]).c_str(), vz::text::repr_double(b[1]).c_str(),
                         vz::text::repr_double(b[2]).c_str(), vz::text::repr_double(b[3]).c_str());
        o.clip = true;
        o.box = {b[0], b[1], b[2], b[3]};
    }
    PyObject* f32 = a.float32.value();
    // Only True or False passes; 1 and 0 are refused.
    if (!PyBool_Check(f32))
        raise_format(PyExc_TypeError, "float32 must be True or False, not %.200s", Py_TYPE(f32)->tp_name);
    o.float32 = f32 == Py_True;
    return o;
}

}  // namespace

PyObject* get_paths(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(get_paths_decl.qualname(), [&]() -> PyObject* {
        // The options are checked here, so a bad argument raises at the call rather than at the
        // first item. The file opens only when the generator's first item is requested.
        const PathOptions options = options_of(get_paths_decl.bind(args, nargs, kwnames));
        return make_generator(std::make_unique<PathsBody>(self, options), "getPaths", "MapGisFile.getPaths");
    });
}

PyMethodDef get_paths_method() { return method(get_paths_decl, get_paths); }

}  // namespace vz::py::mapgis
