// JSON text pieces shared by the GeoJSON writer of Geometry.dumps.
#pragma once

#include <string>
#include <string_view>

namespace vz::geometry {

// Appends utf8 as a JSON string literal the way the interpreter's JSON writer
// does with ensure_ascii=False: quotes, backslashes and control characters
// escaped ("\n", "\t", ..., others as "\u00XX"), everything else as it is.
void append_json_string(std::string& out, std::string_view utf8);

}  // namespace vz::geometry
