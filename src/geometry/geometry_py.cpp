// Geometry: the class, its loader entry point and the operations on loaded
// geometries (GeoJSON and WKT output, axis swap, vertex listing).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/base_py.hpp"
#include "base/json_text.hpp"
#include "base/number_text.hpp"
#include "geometry/geometry_py.hpp"
#include "module.hpp"

namespace vz::py {
namespace {

using geometry::Code;
using geometry::for_each;
using geometry::RecursionGuard;
using vz::geometry::GeomType;

// wkt_of, Swapper and walk_coordinates raise this when the type does not fit what the dictionary
// holds; get_xy instead adds nothing in that case.
const char* const kInvalidGeometryType = "Invalid geometry type.";

// d["type"], raising the interpreter's KeyError when it is missing.
Ref type_item(PyObject* d) {
    // Made once in a static, so each lookup reuses the same key object.
    static PyObject* key = interned("type");
    return Ref::check(PyObject_GetItem(d, key));
}

// Only a result of 1 counts as true; the -1 error result goes through check.
bool truthy(PyObject* v) { return check(PyObject_IsTrue(v)) == 1; }

// What toWkt, swapXY and getXY read first: the geometry dictionary (loaded
// unless given as one), its "type" and its "coordinates".
struct Parts {
    // The dictionary, either the one given or the one produced by loading value.
    Ref g;
    Ref type;
    Ref coords;  // owned: the truth test of `type` may run code that changes the dictionary
    // The "type" value mapped by type_of; used to choose the nesting walked below.
    GeomType t;

    // Members are built in declaration order: g first, so type and coords read from it, and a
    // missing "type" raises KeyError before "coordinates" is looked up.
    explicit Parts(PyObject* value)
        : g(geometry::geometry_of(value)),
          type(type_item(g.get())),
          coords(Ref::borrow(geometry::dict_get(g.get(), "coordinates"))),
          t(geometry::type_of(type.get())) {}

    // The coordinates are present and the type is a true value.
    bool has_coordinates() const { return coords && truthy(type.get()); }
};

// The nesting of each type's coordinates: point(vertex) for a Point,
// points(list) for the vertex list of a MultiPoint, line(list) for a
// LineString and for every line or ring of the other types. Any other type is
// refused.
template <class Point, class Points, class Line>
void walk_coordinates(PyObject* coords, GeomType t, Point&& point, Points&& points, Line&& line) {
    auto each_line = [&](PyObject* l) { line(l); };
    switch (t) {
        case GeomType::Point: point(coords); break;
        case GeomType::MultiPoint: points(coords); break;
        case GeomType::LineString: line(coords); break;
        case GeomType::MultiLineString:
        // For these two types coords is a list of lines or rings, each handed to line.
        case GeomType::Polygon: for_each(coords, each_line); break;
        // A MultiPolygon nests one level more: each polygon is a list of rings.
        case GeomType::MultiPolygon: for_each(coords, [&](PyObject* p) { for_each(p, each_line); }); break;
        // A GeometryCollection that carries coordinates is refused here too.
        default: raise_exception(kInvalidGeometryType);
    }
}

// ---- dumps ----

// json.dumps(value, ensure_ascii=False, indent=4) for plain values. Anything
// else (subclasses, other objects, huge ints, very deep or circular values,
// strings with lone surrogates) makes it give up; the caller then lets the
// interpreter's own writer do the whole value, with its errors.
class IndentedJson {
public:
    // The text goes into a buffer kept between calls: large outputs would
    // otherwise pay for fresh pages on every call. No interpreter code runs
    // while writing, so the buffer cannot be entered twice.
    IndentedJson() : buf_(buffer()) {}

    // Returns false as soon as a value cannot be written byte for byte as json.dumps would; dumps
    // then drops the partial text and starts over with the interpreter's writer.
    bool write(PyObject* v, int level) {
        if (PyFloat_CheckExact(v)) {  // the common case in coordinates
            number(PyFloat_AS_DOUBLE(v));
            return true;
        }
        if (PyUnicode_CheckExact(v)) return string(v);
        if (v == Py_None) {
            put("null", 4);
            return true;
        }
        if (v == Py_True || v == Py_False) {
            if (v == Py_True) {
                put("true", 4);
            } else {
                put("false", 5);
            }
            return true;
        }
        // Exact ints only; one that does not fit in 64 bits makes integer return false.
        if (PyLong_CheckExact(v)) return integer(v);
        // Only containers count toward the depth, so scalars are written even at the cap; past 100
        // nested levels the writer gives up.
        if (level >= kMaxDepth) return false;
        if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
            // Tuples are written as lists, as json.dumps does.
            const bool list = PyList_CheckExact(v);
            const Py_ssize_t n = list ? PyList_GET_SIZE(v) : PyTuple_GET_SIZE(v);
            // Empty containers stay on one line, as json.dumps writes them with indent.
            if (n == 0) {
                put("[]", 2);
                return true;
            }
            put('[');
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (i) put(',');
                // The comma goes before the line break, so [1, 2] becomes "[\n    1,\n    2\n]".
                newline(level + 1);
                if (!write(list ? PyList_GET_ITEM(v, i) : PyTuple_GET_ITEM(v, i), level + 1)) return false;
            }
            newline(level);
            put(']');
            return true;
        }
        if (PyDict_CheckExact(v)) {
            if (PyDict_GET_SIZE(v) == 0) {
                put("{}", 2);
                return true;
            }
            put('{');
            Py_ssize_t pos = 0;
            PyObject* key;
            PyObject* value;
            bool first = true;
            // PyDict_Next walks in insertion order, the order json.dumps uses without sort_keys.
            while (PyDict_Next(v, &pos, &key, &value)) {
                if (!first) put(',');
                first = false;
                newline(level + 1);
                // Keys json.dumps would refuse or convert differently end the fast path, so its
                // own error or text results.
                if (!dict_key(key)) return false;
                put(": ", 2);
                if (!write(value, level + 1)) return false;
            }
            newline(level);
            put('}');
            return true;
        }
        return false;
    }

    // The view points into the shared buffer, so it is valid only until the next IndentedJson
    // writes.
    std::string_view text() const { return {buf_.data(), used_}; }
    // Lets dumps build a one-byte str directly when no non-ASCII string was written.
    bool ascii() const { return ascii_; }

private:
    // Also sets the length of the padding in newline.
    static constexpr int kMaxDepth = 100;

    static std::string& buffer() {
        static std::string b;
        // This runs when each writer is made: a buffer that grew past 16 MiB in the last call is
        // freed, and the next text grows it again from empty.
        if (b.size() > (std::size_t{16} << 20)) std::string().swap(b);  // do not hold on to huge ones
        return b;
    }

    // Room for k more bytes at the end of the text.
    char* room(std::size_t k) {
        // buf_.size() is the room made so far; used_ is the length of the text, which is always at
        // most that.
        if (used_ + k > buf_.size()) [[unlikely]] grow(k);
        return buf_.data() + used_;
    }
    // At least doubles and leaves 64 KiB spare, so a long run of puts costs amortised constant
    // time.
    [[gnu::noinline]] void grow(std::size_t k) { buf_.resize(std::max(buf_.size() * 2, used_ + k + 65536)); }
    void put(char c) {
        *room(1) = c;
        ++used_;
    }
    void put(const char* p, std::size_t k) {
        std::memcpy(room(k), p, k);
        used_ += k;
    }

    void newline(int level) {
        // One newline and 404 spaces: the deepest call, level 100, needs 401 bytes.
        static const std::string breaks = "\n" + std::string(4 * kMaxDepth + 4, ' ');
        // For level 2, n = 9: the newline and 8 spaces.
        const std::size_t n = static_cast<std::size_t>(level) * 4 + 1;
        if (n <= 32) {
            // A fixed-size copy compiles to a few moves; only n bytes count.
            std::memcpy(room(32), breaks.data(), 32);
            used_ += n;
        } else {
            put(breaks.data(), n);
        }
    }

    bool string(PyObject* s) {
        Py_ssize_t n = 0;
        // This fails on strings with lone surrogates; the error is cleared so that the
        // interpreter's writer handles the value.
        const char* p = PyUnicode_AsUTF8AndSize(s, &n);
        if (!p) {
            PyErr_Clear();
            return false;
        }
        if (ascii_ && !PyUnicode_IS_ASCII(s)) ascii_ = false;
        // scratch_ is reused across strings, so each one is quoted there before being copied into
        // the buffer.
        scratch_.clear();
        vz::text::append_json_string(scratch_, {p, static_cast<std::size_t>(n)});
        put(scratch_.data(), scratch_.size());
        return true;
    }

    bool integer(PyObject* v) {
        int overflow = 0;
        // On overflow the fast path gives up; the interpreter's writer prints the big int.
        const long long i = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (overflow) return false;
        // 24 bytes hold the longest 64-bit value, the 20 characters of the minimum.
        char text[24];
        const auto r = std::to_chars(text, text + sizeof text, i);
        put(text, static_cast<std::size_t>(r.ptr - text));
        return true;
    }

    void number(double x) {
        // x != x is true only for NaN; these three words are what json.dumps writes for non-finite
        // floats.
        if (x != x) {
            put("NaN", 3);
        } else if (x == HUGE_VAL) {
            put("Infinity", 8);
        } else if (x == -HUGE_VAL) {
            put("-Infinity", 9);
        } else {
            // The float's repr text, as json.dumps uses, written in place; the call returns its
            // length.
            used_ += vz::text::repr_double(x, room(vz::text::kReprMax));
        }
    }

    // Keys: str as they are; float, bool, None and int keys as their JSON text.
    bool dict_key(PyObject* k) {
        if (PyUnicode_CheckExact(k)) return string(k);
        // The key's text is written at mark first, then cut off and written again as a quoted
        // string.
        const std::size_t mark = used_;
        bool ok = true;
        if (PyFloat_CheckExact(k)) {
            number(PyFloat_AS_DOUBLE(k));
        } else if (k == Py_True || k == Py_False || k == Py_None) {
            const char* word = k == Py_True ? "true" : k == Py_False ? "false" : "null";
            put(word, std::strlen(word));
        } else if (PyLong_CheckExact(k)) {
            ok = integer(k);
        } else {
            ok = false;
        }
        if (!ok) return false;
        // A float key 1.5 becomes "1.5" in quotes, as json.dumps turns non-string keys into
        // strings.
        const std::string key(buf_.data() + mark, used_ - mark);
        used_ = mark;
        scratch_.clear();
        vz::text::append_json_string(scratch_, key);
        put(scratch_.data(), scratch_.size());
        return true;
    }

    std::string& buf_;
    std::size_t used_ = 0;
    std::string scratch_;
    bool ascii_ = true;
};

Ref dumps(PyObject* value) {
    Ref g = geometry::geometry_of(value);
    IndentedJson writer;
    if (writer.write(g.get(), 0)) {
        const std::string_view s = writer.text();
        const auto n = static_cast<Py_ssize_t>(s.size());
        if (!writer.ascii()) return Ref::check(PyUnicode_DecodeUTF8(s.data(), n, "strict"));
        // All-ASCII text fits a str of maximum character 127, so its bytes are copied straight in
        // without a UTF-8 decode.
        Ref text = Ref::check(PyUnicode_New(n, 127));
        std::memcpy(PyUnicode_DATA(text.get()), s.data(), s.size());
        return text;
    }
    // The fallback: the same value goes to the interpreter's json.dumps, with its own errors.
    static PyObject* json_dumps = geometry::json_function("dumps");
    static PyObject* kwnames = Ref::check(Py_BuildValue("(ss)", "ensure_ascii", "indent")).release();
    static PyObject* four = Ref::check(PyLong_FromLong(4)).release();
    // One positional argument, then the two keyword values in the order kwnames names them.
    PyObject* call[] = {g.get(), Py_False, four};
    return Ref::check(PyObject_Vectorcall(json_dumps, call, 1, kwnames));
}

// ---- toWkt ----

void append_str(std::string& out, PyObject* v) {
    // Gives the same text as str(): a float's repr and an int's decimal digits.
    if (PyFloat_CheckExact(v)) {
        vz::text::append_repr(out, PyFloat_AS_DOUBLE(v));
        return;
    }
    if (PyLong_CheckExact(v)) {
        int overflow = 0;
        const long long i = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (!overflow) {
            out += std::to_string(i);
            return;
        }
    }
    // Ints beyond 64 bits, bools, strings and any other objects go through str(), so True writes
    // "True".
    Ref s = Ref::check(PyObject_Str(v));
    geometry::Utf8 text(s.get());
    out += text.view;
}

// Values joined by one space.
void wkt_vertex(std::string& out, PyObject* vertex) {
    // A vertex [120.0, 38.0] becomes "120.0 38.0"; any third or fourth value is written too.
    for_each(vertex, [&](PyObject* v, Py_ssize_t i) {
        if (i) out += ' ';
        append_str(out, v);
    });
}

// "(" + items joined by "," + ")", each item written by f.
template <class F>
void wkt_list(std::string& out, PyObject* seq, F&& f) {
    out += '(';
    // A line [[0.0, 0.0], [1.0, 0.0]] becomes "(0.0 0.0,1.0 0.0)".
    for_each(seq, [&](PyObject* item, Py_ssize_t i) {
        if (i) out += ',';
        f(item);
    });
    out += ')';
}

void wkt_of(std::string& out, PyObject* value) {
    // Held for the whole call, since members of a collection recurse back into wkt_of.
    RecursionGuard guard(" while writing WKT");
    const Parts parts(value);
    const GeomType t = parts.t;
    if (parts.has_coordinates()) {
        PyObject* coords = parts.coords.get();
        // The body is written first, so an unknown type raises before anything reaches out.
        std::string body;
        auto vertex = [&](PyObject* v) { wkt_vertex(body, v); };
        auto line = [&](PyObject* l) { wkt_list(body, l, vertex); };
        auto polygon = [&](PyObject* p) { wkt_list(body, p, line); };
        switch (t) {
            case GeomType::Point:
                body += '(';
                wkt_vertex(body, coords);
                body += ')';
                break;
            case GeomType::MultiPoint:
            case GeomType::LineString: wkt_list(body, coords, vertex); break;
            case GeomType::MultiLineString:
            case GeomType::Polygon: wkt_list(body, coords, line); break;
            case GeomType::MultiPolygon: wkt_list(body, coords, polygon); break;
            default: raise_exception(kInvalidGeometryType);
        }
        // ASCII letters are raised to capitals, so "LineString" becomes "LINESTRING".
        for (char c : vz::geometry::type_name(t)) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
        out += ' ';
        out += body;
        return;
    }
    // Without usable coordinates only a GeometryCollection with an exact list of members is
    // written; anything else is refused.
    PyObject* geometries = geometry::dict_get(parts.g.get(), "geometries");
    if (geometries && t == GeomType::GeometryCollection && PyList_CheckExact(geometries)) {
        // Owned for the loop, for the same reason as coords in Parts.
        Ref hold = Ref::borrow(geometries);
        std::string body;
        for_each(geometries, [&](PyObject* member, Py_ssize_t i) {
            if (i) body += ',';
            // Each member goes through Parts, so it may itself be a dictionary or a value to load.
            wkt_of(body, member);
        });
        out += "GEOMETRYCOLLECTION (";
        out += body;
        out += ')';
        return;
    }
    raise_exception(kInvalidGeometryType);
}

// ---- swapXY ----

// Swaps the first two values of each vertex object once, however often the
// object appears (a ring closed by loads holds its first vertex twice).
class Swapper {
public:
    void vertex(PyObject* v) {
        // Vertex objects are keyed by address; a repeat, such as a closing vertex that loads
        // appended as the first object again, is skipped so it is not swapped back.
        if (!seen_.insert(v).second) return;
        held_.push_back(Ref::borrow(v));
        // For exact lists the two slots exchange their references directly; the list still owns
        // both, so no counts change.
        if (PyList_CheckExact(v) && PyList_GET_SIZE(v) >= 2) {
            PyObject* x = PyList_GET_ITEM(v, 0);
            PyList_SET_ITEM(v, 0, PyList_GET_ITEM(v, 1));
            PyList_SET_ITEM(v, 1, x);
            return;
        }
        // Other vertices use item reads and writes, which may run their own code.
        static PyObject* zero = PyLong_FromLong(0);
        static PyObject* one = PyLong_FromLong(1);
        // Both values are read before either is written, so the second write does not see the
        // first.
        Ref a = Ref::check(PyObject_GetItem(v, one));
        Ref b = Ref::check(PyObject_GetItem(v, zero));
        check(PyObject_SetItem(v, zero, a.get()));
        check(PyObject_SetItem(v, one, b.get()));
    }

    Ref geometry(PyObject* value) {
        RecursionGuard guard(" while swapping coordinates");
        Parts parts(value);
        const GeomType t = parts.t;
        if (parts.has_coordinates()) {
            auto one = [&](PyObject* v) { vertex(v); };
            auto every = [&](PyObject* list) { for_each(list, one); };
            walk_coordinates(parts.coords.get(), t, one, every, every);
            // Returns the dictionary itself, changed in place.
            return std::move(parts.g);
        }
        PyObject* geometries = geometry::dict_get(parts.g.get(), "geometries");
        if (geometries) {
            if (t != GeomType::GeometryCollection || !PyList_CheckExact(geometries)) {
                raise_exception(kInvalidGeometryType);
            }
            Ref hold = Ref::borrow(geometries);
            // The returned member is dropped because its dictionary was changed in place.
            for_each(geometries, [&](PyObject* member, Py_ssize_t) { Ref r = geometry(member); });
            return std::move(parts.g);
        }
        raise_exception(kInvalidGeometryType);
    }

private:
    std::unordered_set<PyObject*> seen_;
    std::vector<Ref> held_;  // keeps every swapped vertex alive, so addresses stay unique
};

// ---- getXY ----

void get_xy(PyObject* value, bool endpoint, PyObject* out) {
    RecursionGuard guard(" while listing vertices");
    const Parts parts(value);
    // Each vertex is copied to a tuple of all its values.
    auto add = [&](PyObject* v) {
        Ref tuple = Ref::check(PySequence_Tuple(v));
        check(PyList_Append(out, tuple.get()));
    };
    // With endpoint set, each line or ring gives its first and last items, so a closed ring of 5
    // vertices adds 2 equal tuples.
    auto line = [&](PyObject* l) {
        if (endpoint) {
            static PyObject* zero = PyLong_FromLong(0);
            static PyObject* last = PyLong_FromLong(-1);
            Ref a = Ref::check(PyObject_GetItem(l, zero));
            Ref b = Ref::check(PyObject_GetItem(l, last));
            add(a.get());
            add(b.get());
        } else {
            for_each(l, add);
        }
    };
    if (parts.has_coordinates()) {
        // MultiPoint goes through the list lambda, not line, so endpoint never trims it.
        walk_coordinates(parts.coords.get(), parts.t, add, [&](PyObject* list) { for_each(list, add); }, line);
        return;
    }
    // A dictionary with neither usable coordinates nor a collection list adds nothing and raises
    // nothing.
    PyObject* geometries = geometry::dict_get(parts.g.get(), "geometries");
    if (geometries && parts.t == GeomType::GeometryCollection && PyList_CheckExact(geometries)) {
        Ref hold = Ref::borrow(geometries);
        for_each(geometries, [&](PyObject* member, Py_ssize_t) { get_xy(member, endpoint, out); });
    }
}

// ---- entry points ----

PyObject* loads(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<2> sig{"loads", Bound::Class, {req("coordinates"), opt_or_none("code", Check::Int)}};
    return guard("src.vuzoduvo.Geometry.loads", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        // Without code, or with None, the default code is used.
        const Code code = a.given(1) ? Code::of(a[1]) : Code::default_code();
        return geometry::load(a[0], code).release();
    });
}

PyObject* dumps_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<1> sig{"dumps", Bound::Class, {req("geometry")}};
    return guard("src.vuzoduvo.Geometry.dumps", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        return dumps(a[0]).release();
    });
}

PyObject* to_wkt(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<1> sig{"toWkt", Bound::Class, {req("geometry")}};
    return guard("src.vuzoduvo.Geometry.toWkt", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        std::string out;
        wkt_of(out, a[0]);
        return geometry::str_of(out).release();
    });
}

PyObject* swap_xy(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<1> sig{"swapXY", Bound::Class, {req("geometry")}};
    return guard("src.vuzoduvo.Geometry.swapXY", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        Swapper swapper;
        return swapper.geometry(a[0]).release();
    });
}

PyObject* get_xy_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static Signature<2> sig{"getXY", Bound::Class, {req("geometry"), opt("endpoint")}};
    return guard("src.vuzoduvo.Geometry.getXY", [&]() -> PyObject* {
        auto a = sig.bind(args, nargs, kwnames);
        // endpoint defaults to true; a given value is read by its truth.
        const bool endpoint = a.given(1) ? truthy(a[1]) : true;
        Ref out = Ref::check(PyList_New(0));
        get_xy(a[0], endpoint, out.get());
        return out.release();
    });
}

// Each docstring starts with a signature line and "--", the form the interpreter reads as the text
// signature.
PyMethodDef geometry_methods[] = {
    class_method("loads", loads,
                 "loads($cls, /, coordinates, code=-1)\n--\n\n"
                 "把几何坐标读成 GeoJSON 几何字典并返回（新的 dict，键 type 在前）。\n\n"
                 "coordinates：自由坐标文本（逗号、全角逗号或空白分隔的数字，两两成对）、WKT 文本、\n"
                 "GeoJSON 文本，或 GeoJSON 的列表/字典。列表与字典就地清理：删除相邻重复顶点\n"
                 "（按 repr(顶点[:2]) 比较，转换前）、闭合面环（追加同一个首顶点对象）、x 与 y 转为 float，\n"
                 "其余坐标值保持原样。\n"
                 "code：-1 或 None 自动识别；0 点族（Point、MultiPoint）；1 线族（LineString、\n"
                 "MultiLineString）；2 面族（Polygon、MultiPolygon）；GeometryCollection 在任何 code 下都接受。\n\n"
                 "实现约定：WKT 接受 POINT ( 1 2 ) 这类括号内带空白的写法、标准的 MULTIPOINT ((1 2), (3 4))\n"
                 "以及环之间逗号后带空白的 MULTIPOLYGON；以 { 开头的文本按 GeoJSON 读取；\n"
                 "GEOMETRYCOLLECTION 内嵌套的 GEOMETRYCOLLECTION 作为嵌套成员保留，成员的 Z/M/ZM 维度词被忽略；\n"
                 "没有 coordinates 的 GeoJSON Point 报 \"Invalid [coordinates] parameter.\"；\n"
                 "类名为七种几何类型名之一的其它对象（如其它几何库的对象）若有 __geo_interface__ 映射，\n"
                 "则读取该映射（元组转为列表），否则报 \"[类名] is not a valid type in [coordinates] parameter.\"。\n"
                 "数字须符合 JSON 数字语法（另接受 NaN、Infinity、-Infinity），否则抛出 json.JSONDecodeError。"),
    class_method("dumps", dumps_entry,
                 "dumps($cls, /, geometry)\n--\n\n"
                 "把几何写成缩进 4 格的 GeoJSON 文本（str，非 ASCII 字符原样输出），\n"
                 "与 json.dumps(geometry, ensure_ascii=False, indent=4) 逐字节相同。\n\n"
                 "geometry：dict 原样使用（不检查、不清理）；其它值先经 loads 读取。"),
    class_method("toWkt", to_wkt,
                 "toWkt($cls, /, geometry)\n--\n\n"
                 "把几何写成 WKT 文本（str），如 POINT (120.0 38.0)、POLYGON ((0.0 0.0,1.0 0.0,1.0 1.0,0.0 0.0))。\n\n"
                 "geometry：dict 原样使用；其它值先经 loads 读取。数值用 str() 转换，逗号后无空格，\n"
                 "不写 Z/M 标记；GeometryCollection 的成员逐个递归输出。类型无效时报 \"Invalid geometry type.\"。"),
    class_method("swapXY", swap_xy,
                 "swapXY($cls, /, geometry)\n--\n\n"
                 "就地交换每个顶点的前两个值（如纬度、经度顺序的数据），返回该几何字典本身。\n\n"
                 "geometry：dict 原样使用并就地修改；其它值先经 loads 读取为新字典。\n"
                 "同一个顶点对象只交换一次（loads 闭合的环首尾是同一个列表）。z、m 值保持不动。"),
    class_method("getXY", get_xy_entry,
                 "getXY($cls, /, geometry, endpoint=True)\n--\n\n"
                 "收集顶点，返回新的 list，每个顶点复制为包含全部值的 tuple。\n\n"
                 "geometry：dict 原样使用；其它值先经 loads 读取。\n"
                 "endpoint：为真时线与环只取首、尾两个顶点；为假时取全部顶点（MultiPoint 总是取全部）。"),
    method_end,
};

}  // namespace

void add_geometry_class(PyObject* module, PyObject* tarnis_base) {
    // Static, so the spec and its strings stay valid for the life of the process.
    static const ClassSpec geometry_class{"vuzoduvo.Geometry",
                                "Geometry()\n--\n\n"
                                "几何对象：把自由坐标文本、WKT、GeoJSON、列表与字典读成 GeoJSON 几何，并输出为 GeoJSON 或 WKT。\n\n"
                                "不保存状态，通过类方法 loads、dumps、toWkt、swapXY、getXY 使用。",
                                geometry_methods, init_without_arguments};
    make_class(module, tarnis_base, geometry_class);
}

}  // namespace vz::py
