/*
 * Appends JSON string literals: append_json_string copies each run of bytes that needs no escape
 * with one append and hands every quote, backslash or control byte to append_json_escape.
 */
#include "base/json_text.hpp"

namespace vz::text {

void append_json_escape(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789abcdef";
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: {
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(u, 6);
        }
    }
}

[[gnu::flatten]] void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!json_needs_escape(c)) continue;
        // run is the start of the pending unescaped bytes, which are flushed before each escape.
        out.append(s.data() + run, i - run);
        run = i + 1;
        append_json_escape(out, c);
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

}  // namespace vz::text
