// A MapGIS feature file opened without the interpreter: the header, the
// directory, the attribute structure and the layout of a feature pass, for
// the faces that have no reader object to take them from (the GDAL plugin).
// The steps and their order are those of the reader object's constructor.
#pragma once

#include <optional>
#include <string_view>

#include "mapgis/crs.hpp"
#include "mapgis/records.hpp"

namespace vz::mapgis {

// The kind the 8 identification bytes name, if any.
std::optional<FileKind> kind_of_ident(std::string_view ident) noexcept;

// The identification does not name a feature file, or the type code
// disagrees with it.
class NotFeatureFile : public ReadFailure {
public:
    const char* what() const noexcept override { return "invalid file format"; }
};

// The directory has no entry for an area the kind needs.
class MissingArea : public ReadFailure {
public:
    explicit MissingArea(std::size_t entry) : entry_(entry) {}
    std::size_t entry() const noexcept { return entry_; }
    const char* what() const noexcept override { return "directory entry missing"; }

private:
    std::size_t entry_;
};

struct FeatureFile {
    FileHeader header;
    CrsFields crs;
    FileKind kind = FileKind::Line;
    std::vector<DataHead> directory;
    FieldHead field_head{};
    std::vector<FieldDef> fields;
    std::int64_t feature_count = 0;  // the header's count of valid features
    FileLayout layout;               // record_count and areas of a feature pass
};

// Reads and checks everything but the records; ReadFailure when the file is
// not a feature file or is damaged before its first record.
FeatureFile read_feature_file(Source& src);

}  // namespace vz::mapgis
