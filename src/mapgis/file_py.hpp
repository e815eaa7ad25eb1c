// The MapGisFile binding, split by what each part does: the constructor and
// class hook (mapgis_py.cpp), one pass over the features (feature_pass_py.cpp),
// the feature dictionaries and their generator (feature_dict_py.cpp), the
// drawing paths and their generator (feature_paths_py.cpp), the GeoJSON export (geojson_export_py.cpp), the GeoPackage export
// (gpkg_export_py.cpp), the annotation texts' runs (label_runs_py.cpp) and the Arrow stream (arrow_stream_py.cpp).
// This header holds what they share.
#pragma once

#include <Python.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "capi/generator.hpp"
#include "mapgis/common_py.hpp"
#include "mapgis/records.hpp"
#include "mapgis/sheet_fit.hpp"
#include "module.hpp"

namespace vz::py::mapgis {

// The MapGisFile class (lives as long as the module).
extern PyObject* g_file_class;

inline Ref item(PyObject* container, PyObject* k) { return Ref::check(PyObject_GetItem(container, k)); }
inline Ref item(PyObject* container, const char* k) {
    Ref kk = new_str(k);
    return item(container, kk.get());
}
inline Ref item(PyObject* container, Py_ssize_t i) { return Ref::check(PySequence_GetItem(container, i)); }

// The StyleItems list of a feature kind: the names of its style table.
Ref style_items(vz::mapgis::FileKind kind);

// ---------------------------------------------------------------- feature pass

struct FieldInfo {
    Ref name, type, length, decimal;  // decimal empty unless type code 4 or 5
};

// Everything one pass over the features needs, taken from the object's
// attributes when the pass starts.
struct FeaturePass {
    bool empty = true;      // no features to read
    bool laid_out = false;  // kind, fields and colours are known
    Ref path, time_stamp, encoding, color_obj, feature_count;
    vz::mapgis::ColorLib colors;
    std::unique_ptr<vz::mapgis::FileSource> src;
    std::unique_ptr<vz::mapgis::FeatureCursor> cursor;
    std::vector<FieldInfo> fields;
    std::vector<vz::mapgis::FieldSpec> layouts;  // what the decoder reads of each field
    vz::mapgis::FileKind kind = vz::mapgis::FileKind::Line;
    std::unique_ptr<TextDecoder> text;

    // Paper → ground of a sheet georeference set on the object (setGeoreference).
    bool georeferenced = false;
    vz::mapgis::PaperToGround to_ground;

    // Takes the pass's state from the object; with layout_of_empty, a file
    // without features still gets its kind, fields and colours; with
    // stored_coordinates, a georeference set on the object is not applied.
    void start(PyObject* self, bool layout_of_empty = false, bool stored_coordinates = false);

    bool next(vz::mapgis::Feature& f) {
        if (empty || !cursor) return false;
        if (!with_file_errors(path.get(), [&] { return cursor->next(f); })) return false;
        if (georeferenced) georeference(f);
        return true;
    }
    void georeference(vz::mapgis::Feature& f) const noexcept {
        auto move = [this](vz::mapgis::Vertex& v) { v = to_ground.apply(v.x, v.y); };
        for (auto& v : f.line) move(v);
        move(f.point);
        for (std::size_t r = 0; r < f.ring_count && r < f.rings.size(); ++r)
            for (auto& v : f.rings[r]) move(v);
    }

    void close() noexcept {
        cursor.reset();
        src.reset();
    }

    Ref color(std::int32_t n, PyObject* dflt) const {
        if (!colors.known(n)) return Ref::borrow(dflt);
        char h[7];
        colors.hex(n, h);
        return new_str(std::string_view(h, 7));
    }
};

// Texts of a feature whose bytes the codec dropped (its "ignore" mode), each
// published under "textLoss" as {"feature": id, "field": name} or, for a
// point's annotation text or image file name, {"feature": id, "style": key},
// when someone subscribed to that name. Costs one test per feature unless
// the decoder dropped bytes.
void report_lost_texts(PyObject* self, const FeaturePass& pass, const vz::mapgis::Feature& f, std::int64_t id);
inline void report_text_loss(PyObject* self, const FeaturePass& pass, const vz::mapgis::Feature& f, std::int64_t id) {
    if (pass.text && pass.text->lost()) report_lost_texts(self, pass, f, id);
}

// A generator over the valid features of a MapGisFile, one item per feature:
// the file opens at the first item and closes when the generator ends, fails,
// is closed or is collected.
class FeatureGeneratorBody : public GeneratorBody {
public:
    explicit FeatureGeneratorBody(PyObject* self) : self_(Ref::borrow(self)) {}

    Ref next() final {
        if (!started_) {
            started_ = true;
            pass_.start(self_.get());
        }
        if (!pass_.next(feature_)) return Ref();
        return item(feature_, id_++);
    }
    void finish() noexcept final {
        pass_.close();
        pass_.color_obj.reset();
    }
    int traverse(visitproc visit, void* arg) final {
        Py_VISIT(self_.get());
        Py_VISIT(pass_.color_obj.get());
        return 0;
    }

protected:
    // The item of one feature; `id` counts the valid features from 0.
    virtual Ref item(const vz::mapgis::Feature& f, std::int64_t id) = 0;
    PyObject* self() const { return self_.get(); }

    FeaturePass pass_;

private:
    Ref self_;
    bool started_ = false;
    vz::mapgis::Feature feature_;
    std::int64_t id_ = 0;
};

// The style dictionary of a feature as getFeature gives it (None for a point
// kind without one).
Ref feature_style(const FeaturePass& pass, const vz::mapgis::Feature& f);

// The coordinate reference of a MapGisFile for its exports, from getCrs()
// when the class has it: an EPSG code or a WKT text, and the unit factor;
// nothing (defined false, factor 1) for free coordinates and unknown codes,
// whose coordinates then stay as stored.
struct ExportCrs {
    bool defined = false;
    long long epsg = 0;   // 0: none
    std::string wkt;      // WKT2:2019 when there is no EPSG code
    Ref name;             // the CRS name when getCrs gives one (str), else empty
    double factor = 1.0;  // stored coordinates × factor = CRS units
};
ExportCrs export_crs(PyObject* self);

// A str as UTF-8; TypeError "<what> must be str" otherwise.
std::string utf8_of(PyObject* s, const char* what);

// ---------------------------------------------------------------- entry points and export helpers

PyObject* get_feature(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* get_paths(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* save_as_geojson(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* save_as_geopackage(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* arrow_c_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Their method-table entries.
PyMethodDef get_feature_method();
PyMethodDef get_paths_method();
PyMethodDef save_as_geojson_method();
PyMethodDef save_as_geopackage_method();
PyMethodDef arrow_c_stream_method();
PyMethodDef unique_name_method();

// The sheet georeference set on the object (a dict), or an empty handle.
Ref georeference_of(PyObject* self);
// A copy of a georeference dict that shares no list with it.
Ref georeference_copy(PyObject* dict);
// Its paper → ground transform; false when none is set.
bool georeference_transform(PyObject* self, vz::mapgis::PaperToGround& out);

PyObject* fit_sheet(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyMethodDef fit_sheet_method();
PyMethodDef set_georeference_method();
PyMethodDef get_georeference_method();
PyMethodDef label_runs_method();

// True when the object's class uses `owner`'s own method `name` (not an
// override, not an instance attribute).
bool is_own_method(PyObject* self, const char* name, PyObject* owner);

// Publishes {"index": n, "count": count} under "progress" unless nobody listens
// (plain_publish: the messenger's own publish is in use).
void progress(PyObject* self, bool plain_publish, std::int64_t n, PyObject* count);

}  // namespace vz::py::mapgis
