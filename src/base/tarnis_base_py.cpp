// TarnisBase: the base class of the working classes, with the two helpers that
// turn fixed-width fields of MapGIS records into interpreter values.
#include <cstring>

#include "base/base_py.hpp"
#include "base/bytes_text.hpp"

namespace vz::py {

// Trailing whitespace as str.rstrip() sees it.
Ref strip_trailing_space(Ref text) {
    const Py_ssize_t n = PyUnicode_GET_LENGTH(text.get());
    // Walks the string's code units from the end with Py_UNICODE_ISSPACE, whatever the storage
    // width. The count left over is where the kept text ends.
    const Py_ssize_t end = with_code_units(text.get(), [](const auto* units, std::size_t size) {
        while (size > 0 && Py_UNICODE_ISSPACE(units[size - 1])) --size;
        return static_cast<Py_ssize_t>(size);
    });
    // Nothing to strip, so the same object is returned and no new string is built.
    if (end == n) return text;
    return Ref::check(PyUnicode_Substring(text.get(), 0, end));
}

namespace {

// The two spellings of the name that need no codec lookup (any other text,
// including one the codec lookup would refuse, takes the general path).
bool is_gb2312_name(PyObject* encoding) {
    // Comparing the data as raw bytes is only valid because PyUnicode_IS_ASCII guarantees one byte
    // per character. Other spellings such as "Gb2312" take the general path.
    if (!PyUnicode_IS_ASCII(encoding) || PyUnicode_GET_LENGTH(encoding) != 6) return false;
    const void* s = PyUnicode_DATA(encoding);
    return std::memcmp(s, "GB2312", 6) == 0 || std::memcmp(s, "gb2312", 6) == 0;
}

struct BytesToStrArgs {
    Arg data, encoding;
};
// The default "GB2312" is one of the two spellings the fast path in bytes_to_str recognises.
Declaration<BytesToStrArgs> bytes_to_str_decl{
    "src.vuzoduvo.TarnisBase.bytesToStr", Bound::Static,
    {req("data", Check::Bytes), opt("encoding", Check::Str, "GB2312")},
    "把定长文本字段解码为字符串。\n"
    "\n"
    "data：bytes（须为 bytes 本身）；在第一个 0x00 处截断，其后内容忽略；\n"
    "encoding：编码名（str），默认 GB2312，无法解码的字节被丢弃。\n"
    "返回去掉末尾空白后的 str（保留开头空白）。"};

struct BytesIntegerArgs {
    Arg data;
};
Declaration<BytesIntegerArgs> bytes_integer_decl{
    "src.vuzoduvo.TarnisBase.bytesInteger", Bound::Static,
    {req("data", Check::Bytes)},
    "把 data（bytes）的全部字节按小端序读成一个无符号整数并返回（int，非负）。"};

PyObject* bytes_to_str(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(bytes_to_str_decl.qualname(), [&]() -> PyObject* {
        auto a = bytes_to_str_decl.bind(args, nargs, kwnames);
        PyObject* data = a.data.obj;
        std::string_view field(PyBytes_AS_STRING(data), static_cast<std::size_t>(PyBytes_GET_SIZE(data)));
        std::string_view kept = vz::bytes::field_text(field);
        const auto len = static_cast<Py_ssize_t>(kept.size());
        Ref text;
        bool ascii = true;
        // No early exit: every byte is ANDed in, so ascii stays true only when all bytes are below
        // 0x80.
        for (unsigned char c : kept) ascii &= c < 0x80;
        if (ascii && is_gb2312_name(a.encoding.value())) {
            // GB2312 passes ASCII through unchanged: skip the codec lookup.
            text = Ref::check(PyUnicode_DecodeASCII(kept.data(), len, "strict"));
        } else {
            // Any other name, or non-ASCII data, goes through the codec registry with errors
            // "ignore", so undecodable bytes are dropped rather than raising. An encoding name the
            // registry does not know still raises.
            const char* name = PyUnicode_AsUTF8(a.encoding.value());
            if (!name) throw_error_set();
            text = Ref::check(PyUnicode_Decode(kept.data(), len, name, "ignore"));
            // A codec found by name may return something other than a str. It is refused here,
            // before strip_trailing_space reads the object as a str.
            if (!PyUnicode_Check(text.get())) raise(PyExc_TypeError, "decoder did not return a str");
        }
        return strip_trailing_space(std::move(text)).release();
    });
}

PyObject* bytes_integer(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(bytes_integer_decl.qualname(), [&]() -> PyObject* {
        auto a = bytes_integer_decl.bind(args, nargs, kwnames);
        std::string_view data(PyBytes_AS_STRING(a.data.obj), static_cast<std::size_t>(PyBytes_GET_SIZE(a.data.obj)));
        // When little_endian_u64 yields a value, that value becomes the int directly. Otherwise
        // the call below is int.from_bytes(data, "little"), which reads any number of bytes.
        if (auto v = vz::bytes::little_endian_u64(data)) return Ref::check(PyLong_FromUnsignedLongLong(*v)).release();
        PyObject* const from_bytes = interned<"from_bytes">();
        PyObject* const little = interned<"little">();
        // In the method-call form the receiver comes first, here the int type itself, followed by
        // the two arguments, so the count is 3.
        PyObject* call_args[] = {reinterpret_cast<PyObject*>(&PyLong_Type), a.data.obj, little};
        return Ref::check(PyObject_VectorcallMethod(from_bytes, call_args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr))
            .release();
    });
}

// method_end is the sentinel that ends the table, as the interpreter's method-definition arrays
// require.
PyMethodDef tarnis_methods[] = {
    method(bytes_to_str_decl, bytes_to_str),
    method(bytes_integer_decl, bytes_integer),
    method_end,
};

}  // namespace

// Builds the class from class_def, handing messenger to make_class as the class its docstring says
// it inherits from.
Ref add_tarnis_base_class(PyObject* module, PyObject* messenger) {
    static const ClassSpec class_def{"vuzoduvo.TarnisBase",
                                "TarnisBase()\n--\n\n"
                                "GIS 基类：本模块六个工作类的共同基类，继承 Messenger。\n\n"
                                "提供读取 MapGIS 二进制记录字段的静态方法 bytesToStr 与 bytesInteger。",
                                tarnis_methods, nullptr};
    return make_class(module, messenger, class_def);
}

}  // namespace vz::py
