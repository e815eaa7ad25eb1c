// Owned references to interpreter objects.
//
// Ref owns exactly one reference and is move-only; dup() makes a second owner.
// Borrowed references stay plain PyObject* and are never stored beyond the call
// that lent them.
#pragma once

#include <Python.h>

#include <utility>

namespace vz::py {

// Thrown when the interpreter already holds an error (a C-API call failed).
struct PyErrorAlreadySet {};

[[noreturn]] inline void throw_error_set() { throw PyErrorAlreadySet{}; }

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            PyObject* old = p_;
            p_ = other.p_;
            other.p_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    // Takes over a new reference; throws when it is NULL (the C-API call failed).
    static Ref check(PyObject* p) {
        if (!p) throw_error_set();
        return Ref(p);
    }
    // Takes over a new reference that may be NULL without an error set.
    static Ref steal(PyObject* p) noexcept { return Ref(p); }
    // Adds a reference to a borrowed object.
    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }

    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Hands the reference to the interpreter (or to a caller returning it).
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    Ref dup() const noexcept { return borrow(p_); }
    void reset() noexcept { Py_CLEAR(p_); }

private:
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

// Checks the result of a C-API call that returns -1 on failure.
inline int check(int result) {
    if (result == -1 && PyErr_Occurred()) throw_error_set();
    return result;
}

// Checks a borrowed result that is NULL on failure.
inline PyObject* check_borrowed(PyObject* p) {
    if (!p) throw_error_set();
    return p;
}

}  // namespace vz::py
