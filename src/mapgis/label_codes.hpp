// The control codes of MapGIS annotation texts, as the sheets are drawn.
//
// Inside an annotation's text "#-" begins a subscript, "#+" a superscript and
// "#=" returns to the baseline; a text starts on the baseline. Geological unit
// codes use them throughout ("C#-1", "Qp#-1#=", "#+pal"), and one code is often
// split over several annotation points ("P#-2" beside "#=q"), so a text may
// start with a code. A "#" followed by anything else is an ordinary character,
// and a code applies until the next one, across line breaks.
//
// The codes are ASCII and are read from the decoded UTF-8 text, where the byte
// 0x23 never occurs inside a multi-byte character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vz::mapgis {

enum class Script : std::int8_t { Sub = -1, Baseline = 0, Super = 1 };

struct LabelRun {
    Script script;
    std::string text;  // UTF-8, never empty
};

// The text as runs of one script each: codes removed, empty runs dropped,
// neighbours of the same script joined. A text without codes is one baseline
// run of itself (none when it is empty).
std::vector<LabelRun> label_runs(std::string_view text);

// Whether the text holds any control code.
bool has_label_codes(std::string_view text);

// The characters without the codes.
std::string label_plain(std::string_view text);

// HTML for labels that draw sub- and superscripts: the characters escaped
// (& < > " '), sub- and superscript runs in <sub> and <sup>, the lines of a
// text with line breaks as <div> blocks (labels drop the break of a <br>
// in some releases), and spaces that HTML would fold (one after another, at
// the start or end of a line) as &nbsp;.
std::string label_html(std::string_view text);

}  // namespace vz::mapgis
