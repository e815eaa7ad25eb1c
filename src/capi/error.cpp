/*
 * Raises interpreter errors from C++ and turns escaping C++ exceptions back into interpreter
 * errors at the module boundary. raise and raise_format set the interpreter error first and then
 * throw PyErrorAlreadySet, so the error travels as a C++ exception while the interpreter already
 * holds it. translate_current_exception, run inside a catch handler, maps each exception kind to
 * an interpreter error, and add_traceback then adds a frame naming the operation. take_error and
 * restore_error move the error in flight out and back as one exception object, with a separate
 * branch for interpreters without the raised-exception calls.
 */
#include "capi/error.hpp"

#include <frameobject.h>

#include <cstdarg>
#include <exception>
#include <unordered_map>

namespace vz::py {

void raise(PyObject* type, std::string_view message) {
    Ref text = Ref::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
    // When the message cannot be decoded, the decoding error stays set and is the one thrown.
    if (text) PyErr_SetObject(type, text.get());
    throw_error_set();
}

void raise_format(PyObject* type, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // PyErr_FormatV takes the interpreter's format codes, so %U and %zd work here.
    PyErr_FormatV(type, format, args);
    va_end(args);
    throw_error_set();
}

Ref take_error() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    return Ref::steal(PyErr_GetRaisedException());
#else
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // Normalizing makes value an exception instance, and the traceback is attached to it so the
    // one object carries everything.
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return Ref::steal(value);
#endif
}

void restore_error(Ref exc) noexcept {
    // An empty Ref leaves the error indicator untouched.
    if (!exc) return;
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc.release());
#else
    // The triple is rebuilt from the object; PyErr_Restore takes over the new references to the
    // type and the traceback.
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc.get()));
    Py_INCREF(type);
    PyObject* tb = PyException_GetTraceback(exc.get());
    PyErr_Restore(type, exc.release(), tb);
#endif
}

static PyObject* exception_type(vz::ErrorKind kind) noexcept {
    switch (kind) {
        case vz::ErrorKind::Exception: return PyExc_Exception;
        case vz::ErrorKind::TypeError: return PyExc_TypeError;
        case vz::ErrorKind::ValueError: return PyExc_ValueError;
        case vz::ErrorKind::IndexError: return PyExc_IndexError;
        case vz::ErrorKind::KeyError: return PyExc_KeyError;
        case vz::ErrorKind::ZeroDivisionError: return PyExc_ZeroDivisionError;
        case vz::ErrorKind::OverflowError: return PyExc_OverflowError;
        case vz::ErrorKind::LookupError: return PyExc_LookupError;
        case vz::ErrorKind::RuntimeError: return PyExc_RuntimeError;
        case vz::ErrorKind::FileNotFoundError: return PyExc_FileNotFoundError;
        case vz::ErrorKind::MemoryError: return PyExc_MemoryError;
    }
    // A kind outside the switch becomes SystemError.
    return PyExc_SystemError;
}

void set_failure(const vz::Failure& failure) noexcept {
    const std::string& m = failure.message();
    // Messages may quote the caller's text, lone surrogates included.
    PyObject* text = PyUnicode_DecodeUTF8(m.data(), static_cast<Py_ssize_t>(m.size()), "surrogatepass");
    if (!text) {
        PyErr_Clear();
        text = PyUnicode_DecodeUTF8(m.data(), static_cast<Py_ssize_t>(m.size()), "replace");
    }
    // If both decodings fail, the second decoding error is left as the error in flight.
    if (!text) return;
    PyErr_SetObject(exception_type(failure.kind()), text);
    Py_DECREF(text);
}

void translate_current_exception() noexcept {
    try {
        // Rethrows the exception being handled, so this must run inside a catch handler.
        throw;
    } catch (const PyErrorAlreadySet&) {
        // Without this, a PyErrorAlreadySet with no error set would let the entry point return
        // NULL with no exception.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "error return without exception set");
    } catch (const vz::Failure& failure) {
        set_failure(failure);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_SystemError, "internal error: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "internal error");
    }
}

void add_traceback(const char* qualname) noexcept {
    // A code object and frame of our own, as the interpreter would have for a
    // function written in Python; only built on the error path.
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exc = PyErr_GetRaisedException();
    if (!exc) return;
#else
    PyObject *type, *exc, *tb;
    PyErr_Fetch(&type, &exc, &tb);
    if (!type) return;
#endif
    // One code object per operation (qualname is a literal of its call site)
    // and one globals dict, kept for the life of the process.
    static std::unordered_map<const char*, PyCodeObject*> codes;
    static PyObject* globals = PyDict_New();
    PyCodeObject* code = nullptr;
    try {
        // Map insertion may throw bad_alloc; it is swallowed so the function stays noexcept and
        // only the frame is skipped.
        PyCodeObject*& slot = codes[qualname];
        if (!slot) slot = PyCode_NewEmpty("src/vuzoduvo.cpp", qualname, 0);
        code = slot;
    } catch (const std::bad_alloc&) {
    }
    // The error was taken out above so the frame is built with no error set; it is restored before
    // PyTraceBack_Here adds the entry to it.
    PyFrameObject* frame = code && globals ? PyFrame_New(PyThreadState_Get(), code, globals, nullptr) : nullptr;
    if (!frame) PyErr_Clear();  // keep the original error if the frame could not be built
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc);
#else
    PyErr_Restore(type, exc, tb);
#endif
    if (frame) PyTraceBack_Here(frame);
    Py_XDECREF(frame);
}

}  // namespace vz::py
