// Small conversions every binding needs: interned keys, exact ints as C
// integers, new dictionaries filled in order, and the code units of a str.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "capi/ref.hpp"
#include "capi/types.hpp"

namespace vz::py {

// A string literal as a template argument.
template <std::size_t N>
struct Literal {
    char text[N];
    consteval Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
};

// The interned str of a literal, made on first use and kept for the process:
// interned<"type">() costs one static read on the hot paths of the builders.
template <Literal S>
PyObject* interned() {
    static PyObject* const s = interned(S.text);
    return s;
}

// The interned str of a text with static storage (a table's member name),
// made once per text and kept for the process.
PyObject* interned_static(const char* text);

// An exact int as a C long long. When it lies beyond the range, `overflow` is
// +1 or -1 (its sign) and `value` is -1.
struct LongLong {
    long long value;
    int overflow;
};
inline LongLong long_long_of(PyObject* v) {
#if PY_VERSION_HEX >= 0x030C0000
    // Most ints are small: read those without the general conversion.
    if (PyLong_CheckExact(v) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(v)))
        return {static_cast<long long>(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(v))), 0};
#endif
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (value == -1 && PyErr_Occurred()) throw_error_set();
    return {value, overflow};
}

// A new dictionary filled member by member, in order.
struct Dict {
    Ref d = Ref::check(PyDict_New());
    void set(PyObject* k, Ref value) { check(PyDict_SetItem(d.get(), k, value.get())); }
    void set(PyObject* k, PyObject* value) { check(PyDict_SetItem(d.get(), k, value)); }
    void set(const char* k, Ref value) { check(PyDict_SetItemString(d.get(), k, value.get())); }
    void set(const char* k, PyObject* value) { check(PyDict_SetItemString(d.get(), k, value)); }
};

// Calls fn(units, length) over the code points of a str in its own storage
// width: const Py_UCS1*, then U2 and U4 for the two- and four-byte forms (the
// unit types the caller's core is written for).
template <class U2 = Py_UCS2, class U4 = Py_UCS4, class F>
decltype(auto) with_code_units(PyObject* text, F&& fn) {
    static_assert(sizeof(U2) == 2 && sizeof(U4) == 4, "units of the interpreter's storage widths");
    const void* data = PyUnicode_DATA(text);
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND: return fn(static_cast<const Py_UCS1*>(data), n);
        case PyUnicode_2BYTE_KIND: return fn(static_cast<const U2*>(data), n);
        default: return fn(static_cast<const U4*>(data), n);
    }
}

}  // namespace vz::py
