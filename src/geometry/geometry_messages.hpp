// The refusal texts of Geometry.loads. The text scanners, the cleaning rules
// and the binding raise them from different places; they are kept here so
// that every path refuses with the same words.
#pragma once

namespace vz::geometry::message {

inline constexpr const char* kInvalidParameter = "Invalid parameter.";
inline constexpr const char* kInvalidCoordinates = "Invalid [coordinates] parameter.";
inline constexpr const char* kInvalidType = "Invalid type in [coordinates] parameter.";
inline constexpr const char* kInvalidCode = "Invalid [code] parameter.";
inline constexpr const char* kDimension = "Invalid [coordinates] parameter. Dimension should be greater than 1.";
inline constexpr const char* kFewVertices1 =
    "Invalid [coordinates] parameter. The number of vertices should be greater than 1.";
inline constexpr const char* kFewVertices2 =
    "Invalid [coordinates] parameter. The number of vertices should be greater than 2.";
inline constexpr const char* kShouldBeList = "Invalid type in [coordinates] parameter. Should be [list]";
inline constexpr const char* kShouldBeDict = "Invalid type in [coordinates] parameter. Should be [dict]";
inline constexpr const char* kNoCoordinates =
    "Invalid [coordinates] parameter. [\"coordinates/geometries\" not found]";

}  // namespace vz::geometry::message
