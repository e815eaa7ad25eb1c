// Projection in bulk: the operations over whole arrays, and the text
// conversion behind the `convert` command.
//
// Both run the same cores as the single-point operations with the same
// arguments, so every result is bit-identical to the single-point result for
// the same pair; only the interpreter round trip per point is gone.
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base_py.hpp"
#include "base/parallel.hpp"
#include "capi/buffer.hpp"
#include "projection/albers.hpp"
#include "projection/ellipsoid.hpp"
#include "projection/gauss_kruger.hpp"
#include "projection/lambert.hpp"
#include "projection/pair_lines.hpp"
#include "projection/projection_py.hpp"
#include "projection/web_mercator.hpp"
#include "projection/zone.hpp"

namespace vz::py {
namespace {

namespace vp = vz::projection;

// ---- refusals of one point ----

// Puts "index i: " in front of the message of the error in flight.
[[noreturn]] void prefix_index(Py_ssize_t i) {
    Ref exc = take_error();
    Ref text = Ref::check(PyObject_Str(exc.get()));
    Ref message = Ref::check(PyUnicode_FromFormat("index %zd: %U", i, text.get()));
    Ref args = Ref::check(PyTuple_Pack(1, message.get()));
    check(PyObject_SetAttrString(exc.get(), "args", args.get()));
    restore_error(std::move(exc));
    throw_error_set();
}

// Raises what the single-point operation raises for the point at index i,
// with the index in front of its message.
[[noreturn]] void raise_at(Py_ssize_t i, const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const vp::MathFailure& e) {
        try {
            raise_math_failure(e);
        } catch (const PyErrorAlreadySet&) {
        }
    } catch (const vz::Failure& e) {
        set_failure(e);
    } catch (const PyErrorAlreadySet&) {
    }
    prefix_index(i);
}

// ---- the loop over the points ----

// Below this many points per thread, starting a thread costs more than it saves.
constexpr std::size_t kPointsPerThread = 8192;

// Runs point(first[i], second[i]) for every i and returns the two result
// arrays: new array('d') objects, or the caller's pair of buffers `out`,
// which is written only once every point has succeeded. All checks of the
// inputs and of `out` come before the first point. `native` says that point()
// calls no interpreter code, so the interpreter lock is released meanwhile.
template <class Point>
PyObject* run_points(const DoubleInput& first, const DoubleInput& second, PyObject* out, bool native,
                     Point&& point) {
    check_same_length(first, second);
    first.check_finite();
    second.check_finite();
    const Py_ssize_t n = first.size();

    std::optional<DoubleOutput> out0, out1;
    std::vector<double> scratch;
    Ref r0, r1;  // the results: new arrays, or the caller's pair (held: a list may change meanwhile)
    double* p0 = nullptr;
    double* p1 = nullptr;
    if (out && out != Py_None) {
        if (!(PyTuple_CheckExact(out) || PyList_CheckExact(out)) || PySequence_Fast_GET_SIZE(out) != 2)
            raise_format(PyExc_TypeError, "out must be a pair of writable buffers of doubles, not %.200s",
                         Py_TYPE(out)->tp_name);
        r0 = Ref::borrow(PySequence_Fast_GET_ITEM(out, 0));
        r1 = Ref::borrow(PySequence_Fast_GET_ITEM(out, 1));
        if (r0.get() == r1.get()) raise_format(PyExc_ValueError, "out[0] and out[1] are the same object");
        out0.emplace(r0.get(), "out[0]", n);
        out1.emplace(r1.get(), "out[1]", n);
        // Computed aside first: a refused point leaves the caller's buffers
        // as they were, and an output may be one of the inputs.
        scratch.resize(2 * static_cast<std::size_t>(n));
        p0 = scratch.data();
        p1 = p0 + n;
    } else {
        r0 = new_double_array(n, p0);
        r1 = new_double_array(n, p1);
    }

    // Each range of points stops at its first refusal; the earliest refused
    // range holds the first refused index.
    struct Outcome {
        Py_ssize_t at = -1;
        std::exception_ptr failure;
    };
    auto run = [&](Py_ssize_t begin, Py_ssize_t end) noexcept -> Outcome {
        Py_ssize_t i = begin;
        try {
            for (; i < end; ++i) {
                const std::pair<double, double> r = point(first[i], second[i]);
                p0[i] = r.first;
                p1[i] = r.second;
            }
        } catch (...) {
            return {i, std::current_exception()};
        }
        return {};
    };
    Outcome refused;
    if (native) {
        std::mutex lock;
        Py_BEGIN_ALLOW_THREADS
        vz::parallel::for_ranges(static_cast<std::size_t>(n), kPointsPerThread, [&](std::size_t b, std::size_t e) {
            Outcome o = run(static_cast<Py_ssize_t>(b), static_cast<Py_ssize_t>(e));
            if (!o.failure) return;
            std::lock_guard<std::mutex> held(lock);
            if (refused.at < 0 || o.at < refused.at) refused = std::move(o);
        });
        Py_END_ALLOW_THREADS
    } else {
        refused = run(0, n);
    }
    if (refused.failure) raise_at(refused.at, refused.failure);

    if (out0) {
        out0->fill(p0);
        out1->fill(p1);
    }
    return Ref::check(PyTuple_Pack(2, r0.get(), r1.get())).release();
}

// ---- the array operations ----

struct GaussKrugerArrayArgs {
    Arg centralMeridian, x, y, longitude, latitude, crs, out;
};
Declaration<GaussKrugerArrayArgs> gauss_kruger_array_decl{
    "src.vuzoduvo.Projection.gaussKrugerArray", Bound::Class,
    {opt_or_none("centralMeridian", Check::Float), opt("x"), opt("y"), opt("longitude"), opt("latitude"),
     opt("crs", Check::Int, 2000), opt("out")},
    "高斯－克吕格投影的数组形式：对每一对坐标执行 gaussKruger，结果与逐点调用逐位相同。\n\n"
    "x、y、longitude、latitude：float64 缓冲区（numpy 数组、array('d')、memoryview）或 float 序列，\n"
    "两者长度相同且非空，值须为有限数。其余参数与 gaussKruger 相同。\n"
    "返回两个数组 (y 数组, x 数组) 或 (经度数组, 纬度数组)，为 array('d')；给出 out（两个可写的\n"
    "float64 缓冲区）时写入其中并返回它们，出错时不改动 out。\n"
    "某一点被拒绝时引发与逐点调用相同的异常，消息前加 'index i: '。"};

}  // namespace

PyObject* gauss_kruger_array(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry(gauss_kruger_array_decl.qualname(), [&]() -> PyObject* {
        auto a = gauss_kruger_array_decl.bind(args, nargs, kwnames);
        const vp::GaussKrugerConstants* k = gauss_kruger_constants_of(a.crs.value());
        const bool has_cm = !a.centralMeridian.absent();
        const double cm = a.centralMeridian.number();
        PyObject* crs = a.crs.value();
        if (!a.x.absent() && !a.y.absent()) {
            DoubleInput x(a.x.obj, "x"), y(a.y.obj, "y");
            Ref record = datum_record(cls, crs);
            const double semi_major = semi_major_of(record.get());
            std::optional<double> given_cm;
            if (has_cm) given_cm = cm;
            return run_points(x, y, a.out.obj, true, [&](double xi, double yi) {
                return vp::gauss_kruger_inverse(*k, semi_major, given_cm, xi, yi);
            });
        }
        if (!a.longitude.absent() && !a.latitude.absent()) {
            DoubleInput lon(a.longitude.obj, "longitude"), lat(a.latitude.obj, "latitude");
            Ref record = datum_record(cls, crs);
            const double semi_major = semi_major_of(record.get());
            if (has_cm || cls == projection_type) {
                return run_points(lon, lat, a.out.obj, true, [&](double lo, double la) {
                    const double c = has_cm ? cm : vp::central_meridian6(vp::zone(lo, false));
                    return vp::gauss_kruger_forward(*k, semi_major, c, lo, la);
                });
            }
            // A subclass may answer centralMeridian its own way: ask it per point.
            PyObject* const name = interned<"centralMeridian">();
            return run_points(lon, lat, a.out.obj, false, [&](double lo, double la) {
                Ref value = Ref::check(PyFloat_FromDouble(lo));
                const double c = as_double(call_through_class(cls, name, value.get(), cached_int(6)).get());
                return vp::gauss_kruger_forward(*k, semi_major, c, lo, la);
            });
        }
        raise_exception("Invalid parameter.");
    });
}

namespace {
struct WebMercatorArrayArgs {
    Arg longitude, latitude, x, y, out;
};
Declaration<WebMercatorArrayArgs> web_mercator_array_decl{
    "src.vuzoduvo.Projection.webMercatorArray", Bound::Class,
    {opt("longitude"), opt("latitude"), opt("x"), opt("y"), opt("out")},
    "Web 墨卡托投影的数组形式：对每一对坐标执行 webMercator，结果与逐点调用逐位相同。\n\n"
    "输入、返回值、out 与出错规则同 gaussKrugerArray。"};
}  // namespace

PyObject* web_mercator_array(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry(web_mercator_array_decl.qualname(), [&]() -> PyObject* {
        auto a = web_mercator_array_decl.bind(args, nargs, kwnames);
        Ref record = datum_record(cls, cached_int(1984));
        const double R = semi_major_of(record.get());
        if (!a.longitude.absent() && !a.latitude.absent()) {
            DoubleInput lon(a.longitude.obj, "longitude"), lat(a.latitude.obj, "latitude");
            return run_points(lon, lat, a.out.obj, true,
                              [&](double lo, double la) { return vp::web_mercator_forward(R, lo, la); });
        }
        if (!a.x.absent() && !a.y.absent()) {
            DoubleInput x(a.x.obj, "x"), y(a.y.obj, "y");
            return run_points(x, y, a.out.obj, true,
                              [&](double xi, double yi) { return vp::web_mercator_inverse(R, xi, yi); });
        }
        raise_exception("Invalid parameter.");
    });
}

namespace {

struct ConicArrayArgs {
    Arg longitude, latitude, centralMeridian, originLatitude, parallel1, parallel2, x, y, crs, out;
};
const Param conic_array_params[] = {
    opt("longitude"), opt("latitude"), opt("centralMeridian", Check::ToFloat, 0.0),
    opt("originLatitude", Check::ToFloat, 0.0), opt("parallel1", Check::ToFloat, 20.0),
    opt("parallel2", Check::ToFloat, 50.0), opt("x"), opt("y"), opt("crs", Check::Int, 2000), opt("out")};
Declaration<ConicArrayArgs> albers_array_decl{
    "src.vuzoduvo.Projection.albersArray", Bound::Class, conic_array_params,
    "Albers 等积圆锥投影的数组形式：对每一对坐标执行 albers，结果与逐点调用逐位相同。\n\n"
    "输入、返回值、out 与出错规则同 gaussKrugerArray；圆锥参数为单个数值。"};
Declaration<ConicArrayArgs> lambert_array_decl{
    "src.vuzoduvo.Projection.lambertArray", Bound::Class, conic_array_params,
    "Lambert 等角圆锥投影的数组形式：对每一对坐标执行 lambert，结果与逐点调用逐位相同。\n\n"
    "输入、返回值、out 与出错规则同 gaussKrugerArray；圆锥参数为单个数值。"};

// Forward when longitude and latitude are given, else inverse when x and y
// are, as the single-point conic operations choose.
template <class Cone, class Forward, class Inverse>
PyObject* run_conic(const ConicArrayArgs& a, const Cone& cone, double cm, Forward forward, Inverse inverse) {
    if (!a.longitude.absent() && !a.latitude.absent()) {
        DoubleInput lon(a.longitude.obj, "longitude"), lat(a.latitude.obj, "latitude");
        return run_points(lon, lat, a.out.obj, true, [&](double lo, double la) { return forward(cone, cm, lo, la); });
    }
    if (!a.x.absent() && !a.y.absent()) {
        DoubleInput x(a.x.obj, "x"), y(a.y.obj, "y");
        return run_points(x, y, a.out.obj, true, [&](double xi, double yi) { return inverse(cone, cm, xi, yi); });
    }
    raise_exception("Invalid parameter.");
}

}  // namespace

PyObject* albers_array(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry(albers_array_decl.qualname(), [&]() -> PyObject* {
        auto a = albers_array_decl.bind(args, nargs, kwnames);
        const ConeArguments c = cone_arguments(cls, a);
        const vp::AlbersCone cone = vp::albers_cone(semi_major_of(c.record.get()), c.cm, c.origin, c.p1, c.p2);
        return run_conic(a, cone, c.cm, vp::albers_forward, vp::albers_inverse);
    });
}

PyObject* lambert_array(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry(lambert_array_decl.qualname(), [&]() -> PyObject* {
        auto a = lambert_array_decl.bind(args, nargs, kwnames);
        const ConeArguments c = cone_arguments(cls, a);
        const vp::LambertCone cone = vp::lambert_cone(semi_major_of(c.record.get()), flattening_of(c.record.get()),
                                                      c.cm, c.origin, c.p1, c.p2);
        return run_conic(a, cone, c.cm, vp::lambert_forward, vp::lambert_inverse);
    });
}

// ---- the text conversion of the `convert` command ----

namespace {

// The bytes of a bytes-like object, held for the call.
class ByteView {
public:
    explicit ByteView(PyObject* value) {
        if (PyObject_GetBuffer(value, &view_, PyBUF_SIMPLE) != 0) throw_error_set();
    }
    ~ByteView() { PyBuffer_Release(&view_); }
    ByteView(const ByteView&) = delete;
    ByteView& operator=(const ByteView&) = delete;
    std::string_view text() const {
        return {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

PyObject* lines_result(const std::string& out, const vp::LinesDone& done) {
    Ref bytes = Ref::check(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())));
    const long long end = done.stopped ? static_cast<long long>(done.line.end) : -1;
    const long long next = done.stopped ? static_cast<long long>(done.line.next) : -1;
    return Ref::check(Py_BuildValue("(OnnLL)", bytes.get(), static_cast<Py_ssize_t>(done.used),
                                    static_cast<Py_ssize_t>(done.lines), end, next))
        .release();
}

template <class Convert>
PyObject* convert_block(std::string_view data, std::size_t start, bool final, Convert&& convert) {
    // One output buffer for the blocks of a stream: its pages stay mapped.
    thread_local std::string out;
    out.clear();
    out.reserve(2 * (data.size() - start));
    const vp::LinesDone done = vp::convert_lines(data, start, final, convert, out);
    PyObject* result = lines_result(out, done);
    if (out.capacity() > (std::size_t{16} << 20)) std::string().swap(out);  // an outsized block
    return result;
}

}  // namespace

// _convertText(data, operation, inverse, centralMeridian, originLatitude,
// parallel1, parallel2, crs, start, final): converts the complete lines of
// data[start:] as `vuzoduvo convert OPERATION` converts each pair (for
// gauss-kruger --inverse a line holds the easting first). Returns (output
// bytes, end of the lines handled, their count, end and next of the line it
// stopped at or -1, -1); see projection/pair_lines.hpp. The set-up refuses
// what the single-point operation refuses before it looks at a point.
namespace {
struct ConvertTextArgs {
    Arg data, operation, inverse, centralMeridian, originLatitude, parallel1, parallel2, crs, start, final;
};
Declaration<ConvertTextArgs> convert_text_decl{
    "src.vuzoduvo.Projection._convertText", Bound::Class,
    {req("data"), req("operation", Check::Str), opt("inverse", Check::Any, false),
     opt_or_none("centralMeridian", Check::Float), opt("originLatitude", Check::ToFloat, 0.0),
     opt("parallel1", Check::ToFloat, 20.0), opt("parallel2", Check::ToFloat, 50.0), opt("crs", Check::Int, 2000),
     opt("start", Check::Int, 0), opt("final", Check::Any, true)},
    "vuzoduvo convert 命令的内部工具：成批转换文本行中的坐标对。"};
}  // namespace

PyObject* convert_text(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return entry(convert_text_decl.qualname(), [&]() -> PyObject* {
        auto a = convert_text_decl.bind(args, nargs, kwnames);
        ByteView view(a.data.obj);
        const std::string_view data = view.text();
        const bool inverse = check(PyObject_IsTrue(a.inverse.value()));
        const bool final = check(PyObject_IsTrue(a.final.value()));
        const Py_ssize_t s = PyLong_AsSsize_t(a.start.value());
        if (s == -1 && PyErr_Occurred()) throw_error_set();
        if (s < 0 || static_cast<std::size_t>(s) > data.size())
            raise_format(PyExc_ValueError, "start %zd lies outside the data", s);
        const auto start = static_cast<std::size_t>(s);
        const bool has_cm = !a.centralMeridian.absent();
        const double cm = a.centralMeridian.number();
        PyObject* crs = a.crs.value();
        const char* operation = PyUnicode_AsUTF8(a.operation.obj);
        if (!operation) throw_error_set();
        const std::string_view op(operation);

        if (op == "gauss-kruger") {
            const vp::GaussKrugerConstants* k = gauss_kruger_constants_of(crs);
            Ref record = datum_record(cls, crs);
            const double semi_major = semi_major_of(record.get());
            if (inverse) {
                std::optional<double> given_cm;
                if (has_cm) given_cm = cm;
                return convert_block(data, start, final, [&](double easting, double northing) {
                    return vp::gauss_kruger_inverse(*k, semi_major, given_cm, northing, easting);
                });
            }
            return convert_block(data, start, final, [&](double lon, double lat) {
                const double c = has_cm ? cm : vp::central_meridian6(vp::zone(lon, false));
                return vp::gauss_kruger_forward(*k, semi_major, c, lon, lat);
            });
        }
        if (op == "web-mercator") {
            Ref record = datum_record(cls, cached_int(1984));
            const double R = semi_major_of(record.get());
            if (inverse)
                return convert_block(data, start, final,
                                     [&](double x, double y) { return vp::web_mercator_inverse(R, x, y); });
            return convert_block(data, start, final,
                                 [&](double lon, double lat) { return vp::web_mercator_forward(R, lon, lat); });
        }
        if (op == "albers" || op == "lambert") {
            // The command passes a missing central meridian as 0.0.
            ConeArguments c{has_cm ? cm : 0.0, a.originLatitude.number(), a.parallel1.number(), a.parallel2.number(),
                            conic_record(cls, crs)};
            const double semi_major = semi_major_of(c.record.get());
            if (op == "albers") {
                const vp::AlbersCone cone = vp::albers_cone(semi_major, c.cm, c.origin, c.p1, c.p2);
                if (inverse)
                    return convert_block(data, start, final,
                                         [&](double x, double y) { return vp::albers_inverse(cone, c.cm, x, y); });
                return convert_block(data, start, final, [&](double lon, double lat) {
                    return vp::albers_forward(cone, c.cm, lon, lat);
                });
            }
            const vp::LambertCone cone =
                vp::lambert_cone(semi_major, flattening_of(c.record.get()), c.cm, c.origin, c.p1, c.p2);
            if (inverse)
                return convert_block(data, start, final,
                                     [&](double x, double y) { return vp::lambert_inverse(cone, c.cm, x, y); });
            return convert_block(data, start, final,
                                 [&](double lon, double lat) { return vp::lambert_forward(cone, c.cm, lon, lat); });
        }
        raise_format(PyExc_ValueError, "unknown operation %R", a.operation.obj);
    });
}

PyMethodDef gauss_kruger_array_method() { return method(gauss_kruger_array_decl, gauss_kruger_array); }
PyMethodDef web_mercator_array_method() { return method(web_mercator_array_decl, web_mercator_array); }
PyMethodDef albers_array_method() { return method(albers_array_decl, albers_array); }
PyMethodDef lambert_array_method() { return method(lambert_array_decl, lambert_array); }
PyMethodDef convert_text_method() { return method(convert_text_decl, convert_text); }

}  // namespace vz::py
