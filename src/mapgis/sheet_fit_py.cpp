// Georeferencing paper files by their sheet number: MapGisFile.fitSheet finds
// the paper → ground transform of a sheet from a set of files (the frame
// search and fit live in the core, sheet_fit.cpp), setGeoreference puts it on
// one file and getGeoreference gives it back. A file with a georeference hands
// ground metres to every face that reads its features through the feature
// pass (getFeature, getPaths, saveAsGeoJson, saveAsGeoPackage) and getCrs
// names the ground CRS.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/number_text.hpp"
#include "mapgis/crs.hpp"
#include "mapgis/crs_py.hpp"
#include "mapgis/file_py.hpp"
#include "mapgis/sheet_fit.hpp"
#include "mapgrid/sheet.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;

namespace {

// Ties a datum's year to the ellipsoid code a file header uses and to the name reported in notes
// and results.
struct DatumName {
    long long year;
    unsigned code;  // ellipsoid code of the header
    const char* words;
};
constexpr DatumName kDatums[] = {
    {1954, 1, "Beijing 1954"}, {1980, 2, "Xi'an 1980"}, {1984, 7, "WGS 84"}, {2000, 8, "CGCS2000"}};

// Returns null for an unknown code. Callers only dereference it for codes already checked against
// this table, or for 8, which the table holds.
const DatumName* datum_of_code(unsigned code) {
    for (const auto& d : kDatums)
        if (d.code == code) return &d;
    return nullptr;
}

// Any object is turned into its str() text as UTF-8; an encoding failure is raised as a Python
// error.
std::string text_of(PyObject* obj) {
    Ref s = Ref::check(PyObject_Str(obj));
    Py_ssize_t n;
    const char* u = PyUnicode_AsUTF8AndSize(s.get(), &n);
    if (!u) throw_error_set();
    return std::string(u, static_cast<std::size_t>(n));
}

std::string num(double x) {
    std::string s = vz::text::repr_double(x);
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

// PyList_SET_ITEM takes over the reference, hence release(). Each slot of the fresh list is filled
// exactly once.
Ref float_list(const double* v, std::size_t n) {
    Ref list = Ref::check(PyList_New(static_cast<Py_ssize_t>(n)));
    for (std::size_t i = 0; i < n; ++i) PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), new_float(v[i]).release());
    return list;
}

Ref pair_list(const vm::Vertex& v) {
    const double xy[2] = {v.x, v.y};
    return float_list(xy, 2);
}

Ref string_list(const std::vector<std::string>& items) {
    Ref list = Ref::check(PyList_New(0));
    for (const auto& s : items) check(PyList_Append(list.get(), new_str(s).get()));
    return list;
}

// `count` finite numbers from member `key` of the georeference dict.
void numbers_in(PyObject* dict, const char* key, double* out, Py_ssize_t count) {
    PyObject* v = nullptr;
    // The lookup reports 0 when the key is absent and 1 when present; errors are raised by check.
    if (check(PyDict_GetItemStringRef(dict, key, &v)) == 0)
        raise_format(PyExc_ValueError, "the georeference has no \"%s\"", key);
    Ref value = Ref::steal(v);
    Ref seq = Ref::steal(PySequence_Fast(value.get(), ""));
    if (!seq || PySequence_Fast_GET_SIZE(seq.get()) != count) {
        PyErr_Clear();
        raise_format(PyExc_ValueError, "the georeference's \"%s\" must hold %zd numbers", key, count);
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        double d = PyFloat_AsDouble(PySequence_Fast_GET_ITEM(seq.get(), i));
        // -1.0 is ambiguous, so the pending error decides whether the conversion failed.
        if (d == -1.0 && PyErr_Occurred()) throw_error_set();
        if (!std::isfinite(d)) raise_format(PyExc_ValueError, "the georeference's \"%s\" holds a non-finite number", key);
        out[i] = d;
    }
}

// Member `key` of the georeference dict as one finite number.
double number_in(PyObject* dict, const char* key) {
    PyObject* v = nullptr;
    if (check(PyDict_GetItemStringRef(dict, key, &v)) == 0)
        raise_format(PyExc_ValueError, "the georeference has no \"%s\"", key);
    Ref value = Ref::steal(v);
    const double d = PyFloat_AsDouble(value.get());
    if (d == -1.0 && PyErr_Occurred()) throw_error_set();
    if (!std::isfinite(d)) raise_format(PyExc_ValueError, "the georeference's \"%s\" is not a finite number", key);
    return d;
}

// Member `key` of the georeference as text: a str (or, with `or_none`, None or absent).
std::string str_member(PyObject* dict, const char* key, bool or_none) {
    PyObject* v = nullptr;
    const bool present = check(PyDict_GetItemStringRef(dict, key, &v)) == 1;
    Ref value = Ref::steal(v);
    // With or_none, a missing key and None both give an empty string.
    if (or_none && (!present || value.get() == Py_None)) return {};
    if (!present) raise_format(PyExc_ValueError, "the georeference has no \"%s\"", key);
    if (!PyUnicode_Check(value.get()))
        raise_format(PyExc_ValueError, "the georeference's \"%s\" must be a str%s, not %.200s", key,
                     or_none ? " or None" : "", Py_TYPE(value.get())->tp_name);
    return text_of(value.get());
}

// The six numbers are read in PaperToGround's a, b, c, d, e, f order.
vm::PaperToGround transform_in(PyObject* dict) {
    double t[6];
    numbers_in(dict, "transform", t, 6);
    return {t[0], t[1], t[2], t[3], t[4], t[5]};
}

// One entry per input file, with its header fields read once and decoded once, so the later passes
// need no second read.
struct FileItem {
    PyObject* obj;  // borrowed from the sequence, which is held
    std::string path;
    vm::CrsFields fields;
    vm::Crs crs;
};

}  // namespace

// A copy of the georeference dict that shares no list with the original.
Ref georeference_copy(PyObject* dict) {
    // The module is looked up once and kept for later calls.
    static PyObject* copy = std_module("copy");
    Ref d = Ref::check(PyObject_CallMethod(copy, "deepcopy", "O", dict));
    if (!PyDict_Check(d.get())) raise(PyExc_TypeError, "the georeference must be a dict");
    return d;
}

// An empty Ref stands for "no georeference": a missing attribute, None, or a value that is not a
// dict.
Ref georeference_of(PyObject* self) {
    PyObject* v = nullptr;
    if (check(PyObject_GetOptionalAttrString(self, "_georeference", &v)) == 0) return Ref();
    Ref r = Ref::steal(v);
    if (r.get() == Py_None || !PyDict_Check(r.get())) return Ref();
    return r;
}

// Returns false and leaves `out` untouched when the file has no georeference.
bool georeference_transform(PyObject* self, vm::PaperToGround& out) {
    Ref g = georeference_of(self);
    if (!g) return false;
    out = transform_in(g.get());
    return true;
}

// ---------------------------------------------------------------- fitSheet

namespace {
struct FitSheetArgs {
    Arg files, sheet, datum;
};
// files is required, sheet must be a str, and datum is an int or None.
Declaration<FitSheetArgs> fit_sheet_decl{
    "src.vuzoduvo.MapGisFile.fitSheet", Bound::Static,
    {req("files"), req("sheet", Check::Str), opt_or_none("datum", Check::Int)},
    "按图幅编号求图纸毫米到地面坐标的变换（返回 dict，交给 setGeoreference）。\n\n"
    "files：MapGisFile 对象的序列（一个工程的各个文件）；sheet：新旧图幅编号（str，同 MapGrid.parse）；\n"
    "datum：1954、1980、1984 或 2000（int 或 None；None 时取文件头的椭球，没有则 2000）。\n"
    "在各文件的线与面中找图廓四角（标准版式：西南角在图纸原点，南图廓水平，或不旋转），\n"
    "以相似变换最小二乘拟合，残差大于 0.5 mm 时引发 ValueError；找不到图廓时用标准版式并在 notes 中说明。\n"
    "中央经线取文件头的，没有时按国家规定（1:1 万及更大 3° 带，1:2.5 万及更小 6° 带）。\n"
    "已有地面坐标的文件不参与；比例尺不符、范围不可能是该图幅的文件被跳过（setGeoreference 会拒绝它们）；\n"
    "读到中途出错（损坏）的文件不参与图廓查找，notes 中写明文件与错误。"};
}  // namespace

// The steps run in this order: read headers, settle the datum and central meridian, build the
// frame, search the usable files for corners, fit, and build the result dict.
PyObject* fit_sheet(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(fit_sheet_decl.qualname(), [&]() -> PyObject* {
        auto a = fit_sheet_decl.bind(args, nargs, kwnames);
        // The fast sequence keeps every item alive, so each FileItem may borrow its object.
        Ref seq = Ref::check(PySequence_Fast(a.files.obj, "files must be a sequence of MapGisFile objects"));
        const std::string code = text_of(a.sheet.obj);
        const vz::mapgrid::ParseResult sheet = vz::mapgrid::parse(code);
        const double scale = sheet.scale;
        const auto& b = sheet.boundary;

        std::optional<unsigned> asked;
        // The year must match a table entry exactly; an overflowing integer matches none.
        if (!a.datum.absent()) {
            LongLong year = long_long_of(a.datum.obj);
            for (const auto& d : kDatums)
                if (!year.overflow && d.year == year.value) asked = d.code;
            if (!asked) raise_format(PyExc_ValueError, "datum must be 1954, 1980, 1984 or 2000, not %R", a.datum.obj);
        }

        std::vector<FileItem> items;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
            PyObject* obj = PySequence_Fast_GET_ITEM(seq.get(), i);
            if (check(PyObject_IsInstance(obj, g_file_class)) != 1)
                raise_format(PyExc_TypeError, "files must hold MapGisFile objects, not %.200s", Py_TYPE(obj)->tp_name);
            Ref path = get_attr(obj, "FileName");
            if (path.get() == Py_None) raise(PyExc_ValueError, "a MapGisFile without a file");
            // The header is read from the file's path, not from the open object.
            FileItem item{obj, text_of(path.get()), read_crs_fields(path.get()), {}};
            item.crs = vm::decode_crs(item.fields);
            items.push_back(std::move(item));
        }
        if (items.empty()) raise(PyExc_ValueError, "no files to georeference");

        // Datum and central meridian from the first paper header that gives them.
        unsigned header_datum = 0;
        std::string datum_from, cm_from;
        double cm_raw = 0;
        for (const auto& it : items) {
            // Files already in ground coordinates give neither a datum nor a central meridian.
            if (it.crs.known) continue;
            if (!header_datum && it.fields.system_type != 0 && datum_of_code(it.fields.ellipsoid)) {
                header_datum = it.fields.ellipsoid;
                datum_from = it.path;
            }
            // Only headers with the same system-type and projection codes that sheet_crs writes
            // are read. A central meridian of 0° or an invalid DMS value counts as absent.
            if (cm_from.empty() && it.fields.system_type == 3 && it.fields.projection == 5) {
                vm::Dms d = vm::decode_dms(it.fields.central_meridian);
                if (d.valid && d.degrees != 0) {
                    cm_raw = it.fields.central_meridian;
                    cm_from = it.path;
                }
            }
        }
        std::vector<std::string> notes;
        // A requested datum wins over a header's, and the fallback is code 8, the 2000 datum's
        // entry.
        const unsigned ellipsoid = asked ? *asked : header_datum ? header_datum : 8;
        // Safe to dereference, since each of the three sources is a code present in kDatums.
        const DatumName& datum = *datum_of_code(ellipsoid);
        if (asked && header_datum && *asked != header_datum)
            notes.push_back(std::string("datum ") + datum.words + " as asked; the header of " + datum_from + " says " +
                            datum_of_code(header_datum)->words);
        else if (!asked && !header_datum)
            notes.push_back("datum CGCS2000: no header names one");
        double cm;
        if (!cm_from.empty()) {
            cm = vm::decode_dms(cm_raw).degrees;
            const double middle = (b.west + b.east) / 2;
            // Example: for a sheet spanning 117° to 117.5° the middle is 117.25°; a header
            // meridian of 114° (3.25° away) is accepted, and 111° is refused.
            if (std::fabs(cm - middle) > 3.5)
                raise(PyExc_ValueError, cm_from + ": central meridian " + vm::dms_text(cm_raw) +
                                            " in the header is not near sheet " + code + " (" + num(b.west) + "° to " +
                                            num(b.east) + "° E)");
        } else {
            cm = vm::national_central_meridian(b.west, b.east, scale);
            // A whole-degree meridian written in raw DDDMMSS form: 117° becomes 1170000.
            // national_central_meridian only returns whole degrees.
            cm_raw = cm * 10000;
            notes.push_back("central meridian " + num(cm) + "° by the national rule (" +
                            (scale <= 10000 ? "3° zones up to 1:10,000" : "6° zones from 1:25,000") + ")");
        }
        // The datum's year serves as sheet_frame's datum code.
        const vm::SheetFrame frame = vm::sheet_frame(b.west, b.south, b.east, b.north, scale, datum.year, cm);
        // The box spans both layouts, so sheet_problem accepts a file drawn in either.
        const auto box = vm::frame_box(frame);

        // The search refers to `frame`, which lives until this lambda returns.
        vm::CornerSearch search(frame, vm::kCornerTolerance);
        std::string first_problem;
        int usable = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto& it = items[i];
            // Skipped files are not searched. The first reason is kept for the error raised when
            // no file is usable.
            std::string problem = vm::sheet_problem(it.fields, it.crs, code, scale, box);
            if (!problem.empty()) {
                if (first_problem.empty()) first_problem = it.path + ": " + problem;
                continue;
            }
            // A file counts as usable before it is read, so one that fails below still prevents
            // the "no usable file" error.
            ++usable;
            // A file that fails part-way (damaged) is left out of the search
            // with a note; its own error comes again when it is read for output.
            std::vector<vm::Vertex> vertices;
            try {
                FeaturePass pass;
                pass.start(it.obj, false, true);
                vm::Feature f;
                // Point files add nothing, and the loop stops at once for them. Lines give their
                // vertices, and ring vertices are taken from every kind.
                while (pass.kind != vm::FileKind::Point && pass.next(f)) {
                    if (pass.kind == vm::FileKind::Line) vertices.insert(vertices.end(), f.line.begin(), f.line.end());
                    // ring_count is also bounded by rings.size().
                    for (std::size_t r = 0; r < f.ring_count && r < f.rings.size(); ++r)
                        vertices.insert(vertices.end(), f.rings[r].begin(), f.rings[r].end());
                }
                pass.close();
            } catch (...) {
                translate_current_exception();
                // Interrupts, other non-Exception errors and MemoryError propagate; any other
                // error becomes a note and the file is skipped.
                if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError))
                    throw_error_set();
                Ref exc = take_error();
                notes.push_back(it.path + ": " + (exc ? text_of(exc.get()) : std::string("unreadable")) +
                                " (not searched for the frame)");
                continue;
            }
            // The file's index is stored so each corner can later be traced back to its path.
            search.add(vertices, static_cast<int>(i));
        }
        // Raised only when every file was refused by sheet_problem.
        if (!usable) raise(PyExc_ValueError, first_problem);

        vm::CornerSearch::Result r = search.result();
        // Three corners are needed to count as found, because two corners always fit a similarity
        // exactly (residual 0) and so cannot reveal a wrong frame.
        const bool found = r.count >= 3;
        std::vector<std::string> frame_files;
        for (const auto& c : r.corners) {
            if (!found || !c.found) continue;
            const std::string& p = items[static_cast<std::size_t>(c.file)].path;
            if (std::find(frame_files.begin(), frame_files.end(), p) == frame_files.end()) frame_files.push_back(p);
        }
        if (found && r.residual > vm::kMaxFrameResidual) {
            char residual[64];
            std::snprintf(residual, sizeof residual, "%.3f", r.residual);
            // frame_files is non-empty here, since found means at least three corners were
            // recorded.
            raise(PyExc_ValueError, frame_files.front() + ": the frame of sheet " + code + " at 1:" + num(scale) +
                                        " fits with a residual of " + residual + " mm (more than 0.5 mm)");
        }
        if (!found)
            notes.push_back("no file holds the frame of sheet " + code +
                            ": the standard layout is used (south-west corner at the paper origin, south edge "
                            "horizontal)");
        // Without a found frame the standard layout's transform is used, and the paper corners
        // reported are its turned corners.
        const vm::PaperToGround t = found ? r.transform : frame.standard;
        // The CRS is named from the chosen ellipsoid code, the raw meridian and the projected
        // ground corners.
        const vm::Crs crs = vm::sheet_crs(ellipsoid, cm_raw, frame.ground);

        Dict d;
        d.set("sheet", new_str(code));
        d.set("scale", new_int(sheet.scale));
        Dict bounds;
        bounds.set("west", new_float(b.west));
        bounds.set("south", new_float(b.south));
        bounds.set("east", new_float(b.east));
        bounds.set("north", new_float(b.north));
        d.set("boundary", std::move(bounds.d));
        d.set("datum", new_str(datum.words));
        d.set("centralMeridian", new_float(cm));
        // An EPSG code of 0 and an empty WKT are both reported as None.
        d.set("epsg", crs.epsg ? new_int(crs.epsg) : Ref::borrow(Py_None));
        d.set("wkt", crs.wkt.empty() ? Ref::borrow(Py_None) : new_str(crs.wkt));
        d.set("name", new_str(crs.name));
        d.set("proj", new_str(crs.proj));
        const double tr[6] = {t.a, t.b, t.c, t.d, t.e, t.f};
        d.set("transform", float_list(tr, 6));
        d.set("frameBox", float_list(box.data(), 4));
        Ref ground = Ref::check(PyList_New(0)), paper = Ref::check(PyList_New(0));
        for (std::size_t i = 0; i < 4; ++i) {
            check(PyList_Append(ground.get(), pair_list(frame.ground[i]).get()));
            if (found)
                check(PyList_Append(paper.get(), r.corners[i].found ? pair_list(r.corners[i].paper).get() : Py_None));
            else
                check(PyList_Append(paper.get(), pair_list(frame.paper_turned[i]).get()));
        }
        d.set("groundCorners", std::move(ground));
        d.set("paperCorners", std::move(paper));
        d.set("frameFiles", string_list(frame_files));
        // Without a found frame the standard layout is reported, and it is the turned one.
        d.set("turned", found ? Ref::borrow(r.turned ? Py_True : Py_False) : Ref::borrow(Py_True));
        d.set("residual", found ? new_float(r.residual) : Ref::borrow(Py_None));
        d.set("notes", string_list(notes));
        return d.d.release();
    });
}

PyMethodDef fit_sheet_method() { return method(fit_sheet_decl, fit_sheet); }

// ---------------------------------------------------------------- set / get

namespace {
struct SetGeoreferenceArgs {
    Arg georeference;
};
Declaration<SetGeoreferenceArgs> set_georeference_decl{
    "src.vuzoduvo.MapGisFile.setGeoreference", Bound::Instance,
    {req_or_none("georeference", Check::Dict)},
    "给文件设置 fitSheet 求得的图幅地理参照（dict），None 时取消。\n\n"
    "设置后 getFeature、getPaths、saveAsGeoJson、saveAsGeoPackage 给出地面米坐标，getCrs 给出对应的坐标系。\n"
    "文件已是地面坐标、文件头比例尺与图幅不符或范围不可能是该图幅时引发 ValueError，什么也不改。"};

Declaration<NoArgs> get_georeference_decl{
    "src.vuzoduvo.MapGisFile.getGeoreference", Bound::Instance,
    "返回 setGeoreference 设置的图幅地理参照（dict 的副本），没有时返回 None。"};
}  // namespace

// Every check runs before the attribute is set, so a failing call leaves the file's georeference
// as it was.
PyObject* set_georeference(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(set_georeference_decl.qualname(), [&]() -> PyObject* {
        auto a = set_georeference_decl.bind(args, nargs, kwnames);
        if (a.georeference.is_none()) {
            set_attr(self, "_georeference", Py_None);
            Py_RETURN_NONE;
        }
        // Held as a copy of its own, lists included: the caller's dict may change afterwards.
        Ref g = georeference_copy(a.georeference.obj);
        const vm::PaperToGround t = transform_in(g.get());
        double box[4], scale;
        numbers_in(g.get(), "frameBox", box, 4);
        scale = number_in(g.get(), "scale");
        // The scale is needed for the header check below; the test is written to reject NaN as
        // well.
        if (!(scale > 0)) raise(PyExc_ValueError, "the georeference's \"scale\" must be a positive number");
        // The transform must carry the frame to finite ground positions, one to one.
        const auto ground = vm::ground_box(t, {box[0], box[1], box[2], box[3]});
        // The determinant of the linear part. A zero value would collapse the paper onto a line,
        // so the map would not be one to one.
        const double det = t.b * t.f - t.c * t.e;
        if (!(std::isfinite(ground[0]) && std::isfinite(ground[1]) && std::isfinite(ground[2]) &&
              std::isfinite(ground[3]) && std::isfinite(det) && det != 0))
            raise(PyExc_ValueError, "the georeference's \"transform\" does not map the frame to finite ground positions");
        const std::string code = str_member(g.get(), "sheet", false);
        // These calls only check types (str or None); their results are not used.
        str_member(g.get(), "wkt", true);
        str_member(g.get(), "name", true);
        str_member(g.get(), "proj", true);
        // Borrowed references stay valid because `g` holds the dict.
        PyObject* epsg = PyDict_GetItemString(g.get(), "epsg");  // borrowed from the held copy
        PyObject* wkt = PyDict_GetItemString(g.get(), "wkt");
        if (epsg && epsg != Py_None) {
            // A bool or a non-int is turned into a value that fails the range check. Codes must
            // lie between 1 and 2147483647.
            LongLong code_value = PyLong_Check(epsg) && !PyBool_Check(epsg) ? long_long_of(epsg) : LongLong{0, 1};
            if (code_value.overflow || code_value.value < 1 || code_value.value > 2147483647)
                raise_format(PyExc_ValueError, "the georeference's \"epsg\" must be an EPSG code (int) or None, not %R",
                             epsg);
        }
        // At least one of epsg and wkt must name the CRS.
        if ((!epsg || epsg == Py_None) && (!wkt || wkt == Py_None))
            raise(PyExc_ValueError, "the georeference names no CRS (epsg or wkt)");
        Ref path = get_attr(self, "FileName");
        if (path.get() == Py_None) raise(PyExc_ValueError, "a MapGisFile without a file");
        vm::CrsFields f = read_crs_fields(path.get());
        // The same test fitSheet applies, with the dict's scale and frameBox, so a file fitSheet
        // skipped is refused here.
        std::string problem = vm::sheet_problem(f, vm::decode_crs(f), code, scale, {box[0], box[1], box[2], box[3]});
        if (!problem.empty()) raise(PyExc_ValueError, problem);
        // The held copy is stored, not the caller's dict.
        set_attr(self, "_georeference", g.get());
        Py_RETURN_NONE;
    });
}

PyObject* get_georeference(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(get_georeference_decl.qualname(), [&]() -> PyObject* {
        get_georeference_decl.bind(args, nargs, kwnames);
        Ref g = georeference_of(self);
        if (!g) Py_RETURN_NONE;
        // A fresh deep copy is returned, so edits by the caller do not reach the stored
        // georeference.
        return georeference_copy(g.get()).release();
    });
}

PyMethodDef set_georeference_method() { return method(set_georeference_decl, set_georeference); }
PyMethodDef get_georeference_method() { return method(get_georeference_decl, get_georeference); }

}  // namespace vz::py::mapgis
