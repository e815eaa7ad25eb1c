// Names made unique within one output: `wanted`, then `wanted_2`, `wanted_3` …
//
// The one rule for every name an export chooses (GeoPackage tables, GeoJSON
// files of one command), so a file gets the same suffix whichever output
// it goes to.
#pragma once

#include <string>
#include <string_view>

namespace vz::base {

// The first of `wanted`, `wanted_2`, `wanted_3` … that `taken` refuses;
// `taken(name)` decides how names compare (GeoPackage and file names: without
// ASCII case).
template <class Taken>
std::string unique_name(const std::string& wanted, Taken&& taken) {
    if (!taken(std::string_view(wanted))) return wanted;
    for (long k = 2;; ++k) {
        std::string candidate = wanted + "_" + std::to_string(k);
        if (!taken(std::string_view(candidate))) return candidate;
    }
}

// ASCII letters to lower case, every other byte kept: how SQLite's lower()
// and a case-insensitive file system compare the names above.
inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace vz::base
