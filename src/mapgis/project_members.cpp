#include "mapgis/project_members.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/bytes_text.hpp"
#include "base/utf8_text.hpp"

namespace vz::mapgis {

namespace fs = std::filesystem;

const char* member_status_name(MemberStatus status) noexcept {
    switch (status) {
        case MemberStatus::Found: return "found";
        case MemberStatus::Missing: return "missing";
        case MemberStatus::Ambiguous: return "ambiguous";
        case MemberStatus::Raster: return "raster";
    }
    return "missing";
}

namespace {

bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix) noexcept {
    if (s.size() < suffix.size()) return false;
    s = s.substr(s.size() - suffix.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

bool is_separator(char c) noexcept { return c == '\\' || c == '/'; }

// Components of a path as written, without empty and "." parts. `dbcs`: a byte
// from 0x81 starts a two-byte character whose second byte is never a separator.
std::vector<std::string> split_path(std::string_view s, bool dbcs) {
    std::vector<std::string> parts;
    std::string current;
    auto flush = [&] {
        if (!current.empty() && current != ".") parts.push_back(current);
        current.clear();
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (dbcs && c >= 0x81 && i + 1 < s.size()) {
            current += s[i];
            current += s[++i];
        } else if (is_separator(s[i])) {
            flush();
        } else {
            current += s[i];
        }
    }
    flush();
    return parts;
}

// `\x`, `/x`, `D:\x`, `D:x`: a place on the machine that wrote the project.
bool rooted(std::string_view s) noexcept {
    if (!s.empty() && is_separator(s[0])) return true;
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

char32_t fold_code_point(char32_t c) noexcept {
    if (c >= U'A' && c <= U'Z') return c + 0x20;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;        // Latin-1 capitals
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;     // Greek capitals
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;                   // Cyrillic А–Я
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;                   // Cyrillic Ѐ–Џ (Ё)
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;                 // fullwidth Ａ–Ｚ
    return c;
}

struct Step {
    std::string name, raw;  // raw empty: the decoded name only
    bool decoded = true;    // name is UTF-8 text (false: the stored bytes stand for it)
};

struct Walk {
    MemberStatus status = MemberStatus::Missing;
    fs::path path;
    std::vector<std::string> matches;
};

bool has_kind(const fs::path& p, bool want_dir) {
    std::error_code ec;
    return want_dir ? fs::is_directory(p, ec) : fs::is_regular_file(p, ec);
}

Walk walk(const fs::path& folder, const std::vector<Step>& steps) {
    Walk w;
    fs::path dir = folder;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const bool want_dir = i + 1 < steps.size();
        if (step.name == "..") {
            dir /= "..";
            continue;
        }
        if (has_kind(dir / step.name, want_dir)) {
            dir /= step.name;
            continue;
        }
        if (!step.raw.empty() && has_kind(dir / step.raw, want_dir)) {
            dir /= step.raw;
            continue;
        }
        const std::string want_utf8 = step.decoded ? fold_case_utf8(step.name) : std::string();
        const std::string want_raw = step.raw.empty() ? std::string() : fold_case_dbcs(step.raw);
        std::vector<std::string> matches;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string entry = it->path().filename().string();
            const bool same = (step.decoded && fold_case_utf8(entry) == want_utf8) ||
                              (!want_raw.empty() && fold_case_dbcs(entry) == want_raw);
            if (same && has_kind(it->path(), want_dir)) matches.push_back(entry);
        }
        std::sort(matches.begin(), matches.end());
        if (matches.size() != 1) {
            w.status = matches.empty() ? MemberStatus::Missing : MemberStatus::Ambiguous;
            for (const std::string& m : matches) w.matches.push_back((dir / m).string());
            w.path = dir / step.name;
            for (std::size_t k = i + 1; k < steps.size(); ++k) w.path /= steps[k].name;
            return w;
        }
        dir /= matches[0];
    }
    // A path ending in ".." names a folder, not a file.
    w.status = steps.empty() || steps.back().name == ".." ? MemberStatus::Missing : MemberStatus::Found;
    w.path = dir;
    return w;
}

}  // namespace

bool is_raster_member(unsigned type_code, std::string_view name) noexcept {
    return type_code == kRasterMemberType || ends_with_ascii_nocase(name, ".msi");
}

const char* member_kind(unsigned type_code, std::string_view name) noexcept {
    if (is_raster_member(type_code, name)) return "Raster";
    return type_code == 0 ? "LineString" : type_code == 1 ? "Point" : type_code == 2 ? "Polygon" : "Unknown";
}

std::string fold_case_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const char* p = s.data();
    const char* end = p + s.size();
    while (p < end) {
        std::size_t len = 1;
        const char32_t c = vz::text::read_utf8(p, end, len);
        const char32_t folded = fold_code_point(c);
        // Bytes that are no UTF-8 (and letters without case) are kept as they are.
        if (folded == c) out.append(p, len);
        else vz::text::append_utf8(out, folded);
        p += len;
    }
    return out;
}

std::string fold_case_dbcs(std::string_view s) {
    std::string out(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (c >= 0x81) ++i;  // the trail byte may look like an ASCII letter
        else if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view member_name_bytes(std::string_view field) noexcept {
    std::string_view kept = vz::bytes::field_text(field);
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t' || kept.back() == '\r' || kept.back() == '\n'))
        kept.remove_suffix(1);
    return kept;
}

MemberPath resolve_member_file(const std::string& folder, std::string_view name, std::string_view raw) {
    MemberPath result;
    // Without a decoded form (a caller without the codec) the stored bytes stand for it.
    const bool decoded = !name.empty();
    if (!decoded) name = raw;
    std::vector<std::string> names = split_path(name, !decoded);
    std::vector<std::string> raws;
    if (!raw.empty() && (raw != name || !decoded)) raws = split_path(raw, true);
    // The raw form is of use only where it splits into the same components.
    if (raws.size() != names.size()) raws.clear();
    std::vector<Step> steps;
    for (std::size_t k = 0; k < names.size(); ++k)
        steps.push_back({names[k], raws.empty() ? std::string() : raws[k], decoded});

    const fs::path base(folder);
    Walk w;
    const bool posix_absolute = !name.empty() && name[0] == '/';
    const bool tried = !rooted(name) || posix_absolute;
    if (tried) w = walk(posix_absolute ? fs::path("/") : base, steps);
    // A rooted path, or a relative one that leads nowhere: the name in the project's folder.
    if (!steps.empty() && (!tried || (w.status == MemberStatus::Missing && steps.size() > 1))) {
        Walk here = walk(base, {steps.back()});
        // Still missing: the message names the path as written.
        if (!tried || here.status != MemberStatus::Missing) w = std::move(here);
    }
    if (steps.empty()) w.path = base;
    result.status = w.status;
    result.found = w.status == MemberStatus::Found;
    result.path = w.path.string();
    result.matches = std::move(w.matches);
    return result;
}

MemberPath resolve_project_member(const std::string& folder, unsigned type_code, std::string_view name,
                                  std::string_view raw) {
    MemberPath m = resolve_member_file(folder, name, raw);
    if (is_raster_member(type_code, name)) m.status = MemberStatus::Raster;
    return m;
}

}  // namespace vz::mapgis
