// ogr_MapGIS: a read-only GDAL/OGR vector driver for MapGIS point, line and
// polygon files (WT, WL, WP) and projects (MPJ), built from the same cores as the Python module:
// the header and attribute structure (feature_file), the feature pass
// (records), the CRS decoding (crs), the GeoPackage export's columns and
// values (feature_gpkg), the OGR style strings (feature_ogr_style) and the
// resolution of a project's members (project_members).
//
// The driver runs inside other programs (ogr2ogr, QGIS, GDAL's Python
// bindings): every entry point GDAL calls catches everything and reports it
// through CPLError, so no C++ exception crosses GDAL's interface.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bytes_text.hpp"
#include "base/unique_name.hpp"
#include "base/utf8_text.hpp"
#include "cpl_conv.h"
#include "cpl_error.h"
#include "cpl_string.h"
#include "cpl_vsi.h"
#include "gdal_priv.h"
#include "mapgis/crs.hpp"
#include "mapgis/feature_file.hpp"
#include "mapgis/feature_gpkg.hpp"
#include "mapgis/feature_ogr_style.hpp"
#include "mapgis/project_members.hpp"
#include "ogrsf_frmts.h"

namespace vm = vz::mapgis;

namespace {

// Serves as the driver's description, as the CPLDebug category, and as the key RegisterOGRMapGIS
// looks up to avoid registering the driver twice.
constexpr const char* kDriverName = "MapGIS";
// Used when the ENCODING open option is absent. It must agree with the default='GB2312' written
// into the open option list at registration.
constexpr const char* kDefaultEncoding = "GB2312";

// ---------------------------------------------------------------- byte sources

// Files behind GDAL's virtual file systems (/vsizip/, /vsicurl/ …).
class VsiSource final : public vm::Source {
public:
    // The source takes ownership of fp and closes it in its destructor. Copying is deleted so that
    // the handle is closed exactly once.
    explicit VsiSource(VSILFILE* fp) : fp_(fp) {}
    ~VsiSource() override { VSIFCloseL(fp_); }
    VsiSource(const VsiSource&) = delete;
    VsiSource& operator=(const VsiSource&) = delete;
    // Returns the number of bytes read, which may be short at end of file. A negative position or
    // a failed seek yields 0 without reading, so callers see it as a short read.
    std::size_t read_at(std::int64_t pos, void* buf, std::size_t n) override {
        if (pos < 0 || VSIFSeekL(fp_, static_cast<vsi_l_offset>(pos), SEEK_SET) != 0) return 0;
        return VSIFReadL(buf, 1, n, fp_);
    }

private:
    VSILFILE* fp_;
};

// Ordinary files go through the cores' own block-cached reader.
std::unique_ptr<vm::Source> open_source(const std::string& path) {
    if (!STARTS_WITH(path.c_str(), "/vsi")) return std::make_unique<vm::FileSource>(path);
    VSILFILE* fp = VSIFOpenL(path.c_str(), "rb");
    // VSIFOpenL can fail without setting errno. ENOENT then stands in so that the SystemFailure
    // always carries a nonzero number for VSIStrerror.
    if (!fp) throw vm::SystemFailure(errno ? errno : ENOENT);
    return std::make_unique<VsiSource>(fp);
}

// ---------------------------------------------------------------- texts

// Text fields as the module reads them: cut at the first 0x00, decoded from
// the file's encoding (GDAL's iconv recoding), trailing whitespace removed.
class RecodedTexts final : public vm::Utf8Texts {
public:
    explicit RecodedTexts(std::string encoding) : encoding_(std::move(encoding)) {}
    // Appends one field's text to out. Bytes that are all below 0x80 are copied without calling
    // CPLRecode. Any other bytes are copied into a string first, because CPLRecode needs a
    // NUL-terminated buffer. If CPLRecode returns null, nothing is appended.
    void append_utf8(std::string& out, const std::string& raw) override {
        const std::string_view kept = vz::bytes::field_text(raw);
        // Remembers where this field's text begins in out, so the whitespace strip below is told
        // where this field starts.
        const std::size_t start = out.size();
        const bool ascii = std::all_of(kept.begin(), kept.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            out.append(kept);
        } else {
            const std::string z(kept);
            char* u = CPLRecode(z.c_str(), encoding_.c_str(), CPL_ENC_UTF8);
            if (u) out += u;
            CPLFree(u);
        }
        // A field of trailing spaces only ends up adding nothing to out.
        vz::text::rstrip_unicode_space(out, start);
    }
    // Decodes a single field into a fresh string, as used for field names and project member
    // names.
    std::string decode(const std::string& raw) {
        std::string s;
        append_utf8(s, raw);
        return s;
    }

private:
    std::string encoding_;
};

// Whether iconv knows the encoding (CPLRecode warns on each call otherwise).
bool known_encoding(const std::string& encoding) {
    // Probes the encoding without leaving a trace. The backuper restores the caller's last error
    // when it leaves scope, and the quiet handler keeps the probe's warning from being shown.
    CPLErrorStateBackuper keep_state;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
    char* u = CPLRecode("\xb5\xd8", encoding.c_str(), CPL_ENC_UTF8);
    CPLFree(u);
    // Any warning or failure raised by the trial conversion counts as an encoding iconv does not
    // know.
    const bool ok = CPLGetLastErrorType() == CE_None;
    CPLPopErrorHandler();
    return ok;
}

// ---------------------------------------------------------------- failures

// The words of a core read failure, for a message that names file and record.
std::string failure_text(const vm::ReadFailure& e) {
    // Tries each known failure type in turn, and the first match gives the wording. An
    // unrecognised ReadFailure falls back to its own what() text.
    if (auto* s = dynamic_cast<const vm::ShortRead*>(&e))
        return CPLSPrintf("the file is cut short inside the %s (%d of its bytes present)", vm::layout_words(s->layout()),
                          static_cast<int>(s->got().size()));
    if (auto* s = dynamic_cast<const vm::NegativeSeek*>(&e))
        return CPLSPrintf("a negative offset (%lld)", static_cast<long long>(s->position()));
    if (auto* s = dynamic_cast<const vm::BadReadLength*>(&e))
        return CPLSPrintf("a negative text length (%lld)", static_cast<long long>(s->length()));
    // The error number is turned into words by GDAL's VSIStrerror.
    if (auto* s = dynamic_cast<const vm::SystemFailure*>(&e)) return VSIStrerror(s->error_number());
    if (dynamic_cast<const vm::EmptyIndex*>(&e)) return "a polygon whose first ring has no vertices";
    if (auto* s = dynamic_cast<const vm::MissingArea*>(&e))
        return CPLSPrintf("the directory has no entry %d", static_cast<int>(s->entry()));
    if (dynamic_cast<const vm::NotFeatureFile*>(&e)) return "not a MapGIS point, line or polygon file";
    return e.what();
}

// Runs the body of a GDAL entry point: a failure becomes a CPLError and the
// fallback value.
template <class T, class F>
T guarded(const std::string& where, T fallback, F&& body) noexcept {
    // Each handler reports through CPLError once, naming `where`. bad_alloc must be caught before
    // std::exception, since it derives from it and would otherwise get the generic text instead of
    // CPLE_OutOfMemory.
    try {
        return body();
    } catch (const vm::ReadFailure& e) {
        CPLError(CE_Failure, CPLE_AppDefined, "%s: %s", where.c_str(), failure_text(e).c_str());
    } catch (const std::bad_alloc&) {
        CPLError(CE_Failure, CPLE_OutOfMemory, "%s: out of memory", where.c_str());
    } catch (const std::exception& e) {
        CPLError(CE_Failure, CPLE_AppDefined, "%s: %s", where.c_str(), e.what());
    } catch (...) {
        CPLError(CE_Failure, CPLE_AppDefined, "%s: unexpected failure", where.c_str());
    }
    // Reached only after a catch, so a failed body always yields the fallback together with
    // exactly one error.
    return fallback;
}

// ---------------------------------------------------------------- layer

// OGR field types of the shared feature table's columns: the types GDAL's own
// GeoPackage reader gives the GeoPackage export's columns (SMALLINT, MEDIUMINT,
// INTEGER, REAL, DATE, BOOLEAN, TEXT(n); times are TEXT).
void add_field(OGRFeatureDefn* defn, const vm::TableColumn& c) {
    // Every column starts as OFTString and only the typed cases change it. Time columns therefore
    // stay plain strings, and Color columns stay strings of width 7.
    OGRFieldDefn field(c.name.c_str(), OFTString);
    switch (c.type) {
        case vm::ColumnType::Int16:
            field.SetType(OFTInteger);
            field.SetSubType(OFSTInt16);
            break;
        case vm::ColumnType::Int32: field.SetType(OFTInteger); break;
        case vm::ColumnType::Int64: field.SetType(OFTInteger64); break;
        case vm::ColumnType::Bool:
            field.SetType(OFTInteger);
            field.SetSubType(OFSTBoolean);
            break;
        case vm::ColumnType::Real: field.SetType(OFTReal); break;
        case vm::ColumnType::Date: field.SetType(OFTDate); break;
        case vm::ColumnType::Time: break;
        case vm::ColumnType::Color: field.SetWidth(7); break;
        case vm::ColumnType::Text:
            // A width is set only for sizes from 1 to INT_MAX. A zero size, or one too large for
            // int, leaves the field without a width rather than overflowing the cast.
            if (c.text_size > 0 && c.text_size <= INT_MAX) field.SetWidth(static_cast<int>(c.text_size));
            break;
    }
    defn->AddFieldDefn(&field);
}

// Sequential reads go through cursor_, which reads from src_ using file_.layout. Members
// initialise in declaration order, and src_ and file_ are declared before cursor_, so the cursor's
// constructor arguments already exist when it is built.
class MapGisLayer final : public OGRLayer {
public:
    MapGisLayer(std::string path, const std::string& name, vm::FeatureFile file, std::unique_ptr<vm::Source> src,
                const vm::ColorLib* colors, const std::string& encoding)
        : path_(std::move(path)),
          file_(std::move(file)),
          src_(std::move(src)),
          colors_(colors),
          texts_(encoding),
          cursor_(*src_, file_.layout) {
        // The layer holds its own reference to the definition and drops it in the destructor.
        defn_ = new OGRFeatureDefn(name.c_str());
        defn_->Reference();
        SetDescription(defn_->GetName());
        // Indexed by the integer value of file_.kind, so the order of this table must follow the
        // numbering of FileKind.
        static const OGRwkbGeometryType types[] = {wkbLineString, wkbPoint, wkbPolygon};
        defn_->SetGeomType(types[static_cast<int>(file_.kind)]);

        // The CRS as the GeoPackage export labels it: its EPSG code, else the
        // WKT; coordinates in the CRS's units.
        const vm::Crs crs = vm::decode_crs(file_.crs);
        // With neither an EPSG code nor WKT, the layer gets no spatial reference and factor_ stays
        // 1.0.
        if (crs.epsg || !crs.wkt.empty()) {
            auto* srs = new OGRSpatialReference();
            // Keeps x as the first stored coordinate whatever axis order the CRS definition
            // declares.
            srs->SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
            OGRErr err;
            {
                CPLErrorStateBackuper keep_state;
                CPLPushErrorHandler(CPLQuietErrorHandler);
                // Import errors are silenced here; a failure is reported once below instead. The
                // PROJ string is tried only when the first import failed and a PROJ string exists.
                err = crs.epsg ? srs->importFromEPSG(crs.epsg) : srs->importFromWkt(crs.wkt.c_str());
                if (err != OGRERR_NONE && !crs.proj.empty()) err = srs->importFromProj4(crs.proj.c_str());
                CPLPopErrorHandler();
            }
            // factor_ is taken only together with an accepted CRS. When the CRS is rejected,
            // coordinates and extents stay in the file's raw units.
            if (err == OGRERR_NONE) {
                srs_ = srs;
                factor_ = crs.unit_factor;
                defn_->GetGeomFieldDefn(0)->SetSpatialRef(srs_);
            } else {
                // The reference was never handed on, so Release destroys it.
                srs->Release();
                CPLError(CE_Warning, CPLE_AppDefined, "%s: the coordinate reference system (%s) is not known to PROJ",
                         path_.c_str(), crs.name.c_str());
            }
        }

        // Field names are decoded with the same encoding as the text values and paired with the
        // layout's field at the same index.
        std::vector<vm::FieldColumn> fields;
        for (std::size_t k = 0; k < file_.fields.size(); ++k)
            fields.push_back({texts_.decode(file_.fields[k].raw_name), file_.layout.fields[k]});
        // The GeoPackage export's column names: "fid" and "geom" stay free.
        table_ = std::make_unique<vm::FeatureTable>(file_.kind, fields, std::vector<std::string>{"fid", "geom"});
        // Fields are added in the table's column order. translate relies on this, because it
        // writes value c into field c.
        for (const auto& c : table_->columns()) add_field(defn_, c);
    }

    ~MapGisLayer() override {
        defn_->Release();
        if (srs_) srs_->Release();
    }

    OGRFeatureDefn* GetLayerDefn() override { return defn_; }

    // Clearing failed_ lets a new pass try again after one that stopped at a bad record.
    void ResetReading() override {
        cursor_.restart();
        failed_ = false;
    }

    // Loops until a feature passes both filters, the records run out, or a read fails. Once a read
    // has failed, every call returns null until ResetReading.
    OGRFeature* GetNextFeature() override {
        return guarded<OGRFeature*>(path_, nullptr, [&]() -> OGRFeature* {
            if (failed_) return nullptr;
            for (;;) {
                bool got;
                try {
                    got = cursor_.next(feature_);
                } catch (const vm::ReadFailure& e) {
                    // The pass ends at the first bad record, as the module's does.
                    failed_ = true;
                    // slots_taken is the cursor's own count of record slots consumed, and it is
                    // used as the record number in the message.
                    CPLError(CE_Failure, CPLE_AppDefined, "%s: record %lld: %s", path_.c_str(),
                             static_cast<long long>(cursor_.slots_taken()), failure_text(e).c_str());
                    return nullptr;
                }
                if (!got) return nullptr;
                std::unique_ptr<OGRFeature> f = translate(feature_);
                // The driver applies the spatial filter and the attribute query itself. A rejected
                // feature is freed by its unique_ptr and the loop reads on.
                if ((m_poFilterGeom == nullptr || FilterGeometry(f->GetGeometryRef())) &&
                    (m_poAttrQuery == nullptr || m_poAttrQuery->Evaluate(f.get())))
                    return f.release();
            }
        });
    }

    // Feature ids are record numbers: slot numbers from 1.
    OGRFeature* GetFeature(GIntBig fid) override {
        // A fid maps to slot fid - 1, so fid 1 reads slot 0. Random reads fill one_ rather than
        // feature_. A read that reports no feature for the slot yields null.
        return guarded<OGRFeature*>(path_, nullptr, [&]() -> OGRFeature* {
            if (fid < 1 || fid > file_.layout.record_count) return nullptr;
            try {
                if (!cursor_.read_record(fid - 1, one_)) return nullptr;
            } catch (const vm::ReadFailure& e) {
                CPLError(CE_Failure, CPLE_AppDefined, "%s: record %lld: %s", path_.c_str(),
                         static_cast<long long>(fid), failure_text(e).c_str());
                return nullptr;
            }
            return translate(one_).release();
        });
    }

    // The header's count when nothing is filtered.
    GIntBig GetFeatureCount(int force) override {
        // A negative header count means the count is unknown. It then falls back, like any
        // filtered count, to OGRLayer's pass over the features.
        if (m_poFilterGeom == nullptr && m_poAttrQuery == nullptr && file_.feature_count >= 0)
            return file_.feature_count;
        return OGRLayer::GetFeatureCount(force);
    }

    // The header's rectangle when it is usable; otherwise a pass over the features.
    OGRErr GetExtent(OGREnvelope* extent, int force) override {
        // bbox holds minimum x, minimum y, maximum x and maximum y, scaled by factor_ so the
        // extent is in the same units as the geometries.
        const auto& b = file_.header.bbox;
        if (header_extent_usable()) {
            extent->MinX = b[0] * factor_;
            extent->MinY = b[1] * factor_;
            extent->MaxX = b[2] * factor_;
            extent->MaxY = b[3] * factor_;
            return OGRERR_NONE;
        }
        return OGRLayer::GetExtent(extent, force);
    }
    OGRErr GetExtent(int geom_field, OGREnvelope* extent, int force) override {
        // The layer has a single geometry field, index 0.
        if (geom_field == 0) return GetExtent(extent, force);
        return OGRLayer::GetExtent(geom_field, extent, force);
    }

    // Random reads are offered because GetFeature reads any slot directly. The fast-count and
    // fast-extent answers use the same conditions that GetFeatureCount and GetExtent test.
    int TestCapability(const char* cap) override {
        if (EQUAL(cap, OLCRandomRead) || EQUAL(cap, OLCStringsAsUTF8)) return TRUE;
        if (EQUAL(cap, OLCFastFeatureCount)) return m_poFilterGeom == nullptr && m_poAttrQuery == nullptr;
        if (EQUAL(cap, OLCFastGetExtent)) return header_extent_usable();
        return FALSE;
    }

private:
    bool header_extent_usable() const { return vm::usable_bbox(file_.header.bbox); }

    // The FID is the record index plus 1, which matches GetFeature's numbering. values_ and style_
    // are reused across features, so each call overwrites them.
    std::unique_ptr<OGRFeature> translate(const vm::Feature& f) {
        auto out = std::make_unique<OGRFeature>(defn_);
        out->SetFID(f.index + 1);
        table_->values(f, colors_, texts_, values_);
        for (std::size_t c = 0; c < values_.size(); ++c) {
            const auto& v = values_[c];
            const int i = static_cast<int>(c);
            switch (v.kind) {
                case vz::gpkg::Value::Null: out->SetFieldNull(i); break;
                case vz::gpkg::Value::Int: out->SetField(i, static_cast<GIntBig>(v.i)); break;
                case vz::gpkg::Value::Real: out->SetField(i, v.f); break;
                case vz::gpkg::Value::Text: out->SetField(i, v.text.c_str()); break;
            }
        }
        // A line without vertices or a polygon without rings leaves the feature without a
        // geometry. srs_ may be null when the CRS was unknown.
        if (OGRGeometry* g = geometry(f)) {
            g->assignSpatialReference(srs_);
            out->SetGeometryDirectly(g);
        }
        vm::ogr_style(file_.kind, f, colors_, texts_, style_);
        if (!style_.empty()) out->SetStyleString(style_.c_str());
        return out;
    }

    // The geometry in CRS units, as the GeoPackage export writes it; none for
    // a line without vertices.
    OGRGeometry* geometry(const vm::Feature& f) {
        // Sizes the curve once and then writes every vertex, scaled by factor_, so geometries and
        // the header extent share the same units.
        auto fill = [&](OGRSimpleCurve& curve, const std::vector<vm::Vertex>& vs) {
            curve.setNumPoints(static_cast<int>(vs.size()), FALSE);
            for (std::size_t k = 0; k < vs.size(); ++k)
                curve.setPoint(static_cast<int>(k), vs[k].x * factor_, vs[k].y * factor_);
        };
        switch (file_.kind) {
            case vm::FileKind::Point: return new OGRPoint(f.point.x * factor_, f.point.y * factor_);
            case vm::FileKind::Line: {
                if (f.line.empty()) return nullptr;
                auto* line = new OGRLineString();
                fill(*line, f.line);
                return line;
            }
            // Polygons leave the switch and are built below.
            case vm::FileKind::Polygon: break;
        }
        // Only the first ring_count rings are turned into OGR rings.
        if (f.ring_count == 0) return nullptr;
        auto* polygon = new OGRPolygon();
        for (std::size_t r = 0; r < f.ring_count; ++r) {
            auto* ring = new OGRLinearRing();
            fill(*ring, f.rings[r]);
            // The polygon takes ownership of each ring. OGR treats the first ring added as the
            // exterior ring.
            polygon->addRingDirectly(ring);
        }
        return polygon;
    }

    std::string path_;
    vm::FeatureFile file_;
    std::unique_ptr<vm::Source> src_;
    const vm::ColorLib* colors_;
    RecodedTexts texts_;
    vm::FeatureCursor cursor_;
    std::unique_ptr<vm::FeatureTable> table_;
    OGRFeatureDefn* defn_ = nullptr;
    OGRSpatialReference* srs_ = nullptr;
    // Multiplies every coordinate and extent value. It stays 1.0 unless a CRS was accepted.
    double factor_ = 1.0;
    // Set by a failed sequential read and cleared only by ResetReading.
    bool failed_ = false;
    // Separate buffers for the sequential pass and for random reads.
    vm::Feature feature_, one_;
    std::vector<vz::gpkg::Value> values_;
    std::string style_;
};

// ---------------------------------------------------------------- dataset

class MapGisDataset final : public GDALDataset {
public:
    int GetLayerCount() override { return static_cast<int>(layers_.size()); }
    OGRLayer* GetLayer(int i) override {
        return i >= 0 && i < GetLayerCount() ? layers_[static_cast<std::size_t>(i)].get() : nullptr;
    }
    // The dataset offers no creation or update capability.
    int TestCapability(const char*) override { return FALSE; }

    // Layers keep a pointer to this colour library. Members are destroyed in reverse order of
    // declaration, so layers_ goes first and never outlives colors.
    vm::ColorLib colors;
    bool have_colors = false;
    std::vector<std::unique_ptr<MapGisLayer>> layers_;
};

// A file of the folder whose name equals `name` without regard to case.
std::string beside(const std::string& folder, const char* name) {
    // An exact name is tried first with VSIStatL. Otherwise the first case-insensitive match in
    // the directory listing wins. An unreadable folder, or no match at all, gives an empty string.
    const std::string exact = CPLFormFilename(folder.c_str(), name, nullptr);
    VSIStatBufL st;
    if (VSIStatL(exact.c_str(), &st) == 0) return exact;
    char** entries = VSIReadDir(folder.c_str());
    std::string found;
    for (char** e = entries; e && *e; ++e)
        if (EQUAL(*e, name)) {
            found = CPLFormFilename(folder.c_str(), *e, nullptr);
            break;
        }
    CSLDestroy(entries);
    return found;
}

// The colour library: the COLOR_LIB open option, else a Pcolor.lib beside the
// file. One that cannot be read leaves the colours unknown, with a warning.
void load_colors(MapGisDataset& ds, const std::string& path, CSLConstList options) {
    std::string lib;
    // An explicit COLOR_LIB takes precedence. Setting it to an empty value means no colour library
    // at all, with no search beside the file.
    if (const char* opt = CSLFetchNameValue(options, "COLOR_LIB")) lib = opt;
    else lib = beside(CPLGetPath(path.c_str()), "Pcolor.lib");
    if (lib.empty()) return;
    // Only read failures are turned into a warning. Any other exception escapes to the guarded
    // body of open and fails the whole open.
    try {
        auto src = open_source(lib);
        ds.colors = vm::ColorLib::read(*src);
        // Set only after a complete read. Otherwise layers receive a null colour library.
        ds.have_colors = true;
    } catch (const vm::ReadFailure& e) {
        CPLError(CE_Warning, CPLE_AppDefined, "colour library %s: %s; colours are left unresolved", lib.c_str(),
                 failure_text(e).c_str());
    }
}

bool is_project(GDALOpenInfo* info) {
    // A project is recognised by its first 8 header bytes matching the project identification.
    return info->nHeaderBytes >= 8 && std::memcmp(info->pabyHeader, vm::kProjectIdent, 8) == 0;
}

int identify(GDALOpenInfo* info) {
    // Accepts any header whose first 8 bytes are a feature file identification or the project
    // identification.
    if (info->nHeaderBytes < 8) return FALSE;
    const std::string_view ident(reinterpret_cast<const char*>(info->pabyHeader), 8);
    return vm::kind_of_ident(ident).has_value() || is_project(info);
}

std::unique_ptr<MapGisLayer> open_layer(const std::string& path, const std::string& name, const MapGisDataset& ds,
                                        const std::string& encoding) {
    // The layer takes over the opened source, so the file stays open for as long as the layer
    // lives.
    auto src = open_source(path);
    vm::FeatureFile file = vm::read_feature_file(*src);
    return std::make_unique<MapGisLayer>(path, name, std::move(file), std::move(src),
                                         ds.have_colors ? &ds.colors : nullptr, encoding);
}

// A project: one layer per point, line or polygon member, in the project's
// order, each found as the module finds it (relative to the project's folder,
// letter case ignored when the exact name is missing). A member that is
// missing, ambiguous or unreadable is left out with a warning naming it;
// raster members are left out.
void open_project(MapGisDataset& ds, const std::string& path, const std::string& encoding) {
    // The full head is read and checked again here, including the type code. A mismatch throws,
    // which fails the open through guarded.
    auto src = open_source(path);
    vm::Reader r(*src);
    const vm::ProjectHead head = vm::read_project_head(r);
    if (head.identification != vm::kProjectIdent || head.type_code != vm::kProjectTypeCode)
        throw std::runtime_error("not a MapGIS project");
    std::string folder = CPLGetPath(path.c_str());
    // CPLGetPath gives an empty string for a bare file name. The current folder is used then.
    if (folder.empty()) folder = ".";
    RecodedTexts texts(encoding);
    std::vector<std::string> taken;
    // Entries are read one after another from the same reader. A broken entry aborts the whole
    // project, reported with its number counted from 1. A bad member file only skips that member.
    for (int k = 0; k < head.files; ++k) {
        vm::ProjectBody body;
        try {
            body = vm::read_project_body(r);
        } catch (const vm::ReadFailure& e) {
            throw std::runtime_error(CPLSPrintf("project entry %d: %s", k + 1, failure_text(e).c_str()));
        }
        const std::string_view raw = vm::member_name_bytes(body.file);
        const std::string name = texts.decode(std::string(raw));
        // Resolution receives both the decoded name and the raw bytes.
        const vm::MemberPath m = vm::resolve_project_member(folder, body.type_code, name, raw);
        switch (m.status) {
            case vm::MemberStatus::Found: break;
            case vm::MemberStatus::Raster:
                CPLDebug(kDriverName, "%s: raster member %s skipped", path.c_str(), name.c_str());
                continue;
            case vm::MemberStatus::Missing:
                CPLError(CE_Warning, CPLE_FileIO, "%s: member %s: no such file", path.c_str(), name.c_str());
                continue;
            case vm::MemberStatus::Ambiguous: {
                std::string names;
                for (const std::string& p : m.matches) {
                    if (!names.empty()) names += ", ";
                    names += CPLGetFilename(p.c_str());
                }
                CPLError(CE_Warning, CPLE_FileIO,
                         "%s: member %s: %d files differ from it only in letter case, none is read: %s", path.c_str(),
                         name.c_str(), static_cast<int>(m.matches.size()), names.c_str());
                continue;
            }
        }
        // Layer names are unique by the GeoPackage table rule: a second "rivers" is "rivers_2".
        const std::string layer_name = vz::base::unique_name(CPLGetBasename(m.path.c_str()), [&](std::string_view n) {
            return std::find(taken.begin(), taken.end(), vz::base::ascii_lower(n)) != taken.end();
        });
        try {
            // Only read failures skip a member. Any other exception ends the whole open.
            ds.layers_.push_back(open_layer(m.path, layer_name, ds, encoding));
            taken.push_back(vz::base::ascii_lower(layer_name));
        } catch (const vm::ReadFailure& e) {
            CPLError(CE_Warning, CPLE_AppDefined, "%s: member %s: %s", path.c_str(), m.path.c_str(),
                     failure_text(e).c_str());
        }
    }
}

GDALDataset* open(GDALOpenInfo* info) {
    // Copied before the guarded body, so the error messages can name the file.
    const std::string path = info->pszFilename;
    return guarded<GDALDataset*>(path, nullptr, [&]() -> GDALDataset* {
        // Checked again because open can be reached without a prior identify call.
        if (!identify(info)) return nullptr;
        if (info->eAccess == GA_Update) {
            CPLError(CE_Failure, CPLE_NotSupported,
                     "%s: the MapGIS driver does not support update access to existing datasets", path.c_str());
            return nullptr;
        }
        const char* enc = CSLFetchNameValueDef(info->papszOpenOptions, "ENCODING", kDefaultEncoding);
        const std::string encoding = enc;
        // Checked once before anything is read, so a bad ENCODING fails the open instead of
        // warning on every field.
        if (!known_encoding(encoding)) {
            CPLError(CE_Failure, CPLE_IllegalArg, "%s: unknown ENCODING %s", path.c_str(), encoding.c_str());
            return nullptr;
        }
        auto ds = std::make_unique<MapGisDataset>();
        ds->SetDescription(path.c_str());
        load_colors(*ds, path, info->papszOpenOptions);
        // Colours are loaded first, because each layer takes its colour pointer when it is
        // constructed. A project whose members are all skipped still opens, with no layers.
        if (is_project(info)) open_project(*ds, path, encoding);
        else ds->layers_.push_back(open_layer(path, CPLGetBasename(path.c_str()), *ds, encoding));
        // Ownership of the dataset passes to GDAL.
        return ds.release();
    });
}

int identify_entry(GDALOpenInfo* info) {
    // Identification goes through the same guard, so an exception during identification becomes
    // FALSE plus an error.
    return guarded<int>(info->pszFilename, FALSE, [&] { return identify(info); });
}

}  // namespace

extern "C" {

// Exported with default visibility so that the plugin's shared object exposes this symbol. Nothing
// is registered when the running GDAL fails the version check or a MapGIS driver already exists.
__attribute__((visibility("default"))) void RegisterOGRMapGIS() {
    if (!GDAL_CHECK_VERSION("MapGIS driver")) return;
    if (GDALGetDriverByName(kDriverName) != nullptr) return;
    auto* driver = new GDALDriver();
    driver->SetDescription(kDriverName);
    driver->SetMetadataItem(GDAL_DCAP_VECTOR, "YES");
    driver->SetMetadataItem(GDAL_DMD_LONGNAME, "MapGIS point, line and polygon files and projects (WT, WL, WP, MPJ)");
    driver->SetMetadataItem(GDAL_DMD_EXTENSIONS, "wt wl wp mpj");
    // Virtual file paths are accepted because open_source hands any "/vsi" path to VsiSource.
    driver->SetMetadataItem(GDAL_DCAP_VIRTUALIO, "YES");
    driver->SetMetadataItem(GDAL_DCAP_FEATURE_STYLES, "YES");
    // The name newer GDAL versions use for reading styles.
    driver->SetMetadataItem("DCAP_FEATURE_STYLES_READ", "YES");
    driver->SetMetadataItem(GDAL_DMD_SUPPORTED_SQL_DIALECTS, "OGRSQL SQLITE");
    // The ENCODING default stated here must match kDefaultEncoding, which open uses when the
    // option is absent.
    driver->SetMetadataItem(
        GDAL_DMD_OPENOPTIONLIST,
        "<OpenOptionList>"
        "  <Option name='ENCODING' type='string' default='GB2312' description='Encoding of the text fields "
        "(any name iconv knows: GB2312, GBK, GB18030, CP936, UTF-8 ...)'/>"
        "  <Option name='COLOR_LIB' type='string' description='Path of the MapGIS colour library (Pcolor.lib); "
        "by default a Pcolor.lib beside the file or project'/>"
        "</OpenOptionList>");
    driver->pfnIdentify = identify_entry;
    driver->pfnOpen = open;
    // The driver manager takes over the driver object.
    GetGDALDriverManager()->RegisterDriver(driver);
}

// A second exported name that forwards to RegisterOGRMapGIS. The already-registered check makes
// calling both harmless.
__attribute__((visibility("default"))) void GDALRegisterMe() { RegisterOGRMapGIS(); }

}  // extern "C"
