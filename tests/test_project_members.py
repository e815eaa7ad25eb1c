"""Projects as Windows writes them: members found on disk, and what export, preview and info do with them.

Also: the same file name twice in one export (each output keeps its own features).
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import vuzoduvo
from mapgis_writer import write_line_file, write_project, write_windows_project

COMMAND = pathlib.Path(sys.executable).parent / "vuzoduvo"


def run(*args):
    if not COMMAND.exists():
        pytest.skip("the vuzoduvo command is not installed in this environment")
    return subprocess.run([str(COMMAND), *map(str, args)], capture_output=True, text=True, timeout=120)


def line_file(path, x=0.0, count=1):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_line_file(str(path), [{"coords": [(x + k, 0.0), (x + k, 1.0)]} for k in range(count)],
                    bbox=(x, 0.0, x + count, 1.0))


def test_members_of_a_windows_project(tmp_path):
    path = write_windows_project(str(tmp_path / "map"))
    folder = tmp_path / "map"
    project = vuzoduvo.MapGisProject(path)
    members = project.members()
    assert [(m["kind"], m["typeCode"], m["file"], m["status"], m["found"]) for m in members] == [
        ("LineString", 0, ".\\图例.wl", "found", True),
        ("Point", 1, ".\\yzt-slh.wt", "found", True),
        ("Point", 1, ".\\JZ2.WT", "missing", False),
        ("Raster", 11, ".\\影像.msi", "raster", True),
    ]
    assert [m["path"] for m in members] == [str(folder / "图例.WL"), str(folder / "YZT-SLH.WT"), None,
                                            str(folder / "影像.msi")]
    assert members[0]["extent"] == [0.0, 0.0, 20.0, 5.0] and members[0]["description"] == "图例线"
    assert list(members[0]) == ["kind", "typeCode", "file", "description", "statusCode", "extent", "status",
                                "found", "path", "matches"]
    # The documented view of the project is unchanged.
    assert [f["file"] for f in project.Files] == [m["file"] for m in members]
    assert project.Files[3]["type"] == "Unknown"
    assert vuzoduvo.MapGisProject(str(tmp_path / "none.MPJ")).members() is None


def resolve(tmp_path, member, disk, encoding="GB2312"):
    """Resolves one member written as `member` (str, or bytes as stored) among the files `disk` (bytes or str)."""
    folder = tmp_path / "p"
    os.makedirs(folder, exist_ok=True)
    for name in disk:
        full = os.path.join(os.fsencode(folder), os.fsencode(name))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        open(full, "wb").close()
    path = str(folder / "p.MPJ")
    write_project(path, [{"type": 0, "file": member}], encoding=encoding)
    m = vuzoduvo.MapGisProject(path, encoding).members()[0]
    strip = lambda p: os.path.relpath(p, folder)
    return m["status"], m["path"] and strip(m["path"]), [strip(p) for p in m["matches"]]


@pytest.mark.parametrize("member, disk, expected", [
    (".\\Rivers.WL", ["RIVERS.wl"], ("found", "RIVERS.wl", [])),
    ("..\\sheet2\\rivers.WL", ["../sheet2/RIVERS.WL"], ("found", "../sheet2/RIVERS.WL", [])),
    ("Sub/Deep\\x.wl", ["sub/DEEP/X.WL"], ("found", "sub/DEEP/X.WL", [])),
    ("D:\\maps\\old\\水系.WL", ["水系.wl"], ("found", "水系.wl", [])),
    ("\\maps\\水系.WL", ["水系.WL"], ("found", "水系.WL", [])),
    ("..\\gone\\水系.WL", ["水系.WL"], ("found", "水系.WL", [])),
    (".\\Α组.wl", ["α组.WL"], ("found", "α组.WL", [])),
    (".\\ＡＢ.wl", ["ａｂ.wl"], ("found", "ａｂ.wl", [])),
    (".\\a.wl", ["A.WL", "a.wl"], ("found", "a.wl", [])),
    (".\\A.wl", ["A.WL", "a.WL"], ("ambiguous", None, ["A.WL", "a.WL"])),
    (".\\x.wl", ["x.wl.bak", "x"], ("missing", None, [])),
    (".\\sub", ["sub/x.wl"], ("missing", None, [])),
    ("..", [], ("missing", None, [])),
    ("", [], ("missing", None, [])),
], ids=["case", "parent-folder", "both-separators", "drive-path", "rooted-path", "relative-fallback",
        "greek-case", "fullwidth-case", "exact-first", "ambiguous", "no-such-name", "folder-is-no-file",
        "dot-dot", "empty"])
def test_member_resolution(tmp_path, member, disk, expected):
    assert resolve(tmp_path, member, disk) == expected


def test_legacy_names_on_disk(tmp_path):
    # Archives unpacked without converting names keep the GBK bytes. 乗 is 0x81 0x5C in GBK (its trail byte is
    # a backslash); 丆 and 乧 are 0x81 0x43 and 0x81 0x63, trail bytes that look like "C" and "c".
    gbk = "乗丆".encode("gbk")
    assert gbk == b"\x81\\\x81C"
    assert resolve(tmp_path, ".\\乗丆.wl", [gbk + b".WL"], "gbk") == ("found", os.fsdecode(gbk + b".WL"), [])
    # Two different characters, not two cases of one letter.
    assert resolve(tmp_path, ".\\乗乧.wl", [], "gbk")[0] == "missing"


def test_export_of_a_windows_project(tmp_path):
    path = write_windows_project(str(tmp_path / "map"))
    out = run("export", path, "-o", tmp_path / "out")
    assert out.returncode == 1
    assert out.stderr.splitlines() == [
        f"vuzoduvo: {path}: member .\\JZ2.WT: no such file",
        f"vuzoduvo: note: {path}: raster member .\\影像.msi skipped (only point, line and polygon files are read)",
        f"图例.WL -> {tmp_path / 'out' / '图例.wl.geojson'} (2 features)",
        f"YZT-SLH.WT -> {tmp_path / 'out' / 'YZT-SLH.wt.geojson'} (1 features)",
    ]
    assert sorted(os.listdir(tmp_path / "out")) == ["YZT-SLH.wt.geojson", "图例.wl.geojson"]
    gpkg = tmp_path / "map.gpkg"
    out = run("export", path, "-f", "gpkg", "-o", gpkg)
    assert out.returncode == 1 and out.stderr.count("no such file") == 1 and gpkg.exists()
    # A raster member alone does not change the exit code.
    shutil.copy(tmp_path / "map" / "YZT-SLH.WT", tmp_path / "map" / "jz2.wt")
    out = run("export", path, "-o", tmp_path / "out2")
    assert out.returncode == 0 and "raster member" in out.stderr and "vuzoduvo: " + path not in out.stderr
    assert sorted(os.listdir(tmp_path / "out2")) == ["YZT-SLH.wt.geojson", "jz2.wt.geojson", "图例.wl.geojson"]


def test_ambiguous_member_is_one_error(tmp_path):
    path = write_windows_project(str(tmp_path / "map"))
    line_file(tmp_path / "map" / "图例.Wl", x=50.0)
    out = run("export", path, "-o", tmp_path / "out")
    assert out.returncode == 1
    errors = [line for line in out.stderr.splitlines() if "letter case" in line]
    assert errors == [f"vuzoduvo: {path}: member .\\图例.wl: 2 files differ from it only in letter case, "
                      f"none is read: 图例.WL, 图例.Wl"]
    # Nothing is written for that member.
    assert sorted(os.listdir(tmp_path / "out")) == ["YZT-SLH.wt.geojson"]


def test_preview_draws_the_members_found(tmp_path):
    path = write_windows_project(str(tmp_path / "map"))
    svg = tmp_path / "map.svg"
    out = run("preview", path, "-o", svg)
    assert out.returncode == 1, out.stderr
    lines = out.stderr.splitlines()
    assert lines[:2] == [f"vuzoduvo: {path}: member .\\JZ2.WT: no such file",
                         f"vuzoduvo: note: {path}: raster member .\\影像.msi skipped (only point, line and polygon "
                         f"files are read)"]
    assert lines[2].endswith("2 layers, 3 features")
    assert "水利" in svg.read_text(encoding="utf-8")


def test_info_lists_the_members(tmp_path):
    path = write_windows_project(str(tmp_path / "map"))
    out = run("info", path)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines()[:4] == [f"project:   {path}", "title:     土地利用现状图",
                                           "extent:    [0.0, 0.0, 20.0, 5.0]",
                                           "members:   4 (2 found, 1 missing, 1 raster)"]
    assert "  Point      .\\JZ2.WT  missing  status=missing statusCode=1  extent=[1.0, 1.0, 2.0, 2.0]" in out.stdout
    assert f"      -> {tmp_path / 'map' / 'YZT-SLH.WT'}" in out.stdout
    info = json.loads(run("info", path, "--json").stdout)
    assert info["title"] == "土地利用现状图" and info["members"] == vuzoduvo.MapGisProject(path).members()


@pytest.mark.parametrize("wanted, taken, expected", [
    ("rivers", [], "rivers"),
    ("rivers", ["RIVERS"], "rivers_2"),
    ("rivers", ["rivers", "Rivers_2", "rivers_3"], "rivers_4"),
    ("水系", ["水系"], "水系_2"),
], ids=["free", "case", "several", "cjk"])
def test_unique_name(wanted, taken, expected):
    assert vuzoduvo.MapGisFile.uniqueName(wanted, taken) == expected
    assert vuzoduvo.MapGisFile.uniqueName(wanted=wanted, taken=iter(taken)) == expected


def test_same_named_files_in_one_export(tmp_path):
    one, two = tmp_path / "sheet1" / "rivers.WL", tmp_path / "sheet2" / "rivers.WL"
    line_file(one, x=0.0, count=1)
    line_file(two, x=100.0, count=2)
    out_dir = tmp_path / "out"
    os.makedirs(out_dir)
    (out_dir / "rivers.wl.geojson").write_text("from an earlier run")
    out = run("export", one, two, "-o", out_dir)
    assert out.returncode == 0, out.stderr
    assert out.stderr.splitlines() == [f"rivers.WL -> {out_dir / 'rivers.wl.geojson'} (1 features)",
                                       f"rivers.WL -> {out_dir / 'rivers_2.wl.geojson'} (2 features)"]

    def xs(path):
        doc = json.loads(path.read_text(encoding="utf-8"))
        return [f["geometry"]["coordinates"][0][0] for f in doc["features"]]

    assert xs(out_dir / "rivers.wl.geojson") == [0.0] and xs(out_dir / "rivers_2.wl.geojson") == [100.0, 101.0]
    # The same through a project gathering both sheets, and the GeoPackage's tables by the same rule.
    project = tmp_path / "all" / "all.MPJ"
    os.makedirs(project.parent)
    write_project(str(project), [{"type": 0, "file": "..\\sheet1\\rivers.WL"},
                                 {"type": 0, "file": "..\\sheet2\\rivers.WL"}])
    out = run("export", project, "-o", tmp_path / "viaproject")
    assert out.returncode == 0, out.stderr
    assert sorted(os.listdir(tmp_path / "viaproject")) == ["rivers.wl.geojson", "rivers_2.wl.geojson"]
    assert xs(tmp_path / "viaproject" / "rivers.wl.geojson") == [0.0]
    assert xs(tmp_path / "viaproject" / "rivers_2.wl.geojson") == [100.0, 101.0]
    out = run("export", project, "-f", "gpkg", "-o", tmp_path / "all.gpkg")
    assert out.returncode == 0 and out.stderr.splitlines()[1].endswith("all.gpkg:rivers_2 (2 features)")
