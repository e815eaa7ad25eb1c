/*
 * Builds the module's heap classes on one shared instance layout, an Object with dict and weaklist
 * slots, and supplies helpers for interned names, standard modules and tp_init arguments.
 * make_class keeps each spec alive in a process-lifetime store, installs the traverse, clear and
 * dealloc slots that manage the dict, creates the type against the module and binds it under its
 * short name. unpack_init flattens an args tuple and kwargs dict into a vectorcall argument
 * vector.
 */
#include "capi/types.hpp"
#include "capi/values.hpp"

#include <cstddef>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

namespace vz::py {

namespace {

// Visits the type as well, because each heap-type instance owns a reference to its type.
int object_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(reinterpret_cast<Object*>(self)->dict);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int object_clear(PyObject* self) {
    Py_CLEAR(reinterpret_cast<Object*>(self)->dict);
    return 0;
}

// Untracks before clearing so the collector never meets a half-torn object; the type reference is
// dropped only after tp_free has used it.
void object_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (reinterpret_cast<Object*>(self)->weaklist) PyObject_ClearWeakRefs(self);
    object_clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// The read-only offset members are how a spec-built type gets its __dict__ and weak-reference
// support.
PyMemberDef object_members[] = {
    {"__dictoffset__", Py_T_PYSSIZET, offsetof(Object, dict), Py_READONLY, nullptr},
    {"__weaklistoffset__", Py_T_PYSSIZET, offsetof(Object, weaklist), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef object_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A PyType_Spec must outlive its type: keep every definition and its slots here.
struct StoredSpec {
    std::string name;
    // Room for at most eight slots plus the zero terminator.
    PyType_Slot slots[10];
    PyType_Spec type_def;
};
// A deque, because emplace_back never moves existing elements, so each spec's name string and
// slots pointer stay valid for the type.
std::deque<StoredSpec>& stored_specs() {
    static std::deque<StoredSpec> specs;
    return specs;
}

}  // namespace

Ref make_class(PyObject* module, PyObject* base, const ClassSpec& cs) {
    StoredSpec& st = stored_specs().emplace_back();
    st.name = cs.name;
    int n = 0;
    st.slots[n++] = {Py_tp_doc, const_cast<char*>(cs.doc)};
    st.slots[n++] = {Py_tp_traverse, reinterpret_cast<void*>(object_traverse)};
    st.slots[n++] = {Py_tp_clear, reinterpret_cast<void*>(object_clear)};
    st.slots[n++] = {Py_tp_dealloc, reinterpret_cast<void*>(object_dealloc)};
    st.slots[n++] = {Py_tp_members, object_members};
    // Only a root class gets the __dict__ descriptor; subclasses inherit it.
    if (!base) st.slots[n++] = {Py_tp_getset, object_getset};
    if (cs.methods) st.slots[n++] = {Py_tp_methods, cs.methods};
    if (cs.init) st.slots[n++] = {Py_tp_init, reinterpret_cast<void*>(cs.init)};
    st.slots[n] = {0, nullptr};
    st.type_def = PyType_Spec{st.name.c_str(), static_cast<int>(sizeof(Object)), 0,
                          Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC, st.slots};
    Ref type = Ref::check(PyType_FromModuleAndSpec(module, &st.type_def, base));
    // "pkg.Name" is bound as "Name"; a name without a dot is bound whole.
    const char* dot = std::strrchr(cs.name, '.');
    check(PyModule_AddObjectRef(module, dot ? dot + 1 : cs.name, type.get()));
    return type;
}

void set_class_attr(PyObject* type, const char* name, PyObject* value) {
    check(PyObject_SetAttrString(type, name, value));
}

PyObject* interned(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) throw_error_set();
    // Interned strings of this module live as long as the process; keep one
    // reference per call site by caching in a static at the caller.
    return s;
}

// Keyed by pointer, not text: equal texts stored at different addresses each get their own entry
// and reference.
PyObject* interned_static(const char* text) {
    static std::unordered_map<const char*, PyObject*> cache;
    auto it = cache.find(text);
    if (it != cache.end()) return it->second;
    PyObject* s = interned(text);
    cache.emplace(text, s);
    return s;
}

PyObject* std_module(const char* name) { return Ref::check(PyImport_ImportModule(name)).release(); }

PyObject* std_attr(const char* module, const char* name) {
    Ref m = Ref::check(PyImport_ImportModule(module));
    return Ref::check(PyObject_GetAttrString(m.get(), name)).release();
}

void messenger_init_state(PyObject* self) {
    PyObject* const name = interned<"subscribers">();
    Ref table = Ref::check(PyDict_New());
    check(PyObject_SetAttr(self, name, table.get()));
}

namespace detail {

// Keyword values follow the positional values in dict order, and kwnames holds new references to
// the keys in the same order; stack entries are borrowed, so args and kwargs must outlive the
// bind.
void unpack_init(PyObject* args, PyObject* kwargs, InitArgs& out, const char*) {
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
    out.stack.reserve(static_cast<std::size_t>(nargs + nkw));
    for (Py_ssize_t i = 0; i < nargs; ++i) out.stack.push_back(PyTuple_GET_ITEM(args, i));
    out.nargs = nargs;
    if (nkw > 0) {
        out.kwnames = Ref::check(PyTuple_New(nkw));
        Py_ssize_t pos = 0, k = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            PyTuple_SET_ITEM(out.kwnames.get(), k++, Py_NewRef(key));
            out.stack.push_back(value);
        }
    }
}

}  // namespace detail

}  // namespace vz::py
