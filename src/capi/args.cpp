/*
 * Binds vectorcall arguments to a declared parameter list and reports errors in the interpreter's
 * own wording. bind() places positional arguments first, then matches keywords among the remaining
 * parameters, then raises count and keyword errors. It then converts ToFloat parameters and
 * finally checks exact types, writing into the caller's Arg slots. SignatureData carries caches
 * built on first use, interned parameter names and default objects, that live for the process.
 * doc_text() builds the text-signature docstring from the same parameters, and check_result()
 * enforces the exact type of a returned object.
 */
#include "capi/args.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace vz::py {

// Any and ToFloat give nullptr, which callers read as "no exact type test".
PyTypeObject* check_type(Check check) noexcept {
    switch (check) {
        case Check::Str: return &PyUnicode_Type;
        case Check::Bytes: return &PyBytes_Type;
        case Check::Int: return &PyLong_Type;
        case Check::List: return &PyList_Type;
        case Check::Dict: return &PyDict_Type;
        case Check::Tuple: return &PyTuple_Type;
        case Check::Float: return &PyFloat_Type;
        case Check::Any:
        case Check::ToFloat: break;
    }
    return nullptr;
}

const char* check_type_name(Check check) noexcept {
    PyTypeObject* t = check_type(check);
    return t ? t->tp_name : "object";
}

namespace {

// The type's name as messages show it: "int", "NoneType", "mod.Class".
Ref type_name(PyTypeObject* type) {
#if PY_VERSION_HEX >= 0x030D0000
    return Ref::check(PyType_GetFullyQualifiedName(type));
#else
    return Ref::check(PyUnicode_FromString(type->tp_name));
#endif
}

[[noreturn]] void raise_count(const detail::SignatureData& sig, Py_ssize_t found) {
    // For methods, self or cls counts as one positional argument in the message, so the numbers
    // match what the interpreter prints for a Python method.
    Py_ssize_t offset = sig.bound == Bound::Static ? 0 : 1;
    Py_ssize_t min = offset, max = offset + static_cast<Py_ssize_t>(sig.count);
    // min ends one past the last required parameter, so an optional parameter before a required
    // one still counts. Example: an instance method with (a required, b optional, c required) gets
    // offset 1, min 4 and max 4, and the message says "exactly 4".
    for (std::size_t i = 0; i < sig.count; ++i)
        if (sig.params[i].required) min = offset + static_cast<Py_ssize_t>(i) + 1;
    const char* more_or_less;
    Py_ssize_t expected;
    if (found < min) {
        expected = min;
        more_or_less = "at least";
    } else {
        expected = max;
        more_or_less = "at most";
    }
    if (min == max) more_or_less = "exactly";
    // found gets the offset added so the given count includes self, like the expected count.
    raise_format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", sig.name,
                 more_or_less, expected, expected == 1 ? "" : "s", found + offset);
}

PyObject* interned_name(const detail::SignatureData& sig, std::size_t i) {
    if (!sig.names[i]) {
        PyObject* s = PyUnicode_InternFromString(sig.params[i].name);
        if (!s) throw_error_set();
        sig.names[i] = s;  // kept for the life of the process
    }
    return sig.names[i];
}

bool same_name(PyObject* key, PyObject* name) {
    if (key == name) return true;
    if (!PyUnicode_Check(key)) return false;
    // Parameter names are interned, and so are the keyword names of ordinary
    // call sites: two different interned strings never hold the same text.
    if (PyUnicode_CHECK_INTERNED(key)) return false;
    // A key that is not interned, such as one built at run time, needs the text comparison. A
    // result of -1 with an error set means the comparison failed, not "less than".
    int eq = PyUnicode_Compare(key, name);
    if (eq == -1 && PyErr_Occurred()) throw_error_set();
    return eq == 0;
}

[[noreturn]] void raise_type(PyObject* value, const char* name, Check check) {
    PyTypeObject* expected = check_type(check);
    Ref got = type_name(Py_TYPE(value));
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200U)", name,
                 expected->tp_name, got.get());
    if (PyObject_TypeCheck(value, expected)) {
        // A subclass of the built-in type: say why it is refused.
#if PY_VERSION_HEX >= 0x030C0000
        PyObject* exc = PyErr_GetRaisedException();
        // From 3.12 on, a note is attached through add_note. Any failure while building or adding
        // it is cleared, so the original TypeError is the one that propagates.
        Ref note = Ref::steal(PyUnicode_FromFormat(
            "vuzoduvo accepts only %s itself here, not subclasses of built-in types; convert the value with %s() first.",
            expected->tp_name, expected->tp_name));
        if (note) {
            Ref r = Ref::steal(PyObject_CallMethod(exc, "add_note", "O", note.get()));
        }
        PyErr_Clear();
        PyErr_SetRaisedException(exc);
#endif
    }
    throw_error_set();
}

}  // namespace

void check_arg_type(PyObject* value, const char* name, Check check, bool or_none) {
    PyTypeObject* expected = check_type(check);
    // Without an expected type (Any, ToFloat) every value passes.
    if (!expected || Py_IS_TYPE(value, expected) || (or_none && value == Py_None)) return;
    raise_type(value, name, check);
}

namespace detail {

const char* short_name(const char* qualname) noexcept {
    const char* dot = std::strrchr(qualname, '.');
    return dot ? dot + 1 : qualname;
}

namespace {

// A float default as repr() shows it: fixed notation with at least one
// decimal in repr's fixed range, the exponent form beyond it.
std::string float_text(double v) {
    char buf[64];
    const double m = std::fabs(v);
    // Magnitudes from 1e-4 up to but not including 1e16 use fixed notation, and 0.0 does too.
    // to_chars without a precision gives the shortest round-trip digits: 0.5 becomes "0.5", 2.0
    // becomes "2" and then "2.0", and 1e16 becomes "1e+16".
    const bool fixed = m == 0.0 || (m >= 1e-4 && m < 1e16);
    auto r = std::to_chars(buf, buf + sizeof buf, v,
                           fixed ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buf, r.ptr);
    if (fixed && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string default_text(const Default& d) {
    switch (d.kind) {
        case Default::Kind::None: return "None";
        case Default::Kind::Bool: return d.i ? "True" : "False";
        case Default::Kind::Int: return std::to_string(d.i);
        case Default::Kind::Float: return float_text(d.d);
        case Default::Kind::Str: return std::string("'") + d.s + "'";
        case Default::Kind::IntTuple: {
            std::string text = "(";
            // For IntTuple, d.i holds the tuple's length. A one-item tuple gets the trailing
            // comma, "(3,)".
            for (long long k = 0; k < d.i; ++k) text += (k ? ", " : "") + std::to_string(d.ints[k]);
            return text + (d.i == 1 ? ",)" : ")");
        }
    }
    return "None";
}

PyObject* default_object(const Default& d) {
    switch (d.kind) {
        case Default::Kind::None: return Py_NewRef(Py_None);
        case Default::Kind::Bool: return PyBool_FromLong(static_cast<long>(d.i));
        case Default::Kind::Int: return PyLong_FromLongLong(d.i);
        case Default::Kind::Float: return PyFloat_FromDouble(d.d);
        // Str defaults are interned, so equal default texts share one object.
        case Default::Kind::Str: return PyUnicode_InternFromString(d.s);
        case Default::Kind::IntTuple: {
            Ref t = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(d.i)));
            for (long long k = 0; k < d.i; ++k)
                PyTuple_SET_ITEM(t.get(), k, Ref::check(PyLong_FromLong(d.ints[k])).release());
            return t.release();
        }
    }
    return Py_NewRef(Py_None);
}

}  // namespace

std::string doc_text(const char* qualname, Bound bound, const Param* params, std::size_t count, const char* body) {
    const std::string_view q = qualname;
    // rfind gives npos when there is no dot, and npos + 1 wraps to 0, so the whole qualname
    // becomes the name.
    std::string_view name = q.substr(q.rfind('.') + 1);
    const bool constructor = name == "__init__";
    // For "pkg.Point.__init__", cls is "pkg.Point" and the name shown becomes "Point".
    if (constructor) {
        // The class is called: its docstring shows the parameters after self.
        const std::string_view cls = q.substr(0, q.size() - name.size() - 1);
        name = cls.substr(cls.rfind('.') + 1);
    }
    std::string text(name);
    text += '(';
    const char* sep = "";
    if (bound != Bound::Static && !constructor) {
        // "$self, /" and "$cls, /" are the text-signature markers the interpreter reads as a
        // bound, positional-only first parameter.
        text += bound == Bound::Instance ? "$self, /" : "$cls, /";
        sep = ", ";
    }
    for (std::size_t i = 0; i < count; ++i) {
        text += sep;
        text += params[i].name;
        if (!params[i].required) text += '=' + default_text(params[i].def);
        sep = ", ";
    }
    // The ")\n--\n\n" line is how the interpreter finds the end of a text signature at the start
    // of a docstring.
    text += ")\n--\n\n";
    text += body;
    return text;
}

void make_defaults(const SignatureData& sig) {
    for (std::size_t i = 0; i < sig.count; ++i) {
        // Required parameters need no default, and defaults already built are reused.
        if (sig.params[i].required || sig.defaults[i]) continue;
        PyObject* v = default_object(sig.params[i].def);
        if (!v) throw_error_set();
        sig.defaults[i] = v;  // kept for the life of the process
    }
}

void bind(const SignatureData& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Arg* const* out) {
    const auto n = static_cast<Py_ssize_t>(sig.count);
    // Too many positional arguments is reported before anything is bound.
    if (nargs > n) raise_count(sig, nargs);
    // Only borrowed pointers are stored. The Arg slots must start out null for the
    // missing-parameter test below to work.
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i]->obj = args[i];

    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    // Vectorcall places keyword values right after the positional ones, in kwnames order.
    PyObject* const* kwvalues = args + nargs;
    Py_ssize_t matched = 0;
    // Keywords to the parameters not filled by position. Call sites pass
    // interned names, which identity finds; other strings are compared by value.
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        Py_ssize_t found = -1;
        // The identity pass over all free parameters runs before the text pass, so an exact
        // interned match always wins.
        for (Py_ssize_t i = nargs; i < n && found < 0; ++i)
            if (interned_name(sig, static_cast<std::size_t>(i)) == key) found = i;
        for (Py_ssize_t i = nargs; i < n && found < 0; ++i)
            if (same_name(key, interned_name(sig, static_cast<std::size_t>(i)))) found = i;
        // A keyword naming a parameter already filled by position, or no parameter at all, stays
        // unmatched and is only noticed through matched.
        if (found >= 0) {
            out[found]->obj = kwvalues[k];
            ++matched;
        }
    }
    // The first required parameter still missing is a count error.
    for (Py_ssize_t i = nargs; i < n; ++i)
        if (!out[i]->obj && sig.params[i].required) raise_count(sig, i);
    // This runs after the missing-parameter check, so a missing required argument is reported
    // before an unknown or duplicate keyword.
    if (matched < nkw) {
        // Some keyword names no free parameter: find the first such and say why.
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            if (!PyUnicode_Check(key)) raise_format(PyExc_TypeError, "%.200s() keywords must be strings", sig.name);
            Py_ssize_t found = -1;
            // This search covers every parameter, unlike the matching above, to tell an unknown
            // name from one already filled by position.
            for (Py_ssize_t i = 0; i < n && found < 0; ++i)
                if (same_name(key, interned_name(sig, static_cast<std::size_t>(i)))) found = i;
            if (found < 0) raise_format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.name, key);
            if (found < nargs)
                raise_format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", sig.name, key);
        }
    }

    // Conversions first, then exact type tests, each in parameter order.
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Param& p = sig.params[i];
        Arg& a = *out[i];
        if (p.check != Check::ToFloat || !a.obj) continue;
        if (p.or_none && a.obj == Py_None) continue;
        // Exact floats are read directly. Anything else goes through the float conversion
        // protocol, so ints and float-like objects are accepted.
        double v = PyFloat_CheckExact(a.obj) ? PyFloat_AS_DOUBLE(a.obj) : PyFloat_AsDouble(a.obj);
        // -1.0 is also a valid value, so only a set error marks a failure.
        if (v == -1.0 && PyErr_Occurred()) throw_error_set();
        a.num = v;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Param& p = sig.params[i];
        PyObject* v = out[i]->obj;
        // Unfilled optional parameters stay null and are not type-checked here.
        if (!v || p.check == Check::Any || p.check == Check::ToFloat) continue;
        if (Py_IS_TYPE(v, check_type(p.check))) {
            // Float parameters also get their double cached in num, like ToFloat ones.
            if (p.check == Check::Float) out[i]->num = PyFloat_AS_DOUBLE(v);
            continue;
        }
        // The None test comes after the type test, so None passes only where or_none allows it.
        if (p.or_none && v == Py_None) continue;
        raise_type(v, p.name, p.check);
    }
}

}  // namespace detail

PyObject* check_result(PyObject* result, Check type) {
    PyTypeObject* expected = check_type(type);
    // Null results (an error already set) and None pass through unchanged, as does any result when
    // no exact type is declared.
    if (!result || !expected || Py_IS_TYPE(result, expected) || result == Py_None) return result;
    // The result is owned here on entry, so it is released when the TypeError is raised.
    Ref owned = Ref::steal(result);
    Ref got = type_name(Py_TYPE(result));
    raise_format(PyExc_TypeError, "Expected %s, got %.200U", expected->tp_name, got.get());
}

}  // namespace vz::py
