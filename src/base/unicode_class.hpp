// The interpreter's Unicode character classes that the text scanners of the
// cores need: str.isspace() and the decimal digits of str.isdecimal().
#pragma once

#include <cstddef>
#include <iterator>

namespace vz::text {

// str.isspace() of one code point.
constexpr bool is_unicode_space(char32_t c) noexcept {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Code points of the digit zero of every run of ten decimal digits (Unicode
// 16.0, the character database of the interpreter we ship for).
inline constexpr char32_t kDecimalZeros[] = {
    0x30,    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,
    0xc66,   0xce6,   0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,
    0x1810,  0x1946,  0x19d0,  0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,
    0xa8d0,  0xa900,  0xa9d0,  0xa9f0,  0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x10d40,
    0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0, 0x11450, 0x114d0, 0x11650, 0x116c0, 0x116d0,
    0x116da, 0x11730, 0x118e0, 0x11950, 0x11bf0, 0x11c50, 0x11d50, 0x11da0, 0x11f50, 0x16130,
    0x16a60, 0x16ac0, 0x16b50, 0x16d70, 0x1ccf0, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6,
    0x1e140, 0x1e2f0, 0x1e4f0, 0x1e5f1, 0x1e950, 0x1fbf0,
};

// unicode_decimal() by the table: the runs are sorted and do not overlap, so
// the last zero not above c decides. Local to each file, like the copies it
// replaces, so the compiler is free to inline it into the scanning loops.
static constexpr int decimal_by_table(char32_t c) noexcept {
    std::size_t lo = 0, hi = std::size(kDecimalZeros);
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (kDecimalZeros[mid] <= c) lo = mid; else hi = mid;
    }
    const char32_t d = c - kDecimalZeros[lo];
    return d < 10 ? static_cast<int>(d) : -1;
}

// Value 0..9 of a Unicode decimal digit (what int() reads it as), -1 for any
// other character. Everything below U+0660 and the digit-free stretch
// U+1C5A..U+A61F (CJK text among it) is answered without the table search.
constexpr int unicode_decimal(char32_t c) noexcept {
    if (c < 0x660) return (c >= '0' && c <= '9') ? static_cast<int>(c - '0') : -1;
    if (c >= 0x1C5A && c < 0xA620) return -1;
    return decimal_by_table(c);
}

}  // namespace vz::text
