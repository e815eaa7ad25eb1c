// Writing GeoPackage 1.3 feature tables with SQLite.
//
// A Writer opens (or creates) one GeoPackage; each Layer is one feature table
// written in one transaction: the table, its gpkg_contents and
// gpkg_geometry_columns rows, its SRS row, the features, the extent, the
// R-tree spatial index (filled once after loading, its triggers created
// after that) and a default QGIS style. A layer that is not committed leaves
// nothing behind.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpkg/geometry_blob.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vz::gpkg {

class Failure : public std::runtime_error {
public:
    enum Kind { NotGeoPackage, Database };
    Failure(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// A row of gpkg_spatial_ref_sys. Rows of organization "EPSG" keep their code
// as srs_id; other rows are numbered from 100000 (an identical row is reused).
struct SrsRow {
    std::string name, organization;
    std::int64_t organization_id = 0;
    std::string definition = "undefined", definition_12_063 = "undefined", description;
};

enum class GeometryType { Point, LineString, Polygon };
const char* geometry_type_name(GeometryType t);

struct Column {
    std::string name;
    std::string type;  // declared SQL type: INTEGER, MEDIUMINT, REAL, TEXT(20), DATE, BOOLEAN …
};

struct LayerDefinition {
    std::string table, description;
    GeometryType geometry = GeometryType::Point;
    std::vector<Column> columns;
};

struct Value {
    enum Kind : std::uint8_t { Null, Int, Real, Text } kind = Null;
    std::int64_t i = 0;
    double f = 0;
    std::string text;  // UTF-8
    void set_null() { kind = Null; }
    void set(std::int64_t v) { kind = Int; i = v; }
    void set(double v) { kind = Real; f = v; }
    std::string& set_text() { kind = Text; text.clear(); return text; }
};

class Statement;

class Writer {
public:
    // Creates the file as an empty GeoPackage when it is new or empty; refuses
    // (Failure::NotGeoPackage) a file that holds anything else.
    explicit Writer(const std::string& path);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // `wanted`, or `wanted_2`, `wanted_3` … : the first name no table, view or
    // index of the file has (SQLite compares names without case).
    std::string unique_table_name(const std::string& wanted);
    void close();

private:
    friend class Layer;
    friend class Statement;
    void exec(const char* sql);
    [[noreturn]] void fail(const std::string& doing) const;
    bool name_taken(const std::string& name);
    void create_core();
    std::string path_;
    sqlite3* db_ = nullptr;
};

class Layer {
public:
    // Starts the transaction and creates the table. `srs` null: the undefined
    // Cartesian SRS (-1).
    Layer(Writer& w, const LayerDefinition& definition, const SrsRow* srs);
    ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    std::int32_t srs_id() const noexcept { return srs_id_; }
    // One feature: the blob (null for no geometry), its envelope and one value
    // per column of the definition.
    void add(const std::string* blob, const Envelope& envelope, const std::vector<Value>& values);
    // Extent, spatial index, style row; then commits.
    void commit(const std::string& style_name, const std::string& style_qml);
    std::int64_t count() const noexcept { return count_; }

private:
    std::int32_t resolve_srs(const SrsRow* srs);
    void pack_index(const std::string& rtree_name);
    Writer& w_;
    std::string table_;
    std::int32_t srs_id_ = -1;
    std::unique_ptr<Statement> insert_;
    Envelope extent_;
    std::int64_t count_ = 0;
    bool open_ = false;
};

// "name" with inner quotes doubled.
std::string quote_identifier(const std::string& name);

}  // namespace vz::gpkg
