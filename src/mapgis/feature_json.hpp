// GeoJSON text of decoded features, written straight from the records.
//
// The text is exactly what the interpreter's json encoder writes for the
// feature dictionary with flattened properties (separators ", " and ": ",
// non-ASCII written as itself, NaN/Infinity for non-finite numbers, float
// repr for finite ones), so an export can skip building dictionaries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mapgis/records.hpp"

namespace vz::mapgis {

void append_json_double(std::string& out, double x);
void append_json_int(std::string& out, std::int64_t v);

// Turns the undecoded bytes of a text field into a JSON string literal (the
// decoding itself needs the codec named by the reader's encoding).
class TextEncoder {
public:
    virtual ~TextEncoder() = default;
    virtual void append_text(std::string& out, const std::string& raw) = 0;
};

struct FeatureJsonContext {
    FileKind kind = FileKind::Line;
    const ColorLib* colors = nullptr;
    std::string time_stamp;               // JSON literal of the time stamp
    std::vector<std::string> prop_keys;   // JSON literal of each property name, output order
    std::vector<std::size_t> prop_source; // field index whose value each key takes
    TextEncoder* texts = nullptr;
};

// Same-named fields: one key at the first name's place with the last value.
// names are decoded field names; fills prop_keys and prop_source.
void plan_properties(const std::vector<std::string>& names, FeatureJsonContext& ctx);

void write_feature_json(std::string& out, const Feature& f, std::int64_t id, const FeatureJsonContext& ctx);

}  // namespace vz::mapgis
