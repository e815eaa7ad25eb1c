// The one argument binder of the module.
//
// Every operation declares its parameters once, as a static Signature, and binds
// its vectorcall arguments (METH_FASTCALL | METH_KEYWORDS) through it. Binding
// allocates nothing: values stay borrowed references in a fixed array.
//
// The rules, identical for every operation:
//  * every parameter may be given by position or by keyword;
//  * too many positional arguments, or a required parameter missing, raise
//    "%.200s() takes %.8s %zd positional argument%.1s (%zd given)"; for instance
//    and class methods both counts include the instance or class argument;
//  * "%s() got an unexpected keyword argument '%U'",
//    "%s() got multiple values for keyword argument '%U'",
//    "%.200s() keywords must be strings";
//  * values declared as `float` are converted with the interpreter's float
//    conversion first (in parameter order), then values declared as one exact
//    built-in type (optionally or None) are checked (in parameter order):
//    "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", with a
//    note added when the value is a subclass of the expected type.
//
// Usage:
//     static vz::py::Signature<2> sig{"loads", vz::py::Bound::Class,
//         {vz::py::req("coordinates"), vz::py::opt_or_none("code", vz::py::Check::Int)}};
//     auto a = sig.bind(args, nargs, kwnames);   // throws on a refused call
//     if (a.given(1) && !a.is_none(1)) ...
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>

#include "capi/error.hpp"

namespace vz::py {

// What a parameter accepts.
enum class Check : unsigned char {
    Any,      // not checked at the boundary
    Str,      // exactly str
    Bytes,    // exactly bytes
    Int,      // exactly int (bool refused)
    List,     // exactly list
    Dict,     // exactly dict
    Tuple,    // exactly tuple
    Float,    // exactly float (an int is refused)
    ToFloat,  // anything the interpreter's float conversion accepts; stored as a double
};

// How the operation is bound: instance and class methods count their first
// argument in the positional-count messages, static methods do not.
enum class Bound : unsigned char { Instance, Class, Static };

struct Param {
    const char* name;
    Check check;
    bool or_none;
    bool required;
};

constexpr Param req(const char* name, Check check = Check::Any) { return {name, check, false, true}; }
constexpr Param opt(const char* name, Check check = Check::Any) { return {name, check, false, false}; }
constexpr Param req_or_none(const char* name, Check check) { return {name, check, true, true}; }
constexpr Param opt_or_none(const char* name, Check check) { return {name, check, true, false}; }

// The interpreter type object a check expects (NULL for Any and ToFloat).
PyTypeObject* check_type(Check check) noexcept;
const char* check_type_name(Check check) noexcept;

// The bound arguments: borrowed references, NULL where a parameter was left out.
template <std::size_t N>
struct Args {
    std::array<PyObject*, N> obj{};
    std::array<double, N> num{};

    PyObject* operator[](std::size_t i) const { return obj[i]; }
    bool given(std::size_t i) const { return obj[i] != nullptr; }
    bool is_none(std::size_t i) const { return obj[i] == Py_None; }
    // Left out or None.
    bool absent(std::size_t i) const { return obj[i] == nullptr || obj[i] == Py_None; }
    // The converted value of a ToFloat parameter (or an exact float).
    double number(std::size_t i) const { return num[i]; }
    // The value, or `fallback` (borrowed) when the parameter was left out.
    PyObject* get(std::size_t i, PyObject* fallback) const { return obj[i] ? obj[i] : fallback; }
};

namespace detail {
struct SignatureData {
    const char* name;
    Bound bound;
    const Param* params;
    std::size_t count;
    PyObject** names;  // interned parameter names, created on first use
};
void bind(const SignatureData& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          PyObject** out, double* num);
}  // namespace detail

template <std::size_t N>
class Signature {
public:
    Signature(const char* name, Bound bound, std::array<Param, N> params)
        : name_(name), bound_(bound), params_(params) {}

    Args<N> bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        Args<N> a;
        detail::SignatureData d{name_, bound_, params_.data(), N, names_.data()};
        detail::bind(d, args, PyVectorcall_NARGS(nargs), kwnames, a.obj.data(), a.num.data());
        return a;
    }

    const char* name() const { return name_; }

private:
    const char* name_;
    Bound bound_;
    std::array<Param, N> params_;
    std::array<PyObject*, N> names_{};
};

// An operation without parameters (besides self/cls).
Signature(const char*, Bound, std::array<Param, 0>) -> Signature<0>;

// Checks that a value has exactly the declared result type (or is None):
// "Expected %s, got %.200s".
PyObject* check_result(PyObject* result, Check type);

// Refuses a value that is not exactly of the type (for checks made after binding).
void check_arg_type(PyObject* value, const char* name, Check check, bool or_none);

}  // namespace vz::py
