// Project members found as Windows finds them, and the unique output names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/unique_name.hpp"
#include "mapgis/project_members.hpp"

using namespace vz::mapgis;
namespace fs = std::filesystem;

namespace {

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "vz-members-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    void touch(const std::string& relative) const {
        fs::create_directories((path / relative).parent_path());
        std::ofstream(path / relative).put('x');
    }
};

TEST(ProjectMembers, FoldsTheLettersWithCase) {
    EXPECT_EQ(fold_case_utf8("YZT-SLH.WT"), "yzt-slh.wt");
    EXPECT_EQ(fold_case_utf8("图例.WL"), "图例.wl");
    EXPECT_EQ(fold_case_utf8("ΑΩЁЯＡＺÀÞ×"), "αωёяａｚàþ×");
    // Bytes that are no UTF-8 stay as they are, letters beside them fold.
    EXPECT_EQ(fold_case_utf8(std::string("\xff" "A", 2)), std::string("\xff" "a", 2));
    // In double-byte text the byte after a lead byte is part of the character, never a letter.
    EXPECT_EQ(fold_case_dbcs(std::string("\x81" "C" "A.WL", 6)), std::string("\x81" "C" "a.wl", 6));
}

TEST(ProjectMembers, KindsAndStatusNames) {
    EXPECT_STREQ(member_kind(0, "a.WL"), "LineString");
    EXPECT_STREQ(member_kind(1, "a.WT"), "Point");
    EXPECT_STREQ(member_kind(2, "a.WP"), "Polygon");
    EXPECT_STREQ(member_kind(11, "a.x"), "Raster");
    EXPECT_STREQ(member_kind(7, "IMAGE.MSI"), "Raster");
    EXPECT_STREQ(member_kind(7, "a.WL"), "Unknown");
    EXPECT_STREQ(member_status_name(MemberStatus::Ambiguous), "ambiguous");
    EXPECT_EQ(member_name_bytes(std::string_view(".\\a.WL \0old-name", 16)), ".\\a.WL");
}

TEST(ProjectMembers, ResolvesInATemporaryFolder) {
    TempFolder t;
    t.touch("YZT-SLH.WT");
    t.touch("Sheet2/RIVERS.WL");
    t.touch("two.WL");
    t.touch("TWO.wl");
    const std::string base = (t.path / "proj").string();
    fs::create_directory(base);
    t.touch("proj/here.WL");
    MemberPath m = resolve_member_file(t.path.string(), ".\\yzt-slh.wt");
    EXPECT_EQ(m.status, MemberStatus::Found);
    EXPECT_EQ(m.path, (t.path / "YZT-SLH.WT").string());
    m = resolve_member_file(base, "..\\sheet2\\rivers.wl");
    EXPECT_EQ(m.status, MemberStatus::Found);
    EXPECT_EQ(fs::path(m.path).filename(), "RIVERS.WL");
    m = resolve_member_file(t.path.string(), ".\\Two.WL");
    EXPECT_EQ(m.status, MemberStatus::Ambiguous);
    EXPECT_EQ(m.matches.size(), 2u);
    EXPECT_FALSE(m.found);
    m = resolve_member_file(base, "E:\\old\\HERE.wl");
    EXPECT_EQ(m.status, MemberStatus::Found);
    m = resolve_member_file(t.path.string(), ".\\JZ2.WT");
    EXPECT_EQ(m.status, MemberStatus::Missing);
    EXPECT_EQ(m.path, (t.path / "JZ2.WT").string());
    // A folder that cannot be read is a missing member, not an error.
    m = resolve_member_file((t.path / "nowhere").string(), "a.WL");
    EXPECT_EQ(m.status, MemberStatus::Missing);
    // Raster members keep their file but are not read.
    t.touch("影像.MSI");
    m = resolve_project_member(t.path.string(), 11, ".\\影像.msi");
    EXPECT_EQ(m.status, MemberStatus::Raster);
    EXPECT_TRUE(m.found);
}

TEST(ProjectMembers, LegacyNameBytesOnDisk) {
    TempFolder t;
    // 乗丆 in GBK: 0x81 0x5C 0x81 0x43, a backslash and a "C" as trail bytes.
    const std::string gbk("\x81\x5c\x81\x43", 4);
    t.touch(gbk + ".WL");
    const std::string raw = ".\\" + gbk + ".wl";
    MemberPath m = resolve_member_file(t.path.string(), "乗丆.wl", raw);
    EXPECT_EQ(m.status, MemberStatus::Found);
    EXPECT_EQ(m.path, (t.path / (gbk + ".WL")).string());
    // A caller without the codec gives the stored bytes alone.
    EXPECT_EQ(resolve_member_file(t.path.string(), "", raw).status, MemberStatus::Found);
    // 乗乧 (0x81 0x5C 0x81 0x63) is another name, not another case.
    const std::string other = ".\\" + std::string("\x81\x5c\x81\x63", 4) + ".wl";
    EXPECT_EQ(resolve_member_file(t.path.string(), "乗乧.wl", other).status, MemberStatus::Missing);
    EXPECT_EQ(resolve_member_file(t.path.string(), "", other).status, MemberStatus::Missing);
}

TEST(UniqueName, NumbersFromTwo) {
    std::set<std::string> taken{"rivers", "rivers_2"};
    auto in = [&](std::string_view n) { return taken.count(vz::base::ascii_lower(n)) != 0; };
    EXPECT_EQ(vz::base::unique_name("lakes", in), "lakes");
    EXPECT_EQ(vz::base::unique_name("RIVERS", in), "RIVERS_3");
}

}  // namespace
