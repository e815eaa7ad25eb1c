// Projection binding: the class, its ellipsoid record type and table, and the
// conversions between interpreter values and the projection cores.
//
// Operations read the ellipsoid table through the class at every call (callers
// may change the shared records), call one another through the class (a
// subclass may override `zone` or `centralMeridian`), and turn a core's
// arithmetic refusal into the interpreter's own error by re-running the one
// failing operation through the interpreter.
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/base_py.hpp"
#include "base/number_text.hpp"
#include "module.hpp"
#include "projection/albers.hpp"
#include "projection/angle.hpp"
#include "projection/ellipsoid.hpp"
#include "projection/gauss_kruger.hpp"
#include "projection/geodesic.hpp"
#include "projection/interp_math.hpp"
#include "projection/lambert.hpp"
#include "projection/web_mercator.hpp"
#include "projection/projection_py.hpp"
#include "projection/zone.hpp"

namespace vz::py {

namespace vp = vz::projection;

// Compared by identity in zone_through_class and gaussKruger: only when cls is exactly this class
// do they compute natively, while a subclass goes through its own attributes so that its overrides
// are honoured.
PyObject* projection_type = nullptr;  // the class itself (kept alive by the module)

namespace {

// Returns a new reference to the named attribute of the math module; callers wrap it in
// Ref::check, so a failed lookup surfaces as the interpreter's error.
PyObject* math_function(const char* name) { return std_attr("math", name); }

// Interned once on first use and held for the process, so each table lookup reuses the same key
// object instead of building the string again.
PyObject* name_datum() {
    static PyObject* s = interned("datum");
    return s;
}

}  // namespace

// ---- interpreter errors for the cores' arithmetic refusals ----

[[noreturn]] void raise_math_failure(const vp::MathFailure& e) {
    // Both operands are boxed before the switch because every branch, including the one-argument
    // functions, reads x, and Pow and Divide also read y.
    Ref x = Ref::check(PyFloat_FromDouble(e.x()));
    Ref y = Ref::check(PyFloat_FromDouble(e.y()));
    Ref result;
    const char* name = nullptr;
    switch (e.op()) {
        // Divide and Power replay the operators `/` and `**` (with no modulus), not a math
        // function; every other case goes through math by name.
        case vp::MathOp::Divide: result = Ref::steal(PyNumber_TrueDivide(x.get(), y.get())); break;
        case vp::MathOp::Power: result = Ref::steal(PyNumber_Power(x.get(), y.get(), Py_None)); break;
        case vp::MathOp::Pow: name = "pow"; break;
        case vp::MathOp::Sqrt: name = "sqrt"; break;
        case vp::MathOp::Log: name = "log"; break;
        case vp::MathOp::Exp: name = "exp"; break;
        case vp::MathOp::Sin: name = "sin"; break;
        case vp::MathOp::Cos: name = "cos"; break;
        case vp::MathOp::Tan: name = "tan"; break;
        case vp::MathOp::Asin: name = "asin"; break;
        case vp::MathOp::Floor: name = "floor"; break;
    }
    // Pow is the only named case that takes two arguments; Floor, Sqrt and the trigonometric ones
    // are called with x alone.
    if (name) {
        Ref fn = Ref::check(math_function(name));
        result = Ref::steal(e.op() == vp::MathOp::Pow
                                ? PyObject_CallFunctionObjArgs(fn.get(), x.get(), y.get(), nullptr)
                                : PyObject_CallOneArg(fn.get(), x.get()));
    }
    // When the interpreter also refuses, its own exception (for example ZeroDivisionError for
    // 1.0/0.0) is already set and is the one raised.
    if (!result) throw_error_set();
    // The interpreter accepted what the core refused: report the core's reading.
    set_failure(e);
    throw_error_set();
}

// ---- small conversions ----

PyObject* float_pair(std::pair<double, double> p) {
    // Both floats are held by Refs before the tuple exists, so a failing PyTuple_New cannot leak
    // them; release hands each one over because PyTuple_SET_ITEM takes the reference.
    Ref a = Ref::check(PyFloat_FromDouble(p.first));
    Ref b = Ref::check(PyFloat_FromDouble(p.second));
    PyObject* t = PyTuple_New(2);
    if (!t) throw_error_set();
    PyTuple_SET_ITEM(t, 0, a.release());
    PyTuple_SET_ITEM(t, 1, b.release());
    return t;
}

double as_double(PyObject* v) {
    // An exact float skips the protocol call; anything else goes through __float__ or __index__ as
    // float() would.
    if (PyFloat_CheckExact(v)) return PyFloat_AS_DOUBLE(v);
    const double d = PyFloat_AsDouble(v);
    // -1.0 is a legal result, so only a pending error marks a failure.
    if (d == -1.0 && PyErr_Occurred()) throw_error_set();
    return d;
}

long long int_value(PyObject* v, bool& overflow) {
    int o = 0;
    // On overflow the call returns -1 with o set to ±1 and no error pending, so the flag, not r,
    // tells the caller the value did not fit.
    const long long r = PyLong_AsLongLongAndOverflow(v, &o);
    if (r == -1 && PyErr_Occurred()) throw_error_set();
    overflow = o != 0;
    return r;
}

static bool is_three_degree(PyObject* zone_code) {
    // Only the int 3 selects 3° zones: an absent code, any other value, and an int too large for
    // long long all mean 6° zones.
    if (!zone_code) return false;  // default 6
    bool overflow;
    const long long v = int_value(zone_code, overflow);
    return !overflow && v == 3;
}

// The table is read from cls at each call, so reassigning or mutating Projection.datum, or
// overriding it in a subclass, takes effect at once; an unknown key raises whatever the table's
// __getitem__ raises.
Ref datum_record(PyObject* cls, PyObject* key) {
    Ref table = Ref::check(PyObject_GetAttr(cls, name_datum()));
    return Ref::check(PyObject_GetItem(table.get(), key));
}

// A record field is read by attribute and converted with as_double, so any record object exposing
// a and f works, not only instances of CRS.
static double record_float(PyObject* record, PyObject* name) {
    Ref v = Ref::check(PyObject_GetAttr(record, name));
    return as_double(v.get());
}

double semi_major_of(PyObject* record) {
    static PyObject* name = interned("a");
    return record_float(record, name);
}

double flattening_of(PyObject* record) {
    static PyObject* name = interned("f");
    return record_float(record, name);
}

// Returns a borrowed reference to a process-lifetime int; any v other than 1984 or 2000 yields 6,
// so callers pass only these three codes.
PyObject* cached_int(long long v) {
    // Small table of the ellipsoid codes used as defaults.
    static PyObject* c1984 = Ref::check(PyLong_FromLong(1984)).release();
    static PyObject* c2000 = Ref::check(PyLong_FromLong(2000)).release();
    static PyObject* c6 = Ref::check(PyLong_FromLong(6)).release();
    return v == 1984 ? c1984 : v == 2000 ? c2000 : c6;
}

Ref call_through_class(PyObject* cls, PyObject* operation, PyObject* longitude, PyObject* zone_code) {
    // The two names are passed as keywords, so call_args carries zero positional and two keyword
    // values; slot 0 is left empty so that PY_VECTORCALL_ARGUMENTS_OFFSET lets the callee borrow
    // it.
    static PyObject* kw = Ref::check(Py_BuildValue("(ss)", "longitude", "zoneCode")).release();
    Ref fn = Ref::check(PyObject_GetAttr(cls, operation));
    // An absent zoneCode is passed explicitly as 6, so an override always receives both arguments.
    PyObject* call_args[] = {nullptr, longitude, zone_code ? zone_code : cached_int(6)};
    return Ref::check(PyObject_Vectorcall(fn.get(), call_args + 1, 0 | PY_VECTORCALL_ARGUMENTS_OFFSET, kw));
}

// Raises "Invalid [crs] parameter." when the code is absent from the table, rather than the
// KeyError that datum_record would let through.
Ref conic_record(PyObject* cls, PyObject* crs) {
    Ref table = Ref::check(PyObject_GetAttr(cls, name_datum()));
    if (PyDict_CheckExact(table.get())) {
        // One lookup answers both "crs in datum" and "datum[crs]".
        PyObject* record = PyDict_GetItemWithError(table.get(), crs);
        // A null result without a pending error means the key is missing; with an error, __hash__
        // or __eq__ of the key failed and that error wins.
        if (!record) {
            if (PyErr_Occurred()) throw_error_set();
            raise_exception("Invalid [crs] parameter.");
        }
        // The dict's entry is borrowed; the Ref keeps it alive even if the table is changed while
        // the caller uses the record.
        return Ref::borrow(record);
    }
    // A non-dict table is asked twice, first for membership and then for the item, so an error
    // raised by its __getitem__ is reported as is.
    if (!check(PySequence_Contains(table.get(), crs))) raise_exception("Invalid [crs] parameter.");
    return Ref::check(PyObject_GetItem(table.get(), crs));
}

namespace {

// ---- angle ----

// The text of a value as str() gives it, viewed as code points, handed to fn.
template <class F>
auto with_text(PyObject* value, F&& fn) {
    Ref owned;
    PyObject* text = value;
    // An exact float is rendered by repr_double into a stack buffer, matching str(), and viewed as
    // one-byte text without creating a string object.
    if (PyFloat_CheckExact(value)) {
        char buf[vz::text::kReprMax];
        const std::size_t n = vz::text::repr_double(PyFloat_AS_DOUBLE(value), buf);
        return fn(vp::Text1(reinterpret_cast<const std::uint8_t*>(buf), n));
    }
    if (!PyUnicode_CheckExact(value)) {
        owned = Ref::check(PyObject_Str(value));
        text = owned.get();
    }
    // The code points are handed over in the string's own storage width; every branch must return
    // the same type, because the return type of this auto function is deduced from all of its
    // return statements.
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    const void* data = PyUnicode_DATA(text);
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: return fn(vp::Text1(static_cast<const std::uint8_t*>(data), n));
        case PyUnicode_2BYTE_KIND: return fn(vp::Text2(static_cast<const char16_t*>(data), n));
        default: return fn(vp::Text4(static_cast<const char32_t*>(data), n));
    }
}

// |int(digit)| as the interpreter's round() uses it (huge values saturate:
// beyond a few hundred decimals rounding returns the value itself).
long long digits_of(PyObject* digit) {
    // PyNumber_Long truncates like int(): 2.7 becomes 2, and -3 becomes 3 after the sign is
    // dropped.
    Ref n = Ref::check(PyNumber_Long(digit));
    bool overflow;
    long long v = int_value(n.get(), overflow);
    // 2^40 stands for any count beyond long long, far past the digits a double can show.
    if (overflow) return 1LL << 40;
    return v < 0 ? -v : v;
}

// A static method: deg takes precedence over dms, and digit only applies to whichever conversion
// runs.
PyObject* angle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<3> sig{"angle", Bound::Static, {opt("deg"), opt("dms"), opt("digit")}};
    return entry("src.vuzoduvo.Projection.angle", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        const bool has_digit = !a.absent(2);
        if (!a.absent(0)) {
            // An exact float is split into degrees, minutes and seconds numerically; any other
            // value is parsed from its str() text, so '120.5' and 120.5 follow different paths.
            const vp::DmsParts parts = PyFloat_CheckExact(a[0])
                                           ? vp::deg_to_parts(PyFloat_AS_DOUBLE(a[0]))
                                           : with_text(a[0], [](auto t) { return vp::deg_to_parts(t); });
            std::optional<long long> digits;
            if (has_digit) digits = digits_of(a[2]);
            char16_t text[vp::kDmsTextMax];
            const std::size_t n = vp::format_dms(parts, digits, text);
            // The text always holds ′ and ″: a two-byte string, filled directly.
            Ref out = Ref::check(PyUnicode_New(static_cast<Py_ssize_t>(n), 0x2033));
            std::memcpy(PyUnicode_2BYTE_DATA(out.get()), text, n * sizeof(char16_t));
            return out.release();
        }
        if (!a.absent(1)) {
            // The text is parsed as degrees-minutes-seconds or as plain decimal degrees, and
            // round_to applies only when digit is given.
            double value = with_text(a[1], [](auto t) { return vp::dms_to_deg(t); });
            if (has_digit) value = vp::round_to(value, digits_of(a[2]));
            return Ref::check(PyFloat_FromDouble(value)).release();
        }
        // Reached when deg and dms are both absent.
        raise_exception("Invalid parameter.");
    });
}

// ---- zones ----

PyObject* zone(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<2> sig{"zone", Bound::Class, {req("longitude", Check::ToFloat), opt("zoneCode", Check::Int)}};
    return entry("src.vuzoduvo.Projection.zone", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        // longitude has been coerced to a number by the signature; zoneCode, if given, must be an
        // int.
        return Ref::check(PyLong_FromLongLong(vp::zone(a.number(0), is_three_degree(a[1])))).release();
    });
}

// cls.centralMeridian's zone step: the class's own `zone` (native when it is ours).
Ref zone_through_class(PyObject* cls, PyObject* longitude, PyObject* zone_code) {
    // The native path reads longitude with PyFloat_AS_DOUBLE, so its only caller must pass an
    // exact float, which the Check::Float signature of centralMeridian ensures.
    if (cls == projection_type) {
        const long long z = vp::zone(PyFloat_AS_DOUBLE(longitude), is_three_degree(zone_code));
        return Ref::check(PyLong_FromLongLong(z));
    }
    static PyObject* name = interned("zone");
    Ref r = call_through_class(cls, name, longitude, zone_code);
    // A subclass's zone override must return an int; check_result enforces that before the number
    // is used.
    return Ref::check(check_result(r.release(), Check::Int));
}

PyObject* central_meridian_value(PyObject* cls, PyObject* longitude, PyObject* zone_obj, PyObject* zone_code) {
    Ref zone_ref;
    // A longitude that is given takes precedence over an explicit zone, whose value is then
    // ignored.
    if (longitude && longitude != Py_None) {
        zone_ref = zone_through_class(cls, longitude, zone_code);
        zone_obj = zone_ref.get();
    }
    // Neither longitude nor zone was given.
    if (!zone_obj || zone_obj == Py_None) raise_exception("Invalid [zone] parameter.");
    const bool three = is_three_degree(zone_code);
    bool overflow;
    const long long z = int_value(zone_obj, overflow);
    // An int too large for long long leaves z unusable, so the zone's decimal text and the zone
    // width go to vp::refuse_zone instead.
    if (overflow) {
        Ref text = Ref::check(PyObject_Str(zone_obj));
        const char* s = PyUnicode_AsUTF8(text.get());
        if (!s) throw_error_set();
        vp::refuse_zone(s, three);
    }
    // The result type depends on the width: 3° zones return int, 6° zones return float.
    if (three) return Ref::check(PyLong_FromLongLong(vp::central_meridian3(z))).release();
    return Ref::check(PyFloat_FromDouble(vp::central_meridian6(z))).release();
}

PyObject* central_meridian(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<3> sig{"centralMeridian", Bound::Class,
                            {opt_or_none("longitude", Check::Float), opt_or_none("zone", Check::Int),
                             opt("zoneCode", Check::Int)}};
    return entry("src.vuzoduvo.Projection.centralMeridian", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        return central_meridian_value(cls, a[0], a[1], a[2]);
    });
}

// ---- Gauss–Krüger ----

PyObject* gauss_kruger(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // Parameter positions: 0 centralMeridian, 1 x, 2 y, 3 longitude, 4 latitude, 5 crs.
    static Signature<6> sig{"gaussKruger", Bound::Class,
                            {opt_or_none("centralMeridian", Check::Float), opt_or_none("x", Check::Float),
                             opt_or_none("y", Check::Float), opt_or_none("longitude", Check::Float),
                             opt_or_none("latitude", Check::Float), opt("crs", Check::Int)}};
    return entry("src.vuzoduvo.Projection.gaussKruger", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        // A crs too large for long long becomes 0 before the constants lookup, so it takes the
        // same refusal path as any code without constants.
        long long crs = 2000;
        if (a.given(5)) {
            bool overflow;
            crs = int_value(a[5], overflow);
            if (overflow) crs = 0;
        }
        const vp::GaussKrugerConstants* k = vp::gauss_kruger_constants(crs);
        // The crs must be known both to the core's constants and to the class's datum table; the
        // first check gives the named error, while the second raises the table's own KeyError.
        if (!k) raise_exception("Invalid [crs] parameter.");
        const bool has_cm = !a.absent(0);
        // The inverse is tried first, so when x, y, longitude and latitude are all given, the
        // result is (longitude, latitude).
        if (!a.absent(1) && !a.absent(2)) {
            // The table is keyed by the caller's original object, so a crs given as an int
            // subclass finds whatever that key hashes to.
            Ref record = datum_record(cls, a.given(5) ? a[5] : cached_int(2000));
            const double semi_major = semi_major_of(record.get());
            std::optional<double> cm;
            // An absent central meridian reaches the core as an empty optional, leaving the core
            // to derive it.
            if (has_cm) cm = a.number(0);
            return float_pair(vp::gauss_kruger_inverse(*k, semi_major, cm, a.number(1), a.number(2)));
        }
        if (!a.absent(3) && !a.absent(4)) {
            Ref record = datum_record(cls, a.given(5) ? a[5] : cached_int(2000));
            const double semi_major = semi_major_of(record.get());
            double cm;
            if (has_cm) {
                cm = a.number(0);
            } else if (cls == projection_type) {
                cm = vp::central_meridian6(vp::zone(a.number(3), false));
            } else {
                static PyObject* name = interned("centralMeridian");
                cm = as_double(call_through_class(cls, name, a[3], cached_int(6)).get());
            }
            return float_pair(vp::gauss_kruger_forward(*k, semi_major, cm, a.number(3), a.number(4)));
        }
        raise_exception("Invalid parameter.");
    });
}

// ---- Web Mercator ----

PyObject* web_mercator(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<4> sig{"webMercator", Bound::Class,
                            {opt_or_none("longitude", Check::Float), opt_or_none("latitude", Check::Float),
                             opt_or_none("x", Check::Float), opt_or_none("y", Check::Float)}};
    return entry("src.vuzoduvo.Projection.webMercator", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        // Always reads the 1984 record, whatever the caller wants, so changing that entry changes
        // the sphere radius for every call.
        Ref record = datum_record(cls, cached_int(1984));
        const double R = semi_major_of(record.get());
        // The forward pair (longitude, latitude) takes precedence over (x, y).
        if (!a.absent(0) && !a.absent(1)) return float_pair(vp::web_mercator_forward(R, a.number(0), a.number(1)));
        if (!a.absent(2) && !a.absent(3)) return float_pair(vp::web_mercator_inverse(R, a.number(2), a.number(3)));
        raise_exception("Invalid parameter.");
    });
}

// ---- conic projections ----

// The conic operations share one parameter list.
using ConicSignature = Signature<9>;
// Positions: 0 longitude, 1 latitude, 2 centralMeridian, 3 originLatitude, 4 parallel1, 5
// parallel2, 6 x, 7 y, 8 crs.
ConicSignature conic_signature(const char* name) {
    return ConicSignature{name, Bound::Class,
                          {opt_or_none("longitude", Check::Float), opt_or_none("latitude", Check::Float),
                           opt("centralMeridian", Check::ToFloat), opt("originLatitude", Check::ToFloat),
                           opt("parallel1", Check::ToFloat), opt("parallel2", Check::ToFloat),
                           opt_or_none("x", Check::Float), opt_or_none("y", Check::Float), opt("crs", Check::Int)}};
}

// Carries what cone_arguments resolves from the bound arguments (record, cm, origin, p1, p2)
// together with the raw arguments, which are still needed to choose the direction.
struct ConicArgs : ConeArguments {
    Args<9> a;
};

ConicArgs bind_conic(ConicSignature& sig, PyObject* cls, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
    Args<9> a = sig.bind(args, nargs, kwnames);
    // The cone's parameters and record are resolved while binding, before any direction is chosen.
    return ConicArgs{cone_arguments(cls, a), a};
}

// Uses only the record's semi-major axis; a is read before the cone is built.
PyObject* albers(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static ConicSignature sig = conic_signature("albers");
    return entry("src.vuzoduvo.Projection.albers", [&]() -> PyObject* {
        ConicArgs c = bind_conic(sig, cls, args, nargs, kwnames);
        const Args<9>& a = c.a;
        const double semi_major = semi_major_of(c.record.get());
        // The cone is built before the direction is checked, so a call that gives neither pair
        // still fails first on any refusal in cone construction.
        const vp::AlbersCone cone = vp::albers_cone(semi_major, c.cm, c.origin, c.p1, c.p2);
        if (!a.absent(0) && !a.absent(1)) return float_pair(vp::albers_forward(cone, c.cm, a.number(0), a.number(1)));
        if (!a.absent(6) && !a.absent(7)) return float_pair(vp::albers_inverse(cone, c.cm, a.number(6), a.number(7)));
        raise_exception("Invalid parameter.");
    });
}

// Same flow as albers, but the cone also uses the record's flattening, which is read after a.
PyObject* lambert(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static ConicSignature sig = conic_signature("lambert");
    return entry("src.vuzoduvo.Projection.lambert", [&]() -> PyObject* {
        ConicArgs c = bind_conic(sig, cls, args, nargs, kwnames);
        const Args<9>& a = c.a;
        const double semi_major = semi_major_of(c.record.get());
        const double flattening = flattening_of(c.record.get());
        const vp::LambertCone cone = vp::lambert_cone(semi_major, flattening, c.cm, c.origin, c.p1, c.p2);
        if (!a.absent(0) && !a.absent(1)) return float_pair(vp::lambert_forward(cone, c.cm, a.number(0), a.number(1)));
        if (!a.absent(6) && !a.absent(7)) return float_pair(vp::lambert_inverse(cone, c.cm, a.number(6), a.number(7)));
        raise_exception("Invalid parameter.");
    });
}

// ---- geodesic distance ----

// point[i] as the interpreter's subscription gives it.
Ref item(PyObject* point, Py_ssize_t i) {
    // Exact tuples and lists within range are read directly; every other case, including an index
    // past the end, goes through __getitem__, which raises the sequence's own error.
    if (PyTuple_CheckExact(point) && i < PyTuple_GET_SIZE(point)) return Ref::borrow(PyTuple_GET_ITEM(point, i));
    if (PyList_CheckExact(point) && i < PyList_GET_SIZE(point)) return Ref::borrow(PyList_GET_ITEM(point, i));
    Ref index = Ref::check(PyLong_FromSsize_t(i));
    return Ref::check(PyObject_GetItem(point, index.get()));
}

// `a == b` taken as a truth value (no identity shortcut: NaN is unequal to itself).
bool equal(PyObject* a, PyObject* b) {
    // Two exact floats compare as doubles, so 0.0 equals -0.0 and NaN equals nothing; every other
    // pair goes through __eq__ and truth testing.
    if (PyFloat_CheckExact(a) && PyFloat_CheckExact(b)) return PyFloat_AS_DOUBLE(a) == PyFloat_AS_DOUBLE(b);
    Ref r = Ref::check(PyObject_RichCompare(a, b, Py_EQ));
    return check(PyObject_IsTrue(r.get())) == 1;
}

// math.radians(value) refuses what float() refuses; math.tan then refuses an
// infinite angle, before the next coordinate is read.
double latitude_of(PyObject* value) {
    const double lat = as_double(value);
    // The tan result is discarded; the call exists only to raise the same error math.tan would for
    // an infinite latitude, while finite values pass through unchanged.
    if (std::isinf(lat)) vp::im::tan(vp::im::radians(lat));
    return lat;
}

// Reads the coordinates in a fixed order (both longitudes, then the latitudes when the longitudes
// match, the table, and each latitude checked before the next one is read), so the first failing
// read decides the error.
PyObject* geodesics(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<3> sig{"geodesics", Bound::Class, {req("point1"), req("point2"), opt("crs", Check::Int)}};
    return entry("src.vuzoduvo.Projection.geodesics", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        PyObject* p1 = a[0];
        PyObject* p2 = a[1];
        Ref lon1 = item(p1, 0), lon2 = item(p2, 0);
        Ref lat1, lat2;
        // Equal points return 0.0 before the table is read, so an unknown crs does not raise for
        // coincident points.
        if (equal(lon1.get(), lon2.get())) {
            lat1 = item(p1, 1);
            lat2 = item(p2, 1);
            if (equal(lat1.get(), lat2.get())) return Ref::check(PyFloat_FromDouble(0.0)).release();
        }
        Ref record = datum_record(cls, a.given(2) ? a[2] : cached_int(1984));
        const double f = flattening_of(record.get());
        // Latitudes already read by the equality test are reused, not subscripted a second time.
        if (!lat1) lat1 = item(p1, 1);
        const double phi1 = latitude_of(lat1.get());
        if (!lat2) lat2 = item(p2, 1);
        const double phi2 = latitude_of(lat2.get());
        double dlon;
        // Two exact floats are subtracted as doubles; for example ints 10**20+1 and 10**20 give
        // exactly 1 when subtracted as ints, but 0.0 if converted to floats first.
        if (PyFloat_CheckExact(lon1.get()) && PyFloat_CheckExact(lon2.get())) {
            dlon = PyFloat_AS_DOUBLE(lon2.get()) - PyFloat_AS_DOUBLE(lon1.get());
        } else {
            // The difference is taken on the values as given (exact for ints).
            Ref d = Ref::check(PyNumber_Subtract(lon2.get(), lon1.get()));
            dlon = as_double(d.get());
        }
        const vp::VincentyPass pass = vp::vincenty_iterate(f, phi1, phi2, dlon);
        // The iteration's outcome decides the result: a pass that finds the points coincident
        // gives 0.0, and one that does not converge gives None.
        if (pass.outcome == vp::VincentyPass::Outcome::Coincident) return Ref::check(PyFloat_FromDouble(0.0)).release();
        if (pass.outcome == vp::VincentyPass::Outcome::NoConvergence) Py_RETURN_NONE;
        // The semi-major axis is read only when a distance is computed.
        const double semi_major = semi_major_of(record.get());
        return Ref::check(PyFloat_FromDouble(vp::vincenty_distance(pass, semi_major, f))).release();
    });
}

// ---- the record type and the table ----

Ref make_crs_class() {
    Ref float_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyFloat_Type));
    Ref str_type = Ref::borrow(reinterpret_cast<PyObject*>(&PyUnicode_Type));
    Ref annotations = Ref::check(PyDict_New());
    // The annotation order a, f, name, spheroid, datum fixes the dataclass's positional fields,
    // which make_datum_table's "dds#s#s#" format depends on.
    for (const char* name : {"a", "f"}) check(PyDict_SetItemString(annotations.get(), name, float_type.get()));
    for (const char* name : {"name", "spheroid", "datum"})
        check(PyDict_SetItemString(annotations.get(), name, str_type.get()));
    Ref ns = Ref::check(PyDict_New());
    check(PyDict_SetItemString(ns.get(), "__annotations__", annotations.get()));
    Ref qualname = Ref::check(PyUnicode_FromString("Projection.CRS"));
    check(PyDict_SetItemString(ns.get(), "__qualname__", qualname.get()));
    Ref module_name = Ref::check(PyUnicode_FromString("vuzoduvo"));
    check(PyDict_SetItemString(ns.get(), "__module__", module_name.get()));
    Ref doc = Ref::check(PyUnicode_FromString(
        "CRS(a, f, name, spheroid, datum)\n\n"
        "参考椭球及其坐标系的摘要（数据类）。\n\n"
        "a：长半轴（米，float）；f：扁率（float）；name：坐标系名称；\n"
        "spheroid：椭球名称（以空格分词）；datum：椭球标识（以下划线连接）。"));
    check(PyDict_SetItemString(ns.get(), "__doc__", doc.get()));
    Ref bases = Ref::check(PyTuple_New(0));
    // Equivalent to type("CRS", (), ns); __qualname__ and __module__ in ns make the class present
    // itself as Projection.CRS of vuzoduvo.
    Ref plain = Ref::check(PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "sOO", "CRS",
                                                 bases.get(), ns.get()));
    Ref dataclass = Ref::steal(std_attr("dataclasses", "dataclass"));
    // The class returned by dataclasses.dataclass is the one stored, with its generated __init__,
    // __repr__ and __eq__.
    return Ref::check(PyObject_CallOneArg(dataclass.get(), plain.get()));
}

Ref make_datum_table(PyObject* crs_class) {
    Ref table = Ref::check(PyDict_New());
    for (const vp::DatumGroup& g : vp::kDatumTable) {
        // The two doubles and three length-counted strings are passed positionally in field order,
        // so each string may hold any bytes, including embedded NULs.
        Ref record = Ref::check(PyObject_CallFunction(
            crs_class, "dds#s#s#", g.a, g.f, g.name.data(), static_cast<Py_ssize_t>(g.name.size()),
            g.spheroid.data(), static_cast<Py_ssize_t>(g.spheroid.size()), g.datum.data(),
            static_cast<Py_ssize_t>(g.datum.size())));
        Ref code = Ref::check(PyLong_FromLongLong(g.code));
        // The record is keyed by its integer code and then by each non-empty alias string, all
        // pointing at one shared record, so a change made through one key is seen through every
        // other; a later group reusing a key replaces the earlier entry.
        check(PyDict_SetItem(table.get(), code.get(), record.get()));
        for (std::string_view alias : g.aliases) {
            if (alias.empty()) continue;
            Ref key = Ref::check(PyUnicode_FromStringAndSize(alias.data(), static_cast<Py_ssize_t>(alias.size())));
            check(PyDict_SetItem(table.get(), key.get(), record.get()));
        }
    }
    return table;
}

// Every operation except angle is a class method, so each receives cls and can consult the
// subclass's table and overrides; method_end terminates the table.
PyMethodDef projection_methods[] = {
    class_method("geodesics", geodesics,
                 "geodesics($cls, /, point1, point2, crs=1984)\n--\n\n"
                 "用 Vincenty 反解公式计算两点间大地线长度（米）。\n\n"
                 "point1、point2：(经度, 纬度)，十进制度，列表或元组；crs：椭球代码（int），\n"
                 "在 Projection.datum 中查找，未知代码引发 KeyError。\n"
                 "返回 float；两点重合返回 0.0；迭代 200 次仍不收敛（近对跖点）返回 None。"),
    class_method("zone", zone,
                 "zone($cls, /, longitude, zoneCode=6)\n--\n\n"
                 "求经度所在的投影带号。\n\n"
                 "longitude：经度（数值，-180～+180）；zoneCode：3 表示 3° 带，其余按 6° 带。\n"
                 "返回 int：6° 带 1～60（自格林尼治向东计），3° 带 1～120；位于带界上的经度属于东侧的带。"),
    class_method("centralMeridian", central_meridian,
                 "centralMeridian($cls, /, longitude=None, zone=None, zoneCode=6)\n--\n\n"
                 "求投影带的中央经线。\n\n"
                 "longitude：经度（float 或 None），给出时由它求带号；zone：带号（int 或 None）；\n"
                 "zoneCode：3 表示 3° 带，其余按 6° 带。\n"
                 "返回 6° 带为 float，3° 带为 int（度）。"),
    class_method("webMercator", web_mercator,
                 "webMercator($cls, /, longitude=None, latitude=None, x=None, y=None)\n--\n\n"
                 "球面 Web 墨卡托投影正反算（球半径为 WGS 84 长半轴）。\n\n"
                 "给出 longitude 与 latitude（float，度）时正算，返回 (x, y)（米）；\n"
                 "否则给出 x 与 y（float，米）时反算，返回 (经度, 纬度)。"),
    class_method("gaussKruger", gauss_kruger,
                 "gaussKruger($cls, /, centralMeridian=None, x=None, y=None, longitude=None, latitude=None, crs=2000)\n"
                 "--\n\n"
                 "高斯－克吕格投影正反算（6° 带，东偏 500 000 米，横坐标前加带号 × 1 000 000）。\n\n"
                 "给出 x（北坐标）与 y（东坐标）时反算，返回 (经度, 纬度)；否则给出 longitude 与 latitude 时\n"
                 "正算，返回 (y, x)（米）。centralMeridian：中央经线（float 或 None，缺省时由带号推出）；\n"
                 "crs：1954、1980、1984 或 2000。"),
    class_method("albers", albers,
                 "albers($cls, /, longitude=None, latitude=None, centralMeridian=0.0, originLatitude=0.0, "
                 "parallel1=20.0, parallel2=50.0, x=None, y=None, crs=2000)\n--\n\n"
                 "Albers 等积圆锥投影（球面，半径为所选椭球长半轴）正反算。\n\n"
                 "给出 longitude 与 latitude 时正算，返回 (x, y)（米）；否则给出 x 与 y 时反算，返回 (经度, 纬度)。\n"
                 "centralMeridian、originLatitude、parallel1、parallel2：中央经线、原点纬度与两条标准纬线（度）；\n"
                 "crs：Projection.datum 中的椭球代码。"),
    class_method("lambert", lambert,
                 "lambert($cls, /, longitude=None, latitude=None, centralMeridian=0.0, originLatitude=0.0, "
                 "parallel1=20.0, parallel2=50.0, x=None, y=None, crs=2000)\n--\n\n"
                 "双标准纬线 Lambert 等角圆锥投影（椭球）正反算。\n\n"
                 "给出 longitude 与 latitude 时正算，返回 (x, y)（米）；否则给出 x 与 y 时反算，返回 (经度, 纬度)。\n"
                 "centralMeridian、originLatitude、parallel1、parallel2：中央经线、原点纬度与两条标准纬线（度）；\n"
                 "crs：Projection.datum 中的椭球代码。"),
    class_method("gaussKrugerArray", gauss_kruger_array, kGaussKrugerArrayDoc),
    class_method("webMercatorArray", web_mercator_array, kWebMercatorArrayDoc),
    class_method("albersArray", albers_array, kAlbersArrayDoc),
    class_method("lambertArray", lambert_array, kLambertArrayDoc),
    class_method("_convertText", convert_text, kConvertTextDoc),
    static_method("angle", angle,
                  "angle(deg=None, dms=None, digit=None)\n--\n\n"
                  "十进制度与度分秒之间的换算。\n\n"
                  "给出 deg（十进制度，数值或文本）时返回度分秒文本，如 '120°30′0.0″'；\n"
                  "否则给出 dms（度分秒文本：'120°30′15″'、'120度30分'、'1203015' 或十进制度文本）时返回 float。\n"
                  "digit：秒（或结果）保留的小数位数，缺省不取整。"),
    method_end,
};

}  // namespace

void add_projection_class(PyObject* module, PyObject* tarnis_base) {
    static const ClassSpec class_spec{
        "vuzoduvo.Projection",
        "Projection()\n--\n\n"
        "坐标投影：参考椭球、角度换算、投影带、高斯－克吕格、Web 墨卡托、Albers、Lambert 投影与大地线距离。\n\n"
        "实例不保存状态，所有操作均可直接在类上调用，如 Projection.zone(117.0)。\n"
        "类属性 CRS 为椭球记录数据类，datum 为椭球表（别名键共享同一记录）。",
        projection_methods, init_without_arguments};
    // The class is built first; CRS and the datum table are then attached as class attributes,
    // which datum_record and conic_record read on each call.
    Ref type = make_class(module, tarnis_base, class_spec);
    Ref crs = make_crs_class();
    Ref table = make_datum_table(crs.get());
    set_class_attr(type.get(), "CRS", crs.get());
    set_class_attr(type.get(), "datum", table.get());
    // Stored as a borrowed pointer only after the class is fully set up; until then the identity
    // checks never match, and every call takes the attribute path.
    projection_type = type.get();
}

}  // namespace vz::py
