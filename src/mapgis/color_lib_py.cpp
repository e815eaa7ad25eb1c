// MapGisColorLib: the colour library Pcolor.lib, colour numbers to CMYK, RGB
// and hexadecimal colours.
#include <algorithm>

#include "mapgis/common_py.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;

namespace {

// The class's private __ColorBuffer under Python name mangling. It holds the library body as
// bytes, or None when nothing was loaded, and both lookup and color_table_of read it by this exact
// name.
constexpr const char* kBufferAttr = "_MapGisColorLib__ColorBuffer";

// The interpreter's isspace is tested on every code unit. An empty string also counts as blank,
// since all_of over no units is true.
bool blank(PyObject* s) {
    return with_code_units(s, [](const auto* units, std::size_t n) {
        return std::all_of(units, units + n, [](Py_UCS4 c) { return Py_UNICODE_ISSPACE(c); });
    });
}

// MapGIS/Slib/Pcolor.lib below the folder of the installed module, else below
// the file-system root; the path found is made absolute with links resolved.
Ref default_library() {
    static PyObject* ospath = std_module("os.path");
    static PyObject* os = std_module("os");
    // A missing __file__ is not an error: the error is cleared and only the root folder is
    // searched.
    Ref file = Ref::steal(PyObject_GetAttrString(g_module, "__file__"));
    if (!file) PyErr_Clear();
    auto below = [&](PyObject* folder) {
        return Ref::check(PyObject_CallMethod(ospath, "join", "Osss", folder, "MapGIS", "Slib", "Pcolor.lib"));
    };
    auto exists = [&](PyObject* p) {
        Ref r = Ref::check(PyObject_CallMethod(ospath, "exists", "O", p));
        return check(PyObject_IsTrue(r.get())) == 1;
    };
    Ref found;
    // Example: a module file /opt/m/mod.so gives /opt/m/MapGIS/Slib/Pcolor.lib, which is tried
    // before the root's copy.
    if (file && PyUnicode_Check(file.get())) {
        Ref folder = Ref::check(PyObject_CallMethod(ospath, "dirname", "O", file.get()));
        Ref p = below(folder.get());
        if (exists(p.get())) found = std::move(p);
    }
    if (!found) {
        Ref sep = get_attr(os, "sep");
        Ref root = Ref::check(PyObject_CallMethod(ospath, "abspath", "O", sep.get()));
        Ref p = below(root.get());
        if (exists(p.get())) found = std::move(p);
    }
    // An empty Ref means no library was found; color_init then keeps the empty table.
    if (!found) return Ref();
    return Ref::check(PyObject_CallMethod(ospath, "realpath", "O", found.get()));
}

struct ColorLibArgs {
    Arg mapGisColorLib;
};
Declaration<ColorLibArgs> color_init_decl{
    "src.vuzoduvo.MapGisColorLib.__init__", Bound::Instance, {opt_or_none("mapGisColorLib", Check::Str)},
    "MapGIS 颜色库（Pcolor.lib）：把颜色号换算为 CMYK、RGB 与十六进制颜色。\n\n"
    "mapGisColorLib：颜色库文件路径（str）；为 None、空串或全是空白时，先在本模块所在文件夹下\n"
    "的 MapGIS/Slib/Pcolor.lib 查找，再在根目录下的同名路径查找。找不到或读不出时不报错，\n"
    "颜色表为空（count 为 0），每次查询都返回调用者给的默认颜色。"};

int color_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard_as<int>(color_init_decl.qualname(), -1, [&] {
        auto a = bind_init(color_init_decl, args, kwargs);
        // All three attributes are reset before any reading. A missing or unreadable library
        // therefore leaves PcolorLibFile None, count 0 and the buffer None.
        messenger_init_state(self);
        Ref path = Ref::borrow(a.mapGisColorLib.value());
        if (path.get() == Py_None || blank(path.get())) path = default_library();
        set_attr(self, "PcolorLibFile", Py_None);
        Ref zero = new_int(0);
        set_attr(self, "count", zero.get());
        set_attr(self, kBufferAttr, Py_None);
        // path is null when default_library found nothing; an empty string is treated the same.
        if (!path || PyUnicode_GET_LENGTH(path.get()) == 0) return 0;
        // A library that cannot be read leaves an empty table: nothing leaves here.
        try {
            if (!is_file(path.get())) return 0;
            auto src = open_source(path.get());
            // count is the body length divided by the record size, so a trailing partial record is
            // never counted.
            const std::string body = vm::ColorLib::read(*src).body();
            src->close();
            Ref buffer = Ref::check(PyBytes_FromStringAndSize(body.data(), static_cast<Py_ssize_t>(body.size())));
            set_attr(self, kBufferAttr, buffer.get());
            Ref count = new_int(static_cast<long long>(body.size() / vm::kColorRecordSize));
            set_attr(self, "count", count.get());
            set_attr(self, "PcolorLibFile", path.get());
        } catch (...) {
            PyErr_Clear();
            set_attr(self, "count", zero.get());
        }
        return 0;
    });
}

// The record of a known colour number, or none.
struct Lookup {
    Ref buffer;
    std::int64_t index = 0;
    bool known = false;
};

// Bounds are compared through the interpreter first, so int subclasses and bools compare as in
// Python. Only then is the overflow flag checked. Example: with count 10, index 0 or 11 is unknown
// and index 10 is known.
Lookup lookup(PyObject* self, PyObject* index) {
    Lookup l;
    const LongLong n = long_long_of(index);
    Ref count = get_attr(self, "count");
    // 1 <= index <= count, compared as the interpreter compares numbers.
    Ref one = new_int(1);
    if (check(PyObject_RichCompareBool(index, one.get(), Py_GE)) != 1) return l;
    if (check(PyObject_RichCompareBool(index, count.get(), Py_LE)) != 1) return l;
    if (n.overflow) return l;
    l.buffer = get_attr(self, kBufferAttr);
    if (!PyBytes_Check(l.buffer.get())) return l;
    // A buffer too short for the number is a table that cannot answer it.
    if (n.value > PyBytes_GET_SIZE(l.buffer.get()) / static_cast<Py_ssize_t>(vm::kColorRecordSize)) {
        static PyObject* structmod = std_module("struct");
        Ref empty = Ref::check(PyBytes_FromStringAndSize("", 0));
        Ref r = Ref::check(PyObject_CallMethod(structmod, "unpack", "sO", vm::layout::kColorBody, empty.get()));
        raise(PyExc_SystemError, "short colour record");
    }
    l.index = n.value;
    l.known = true;
    return l;
}

// Record n starts at byte (n - 1) * kColorRecordSize. lookup has already checked that it lies
// fully inside the buffer.
vm::ColorLib one_record(const Lookup& l) {
    // A one-record table holding the looked-up colour as number 1.
    const char* p = PyBytes_AS_STRING(l.buffer.get()) + (l.index - 1) * static_cast<std::int64_t>(vm::kColorRecordSize);
    return vm::ColorLib(std::string(p, vm::kColorRecordSize));
}

// The colour operations share their parameters but for the default colour.
struct ColorArgs {
    Arg index, defaultColor;
};
// The defaults are black: K at 100 in CMYK, and all zeros in RGB.
constexpr int kDefaultCmyk[] = {0, 0, 0, 100};
constexpr int kDefaultRgb[] = {0, 0, 0};
Declaration<ColorArgs> cmyk_decl{
    "src.vuzoduvo.MapGisColorLib.CMYK", Bound::Instance,
    {opt("index", Check::Int, 1), opt("defaultColor", Check::Tuple, kDefaultCmyk)},
    "按颜色号取 CMYK 颜色。\n\n"
    "index：颜色号（int，从 1 起）；defaultColor：颜色号无效或未载入颜色库时返回的元组。\n"
    "返回 (C, M, Y, K) 元组，各分量为 0～100 的整数。"};
Declaration<ColorArgs> rgb_decl{
    "src.vuzoduvo.MapGisColorLib.RGB", Bound::Instance,
    {opt("index", Check::Int, 1), opt("defaultColor", Check::Tuple, kDefaultRgb)},
    "按颜色号取 RGB 颜色。\n\n"
    "index：颜色号（int）；defaultColor：颜色号无效时返回的元组。\n"
    "返回 (R, G, B) 元组，各分量为 0～255 的整数。"};
Declaration<ColorArgs> hex_decl{
    "src.vuzoduvo.MapGisColorLib.HEX", Bound::Instance,
    {opt("index", Check::Int, 1), opt("defaultColor", Check::Str, "#000000")},
    "按颜色号取十六进制颜色文本。\n\n"
    "index：颜色号（int）；defaultColor：颜色号无效时返回的文本。\n"
    "返回形如 \"#RRGGBB\" 的字符串（大写十六进制）。"};

PyObject* cmyk(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(cmyk_decl.qualname(), [&]() -> PyObject* {
        auto a = cmyk_decl.bind(args, nargs, kwnames);
        Lookup l = lookup(self, a.index.value());
        // The caller's default object is returned as given, with a new reference, and its contents
        // are not checked.
        if (!l.known) return Py_NewRef(a.defaultColor.value());
        auto v = one_record(l).cmyk(1);
        return Ref::check(Py_BuildValue("(llll)", v[0], v[1], v[2], v[3])).release();
    });
}

PyObject* rgb(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(rgb_decl.qualname(), [&]() -> PyObject* {
        auto a = rgb_decl.bind(args, nargs, kwnames);
        Lookup l = lookup(self, a.index.value());
        if (!l.known) return Py_NewRef(a.defaultColor.value());
        auto v = one_record(l).rgb(1);
        return Ref::check(Py_BuildValue("(lll)", v[0], v[1], v[2])).release();
    });
}

PyObject* hex(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(hex_decl.qualname(), [&]() -> PyObject* {
        auto a = hex_decl.bind(args, nargs, kwnames);
        Lookup l = lookup(self, a.index.value());
        if (!l.known) return Py_NewRef(a.defaultColor.value());
        // hex fills exactly seven characters with no terminator, so the string is built from a
        // length-7 view.
        char h[7];
        one_record(l).hex(1, h);
        return new_str(std::string_view(h, 7)).release();
    });
}

PyMethodDef color_methods[] = {
    method(cmyk_decl, cmyk),
    method(rgb_decl, rgb),
    method(hex_decl, hex),
    method_end,
};

}  // namespace

// Other code uses this to get an instance's table. Missing attributes or wrong types give an empty
// table, and an unreadable count counts as 0.
vm::ColorLib color_table_of(PyObject* lib) {
    Ref buffer = Ref::steal(PyObject_GetAttrString(lib, kBufferAttr));
    Ref count = Ref::steal(PyObject_GetAttrString(lib, "count"));
    if (!buffer || !count) {
        PyErr_Clear();
        return vm::ColorLib();
    }
    if (!PyBytes_Check(buffer.get()) || !PyLong_Check(count.get())) return vm::ColorLib();
    long long n = PyLong_AsLongLong(count.get());
    if (n == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        n = 0;
    }
    std::int64_t records = PyBytes_GET_SIZE(buffer.get()) / static_cast<Py_ssize_t>(vm::kColorRecordSize);
    // count is clamped to the records the buffer really holds. Example: count 5 over a 3-record
    // buffer gives 3 records, and a negative count gives none.
    n = std::clamp<long long>(n, 0, records);
    return vm::ColorLib(std::string(PyBytes_AS_STRING(buffer.get()), static_cast<std::size_t>(n) * vm::kColorRecordSize));
}

Ref add_color_lib_class(PyObject* module, PyObject* base) {
    static const ClassSpec class_spec{
        "vuzoduvo.MapGisColorLib", color_init_decl.doc(), color_methods, color_init};
    Ref type = make_class(module, base, class_spec);
    Ref headl = new_str(vm::layout::kColorHead);
    Ref bodyl = new_str(vm::layout::kColorBody);
    // These names are the mangled forms that the class's own code reaches as __PcolorLibHead and
    // __PcolorLibBody.
    set_class_attr(type.get(), "_MapGisColorLib__PcolorLibHead", headl.get());
    set_class_attr(type.get(), "_MapGisColorLib__PcolorLibBody", bodyl.get());
    return type;
}

}  // namespace vz::py::mapgis
