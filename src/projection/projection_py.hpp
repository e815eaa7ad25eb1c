// What the projection bindings share: the class, the ellipsoid table lookups
// and the mapping of the cores' arithmetic refusals to interpreter errors.
#pragma once

#include <Python.h>

#include <utility>

#include "capi/args.hpp"
#include "capi/error.hpp"
#include "capi/ref.hpp"
#include "projection/interp_math.hpp"

namespace vz::py {

extern PyObject* projection_type;  // the class itself (kept alive by the module)

// Raises the interpreter's own error for an arithmetic refusal of a core, by
// re-running the one failing operation through the interpreter.
[[noreturn]] void raise_math_failure(const vz::projection::MathFailure& e);

// guard() for the projection entry points: also maps arithmetic refusals.
template <class F>
PyObject* entry(const char* qualname, F&& body) noexcept {
    return guard(qualname, [&]() -> PyObject* {
        try {
            return body();
        } catch (const vz::projection::MathFailure& e) {
            raise_math_failure(e);
        }
    });
}

PyObject* float_pair(std::pair<double, double> p);
double as_double(PyObject* v);
// Value of an exact int; `overflow` is set (and the result meaningless) when it
// does not fit.
long long int_value(PyObject* v, bool& overflow);

// The ellipsoid record cls.datum[key] and its fields a and f.
Ref datum_record(PyObject* cls, PyObject* key);
double semi_major_of(PyObject* record);
double flattening_of(PyObject* record);
// cls.datum[crs] for the conic operations: a code missing from the table is
// refused with "Invalid [crs] parameter.".
Ref conic_record(PyObject* cls, PyObject* crs);
// The ints 6, 1984 and 2000 (borrowed), the defaults of the operations.
PyObject* cached_int(long long v);

// The cone of albers and lambert as their callers give it: centralMeridian,
// originLatitude, parallel1 and parallel2 at argument positions 2 to 5 and crs
// at 8, with their defaults.
struct ConeArguments {
    double cm = 0.0, origin = 0.0, p1 = 20.0, p2 = 50.0;
    Ref record;  // cls.datum[crs]
};

template <std::size_t N>
ConeArguments cone_arguments(PyObject* cls, const Args<N>& a) {
    ConeArguments c;
    if (a.given(2)) c.cm = a.number(2);
    if (a.given(3)) c.origin = a.number(3);
    if (a.given(4)) c.p1 = a.number(4);
    if (a.given(5)) c.p2 = a.number(5);
    c.record = conic_record(cls, a.given(8) ? a[8] : cached_int(2000));
    return c;
}

// cls.<operation>(longitude=longitude, zoneCode=zone_code): how one operation
// calls another through the class when a subclass may have replaced it.
// `operation` is the interned name of the operation.
Ref call_through_class(PyObject* cls, PyObject* operation, PyObject* longitude, PyObject* zone_code);

// The operations over whole arrays and the bulk text conversion of the
// `convert` command (projection_bulk_py.cpp).
PyObject* gauss_kruger_array(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* web_mercator_array(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* albers_array(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* lambert_array(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* convert_text(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const char* const kGaussKrugerArrayDoc;
extern const char* const kWebMercatorArrayDoc;
extern const char* const kAlbersArrayDoc;
extern const char* const kLambertArrayDoc;
extern const char* const kConvertTextDoc;

}  // namespace vz::py
