// MapGrid binding: sheet codes from positions, code parsing and the lazy sheet
// grid. The arithmetic and the code scanning live in the core (sheet.hpp,
// grid.hpp); this file converts arguments and builds the result dictionaries.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <string>

#include "base/base_py.hpp"
#include "capi/generator.hpp"
#include "mapgrid/grid.hpp"
#include "mapgrid/sheet.hpp"
#include "module.hpp"

namespace vz::py {
namespace {

namespace mg = vz::mapgrid;

// The members every line of a grid starts from (copied, then the coordinates
// are stored).
PyObject* line_template() {
    static PyObject* const tmpl = [] {
        Dict d;
        for (PyObject* k : {interned<"remarks">(), interned<"type">(), interned<"coordinates">(), interned<"scale">()})
            d.set(k, Py_None);
        return d.d.release();  // kept for the life of the process
    }();
    return tmpl;
}

Ref copy_dict(PyObject* tmpl) { return Ref::check(PyDict_Copy(tmpl)); }

// Result dictionaries are built empty and filled in member order: storing into
// a new dictionary costs the same as replacing a value in a copied one, so the
// copy is pure overhead.
Ref float_boundary(const mg::Boundary& b) {
    Dict d;
    d.set(interned<"north">(), Ref::check(PyFloat_FromDouble(b.north)));
    d.set(interned<"south">(), Ref::check(PyFloat_FromDouble(b.south)));
    d.set(interned<"west">(), Ref::check(PyFloat_FromDouble(b.west)));
    d.set(interned<"east">(), Ref::check(PyFloat_FromDouble(b.east)));
    return std::move(d.d);
}

// The whole-degree bounds of a 1:1,000,000 sheet.
Ref whole_boundary(const mg::Corner& c) {
    Dict d;
    d.set(interned<"north">(), Ref::check(PyLong_FromLong(c.latitude + 4)));
    d.set(interned<"south">(), Ref::check(PyLong_FromLong(c.latitude)));
    d.set(interned<"west">(), Ref::check(PyLong_FromLong(c.longitude)));
    d.set(interned<"east">(), Ref::check(PyLong_FromLong(c.longitude + 6)));
    return std::move(d.d);
}

Ref ascii_str(const mg::CodeText& s) {
    const auto n = static_cast<Py_ssize_t>(s.size());
    Ref text = Ref::check(PyUnicode_New(n, 127));
    std::memcpy(PyUnicode_DATA(text.get()), s.view().data(), static_cast<std::size_t>(n));
    return text;
}

// There are only 2,760 sheets at 1:1,000,000: their codes (immutable, so
// returned shared) and their bounds (copied for each result: copying a filled
// dictionary is much cheaper than filling a new one) are kept once made, and so are the scale
// denominators as int objects. The module lives in one interpreter per
// process, so these are that interpreter's objects, like the class itself.
struct SheetEntry {
    PyObject* new_code;
    PyObject* old_code;
    PyObject* boundary;  // never handed out: results get copies
};

class SheetCache {
public:
    static SheetCache& get() {
        static SheetCache cache;  // constant-initialised: no guard
        return cache;
    }

    // The codes and bounds of the sheet holding a position accepted by
    // check_position(), whose result is `c`. Making an object may run a
    // collection, and so other code that fills the same entry first: an entry
    // is filled only where it is still empty, and objects made meanwhile are
    // dropped.
    const SheetEntry& sheet(const mg::Corner& c, double longitude, double latitude) {
        SheetEntry& e = entries_[mg::sheet_index(c)];
        if (!e.new_code) {
            mg::MapResult r = mg::map(c, longitude, latitude, 1000000);
            Ref new_code = ascii_str(r.new_code), old_code = ascii_str(r.old_code);
            boundary(c);
            if (!e.new_code) {
                e.new_code = new_code.release();  // kept for the life of the process
                e.old_code = old_code.release();
            }
        }
        return e;
    }

    // The bounds alone (parse names a sheet without a position in it).
    PyObject* boundary(const mg::Corner& c) {
        SheetEntry& e = entries_[mg::sheet_index(c)];
        if (!e.boundary) {
            Ref b = whole_boundary(c);
            if (!e.boundary) e.boundary = b.release();
        }
        return e.boundary;
    }

    PyObject* scale(int value) {
        std::size_t i = 0;
        while (mg::kScales[i].scale != value) ++i;  // value is one of them
        if (!scales_[i]) {
            Ref v = Ref::check(PyLong_FromLong(value));
            if (!scales_[i]) scales_[i] = v.release();
        }
        return scales_[i];
    }

private:
    SheetEntry entries_[mg::kSheets1M] = {};
    PyObject* scales_[std::size(mg::kScales)] = {};
};

// Runs a core call over the code points of a str in its own storage unit. A
// refusal that quotes the code may carry lone surrogates, which the core writes
// as three-byte sequences; the boundary decodes them back unchanged.
template <class F>
auto with_codes(PyObject* text, F&& fn) {
    return with_code_units(text, [&](const auto* units, std::size_t n) { return fn(mg::scan::Codes(units, n)); });
}

struct CodeArgs {
    Arg code;
};
Declaration<CodeArgs> corner1000000_decl{
    "src.vuzoduvo.MapGrid.__corner1000000", Bound::Class, {req("code", Check::Str)},
    "由 1:100 万图号求该图幅西南角的经纬度（整数度），返回 {'longitude', 'latitude'}。"};

struct MapArgs {
    Arg longitude, latitude, scale;
};
Declaration<MapArgs> map_decl{
    "src.vuzoduvo.MapGrid.map", Bound::Class,
    {req("longitude", Check::ToFloat), req("latitude", Check::ToFloat), opt("scale", Check::Int, 1000000)},
    "由经纬度求所在图幅的新、旧图号与图廓范围。\n"
    "\n"
    "longitude：经度（十进制度，-180～180）；latitude：纬度（-90～90）；\n"
    "scale：比例尺分母（int），取 1000000、500000、250000、200000、100000、50000、\n"
    "25000、10000、5000、2000、1000、500 之一。\n"
    "返回 {'new': 新图号, 'old': 旧图号, 'boundary': {'north', 'south', 'west', 'east'}}；\n"
    "1:100 万时图廓为整数度，其余比例尺为浮点数。1:20 万只有旧式图号，new 与 old 相同。\n"
    "位于图廓线上的点归入东侧、北侧图幅；恰在南半球 4° 整倍数纬线上的点，1:100 万归入\n"
    "其下方图幅，更大比例尺取该图幅最北一行；舍入使行、列落到图幅之外时取点所在（或\n"
    "所贴边）的图幅，因此返回的每个图号都能由 parse 解析回同一图廓。"};

Declaration<CodeArgs> parse_decl{
    "src.vuzoduvo.MapGrid.parse", Bound::Class,
    {req("code", Check::Str)},
    "解析新旧两种图号，返回比例尺与图廓范围。\n"
    "\n"
    "code：图号文本（str），大小写不限，允许图号各部分之间有空白；多行文本中取\n"
    "第一处能识别的图号（先找旧式，再找新式）。\n"
    "返回 {'scale': 比例尺分母, 'boundary': {'north', 'south', 'west', 'east'}}。\n"
    "无法识别或数值越界时抛出 Exception。"};

struct GridArgs {
    Arg north, south, west, east, zoom, summary;
};
Declaration<GridArgs> grid_decl{
    "src.vuzoduvo.MapGrid.grid", Bound::Static,
    {req("north", Check::ToFloat), req("south", Check::ToFloat), req("west", Check::ToFloat), req("east", Check::ToFloat),
     opt("zoom", Check::Int, 0), opt("summary", Check::Any, false)},
    "枚举经纬度矩形内的图幅格网线（生成器，取第一项时才检查参数）。\n"
    "\n"
    "north/south/west/east：矩形范围（十进制度）；zoom：级别（int），16 及以上为 1:500，\n"
    "15～6 依次为 1:1000 至 1:50 万，其余为 1:100 万；summary：为真时只产生一项\n"
    "{'count': [经线数, 纬线数], 'step': [经差, 纬差], 'scale': 比例尺分母}。\n"
    "否则先由西向东产生经线、再由南向北产生纬线，每项为\n"
    "{'remarks': 'longitude' 或 'latitude', 'type': 'LineString', 'coordinates': [[x, y], [x, y]],\n"
    "'scale': 比例尺分母}。"};

PyObject* corner1000000(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(corner1000000_decl.qualname(), [&]() -> PyObject* {
        auto a = corner1000000_decl.bind(args, nargs, kwnames);
        mg::Corner c = with_codes(a.code.obj, [](auto codes) { return mg::corner1000000(codes); });
        Dict d;
        d.set(interned<"longitude">(), Ref::check(PyLong_FromLong(c.longitude)));
        d.set(interned<"latitude">(), Ref::check(PyLong_FromLong(c.latitude)));
        return d.d.release();
    });
}

PyObject* map(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(map_decl.qualname(), [&]() -> PyObject* {
        auto a = map_decl.bind(args, nargs, kwnames);
        const double longitude = a.longitude.number(), latitude = a.latitude.number();
        const LongLong scale = long_long_of(a.scale.value());
        if (scale.overflow) {
            // No supported scale: the position is still checked first, and
            // the message shows the integer as written.
            mg::check_position(longitude, latitude);
            Ref text = Ref::check(PyObject_Str(a.scale.obj));
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
            if (!utf8) throw_error_set();
            mg::fail_scale(std::string_view(utf8, static_cast<std::size_t>(size)));
        }
        const mg::Corner corner = mg::check_position(longitude, latitude);
        Dict d;
        if (scale.value == 1000000) {
            const SheetEntry& e = SheetCache::get().sheet(corner, longitude, latitude);
            d.set(interned<"new">(), e.new_code);
            d.set(interned<"old">(), e.old_code);
            d.set(interned<"boundary">(), copy_dict(e.boundary));
            return d.d.release();
        }
        mg::MapResult r = mg::map(corner, longitude, latitude, scale.value);
        d.set(interned<"new">(), ascii_str(r.new_code));
        d.set(interned<"old">(), ascii_str(r.old_code));
        d.set(interned<"boundary">(), r.whole_degrees ? whole_boundary(corner) : float_boundary(r.boundary));
        return d.d.release();
    });
}

PyObject* parse(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(parse_decl.qualname(), [&]() -> PyObject* {
        auto a = parse_decl.bind(args, nargs, kwnames);
        mg::ParseResult r = with_codes(a.code.obj, [](auto codes) { return mg::parse(codes); });
        SheetCache& cache = SheetCache::get();
        Dict d;
        d.set(interned<"scale">(), cache.scale(r.scale));
        if (r.whole_degrees) {
            const mg::Corner corner{static_cast<int>(r.boundary.west), static_cast<int>(r.boundary.south)};
            d.set(interned<"boundary">(), copy_dict(cache.boundary(corner)));
        } else {
            d.set(interned<"boundary">(), float_boundary(r.boundary));
        }
        return d.d.release();
    });
}

Ref point(double x, double y) {
    Ref p = Ref::check(PyList_New(2));
    PyList_SET_ITEM(p.get(), 0, Ref::check(PyFloat_FromDouble(x)).release());
    PyList_SET_ITEM(p.get(), 1, Ref::check(PyFloat_FromDouble(y)).release());
    return p;
}

// The body of the generator that grid() returns: checks on the first request,
// then the summary record or one line per request.
class GridBody : public GeneratorBody {
public:
    GridBody(mg::GridWalker walker, Ref summary) : walker_(walker), summary_(std::move(summary)) {}

    Ref next() override {
        if (phase_ == Phase::NotStarted) {
            phase_ = Phase::Done;  // a failing check ends the generator
            walker_.start();
            if (check(PyObject_IsTrue(summary_.get()))) return summary_item();
            start_lines();
            phase_ = Phase::Lines;
        }
        if (phase_ == Phase::Done) return Ref();
        mg::GridLine line;
        if (!walker_.next(line)) {
            phase_ = Phase::Done;
            return Ref();
        }
        // Within one phase the clipped ends are the same values for every
        // line, so, as in a loop written in Python, they are the same objects.
        if (!fixed0_ || fixed_meridian_ != line.meridian) {
            fixed_meridian_ = line.meridian;
            fixed0_ = Ref::check(PyFloat_FromDouble(line.meridian ? line.y0 : line.x0));
            fixed1_ = Ref::check(PyFloat_FromDouble(line.meridian ? line.y1 : line.x1));
        }
        Ref moving = Ref::check(PyFloat_FromDouble(line.meridian ? line.x0 : line.y0));
        Ref coordinates = Ref::check(PyList_New(2));
        PyList_SET_ITEM(coordinates.get(), 0, pair(line.meridian, moving, fixed0_).release());
        PyList_SET_ITEM(coordinates.get(), 1, pair(line.meridian, moving, fixed1_).release());
        Ref d = copy_dict(line.meridian ? meridian_.get() : parallel_.get());
        check(PyDict_SetItem(d.get(), interned<"coordinates">(), coordinates.get()));
        return d;
    }

    void finish() noexcept override { phase_ = Phase::Done; }

    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(summary_.get());
        Py_VISIT(meridian_.get());
        Py_VISIT(parallel_.get());
        return 0;
    }

private:
    enum class Phase { NotStarted, Lines, Done };

    Ref scale() const { return Ref::check(PyLong_FromLong(walker_.step().scale)); }

    // The members every line of a kind shares, copied into each new line.
    void start_lines() {
        Ref scale_value = scale();
        for (auto [tmpl, remark] :
             {std::pair{&meridian_, interned<"longitude">()}, std::pair{&parallel_, interned<"latitude">()}}) {
            *tmpl = copy_dict(line_template());
            check(PyDict_SetItem(tmpl->get(), interned<"remarks">(), remark));
            check(PyDict_SetItem(tmpl->get(), interned<"type">(), interned<"LineString">()));
            check(PyDict_SetItem(tmpl->get(), interned<"scale">(), scale_value.get()));
        }
    }

    // [moving, fixed] for a meridian, [fixed, moving] for a parallel.
    static Ref pair(bool meridian, const Ref& moving, const Ref& fixed) {
        Ref p = Ref::check(PyList_New(2));
        PyList_SET_ITEM(p.get(), meridian ? 0 : 1, moving.dup().release());
        PyList_SET_ITEM(p.get(), meridian ? 1 : 0, fixed.dup().release());
        return p;
    }

    Ref summary_item() const {
        const mg::GridSummary s = walker_.summary();
        Ref count = Ref::check(PyList_New(2));
        PyList_SET_ITEM(count.get(), 0, Ref::check(PyLong_FromLongLong(s.meridians)).release());
        PyList_SET_ITEM(count.get(), 1, Ref::check(PyLong_FromLongLong(s.parallels)).release());
        Dict d;
        d.set(interned<"count">(), std::move(count));
        d.set(interned<"step">(), point(walker_.step().dlon, walker_.step().dlat));
        d.set(interned<"scale">(), scale());
        return std::move(d.d);
    }

    mg::GridWalker walker_;
    Ref summary_;
    Ref meridian_, parallel_;   // line templates
    Ref fixed0_, fixed1_;       // the clipped ends of the current phase
    bool fixed_meridian_ = false;
    Phase phase_ = Phase::NotStarted;
};

PyObject* grid(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(grid_decl.qualname(), [&]() -> PyObject* {
        auto a = grid_decl.bind(args, nargs, kwnames);
        const LongLong given = long_long_of(a.zoom.value());
        // Beyond the range of a C integer only the sign matters.
        const long long zoom = given.overflow > 0 ? 16 : given.overflow < 0 ? 0 : given.value;
        mg::GridWalker walker(a.north.number(), a.south.number(), a.west.number(), a.east.number(), zoom);
        auto body = std::make_unique<GridBody>(walker, Ref::borrow(a.summary.value()));
        return make_generator(std::move(body), "grid", "MapGrid.grid");
    });
}

Ref text_constant(const char* s) { return Ref::check(PyUnicode_FromString(s)); }

PyMethodDef mapgrid_methods[] = {
    method(map_decl, map),
    method(parse_decl, parse),
    method(grid_decl, grid),
    method_end,
};

PyMethodDef corner_method = method(corner1000000_decl, corner1000000);

}  // namespace

void add_mapgrid_class(PyObject* module, PyObject* tarnis_base) {
    static const ClassSpec class_def{"vuzoduvo.MapGrid",
                                "MapGrid()\n--\n\n"
                                "国家基本比例尺地形图分幅与编号（GB/T 13989-2012）：由经纬度求图号（map）、\n"
                                "解析图号（parse）、枚举图幅格网（grid）。支持 1:100 万至 1:500 共十二种比例尺，\n"
                                "新旧两种编号。本类不保存状态，全部操作均为类方法或静态方法。",
                                mapgrid_methods, init_without_arguments};
    Ref type = make_class(module, tarnis_base, class_def);
    
    // The private class method keeps its own name and is stored under the
    // class-prefixed one, as a method defined in the class body would be.
    Ref corner = Ref::check(PyDescr_NewClassMethod(reinterpret_cast<PyTypeObject*>(type.get()), &corner_method));
    set_class_attr(type.get(), "_MapGrid__corner1000000", corner.get());
    set_class_attr(type.get(), "_MapGrid__mapcode", text_constant(mg::kMapCode).get());
    set_class_attr(type.get(), "_MapGrid__mapword", text_constant(mg::kMapWord).get());
    set_class_attr(type.get(), "_MapGrid__mapword5000", text_constant(mg::kMapWord5000).get());
    set_class_attr(type.get(), "_MapGrid__scalecode", text_constant(mg::kScaleCode).get());
}

}  // namespace vz::py
