// Heap types of the module.
//
// Every class of the module shares one instance layout: an ordinary object with
// a __dict__ (readers keep what they read as public attributes, users may add
// their own) and weak-reference support. Classes are heap types created from
// the module, subclassable from Python, with cyclic garbage collection.
#pragma once

#include <Python.h>

#include <vector>

// Member-table names of 3.12 for older interpreters.
#if PY_VERSION_HEX < 0x030C0000
#include <structmember.h>
#define Py_T_PYSSIZET T_PYSSIZET
#define Py_READONLY READONLY
#endif

#include "capi/args.hpp"

namespace vz::py {

struct Object {
    PyObject_HEAD
    PyObject* dict;
    PyObject* weaklist;
};

struct ClassSpec {
    const char* name;       // "vuzoduvo.MapGisFile"
    const char* doc;        // class docstring
    PyMethodDef* methods;   // NULL-terminated, or NULL
    initproc init;          // tp_init, or NULL to inherit the base's
};

// Creates a class of the shared layout deriving from `base` (NULL: object) and
// binds it as a module attribute under its short name. Returns a new reference.
Ref make_class(PyObject* module, PyObject* base, const ClassSpec& class_def);

// Sets a class attribute (a constant). Types are immutable to users only when
// flagged so; ours are ordinary classes, so this is a plain setattr.
void set_class_attr(PyObject* type, const char* name, PyObject* value);

// Method-table entry helpers: `fn` has the vectorcall signature
//   PyObject* fn(PyObject* self_or_cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames)
using FastMethod = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

inline PyMethodDef instance_method(const char* name, FastMethod fn, const char* doc) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_FASTCALL | METH_KEYWORDS, doc};
}
inline PyMethodDef class_method(const char* name, FastMethod fn, const char* doc) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
            METH_FASTCALL | METH_KEYWORDS | METH_CLASS, doc};
}
inline PyMethodDef static_method(const char* name, FastMethod fn, const char* doc) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
            METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
}
inline constexpr PyMethodDef method_end{nullptr, nullptr, 0, nullptr};

// The method-table entry of a declared operation: its name, binding flags and
// the docstring made from the declaration.
template <class F>
PyMethodDef method(const Declaration<F>& decl, FastMethod fn) {
    const int kind = decl.bound() == Bound::Class ? METH_CLASS : decl.bound() == Bound::Static ? METH_STATIC : 0;
    return {decl.name(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)),
            METH_FASTCALL | METH_KEYWORDS | kind, decl.doc()};
}

// Binds tp_init style (args tuple + kwargs dict) calls to a Declaration: the
// constructor's parameters follow the same rules as every other operation.
template <class F>
F bind_init(Declaration<F>& decl, PyObject* args, PyObject* kwargs);

// The standard initialisation every constructor runs first: the messenger's
// empty `subscribers` table.
void messenger_init_state(PyObject* self);

// Interned attribute names used across the module.
PyObject* interned(const char* text);

// A standard module, and an attribute of one, as new references that callers
// keep in statics for the life of the process.
PyObject* std_module(const char* name);
PyObject* std_attr(const char* module, const char* name);

// ---- implementation of the template ----
namespace detail {
// Converts tuple/dict arguments into a vectorcall argument vector.
struct InitArgs {
    std::vector<PyObject*> stack;  // borrowed: positional values, then keyword values
    Ref kwnames;
    Py_ssize_t nargs = 0;
};
void unpack_init(PyObject* args, PyObject* kwargs, InitArgs& out, const char* name);
}  // namespace detail

template <class F>
F bind_init(Declaration<F>& decl, PyObject* args, PyObject* kwargs) {
    detail::InitArgs in;
    detail::unpack_init(args, kwargs, in, decl.name());
    return decl.bind(in.stack.data(), in.nargs, in.kwnames.get());
}

}  // namespace vz::py
