/*
 * Splits the stripped text into tokens at runs of separators, reading each token's leading number,
 * and then picks a shape from the token count and the code. Two numbers under kRecognise or code 0
 * make a Point. An even count of at least four makes a MultiPoint under code 0, or a LineString
 * under any other code but 2. An even count of at least six under code 2 makes one Polygon ring.
 * Any other count fails.
 */
#include "geometry/geometry_free_text.hpp"

#include "base/failure.hpp"
#include "base/unicode_class.hpp"
#include "base/utf8_text.hpp"
#include "geometry/geometry_messages.hpp"

namespace vz::geometry {

namespace {

// Separator of the free text: white space, "," or the full-width comma U+FF0C.
inline std::size_t separator_len(const char* p, const char* end) noexcept {
    const auto b = static_cast<unsigned char>(*p);
    // Bytes below 0x80 are tested directly. Only multi-byte sequences are decoded, and their full
    // length is returned so the caller skips the whole character.
    if (b < 0x80) return (b == ',' || ascii_space(b)) ? 1 : 0;
    std::size_t len = 0;
    const char32_t c = text::read_utf8(p, end, len);
    return (c == 0xFF0C || text::is_unicode_space(c)) ? len : 0;
}

}  // namespace

Shape load_free_text(std::string_view text, int code) {
    Shape shape;
    TokenTree& tree = shape.coords;
    const std::string_view s = strip(text);
    const char* p = s.data();
    const char* end = p + s.size();
    tree.tokens.reserve(s.size() / 8 + 2);
    tree.numbers.reserve(s.size() / 8 + 2);
    while (true) {
        const char* start = p;
        Number n;
        bool simple = false;
        const char* after = number_prefix(p, end, n, simple);
        p = after;
        while (p < end && separator_len(p, end) == 0) ++p;
        // A token is simple only when its number prefix reaches the next separator. For example,
        // "1.5x" has characters after its prefix, so it is not simple.
        tree.push(start, p, n, simple && p == after);
        if (p >= end) break;
        std::size_t sl = 0;
        while (p < end && (sl = separator_len(p, end)) != 0) p += sl;
    }

    const std::size_t n = tree.tokens.size();
    const bool even = n % 2 == 0;
    if (n == 2 && (code == kRecognise || code == 0)) {
        shape.type = GeomType::Point;
        tree.depth = 1;
        tree.vertex_sizes.push_back(2);
        return shape;
    }
    if (even && n >= 4 && code != 2) {
        shape.type = code == 0 ? GeomType::MultiPoint : GeomType::LineString;
        tree.depth = 2;
    } else if (even && n >= 6 && code == 2) {
        shape.type = GeomType::Polygon;
        tree.depth = 3;
        tree.line_sizes.push_back(static_cast<std::uint32_t>(n / 2));
    } else {
        fail(message::kInvalidParameter);
    }
    tree.vertex_sizes.assign(n / 2, 2);
    return shape;
}

}  // namespace vz::geometry
