// JSON text pieces of Geometry: a reader for GeoJSON texts.
#pragma once

#include <string>
#include <string_view>

#include "geometry/geometry_number.hpp"

namespace vz::geometry {

// Receives the values of a JSON text in document order. Strings come decoded
// as UTF-8 (a lone surrogate escape as its three-byte form). Returning false
// stops the reading.
class JsonHandler {
public:
    virtual ~JsonHandler() = default;
    virtual bool begin_array() = 0;
    virtual bool end_array() = 0;
    virtual bool begin_object() = 0;
    virtual bool end_object() = 0;
    virtual bool key(std::string_view utf8) = 0;
    virtual bool string(std::string_view utf8) = 0;
    virtual bool number(const Number& n) = 0;  // Int or Float
    virtual bool null() = 0;
    virtual bool boolean(bool value) = 0;
};

// Reads one JSON value (with the interpreter reader's NaN, Infinity and
// -Infinity, surrounded by JSON white space) into the handler. Returns false
// for anything it does not take: a malformed text, nesting deeper than
// max_depth, integers of more than 18 digits. The caller then asks the
// interpreter's own reader, whose result or error is the reference.
bool read_json(std::string_view text, JsonHandler& handler, int max_depth);

}  // namespace vz::geometry
