// Runs of doubles lent by callers for the operations over whole arrays.
//
// An input is read in place when it exports a one-dimensional buffer of C
// doubles (a numpy float64 array, also a strided view of one, array('d'), a
// memoryview cast to 'd'); any other sequence of floats is copied once. An
// output is a caller's writable one-dimensional buffer of doubles. Refusals
// are TypeError (not doubles) or ValueError (shape, length, values) naming the
// argument as the caller wrote it.
#pragma once

#include <Python.h>

#include <cstring>
#include <vector>

#include "capi/ref.hpp"

namespace vz::py {

class DoubleInput {
public:
    // `name` is the argument's name, kept for later messages (a literal).
    DoubleInput(PyObject* value, const char* name);
    ~DoubleInput();
    DoubleInput(const DoubleInput&) = delete;
    DoubleInput& operator=(const DoubleInput&) = delete;

    Py_ssize_t size() const noexcept { return size_; }
    const char* name() const noexcept { return name_; }
    double operator[](Py_ssize_t i) const noexcept {
        double v;
        std::memcpy(&v, base_ + i * stride_, sizeof v);
        return v;
    }
    // Refuses NaN and the infinities with the index of the first one.
    void check_finite() const;

private:
    const char* name_;
    Py_buffer view_{};
    bool has_view_ = false;
    std::vector<double> copy_;
    const char* base_ = nullptr;
    Py_ssize_t stride_ = sizeof(double);
    Py_ssize_t size_ = 0;
};

class DoubleOutput {
public:
    // A writable buffer of exactly `size` doubles; `name` as in messages ("out[0]").
    DoubleOutput(PyObject* value, const char* name, Py_ssize_t size);
    ~DoubleOutput();
    DoubleOutput(const DoubleOutput&) = delete;
    DoubleOutput& operator=(const DoubleOutput&) = delete;

    // Copies `size` doubles in.
    void fill(const double* values) noexcept;

private:
    Py_buffer view_{};
    bool has_view_ = false;
};

// Refuses inputs of different lengths, and empty ones.
void check_same_length(const DoubleInput& a, const DoubleInput& b);

// A new array('d') of n zeros and the address of its items.
Ref new_double_array(Py_ssize_t n, double*& items);
// A new array('f') of n zeros and the address of its items.
Ref new_float_array(Py_ssize_t n, float*& items);

}  // namespace vz::py
