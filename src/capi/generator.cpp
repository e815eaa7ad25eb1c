/*
 * Wraps a C++ GeneratorBody in an interpreter object that behaves like a generator, with
 * iteration, send, throw and close. Each object moves through Created, Suspended, Running and
 * Finished: Running refuses re-entry, and Finished is reached on exhaustion, error, throw, close,
 * clear or deallocation, and stays. finish tells the body to finish once. init_generator_type must
 * run before make_generator, and the interpreter itself cannot create instances.
 */
#include "capi/generator.hpp"

#include <cstddef>

#include "capi/error.hpp"
#include "capi/types.hpp"

namespace vz::py {
namespace {

enum class State : unsigned char { Created, Suspended, Running, Finished };

struct Generator {
    PyObject_HEAD
    GeneratorBody* body;
    PyObject* name;
    PyObject* qualname;
    PyObject* weaklist;
    State state;
};

PyTypeObject* generator_type = nullptr;

Generator* as_gen(PyObject* self) { return reinterpret_cast<Generator*>(self); }

void finish(Generator* g) noexcept {
    // The early return makes finish idempotent, so the body's finish runs at most once.
    if (g->state == State::Finished) return;
    g->state = State::Finished;
    if (g->body) g->body->finish();
}

// One step of the body. Returns the item, or NULL with no error when exhausted,
// or NULL with an error set.
PyObject* step(Generator* g) {
    if (g->state == State::Running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    // After gen_clear the body is gone, and any further step reports exhaustion.
    if (g->state == State::Finished || !g->body) return nullptr;
    g->state = State::Running;
    // A null qualname adds no traceback entry; C++ exceptions from the body become interpreter
    // errors here.
    PyObject* item = guard_as<PyObject*>(nullptr, nullptr, [&] { return g->body->next().release(); });
    if (item) {
        g->state = State::Suspended;
        return item;
    }
    g->state = State::Suspended;
    // Exhaustion and a failing step both end the generator; the caller tells them apart by whether
    // an error is set.
    finish(g);
    return nullptr;
}

PyObject* gen_iternext(PyObject* self) { return step(as_gen(self)); }

PyObject* gen_send(PyObject* self, PyObject* value) {
    Generator* g = as_gen(self);
    // State stays Created only until the first step, so only a first send must be None.
    if (g->state == State::Created && value != Py_None) {
        PyErr_SetString(PyExc_TypeError, "can't send non-None value to a just-started generator");
        return nullptr;
    }
    PyObject* item = step(g);
    // iternext signals the end by NULL with no error, but send must raise StopIteration itself.
    if (!item && !PyErr_Occurred()) PyErr_SetNone(PyExc_StopIteration);
    return item;
}

PyObject* gen_throw(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
    Generator* g = as_gen(self);
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(PyExc_TypeError, "throw expected at least 1 argument, got %zd", nargs);
        if (nargs > 3) PyErr_Format(PyExc_TypeError, "throw expected at most 3 arguments, got %zd", nargs);
        return nullptr;
    }
    // The three-argument form warns, and a warning turned into an error stops the call.
    if (nargs > 1 && PyErr_WarnEx(PyExc_DeprecationWarning,
                                  "the (type, exc, tb) signature of throw() is deprecated, "
                                  "use the single-arg signature instead.",
                                  1) < 0)
        return nullptr;
    if (g->state == State::Running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    PyObject* typ = args[0];
    PyObject* val = nargs > 1 ? args[1] : Py_None;
    PyObject* tb = nargs > 2 ? args[2] : Py_None;
    if (tb != Py_None && !PyTraceBack_Check(tb)) {
        PyErr_SetString(PyExc_TypeError, "throw() third argument must be a traceback object");
        return nullptr;
    }
    // The exception surfaces where the body is suspended: the body does not
    // handle it, so it ends the generator and propagates.
    finish(g);
    // A class is raised with val as its argument; an instance is raised as itself with its own
    // type as the class.
    if (PyExceptionClass_Check(typ)) {
        PyErr_SetObject(typ, val);
    } else if (PyExceptionInstance_Check(typ)) {
        if (val != Py_None) {
            PyErr_SetString(PyExc_TypeError, "instance exception may not have a separate value");
            return nullptr;
        }
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(typ)), typ);
    } else {
        PyErr_Format(PyExc_TypeError, "exceptions must be classes or instances deriving from BaseException, not %s",
                     Py_TYPE(typ)->tp_name);
        return nullptr;
    }
    // On interpreters with the raised-exception calls, a given traceback is attached to the raised
    // exception object.
    if (tb != Py_None) {
#if PY_VERSION_HEX >= 0x030C0000
        PyObject* exc = PyErr_GetRaisedException();
        PyException_SetTraceback(exc, tb);
        PyErr_SetRaisedException(exc);
#endif
    }
    // throw never yields an item: the generator has already ended.
    return nullptr;
}

PyObject* gen_close(PyObject* self, PyObject*) {
    Generator* g = as_gen(self);
    if (g->state == State::Running) {
        PyErr_SetString(PyExc_ValueError, "generator already executing");
        return nullptr;
    }
    // Closing an already finished generator only returns None.
    finish(g);
    Py_RETURN_NONE;
}

PyObject* gen_repr(PyObject* self) {
    return PyUnicode_FromFormat("<generator object %S at %p>", as_gen(self)->qualname, self);
}

PyObject* gen_get_running(PyObject* self, void*) { return PyBool_FromLong(as_gen(self)->state == State::Running); }
PyObject* gen_get_name(PyObject* self, void*) { return Py_NewRef(as_gen(self)->name); }
PyObject* gen_get_qualname(PyObject* self, void*) { return Py_NewRef(as_gen(self)->qualname); }

int gen_traverse(PyObject* self, visitproc visit, void* arg) {
    Generator* g = as_gen(self);
    // Instances of a heap type hold a reference to it, released in gen_dealloc, so the collector
    // must see it.
    Py_VISIT(Py_TYPE(self));
    if (g->body) return g->body->traverse(visit, arg);
    return 0;
}

int gen_clear(PyObject* self) {
    Generator* g = as_gen(self);
    finish(g);
    // The body is deleted after finish so it ends before its references go.
    delete g->body;
    g->body = nullptr;
    return 0;
}

void gen_dealloc(PyObject* self) {
    Generator* g = as_gen(self);
    PyTypeObject* type = Py_TYPE(self);
    // Untracked first so the collector never visits an object being torn down.
    PyObject_GC_UnTrack(self);
    if (g->weaklist) PyObject_ClearWeakRefs(self);
    finish(g);
    delete g->body;
    g->body = nullptr;
    Py_CLEAR(g->name);
    Py_CLEAR(g->qualname);
    type->tp_free(self);
    // The type reference goes after tp_free, which still needs the type.
    Py_DECREF(type);
}

PyMethodDef gen_methods[] = {
    {"send", gen_send, METH_O, "send(value)\n--\n\n向生成器发送一个值并取得下一项；耗尽时引发 StopIteration。"},
    {"throw", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gen_throw)), METH_FASTCALL,
     "throw(value)\n--\n\n在生成器暂停处引发异常；生成器随之结束。"},
    {"close", gen_close, METH_NOARGS, "close()\n--\n\n结束生成器并释放其占用的资源（如打开的文件）。"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef gen_getset[] = {
    {"gi_running", gen_get_running, nullptr, nullptr, nullptr},
    {"__name__", gen_get_name, nullptr, nullptr, nullptr},
    {"__qualname__", gen_get_qualname, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef gen_members[] = {
    {"__weaklistoffset__", Py_T_PYSSIZET, offsetof(Generator, weaklist), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot gen_slots[] = {
    {Py_tp_doc, const_cast<char*>("本模块的原生生成器：支持 __next__、send、throw 与 close。")},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(gen_iternext)},
    {Py_tp_methods, gen_methods},
    {Py_tp_getset, gen_getset},
    {Py_tp_members, gen_members},
    {Py_tp_repr, reinterpret_cast<void*>(gen_repr)},
    {Py_tp_traverse, reinterpret_cast<void*>(gen_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(gen_clear)},
    {Py_tp_dealloc, reinterpret_cast<void*>(gen_dealloc)},
    {0, nullptr},
};

PyType_Spec gen_spec{"vuzoduvo.generator", static_cast<int>(sizeof(Generator)), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_DISALLOW_INSTANTIATION, gen_slots};

}  // namespace

void init_generator_type(PyObject* module) {
    generator_type = reinterpret_cast<PyTypeObject*>(Ref::check(PyType_FromModuleAndSpec(module, &gen_spec, nullptr)).release());
}

PyObject* make_generator(std::unique_ptr<GeneratorBody> body, const char* name, const char* qualname) {
    // The names are made before allocation; if any step fails, body is still owned by the
    // unique_ptr and freed.
    Ref n = Ref::check(PyUnicode_FromString(name));
    Ref q = Ref::check(PyUnicode_FromString(qualname));
    Generator* g = PyObject_GC_New(Generator, generator_type);
    if (!g) throw_error_set();
    g->body = body.release();
    g->name = n.release();
    g->qualname = q.release();
    g->weaklist = nullptr;
    g->state = State::Created;
    // Tracked only once every field is set, so the collector never traverses an unset body
    // pointer.
    PyObject_GC_Track(g);
    return reinterpret_cast<PyObject*>(g);
}

}  // namespace vz::py
