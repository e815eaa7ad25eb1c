// Sheet numbers of the national basic-scale topographic map series
// (GB/T 13989-2012): from a position to the new and old codes and the sheet's
// bounds, and from a code back to its scale and bounds.
//
// A 1:1,000,000 sheet is 4 degrees of latitude by 6 of longitude; every smaller
// scale splits it into N x N sheets, rows counted 1..N from the north edge and
// columns 1..N from the west edge in both hemispheres. Bounds are formed with
// the same double operations in the same grouping by map() and parse(), so the
// two agree to the last bit.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "mapgrid/code_text.hpp"

namespace vz::mapgrid {

inline constexpr const char* kMapCode = "ABCDEFGHIJKLMNOPQRSTUVW";
inline constexpr const char* kMapWord = "ABCD";
inline constexpr const char* kMapWord5000 = "abcd";
inline constexpr const char* kScaleCode = "BCDEFGHIJK";

struct ScaleInfo {
    int scale;      // denominator
    int n;          // rows and columns in a 1:1,000,000 sheet
    char letter;    // new-code scale letter, 0 for 1:200,000 (old form only)
};

// The twelve scales, largest sheet first.
inline constexpr ScaleInfo kScales[] = {
    {1000000, 1, 0}, {500000, 2, 'B'}, {250000, 4, 'C'}, {200000, 6, 0},
    {100000, 12, 'D'}, {50000, 24, 'E'}, {25000, 48, 'F'}, {10000, 96, 'G'},
    {5000, 192, 'H'}, {2000, 576, 'I'}, {1000, 1152, 'J'}, {500, 2304, 'K'},
};

// The entry for a scale denominator, or nullptr.
const ScaleInfo* find_scale(long long scale) noexcept;
// The entry for a new-code scale letter (upper case ASCII), or nullptr.
const ScaleInfo* find_letter(char32_t letter) noexcept;

struct Boundary {
    double north, south, west, east;
};

// South-west corner of a 1:1,000,000 sheet, whole degrees.
struct Corner {
    int longitude;
    int latitude;
};

// A sheet code as map() writes it (ASCII; the longest old code has 22 characters).
class CodeText {
public:
    std::string_view view() const noexcept { return {data_, size_}; }
    std::size_t size() const noexcept { return size_; }
    void push_back(char c) noexcept { data_[size_++] = c; }
    void append(std::string_view s) noexcept {
        std::memcpy(data_ + size_, s.data(), s.size());
        size_ += s.size();
    }
    // Decimal digits of a value below 10000, zero-padded on the left to width
    // (at most 4). The digits are formed as four characters from a table of
    // pairs and copied as one block of four; the characters past the number
    // stay outside the text (a code is at most 22 characters, so the block
    // always fits).
    [[gnu::always_inline]] void append_number(unsigned value, int width = 1) noexcept {
        if (value < 10 && width <= 1) {
            push_back(static_cast<char>('0' + value));
            return;
        }
        char digits[8] = {};
        std::memcpy(digits, kDigitPairs + 2 * (value / 100), 2);
        std::memcpy(digits + 2, kDigitPairs + 2 * (value % 100), 2);
        int count = value >= 1000 ? 4 : value >= 100 ? 3 : value >= 10 ? 2 : 1;
        if (count < width) count = width;
        std::memcpy(data_ + size_, digits + 4 - count, 4);
        size_ += static_cast<std::size_t>(count);
    }

private:
    static constexpr char kDigitPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";

    char data_[32];
    std::size_t size_ = 0;
};

struct MapResult {
    CodeText new_code;
    CodeText old_code;
    Boundary boundary;
    bool whole_degrees;  // 1:1,000,000: the bounds are integers
};

struct ParseResult {
    int scale;
    Boundary boundary;
    bool whole_degrees;
};

// Bounds of sheet (row, col) of an n x n split of the 1:1,000,000 sheet whose
// south-west corner is (lon0, lat0).
Boundary sheet_boundary(int lon0, int lat0, int n, long long row, long long col) noexcept;

// The range checks on a position and the 1:1,000,000 sheet it falls in; throws
// the refusals of map() that come before the scale is looked at.
Corner check_position(double longitude, double latitude);

// The sheet at `scale` holding the position. Throws vz::Failure.
MapResult map(double longitude, double latitude, long long scale);
// The same for a position that check_position() has accepted, with its result.
MapResult map(const Corner& corner, double longitude, double latitude, long long scale);

// The 1:1,000,000 sheets, numbered 0..kSheets1M - 1 by their south-west corner:
// 46 rows of 4 degrees (92 S to 92 N, the last row reaching past the pole) by
// 60 zones.
inline constexpr int kSheets1M = 46 * 60;
constexpr int sheet_index(const Corner& c) noexcept {
    return (c.latitude + 92) / 4 * 60 + (c.longitude + 180) / 6;
}

// The refusal of an unsupported scale, with the scale written as given.
[[noreturn]] void fail_scale(std::string_view scale_text);

// Corner of the 1:1,000,000 sheet named at the start of any line of `code`.
template <class Unit>
Corner corner1000000(scan::Codes<Unit> code);

// Scale and bounds of a new or old sheet code found at the start of a line.
template <class Unit>
ParseResult parse(scan::Codes<Unit> code);

extern template Corner corner1000000(scan::Codes<std::uint8_t>);
extern template Corner corner1000000(scan::Codes<std::uint16_t>);
extern template Corner corner1000000(scan::Codes<std::uint32_t>);
extern template ParseResult parse(scan::Codes<std::uint8_t>);
extern template ParseResult parse(scan::Codes<std::uint16_t>);
extern template ParseResult parse(scan::Codes<std::uint32_t>);

// Convenience for native callers and tests: UTF-8 in, decoded to code points.
Corner corner1000000(std::string_view utf8);
ParseResult parse(std::string_view utf8);

}  // namespace vz::mapgrid
