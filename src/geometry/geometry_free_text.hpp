// Free coordinate text: numbers separated by commas (ASCII or full-width) or
// white space, taken in pairs.
#pragma once

#include <string_view>

#include "geometry/geometry_text.hpp"

namespace vz::geometry {

// The shape of a free text under a type code (kRecognise or a family code).
// Throws "Invalid parameter." when the count of numbers fits no shape of the
// code.
Shape load_free_text(std::string_view text, int code);

}  // namespace vz::geometry
