#include "mapgis/label_codes.hpp"

namespace vz::mapgis {

namespace {

// The script a code at text[k] switches to, or nothing when text[k] starts no code.
bool code_at(std::string_view text, std::size_t k, Script& script) {
    if (text[k] != '#' || k + 1 >= text.size()) return false;
    switch (text[k + 1]) {
        case '-': script = Script::Sub; return true;
        case '+': script = Script::Super; return true;
        case '=': script = Script::Baseline; return true;
        default: return false;
    }
}

void append_html_char(std::string& out, char c) {
    switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
    }
}

}  // namespace

bool has_label_codes(std::string_view text) {
    Script s;
    for (std::size_t k = 0; k < text.size(); ++k)
        if (code_at(text, k, s)) return true;
    return false;
}

std::vector<LabelRun> label_runs(std::string_view text) {
    std::vector<LabelRun> runs;
    Script script = Script::Baseline;
    std::size_t start = 0;
    auto flush = [&](std::size_t end) {
        if (end == start) return;
        if (!runs.empty() && runs.back().script == script) runs.back().text.append(text.substr(start, end - start));
        else runs.push_back({script, std::string(text.substr(start, end - start))});
    };
    for (std::size_t k = 0; k < text.size(); ++k) {
        Script next;
        if (!code_at(text, k, next)) continue;
        flush(k);
        script = next;
        start = k + 2;
        ++k;
    }
    flush(text.size());
    return runs;
}

std::string label_plain(std::string_view text) {
    std::string out;
    for (const LabelRun& r : label_runs(text)) out += r.text;
    return out;
}

std::string label_html(std::string_view text) {
    const std::vector<LabelRun> runs = label_runs(text);
    std::string plain;
    for (const LabelRun& r : runs) plain += r.text;
    // Whether plain[g] is a space that HTML keeps as written: one space between two other characters of a line.
    auto plain_space = [&](std::size_t g) {
        auto other = [&](std::size_t i) { return plain[i] != ' ' && plain[i] != '\n' && plain[i] != '\r'; };
        return g > 0 && g + 1 < plain.size() && other(g - 1) && other(g + 1);
    };
    std::string out;
    std::size_t g = 0;  // position in plain
    for (const LabelRun& r : runs) {
        const char* close = nullptr;
        if (r.script == Script::Sub) out += "<sub>", close = "</sub>";
        if (r.script == Script::Super) out += "<sup>", close = "</sup>";
        for (const char c : r.text) {
            if (c == '\r' && g + 1 < plain.size() && plain[g + 1] == '\n') {
                // the "\n" of the pair makes the break
            } else if (c == '\n' || c == '\r') {
                out += "<br>";
            } else if (c == ' ') {
                out += plain_space(g) ? " " : "&nbsp;";
            } else {
                append_html_char(out, c);
            }
            ++g;
        }
        if (close) out += close;
    }
    return out;
}

}  // namespace vz::mapgis
