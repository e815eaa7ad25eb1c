// What the projection bindings share: the class, the ellipsoid table lookups
// and the mapping of the cores' arithmetic refusals to interpreter errors.
#pragma once

#include <Python.h>

#include <utility>

#include "capi/args.hpp"
#include "capi/error.hpp"
#include "capi/ref.hpp"
#include "capi/values.hpp"
#include "projection/gauss_kruger.hpp"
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

// The ellipsoid record cls.datum[key] and its fields a and f.
Ref datum_record(PyObject* cls, PyObject* key);
double semi_major_of(PyObject* record);
double flattening_of(PyObject* record);
// cls.datum[crs] for the conic operations: a code missing from the table is
// refused with "Invalid [crs] parameter.".
Ref conic_record(PyObject* cls, PyObject* crs);
// The ints 6 and 1984 (borrowed): the 6° zones and the WGS 84 sphere.
PyObject* cached_int(long long v);
// The Gauss–Krüger constants of a crs argument; a code without them (an int
// too large for the lookup among them) is refused with "Invalid [crs] parameter.".
const vz::projection::GaussKrugerConstants* gauss_kruger_constants_of(PyObject* crs);

// The cone of albers and lambert as their callers give it.
struct ConeArguments {
    double cm, origin, p1, p2;
    Ref record;  // cls.datum[crs]
};

// From the declared fields centralMeridian, originLatitude, parallel1,
// parallel2 and crs (their defaults filled in).
template <class F>
ConeArguments cone_arguments(PyObject* cls, const F& a) {
    return {a.centralMeridian.number(), a.originLatitude.number(), a.parallel1.number(), a.parallel2.number(),
            conic_record(cls, a.crs.value())};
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
// Their method-table entries.
PyMethodDef gauss_kruger_array_method();
PyMethodDef web_mercator_array_method();
PyMethodDef albers_array_method();
PyMethodDef lambert_array_method();
PyMethodDef convert_text_method();

}  // namespace vz::py
