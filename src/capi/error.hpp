// Raising errors and the one boundary every entry point goes through.
//
// Inside the binding, failures travel as C++ exceptions: PyErrorAlreadySet when
// the interpreter holds the error, vz::Failure when a core refused its input.
// guard() runs an entry point's body and converts whatever escapes into an
// interpreter error, so no C++ exception ever crosses into the interpreter.
#pragma once

#include <Python.h>

#include <new>
#include <string>
#include <string_view>

#include "base/failure.hpp"
#include "capi/ref.hpp"

namespace vz::py {

// Sets an interpreter error of the given type and message, then throws.
[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] void raise_format(PyObject* type, const char* format, ...);
// The module's usual refusal: the general Exception class.
[[noreturn]] inline void raise_exception(std::string_view message) {
    raise(PyExc_Exception, message);
}

// Takes the error in flight out of the interpreter as one normalized exception
// object (its traceback attached), or an empty Ref when there is none.
Ref take_error() noexcept;
// Makes an exception object the error in flight again.
void restore_error(Ref exc) noexcept;

// Maps a core failure to the interpreter exception it names.
void set_failure(const vz::Failure& failure) noexcept;

// Adds a traceback entry naming the operation ("src.vuzoduvo.Geometry.loads")
// to the error in flight, so tracebacks show where inside the module it arose.
void add_traceback(const char* qualname) noexcept;

// Converts the exception being handled into an interpreter error.
void translate_current_exception() noexcept;

// Runs body() and returns its result; on any failure returns `failed` with the
// interpreter error set and a traceback entry for `qualname` (may be NULL).
template <class R, class F>
R guard_as(const char* qualname, R failed, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        translate_current_exception();
    }
    if (qualname) add_traceback(qualname);
    return failed;
}

template <class F>
PyObject* guard(const char* qualname, F&& body) noexcept {
    return guard_as<PyObject*>(qualname, nullptr, std::forward<F>(body));
}

}  // namespace vz::py
