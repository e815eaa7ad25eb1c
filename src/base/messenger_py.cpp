// Messenger: a small synchronous publish/subscribe hub at the root of every
// class of the module. Slots are called in the publisher's thread, in the order
// they subscribed; a slot that fails is reported on standard output and the
// delivery goes on.
#include "base/base_py.hpp"

namespace vz::py {
namespace {

// Reads the instance's "subscribers" attribute anew on each call, through an interned name.
Ref subscribers_of(PyObject* self) {
    static PyObject* name = interned("subscribers");
    return Ref::check(PyObject_GetAttr(self, name));
}

// Uses the `in` protocol, so on the table it tests keys and on a slot list it compares items by
// equality.
bool contains(PyObject* container, PyObject* item) {
    return check(PySequence_Contains(container, item)) == 1;
}

// The checks run in a fixed order, so a falsy slot is reported first, then a non-callable one,
// then an empty key; a new key gets an empty list, and a slot equal to one already listed is not
// added twice.
PyObject* subscribe(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<2> sig{"subscribe", Bound::Instance, {req("key", Check::Str), req("slot")}};
    return guard("src.vuzoduvo.Messenger.subscribe", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        PyObject* key = a[0];
        PyObject* slot = a[1];
        if (!check(PyObject_IsTrue(slot))) raise(PyExc_TypeError, "The [messageSlot] parameter should not be empty.");
        if (!PyCallable_Check(slot)) {
            Ref text = Ref::check(PyObject_Str(slot));
            raise_format(PyExc_TypeError, "The [messageSlot - %U] parameter must be a callable function.", text.get());
        }
        if (PyUnicode_GET_LENGTH(key) == 0) raise(PyExc_TypeError, "The [messageKey] parameter should not be empty.");
        Ref table = subscribers_of(self);
        if (!contains(table.get(), key)) {
            Ref fresh = Ref::check(PyList_New(0));
            check(PyObject_SetItem(table.get(), key, fresh.get()));
        }
        Ref slots = Ref::check(PyObject_GetItem(table.get(), key));
        if (!contains(slots.get(), slot)) {
            static PyObject* append = interned("append");
            Ref r = Ref::check(PyObject_CallMethodOneArg(slots.get(), append, slot));
        }
        Py_RETURN_NONE;
    });
}

// Handles three cases: an absent, None or empty key clears the whole table; a key with a falsy
// slot deletes that key; otherwise only the slot is removed and the key stays. An unknown key or
// slot raises TypeError.
PyObject* unsubscribe(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<2> sig{"unsubscribe", Bound::Instance, {opt_or_none("key", Check::Str), opt("slot")}};
    return guard("src.vuzoduvo.Messenger.unsubscribe", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        PyObject* key = a[0];
        PyObject* slot = a.get(1, Py_None);
        Ref table = subscribers_of(self);
        // key is null when the argument was not passed at all.
        if (!key || key == Py_None || PyUnicode_GET_LENGTH(key) == 0) {
            static PyObject* clear = interned("clear");
            Ref r = Ref::check(PyObject_CallMethodNoArgs(table.get(), clear));
            Py_RETURN_NONE;
        }
        if (!contains(table.get(), key))
            raise_format(PyExc_TypeError, "The [messageKey - %U] parameter not found.", key);
        // The slot defaults to None, which is falsy, so giving only a key drops it together with
        // all its slots.
        if (!check(PyObject_IsTrue(slot))) {
            check(PyObject_DelItem(table.get(), key));
            Py_RETURN_NONE;
        }
        Ref slots = Ref::check(PyObject_GetItem(table.get(), key));
        if (contains(slots.get(), slot)) {
            static PyObject* remove = interned("remove");
            Ref r = Ref::check(PyObject_CallMethodOneArg(slots.get(), remove, slot));
            Py_RETURN_NONE;
        }
        // A callable that is not listed is named by its __name__, anything else by str().
        Ref shown;
        if (PyCallable_Check(slot)) {
            static PyObject* dunder_name = interned("__name__");
            Ref name = Ref::check(PyObject_GetAttr(slot, dunder_name));
            shown = Ref::check(PyObject_Str(name.get()));
        } else {
            shown = Ref::check(PyObject_Str(slot));
        }
        raise_format(PyExc_TypeError, "The [messageSlot - %U] parameter not found.", shown.get());
    });
}

// Reports a failing slot with one line on standard output through the
// interpreter's print, then delivery continues: one bad subscriber must not
// stop the others from hearing the message.
void report_slot_error() {
    // take_error clears the pending exception, so print can be called while the error text is
    // kept.
    Ref exc = take_error();
    Ref text = Ref::check(PyObject_Str(exc.get()));
    Ref line = Ref::check(PyUnicode_FromFormat("Error in message slot: %U", text.get()));
    PyObject* builtins = check_borrowed(PyEval_GetBuiltins());
    // PyDict_GetItemString returns a borrowed reference, or null when builtins has no print.
    PyObject* print = PyDict_GetItemString(builtins, "print");
    if (!print) raise(PyExc_RuntimeError, "lost builtins.print");
    Ref r = Ref::check(PyObject_CallOneArg(print, line.get()));
}

// A key passed as None is looked up like any other key; a key with no subscribers returns None
// without calling anything.
PyObject* publish(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<2> sig{"publish", Bound::Instance, {opt_or_none("key", Check::Str), opt("value")}};
    return guard("src.vuzoduvo.Messenger.publish", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        PyObject* key = a.get(0, Py_None);
        PyObject* value = a.get(1, Py_None);
        Ref table = subscribers_of(self);
        if (!contains(table.get(), key)) Py_RETURN_NONE;
        Ref slots = Ref::check(PyObject_GetItem(table.get(), key));
        // Walk the live list by position: slots that subscribe or unsubscribe
        // during delivery change what the walk still reaches.
        for (Py_ssize_t i = 0;; ++i) {
            // The length is read again on each pass. With slots [a, b, c], if a unsubscribes
            // itself at i=0 the list becomes [b, c] and i=1 calls c; slots appended during
            // delivery are still reached.
            Py_ssize_t n = PyObject_Length(slots.get());
            if (n == -1) throw_error_set();
            if (i >= n) break;
            Ref slot = Ref::check(PySequence_GetItem(slots.get(), i));
            Ref r = Ref::steal(PyObject_CallOneArg(slot.get(), value));
            if (!r) {
                // Only Exception subclasses are reported; any other exception, such as
                // KeyboardInterrupt, ends the delivery and propagates.
                if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_error_set();
                report_slot_error();
            }
        }
        Py_RETURN_NONE;
    });
}

// The text before "\n--\n\n" in each docstring is the signature the interpreter exposes as
// __text_signature__.
PyMethodDef messenger_methods[] = {
    instance_method("subscribe", subscribe,
                    "subscribe($self, /, key, slot)\n--\n\n"
                    "订阅消息：把可调用对象 slot 登记到消息键 key 之下。\n\n"
                    "key：消息键（str，不可为空）；slot：接收一个参数的可调用对象。\n"
                    "同一 slot 在同一键下只登记一次。返回 None。"),
    instance_method("unsubscribe", unsubscribe,
                    "unsubscribe($self, /, key=None, slot=None)\n--\n\n"
                    "取消订阅。\n\n"
                    "key 为 None 或空串时清空全部订阅；只给 key 时删除该键及其全部 slot；\n"
                    "同时给 key 与 slot 时只移除该 slot（键保留）。找不到时引发 TypeError。返回 None。"),
    instance_method("publish", publish,
                    "publish($self, /, key=None, value=None)\n--\n\n"
                    "发布消息：按订阅顺序以 value 调用 key 下的每个 slot。\n\n"
                    "没有订阅者时什么也不做；某个 slot 出错时打印\n"
                    "“Error in message slot: ”及错误文字后继续。返回 None。"),
    method_end,
};

}  // namespace

// Refuses any arguments, then sets up the messenger state; on failure it returns -1, as tp_init
// requires.
int init_without_arguments(PyObject* self, PyObject* args, PyObject* kwargs) {
    static Signature<0> sig{"__init__", Bound::Instance, {}};
    return guard_as<int>("src.vuzoduvo.Messenger.__init__", -1, [&] {
        bind_init(sig, args, kwargs);
        messenger_init_state(self);
        return 0;
    });
}

Ref add_messenger_class(PyObject* module) {
    static const ClassSpec class_def{
        "vuzoduvo.Messenger",
        "Messenger()\n--\n\n"
        "消息中心：简单的同步发布／订阅机制，是本模块所有类的根类。\n\n"
        "属性 subscribers：字典，键为消息键（str），值为按订阅顺序排列的可调用对象列表。\n"
        "长时间运行的操作（如 MapGisFile.saveAsGeoJson）通过键 \"progress\" 发布进度。",
        messenger_methods, init_without_arguments};
    // The base argument is null, so the class derives from object.
    return make_class(module, nullptr, class_def);
}

}  // namespace vz::py
