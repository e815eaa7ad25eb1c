// MapGisFile.saveAsGeoPackage: the file's features as one feature table of a
// GeoPackage, written in one transaction by the native writer; the binding
// gathers the pass state, the coordinate reference (getCrs, when the class
// has it) and the SRS definitions, and reports progress.
#include <cmath>
#include <filesystem>
#include <optional>
#include <unordered_set>

#include "base/unique_name.hpp"
#include "gpkg/writer.hpp"
#include "mapgis/feature_gpkg.hpp"
#include "mapgis/file_py.hpp"

namespace vz::py::mapgis {

namespace vm = vz::mapgis;
namespace vg = vz::gpkg;

namespace {

// Adapts the file's TextDecoder to the Utf8Texts interface that GpkgRows uses to turn raw text
// bytes into UTF-8. It keeps only a reference, so the decoder must outlive it. In
// save_as_geopackage that decoder is *pass.text, which lives as long as the pass.
class DecodedTexts final : public vm::Utf8Texts {
public:
    explicit DecodedTexts(const TextDecoder& d) : d_(d) {}
    void append_utf8(std::string& out, const std::string& raw) override { d_.append_utf8(out, raw); }

private:
    const TextDecoder& d_;
};

// The EPSG definitions, WKT1 for the definition column and WKT2 for the
// extension column, from PROJ's database through pyproj.
void epsg_definitions(long long code, vg::SrsRow& row) {
    // pyproj is imported only when an EPSG code has to be defined. A failure other than
    // ImportError is passed on unchanged. An ImportError is cleared and replaced by a
    // ModuleNotFoundError that names the code and the extra to install.
    Ref pyproj = Ref::steal(PyImport_ImportModule("pyproj"));
    if (!pyproj) {
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw_error_set();
        PyErr_Clear();
        raise_format(PyExc_ModuleNotFoundError,
                     "the GeoPackage definition of EPSG:%lld needs pyproj: pip install 'vuzoduvo[gis]'", code);
    }
    Ref crs_class = get_attr(pyproj.get(), "CRS");
    // The "L" format passes the code as a long long. An error from pyproj, such as an unknown
    // code, leaves through Ref::check.
    Ref crs = Ref::check(PyObject_CallMethod(crs_class.get(), "from_epsg", "L", code));
    row.name = utf8_of(get_attr(crs.get(), "name").get(), "CRS name");
    // The definition column gets WKT1_GDAL text and the extension column gets WKT2_2019 text, both
    // taken from the same CRS object.
    row.definition = utf8_of(Ref::check(PyObject_CallMethod(crs.get(), "to_wkt", "s", "WKT1_GDAL")).get(), "WKT");
    row.definition_12_063 = utf8_of(Ref::check(PyObject_CallMethod(crs.get(), "to_wkt", "s", "WKT2_2019")).get(), "WKT");
}

struct Georeference {
    std::optional<vg::SrsRow> srs;  // empty: the undefined Cartesian SRS
    double factor = 1.0;            // stored coordinates × factor = CRS units
};

// An EPSG row, a custom row with the WKT2 text, or the undefined SRS.
Georeference georeference(PyObject* self) {
    // The defaults (no SRS row, factor 1.0) are what an undefined CRS returns, so its coordinates
    // are written unscaled.
    Georeference g;
    ExportCrs crs = export_crs(self);
    if (!crs.defined) return g;
    vg::SrsRow row;
    // A nonzero EPSG code gives an EPSG row whose texts come from pyproj. Otherwise the row is
    // marked "NONE" and carries only the WKT2 text, with a fixed name when the CRS has none.
    if (crs.epsg) {
        row.organization = "EPSG";
        row.organization_id = crs.epsg;
        epsg_definitions(crs.epsg, row);
    } else {
        row.organization = "NONE";
        row.definition_12_063 = crs.wkt;
        row.name = crs.name ? utf8_of(crs.name.get(), "CRS name") : std::string("MapGIS coordinate system");
    }
    // The factor is taken only for a defined CRS; GpkgRows multiplies every stored coordinate by
    // it.
    g.factor = crs.factor;
    g.srs = std::move(row);
    return g;
}

// A Failure of kind NotGeoPackage becomes a ValueError; every other kind becomes an OSError. Both
// carry the writer's message.
[[noreturn]] void raise_writer_failure(const vg::Failure& e) {
    raise(e.kind() == vg::Failure::NotGeoPackage ? PyExc_ValueError : PyExc_OSError, e.what());
}

}  // namespace

namespace {
struct SaveAsGeoPackageArgs {
    Arg fileName, layerName;
};
Declaration<SaveAsGeoPackageArgs> save_as_geopackage_decl{
    "src.vuzoduvo.MapGisFile.saveAsGeoPackage", Bound::Instance,
    {req("fileName", Check::Str), opt_or_none("layerName", Check::Str)},
    "把全部要素写成 GeoPackage 中的一个要素表（一个事务：要么整表写入，要么什么也不留下）。\n\n"
    "fileName：GeoPackage 路径（str），不存在则新建，已是 GeoPackage 则追加；layerName：表名\n"
    "（str 或 None，None 时取文件名主干），与已有表重名时加 _2、_3 …。属性字段成为带类型的列，\n"
    "解析后的样式成员（颜色为 #RRGGBB）成为列；坐标乘以 getCrs() 的 unitFactor 写成 CRS 单位，\n"
    "带 R 树空间索引和一个按这些列着色的 QGIS 默认样式（layer_styles）。\n"
    "进度同 saveAsGeoJson。返回实际使用的表名。"};
}  // namespace

PyObject* save_as_geopackage(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(save_as_geopackage_decl.qualname(), [&]() -> PyObject* {
        auto a = save_as_geopackage_decl.bind(args, nargs, kwnames);
        FeaturePass pass;
        // The pass must be started before laid_out, path, fields, layouts, kind and text are read.
        // A file without a layout raises here, before the target is touched, so nothing is
        // created.
        pass.start(self, true);
        if (!pass.laid_out) raise(PyExc_ValueError, "the file has no readable feature layout");
        // The CRS is resolved before the writer opens, so a missing pyproj or an unknown EPSG code
        // fails while the target is still untouched.
        Georeference geo = georeference(self);

        static PyObject* ospath = std_module("os.path");
        Ref base = Ref::check(PyObject_CallMethod(ospath, "basename", "O", pass.path.get()));
        const std::string source = utf8_of(Ref::check(PyObject_Str(base.get())).get(), "file name");
        std::string wanted;
        // For example, with no layerName, "roads.WL" gives the wanted name "roads".
        // unique_table_name may still add a suffix to it.
        if (!a.layerName.absent()) {
            wanted = utf8_of(a.layerName.obj, "layerName");
        } else {
            Ref parts = Ref::check(PyObject_CallMethod(ospath, "splitext", "O", base.get()));
            wanted = utf8_of(item(parts.get(), Py_ssize_t{0}).get(), "file stem");
        }
        // Each field is paired with the layout at the same index in pass.layouts, which therefore
        // has at least as many entries as pass.fields.
        std::vector<vm::FieldColumn> fields;
        for (std::size_t k = 0; k < pass.fields.size(); ++k)
            fields.push_back({utf8_of(pass.fields[k].name.get(), "field names"), pass.layouts[k]});
        vm::GpkgRows rows(pass.kind, fields, geo.factor);
        DecodedTexts texts(*pass.text);

        Ref messenger = Ref::check(PyObject_GetAttrString(g_module, "Messenger"));
        const bool plain_publish = is_own_method(self, "publish", messenger.get());
        // Progress gets the feature count when the pass knows it, and None otherwise.
        Ref count = pass.feature_count ? pass.feature_count.dup() : Ref::borrow(Py_None);
        const std::string target = fs_path(a.fileName.obj);
        std::string table;
        std::error_code ec;
        // Whether the target existed is read before the writer opens it. Only a file that this
        // call creates may be removed.
        const bool existed = std::filesystem::exists(target, ec);
        // A GeoPackage this call created is removed again when its only table fails.
        struct RemoveUnlessDone {
            const std::string& path;
            bool armed;
            ~RemoveUnlessDone() {
                std::error_code ignored;
                if (armed) std::filesystem::remove(path, ignored);
            }
        } cleanup{target, !existed};
        // Only vg::Failure is translated here; other exceptions pass through unchanged, and the
        // cleanup still runs.
        try {
            vg::Writer writer(target);
            table = writer.unique_table_name(wanted);
            vg::LayerDefinition definition{table, "MapGIS " + source, rows.geometry_type(), rows.columns()};
            {
                // The layer sits in its own block so that it is destroyed before writer.close(). A
                // null SRS pointer selects the undefined SRS.
                vg::Layer layer(writer, definition, geo.srs ? &*geo.srs : nullptr);
                // These buffers are reused for every feature; row() refills them each time.
                vm::Feature f;
                std::string blob;
                vg::Envelope envelope;
                std::vector<vg::Value> values;
                std::int64_t n = 0;
                while (pass.next(f)) {
                    // Progress is reported before each feature, with n being the number of
                    // features written so far.
                    progress(self, plain_publish, n, count.get());
                    // row() returns false for a feature without geometry, which is then added with
                    // a null geometry blob.
                    const bool has_geometry =
                        rows.row(f, &pass.colors, texts, layer.srs_id(), blob, envelope, values);
                    // n is passed before the increment, so the index given to report_text_loss is
                    // zero-based.
                    report_text_loss(self, pass, f, n++);
                    layer.add(has_geometry ? &blob : nullptr, envelope, values);
                }
                pass.close();
                // The pass is closed first; commit then writes the layer with the QML style built
                // from the row columns.
                layer.commit("MapGIS", rows.style_qml());
            }
            writer.close();
            // Disarmed only after both the commit and the close have succeeded.
            cleanup.armed = false;
        } catch (const vg::Failure& e) {
            raise_writer_failure(e);
        }
        // The returned name is the one actually used, which may carry a suffix that wanted lacked.
        return new_str(table).release();
    });
}

PyMethodDef save_as_geopackage_method() { return method(save_as_geopackage_decl, save_as_geopackage); }

namespace {
struct UniqueNameArgs {
    Arg wanted, taken;
};
Declaration<UniqueNameArgs> unique_name_decl{
    "src.vuzoduvo.MapGisFile.uniqueName", Bound::Static,
    {req("wanted", Check::Str), req("taken", Check::Any)},
    "在一次导出中给输出起不重名的名字：wanted，或 wanted_2、wanted_3 …中第一个不在 taken 里的名字\n"
    "（比较时不分 ASCII 大小写）。saveAsGeoPackage 的表名与命令行的 GeoJSON 文件名用的都是这一规则。\n\n"
    "wanted：想要的名字（str）；taken：已用的名字（str 的可迭代对象）。返回 str。"};

// Every taken name is lower-cased in ASCII before insertion, and each candidate is lowered the
// same way before lookup. So "Roads" and "ROADS" collide, while non-ASCII letters are compared as
// they are.
PyObject* unique_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guard(unique_name_decl.qualname(), [&]() -> PyObject* {
        auto a = unique_name_decl.bind(args, nargs, kwnames);
        std::unordered_set<std::string> taken;
        Ref it = Ref::check(PyObject_GetIter(a.taken.obj));
        // PyIter_Next returns null both at the end and on an error; PyErr_Occurred below tells the
        // two apart.
        while (PyObject* raw = PyIter_Next(it.get())) {
            Ref name = Ref::steal(raw);
            taken.insert(vz::base::ascii_lower(utf8_of(name.get(), "taken names")));
        }
        if (PyErr_Occurred()) throw_error_set();
        const std::string name = vz::base::unique_name(utf8_of(a.wanted.obj, "wanted"), [&](std::string_view n) {
            return taken.count(vz::base::ascii_lower(n)) != 0;
        });
        return check_result(new_str(name).release(), Check::Str);
    });
}
}  // namespace

PyMethodDef unique_name_method() { return method(unique_name_decl, unique_name); }

}  // namespace vz::py::mapgis
