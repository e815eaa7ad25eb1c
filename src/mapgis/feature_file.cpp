/*
 * Opens a feature file from a byte source alone and reads it up to its first record. It reads the
 * fixed header and its CRS fields, the directory, and the attribute field head and definitions,
 * then fills the layout a feature pass needs. The identification is checked before the directory
 * is read and the type code after, and either mismatch raises NotFeatureFile.
 */
#include "mapgis/feature_file.hpp"

namespace vz::mapgis {

std::optional<FileKind> kind_of_ident(std::string_view ident) noexcept {
    if (ident == kLineIdent) return FileKind::Line;
    if (ident == kPointIdent) return FileKind::Point;
    if (ident == kPolygonIdent) return FileKind::Polygon;
    return std::nullopt;
}

FeatureFile read_feature_file(Source& src) {
    FeatureFile file;
    Reader r(src);
    unsigned char head[kFileHeadSize];
    r.read_exact(head, sizeof head, layout::kFileHead);
    file.header = parse_file_header(head);
    file.crs = crs_fields(head);
    const auto kind = kind_of_ident(file.header.ident);
    if (!kind) throw NotFeatureFile();
    file.directory = read_directory(r, file.header.dir_offset, file.header.dir_count);
    if (file.header.type_code != static_cast<std::int32_t>(*kind)) throw NotFeatureFile();
    file.kind = *kind;
    file.feature_count = header_feature_count(file.header, *kind);

    auto area = [&](std::size_t k) -> std::int64_t {
        // A directory with too few entries for the kind raises MissingArea, carrying the index of
        // the missing entry.
        if (k >= file.directory.size()) throw MissingArea(k);
        return file.directory[k].offset;
    };
    FileLayout& L = file.layout;
    L.kind = *kind;
    L.record_count = record_count(file.header, *kind);
    L.attr_base = area(attribute_entry(*kind));
    file.field_head = read_field_head(r, L.attr_base);
    file.fields = read_fields(r, file.field_head.field_count);
    L.field_size = file.field_head.field_size;
    L.field_length = file.field_head.field_length;
    // Decimals are kept only for type codes 4 and 5, the real-number fields. All other types get
    // 0.
    for (const FieldDef& d : file.fields)
        L.fields.push_back(FieldSpec{d.type_code, d.size, d.type_code == 4 || d.type_code == 5 ? static_cast<int>(d.decimal) : 0});
    set_feature_areas(L, area);
    return file;
}

}  // namespace vz::mapgis
