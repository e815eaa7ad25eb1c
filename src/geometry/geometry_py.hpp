// Shared pieces of the Geometry binding: loading (geometry_load_py.cpp) and the
// operations on loaded geometries (geometry_py.cpp).
#pragma once

#include <Python.h>

#include <string_view>

#include "capi/error.hpp"
#include "capi/ref.hpp"
#include "geometry/geometry_text.hpp"

namespace vz::py::geometry {

// The type code of loads as given: None, or an exact int.
struct Code {
    PyObject* obj = nullptr;  // borrowed; the int or None
    bool none = false;
    bool small = false;       // fits in 64 bits
    long long value = 0;

    bool is(long long k) const noexcept { return !none && small && value == k; }
    bool recognise() const noexcept { return none || is(-1); }
    static Code of(PyObject* value);  // value: None or an exact int
    static Code default_code();       // -1
};

// Geometry.loads(coordinates, code).
Ref load(PyObject* coordinates, const Code& code);
// Geometry.loads(value) with the default code, except that an exact dict is
// taken as it is (the first step of dumps, toWkt, swapXY and getXY).
Ref geometry_of(PyObject* value);

// Enters one level of recursion through the interpreter's own guard, so that
// nested collections and self-containing lists end in RecursionError.
class RecursionGuard {
public:
    explicit RecursionGuard(const char* where) {
        if (Py_EnterRecursiveCall(where)) throw_error_set();
    }
    ~RecursionGuard() { Py_LeaveRecursiveCall(); }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
};

// A str as UTF-8; lone surrogates pass through as three-byte sequences.
struct Utf8 {
    std::string_view view;
    Ref holder;
    explicit Utf8(PyObject* text);
};
// The str of UTF-8 text (lone surrogates allowed).
Ref str_of(std::string_view utf8);

// json.<name> (a new reference; callers keep it for the life of the process).
PyObject* json_function(const char* name);

// dict.get for a str key given as C text (borrowed result, NULL when absent).
PyObject* dict_get(PyObject* dict, const char* key);

// The interned type names ("Point", ...).
PyObject* type_name_object(vz::geometry::GeomType type);
// The GeomType a `type` value names (Unknown for anything else).
vz::geometry::GeomType type_of(PyObject* value);

}  // namespace vz::py::geometry
