// Geometry.loads: turns free text, WKT, GeoJSON text, lists and dictionaries
// into a GeoJSON geometry dictionary.
//
// Lists and dictionaries given by the caller are cleaned in place (neighbour
// duplicates deleted, rings closed with the very same first vertex object, x
// and y converted with float()), so this file works on interpreter objects.
// Texts are scanned by the core (geometry_free_text.hpp, geometry_wkt.hpp);
// their number tokens become floats and ints here, and any token that is not a
// plain JSON number sends the JSON text of the tokens to the interpreter's JSON
// reader, so results and errors are the reader's own. Both kinds of input are
// checked and cleaned by the one set of rules in geometry_clean.hpp.
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "capi/args.hpp"
#include "capi/types.hpp"
#include "geometry/geometry_clean.hpp"
#include "geometry/geometry_free_text.hpp"
#include "geometry/geometry_json.hpp"
#include "geometry/geometry_messages.hpp"
#include "geometry/geometry_py.hpp"
#include "geometry/geometry_wkt.hpp"

namespace vz::py::geometry {

using vz::geometry::GeomType;
using vz::geometry::Number;
using vz::geometry::NumberKind;
using vz::geometry::Shape;
using vz::geometry::TokenTree;
using vz::geometry::WktText;
namespace message = vz::geometry::message;

namespace {

constexpr const char* kLoads = "src.vuzoduvo.Geometry.loads";

// ---- small interpreter helpers ----

// json.loads(text); on failure the error gets a traceback entry for `where`.
Ref json_loads(PyObject* text, const char* where) {
    static PyObject* loads = json_function("loads");
    PyObject* r = PyObject_CallOneArg(loads, text);
    if (!r) {
        if (where) add_traceback(where);
        throw_error_set();
    }
    return Ref::steal(r);
}

std::string text_of(PyObject* value) {
    Ref s = Ref::check(PyObject_Str(value));
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(s.get(), &n);
    if (!p) throw_error_set();
    return std::string(p, static_cast<std::size_t>(n));
}

[[noreturn]] void code_error(const Code& code, const char* allowed) {
    raise_exception("[" + text_of(code.obj) + "] should be one of [" + allowed + "] in [code] parameter.");
}

void code_check(const Code& code, long long other, const char* allowed) {
    if (!(code.none || code.is(-1) || code.is(other))) code_error(code, allowed);
}

// x[i] as the interpreter's subscription does it.
Ref item_at(PyObject* seq, Py_ssize_t i) {
    if (PyList_CheckExact(seq)) {
        const Py_ssize_t n = PyList_GET_SIZE(seq);
        if (i < 0) i += n;
        if (i >= 0 && i < n) return Ref::borrow(PyList_GET_ITEM(seq, i));
    }
    Ref index = Ref::check(PyLong_FromSsize_t(i));
    return Ref::check(PyObject_GetItem(seq, index.get()));
}

Py_ssize_t size_of(PyObject* seq) {
    if (PyList_CheckExact(seq)) return PyList_GET_SIZE(seq);
    const Py_ssize_t n = PyObject_Size(seq);
    if (n < 0) throw_error_set();
    return n;
}

// ---- printed forms of vertices ----

// Reads a value whose printed form the binding can compare without the
// interpreter: an exact float, or an exact int that fits in 64 bits.
bool plain_of(PyObject* v, Number& n) {
    if (PyFloat_CheckExact(v)) {
        n.kind = NumberKind::Float;
        n.f = PyFloat_AS_DOUBLE(v);
        return true;
    }
    if (PyLong_CheckExact(v)) {
        const LongLong i = long_long_of(v);
        if (i.overflow) return false;
        n.i = i.value;
        n.kind = NumberKind::Int;
        return true;
    }
    return false;
}

bool same_plain(PyObject* a, PyObject* b, bool& decided) {
    Number x, y;
    decided = plain_of(a, x) && plain_of(b, y);
    return decided && vz::geometry::same_printed(x, y);
}

bool same_repr(PyObject* a, PyObject* b) {
    Ref ra = Ref::check(PyObject_Repr(a));
    Ref rb = Ref::check(PyObject_Repr(b));
    return check(PyObject_RichCompareBool(ra.get(), rb.get(), Py_EQ)) == 1;
}

// The key of neighbour duplicate removal: repr(vertex[:2]).
struct VertexKey {
    Ref vertex;
    bool plain = false;
    int count = 0;
    Number items[2];
    Ref text;  // the repr, computed when the plain form cannot decide

    void make_text() {
        if (text) return;
        static PyObject* two = PyLong_FromLong(2);
        static PyObject* head = Ref::check(PySlice_New(nullptr, two, nullptr)).release();
        Ref slice = Ref::check(PyObject_GetItem(vertex.get(), head));
        text = Ref::check(PyObject_Repr(slice.get()));
    }
};

// The caller's lists and dictionaries as the cleaning rules see them: nodes
// are the interpreter's objects, changed in place.
struct ListStorage {
    using Key = VertexKey;

    template <class F>
    void for_each(PyObject* seq, F&& f) {
        vz::py::geometry::for_each(seq, f);
    }

    Key key_of(PyObject* vertex) {
        Key k;
        k.vertex = Ref::borrow(vertex);
        if (PyList_CheckExact(vertex)) {
            const Py_ssize_t n = PyList_GET_SIZE(vertex);
            k.count = static_cast<int>(n < 2 ? n : 2);
            k.plain = true;
            for (int j = 0; j < k.count && k.plain; ++j) k.plain = plain_of(PyList_GET_ITEM(vertex, j), k.items[j]);
        }
        if (!k.plain) k.make_text();
        return k;
    }

    bool same_key(Key& a, Key& b) {
        if (a.plain && b.plain) {
            if (a.count != b.count) return false;
            for (int j = 0; j < a.count; ++j) {
                if (!vz::geometry::same_printed(a.items[j], b.items[j])) return false;
            }
            return true;
        }
        a.make_text();
        b.make_text();
        return check(PyObject_RichCompareBool(a.text.get(), b.text.get(), Py_EQ)) == 1;
    }

    void erase(PyObject* line, const std::vector<std::size_t>& marked) {
        if (PyList_CheckExact(line)) {
            // One pass instead of one deletion per mark; the list ends the same.
            const Py_ssize_t n = PyList_GET_SIZE(line);
            Ref kept = Ref::check(PyList_New(0));
            std::size_t m = 0;
            for (Py_ssize_t i = 0; i < n; ++i) {
                if (m < marked.size() && marked[m] == static_cast<std::size_t>(i)) {
                    ++m;
                    continue;
                }
                check(PyList_Append(kept.get(), PyList_GET_ITEM(line, i)));
            }
            check(PyList_SetSlice(line, 0, n, kept.get()));
            return;
        }
        // Highest first, so that the positions still to delete stay valid.
        for (auto it = marked.rbegin(); it != marked.rend(); ++it) {
            Ref i = Ref::check(PyLong_FromSsize_t(static_cast<Py_ssize_t>(*it)));
            check(PyObject_DelItem(line, i.get()));
        }
    }

    std::size_t size(PyObject* line) { return static_cast<std::size_t>(size_of(line)); }
    Ref first(PyObject* line) { return item_at(line, 0); }
    Ref last(PyObject* line) { return item_at(line, -1); }

    // repr(a) == repr(b) for two whole vertices.
    bool same_vertex(const Ref& first, const Ref& last) {
        PyObject* a = first.get();
        PyObject* b = last.get();
        if (a == b) return true;
        if (PyList_CheckExact(a) && PyList_CheckExact(b)) {
            const Py_ssize_t n = PyList_GET_SIZE(a);
            bool decided = true;
            bool same = n == PyList_GET_SIZE(b);
            for (Py_ssize_t j = 0; j < n && decided && same; ++j) {
                same = same_plain(PyList_GET_ITEM(a, j), PyList_GET_ITEM(b, j), decided);
            }
            if (decided) return same;
        }
        return same_repr(a, b);
    }

    void append(PyObject* line, const Ref& vertex) {
        if (PyList_CheckExact(line)) {
            check(PyList_Append(line, vertex.get()));
        } else {
            PyObject* const append = interned<"append">();
            Ref r = Ref::check(PyObject_CallMethodOneArg(line, append, vertex.get()));
        }
    }

    // x and y (those present) replaced by float(value), in place. The point
    // converter takes exactly a list: any other vertex is refused with the
    // argument check's TypeError.
    void float_xy(PyObject* vertex) {
        if (!PyList_CheckExact(vertex)) {
            try {
                check_arg_type(vertex, "vertex", Check::List, false);
            } catch (const PyErrorAlreadySet&) {
                add_traceback("src.vuzoduvo.Geometry.loads.setPoint");
                throw;
            }
        }
        for (Py_ssize_t j = 0; j < 2 && j < PyList_GET_SIZE(vertex); ++j) {
            PyObject* item = PyList_GET_ITEM(vertex, j);
            if (PyFloat_CheckExact(item)) continue;
            Ref f = Ref::check(PyNumber_Float(item));
            check(PyList_SetItem(vertex, j, f.release()));
        }
    }

    std::size_t vertex_size(PyObject* vertex) { return static_cast<std::size_t>(PyList_GET_SIZE(vertex)); }
};

// The code check of a type: a point type needs code None, -1 or 0, a line
// type None, -1 or 1, a polygon type None, -1 or 2. Other types are refused
// later, whatever the code.
void check_code(GeomType type, const Code& code) {
    switch (type) {
        case GeomType::Point:
        case GeomType::MultiPoint: code_check(code, 0, "-1,0"); break;
        case GeomType::LineString:
        case GeomType::MultiLineString: code_check(code, 1, "-1,1"); break;
        case GeomType::Polygon:
        case GeomType::MultiPolygon: code_check(code, 2, "-1,2"); break;
        default: break;
    }
}

// {"type": type, "coordinates": coords}.
Ref type_and_coordinates(PyObject* type, PyObject* coords) {
    Dict result;
    result.set(interned<"type">(), type);
    result.set(interned<"coordinates">(), coords);
    return std::move(result.d);
}

// Checking and cleaning by type; returns {"type": type, "coordinates": coords}.
Ref finish(PyObject* type, PyObject* coords, const Code& code) {
    const GeomType t = type ? type_of(type) : GeomType::Unknown;
    check_code(t, code);
    // A GeoJSON Point without coordinates has nothing to load. Other types
    // walk the missing list as None and fail with the interpreter's TypeError.
    if (t == GeomType::Point && (!coords || !PyList_CheckExact(coords))) raise_exception(message::kInvalidCoordinates);
    PyObject* c = coords ? coords : Py_None;
    ListStorage storage;
    vz::geometry::clean_geometry(storage, c, t);
    return type_and_coordinates(type, c);
}

// Depth of a list from its first elements, counting at most `cap` levels:
// 1 when the first element is not a list, 2 when its first element is not, ...
int depth_of(PyObject* list, int cap) {
    Ref x = Ref::borrow(list);
    for (int d = 1; d < cap; ++d) {
        Ref first = Ref::check(PySequence_GetItem(x.get(), 0));
        if (!PyList_CheckExact(first.get())) return d;
        x = std::move(first);
    }
    return cap;
}

Ref collection(Ref members) {
    Dict result;
    result.set(interned<"type">(), type_name_object(GeomType::GeometryCollection));
    result.set(interned<"geometries">(), members.get());
    return std::move(result.d);
}

// ---- lists and dictionaries ----

Ref load_object(PyObject* value, const Code& code) {
    PyObject* type = nullptr;
    PyObject* coords = value;
    if (PyDict_CheckExact(value)) {
        coords = dict_get(value, "coordinates");
        if (coords) {
            if (!PyList_CheckExact(coords)) raise_exception(message::kShouldBeList);
            type = dict_get(value, "type");
        } else if (PyObject* geometries = dict_get(value, "geometries")) {
            if (!PyList_Check(geometries)) raise_exception(message::kShouldBeList);
            Ref hold = Ref::borrow(geometries);
            Ref members = Ref::check(PyList_New(0));
            const Code fallback = Code::default_code();
            for_each(geometries, [&](PyObject* member) {
                if (!PyDict_Check(member)) raise_exception(message::kShouldBeDict);
                Ref loaded = load(member, fallback);
                check(PyList_Append(members.get(), loaded.get()));
            });
            return collection(std::move(members));
        } else {
            raise_exception(message::kNoCoordinates);
        }
    }
    Ref hold_type = Ref::borrow(type);
    Ref hold_coords = Ref::borrow(coords);
    if (!type) {
        switch (depth_of(coords, 5)) {
            case 1:
                if (PyList_GET_SIZE(coords) < 2) raise_exception(message::kDimension);
                code_check(code, 0, "-1,0");
                type = type_name_object(GeomType::Point);
                break;
            case 2:
                if (code.is(0)) {
                    type = type_name_object(GeomType::MultiPoint);
                } else if (code.is(1) || code.is(-1)) {
                    type = type_name_object(GeomType::LineString);
                } else {
                    code_error(code, "-1,0,1");
                }
                break;
            case 3:
                if (code.is(1)) {
                    type = type_name_object(GeomType::MultiLineString);
                } else if (code.is(2) || code.is(-1)) {
                    type = type_name_object(GeomType::Polygon);
                } else {
                    code_error(code, "-1,1,2");
                }
                break;
            case 4:
                type = type_name_object(GeomType::MultiPolygon);
                break;
            default:
                raise_exception(message::kInvalidCoordinates);
        }
    }
    return finish(type, coords, code);
}

// ---- texts ----

std::string upper_of(std::string_view word) {
    Ref s = str_of(word);
    PyObject* const upper = interned<"upper">();
    Ref u = Ref::check(PyObject_CallMethodNoArgs(s.get(), upper));
    Utf8 bytes(u.get());
    return std::string(bytes.view);
}

Ref number_object(const vz::geometry::Number& n) {
    if (n.kind == NumberKind::Int) return Ref::check(PyLong_FromLongLong(n.i));
    return Ref::check(PyFloat_FromDouble(n.f));
}

// Lists of the cleaned vertices: x and y as floats, further values as given,
// a ring's closing vertex the very object of its first vertex.
Ref build_clean(const vz::geometry::CleanCoords& c, const std::vector<vz::geometry::Number>& numbers) {
    std::size_t next = 0;
    Ref ring_first;
    auto vertex = [&]() {
        const vz::geometry::CleanVertex& v = c.vertices[next++];
        if (v.closes) return ring_first.dup();
        Ref list = Ref::check(PyList_New(v.count));
        for (std::uint32_t k = 0; k < v.count; ++k) {
            const vz::geometry::Number& n = numbers[v.first + k];
            PyObject* item;
            if (k < 2) {
                item = PyFloat_FromDouble(n.kind == NumberKind::Int ? static_cast<double>(n.i) : n.f);
                if (!item) throw_error_set();
            } else {
                item = number_object(n).release();
            }
            PyList_SET_ITEM(list.get(), k, item);
        }
        return list;
    };
    auto line = [&](std::size_t count) {
        Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(count)));
        for (std::size_t k = 0; k < count; ++k) {
            Ref v = vertex();
            if (k == 0) ring_first = v.dup();
            PyList_SET_ITEM(list.get(), k, v.release());
        }
        return list;
    };
    if (c.depth == 1) return vertex();
    if (c.depth == 2) return line(c.vertices.size());
    std::size_t l = 0;
    auto lines = [&](std::size_t count) {
        Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(count)));
        for (std::size_t k = 0; k < count; ++k) PyList_SET_ITEM(list.get(), k, line(c.line_sizes[l++]).release());
        return list;
    };
    if (c.depth == 3) return lines(c.line_sizes.size());
    Ref polygons = Ref::check(PyList_New(static_cast<Py_ssize_t>(c.poly_sizes.size())));
    for (std::size_t p = 0; p < c.poly_sizes.size(); ++p) {
        PyList_SET_ITEM(polygons.get(), p, lines(c.poly_sizes[p]).release());
    }
    return polygons;
}

// The traceback entry of a JSON error in WKT coordinates: the loader's step
// that reads coordinates of that nesting depth.
const char* reader_step(int depth) {
    switch (depth) {
        case 1: return "src.vuzoduvo.Geometry.loads.getPoint";
        case 2: return "src.vuzoduvo.Geometry.loads.getLineString";
        case 3: return "src.vuzoduvo.Geometry.loads.getPolygon";
        default: return "src.vuzoduvo.Geometry.loads.getMultiPolygon";
    }
}

// A text geometry; `where` is the traceback entry of a JSON error in its
// tokens. Tokens that are all JSON numbers are checked and cleaned natively;
// otherwise the JSON reader reads the tokens' JSON text and the lists are
// cleaned like any other.
Ref load_shape(const Shape& shape, const char* where, const Code& code) {
    const TokenTree& tree = shape.coords;
    PyObject* type = type_name_object(shape.type);
    if (!shape.point_json.empty()) {
        // The reader refuses the text (it starts "[," or ends ",]").
        Ref coords = json_loads(str_of(shape.point_json).get(), where);
        return finish(type, coords.get(), code);
    }
    for (const auto& n : tree.numbers) {
        if (n.kind == NumberKind::Other) {
            const std::string json = tree.json_text();
            Ref coords = json_loads(str_of(json).get(), where);
            return finish(type, coords.get(), code);
        }
    }
    check_code(shape.type, code);
    const vz::geometry::CleanCoords clean = vz::geometry::clean_coordinates(tree, shape.type);
    return type_and_coordinates(type, build_clean(clean, tree.numbers).get());
}

Ref load_wkt(const WktText& doc, std::size_t begin, std::size_t end, int mode, const Code& code);

// A member of a WKT collection, loaded as loads(member text) would load it.
Ref load_member(const WktText& doc, std::pair<std::size_t, std::size_t> span) {
    RecursionGuard guard(" while loading a geometry collection");
    const Code fallback = Code::default_code();
    if (doc.has_paren_pair(span.first, span.second)) {
        return load_wkt(doc, span.first, span.second, vz::geometry::kRecognise, fallback);
    }
    const Shape shape = vz::geometry::load_free_text(doc.text().substr(span.first, span.second - span.first),
                                                     vz::geometry::kRecognise);
    return load_shape(shape, kLoads, fallback);
}

Ref load_wkt(const WktText& doc, std::size_t begin, std::size_t end, int mode, const Code& code) {
    const Shape shape = doc.load(begin, end, mode, upper_of);
    if (shape.type == GeomType::GeometryCollection) {
        Ref members = Ref::check(PyList_New(0));
        for (auto span : shape.members) {
            Ref loaded = load_member(doc, span);
            check(PyList_Append(members.get(), loaded.get()));
        }
        return collection(std::move(members));
    }
    return load_shape(shape, reader_step(shape.coords.depth), code);
}

// The family member a fixed code chooses from the depth of a list.
PyObject* family_type(PyObject* list, int mode) {
    switch (mode) {
        case 0: return type_name_object(depth_of(list, 2) == 1 ? GeomType::Point : GeomType::MultiPoint);
        case 1: {
            const int d = depth_of(list, 4);
            return d == 2 ? type_name_object(GeomType::LineString)
                 : d == 3 ? type_name_object(GeomType::MultiLineString)
                          : nullptr;
        }
        default: {
            const int d = depth_of(list, 5);
            return d == 3 ? type_name_object(GeomType::Polygon)
                 : d == 4 ? type_name_object(GeomType::MultiPolygon)
                          : nullptr;
        }
    }
}

// Builds the interpreter values of a JSON text as the interpreter's reader
// would: lists, dicts (a repeated key keeps its first place and its last
// value), str, int, float, True, False, None.
class ValueBuilder : public vz::geometry::JsonHandler {
public:
    Ref result() { return std::move(result_); }

    bool begin_array() override { return open(Ref::check(PyList_New(0))); }
    bool begin_object() override { return open(Ref::check(PyDict_New())); }
    bool end_array() override { return close(); }
    bool end_object() override { return close(); }
    bool key(std::string_view utf8) override {
        keys_.back() = key_object(utf8);
        return true;
    }
    bool string(std::string_view utf8) override { return add(str_of(utf8)); }
    bool number(const vz::geometry::Number& n) override { return add(number_object(n)); }
    bool null() override { return add(Ref::borrow(Py_None)); }
    bool boolean(bool value) override { return add(Ref::borrow(value ? Py_True : Py_False)); }

private:
    static Ref key_object(std::string_view utf8) {
        PyObject* const type = interned<"type">();
        PyObject* const coordinates = interned<"coordinates">();
        PyObject* const geometries = interned<"geometries">();
        if (utf8 == "type") return Ref::borrow(type);
        if (utf8 == "coordinates") return Ref::borrow(coordinates);
        if (utf8 == "geometries") return Ref::borrow(geometries);
        return str_of(utf8);
    }

    bool open(Ref container) {
        stack_.push_back(std::move(container));
        keys_.emplace_back();
        return true;
    }

    bool close() {
        Ref done = std::move(stack_.back());
        stack_.pop_back();
        keys_.pop_back();
        return add(std::move(done));
    }

    bool add(Ref value) {
        if (stack_.empty()) {
            result_ = std::move(value);
            return true;
        }
        PyObject* top = stack_.back().get();
        if (PyList_CheckExact(top)) {
            check(PyList_Append(top, value.get()));
        } else {
            check(PyDict_SetItem(top, keys_.back().get(), value.get()));
        }
        return true;
    }

    std::vector<Ref> stack_;
    std::vector<Ref> keys_;
    Ref result_;
};

Ref load_geojson_text(PyObject* text, std::string_view utf8, int mode, const Code& code) {
    Ref parsed;
    {
        ValueBuilder builder;
        if (vz::geometry::read_json(utf8, builder, 200)) parsed = builder.result();
    }
    // Anything the native reader does not take goes to the interpreter's
    // reader, whose value or error is the reference.
    if (!parsed) parsed = json_loads(text, nullptr);
    PyObject* value = parsed.get();
    const Code fallback = Code::default_code();
    if (PyList_CheckExact(value)) {
        if (mode == vz::geometry::kRecognise) return load(value, fallback);
        return finish(family_type(value, mode), value, code);
    }
    if (!PyDict_CheckExact(value)) return finish(nullptr, nullptr, code);
    PyObject* type = dict_get(value, "type");
    if (type && mode != vz::geometry::kRecognise) {
        const GeomType t = type_of(type);
        if (t != GeomType::GeometryCollection && !vz::geometry::in_family(t, mode)) raise_exception(message::kInvalidCode);
    }
    PyObject* coords = dict_get(value, "coordinates");
    if (coords) {
        if (!PyList_CheckExact(coords)) raise_exception(message::kInvalidCoordinates);
    } else if (dict_get(value, "geometries")) {
        return load(value, fallback);
    }
    if (!type && coords) {
        if (mode == vz::geometry::kRecognise) return load(coords, fallback);
        type = family_type(coords, mode);
    }
    return finish(type, coords, code);
}

Ref load_text(PyObject* text, const Code& code) {
    const int mode = code.recognise() ? vz::geometry::kRecognise : static_cast<int>(code.value);
    Utf8 utf8(text);
    const std::string_view s = utf8.view;
    // GeoJSON: a bracketed list anywhere, or an object.
    const std::size_t open = s.find('[');
    const std::size_t close = open == std::string_view::npos ? open : s.rfind(']');
    const std::string_view stripped = vz::geometry::strip(s);
    if ((close != std::string_view::npos && close >= open + 2) || (!stripped.empty() && stripped.front() == '{')) {
        return load_geojson_text(text, s, mode, code);
    }
    const WktText doc(s);
    if (doc.has_paren_pair(0, s.size())) return load_wkt(doc, 0, s.size(), mode, code);
    return load_shape(vz::geometry::load_free_text(s, mode), kLoads, code);
}

// A copy of a __geo_interface__ mapping with tuples turned into lists.
Ref plain_mapping(PyObject* value) {
    RecursionGuard guard(" while converting a geometry mapping");
    if (PyDict_Check(value)) {
        Ref out = Ref::check(PyDict_New());
        Py_ssize_t pos = 0;
        PyObject* k;
        PyObject* v;
        while (PyDict_Next(value, &pos, &k, &v)) {
            Ref hold_k = Ref::borrow(k);
            Ref item = plain_mapping(v);
            check(PyDict_SetItem(out.get(), hold_k.get(), item.get()));
        }
        return out;
    }
    if (PyList_Check(value) || PyTuple_Check(value)) {
        Ref seq = Ref::check(PySequence_List(value));
        const Py_ssize_t n = PyList_GET_SIZE(seq.get());
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref item = plain_mapping(PyList_GET_ITEM(seq.get(), i));
            check(PyList_SetItem(seq.get(), i, item.release()));
        }
        return seq;
    }
    return Ref::borrow(value);
}

}  // namespace

PyObject* json_function(const char* name) { return std_attr("json", name); }

Code Code::of(PyObject* value) {
    Code c;
    c.obj = value;
    if (value == Py_None) {
        c.none = true;
        return c;
    }
    const LongLong v = long_long_of(value);
    c.value = v.value;
    c.small = v.overflow == 0;
    return c;
}

Code Code::default_code() {
    static PyObject* minus_one = PyLong_FromLong(-1);
    Code c;
    c.obj = minus_one;
    c.small = true;
    c.value = -1;
    return c;
}

Utf8::Utf8(PyObject* text) {
    Py_ssize_t n = 0;
    if (const char* p = PyUnicode_AsUTF8AndSize(text, &n)) {
        view = {p, static_cast<std::size_t>(n)};
        return;
    }
    PyErr_Clear();
    holder = Ref::check(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    view = {PyBytes_AS_STRING(holder.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(holder.get()))};
}

Ref str_of(std::string_view utf8) {
    return Ref::check(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass"));
}

PyObject* dict_get(PyObject* dict, const char* key) {
    // Keys are literals: cache their interned strings by address.
    static std::pair<const char*, PyObject*> cache[8] = {};
    PyObject* k = nullptr;
    for (auto& entry : cache) {
        if (entry.first == key) {
            k = entry.second;
            break;
        }
        if (!entry.first) {
            entry = {key, interned(key)};
            k = entry.second;
            break;
        }
    }
    if (!k) k = interned(key);
    PyObject* v = PyDict_GetItemWithError(dict, k);
    if (!v && PyErr_Occurred()) throw_error_set();
    return v;
}

PyObject* type_name_object(GeomType type) {
    static PyObject* names[8] = {};
    const auto i = static_cast<std::size_t>(type);
    if (!names[i]) names[i] = interned(std::string(vz::geometry::type_name(type)).c_str());
    return names[i];
}

GeomType type_of(PyObject* value) {
    if (!PyUnicode_Check(value)) return GeomType::Unknown;
    Py_ssize_t n = 0;
    const char* p = PyUnicode_AsUTF8AndSize(value, &n);
    if (!p) {
        PyErr_Clear();
        return GeomType::Unknown;
    }
    const std::string_view s(p, static_cast<std::size_t>(n));
    for (int t = 1; t <= static_cast<int>(GeomType::GeometryCollection); ++t) {
        if (s == vz::geometry::type_name(static_cast<GeomType>(t))) return static_cast<GeomType>(t);
    }
    return GeomType::Unknown;
}

Ref load(PyObject* value, const Code& code) {
    RecursionGuard guard(" while loading a geometry");
    if (PyList_CheckExact(value) || PyDict_CheckExact(value)) return load_object(value, code);
    if (PyUnicode_CheckExact(value)) {
        if (!(code.recognise() || code.is(0) || code.is(1) || code.is(2))) code_error(code, "-1,0,1,2");
        return load_text(value, code);
    }
    Ref name = Ref::check(PyType_GetName(Py_TYPE(value)));
    const GeomType named = type_of(name.get());
    if (named != GeomType::Unknown) {
        // Objects of other geometry libraries: load their __geo_interface__
        // mapping (a fresh plain dictionary, never the object itself again).
        PyObject* const geo = interned<"__geo_interface__">();
        Ref mapping = Ref::steal(PyObject_GetAttr(value, geo));
        if (!mapping) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error_set();
            PyErr_Clear();
        } else if (PyDict_Check(mapping.get())) {
            Ref plain = plain_mapping(mapping.get());
            return load(plain.get(), code);
        }
    }
    raise_exception("[" + text_of(name.get()) + "] is not a valid type in [coordinates] parameter.");
}

Ref geometry_of(PyObject* value) {
    if (PyDict_CheckExact(value)) return Ref::borrow(value);
    return load(value, Code::default_code());
}

}  // namespace vz::py::geometry
