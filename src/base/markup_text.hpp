// Text escaped for XML and HTML markup: the five characters that markup
// reserves (& < > " ') as references, every other byte as it is.
#pragma once

#include <string>
#include <string_view>

namespace vz::text {

// How an apostrophe is written: XML has the named entity &apos;, HTML 4
// (which QGIS's label renderer reads) has none, so HTML takes &#39;.
enum class Apostrophe { Named, Numeric };

inline void append_markup_char(std::string& out, char c, Apostrophe apostrophe) {
    switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += apostrophe == Apostrophe::Named ? "&apos;" : "&#39;"; break;
        default: out += c;
    }
}

inline void append_markup(std::string& out, std::string_view s, Apostrophe apostrophe) {
    for (const char c : s) append_markup_char(out, c, apostrophe);
}

}  // namespace vz::text
