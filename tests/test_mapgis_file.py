"""MapGisFile construction: header, kinds, EPSG codes, parameters, directory, attribute structure."""

import os
import struct
import time

import pytest

import vuzoduvo
from mapgis_writer import Field, write_line_file, write_point_file, write_polygon_file


@pytest.fixture
def line_file(tmp_path):
    path = str(tmp_path / "a.WL")
    write_line_file(path, [{"coords": [(1, 2), (3, 4)]}, None], [Field("ID", 3)],
                    codes=(3, 1, 5, 1), params=(117.0, 1.5, 25.0, 47.0, 500000.0, -10.0, 2.5, 3.5),
                    bbox=(1.0, 2.0, 3.0, 4.0))
    return path


def test_line_file_attributes(line_file):
    f = vuzoduvo.MapGisFile(line_file)
    assert f.FileName == line_file
    assert f.FileType == "LineString"
    assert f.BBox == [1.0, 2.0, 3.0, 4.0]
    assert f.EPSG == 4214
    assert list(f.Parameters.items()) == [
        ("projectionTypeCode", 5), ("fileTypeCode", 0), ("ellipsoidCode", 1), ("unitsCode", 1),
        ("central_meridian", 117.0), ("latitude_of_origin", 1.5), ("standard_parallel_1", 25.0),
        ("standard_parallel_2", 47.0), ("false_easting", 500000.0), ("false_northing", -10.0),
        ("ellipsoidElevation", 2.5), ("projectionElevation", 3.5)]
    assert (f.RecordCount, f.FeatureCount) == (2, 1)
    assert f.PcolorLibFile is None and f.Encoding == "GB2312" and f.StyleItems is None
    assert f.TimeStamp == time.strftime("%Y-%m-%dT%H:%M:%S%z", time.localtime(os.path.getmtime(line_file)))
    assert not hasattr(f, "ArcTotalCount") and not hasattr(f, "ArcValidCount")
    assert len(f._featureDataHeads) == 16 and all(isinstance(e, tuple) and len(e) == 3 for e in f._featureDataHeads)
    assert f.subscribers == {}


def test_kinds_and_counts(tmp_path):
    wt = str(tmp_path / "p.WT")
    write_point_file(wt, [{"xy": (1, 1)}, None, {"xy": (2, 2)}])
    p = vuzoduvo.MapGisFile(wt)
    assert (p.FileType, p.RecordCount, p.FeatureCount) == ("Point", 3, 2)
    wp = str(tmp_path / "g.WP")
    write_polygon_file(wp, {1: {"coords": [(0, 0), (1, 0), (0, 0)]}, 4: {"coords": [(0, 0), (1, 1)]}},
                       [{"arcs": [1]}, None])
    g = vuzoduvo.MapGisFile(wp)
    assert (g.FileType, g.RecordCount, g.FeatureCount) == ("Polygon", 2, 1)
    assert (g.ArcTotalCount, g.ArcValidCount) == (4, 2)


@pytest.mark.parametrize("codes, epsg", [
    ((1, 4, 0, 7), 4326), ((1, 3, 0, 7), -1), ((3, 0, 5, 1), 4214), ((3, 0, 5, 3), -3), ((3, 0, 5, 2), 4610),
    ((3, 0, 3, 0), 9802), ((3, 0, 2, 0), 9822), ((3, 0, 4, 0), 9804), ((0, 4, 5, 1), 0), ((2, 0, 0, 0), -2),
    ((255, 0, 0, 0), -255),
], ids=["geographic", "geo-wrong-units", "gk-beijing", "gk-other", "gk-xian", "lambert", "albers", "mercator",
        "free", "other", "byte-255"])
def test_epsg(tmp_path, codes, epsg):
    path = str(tmp_path / "e.WL")
    write_line_file(path, [], codes=codes)
    assert vuzoduvo.MapGisFile(path).EPSG == epsg


@pytest.mark.parametrize("ident, type_code", [
    (b"WMAP`D21", 2), (b"WMAP`D23", 0), (b"WMAP`D22", 0), (b"XXXXXXXX", 0), (b"WMAP`D2:", 9),
], ids=["line-ident-polygon-code", "polygon-ident-line-code", "point-ident-line-code", "garbage", "project"])
def test_invalid_format(tmp_path, ident, type_code):
    path = str(tmp_path / "bad.WL")
    write_line_file(path, [], ident=ident, type_code=type_code)
    with pytest.raises(Exception) as e:
        vuzoduvo.MapGisFile(path)
    assert type(e.value) is Exception
    assert str(e.value) == f"[{path}] invalid file format."


def test_missing_file_and_folder(tmp_path):
    missing = str(tmp_path / "none.WL")
    with pytest.raises(FileNotFoundError) as e:
        vuzoduvo.MapGisFile(missing)
    assert e.value.args == (missing,)
    with pytest.raises(FileNotFoundError) as e:
        vuzoduvo.MapGisFile(str(tmp_path))
    assert e.value.args == (str(tmp_path),)


def test_arguments(line_file):
    f = vuzoduvo.MapGisFile(mapGisFile=line_file, mapGisColorLib="/no/such/Pcolor.lib", encoding="gbk")
    assert f.PcolorLibFile == "/no/such/Pcolor.lib" and f.Encoding == "gbk"
    with pytest.raises(TypeError, match=r"Argument 'mapGisFile' has incorrect type \(expected str, got NoneType\)"):
        vuzoduvo.MapGisFile(None)
    with pytest.raises(TypeError, match=r"Argument 'mapGisColorLib' has incorrect type \(expected str, got int\)"):
        vuzoduvo.MapGisFile(line_file, 5)
    with pytest.raises(TypeError, match=r"Argument 'encoding' has incorrect type"):
        vuzoduvo.MapGisFile(line_file, None, None)
    with pytest.raises(TypeError, match=r"__init__\(\) takes at most 4 positional arguments \(5 given\)"):
        vuzoduvo.MapGisFile(line_file, None, "gbk", 1)
    with pytest.raises(LookupError):
        vuzoduvo.MapGisFile(line_file, encoding="no-such-codec")


def test_short_and_corrupt_files(tmp_path, line_file):
    blob = open(line_file, "rb").read()
    cases = {
        "header": (blob[:100], struct.error, "unpack requires a buffer of 336 bytes"),
        "directory": (blob[:336 + 25], struct.error, "unpack requires a buffer of 10 bytes"),
    }
    for name, (data, exc, text) in cases.items():
        p = tmp_path / name
        p.write_bytes(data)
        with pytest.raises(exc, match=text):
            vuzoduvo.MapGisFile(str(p))
    # A directory of two entries has no attribute entry 2.
    few = bytearray(blob)
    struct.pack_into("<i", few, 16, 2)
    p = tmp_path / "few"
    p.write_bytes(few)
    with pytest.raises(IndexError, match="list index out of range"):
        vuzoduvo.MapGisFile(str(p))
    # Field definitions announced beyond the end of the file.
    attr = vuzoduvo.MapGisFile(line_file)._featureDataHeads[2][0]
    many = bytearray(blob)
    struct.pack_into("<h", many, attr + 322, 32000)
    p = tmp_path / "many"
    p.write_bytes(many)
    with pytest.raises(struct.error, match="unpack requires a buffer of 39 bytes"):
        vuzoduvo.MapGisFile(str(p))
    # A negative directory offset is refused by the file object's seek.
    neg = bytearray(blob)
    struct.pack_into("<i", neg, 12, -5)
    p = tmp_path / "neg"
    p.write_bytes(neg)
    with pytest.raises((OSError, ValueError)):
        vuzoduvo.MapGisFile(str(p))


ALL_TYPES = [Field("s", 0, size=12, length=12), Field("b", 1), Field("i", 2), Field("l", 3, length=8),
             Field("f", 4, decimal=6), Field("d", 5, decimal=2), Field("date", 6), Field("time", 7),
             Field("ok", 8), Field("u", 9, size=3, length=3)]


def test_field_struct_and_describe(tmp_path):
    path = str(tmp_path / "t.WL")
    write_line_file(path, [{"coords": [(0, 0)]}], ALL_TYPES)
    f = vuzoduvo.MapGisFile(path)
    fs = f.FieldStruct
    assert list(fs) == ["fieldCount", "fieldLength", "fieldSize", "recordCount", "featureCount", "fields"]
    assert fs["fieldCount"] == 10 and fs["fieldSize"] == 348 + 39 * 10
    assert fs["fieldLength"] == 1 + 12 + 1 + 2 + 4 + 4 + 8 + 4 + 10 + 1 + 3
    assert (fs["recordCount"], fs["featureCount"]) == (1, 1)
    assert [(d["name"], d["type"], d["typeCode"]) for d in fs["fields"]] == [
        ("s", "string", 0), ("b", "byte", 1), ("i", "int", 2), ("l", "long", 3), ("f", "float", 4),
        ("d", "double", 5), ("date", "string", 6), ("time", "string", 7), ("ok", "bool", 8), ("u", "string", 9)]
    assert fs["fields"][3] == {"name": "l", "type": "long", "typeCode": 3, "size": 4, "length": 8}
    assert list(fs["fields"][4]) == ["name", "type", "typeCode", "size", "length", "decimal"]
    assert [("decimal" in d) for d in fs["fields"]] == [False] * 4 + [True, True] + [False] * 4
    assert f.describeProperty() is fs["fields"]

    empty = str(tmp_path / "e.WL")
    write_line_file(empty, [])
    assert vuzoduvo.MapGisFile(empty).describeProperty() == []
    f.FieldStruct = None
    assert f.describeProperty() is None
    f.FieldStruct = {"fields": "x"}
    with pytest.raises(TypeError, match="Expected list, got str"):
        f.describeProperty()


def test_class_layouts():
    c = vuzoduvo.MapGisFile
    sizes = {"FeatureFileHead": 336, "FeatureDataHead": 10, "FeatureFieldHead": 348, "FeatureField": 39,
             "FeaturePolyline": 57, "FeaturePointHead": 33, "FeaturePointString": 54, "FeaturePointMarker": 54,
             "FeaturePointCircle": 54, "FeaturePointArc": 54, "FeaturePointImage": 20, "FeaturePointText": 54,
             "FeaturePolygon": 40, "Topology": 24, "FeatureNode": 51}
    for name, size in sizes.items():
        assert struct.calcsize(getattr(c, "_MapGisFile__" + name)) == size, name
    assert struct.calcsize(vuzoduvo.MapGisColorLib._MapGisColorLib__PcolorLibBody) == 32
    assert struct.calcsize(vuzoduvo.MapGisProject._MapGisProject__ProjectHead) == 1113
