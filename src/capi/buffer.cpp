/*
 * Carries caller-supplied runs of doubles into C++ for the whole-array operations, and makes new
 * zero-filled arrays for results. DoubleInput reads a one-dimensional buffer of doubles in place
 * through a base pointer and byte stride, or copies any other sequence of floats into its own
 * vector once, so operator[] reads both the same way. DoubleOutput holds a writable buffer whose
 * length was checked at construction and copies a finished run into it. A view is held until the
 * owning object is destroyed, and a refused view is released before the throw.
 */
#include "capi/buffer.hpp"

#include <cmath>
#include <string>

#include "base/number_text.hpp"
#include "capi/error.hpp"
#include "capi/types.hpp"

namespace vz::py {
namespace {

// Native doubles, with or without an explicit byte order that matches ours.
bool is_double_format(const char* format) {
    // Under the buffer protocol a missing format means unsigned bytes, so it never counts as
    // doubles.
    if (!format) return false;  // no format means unsigned bytes
    const char* f = format;
    // One leading byte-order character is skipped only when it names the native order: '@' and '='
    // always, '<' only on little-endian builds, '>' and '!' only on big-endian ones. A foreign
    // order stays in place and makes the final test fail; on little-endian "<d" passes and ">d"
    // fails.
    switch (*f) {
        case '@':
        case '=': ++f; break;
        case '<':
            if constexpr (PY_LITTLE_ENDIAN) ++f;
            break;
        case '>':
        case '!':
            if constexpr (!PY_LITTLE_ENDIAN) ++f;
            break;
        default: break;
    }
    // Exactly one 'd' must remain, so "dd" or "2d" are refused.
    return f[0] == 'd' && f[1] == '\0';
}

// Checks a buffer just obtained: releases it before refusing it.
void check_view(Py_buffer& view, const char* name) {
    if (is_double_format(view.format) && view.ndim == 1 && view.itemsize == sizeof(double)) return;
    // Format and ndim are copied out first because the view's fields cannot be read after
    // PyBuffer_Release.
    const std::string format = view.format ? view.format : "B";
    const int ndim = view.ndim;
    const bool doubles = is_double_format(view.format);
    PyBuffer_Release(&view);
    // A wrong format is reported before a wrong dimension, so a two-dimensional buffer of bytes
    // gets the TypeError.
    if (!doubles)
        raise_format(PyExc_TypeError, "%s must hold doubles (buffer format 'd'), not format '%.20s'", name,
                     format.c_str());
    raise_format(PyExc_ValueError, "%s must be one-dimensional, not %d-dimensional", name, ndim);
}

}  // namespace

DoubleInput::DoubleInput(PyObject* value, const char* name) : name_(name) {
    if (PyObject_CheckBuffer(value)) {
        // Strides are requested so strided views are read in place; strides[0] is then used as the
        // byte step between items.
        if (PyObject_GetBuffer(value, &view_, PyBUF_STRIDES | PyBUF_FORMAT) != 0) throw_error_set();
        check_view(view_, name);
        // A constructor that throws never runs the destructor, so the release inside check_view is
        // what frees a refused view.
        has_view_ = true;
        base_ = static_cast<const char*>(view_.buf);
        stride_ = view_.strides[0];
        size_ = view_.shape[0];
        return;
    }
    // A str is a sequence, so it is refused here explicitly.
    if (PyUnicode_Check(value) || !PySequence_Check(value))
        raise_format(PyExc_TypeError, "%s must be a buffer of doubles or a sequence of floats, not %.200s", name,
                     Py_TYPE(value)->tp_name);
    // The items below are borrowed from this list or tuple, which stays alive until the
    // constructor ends.
    Ref items = Ref::check(PySequence_Fast(value, "a sequence of floats is expected"));
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    copy_.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(items.get(), i);
        // Floats only, as the single-point operations take them; float
        // subclasses such as numpy's float64 scalars are floats here too.
        if (!PyFloat_Check(item))
            raise_format(PyExc_TypeError, "%s[%zd] must be float, not %.200s", name, i, Py_TYPE(item)->tp_name);
        // An int is refused: [1, 2.0] fails at index 0.
        copy_.push_back(PyFloat_AS_DOUBLE(item));
    }
    // base_ is taken only after the loop, when copy_ no longer grows, and stride_ keeps its packed
    // default.
    base_ = reinterpret_cast<const char*>(copy_.data());
    size_ = n;
}

DoubleInput::~DoubleInput() {
    if (has_view_) PyBuffer_Release(&view_);
}

void DoubleInput::check_finite() const {
    for (Py_ssize_t i = 0; i < size_; ++i) {
        const double v = (*this)[i];
        if (!std::isfinite(v))
            raise_format(PyExc_ValueError, "%s[%zd] is not a finite number: %s", name_, i,
                         vz::text::repr_double(v).c_str());
    }
}

DoubleOutput::DoubleOutput(PyObject* value, const char* name, Py_ssize_t size) {
    if (!PyObject_CheckBuffer(value))
        raise_format(PyExc_TypeError, "%s must be a writable buffer of doubles, not %.200s", name,
                     Py_TYPE(value)->tp_name);
    if (PyObject_GetBuffer(value, &view_, PyBUF_STRIDES | PyBUF_FORMAT | PyBUF_WRITABLE) != 0) {
        // Whatever error the exporter set is replaced by one TypeError that names the argument.
        PyErr_Clear();
        raise_format(PyExc_TypeError, "%s must be a writable buffer of doubles, not a read-only %.200s", name,
                     Py_TYPE(value)->tp_name);
    }
    check_view(view_, name);
    // The length is checked only after the format, so a buffer of the wrong format and length
    // reports the format.
    if (view_.shape[0] != size) {
        const Py_ssize_t got = view_.shape[0];
        PyBuffer_Release(&view_);
        raise_format(PyExc_ValueError, "%s holds %zd items, %zd expected", name, got, size);
    }
    has_view_ = true;
}

DoubleOutput::~DoubleOutput() {
    if (has_view_) PyBuffer_Release(&view_);
}

// values must hold as many doubles as the view, which the constructor checked equals the expected
// size.
void DoubleOutput::fill(const double* values) noexcept {
    char* base = static_cast<char*>(view_.buf);
    const Py_ssize_t stride = view_.strides[0];
    // A packed buffer takes one block copy; a strided one is written item by item, with memcpy so
    // no double is stored through a misaligned pointer.
    if (stride == sizeof(double)) {
        std::memcpy(base, values, static_cast<std::size_t>(view_.shape[0]) * sizeof(double));
        return;
    }
    for (Py_ssize_t i = 0; i < view_.shape[0]; ++i) std::memcpy(base + i * stride, values + i, sizeof(double));
}

void check_same_length(const DoubleInput& a, const DoubleInput& b) {
    // Emptiness is checked first and a before b, so an empty a with a longer b reports that a is
    // empty.
    for (const DoubleInput* in : {&a, &b})
        if (in->size() == 0) raise_format(PyExc_ValueError, "%s is empty", in->name());
    if (a.size() != b.size())
        raise_format(PyExc_ValueError, "%s and %s differ in length (%zd and %zd)", a.name(), b.name(), a.size(),
                     b.size());
}

namespace {

// A new array of n zeros of the type code and the address of its items:
// one zero repeated, which the array type fills with block copies.
template <char Code, class T>
Ref new_array(Py_ssize_t n, T*& items) {
    // The one-item template array is built once per type code and kept for the process; later
    // calls only repeat it.
    static PyObject* one_zero = [] {
        Ref array_type = Ref::steal(std_attr("array", "array"));
        if (!array_type) throw_error_set();
        const char code[2] = {Code, '\0'};
        return Ref::check(PyObject_CallFunction(array_type.get(), "s[d]", code, 0.0)).release();
    }();
    // Repeating the single zero n times gives n zeros; n of 0 gives an empty array.
    Ref array = Ref::check(PySequence_Repeat(one_zero, n));
    Py_buffer view;
    if (PyObject_GetBuffer(array.get(), &view, PyBUF_WRITABLE) != 0) throw_error_set();
    // The array is ours alone until it is returned: its storage stays put.
    items = static_cast<T*>(view.buf);
    PyBuffer_Release(&view);
    return array;
}

}  // namespace

Ref new_double_array(Py_ssize_t n, double*& items) { return new_array<'d'>(n, items); }
Ref new_float_array(Py_ssize_t n, float*& items) { return new_array<'f'>(n, items); }

}  // namespace vz::py
