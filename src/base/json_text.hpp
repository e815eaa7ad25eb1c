// JSON text pieces shared by the writers that must equal the interpreter's
// json encoder byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace vz::text {

// Appends utf8 as a JSON string literal the way the interpreter's json encoder
// writes it with ensure_ascii=False: quotes, backslashes and control characters
// escaped ("\n", "\t", ..., others as "\u00XX"), everything else as it is.
// `utf8` must be valid UTF-8 (a lone surrogate in its three-byte form passes).
void append_json_string(std::string& out, std::string_view utf8);

// Whether the encoder escapes byte c (a quote, a backslash, a control character).
inline bool json_needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }
// Appends the escape sequence of such a byte.
void append_json_escape(std::string& out, unsigned char c);

}  // namespace vz::text
