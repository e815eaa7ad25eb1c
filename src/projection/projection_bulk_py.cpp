// Projection in bulk: the operations over whole arrays, and the text
// conversion behind the `convert` command.
//
// Both run the same cores as the single-point operations with the same
// arguments, so every result is bit-identical to the single-point result for
// the same pair; only the interpreter round trip per point is gone.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/base_py.hpp"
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

    Py_ssize_t i = 0;
    std::exception_ptr failure;
    auto loop = [&]() noexcept {
        try {
            for (; i < n; ++i) {
                const std::pair<double, double> r = point(first[i], second[i]);
                p0[i] = r.first;
                p1[i] = r.second;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    };
    if (native) {
        Py_BEGIN_ALLOW_THREADS
        loop();
        Py_END_ALLOW_THREADS
    } else {
        loop();
    }
    if (failure) raise_at(i, failure);

    if (out0) {
        out0->fill(p0);
        out1->fill(p1);
    }
    return Ref::check(PyTuple_Pack(2, r0.get(), r1.get())).release();
}

// ---- the array operations ----

// The crs argument at position `at` as the Gauss–Krüger constants are looked
// up by it (an int too large for the lookup is an unknown code).
template <std::size_t N>
long long crs_code(const Args<N>& a, std::size_t at) {
    if (!a.given(at)) return 2000;
    bool overflow;
    const long long crs = int_value(a[at], overflow);
    return overflow ? 0 : crs;
}

}  // namespace

PyObject* gauss_kruger_array(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<7> sig{"gaussKrugerArray", Bound::Class,
                            {opt_or_none("centralMeridian", Check::Float), opt("x"), opt("y"), opt("longitude"),
                             opt("latitude"), opt("crs", Check::Int), opt("out")}};
    return entry("src.vuzoduvo.Projection.gaussKrugerArray", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        const vp::GaussKrugerConstants* k = vp::gauss_kruger_constants(crs_code(a, 5));
        if (!k) raise_exception("Invalid [crs] parameter.");
        const bool has_cm = !a.absent(0);
        const double cm = a.number(0);
        PyObject* crs = a.given(5) ? a[5] : cached_int(2000);
        if (!a.absent(1) && !a.absent(2)) {
            DoubleInput x(a[1], "x"), y(a[2], "y");
            Ref record = datum_record(cls, crs);
            const double semi_major = semi_major_of(record.get());
            std::optional<double> given_cm;
            if (has_cm) given_cm = cm;
            return run_points(x, y, a[6], true, [&](double xi, double yi) {
                return vp::gauss_kruger_inverse(*k, semi_major, given_cm, xi, yi);
            });
        }
        if (!a.absent(3) && !a.absent(4)) {
            DoubleInput lon(a[3], "longitude"), lat(a[4], "latitude");
            Ref record = datum_record(cls, crs);
            const double semi_major = semi_major_of(record.get());
            if (has_cm || cls == projection_type) {
                return run_points(lon, lat, a[6], true, [&](double lo, double la) {
                    const double c = has_cm ? cm : vp::central_meridian6(vp::zone(lo, false));
                    return vp::gauss_kruger_forward(*k, semi_major, c, lo, la);
                });
            }
            // A subclass may answer centralMeridian its own way: ask it per point.
            static PyObject* name = interned("centralMeridian");
            return run_points(lon, lat, a[6], false, [&](double lo, double la) {
                Ref value = Ref::check(PyFloat_FromDouble(lo));
                const double c = as_double(call_through_class(cls, name, value.get(), cached_int(6)).get());
                return vp::gauss_kruger_forward(*k, semi_major, c, lo, la);
            });
        }
        raise_exception("Invalid parameter.");
    });
}

PyObject* web_mercator_array(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<5> sig{"webMercatorArray", Bound::Class,
                            {opt("longitude"), opt("latitude"), opt("x"), opt("y"), opt("out")}};
    return entry("src.vuzoduvo.Projection.webMercatorArray", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        Ref record = datum_record(cls, cached_int(1984));
        const double R = semi_major_of(record.get());
        if (!a.absent(0) && !a.absent(1)) {
            DoubleInput lon(a[0], "longitude"), lat(a[1], "latitude");
            return run_points(lon, lat, a[4], true,
                              [&](double lo, double la) { return vp::web_mercator_forward(R, lo, la); });
        }
        if (!a.absent(2) && !a.absent(3)) {
            DoubleInput x(a[2], "x"), y(a[3], "y");
            return run_points(x, y, a[4], true,
                              [&](double xi, double yi) { return vp::web_mercator_inverse(R, xi, yi); });
        }
        raise_exception("Invalid parameter.");
    });
}

namespace {

using ConicArraySignature = Signature<10>;
ConicArraySignature conic_array_signature(const char* name) {
    return ConicArraySignature{name, Bound::Class,
                               {opt("longitude"), opt("latitude"), opt("centralMeridian", Check::ToFloat),
                                opt("originLatitude", Check::ToFloat), opt("parallel1", Check::ToFloat),
                                opt("parallel2", Check::ToFloat), opt("x"), opt("y"), opt("crs", Check::Int),
                                opt("out")}};
}

// Forward when longitude and latitude are given, else inverse when x and y
// are, as the single-point conic operations choose.
template <class Cone, class Forward, class Inverse>
PyObject* run_conic(const Args<10>& a, const Cone& cone, double cm, Forward forward, Inverse inverse) {
    if (!a.absent(0) && !a.absent(1)) {
        DoubleInput lon(a[0], "longitude"), lat(a[1], "latitude");
        return run_points(lon, lat, a[9], true, [&](double lo, double la) { return forward(cone, cm, lo, la); });
    }
    if (!a.absent(6) && !a.absent(7)) {
        DoubleInput x(a[6], "x"), y(a[7], "y");
        return run_points(x, y, a[9], true, [&](double xi, double yi) { return inverse(cone, cm, xi, yi); });
    }
    raise_exception("Invalid parameter.");
}

}  // namespace

PyObject* albers_array(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static ConicArraySignature sig = conic_array_signature("albersArray");
    return entry("src.vuzoduvo.Projection.albersArray", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        const ConeArguments c = cone_arguments(cls, a);
        const vp::AlbersCone cone = vp::albers_cone(semi_major_of(c.record.get()), c.cm, c.origin, c.p1, c.p2);
        return run_conic(a, cone, c.cm, vp::albers_forward, vp::albers_inverse);
    });
}

PyObject* lambert_array(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static ConicArraySignature sig = conic_array_signature("lambertArray");
    return entry("src.vuzoduvo.Projection.lambertArray", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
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
PyObject* convert_text(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<10> sig{"_convertText", Bound::Class,
                             {req("data"), req("operation", Check::Str), opt("inverse", Check::Any),
                              opt_or_none("centralMeridian", Check::Float), opt("originLatitude", Check::ToFloat),
                              opt("parallel1", Check::ToFloat), opt("parallel2", Check::ToFloat),
                              opt("crs", Check::Int), opt("start", Check::Int), opt("final", Check::Any)}};
    return entry("src.vuzoduvo.Projection._convertText", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        ByteView view(a[0]);
        const std::string_view data = view.text();
        const bool inverse = a.given(2) && check(PyObject_IsTrue(a[2]));
        const bool final = !a.given(9) || check(PyObject_IsTrue(a[9]));
        std::size_t start = 0;
        if (a.given(8)) {
            const Py_ssize_t s = PyLong_AsSsize_t(a[8]);
            if (s == -1 && PyErr_Occurred()) throw_error_set();
            if (s < 0 || static_cast<std::size_t>(s) > data.size())
                raise_format(PyExc_ValueError, "start %zd lies outside the data", s);
            start = static_cast<std::size_t>(s);
        }
        const bool has_cm = !a.absent(3);
        const double cm = a.number(3);
        PyObject* crs = a.given(7) ? a[7] : cached_int(2000);
        const char* operation = PyUnicode_AsUTF8(a[1]);
        if (!operation) throw_error_set();
        const std::string_view op(operation);

        if (op == "gauss-kruger") {
            const vp::GaussKrugerConstants* k = vp::gauss_kruger_constants(crs_code(a, 7));
            if (!k) raise_exception("Invalid [crs] parameter.");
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
            ConeArguments c;
            c.cm = has_cm ? cm : 0.0;
            if (a.given(4)) c.origin = a.number(4);
            if (a.given(5)) c.p1 = a.number(5);
            if (a.given(6)) c.p2 = a.number(6);
            c.record = conic_record(cls, crs);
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
        raise_format(PyExc_ValueError, "unknown operation %R", a[1]);
    });
}

const char* const kGaussKrugerArrayDoc =
    "gaussKrugerArray($cls, /, centralMeridian=None, x=None, y=None, longitude=None, latitude=None, crs=2000, "
    "out=None)\n--\n\n"
    "高斯－克吕格投影的数组形式：对每一对坐标执行 gaussKruger，结果与逐点调用逐位相同。\n\n"
    "x、y、longitude、latitude：float64 缓冲区（numpy 数组、array('d')、memoryview）或 float 序列，\n"
    "两者长度相同且非空，值须为有限数。其余参数与 gaussKruger 相同。\n"
    "返回两个数组 (y 数组, x 数组) 或 (经度数组, 纬度数组)，为 array('d')；给出 out（两个可写的\n"
    "float64 缓冲区）时写入其中并返回它们，出错时不改动 out。\n"
    "某一点被拒绝时引发与逐点调用相同的异常，消息前加 'index i: '。";

const char* const kWebMercatorArrayDoc =
    "webMercatorArray($cls, /, longitude=None, latitude=None, x=None, y=None, out=None)\n--\n\n"
    "Web 墨卡托投影的数组形式：对每一对坐标执行 webMercator，结果与逐点调用逐位相同。\n\n"
    "输入、返回值、out 与出错规则同 gaussKrugerArray。";

const char* const kAlbersArrayDoc =
    "albersArray($cls, /, longitude=None, latitude=None, centralMeridian=0.0, originLatitude=0.0, "
    "parallel1=20.0, parallel2=50.0, x=None, y=None, crs=2000, out=None)\n--\n\n"
    "Albers 等积圆锥投影的数组形式：对每一对坐标执行 albers，结果与逐点调用逐位相同。\n\n"
    "输入、返回值、out 与出错规则同 gaussKrugerArray；圆锥参数为单个数值。";

const char* const kLambertArrayDoc =
    "lambertArray($cls, /, longitude=None, latitude=None, centralMeridian=0.0, originLatitude=0.0, "
    "parallel1=20.0, parallel2=50.0, x=None, y=None, crs=2000, out=None)\n--\n\n"
    "Lambert 等角圆锥投影的数组形式：对每一对坐标执行 lambert，结果与逐点调用逐位相同。\n\n"
    "输入、返回值、out 与出错规则同 gaussKrugerArray；圆锥参数为单个数值。";

const char* const kConvertTextDoc =
    "_convertText($cls, /, data, operation, inverse=False, centralMeridian=None, originLatitude=0.0, "
    "parallel1=20.0, parallel2=50.0, crs=2000, start=0, final=True)\n--\n\n"
    "vuzoduvo convert 命令的内部工具：成批转换文本行中的坐标对。";

}  // namespace vz::py
