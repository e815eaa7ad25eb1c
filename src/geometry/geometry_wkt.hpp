// WKT text, and the simplified notation that starts with "(".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/geometry_text.hpp"

namespace vz::geometry {

// Upper-cases a tag word that holds non-ASCII characters (the interpreter's
// str.upper; ASCII words are handled here).
using UpperFn = std::function<std::string(std::string_view)>;

// A WKT text. Parenthesis pairs are matched once, so that the members of
// nested collections can be loaded without scanning the text again.
class WktText {
public:
    explicit WktText(std::string_view text);

    std::string_view text() const noexcept { return text_; }

    // Whether [begin, end) holds "(" followed later by ")" with at least one
    // character between: the test that selects the WKT notation.
    bool has_paren_pair(std::size_t begin, std::size_t end) const noexcept;

    // Loads the WKT text [begin, end) (which must pass has_paren_pair) under
    // the given code. A collection comes back with members filled and no
    // tokens; the caller loads each member text with the default code.
    Shape load(std::size_t begin, std::size_t end, int code, const UpperFn& upper) const;

private:
    // Index of the ")" matching the "(" at pos, or npos.
    std::size_t match_of(std::size_t pos) const noexcept;
    void find_members(std::size_t begin, std::size_t end, Shape& out) const;
    // Whether [begin, end) holds "(" or ")".
    bool has_paren_in(std::size_t begin, std::size_t end) const noexcept;

    std::string_view text_;
    std::vector<std::pair<std::size_t, std::size_t>> pairs_;  // "(" position, matching ")"
    std::vector<std::size_t> parens_;                         // every "(" and ")", in order
};

}  // namespace vz::geometry
