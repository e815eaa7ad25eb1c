// Character classes and small scanners for sheet codes.
//
// Sheet codes are matched case-insensitively over the whole Unicode range, the
// way the interpreter's regular-expression engine does it for str patterns with
// IGNORECASE and MULTILINE:
//   - \s is the interpreter's str.isspace() set;
//   - \d is any Unicode decimal digit (str.isdecimal()), whose value int() reads;
//   - an ASCII letter class also accepts the few non-ASCII characters whose
//     simple lower-case mapping, or case-fold equivalent, is an ASCII letter:
//     U+0130 and U+0131 for i, U+017F (long s) for s, U+212A (Kelvin sign) for k;
//   - "." is anything but "\n", and "^"/"$" only know "\n" as a line break.
// The code points are read through a span of the interpreter's own storage unit
// (1, 2 or 4 bytes), so nothing is copied or decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "base/unicode_class.hpp"
#include "base/utf8_text.hpp"

namespace vz::mapgrid::scan {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

using text::is_unicode_space;
using text::unicode_decimal;

// The ASCII lower-case letter that c stands for in a case-insensitive ASCII
// letter class, or 0.
constexpr char fold_letter(char32_t c) noexcept {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c);
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    switch (c) {
        case 0x130: case 0x131: return 'i';
        case 0x17F: return 's';
        case 0x212A: return 'k';
        default: return 0;
    }
}

constexpr bool in_letters(char32_t c, char first, char last) noexcept {
    char f = fold_letter(c);
    return f != 0 && f >= first && f <= last;
}

// str.upper() of one character that matched an ASCII letter class.
constexpr char32_t upper_of(char32_t c) noexcept {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if (c == 0x131) return 'I';
    if (c == 0x17F) return 'S';
    return c;  // ASCII capitals, U+0130 and U+212A are their own upper case
}

constexpr bool is_ascii_digit(char32_t c, char first, char last) noexcept {
    return c >= static_cast<char32_t>(first) && c <= static_cast<char32_t>(last);
}

// A view of code points in the interpreter's storage unit.
template <class Unit>
class Codes {
public:
    Codes() = default;
    Codes(const Unit* data, std::size_t size) : data_(data), size_(size) {}
    explicit Codes(std::span<const Unit> s) : data_(s.data()), size_(s.size()) {}

    std::size_t size() const noexcept { return size_; }
    const Unit* data() const noexcept { return data_; }
    bool empty() const noexcept { return size_ == 0; }
    char32_t operator[](std::size_t i) const noexcept { return static_cast<char32_t>(data_[i]); }
    // The code point at i, or 0 past the end (0 matches none of the classes
    // the scanners ask for, but a NUL inside the text is a real character, so
    // callers test bounds where NUL could matter).
    char32_t at(std::size_t i) const noexcept { return i < size_ ? operator[](i) : 0; }
    Codes sub(std::size_t from, std::size_t to) const noexcept {
        return Codes(data_ + from, to - from);
    }
    Codes sub(std::size_t from) const noexcept { return sub(from, size_); }

    std::size_t skip_space(std::size_t i) const noexcept {
        while (i < size_ && is_unicode_space(operator[](i))) ++i;
        return i;
    }
    // str.strip() with no argument.
    Codes strip() const noexcept {
        std::size_t b = skip_space(0), e = size_;
        while (e > b && is_unicode_space(operator[](e - 1))) --e;
        return sub(b, e);
    }
    // End of the line that holds position i ("." never crosses "\n").
    std::size_t line_end(std::size_t i) const noexcept {
        if constexpr (sizeof(Unit) == 1) {
            if (i >= size_) return size_;
            const void* nl = std::memchr(data_ + i, '\n', size_ - i);
            return nl ? static_cast<std::size_t>(static_cast<const Unit*>(nl) - data_) : size_;
        } else {
            while (i < size_ && operator[](i) != U'\n') ++i;
            return i;
        }
    }
    // Number of Unicode decimal digits starting at i, at most max_count.
    std::size_t digits_at(std::size_t i, std::size_t max_count) const noexcept {
        std::size_t k = 0;
        while (k < max_count && i + k < size_ && unicode_decimal(operator[](i + k)) >= 0) ++k;
        return k;
    }
    // int() of exactly `count` Unicode decimal digits starting at i, or -1 when
    // there are fewer.
    long long number_at(std::size_t i, std::size_t count) const noexcept {
        if (i > size_ || size_ - i < count) return -1;
        long long v = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const int d = unicode_decimal(operator[](i + k));
            if (d < 0) return -1;
            v = v * 10 + d;
        }
        return v;
    }
    // int() of the digits [from, to).
    long long number(std::size_t from, std::size_t to) const noexcept {
        long long v = 0;
        for (std::size_t i = from; i < to; ++i) v = v * 10 + unicode_decimal(operator[](i));
        return v;
    }
    std::string utf8(std::size_t from, std::size_t to) const {
        std::string out;
        out.reserve(to - from);
        for (std::size_t i = from; i < to; ++i) text::append_utf8(out, operator[](i));
        return out;
    }
    std::string utf8() const { return utf8(0, size_); }

private:
    const Unit* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace vz::mapgrid::scan
