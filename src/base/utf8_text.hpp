// UTF-8 reading and writing shared by the cores.
#pragma once

#include <cstddef>
#include <string>

#include "base/unicode_class.hpp"

namespace vz::text {

// Appends code point c as UTF-8. A lone surrogate is written as its
// three-byte sequence, which the binding can decode back with "surrogatepass".
inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        const char b[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        out.append(b, 2);
    } else if (c < 0x10000) {
        const char b[3] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (c & 0x3F))};
        out.append(b, 3);
    } else {
        const char b[4] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        out.append(b, 4);
    }
}

// The code point of the UTF-8 sequence at p (p < end; surrogates allowed) and
// its length in bytes. A byte that starts no complete sequence counts as one
// character of its own, U+FFFD.
inline char32_t read_utf8(const char* p, const char* end, std::size_t& len) noexcept {
    const auto b0 = static_cast<unsigned char>(p[0]);
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    const std::size_t avail = static_cast<std::size_t>(end - p);
    if ((b0 & 0xE0) == 0xC0 && avail >= 2) {
        len = 2;
        return static_cast<char32_t>(((b0 & 0x1F) << 6) | (static_cast<unsigned char>(p[1]) & 0x3F));
    }
    if ((b0 & 0xF0) == 0xE0 && avail >= 3) {
        len = 3;
        return static_cast<char32_t>(((b0 & 0x0F) << 12) | ((static_cast<unsigned char>(p[1]) & 0x3F) << 6) |
                                     (static_cast<unsigned char>(p[2]) & 0x3F));
    }
    if ((b0 & 0xF8) == 0xF0 && avail >= 4) {
        len = 4;
        return static_cast<char32_t>(((b0 & 0x07) << 18) | ((static_cast<unsigned char>(p[1]) & 0x3F) << 12) |
                                     ((static_cast<unsigned char>(p[2]) & 0x3F) << 6) |
                                     (static_cast<unsigned char>(p[3]) & 0x3F));
    }
    len = 1;
    return 0xFFFD;
}

// Removes the trailing characters of s[from..] that str.isspace() accepts,
// as str.rstrip() does on the decoded text.
inline void rstrip_unicode_space(std::string& s, std::size_t from = 0) {
    while (s.size() > from) {
        std::size_t start = s.size() - 1;
        while (start > from && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len = 0;
        const char32_t c = read_utf8(s.data() + start, s.data() + s.size(), len);
        if (start + len != s.size() || !is_unicode_space(c)) return;
        s.resize(start);
    }
}

}  // namespace vz::text
