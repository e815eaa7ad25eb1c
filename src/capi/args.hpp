// The one argument binder of the module.
//
// Every operation declares its parameters once, as a Declaration, and binds its
// vectorcall arguments (METH_FASTCALL | METH_KEYWORDS) through it. Binding
// allocates nothing: values stay borrowed references in a fixed struct.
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
// A declaration carries everything about one operation: its qualified name
// (the traceback entry; the last part is the name messages show), how it is
// bound, its parameters with their checks and defaults, and the docstring
// body. The docstring's signature line is made from it, so a default is
// written in exactly one place. Bodies read their arguments as named fields:
//
//     struct LoadsArgs { Arg coordinates, code; };
//     Declaration<LoadsArgs> loads_decl{"src.vuzoduvo.Geometry.loads", Bound::Class,
//         {req("coordinates"), opt_or_none("code", Check::Int, -1)}, "…docstring body…"};
//     auto a = loads_decl.bind(args, nargs, kwnames);   // throws on a refused call
//     if (a.code.given() && !a.code.is_none()) ...
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>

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

// A parameter's default: what the signature line shows and what a body reads
// when the caller leaves the parameter out.
struct Default {
    enum class Kind : unsigned char { None, Bool, Int, Float, Str, IntTuple };
    Kind kind = Kind::None;
    long long i = 0;  // a Bool or Int; the length of an IntTuple
    double d = 0.0;
    const char* s = nullptr;
    const int* ints = nullptr;  // an IntTuple's members (a static array)

    constexpr Default() = default;
    constexpr Default(std::nullptr_t) {}
    constexpr Default(bool v) : kind(Kind::Bool), i(v) {}
    constexpr Default(int v) : kind(Kind::Int), i(v) {}
    constexpr Default(long long v) : kind(Kind::Int), i(v) {}
    constexpr Default(double v) : kind(Kind::Float), d(v) {}
    constexpr Default(const char* v) : kind(Kind::Str), s(v) {}
    template <std::size_t N>
    constexpr Default(const int (&v)[N]) : kind(Kind::IntTuple), i(N), ints(v) {}
};

struct Param {
    const char* name;
    Check check;
    bool or_none;
    bool required;
    Default def;
};

constexpr Param req(const char* name, Check check = Check::Any) { return {name, check, false, true, {}}; }
constexpr Param opt(const char* name, Check check = Check::Any, Default def = {}) {
    return {name, check, false, false, def};
}
constexpr Param req_or_none(const char* name, Check check) { return {name, check, true, true, {}}; }
constexpr Param opt_or_none(const char* name, Check check, Default def = {}) {
    return {name, check, true, false, def};
}

// The interpreter type object a check expects (NULL for Any and ToFloat).
PyTypeObject* check_type(Check check) noexcept;
const char* check_type_name(Check check) noexcept;

// One bound argument of a declaration's field struct.
struct Arg {
    PyObject* obj = nullptr;       // borrowed; NULL when left out
    PyObject* fallback = nullptr;  // the declared default as an object (borrowed, kept for the process)
    double num = 0.0;              // a float parameter's value, or its float default when left out

    bool given() const { return obj != nullptr; }
    bool is_none() const { return obj == Py_None; }
    // Left out or None.
    bool absent() const { return obj == nullptr || obj == Py_None; }
    double number() const { return num; }
    // The value as given, or the declared default when left out.
    PyObject* value() const { return obj ? obj : fallback; }
};

namespace detail {
struct SignatureData {
    const char* name;
    Bound bound;
    const Param* params;
    std::size_t count;
    PyObject** names;     // interned parameter names, created on first use
    PyObject** defaults;  // default objects (NULL for required parameters), made on first use
};
// Stores the given arguments into the fields the out pointers address, one
// per parameter (their defaults already in place).
void bind(const SignatureData& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Arg* const* out);
// Creates the default objects on first use.
void make_defaults(const SignatureData& sig);
// "name($cls, /, a, b=2000)\n--\n\n" followed by the body; for __init__,
// the class docstring "Class(a, b=2000)\n--\n\n…".
std::string doc_text(const char* qualname, Bound bound, const Param* params, std::size_t count, const char* body);
// The short name of a qualified one ("src.vuzoduvo.Projection.zone" -> "zone").
const char* short_name(const char* qualname) noexcept;

// The Arg fields of a declaration's struct, in declaration order.
template <class F>
constexpr std::size_t field_count() {
    if constexpr (std::is_empty_v<F>) {
        return 0;
    } else {
        static_assert(sizeof(F) % sizeof(Arg) == 0, "a field struct holds only Arg members");
        return sizeof(F) / sizeof(Arg);
    }
}
template <class F>
auto fields(F& f) {
    constexpr std::size_t n = field_count<F>();
    static_assert(n <= 10, "extend fields() for more parameters");
    if constexpr (n == 0) {
        return std::array<Arg*, 0>{};
    } else if constexpr (n == 1) {
        auto& [a0] = f;
        return std::array<Arg*, 1>{&a0};
    } else if constexpr (n == 2) {
        auto& [a0, a1] = f;
        return std::array<Arg*, 2>{&a0, &a1};
    } else if constexpr (n == 3) {
        auto& [a0, a1, a2] = f;
        return std::array<Arg*, 3>{&a0, &a1, &a2};
    } else if constexpr (n == 4) {
        auto& [a0, a1, a2, a3] = f;
        return std::array<Arg*, 4>{&a0, &a1, &a2, &a3};
    } else if constexpr (n == 5) {
        auto& [a0, a1, a2, a3, a4] = f;
        return std::array<Arg*, 5>{&a0, &a1, &a2, &a3, &a4};
    } else if constexpr (n == 6) {
        auto& [a0, a1, a2, a3, a4, a5] = f;
        return std::array<Arg*, 6>{&a0, &a1, &a2, &a3, &a4, &a5};
    } else if constexpr (n == 7) {
        auto& [a0, a1, a2, a3, a4, a5, a6] = f;
        return std::array<Arg*, 7>{&a0, &a1, &a2, &a3, &a4, &a5, &a6};
    } else if constexpr (n == 8) {
        auto& [a0, a1, a2, a3, a4, a5, a6, a7] = f;
        return std::array<Arg*, 8>{&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7};
    } else if constexpr (n == 9) {
        auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8] = f;
        return std::array<Arg*, 9>{&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8};
    } else {
        auto& [a0, a1, a2, a3, a4, a5, a6, a7, a8, a9] = f;
        return std::array<Arg*, 10>{&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9};
    }
}
}  // namespace detail

// An operation declared once: binds to the named fields of F (an aggregate of
// Arg, one per parameter, in order) and makes the operation's docstring.
template <class F>
class Declaration {
public:
    static constexpr std::size_t N = detail::field_count<F>();

    // Every field has its parameter: a list of another length does not compile.
    template <std::size_t M>
    Declaration(const char* qualname, Bound bound, const Param (&params)[M], const char* body)
        : qualname_(qualname), name_(detail::short_name(qualname)), bound_(bound) {
        static_assert(M == N, "one parameter per field");
        for (std::size_t i = 0; i < N; ++i) params_[i] = params[i];
        doc_ = detail::doc_text(qualname, bound, params_.data(), N, body);
    }
    // An operation without parameters.
    Declaration(const char* qualname, Bound bound, const char* body)
        : qualname_(qualname), name_(detail::short_name(qualname)), bound_(bound) {
        static_assert(N == 0, "declare the parameters");
        doc_ = detail::doc_text(qualname, bound, params_.data(), N, body);
    }

    F bind(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
        const detail::SignatureData d = data();
        if (!defaults_ready_) prepare(d);
        // Every call starts from the fields as they are when left out.
        F out = left_out_;
        const auto slots = detail::fields(out);
        detail::bind(d, args, PyVectorcall_NARGS(nargs), kwnames, slots.data());
        return out;
    }

    const char* qualname() const { return qualname_; }
    const char* name() const { return name_; }
    Bound bound() const { return bound_; }
    const char* doc() const { return doc_.c_str(); }

private:
    detail::SignatureData data() { return {name_, bound_, params_.data(), N, names_.data(), defaults_.data()}; }

    // On first use: the default objects, and the fields of a call that gives
    // nothing (each default, and a float default's value as its number).
    void prepare(const detail::SignatureData& d) {
        detail::make_defaults(d);
        const auto slots = detail::fields(left_out_);
        for (std::size_t i = 0; i < N; ++i) {
            slots[i]->fallback = defaults_[i];
            if (params_[i].def.kind == Default::Kind::Float) slots[i]->num = params_[i].def.d;
        }
        defaults_ready_ = true;
    }

    const char* qualname_;
    const char* name_;
    Bound bound_;
    std::array<Param, N> params_{};
    std::string doc_;
    std::array<PyObject*, N> names_{};
    std::array<PyObject*, N> defaults_{};
    F left_out_{};
    bool defaults_ready_ = false;
};

// The fields of an operation without parameters.
struct NoArgs {};

// Checks that a value has exactly the declared result type (or is None):
// "Expected %s, got %.200s".
PyObject* check_result(PyObject* result, Check type);

// Refuses a value that is not exactly of the type (for checks made after binding).
void check_arg_type(PyObject* value, const char* name, Check check, bool or_none);

}  // namespace vz::py
