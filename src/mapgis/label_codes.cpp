#include "mapgis/label_codes.hpp"

#include "base/markup_text.hpp"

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
    // The runs cut into lines ("\n", "\r\n" or "\r" ends one); a run that goes
    // on over a break is closed at the end of the line and opened again.
    std::vector<std::vector<LabelRun>> lines(1);
    for (const LabelRun& r : label_runs(text)) {
        const std::string& t = r.text;
        std::size_t start = 0;
        for (std::size_t k = 0; k <= t.size(); ++k) {
            const bool line_break = k < t.size() && (t[k] == '\n' || t[k] == '\r');
            if (k < t.size() && !line_break) continue;
            if (k > start) lines.back().push_back({r.script, t.substr(start, k - start)});
            if (line_break) {
                if (t[k] == '\r' && k + 1 < t.size() && t[k + 1] == '\n') ++k;
                lines.emplace_back();
            }
            start = k + 1;
        }
    }
    // HTML folds line breaks into spaces; labels take each block as a line.
    // An empty block would be dropped, so an empty line holds a no-break space.
    const bool blocks = lines.size() > 1;
    std::string out;
    for (const auto& line : lines) {
        std::string plain;
        for (const LabelRun& r : line) plain += r.text;
        if (blocks) out += plain.empty() ? "<div>&nbsp;" : "<div>";
        std::size_t g = 0;  // position in plain
        for (const LabelRun& r : line) {
            const char* close = nullptr;
            if (r.script == Script::Sub) out += "<sub>", close = "</sub>";
            if (r.script == Script::Super) out += "<sup>", close = "</sup>";
            for (const char c : r.text) {
                if (c == ' ') {
                    // Kept as written only alone between two other characters.
                    const bool alone = g > 0 && g + 1 < plain.size() && plain[g - 1] != ' ' && plain[g + 1] != ' ';
                    out += alone ? " " : "&nbsp;";
                } else {
                    vz::text::append_markup_char(out, c, vz::text::Apostrophe::Numeric);
                }
                ++g;
            }
            if (close) out += close;
        }
        if (blocks) out += "</div>";
    }
    return out;
}

}  // namespace vz::mapgis
