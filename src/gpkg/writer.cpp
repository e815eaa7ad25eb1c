/*
 * Creates or reopens a GeoPackage through SQLite and fills it one layer at a time. Writer opens
 * the file, accepts only an empty database or a GeoPackage, creates the core tables when empty,
 * and hands out table names no table or contents row already uses. A Layer holds one transaction
 * from its constructor to commit. The constructor creates the feature table and its metadata rows,
 * add inserts rows through one prepared statement while growing the extent, and commit packs the
 * R-tree index straight into its shadow tables, adds triggers and the style, and commits. A Layer
 * destroyed before commit rolls everything back.
 */
#include "gpkg/writer.hpp"

#include "base/unique_name.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>

namespace vz::gpkg {

namespace {

constexpr std::int64_t kApplicationId = 0x47504B47;  // "GPKG"
// 1.3: GDAL 3.6 (and QGIS 3.22 through it) read 1.4 files only with a
// warning, and 1.4 changes the R-tree trigger set its validator expects.
constexpr std::int64_t kUserVersion = 10300;
// Ids for systems of any organization other than EPSG start here; EPSG systems use their code as
// the id.
constexpr std::int64_t kFirstCustomSrs = 100000;

// The four tables every GeoPackage needs, the three spatial reference rows (-1, 0 and 4326), and
// the extension row declaring the definition_12_063 column.
const char* const kCoreTables = R"sql(
CREATE TABLE gpkg_spatial_ref_sys (srs_name TEXT NOT NULL, srs_id INTEGER NOT NULL PRIMARY KEY,
  organization TEXT NOT NULL, organization_coordsys_id INTEGER NOT NULL, definition TEXT NOT NULL,
  description TEXT, definition_12_063 TEXT NOT NULL);
CREATE TABLE gpkg_contents (table_name TEXT NOT NULL PRIMARY KEY, data_type TEXT NOT NULL,
  identifier TEXT UNIQUE, description TEXT DEFAULT '',
  last_change DATETIME NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')),
  min_x DOUBLE, min_y DOUBLE, max_x DOUBLE, max_y DOUBLE, srs_id INTEGER,
  CONSTRAINT fk_gc_r_srs_id FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys(srs_id));
CREATE TABLE gpkg_geometry_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL,
  geometry_type_name TEXT NOT NULL, srs_id INTEGER NOT NULL, z TINYINT NOT NULL, m TINYINT NOT NULL,
  CONSTRAINT pk_geom_cols PRIMARY KEY (table_name, column_name), CONSTRAINT uk_gc_table_name UNIQUE (table_name),
  CONSTRAINT fk_gc_tn FOREIGN KEY (table_name) REFERENCES gpkg_contents(table_name),
  CONSTRAINT fk_gc_srs FOREIGN KEY (srs_id) REFERENCES gpkg_spatial_ref_sys (srs_id));
CREATE TABLE gpkg_extensions (table_name TEXT, column_name TEXT, extension_name TEXT NOT NULL,
  definition TEXT NOT NULL, scope TEXT NOT NULL, CONSTRAINT ge_tce UNIQUE (table_name, column_name, extension_name));
INSERT INTO gpkg_spatial_ref_sys VALUES ('Undefined Cartesian SRS', -1, 'NONE', -1, 'undefined',
  'undefined Cartesian coordinate reference system', 'undefined');
INSERT INTO gpkg_spatial_ref_sys VALUES ('Undefined geographic SRS', 0, 'NONE', 0, 'undefined',
  'undefined geographic coordinate reference system', 'undefined');
INSERT INTO gpkg_spatial_ref_sys VALUES ('WGS 84 geodetic', 4326, 'EPSG', 4326,
  'GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0,AUTHORITY["EPSG","8901"]],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AXIS["Latitude",NORTH],AXIS["Longitude",EAST],AUTHORITY["EPSG","4326"]]',
  'longitude/latitude coordinates in decimal degrees on the WGS 84 spheroid',
  'GEOGCRS["WGS 84",ENSEMBLE["World Geodetic System 1984 ensemble",MEMBER["World Geodetic System 1984 (Transit)"],MEMBER["World Geodetic System 1984 (G730)"],MEMBER["World Geodetic System 1984 (G873)"],MEMBER["World Geodetic System 1984 (G1150)"],MEMBER["World Geodetic System 1984 (G1674)"],MEMBER["World Geodetic System 1984 (G1762)"],MEMBER["World Geodetic System 1984 (G2139)"],ELLIPSOID["WGS 84",6378137,298.257223563,LENGTHUNIT["metre",1]],ENSEMBLEACCURACY[2.0]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]],CS[ellipsoidal,2],AXIS["geodetic latitude (Lat)",north,ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],AXIS["geodetic longitude (Lon)",east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]],USAGE[SCOPE["Horizontal component of 3D system."],AREA["World."],BBOX[-90,-180,90,180]],ID["EPSG",4326]]');
INSERT INTO gpkg_extensions VALUES ('gpkg_spatial_ref_sys', 'definition_12_063', 'gpkg_crs_wkt',
  'http://www.geopackage.org/spec120/#extension_crs_wkt', 'read-write');
)sql";

// The style table as QGIS creates it when saving a style to a GeoPackage.
const char* const kLayerStyles = R"sql(
CREATE TABLE IF NOT EXISTS layer_styles ("id" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL,
  "f_table_catalog" TEXT(256), "f_table_schema" TEXT(256), "f_table_name" TEXT(256),
  "f_geometry_column" TEXT(256), "styleName" TEXT(30), "styleQML" TEXT, "styleSLD" TEXT,
  "useAsDefault" BOOLEAN, "description" TEXT, "owner" TEXT(30), "ui" TEXT(30),
  "update_time" DATETIME DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ','now')));
INSERT OR IGNORE INTO gpkg_contents (table_name, data_type, identifier, srs_id)
  SELECT 'layer_styles', 'attributes', 'layer_styles', 0
  WHERE NOT EXISTS (SELECT 1 FROM gpkg_contents WHERE identifier = 'layer_styles');
)sql";

std::string lower(std::string s) {
    // ASCII lower-casing for the reserved-name and organization tests. The cast to unsigned char
    // keeps bytes above 127 out of tolower's undefined range.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The xy envelope of a blob (min_x, max_x, min_y, max_y): the header's, or
// the coordinates of a point written without one. False for anything else
// (an empty or unreadable blob, NaN bounds).
bool blob_envelope(const unsigned char* b, int n, double out[4]) {
    // Refuses blobs shorter than the header, without the magic, flagged empty (0x10) or flagged
    // big-endian (bit 0 clear). The bounds are then read as native doubles.
    if (n < 8 || b[0] != 'G' || b[1] != 'P' || (b[3] & 0x10) || !(b[3] & 0x01)) return false;
    const int envelope = (b[3] >> 1) & 0x07;
    if (envelope == 1) {
        // Envelope code 1 is xy: 8 header bytes plus 32 bytes of bounds, stored in the same min_x,
        // max_x, min_y, max_y order that out uses.
        if (n < 40) return false;
        std::memcpy(out, b + 8, 32);
    } else if (envelope == 0) {
        // Little-endian WKB point right after the header.
        if (n < 29 || b[8] != 1 || b[9] != 1 || b[10] || b[11] || b[12]) return false;
        // A 29-byte point is 8 header bytes, the byte-order byte, a 4-byte type of 1, then x at 13
        // and y at 21. The point is its own envelope.
        std::memcpy(&out[0], b + 13, 8);
        std::memcpy(&out[2], b + 21, 8);
        out[1] = out[0];
        out[3] = out[2];
    } else {
        // Other envelope codes carry z or m bounds in a longer layout and are refused.
        return false;
    }
    // x != x holds only for NaN. A NaN bound gives NULL, so that row stays out of the packed
    // index.
    for (int k = 0; k < 4; ++k)
        if (out[k] != out[k]) return false;
    return true;
}

// vz_blob_min_x(geom) … vz_blob_max_y(geom): one member of the envelope, or NULL.
void blob_bound(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // One callback serves all four names: the index comes from the kBoundIndex entry registered
    // with each name.
    const int which = *static_cast<const int*>(sqlite3_user_data(ctx));  // 0 min_x, 1 max_x, 2 min_y, 3 max_y
    double e[4];
    // A NULL geometry, any other non-blob value, or an unreadable blob gives SQL NULL.
    if (sqlite3_value_type(argv[0]) != SQLITE_BLOB ||
        !blob_envelope(static_cast<const unsigned char*>(sqlite3_value_blob(argv[0])), sqlite3_value_bytes(argv[0]), e))
        return sqlite3_result_null(ctx);
    sqlite3_result_double(ctx, e[which]);
}

// Static storage, so the pointers passed as user data stay valid for as long as the connection
// lives.
const int kBoundIndex[4] = {0, 1, 2, 3};
const char* const kBoundNames[4] = {"vz_blob_min_x", "vz_blob_max_x", "vz_blob_min_y", "vz_blob_max_y"};

}  // namespace

// Doubles each embedded quote inside double quotes, so a"b becomes "a""b" and any name reads as
// one identifier.
std::string quote_identifier(const std::string& name) {
    std::string q = "\"";
    for (char c : name) {
        if (c == '"') q += '"';
        q += c;
    }
    q += '"';
    return q;
}

const char* geometry_type_name(GeometryType t) {
    switch (t) {
        case GeometryType::Point: return "POINT";
        case GeometryType::LineString: return "LINESTRING";
        // Polygon, and any value outside the enum, falls through to POLYGON.
        case GeometryType::Polygon: break;
    }
    return "POLYGON";
}

// ---------------------------------------------------------------- statements

class Statement {
public:
    // The Writer is kept only for error reports: a failed prepare throws through fail with the
    // connection's message.
    Statement(const Writer& w, sqlite3* db, const std::string& sql) : w_(w) {
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &s_, nullptr) != SQLITE_OK)
            w_.fail("preparing a statement");
    }
    ~Statement() { sqlite3_finalize(s_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Having both int64 and double overloads makes a 32-bit integer argument ambiguous, which is
    // why callers write std::int64_t{...} for srs ids.
    void bind(int i, std::int64_t v) { ok(sqlite3_bind_int64(s_, i, v)); }
    void bind(int i, double v) { ok(sqlite3_bind_double(s_, i, v)); }
    // Text and blobs are bound without a copy: they must outlive the step.
    void bind(int i, std::string&&) = delete;
    void bind_blob(int i, std::string&&) = delete;
    void bind(int i, const std::string& v) {
        ok(sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC));
    }
    void bind_blob(int i, const std::string& v) {
        ok(sqlite3_bind_blob(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC));
    }
    void bind_null(int i) { ok(sqlite3_bind_null(s_, i)); }
    // Runs to completion; true when a row came back (read it before the next run).
    bool step() {
        // Any code other than ROW or DONE throws through fail, so false always means the statement
        // ran to completion.
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) w_.fail("writing");
        return false;
    }
    // Every statement here binds all its parameters before each step.
    void reset() { sqlite3_reset(s_); }
    std::int64_t column_int(int i) { return sqlite3_column_int64(s_, i); }
    double column_double(int i) { return sqlite3_column_double(s_, i); }
    bool column_null(int i) { return sqlite3_column_type(s_, i) == SQLITE_NULL; }

private:
    void ok(int rc) {
        if (rc != SQLITE_OK) w_.fail("binding a value");
    }
    // A reference: a Statement must not outlive its Writer.
    const Writer& w_;
    sqlite3_stmt* s_ = nullptr;
};

// ---------------------------------------------------------------- writer

Writer::Writer(const std::string& path) : path_(path) {
    // NOMUTEX means SQLite does not serialise calls on this connection, so only one thread at a
    // time may use a Writer and its layers.
    int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // Opening can fail yet still allocate a handle. Its message is then more specific, and the
        // handle must still be closed.
        std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Failure(Failure::Database, path + ": " + msg);
    }
    // With extended codes on, fail masks the code with 0xff to find the primary code.
    sqlite3_extended_result_codes(db_, 1);
    // Registers vz_blob_min_x … vz_blob_max_y, each with a pointer to its index as user data.
    // pack_index calls them on each geometry.
    for (int k = 0; k < 4; ++k)
        if (sqlite3_create_function(db_, kBoundNames[k], 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    const_cast<int*>(&kBoundIndex[k]), blob_bound, nullptr, nullptr) != SQLITE_OK)
            fail("opening");
    // From here on a throw must close the handle itself, since the destructor does not run for a
    // constructor that throws.
    try {
        // Reading the schema also tells a database from any other file.
        Statement tables(*this, db_, "SELECT count(*) FROM sqlite_master");
        tables.step();
        const std::int64_t n = tables.column_int(0);
        Statement app(*this, db_, "PRAGMA application_id");
        app.step();
        const std::int64_t id = app.column_int(0);
        // An empty file with application id 0 is new and gets the core tables. Anything else needs
        // the GeoPackage id and all three core tables. So a database with tables but id 0 is
        // refused, and so is an empty one that carries the id.
        if (n == 0 && id == 0) {
            create_core();
        } else {
            Statement has(*this, db_, "SELECT count(*) FROM sqlite_master WHERE name IN ('gpkg_contents', "
                                      "'gpkg_spatial_ref_sys', 'gpkg_geometry_columns')");
            has.step();
            if (id != kApplicationId || has.column_int(0) != 3)
                throw Failure(Failure::NotGeoPackage, path + ": not a GeoPackage");
        }
        // As GDAL writes GeoPackages: no fsync at each commit (a transaction
        // still lands whole or not at all; the export renames a finished
        // temporary file over its output), and a bounded page cache.
        exec("PRAGMA synchronous = OFF");
        // A negative cache size counts kibibytes: 8192 KiB whatever the page size.
        exec("PRAGMA cache_size = -8192");
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

Writer::~Writer() {
    if (db_) sqlite3_close(db_);
}

void Writer::close() {
    if (!db_) return;
    // db_ is cleared before closing, so a throw here leaves the destructor nothing to close again.
    sqlite3* db = db_;
    db_ = nullptr;
    if (sqlite3_close(db) != SQLITE_OK) throw Failure(Failure::Database, path_ + ": " + sqlite3_errmsg(db));
}

void Writer::fail(const std::string& doing) const {
    // Reads the code and message of the connection's last failure. Every path throws, so callers
    // treat fail as never returning.
    const int code = sqlite3_extended_errcode(db_);
    const char* msg = sqlite3_errmsg(db_);
    // A file of another kind shows as "file is not a database".
    if ((code & 0xff) == SQLITE_NOTADB) throw Failure(Failure::NotGeoPackage, path_ + ": not a GeoPackage");
    throw Failure(Failure::Database, path_ + ": " + doing + ": " + msg);
}

void Writer::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail("writing");
}

void Writer::create_core() {
    exec("PRAGMA application_id = 1196444487");
    exec("PRAGMA user_version = 10300");
    static_assert(kApplicationId == 1196444487 && kUserVersion == 10300);
    // The core tables and rows are created all or nothing. On a throw, the rollback's own result
    // is ignored and the first error propagates.
    exec("BEGIN");
    try {
        exec(kCoreTables);
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

bool Writer::name_taken(const std::string& name) {
    // Case-insensitive, as SQLite names are. A name clashes with any table, index, view or
    // trigger, and with any contents row's table name or identifier. ?1 appears three times but is
    // bound once.
    Statement q(*this, db_, "SELECT 1 FROM sqlite_master WHERE lower(name) = lower(?1) "
                            "UNION ALL SELECT 1 FROM gpkg_contents WHERE lower(table_name) = lower(?1) "
                            "OR lower(identifier) = lower(?1)");
    q.bind(1, name);
    return q.step();
}

std::string Writer::unique_table_name(const std::string& wanted) {
    std::string base = wanted.empty() ? std::string("layer") : wanted;
    // Names of the GeoPackage's and SQLite's own tables are reserved.
    const std::string low = lower(base);
    // Reserved prefixes get "layer_" in front before uniqueness is sought, so gpkg_points becomes
    // layer_gpkg_points.
    if (low.rfind("gpkg_", 0) == 0 || low.rfind("sqlite_", 0) == 0 || low.rfind("rtree_", 0) == 0 ||
        low == "layer_styles")
        base = "layer_" + base;
    // unique_name starts from the base and asks name_taken about each candidate it tries.
    return vz::base::unique_name(base, [&](std::string_view name) { return name_taken(std::string(name)); });
}

// ---------------------------------------------------------------- layer

Layer::Layer(Writer& w, const LayerDefinition& definition, const SrsRow* srs) : w_(w), table_(definition.table) {
    // The layer's transaction starts here and stays open across every add until commit or the
    // destructor. open_ records that a rollback is still owed.
    w_.exec("BEGIN");
    open_ = true;
    try {
        // The srs row is resolved inside the transaction, so a newly inserted row goes away if the
        // layer is rolled back.
        srs_id_ = resolve_srs(srs);
        const std::string t = quote_identifier(table_);
        std::string ddl = "CREATE TABLE " + t + " (\"fid\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, \"geom\" " +
                          geometry_type_name(definition.geometry);
        std::string insert = "INSERT INTO " + t + " (\"geom\"";
        std::string params = "?1";
        // Parameter ?1 is the geometry, and each column takes the next number in definition order.
        // With columns a and b the insert ends VALUES (?1, ?2, ?3), and add binds values in that
        // order.
        int k = 2;
        for (const Column& c : definition.columns) {
            ddl += ", " + quote_identifier(c.name) + " " + c.type;
            insert += ", " + quote_identifier(c.name);
            params += ", ?" + std::to_string(k++);
        }
        ddl += ")";
        insert += ") VALUES (" + params + ")";
        w_.exec(ddl.c_str());

        // The table name doubles as the identifier; ?1 appears twice but is bound once.
        Statement contents(w_, w_.db_, "INSERT INTO gpkg_contents (table_name, data_type, identifier, description, srs_id) "
                                       "VALUES (?1, 'features', ?1, ?2, ?3)");
        contents.bind(1, table_);
        contents.bind(2, definition.description);
        contents.bind(3, std::int64_t{srs_id_});
        contents.step();
        // z and m are 0: only xy geometries are declared.
        Statement columns(w_, w_.db_, "INSERT INTO gpkg_geometry_columns VALUES (?1, 'geom', ?2, ?3, 0, 0)");
        columns.bind(1, table_);
        // Kept in a named string because bind keeps no copy of text.
        const std::string type_name = geometry_type_name(definition.geometry);
        columns.bind(2, type_name);
        columns.bind(3, std::int64_t{srs_id_});
        columns.step();
        insert_ = std::make_unique<Statement>(w_, w_.db_, insert);
    } catch (...) {
        // The insert statement is finalised before the rollback. The rollback undoes the table,
        // any new srs row and the metadata rows together.
        insert_.reset();
        sqlite3_exec(w_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
        open_ = false;
        throw;
    }
}

Layer::~Layer() {
    insert_.reset();
    if (open_) sqlite3_exec(w_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int32_t Layer::resolve_srs(const SrsRow* srs) {
    // No system maps to -1, the undefined Cartesian row that create_core inserts.
    if (!srs) return -1;
    // An EPSG system uses its code as srs_id and reuses an existing row with that id, whatever its
    // definition. Other systems are matched by organization and WKT, among custom ids only.
    const bool epsg = lower(srs->organization) == "epsg";
    if (epsg) {
        Statement q(w_, w_.db_, "SELECT 1 FROM gpkg_spatial_ref_sys WHERE srs_id = ?1");
        q.bind(1, srs->organization_id);
        if (q.step()) return static_cast<std::int32_t>(srs->organization_id);
    } else {
        Statement q(w_, w_.db_, "SELECT srs_id FROM gpkg_spatial_ref_sys WHERE organization = ?1 AND "
                                "definition_12_063 = ?2 AND srs_id >= 100000 ORDER BY srs_id LIMIT 1");
        q.bind(1, srs->organization);
        q.bind(2, srs->definition_12_063);
        if (q.step()) return static_cast<std::int32_t>(q.column_int(0));
    }
    std::int64_t id = srs->organization_id;
    if (!epsg) {
        Statement q(w_, w_.db_, "SELECT max(srs_id) FROM gpkg_spatial_ref_sys");
        q.step();
        // A new custom id is one past the largest id, but at least 100000. With only -1, 0 and
        // 4326 present it is 100000; after 100003 it is 100004.
        id = std::max(kFirstCustomSrs, q.column_null(0) ? 0 : q.column_int(0) + 1);
    }
    Statement ins(w_, w_.db_, "INSERT INTO gpkg_spatial_ref_sys (srs_name, srs_id, organization, organization_coordsys_id, "
                              "definition, description, definition_12_063) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    ins.bind(1, srs->name);
    ins.bind(2, id);
    ins.bind(3, srs->organization);
    // organization_coordsys_id is the code for EPSG systems. For others it is the given id, or the
    // new srs_id when that id is 0.
    ins.bind(4, epsg ? id : (srs->organization_id ? srs->organization_id : id));
    ins.bind(5, srs->definition);
    ins.bind(6, srs->description);
    ins.bind(7, srs->definition_12_063);
    ins.step();
    return static_cast<std::int32_t>(id);
}

void Layer::add(const std::string* blob, const Envelope& envelope, const std::vector<Value>& values) {
    // Precondition: values match the layer's columns in count and order. The blob and each text
    // must stay alive until step returns; reset then readies the statement for the next row.
    Statement& s = *insert_;
    if (blob) s.bind_blob(1, *blob);
    else s.bind_null(1);
    int k = 2;
    for (const Value& v : values) {
        switch (v.kind) {
            case Value::Null: s.bind_null(k); break;
            case Value::Int: s.bind(k, v.i); break;
            case Value::Real: s.bind(k, v.f); break;
            case Value::Text: s.bind(k, v.text); break;
        }
        ++k;
    }
    s.step();
    s.reset();
    // Only rows with a geometry widen the extent, and Envelope::add skips an empty envelope.
    // count_ counts every row, with or without geometry.
    if (blob) extent_.add(envelope);
    ++count_;
}

// ---------------------------------------------------------------- spatial index

namespace {

// SQLite's R-tree: at most 51 cells a node (RTREE_MAXCELLS), each an 8-byte
// id and four 32-bit floats, all big-endian, after a 2-byte depth (meaningful
// in the root) and a 2-byte cell count.
constexpr std::size_t kRtreeMaxCells = 51, kCellBytes = 24;

struct Cell {
    std::int64_t id;
    float box[4];  // min_x, max_x, min_y, max_y
};

// Bounds are stored as 32-bit floats rounded outwards, as SQLite's own
// insertion rounds them, so every box still covers its geometry.
float down(double d) {
    // Rounds toward minus infinity. 0.1 becomes the float just below it, since the nearest float
    // to 0.1 lies above it; values a float holds exactly are kept.
    float f = static_cast<float>(d);
    return static_cast<double>(f) > d ? std::nextafter(f, -INFINITY) : f;
}
float up(double d) {
    float f = static_cast<float>(d);
    return static_cast<double>(f) < d ? std::nextafter(f, INFINITY) : f;
}

void put_be(std::string& out, std::size_t at, std::uint64_t v, int bytes) {
    // Writes the low `bytes` bytes of v, most significant first: v = 0x0102 with bytes 2 gives 01
    // 02.
    for (int k = bytes - 1; k >= 0; --k, v >>= 8) out[at + static_cast<std::size_t>(k)] = static_cast<char>(v & 0xff);
}

std::string node_blob(std::size_t node_size, int depth, const Cell* cells, std::size_t count) {
    // Every node keeps the full size of the root SQLite made, with unused cells left zero.
    std::string blob(node_size, '\0');
    put_be(blob, 0, static_cast<std::uint64_t>(depth), 2);
    put_be(blob, 2, count, 2);
    for (std::size_t c = 0; c < count; ++c) {
        // Cells start after the 4-byte node header, 24 bytes apart: cell 2 sits at 52.
        const std::size_t at = 4 + c * kCellBytes;
        put_be(blob, at, static_cast<std::uint64_t>(cells[c].id), 8);
        for (int k = 0; k < 4; ++k)
            put_be(blob, at + 8 + 4 * static_cast<std::size_t>(k), std::bit_cast<std::uint32_t>(cells[c].box[k]), 4);
    }
    return blob;
}

Cell cover(std::int64_t id, const Cell* cells, std::size_t count) {
    // count must be at least 1. The result is a parent cell: the node number as its id and the
    // union of the children's boxes.
    Cell c{id, {cells[0].box[0], cells[0].box[1], cells[0].box[2], cells[0].box[3]}};
    for (std::size_t k = 1; k < count; ++k) {
        c.box[0] = std::min(c.box[0], cells[k].box[0]);
        c.box[1] = std::max(c.box[1], cells[k].box[1]);
        c.box[2] = std::min(c.box[2], cells[k].box[2]);
        c.box[3] = std::max(c.box[3], cells[k].box[3]);
    }
    return c;
}

// Position of a box centre on the Hilbert curve over the layer's extent
// (a 65536 × 65536 grid): features close on the curve are close on the map,
// so consecutive runs make compact nodes.
std::uint64_t hilbert_key(const double e[4], const Envelope& extent) {
    constexpr std::uint32_t n = 1u << 16;
    auto cell = [&](double v, double lo, double hi) -> std::uint32_t {
        // Each axis maps onto 0…65535 across the extent, clamped at both ends. A flat extent (hi
        // == lo) puts every feature in cell 0 on that axis.
        if (!(hi > lo)) return 0;
        const double t = (v - lo) / (hi - lo) * (n - 1);
        return t <= 0 ? 0 : t >= n - 1 ? n - 1 : static_cast<std::uint32_t>(t);
    };
    std::uint32_t x = cell((e[0] + e[1]) / 2, extent.min_x, extent.max_x);
    std::uint32_t y = cell((e[2] + e[3]) / 2, extent.min_y, extent.max_y);
    std::uint64_t d = 0;
    // From the top bit down, each step adds the quadrant's rank times the cells per quadrant
    // (s*s), then flips or swaps the coordinates so the next quadrant is read in curve order. At
    // the top level, x in the upper half and y in the lower half (rx 1, ry 0) adds 3 * 2^30.
    for (std::uint32_t s = n / 2; s > 0; s /= 2) {
        const std::uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
        d += static_cast<std::uint64_t>(s) * s * ((3 * rx) ^ ry);
        if (ry == 0) {
            if (rx == 1) {
                x = n - 1 - x;
                y = n - 1 - y;
            }
            std::swap(x, y);
        }
    }
    // The key ranges over 0…2^32 − 1.
    return d;
}

void hilbert_of_blob(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // User data is the layer's extent_, bound when pack_index registers the function.
    const auto* extent = static_cast<const Envelope*>(sqlite3_user_data(ctx));
    double e[4];
    if (sqlite3_value_type(argv[0]) != SQLITE_BLOB ||
        !blob_envelope(static_cast<const unsigned char*>(sqlite3_value_blob(argv[0])), sqlite3_value_bytes(argv[0]), e))
        return sqlite3_result_null(ctx);
    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(hilbert_key(e, *extent)));
}

}  // namespace

// Packs the index bottom-up from the features in Hilbert order (SQLite's
// sorter keeps the memory bounded): runs of full leaves, then levels of full
// nodes above them, written straight into the index's node, rowid and parent
// tables. Inserting row by row through the virtual table costs several times
// as much and gives a less compact tree.
void Layer::pack_index(const std::string& rtree_name) {
    const std::string t = quote_identifier(table_);
    // Registered per layer with a pointer to this layer's extent_. Registering again replaces the
    // function, so each commit keys by its own extent, which add has completed by now.
    if (sqlite3_create_function(w_.db_, "vz_blob_hilbert", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, &extent_,
                                hilbert_of_blob, nullptr, nullptr) != SQLITE_OK)
        w_.fail("indexing");
    std::size_t node_size;
    {
        // SQLite sizes nodes from the page size when it creates the index.
        Statement q(w_, w_.db_, "SELECT length(data) FROM " + quote_identifier(rtree_name + "_node") + " WHERE nodeno = 1");
        // A missing root node fails the commit.
        if (!q.step()) w_.fail("indexing");
        node_size = static_cast<std::size_t>(q.column_int(0));
    }
    // Cells per node are what fits after the 4-byte header, capped at SQLite's limit. A 4032-byte
    // node would fit (4032 − 4) / 24 = 167 cells, so 51 are used.
    const std::size_t per_node = std::min(kRtreeMaxCells, (node_size - 4) / kCellBytes);
    // Rows whose key is NULL (no geometry, or no readable envelope) are left out of the index. fid
    // breaks ties between equal keys, so the order is fixed.
    Statement rows(w_, w_.db_, "SELECT fid, vz_blob_min_x(geom), vz_blob_max_x(geom), vz_blob_min_y(geom), "
                               "vz_blob_max_y(geom), k FROM (SELECT fid, geom, vz_blob_hilbert(geom) AS k FROM " + t +
                               ") WHERE k IS NOT NULL ORDER BY k, fid");
    // OR REPLACE because node 1, the empty root made by CREATE VIRTUAL TABLE, already exists and
    // is overwritten last.
    Statement put_node(w_, w_.db_, "INSERT OR REPLACE INTO " + quote_identifier(rtree_name + "_node") +
                                       " (nodeno, data) VALUES (?1, ?2)");
    Statement put_rowid(w_, w_.db_, "INSERT INTO " + quote_identifier(rtree_name + "_rowid") + " (rowid, nodeno) VALUES (?1, ?2)");
    Statement put_parent(w_, w_.db_, "INSERT INTO " + quote_identifier(rtree_name + "_parent") +
                                         " (nodeno, parentnode) VALUES (?1, ?2)");
    // Leaf cells map each feature id to its node in the rowid table, and cells of inner nodes map
    // child nodes to their parent.
    auto write_node = [&](std::int64_t nodeno, int depth, const Cell* cells, std::size_t count) {
        const std::string blob = node_blob(node_size, depth, cells, count);  // bound without a copy
        put_node.bind(1, nodeno);
        put_node.bind_blob(2, blob);
        put_node.step();
        put_node.reset();
        for (std::size_t c = 0; c < count; ++c) {
            Statement& link = depth == 0 ? put_rowid : put_parent;
            link.bind(1, cells[c].id);
            link.bind(2, nodeno);
            link.step();
            link.reset();
        }
    };

    // Node 1 is reserved for the root, so the nodes written before it are numbered from 2.
    std::int64_t next_node = 2;
    std::vector<Cell> pending, level;  // cells of the leaf being filled; boxes of the finished leaves
    pending.reserve(per_node + 1);
    bool more = rows.step();
    while (more) {
        // Box edges are widened outward to floats.
        Cell c{rows.column_int(0), {down(rows.column_double(1)), up(rows.column_double(2)), down(rows.column_double(3)),
                                    up(rows.column_double(4))}};
        pending.push_back(c);
        more = rows.step();
        // A leaf is written once it is full and more follow; whatever is left
        // at the end is the last leaf, or the root itself when it is alone.
        if (pending.size() == per_node && (more || !level.empty())) {
            // With 51 per node, 51 features stay pending and become the root alone. 102 features
            // give leaves 2 and 3 and a root of two cells.
            const std::int64_t nodeno = next_node++;
            write_node(nodeno, 0, pending.data(), pending.size());
            level.push_back(cover(nodeno, pending.data(), pending.size()));
            pending.clear();
        }
    }
    // When no leaf was written, every feature fits in the root, written as a leaf at depth 0. Zero
    // features give a root with no cells.
    if (level.empty()) {
        write_node(1, 0, pending.data(), pending.size());
        return;
    }
    if (!pending.empty()) {
        const std::int64_t nodeno = next_node++;
        write_node(nodeno, 0, pending.data(), pending.size());
        level.push_back(cover(nodeno, pending.data(), pending.size()));
    }
    int depth = 1;
    // Each pass groups the level into nodes one depth higher until it fits in the root. 3000
    // features at 51 per node give 58 full leaves and one of 42. Those 59 cells need two depth-1
    // nodes (51 and 8), and the root has depth 2 with 2 cells.
    while (level.size() > per_node) {
        std::vector<Cell> parents;
        for (std::size_t at = 0; at < level.size(); at += per_node) {
            const std::size_t count = std::min(per_node, level.size() - at);
            const std::int64_t nodeno = next_node++;
            write_node(nodeno, depth, level.data() + at, count);
            parents.push_back(cover(nodeno, level.data() + at, count));
        }
        level = std::move(parents);
        ++depth;
    }
    // Lower nodes carry their own depth too, but only the root's is meaningful.
    write_node(1, depth, level.data(), level.size());
}

void Layer::commit(const std::string& style_name, const std::string& style_qml) {
    insert_.reset();
    const std::string t = quote_identifier(table_);
    // The index table is named rtree_<table>_geom, the name the GeoPackage R-tree extension uses
    // for the geom column.
    const std::string rtree_name = "rtree_" + table_ + "_geom";
    const std::string r = quote_identifier(rtree_name);
    // With no geometry at all, the contents bounds stay NULL.
    if (!extent_.empty()) {
        Statement q(w_, w_.db_, "UPDATE gpkg_contents SET min_x = ?2, min_y = ?3, max_x = ?4, max_y = ?5 WHERE table_name = ?1");
        q.bind(1, table_);
        q.bind(2, extent_.min_x);
        q.bind(3, extent_.min_y);
        q.bind(4, extent_.max_x);
        q.bind(5, extent_.max_y);
        q.step();
    }
    // The spatial index, packed from the blob headers, then the triggers
    // that keep it current when GDAL or QGIS edit the table.
    w_.exec(("CREATE VIRTUAL TABLE " + r + " USING rtree(id, minx, maxx, miny, maxy)").c_str());
    pack_index(rtree_name);
    std::string sql;
    const std::string g = "\"geom\"";
    // The triggers cover insert, then four update cases: same fid or changed fid, each split by
    // whether the new geometry is present and not empty. A delete trigger follows.
    const std::string values = "VALUES (NEW.\"fid\",ST_MinX(NEW." + g + "), ST_MaxX(NEW." + g + "),ST_MinY(NEW." + g +
                               "), ST_MaxY(NEW." + g + "))";
    auto trig = [&](const char* suffix) { return "CREATE TRIGGER " + quote_identifier(rtree_name + suffix) + " "; };
    sql += trig("_insert") + "AFTER INSERT ON " + t + " WHEN (new." + g + " NOT NULL AND NOT ST_IsEmpty(NEW." + g +
           ")) BEGIN INSERT OR REPLACE INTO " + r + " " + values + "; END;";
    sql += trig("_update1") + "AFTER UPDATE OF " + g + " ON " + t + " WHEN OLD.\"fid\" = NEW.\"fid\" AND (NEW." + g +
           " NOTNULL AND NOT ST_IsEmpty(NEW." + g + ")) BEGIN INSERT OR REPLACE INTO " + r + " " + values + "; END;";
    sql += trig("_update2") + "AFTER UPDATE OF " + g + " ON " + t + " WHEN OLD.\"fid\" = NEW.\"fid\" AND (NEW." + g +
           " ISNULL OR ST_IsEmpty(NEW." + g + ")) BEGIN DELETE FROM " + r + " WHERE id = OLD.\"fid\"; END;";
    sql += trig("_update3") + "AFTER UPDATE ON " + t + " WHEN OLD.\"fid\" != NEW.\"fid\" AND (NEW." + g +
           " NOTNULL AND NOT ST_IsEmpty(NEW." + g + ")) BEGIN DELETE FROM " + r + " WHERE id = OLD.\"fid\"; INSERT OR REPLACE INTO " +
           r + " " + values + "; END;";
    sql += trig("_update4") + "AFTER UPDATE ON " + t + " WHEN OLD.\"fid\" != NEW.\"fid\" AND (NEW." + g +
           " ISNULL OR ST_IsEmpty(NEW." + g + ")) BEGIN DELETE FROM " + r + " WHERE id IN (OLD.\"fid\", NEW.\"fid\"); END;";
    sql += trig("_delete") + "AFTER DELETE ON " + t + " WHEN old." + g + " NOT NULL BEGIN DELETE FROM " + r +
           " WHERE id = OLD.\"fid\"; END;";
    w_.exec(sql.c_str());
    {
        // Declares the R-tree index on the table's geom column, with scope write-only.
        Statement q(w_, w_.db_, "INSERT INTO gpkg_extensions VALUES (?1, 'geom', 'gpkg_rtree_index', "
                                "'http://www.geopackage.org/spec120/#extension_rtree', 'write-only')");
        q.bind(1, table_);
        q.step();
    }
    // Creates layer_styles and its contents row only the first time; later layers reuse both.
    w_.exec(kLayerStyles);
    {
        // Each layer's style is stored as its default (useAsDefault 1), with an empty SLD.
        Statement q(w_, w_.db_, "INSERT INTO layer_styles (f_table_catalog, f_table_schema, f_table_name, f_geometry_column, "
                                "styleName, styleQML, styleSLD, useAsDefault, description, owner) "
                                "VALUES ('', '', ?1, 'geom', ?2, ?3, '', 1, '', '')");
        q.bind(1, table_);
        q.bind(2, style_name);
        q.bind(3, style_qml);
        q.step();
    }
    // Ends the transaction the constructor began. open_ is cleared only after success, so a throw
    // anywhere in commit leaves the destructor to roll the whole layer back.
    w_.exec("COMMIT");
    open_ = false;
}

}  // namespace vz::gpkg
