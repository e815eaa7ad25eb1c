// Shared pieces of the Geometry binding: loading (geometry_load_py.cpp) and the
// operations on loaded geometries (geometry_py.cpp).
#pragma once

#include <Python.h>

#include <string_view>
#include <type_traits>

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

// for item in seq: f(item), or f(item, index) when f takes both. Exact lists
// are walked by index, reading the size at every step as the list iterator
// does; other sequences go through their iterator.
template <class F>
void for_each(PyObject* seq, F&& f) {
    constexpr bool indexed = std::is_invocable_v<F&, PyObject*, Py_ssize_t>;
    if (PyList_CheckExact(seq)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(seq); ++i) {
            Ref item = Ref::borrow(PyList_GET_ITEM(seq, i));
            if constexpr (indexed) {
                f(item.get(), i);
            } else {
                f(item.get());
            }
        }
        return;
    }
    Ref it = Ref::check(PyObject_GetIter(seq));
    Py_ssize_t i = 0;
    while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
        if constexpr (indexed) {
            f(item.get(), i++);
        } else {
            f(item.get());
        }
    }
    if (PyErr_Occurred()) throw_error_set();
}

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
