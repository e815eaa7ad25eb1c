"""MapGisFile.getFeature: geometry, styles, properties, colours and generator behaviour."""

import gc
import math
import os
import struct

import pytest

import vuzoduvo
from mapgis_writer import (Field, write_color_lib, write_line_file, write_point_file,
                           write_polygon_file)
from test_mapgis_file import ALL_TYPES

COLORS = [(0, 255, 0, 0, 0, 0), (0, 0, 204, 204, 255, 0), (0, 0, 0, 0, 0, 0)]  # cyan, red, white


def features(path, lib=None, **kw):
    return list(vuzoduvo.MapGisFile(path, lib, **kw).getFeature())


def open_fds():
    return len(os.listdir("/proc/self/fd"))


def test_lines_slots_ids_and_attribute_records(tmp_path):
    path = str(tmp_path / "l.WL")
    lines = [{"coords": [(k, 0), (k, 1)], "props": [100 + k]} for k in range(5)]
    lines[1] = lines[3] = None
    write_line_file(path, lines, [Field("ID", 3)])
    got = features(path)
    assert [f["id"] for f in got] == [0, 1, 2]
    assert [f["properties"]["ID"]["value"] for f in got] == [100, 102, 104]
    assert list(got[0]) == ["type", "id", "geometry", "style", "properties", "timeStamp"]
    assert got[0]["type"] == "Feature"
    assert got[0]["geometry"] == {"type": "LineString", "coordinates": [[0.0, 0.0], [0.0, 1.0]]}


def test_vertex_repeats(tmp_path):
    path = str(tmp_path / "v.WL")
    coords = [(1, 1), (1, 1), (2, 2), (0.0, 5), (-0.0, 5), (math.nan, 1), (math.nan, 1), (1, 1)]
    write_line_file(path, [{"coords": coords}, {"coords": []}, {"coords": [(1, 1)], "count": -4}])
    got = features(path)
    c = got[0]["geometry"]["coordinates"]
    assert [repr(v) for v in c] == ["[1.0, 1.0]", "[2.0, 2.0]", "[0.0, 5.0]", "[-0.0, 5.0]", "[nan, 1.0]",
                                    "[1.0, 1.0]"]
    assert got[1]["geometry"]["coordinates"] == [] and got[2]["geometry"]["coordinates"] == []


def test_line_style_and_colours(tmp_path):
    path, lib = str(tmp_path / "s.WL"), str(tmp_path / "Pcolor.lib")
    write_color_lib(lib, COLORS)
    style = {"lineNo": -3, "subLineNo": 2, "transparent": 1, "color": 1, "width": 0.1, "lineType": 4,
             "xScale": 2.5, "yScale": 0.3, "subColor": 2, "layer": 7}
    write_line_file(path, [{"coords": [(0, 0)], "style": style}, {"coords": [(0, 0)], "style": {"color": 99,
                                                                                                "subColor": 0}}])
    a, b = features(path, lib)
    assert a["style"] == {"lineNo": -3, "subLineNo": 2, "lineType": 4, "width": struct.unpack("<f", struct.pack("<f", 0.1))[0],
                          "color": "#00FFFF", "subColor": "#FF0000", "xScale": 2.5,
                          "yScale": struct.unpack("<f", struct.pack("<f", 0.3))[0], "layer": 7, "transparent": 1}
    assert list(a["style"]) == ["lineNo", "subLineNo", "lineType", "width", "color", "subColor", "xScale", "yScale",
                                "layer", "transparent"]
    assert (b["style"]["color"], b["style"]["subColor"]) == ("#000000", "#FFFFFF")
    # Without a library every colour is the default.
    assert features(path, str(tmp_path / "none.lib"))[0]["style"]["color"] == "#000000"


POINT_STYLES = {
    0: ["text", "height", "width", "gap", "angle", "fontChinese", "fontEnglish", "fontStyle", "color", "layer",
        "arrangement", "transparent"],
    1: ["subGraph", "height", "width", "angle", "color", "layer", "transparent"],
    2: ["radius", "circleColor", "width", "flag", "fillColor", "layer", "transparent"],
    3: ["radius", "startAngle", "endAngle", "width", "circleColor", "layer", "transparent"],
    4: ["file", "height", "width", "angle", "transparent"],
    5: ["text", "height", "width", "angle", "xGap", "yGap", "fontChinese", "fontEnglish", "fontStyle",
        "layoutHeight", "layoutWidth", "arrangement", "transparent"],
}


def test_point_kinds(tmp_path):
    path, lib = str(tmp_path / "p.WT"), str(tmp_path / "Pcolor.lib")
    write_color_lib(lib, COLORS)
    pts = [{"xy": (k, -k), "kind": k, "text": "文字%d" % k, "style": {"color": 1, "circleColor": 2, "fillColor": 3,
                                                                      "transparent": 1, "layer": 4}}
           for k in range(6)]
    pts[4] = {"xy": (4, -4), "kind": 4, "file": "图像.bmp", "style": {"width": 12.5, "height": 6.0}}
    pts.append({"xy": (7, 7), "kind": 7})
    pts.append({"xy": (8, 8), "kind": -1})
    write_point_file(path, pts)
    got = features(path, lib)
    assert [f["subType"] for f in got] == [0, 1, 2, 3, 4, 5, 7, -1]
    assert list(got[0]) == ["type", "subType", "id", "geometry", "timeStamp", "style", "properties"]
    for k, names in POINT_STYLES.items():
        assert list(got[k]["style"]) == names, k
    assert got[0]["style"]["text"] == "文字0" and got[5]["style"]["text"] == "文字5"
    assert got[0]["style"]["color"] == "#00FFFF" and got[1]["style"]["color"] == "#00FFFF"
    assert (got[2]["style"]["circleColor"], got[2]["style"]["fillColor"]) == ("#FF0000", "#FFFFFF")
    assert got[3]["style"]["circleColor"] == "#FF0000"
    assert got[4]["style"] == {"file": "图像.bmp", "height": 6.0, "width": 12.5, "angle": 0.0, "transparent": 0}
    assert got[6]["style"] is None and got[7]["style"] is None
    assert got[3]["geometry"] == {"type": "Point", "coordinates": [3.0, -3.0]}


def test_point_text_edge_cases(tmp_path):
    path = str(tmp_path / "t.WT")
    write_point_file(path, [
        {"xy": (0, 0), "kind": 0, "text": b"AB  \x00zz"},               # cut at NUL, trailing blanks gone
        {"xy": (0, 0), "kind": 0, "text": "好".encode("gb2312") + b"\xff\xfe"},  # undecodable bytes dropped
        {"xy": (0, 0), "kind": 5, "text": "x", "text_len": 0},
        {"xy": (0, 0), "kind": 0, "text": "", "text_offset": 10 ** 6, "text_len": 5},  # beyond the end: empty
        {"xy": (0, 0), "kind": 0, "text": "尾", "text_len": -1},         # -1 reads to the end
    ])
    got = [f["style"]["text"] for f in features(path)]
    assert got[:4] == ["AB", "好", "", ""]
    assert got[4].startswith("尾")


def polygon_file(tmp_path, arcs, polygons, **kw):
    path = str(tmp_path / "g.WP")
    write_polygon_file(path, arcs, polygons, **kw)
    return path


SQUARE = {1: {"coords": [(0, 0), (1, 0), (1, 1)], "start": 1, "end": 2},
          2: {"coords": [(0, 0), (0, 1), (1, 1)], "start": 1, "end": 2}}


def test_polygon_rings(tmp_path):
    arcs = {3: {"coords": [(0, 0), (1, 0), (1, 1)], "start": 1, "end": 2},
            5: {"coords": [(0, 0), (0, 1), (1, 1)], "start": 1, "end": 2},
            7: {"coords": [(5, 5), (6, 5), (6, 6), (5, 5)], "start": 0, "end": 0},
            8: {"coords": [(2, 2), (3, 2), (2, 2)], "start": 0, "end": 0},
            9: {"coords": [(7, 7), (8, 7), (7, 7)], "start": 0, "end": 0}}
    path = polygon_file(tmp_path, arcs, [
        {"arcs": [3, -5, 0, 7]},
        {"arcs": [7, 8, 9]},
        {"arcs": []},
        None,
        {"arcs": [0, 0]},
        {"arcs": [9], "style": {"fillColor": 2, "patternColor": 0, "layer": -2, "transparent": 1}},
    ])
    got = features(path)
    assert [f["id"] for f in got] == [0, 1, 2]
    assert got[0]["geometry"] == {"type": "Polygon", "coordinates": [
        [[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [1.0, 1.0], [0.0, 1.0], [0.0, 0.0]],
        [[5.0, 5.0], [6.0, 5.0], [6.0, 6.0], [5.0, 5.0]]]}
    assert len(got[1]["geometry"]["coordinates"]) == 3
    assert list(got[2]["style"]) == ["fillColor", "fillPattern", "patternHeight", "patternWidth", "lineWidth",
                                     "patternColor", "layer", "transparent"]
    assert (got[2]["style"]["fillColor"], got[2]["style"]["layer"]) == ("#FFFFFF", -2)


def test_polygon_empty_first_ring_raises_index_error(tmp_path):
    path = polygon_file(tmp_path, {1: {"coords": [], "start": 1, "end": 2}}, [{"arcs": [1]}])
    with pytest.raises(IndexError, match="list index out of range"):
        features(path)


def test_properties_every_type(tmp_path):
    path = str(tmp_path / "a.WL")
    values = ["名称  ", 200, -2, -70000, 0.1, 2.567, (2024, 5, 1), (8, 30, 5.25), 2, b"xyz"]
    write_line_file(path, [{"coords": [(0, 0)], "props": values},
                           {"coords": [(0, 0)], "props": ["", 0, 0, 0, 1.0, math.inf, (1, 13, 40), (0, 0, 59.9999),
                                                          0, b"\0ab"]}], ALL_TYPES)
    a, b = features(path)
    assert {k: v["value"] for k, v in a["properties"].items()} == {
        "s": "名称", "b": 200, "i": -2, "l": -70000, "f": 0.1, "d": 2.57, "date": "2024-05-01",
        "time": "08:30:05.250", "ok": True, "u": "xyz"}
    assert a["properties"]["f"] == {"type": "float", "length": 10, "decimal": 6, "value": 0.1}
    assert list(a["properties"]["l"]) == ["type", "length", "value"]
    assert b["properties"]["ok"]["value"] is False and b["properties"]["d"]["value"] == math.inf
    assert b["properties"]["date"]["value"] == "0001-13-40"
    assert b["properties"]["time"]["value"] == "00:00:60.000"
    assert b["properties"]["u"]["value"] == ""


def test_duplicate_field_names_keep_the_later_value(tmp_path):
    path = str(tmp_path / "d.WL")
    write_line_file(path, [{"coords": [(0, 0)], "props": [1, 2, 3]}],
                    [Field("A", 3), Field("B", 3), Field("A", 2)])
    props = features(path)[0]["properties"]
    assert list(props) == ["A", "B"]
    assert props["A"] == {"type": "int", "length": 10, "value": 3}


def test_encoding_argument(tmp_path):
    path = str(tmp_path / "u.WT")
    write_point_file(path, [{"xy": (0, 0), "text": "ü€", "props": ["Grüße"]}],
                     [Field("名", 0, size=12)], encoding="utf-8")
    f = features(path, encoding="utf-8")[0]
    assert f["style"]["text"] == "ü€" and f["properties"]["名"]["value"] == "Grüße"


def test_style_items_and_empty_file(tmp_path):
    path = str(tmp_path / "z.WP")
    write_polygon_file(path, {}, [])
    f = vuzoduvo.MapGisFile(path)
    assert list(f.getFeature()) == [] and f.StyleItems is None
    path = polygon_file(tmp_path, SQUARE, [{"arcs": [1, -2]}])
    f = vuzoduvo.MapGisFile(path)
    g = f.getFeature()
    assert f.StyleItems is None  # nothing runs before the first item
    next(g)
    assert f.StyleItems == ["fillColor", "fillPattern", "patternHeight", "patternWidth", "lineWidth",
                            "patternColor", "layer", "transparent"]
    wt = str(tmp_path / "p.WT")
    write_point_file(wt, [{"xy": (0, 0)}])
    p = vuzoduvo.MapGisFile(wt)
    list(p.getFeature())
    assert len(p.StyleItems) == 26 and p.StyleItems[4:6] == ["lineWidth", "lineSubColor"]


def test_generator_protocol_and_file_handles(tmp_path):
    path = str(tmp_path / "g.WL")
    write_line_file(path, [{"coords": [(k, k)]} for k in range(4)])
    f = vuzoduvo.MapGisFile(path)
    base = open_fds()
    g = f.getFeature()
    assert iter(g) is g and open_fds() == base
    assert g.send(None)["id"] == 0
    assert open_fds() == base + 1
    h = f.getFeature()
    assert [next(h)["id"], next(g)["id"], next(h)["id"]] == [0, 1, 1]  # interleaved, independent
    g.close()
    h.close()
    assert open_fds() == base
    with pytest.raises(StopIteration):
        next(g)
    k = f.getFeature()
    next(k)
    with pytest.raises(KeyError):
        k.throw(KeyError("x"))
    assert open_fds() == base and list(k) == []
    m = f.getFeature()
    next(m)
    del m
    gc.collect()
    assert open_fds() == base
    with pytest.raises(TypeError):
        f.getFeature().send(1)


def test_nothing_opened_before_first_item(tmp_path):
    path = str(tmp_path / "late.WL")
    write_line_file(path, [{"coords": [(0, 0)]}])
    f = vuzoduvo.MapGisFile(path)
    g = f.getFeature()
    os.remove(path)
    with pytest.raises(FileNotFoundError):
        next(g)


def test_truncated_records_fail_at_the_feature(tmp_path):
    path = str(tmp_path / "t.WL")
    blob = write_line_file(path, [{"coords": [(0, 0), (1, 1)]}, {"coords": [(2, 2), (3, 3)]}])
    f = vuzoduvo.MapGisFile(path)
    heads = f._featureDataHeads
    # Make the second line's vertex list point past the end of the file.
    data = bytearray(blob)
    struct.pack_into("<i", data, heads[0][0] + 2 * 57 + 14, len(blob))
    open(path, "wb").write(data)
    base = open_fds()
    g = f.getFeature()
    assert next(g)["id"] == 0
    with pytest.raises(struct.error, match="unpack requires a buffer of 16 bytes"):
        next(g)
    assert open_fds() == base and list(g) == []
    # A huge vertex count in a small file fails at the first short read.
    struct.pack_into("<i", data, heads[0][0] + 2 * 57 + 10, 2 ** 31 - 1)
    struct.pack_into("<i", data, heads[0][0] + 2 * 57 + 14, 0)
    open(path, "wb").write(data)
    with pytest.raises(struct.error, match="unpack requires a buffer of 16 bytes"):
        list(f.getFeature())
    # Record slots beyond the end of the file; the pass takes the directory from the object.
    f._featureDataHeads = [(len(blob) - 20, 0, 0)] + heads[1:]
    with pytest.raises(struct.error, match="unpack requires a buffer of 57 bytes"):
        list(f.getFeature())


def test_step_one_guards(tmp_path):
    path = str(tmp_path / "s.WL")
    write_line_file(path, [{"coords": [(0, 0)]}])
    f = vuzoduvo.MapGisFile(path)
    for attr, value in [("FeatureCount", 0), ("FeatureCount", None), ("FileName", None)]:
        g = vuzoduvo.MapGisFile(path)
        setattr(g, attr, value)
        assert list(g.getFeature()) == []
    assert len(list(f.getFeature())) == 1


def test_field_list_changed_while_read_is_walked_as_a_list(tmp_path):
    path = str(tmp_path / "c.WL")
    write_line_file(path, [{"coords": [(0, 0)], "props": [7, 8]}], [Field("A", 3), Field("B", 3)])
    f = vuzoduvo.MapGisFile(path)
    fields = f.FieldStruct["fields"]

    class Clearing(dict):
        def __getitem__(self, key):
            fields.clear()
            return dict.__getitem__(self, key)

    fields[0] = Clearing(fields[0])
    assert [x["properties"] for x in f.getFeature()] == [{"A": {"type": "long", "length": 10, "value": 7}}]


def test_gb2312_texts_match_the_codec(tmp_path):
    import random
    rnd = random.Random(5)
    pieces = [b"A", b" ", b"\t", b"\xa1\xa1", "中文".encode("gb2312"), b"\xa1", b"\xff", b"\xa1\x41", b"\xf8\xa1",
              b"\xa9\xfe", b"\x80", b"\xb0\xa1", b"\xd7\xfa", b"\xfe\xfe", b"\x0c", b"\"", b"\\", b"\x01"]
    texts = [b"".join(rnd.choice(pieces) for _ in range(rnd.randint(0, 8)))[:24] for _ in range(400)]
    path = str(tmp_path / "gb.WL")
    write_line_file(path, [{"coords": [(0, 0)], "props": [t]} for t in texts], [Field("T", 0, size=24)])
    got = [f["properties"]["T"]["value"] for f in features(path)]
    assert got == [t.split(b"\0")[0].decode("gb2312", "ignore").rstrip() for t in texts]
    from test_mapgis_export import exported, reference_export
    f = vuzoduvo.MapGisFile(path)
    assert exported(f, tmp_path) == reference_export(f)


def test_decimal_rounding_matches_format(tmp_path):
    import random
    rnd = random.Random(3)
    fields = [Field("d%d" % d, 5, decimal=d) for d in (0, 1, 2, 3, 6, 9, 15, 22, 30)] + [Field("f", 4, decimal=3)]
    values = [0.5, 1.5, 2.5, -0.5, 0.125, 0.375, -0.001, 2.675, 1e15 + 0.5, 123456.785, -0.0, math.inf, -math.inf]
    values += [rnd.uniform(-1e6, 1e6) for _ in range(300)] + [rnd.randrange(10 ** 8) / 1000 for _ in range(300)]
    values += [rnd.randrange(-10 ** 6, 10 ** 6) / 8 for _ in range(100)]
    path = str(tmp_path / "r.WL")
    write_line_file(path, [{"coords": [(0, 0)], "props": [v] * (len(fields) - 1) + [v]} for v in values], fields)
    for v, feature in zip(values, features(path)):
        for fd in fields:
            raw = struct.unpack("<f", struct.pack("<f", v))[0] if fd.type_code == 4 else v
            want = float(("{:." + str(fd.decimal) + "f}").format(raw))
            got = feature["properties"][fd.name]["value"]
            assert repr(got) == repr(want), (v, fd.decimal)
