// Annotation control codes: the runs, the plain text and the HTML form, with the
// texts of the real 1:250,000 sheet among the cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapgis/label_codes.hpp"

using namespace vz::mapgis;

namespace {

// Runs written as text: "_" before a subscript run, "^" before a superscript run.
std::string marked(std::string_view text) {
    std::string out;
    for (const LabelRun& r : label_runs(text)) {
        if (r.script == Script::Sub) out += "_";
        if (r.script == Script::Super) out += "^";
        out += "[" + r.text + "]";
    }
    return out;
}

struct Case {
    const char* text;
    const char* runs;
    const char* plain;
    const char* html;
};

const Case kCases[] = {
    // From the sheet.
    {"C#-1", "[C]_[1]", "C1", "C<sub>1</sub>"},
    {"C#-1#=", "[C]_[1]", "C1", "C<sub>1</sub>"},
    {"Qp#-1#=", "[Qp]_[1]", "Qp1", "Qp<sub>1</sub>"},
    {"T#-3", "[T]_[3]", "T3", "T<sub>3</sub>"},
    {"#+pal", "^[pal]", "pal", "<sup>pal</sup>"},
    {"#=kz", "[kz]", "kz", "kz"},
    // Codes one after another, back and forth; runs of the same script joined.
    {"P#-2#=q", "[P]_[2][q]", "P2q", "P<sub>2</sub>q"},
    {"a#+b#-c#+d", "[a]^[b]_[c]^[d]", "abcd", "a<sup>b</sup><sub>c</sub><sup>d</sup>"},
    {"a#=b#=c", "[abc]", "abc", "abc"},
    {"#-#+x", "^[x]", "x", "<sup>x</sup>"},
    {"#-", "", "", ""},
    // A "#" that starts no code is kept, also before a code and at the end.
    {"No.#5", "[No.#5]", "No.#5", "No.#5"},
    {"##-1", "[#]_[1]", "#1", "#<sub>1</sub>"},
    {"x#", "[x#]", "x#", "x#"},
    {"", "", "", ""},
    // Escaping, line breaks (the code carries over), spaces HTML would fold.
    {"a<b&c>\"d'", "[a<b&c>\"d']", "a<b&c>\"d'", "a&lt;b&amp;c&gt;&quot;d&#39;"},
    {"km#+2\r\n#=m", "[km]^[2\r\n][m]", "km2\r\nm", "<div>km<sup>2</sup></div><div>m</div>"},
    {"a#-1\n2", "[a]_[1\n2]", "a1\n2", "<div>a<sub>1</sub></div><div><sub>2</sub></div>"},
    {"x\ry\n\n", "[x\ry\n\n]", "x\ry\n\n", "<div>x</div><div>y</div><div>&nbsp;</div><div>&nbsp;</div>"},
    {" a  b ", "[ a  b ]", " a  b ", "&nbsp;a&nbsp;&nbsp;b&nbsp;"},
    {"a b#-c d", "[a b]_[c d]", "a bc d", "a b<sub>c d</sub>"},
    // UTF-8 passes through whole.
    {"断层#-F1#=号", "[断层]_[F1][号]", "断层F1号", "断层<sub>F1</sub>号"},
};

}  // namespace

TEST(LabelCodes, RunsPlainAndHtml) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(marked(c.text), c.runs);
        EXPECT_EQ(label_plain(c.text), c.plain);
        EXPECT_EQ(label_html(c.text), c.html);
        EXPECT_EQ(has_label_codes(c.text), std::string(c.text) != c.plain);
    }
}
