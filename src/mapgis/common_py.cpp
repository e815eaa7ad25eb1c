// Shared pieces of the MapGIS reader bindings: text decoding, the mapping of
// core read failures to the interpreter's own errors, and a JSON writer for
// interpreter values.
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/base_py.hpp"
#include "base/bytes_text.hpp"
#include "base/json_text.hpp"
#include "base/number_text.hpp"
#include "base/utf8_text.hpp"
#include "mapgis/common_py.hpp"
#include "mapgis/feature_json.hpp"
#include "module.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;

PyObject* g_module = nullptr;
PyObject* g_color_lib = nullptr;

namespace {

// ASCII characters that str.isspace() accepts.
bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f); }

std::string_view ascii_field(std::string_view raw, bool& ascii) {
    std::string_view kept = vz::bytes::field_text(raw);
    ascii = true;
    for (unsigned char c : kept)
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii)
        while (!kept.empty() && ascii_space(static_cast<unsigned char>(kept.back()))) kept.remove_suffix(1);
    return kept;
}

// Code points of the GB2312 double-byte area (lead 0xA1-0xF7, trail 0xA1-0xFE),
// taken once from the interpreter's own codec; 0 where the codec refuses a pair.
const std::vector<char32_t>& gb2312_table() {
    static std::vector<char32_t> table = [] {
        std::vector<char32_t> t(94 * 94, 0);
        for (int lead = 0xA1; lead <= 0xFE; ++lead)
            for (int trail = 0xA1; trail <= 0xFE; ++trail) {
                char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                Ref s = Ref::steal(PyUnicode_Decode(pair, 2, "gb2312", "strict"));
                if (!s) {
                    PyErr_Clear();
                    continue;
                }
                if (PyUnicode_GET_LENGTH(s.get()) == 1)
                    t[static_cast<std::size_t>((lead - 0xA1) * 94 + (trail - 0xA1))] = PyUnicode_READ_CHAR(s.get(), 0);
            }
        return t;
    }();
    return table;
}

}  // namespace

TextDecoder::TextDecoder(PyObject* encoding) : encoding_(Ref::borrow(encoding)) {
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(encoding, &n);
    if (!s) throw_error_set();
    name_.assign(s, static_cast<std::size_t>(n));
    // Codecs known to pass ASCII through unchanged; any other name goes to the
    // codec registry every time (which also reports unknown names).
    std::string norm;
    for (char c : name_) norm += (c == '-' || c == ' ') ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* k : {"gb2312", "gbk", "gb18030", "cp936", "utf_8", "utf8", "ascii", "latin_1", "latin1"})
        if (norm == k) ascii_passthrough_ = true;
    gb2312_ = norm == "gb2312";
    // The table is taken from the interpreter's codec on first use: here,
    // with the interpreter, since the decoder's native path may later run on
    // a thread that does not hold it.
    if (gb2312_) (void)gb2312_table();
}

bool TextDecoder::decode_gb2312(std::string_view kept, std::u32string& out) const {
    const auto& table = gb2312_table();
    out.clear();
    for (std::size_t i = 0; i < kept.size();) {
        unsigned char c = static_cast<unsigned char>(kept[i]);
        if (c < 0x80) {
            out += static_cast<char32_t>(c);
            ++i;
            continue;
        }
        if (i + 1 >= kept.size() || c < 0xA1 || c == 0xFF) return false;
        unsigned char c2 = static_cast<unsigned char>(kept[i + 1]);
        if (c2 < 0xA1 || c2 == 0xFF) return false;
        char32_t cp = table[static_cast<std::size_t>((c - 0xA1) * 94 + (c2 - 0xA1))];
        if (!cp) return false;
        out += cp;
        i += 2;
    }
    while (!out.empty() && Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(out.back()))) out.pop_back();
    return true;
}

Ref TextDecoder::decode(std::string_view raw) const {
    bool ascii;
    std::string_view kept = ascii_field(raw, ascii);
    if (ascii && ascii_passthrough_)
        return Ref::check(PyUnicode_DecodeASCII(kept.data(), static_cast<Py_ssize_t>(kept.size()), "strict"));
    if (gb2312_) {
        std::u32string cps;
        if (decode_gb2312(kept, cps))
            return Ref::check(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, cps.data(), static_cast<Py_ssize_t>(cps.size())));
    }
    Ref text = Ref::check(PyUnicode_Decode(kept.data(), static_cast<Py_ssize_t>(kept.size()), name_.c_str(), "ignore"));
    if (!PyUnicode_Check(text.get())) raise(PyExc_TypeError, "decoder did not return a str");
    return strip_trailing_space(std::move(text));
}

// Well-formed GB2312 straight to a JSON string literal, trailing whitespace
// removed; false (with out unchanged) when a byte pair is not in the table.
[[gnu::flatten]] static bool append_gb2312_json(std::string& out, std::string_view kept) {
    const auto& table = gb2312_table();
    const std::size_t start = out.size();
    out += '"';
    std::size_t keep = out.size();  // end of the text up to its last non-space character
    for (std::size_t i = 0; i < kept.size();) {
        const auto c = static_cast<unsigned char>(kept[i]);
        if (c < 0x80) {
            if (vz::text::json_needs_escape(c)) vz::text::append_json_escape(out, c);
            else out += static_cast<char>(c);
            if (!Py_UNICODE_ISSPACE(c)) keep = out.size();
            ++i;
            continue;
        }
        const auto c2 = i + 1 < kept.size() ? static_cast<unsigned char>(kept[i + 1]) : 0;
        const char32_t cp = c >= 0xA1 && c != 0xFF && c2 >= 0xA1 && c2 != 0xFF
                                ? table[static_cast<std::size_t>((c - 0xA1) * 94 + (c2 - 0xA1))]
                                : 0;
        if (!cp) {
            out.resize(start);
            return false;
        }
        vz::text::append_utf8(out, cp);
        if (!Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(cp))) keep = out.size();
        i += 2;
    }
    out.resize(keep);
    out += '"';
    return true;
}

bool TextDecoder::append_json_native(std::string& out, std::string_view raw) const {
    bool ascii;
    std::string_view kept = ascii_field(raw, ascii);
    if (ascii && ascii_passthrough_) {
        vz::text::append_json_string(out, kept);
        return true;
    }
    return gb2312_ && append_gb2312_json(out, kept);
}

void TextDecoder::append_json(std::string& out, std::string_view raw) const {
    if (append_json_native(out, raw)) return;
    Ref text = decode(raw);
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n);
    if (!s) throw_error_set();
    vz::text::append_json_string(out, std::string_view(s, static_cast<std::size_t>(n)));
}

void TextDecoder::append_utf8(std::string& out, std::string_view raw) const {
    bool ascii;
    std::string_view kept = ascii_field(raw, ascii);
    if (ascii && ascii_passthrough_) {
        out.append(kept);
        return;
    }
    if (gb2312_) {
        std::u32string cps;
        if (decode_gb2312(kept, cps)) {
            for (char32_t cp : cps) vz::text::append_utf8(out, cp);
            return;
        }
    }
    Ref text = decode(raw);
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n);
    if (!s) throw_error_set();
    out.append(s, static_cast<std::size_t>(n));
}

// Repeats a refused file operation on a file object of the same file, so that
// the interpreter raises its own error text; the file object is closed again
// without disturbing that error.
static void replay_on_file(PyObject* path, const char* method, long long argument) {
    static PyObject* io = std_module("io");
    Ref f = Ref::check(PyObject_CallMethod(io, "open", "Os", path, "rb"));
    Ref r = Ref::steal(PyObject_CallMethod(f.get(), method, "L", argument));
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    Ref c = Ref::steal(PyObject_CallMethod(f.get(), "close", nullptr));
    if (!c) PyErr_Clear();
    PyErr_Restore(t, v, tb);
    if (!r) throw_error_set();
}

void raise_core_failure(PyObject* path) {
    try {
        throw;
    } catch (const vm::ShortRead& e) {
        // The struct module reports the short buffer in its own words.
        static PyObject* structmod = std_module("struct");
        Ref got = Ref::check(PyBytes_FromStringAndSize(e.got().data(), static_cast<Py_ssize_t>(e.got().size())));
        Ref r = Ref::check(PyObject_CallMethod(structmod, "unpack", "sO", e.layout(), got.get()));
        raise(PyExc_SystemError, "short read not reported by struct");
    } catch (const vm::NegativeSeek& e) {
        replay_on_file(path, "seek", e.position());
        raise_format(PyExc_ValueError, "negative seek position %lld", static_cast<long long>(e.position()));
    } catch (const vm::BadReadLength& e) {
        replay_on_file(path, "read", e.length());
        raise(PyExc_ValueError, "read length must be non-negative or -1");
    } catch (const vm::SystemFailure& e) {
        errno = e.error_number();
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
        throw_error_set();
    } catch (const vm::EmptyIndex&) {
        // Indexing an empty list, as building the geometry does.
        Ref empty = Ref::check(PyList_New(0));
        Ref r = Ref::check(PySequence_GetItem(empty.get(), 0));
        raise(PyExc_IndexError, "list index out of range");
    }
}

std::string fs_path(PyObject* path) {
    PyObject* out = nullptr;
    if (!PyUnicode_FSConverter(path, &out)) throw_error_set();
    Ref encoded = Ref::steal(out);
    return std::string(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

std::unique_ptr<vm::FileSource> open_source(PyObject* path) {
    const std::string p = fs_path(path);
    try {
        return std::make_unique<vm::FileSource>(p);
    } catch (const vm::SystemFailure& e) {
        errno = e.error_number();
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
        throw_error_set();
    }
}

bool is_file(PyObject* path) {
    static PyObject* ospath = std_module("os.path");
    Ref r = Ref::check(PyObject_CallMethod(ospath, "isfile", "O", path));
    return check(PyObject_IsTrue(r.get())) == 1;
}

void set_attr(PyObject* obj, const char* name, PyObject* value) { check(PyObject_SetAttrString(obj, name, value)); }
Ref get_attr(PyObject* obj, const char* name) { return Ref::check(PyObject_GetAttrString(obj, name)); }

std::int64_t as_int64(PyObject* v) {
    long long r = PyLong_AsLongLong(v);
    if (r == -1 && PyErr_Occurred()) throw_error_set();
    return r;
}

Ref new_int(long long v) { return Ref::check(PyLong_FromLongLong(v)); }
Ref new_float(double v) { return Ref::check(PyFloat_FromDouble(v)); }
Ref new_str(std::string_view s) {
    return Ref::check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

namespace {

void append_fallback(std::string& out, PyObject* value) {
    static PyObject* json = std_module("json");
    static PyObject* kw = [] {
        Ref d = Ref::check(PyDict_New());
        check(PyDict_SetItemString(d.get(), "ensure_ascii", Py_False));
        return d.release();
    }();
    Ref dumps = get_attr(json, "dumps");
    Ref args = Ref::check(PyTuple_Pack(1, value));
    Ref text = Ref::check(PyObject_Call(dumps.get(), args.get(), kw));
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n);
    if (!s) throw_error_set();
    out.append(s, static_cast<std::size_t>(n));
}

void append_utf8_string(std::string& out, PyObject* s) {
    Py_ssize_t n;
    const char* u = PyUnicode_AsUTF8AndSize(s, &n);
    if (!u) throw_error_set();
    vz::text::append_json_string(out, std::string_view(u, static_cast<std::size_t>(n)));
}

}  // namespace

void append_json_value(std::string& out, PyObject* v, int depth) {
    // Deep nesting (or a cycle) goes to the encoder itself, which reports it.
    if (depth > 64) {
        append_fallback(out, v);
        return;
    }
    if (PyUnicode_CheckExact(v)) {
        append_utf8_string(out, v);
    } else if (v == Py_None) {
        out += "null";
    } else if (v == Py_True) {
        out += "true";
    } else if (v == Py_False) {
        out += "false";
    } else if (PyLong_CheckExact(v)) {
        const LongLong x = long_long_of(v);
        if (x.overflow) {
            Ref text = Ref::check(PyObject_Repr(v));
            Py_ssize_t n;
            const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n);
            if (!s) throw_error_set();
            out.append(s, static_cast<std::size_t>(n));
        } else {
            vm::append_json_int(out, x.value);
        }
    } else if (PyFloat_CheckExact(v)) {
        vm::append_json_double(out, PyFloat_AS_DOUBLE(v));
    } else if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
        Ref seq = Ref::borrow(v);
        out += '[';
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
            if (i) out += ", ";
            // The list may change under a callback-free walk only through us: borrow is safe.
            Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(seq.get(), i));
            append_json_value(out, item.get(), depth + 1);
        }
        out += ']';
    } else if (PyDict_CheckExact(v)) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        // Non-str keys take the encoder's own conversions and refusals.
        while (PyDict_Next(v, &pos, &key, &value))
            if (!PyUnicode_CheckExact(key)) {
                append_fallback(out, v);
                return;
            }
        out += '{';
        pos = 0;
        bool first = true;
        while (PyDict_Next(v, &pos, &key, &value)) {
            if (!first) out += ", ";
            first = false;
            append_utf8_string(out, key);
            out += ": ";
            Ref hold = Ref::borrow(value);
            append_json_value(out, hold.get(), depth + 1);
        }
        out += '}';
    } else {
        append_fallback(out, v);
    }
}

}  // namespace vz::py::mapgis

