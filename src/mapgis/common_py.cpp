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

// The pairs of a double-byte codec, each decoded by the interpreter's codec:
// a row of pairs with one call, a row it refuses pair by pair.
PairTable pair_table(const char* codec, unsigned lead_first, unsigned leads, unsigned trail_first, unsigned trails) {
    PairTable t{lead_first, leads, trail_first, trails, std::vector<char32_t>(std::size_t{leads} * trails, 0)};
    std::string row;
    for (unsigned l = 0; l < leads; ++l) {
        row.clear();
        for (unsigned k = 0; k < trails; ++k) {
            row += static_cast<char>(lead_first + l);
            row += static_cast<char>(trail_first + k);
        }
        char32_t* out = t.cp.data() + std::size_t{l} * trails;
        Ref s = Ref::steal(PyUnicode_Decode(row.data(), static_cast<Py_ssize_t>(row.size()), codec, "strict"));
        if (s && PyUnicode_GET_LENGTH(s.get()) == trails) {
            for (unsigned k = 0; k < trails; ++k) out[k] = PyUnicode_READ_CHAR(s.get(), k);
            continue;
        }
        PyErr_Clear();
        for (unsigned k = 0; k < trails; ++k) {
            Ref c = Ref::steal(PyUnicode_Decode(row.data() + 2 * k, 2, codec, "strict"));
            if (c && PyUnicode_GET_LENGTH(c.get()) == 1) out[k] = PyUnicode_READ_CHAR(c.get(), 0);
            PyErr_Clear();
        }
    }
    return t;
}

// GB2312: lead and trail bytes 0xA1-0xFE.
const PairTable& gb2312_table() {
    static const PairTable table = pair_table("gb2312", 0xA1, 94, 0xA1, 94);
    return table;
}

// The two-byte sequences of GB18030 (GBK's range): lead 0x81-0xFE, trail
// 0x40-0xFE (0x7F is no trail byte: the codec refuses those pairs). Its
// four-byte sequences start with a lead and a digit: the codec decodes them.
const PairTable& gb18030_table() {
    static const PairTable table = pair_table("gb18030", 0x81, 126, 0x40, 191);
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
    // The tables are taken from the interpreter's codecs on first use: here,
    // with the interpreter, since the decoder's native path may later run on
    // a thread that does not hold it.
    if (norm == "gb2312") pairs_ = &gb2312_table();
    if (norm == "gb18030") pairs_ = &gb18030_table();
}

bool TextDecoder::decode_pairs(std::string_view kept, std::u32string& out) const {
    const PairTable& table = *pairs_;
    out.clear();
    for (std::size_t i = 0; i < kept.size();) {
        unsigned char c = static_cast<unsigned char>(kept[i]);
        if (c < 0x80) {
            out += static_cast<char32_t>(c);
            ++i;
            continue;
        }
        if (i + 1 >= kept.size()) return false;
        const char32_t cp = table.at(c, static_cast<unsigned char>(kept[i + 1]));
        if (!cp) return false;
        out += cp;
        i += 2;
    }
    while (!out.empty() && Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(out.back()))) out.pop_back();
    return true;
}

Ref TextDecoder::decode_with_codec(std::string_view kept) const {
    // Decoded strictly first: a text the codec refuses is one whose bytes the
    // "ignore" mode drops, and it is counted. Any refusal then goes the
    // documented way, so the result (or error) is that of "ignore".
    Ref text = Ref::steal(PyUnicode_Decode(kept.data(), static_cast<Py_ssize_t>(kept.size()), name_.c_str(), "strict"));
    if (!text) {
        if (PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) ++lost_;
        PyErr_Clear();
        text = Ref::check(PyUnicode_Decode(kept.data(), static_cast<Py_ssize_t>(kept.size()), name_.c_str(), "ignore"));
    }
    if (!PyUnicode_Check(text.get())) raise(PyExc_TypeError, "decoder did not return a str");
    return strip_trailing_space(std::move(text));
}

Ref TextDecoder::decode(std::string_view raw) const {
    bool ascii;
    std::string_view kept = ascii_field(raw, ascii);
    if (ascii && ascii_passthrough_)
        return Ref::check(PyUnicode_DecodeASCII(kept.data(), static_cast<Py_ssize_t>(kept.size()), "strict"));
    if (pairs_) {
        std::u32string cps;
        if (decode_pairs(kept, cps))
            return Ref::check(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, cps.data(), static_cast<Py_ssize_t>(cps.size())));
    }
    return decode_with_codec(kept);
}

bool TextDecoder::drops_bytes(std::string_view raw) const {
    bool ascii;
    std::string_view kept = ascii_field(raw, ascii);
    if (ascii && ascii_passthrough_) return false;
    std::u32string cps;
    if (pairs_ && decode_pairs(kept, cps)) return false;
    Ref text = Ref::steal(PyUnicode_Decode(kept.data(), static_cast<Py_ssize_t>(kept.size()), name_.c_str(), "strict"));
    if (text) return false;
    const bool dropped = PyErr_ExceptionMatches(PyExc_UnicodeDecodeError);
    PyErr_Clear();
    return dropped;
}

// Well-formed double-byte text straight to a JSON string literal, trailing
// whitespace removed; false (with out unchanged) when a byte pair is not in
// the table.
[[gnu::flatten]] static bool append_pairs_json(std::string& out, std::string_view kept, const PairTable& table) {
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
        const char32_t cp = table.at(c, c2);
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
    return pairs_ && append_pairs_json(out, kept, *pairs_);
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
    if (pairs_) {
        std::u32string cps;
        if (decode_pairs(kept, cps)) {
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

