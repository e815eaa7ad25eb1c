"""Text beyond GB2312: the command reads MapGIS text as GB18030 and says when bytes are lost."""
import json
import subprocess
import sys
import xml.etree.ElementTree as ET

import pytest

import vuzoduvo
from mapgis_writer import Field, write_line_file, write_point_file
from test_cli_crs import XIAN_ZONE_39
from test_gpkg_export import gdal_read, needs_gdal

CLI = [sys.executable, "-m", "vuzoduvo_cli"]


def run(*args):
    return subprocess.run(CLI + [str(a) for a in args], capture_output=True, text=True, timeout=120)


# Written as GBK, as MapGIS on Chinese Windows writes them: 镕, 喆 and 珺 are not
# in GB2312; 地质图 and 姓名 are.
FIELDS = [Field("姓名", 0, size=20), Field("镕名", 0, size=20), Field("编号", 3)]
POINTS = [
    {"xy": (1.0, 2.0), "kind": 0, "text": "朱镕基", "props": ["朱镕基", "王喆", 1]},
    {"xy": (3.0, 4.0), "kind": 0, "text": "地质图", "props": ["李四", "张珺", 2]},
    {"xy": (5.0, 6.0), "kind": 0, "text": "GB2312 only", "props": ["王五", "地质", 3]},
]
# Under GB2312 five texts lose bytes: one field name, the first annotation,
# and three attribute values.
LOST_UNDER_GB2312 = 'lost bytes decoded as GB2312 (first: the name of a field, read as "F名"); -e GB18030 reads GBK text whole'


@pytest.fixture
def gbk_points(tmp_path):
    path = tmp_path / "names.WT"
    write_point_file(path, POINTS, FIELDS, encoding="gbk")
    return path


def loss_lines(stderr):
    return [line for line in stderr.splitlines() if "lost bytes" in line]


def test_export_reads_gbk_text_by_default(tmp_path, gbk_points):
    out = run("export", gbk_points, "-o", tmp_path / "out")
    assert out.returncode == 0 and loss_lines(out.stderr) == [], out.stderr
    features = json.loads((tmp_path / "out" / "names.wt.geojson").read_text(encoding="utf-8"))["features"]
    assert [f["properties"] for f in features] == [
        {"姓名": "朱镕基", "镕名": "王喆", "编号": 1},
        {"姓名": "李四", "镕名": "张珺", "编号": 2},
        {"姓名": "王五", "镕名": "地质", "编号": 3},
    ]
    assert [f["style"]["text"] for f in features] == ["朱镕基", "地质图", "GB2312 only"]
    # The same as the documented classes give when asked for GB18030.
    reader = vuzoduvo.MapGisFile(str(gbk_points), None, "GB18030")
    reader.saveAsGeoJson(str(tmp_path / "api.geojson"))
    assert (tmp_path / "api.geojson").read_bytes() == (tmp_path / "out" / "names.wt.geojson").read_bytes()


def test_gb2312_gives_the_documented_output_and_says_what_was_lost(tmp_path, gbk_points):
    out = run("export", gbk_points, "-o", tmp_path / "out", "-e", "GB2312")
    assert out.returncode == 0
    assert loss_lines(out.stderr) == [f"vuzoduvo: {gbk_points}: 5 texts {LOST_UNDER_GB2312}"]
    # Byte for byte what the documented default writes.
    vuzoduvo.MapGisFile(str(gbk_points)).saveAsGeoJson(str(tmp_path / "api.geojson"))
    written = (tmp_path / "out" / "names.wt.geojson").read_bytes()
    assert written == (tmp_path / "api.geojson").read_bytes()
    assert json.loads(written)["features"][0]["properties"] == {"姓名": "朱F基", "F名": "王", "编号": 1}


def test_lonlat_export_counts_the_same_texts(tmp_path):
    pytest.importorskip("pyproj")
    path = tmp_path / "geo.WT"
    # Gauss–Krüger coordinates: --lonlat converts them.
    write_point_file(path, [dict(p, xy=(50000.0 + p["xy"][0], 440000.0 + p["xy"][1])) for p in POINTS], FIELDS,
                     encoding="gbk", **XIAN_ZONE_39)
    out = run("export", path, "--lonlat", "-o", tmp_path / "a")
    assert out.returncode == 0 and loss_lines(out.stderr) == [], out.stderr
    feature = json.loads((tmp_path / "a" / "geo.wt.geojson").read_text(encoding="utf-8"))["features"][0]
    assert feature["properties"]["镕名"] == "王喆" and feature["style"]["text"] == "朱镕基"
    out = run("export", path, "--lonlat", "-o", tmp_path / "b", "-e", "GB2312")
    assert out.returncode == 0, out.stderr
    assert loss_lines(out.stderr) == [f"vuzoduvo: {path}: 5 texts {LOST_UNDER_GB2312}"]


def test_features_are_named_by_number_and_field(tmp_path):
    # Field names that GB2312 reads: the first loss is in a feature.
    path = tmp_path / "lines.WL"
    lines = [{"coords": [(0, 0), (1, 1)], "props": [name]} for name in ("地质", "朱镕基", "张珺")]
    write_line_file(path, lines, [Field("人名", 0, size=12)], encoding="gbk")
    out = run("export", path, "-o", tmp_path / "out", "-e", "gb2312")
    assert loss_lines(out.stderr) == [
        f'vuzoduvo: {path}: 2 texts lost bytes decoded as gb2312 (first: feature 1, field "人名"); '
        "-e GB18030 reads GBK text whole"]
    # Bytes that are not GB18030 text either: no suggestion to use it.
    write_line_file(path, [{"coords": [(0, 0), (1, 1)], "props": [b"ok\x80"]}], [Field("v", 0, size=4)])
    out = run("export", path, "-o", tmp_path / "out")
    assert loss_lines(out.stderr) == [
        f'vuzoduvo: {path}: 1 text lost bytes decoded as GB18030 (first: feature 0, field "v"); '
        "the bytes are not GB18030 text"]
    assert out.returncode == 0


@needs_gdal
def test_geopackage_columns_values_and_lost_bytes(tmp_path, gbk_points):
    out = run("export", gbk_points, "-f", "gpkg", "-o", tmp_path / "a.gpkg")
    assert out.returncode == 0 and loss_lines(out.stderr) == [], out.stderr
    layer = gdal_read(tmp_path / "a.gpkg")["names"]
    fields = [f["fields"] for f in layer["features"]]
    assert [(f["姓名"], f["镕名"], f["text"]) for f in fields] == [
        ("朱镕基", "王喆", "朱镕基"), ("李四", "张珺", "地质图"), ("王五", "地质", "GB2312 only")]
    out = run("export", gbk_points, "-f", "gpkg", "-o", tmp_path / "b.gpkg", "-e", "GB2312")
    assert out.returncode == 0
    assert loss_lines(out.stderr) == [f"vuzoduvo: {gbk_points}: 5 texts {LOST_UNDER_GB2312}"]
    assert gdal_read(tmp_path / "b.gpkg")["names"]["features"][0]["fields"]["F名"] == "王"


def test_info_shows_gbk_field_names(gbk_points):
    out = run("info", gbk_points)
    assert out.returncode == 0 and "name=镕名" in out.stdout and loss_lines(out.stderr) == []
    out = run("info", gbk_points, "--json", "-e", "GB2312")
    assert out.returncode == 0
    assert [f["name"] for f in json.loads(out.stdout)["fields"]] == ["姓名", "F名", "编号"]
    # Only the field names are read.
    assert loss_lines(out.stderr) == [f"vuzoduvo: {gbk_points}: 1 text {LOST_UNDER_GB2312}"]


def svg_texts(path):
    return [t.text for t in ET.parse(path).getroot().iter("{http://www.w3.org/2000/svg}text")]


def test_preview_draws_gbk_annotations(tmp_path, gbk_points):
    out = run("preview", gbk_points, "-o", tmp_path / "a.svg")
    assert out.returncode == 0 and loss_lines(out.stderr) == [], out.stderr
    assert {"朱镕基", "地质图"} <= set(svg_texts(tmp_path / "a.svg"))
    out = run("preview", gbk_points, "-o", tmp_path / "b.svg", "-e", "GB2312")
    assert out.returncode == 0
    assert "朱F基" in svg_texts(tmp_path / "b.svg")
    assert loss_lines(out.stderr) == [f"vuzoduvo: {gbk_points}: 5 texts {LOST_UNDER_GB2312}"]


def test_help_names_the_default_and_why():
    for command in ("export", "info", "preview"):
        text = " ".join(run(command, "--help").stdout.split())
        assert "default: GB18030" in text and "镕" in text


# Every two-byte sequence of GB18030 (lead 0x81-0xFE, trail 0x40-0x7E and
# 0x80-0xFE), one text per lead byte, with enough vertices that the export
# shares its batches between two threads.
TRAILS = [*range(0x40, 0x7F), *range(0x80, 0xFF)]


def test_every_two_byte_gb18030_sequence_decodes_as_the_codec(tmp_path):
    rows = [b"".join(bytes([lead, trail]) for trail in TRAILS) for lead in range(0x81, 0xFF)]
    rows += [b"\xa1\xa1ab \xa1\xa1", b"\x81\x30\x81\x30\xd6\xec", b"x\x81", b"\xfe\x7f\xd6\xec"]
    coords = [(k * 0.5, (k % 7) * 0.25) for k in range(120)]
    path = tmp_path / "all.WL"
    write_line_file(path, [{"coords": coords, "props": [row]} for row in rows], [Field("t", 0, size=400)])
    expected = [row.decode("gb18030", "ignore").rstrip() for row in rows]
    reader = vuzoduvo.MapGisFile(str(path), None, "GB18030")
    reader.saveAsGeoJson(str(tmp_path / "all.geojson"))
    exported = json.loads((tmp_path / "all.geojson").read_text(encoding="utf-8"))["features"]
    assert [f["properties"]["t"] for f in exported] == expected
    assert [f["properties"]["t"]["value"] for f in reader.getFeature()] == expected
    assert all(len(text) == 190 for text in expected[:126])
