// Fixed-width fields of binary records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vz::bytes {

// The bytes of a fixed-width text field before its first 0x00 terminator.
inline std::string_view field_text(std::string_view field) {
    std::size_t end = field.find('\0');
    return end == std::string_view::npos ? field : field.substr(0, end);
}

// All bytes as one unsigned little-endian integer, when it fits in 64 bits.
inline std::optional<std::uint64_t> little_endian_u64(std::string_view data) {
    if (data.size() > 8) {
        for (std::size_t i = 8; i < data.size(); ++i)
            if (data[i] != '\0') return std::nullopt;
        data = data.substr(0, 8);
    }
    std::uint64_t v = 0;
    for (std::size_t i = data.size(); i-- > 0;) v = (v << 8) | static_cast<unsigned char>(data[i]);
    return v;
}

}  // namespace vz::bytes
