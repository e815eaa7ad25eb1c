"""MapGisColorLib and MapGisProject."""

import os

import pytest

import vuzoduvo
from mapgis_writer import write_color_lib, write_project


@pytest.fixture
def lib(tmp_path):
    path = str(tmp_path / "Pcolor.lib")
    write_color_lib(path, [(0, 255, 0, 0, 0, 0), (0, 0, 204, 204, 255, 0), (0, 0, 0, 0, 0, 5), (0, 0, 0, 0, 0, 0),
                           (51, 102, 153, 204, 0, 0)], tail=b"x" * 10)
    return path


@pytest.mark.parametrize("index, cmyk, rgb, hexa", [
    (1, (100, 0, 0, 0), (0, 255, 255), "#00FFFF"),
    (2, (0, 100, 100, 0), (255, 0, 0), "#FF0000"),
    (3, (0, 0, 2, 0), (255, 255, 250), "#FFFFFA"),
    (4, (0, 0, 0, 0), (255, 255, 255), "#FFFFFF"),
    (5, (40, 60, 80, 20), (122, 82, 41), "#7A5229"),
], ids=["cyan", "capped", "ties-to-even", "white", "mixed"])
def test_colour_records(lib, index, cmyk, rgb, hexa):
    c = vuzoduvo.MapGisColorLib(lib)
    assert (c.CMYK(index), c.RGB(index), c.HEX(index)) == (cmyk, rgb, hexa)
    assert c.HEX(index=index, defaultColor="#123456") == hexa


def test_counts_and_unknown_numbers(lib, tmp_path):
    c = vuzoduvo.MapGisColorLib(lib)
    assert c.count == 5 and c.PcolorLibFile == lib
    assert len(c._MapGisColorLib__ColorBuffer) == 5 * 32 + 10
    marker = (1, 2, 3, 4)
    for index in (0, -1, 6, 2 ** 80):
        assert c.CMYK(index, marker) is marker
    assert c.CMYK(5) == (40, 60, 80, 20)
    three = str(tmp_path / "three.lib")
    write_color_lib(three, [(0,) * 6] * 3, tail=bytes(10))
    assert vuzoduvo.MapGisColorLib(three).count == 3


def test_no_library(tmp_path):
    short = tmp_path / "short.lib"
    short.write_bytes(b"PCOLOR" * 5)
    for arg in (str(tmp_path / "missing.lib"), str(short), str(tmp_path)):
        c = vuzoduvo.MapGisColorLib(arg)
        assert (c.count, c.PcolorLibFile) == (0, None)
        assert c.CMYK(1) == (0, 0, 0, 100) and c.RGB(1) == (0, 0, 0) and c.HEX(1) == "#000000"
        assert c.HEX(1, "#FFFFFF") == "#FFFFFF"
    assert c.subscribers == {}


def test_default_search(monkeypatch, tmp_path):
    here = os.path.dirname(vuzoduvo.__file__)
    if os.path.exists(os.path.join(here, "MapGIS")) or os.path.exists("/MapGIS"):
        pytest.skip("a MapGIS folder exists at a default place")
    for arg in (None, "", "  \t"):
        c = vuzoduvo.MapGisColorLib(arg)
        assert (c.count, c.PcolorLibFile) == (0, None)
    assert vuzoduvo.MapGisColorLib().count == 0


def test_default_search_next_to_module(tmp_path):
    here = os.path.dirname(vuzoduvo.__file__)
    folder = os.path.join(here, "MapGIS", "Slib")
    if os.path.exists(os.path.join(here, "MapGIS")) or not os.access(here, os.W_OK):
        pytest.skip("cannot place a library next to the module")
    os.makedirs(folder)
    try:
        write_color_lib(os.path.join(folder, "Pcolor.lib"), [(0, 255, 0, 0, 0, 0)])
        c = vuzoduvo.MapGisColorLib(" ")
        assert c.count == 1 and c.PcolorLibFile == os.path.realpath(os.path.join(folder, "Pcolor.lib"))
    finally:
        os.remove(os.path.join(folder, "Pcolor.lib"))
        os.rmdir(folder)
        os.rmdir(os.path.dirname(folder))


def test_colour_argument_types(lib):
    c = vuzoduvo.MapGisColorLib(lib)
    with pytest.raises(TypeError, match=r"Argument 'index' has incorrect type \(expected int, got bool\)"):
        c.CMYK(True)
    with pytest.raises(TypeError, match=r"Argument 'defaultColor' has incorrect type \(expected tuple, got list\)"):
        c.RGB(1, [0, 0, 0])
    with pytest.raises(TypeError, match=r"Argument 'defaultColor' has incorrect type \(expected str, got NoneType\)"):
        c.HEX(1, None)
    with pytest.raises(TypeError, match=r"Argument 'mapGisColorLib' has incorrect type"):
        vuzoduvo.MapGisColorLib(5)


FILES = [
    {"type": 2, "status": 3, "file": "地类.WP", "description": "说明", "extent": (1.0, 2.0, 3.0, 4.0),
     "userType": 7, "groupCode": 9, "netWorkData": "net", "scaleMin": 0.5, "scaleMax": 5e5, "labelFlag": 1,
     "labelFields": "名称", "labelHeight": 2.5, "labelColor": -3, "labelFont": 4, "legendType": 255},
    {"type": 3, "file": b"x.WL\x00leftover"},
]


def test_project(tmp_path):
    path = str(tmp_path / "map.MPJ")
    write_project(path, FILES, title="图名", environment="D:\\MAPGIS67\\SLIB", extent=(1.0, 2.0, 3.0, 4.0),
                  layout=(10.0, 20.0, 1.5, 2.5, 30.0, 297.0, 210.0))
    p = vuzoduvo.MapGisProject(path)
    d = p.Description
    assert list(d) == ["identification", "typeCode", "files", "title", "environment", "layoutWidth",
                       "layoutHeight", "layoutRotate", "layoutXoffset", "layoutYoffset", "layoutXscale",
                       "layoutYscale", "xMin", "yMin", "xMax", "yMax", "sourceFile"]
    assert d["identification"] == "WMAP`D2:" and d["typeCode"] == 9 and d["files"] == 2
    assert (d["title"], d["environment"]) == ("图名", "D:\\MAPGIS67\\SLIB")
    assert [d[k] for k in ("layoutXoffset", "layoutYoffset", "layoutXscale", "layoutYscale", "layoutRotate",
                           "layoutWidth", "layoutHeight")] == [10.0, 20.0, 1.5, 2.5, 30.0, 297.0, 210.0]
    assert [d[k] for k in ("xMin", "yMin", "xMax", "yMax")] == [1.0, 2.0, 3.0, 4.0]
    assert d["sourceFile"] == path
    first, second = p.Files
    assert first == {"type": "Polygon", "statusCode": 3, "file": "地类.WP", "description": "说明", "xmin": 1.0,
                     "ymin": 2.0, "xmax": 3.0, "ymax": 4.0, "userType": 7, "groupCode": 9, "netWorkData": "net",
                     "scaleMin": 0.5, "scaleMax": 5e5, "labelFlag": 1, "labelFields": "名称", "labelHeight": 2.5,
                     "labelColor": -3, "labelFont": 4, "legendType": 255}
    assert list(first) == ["type", "statusCode", "file", "description", "xmin", "ymin", "xmax", "ymax", "userType",
                           "groupCode", "netWorkData", "scaleMin", "scaleMax", "labelFlag", "labelFields",
                           "labelHeight", "labelColor", "labelFont", "legendType"]
    assert (second["type"], second["file"]) == ("Unknown", "x.WL")


def test_project_edge_cases(tmp_path):
    path = str(tmp_path / "p.MPJ")
    write_project(path, [])
    p = vuzoduvo.MapGisProject(path)
    assert p.Files == [] and p.Description["files"] == 0
    write_project(path, FILES, count=-2)
    assert vuzoduvo.MapGisProject(path).Files == []
    for folder in (str(tmp_path), str(tmp_path / "missing.MPJ")):
        p = vuzoduvo.MapGisProject(folder)
        assert (p.Description, p.Files) == (None, None)
    for kw in ({"type_code": 8}, {"ident": b"WMAP`D21"}):
        write_project(path, [], **kw)
        with pytest.raises(Exception) as e:
            vuzoduvo.MapGisProject(path)
        assert type(e.value) is Exception and str(e.value) == f"[{path}] format invalid."
    write_project(path, FILES, count=3)
    import struct
    with pytest.raises(struct.error, match="unpack requires a buffer of 400 bytes"):
        vuzoduvo.MapGisProject(path)
    open(path, "wb").write(b"WMAP`D2:" + bytes(100))
    with pytest.raises(struct.error, match="unpack requires a buffer of 1113 bytes"):
        vuzoduvo.MapGisProject(path)
    write_project(path, [])
    with pytest.raises(LookupError):
        vuzoduvo.MapGisProject(path, "no-such-codec")
    with pytest.raises(TypeError, match=r"Argument 'file' has incorrect type"):
        vuzoduvo.MapGisProject(None)
