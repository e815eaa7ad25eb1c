// The files a MapGIS project lists, found on disk as Windows would find them.
//
// Projects are written on Windows: members are paths relative to the
// project's folder with `\` as separator (`.\图例.wl`, `..\sheet2\rivers.WL`),
// and Windows compares names without letter case, so `.\yzt-slh.wt` names
// `YZT-SLH.WT`. Every face that opens a project's members (the Python reader,
// the command, the GDAL plugin) resolves them here, so they all find the same
// files.
//
// The rule, per path component: the exact name first; otherwise the one entry
// of the folder whose name differs only in letter case (several such entries:
// ambiguous, none: missing). Letter case is folded for the letters with case
// that GB2312/GBK can hold (ASCII and fullwidth Latin, Greek, Cyrillic) and
// Latin-1; CJK characters have no case. A name is looked for in two forms:
// decoded (as UTF-8, how file names are stored on Linux and macOS) and as the
// project's raw bytes, for folders unpacked from a Windows archive without
// converting the names (GBK bytes on disk); the raw form is split and folded
// knowing that a GBK trail byte can be `\` or an ASCII letter.
// A rooted or drive path (`D:\maps\x.WL`, `\maps\x.WL`) names a folder of the
// machine that made the project: the member is looked for by its name in the
// project's folder. A relative path that leads nowhere falls back the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vz::mapgis {

enum class MemberStatus { Found, Missing, Ambiguous, Raster };

// "found", "missing", "ambiguous", "raster".
const char* member_status_name(MemberStatus status) noexcept;

// Item type code of a raster (image) member; its file is an .msi image.
inline constexpr unsigned kRasterMemberType = 11;

// "LineString", "Point", "Polygon" for item types 0, 1, 2; "Raster" for a
// raster member (type 11 or an .msi file); "Unknown" otherwise.
const char* member_kind(unsigned type_code, std::string_view name) noexcept;
bool is_raster_member(unsigned type_code, std::string_view name) noexcept;

struct MemberPath {
    MemberStatus status = MemberStatus::Missing;
    bool found = false;                // a file was found (also for a raster member)
    std::string path;                  // the file found; when missing, the path looked for first
    std::vector<std::string> matches;  // ambiguous: the entries differing only in letter case, sorted
};

// Resolves a file name as a project lists it. `folder`: the project's folder;
// `name`: the member decoded to UTF-8 (empty: `raw` alone); `raw`: its bytes
// as stored (empty: not used). Never throws for file-system errors: an unreadable folder is missing.
MemberPath resolve_member_file(const std::string& folder, std::string_view name, std::string_view raw = {});

// resolve_member_file, with the status Raster for a raster member.
MemberPath resolve_project_member(const std::string& folder, unsigned type_code, std::string_view name,
                                  std::string_view raw = {});

// The case-folded form two names are compared by: UTF-8 text, and legacy
// double-byte text (a byte from 0x81 starts a two-byte character).
std::string fold_case_utf8(std::string_view utf8);
std::string fold_case_dbcs(std::string_view bytes);

// The bytes of a project's name field before its NUL, trailing blanks removed.
std::string_view member_name_bytes(std::string_view field) noexcept;

}  // namespace vz::mapgis
