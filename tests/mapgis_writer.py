"""Writes small MapGIS files (WL, WT, WP, Pcolor.lib, MPJ) from Python descriptions.

Used by the tests as a fixture builder and, run as a script, to regenerate the
bundled sample data:

    python tests/mapgis_writer.py sample

The layouts are the reader's record layouts; everything is little-endian.
"""

from __future__ import annotations

import os
import struct
import sys
from dataclasses import dataclass, field
from typing import Any, Optional

LINE_IDENT = b"WMAP`D21"
POINT_IDENT = b"WMAP`D22"
POLYGON_IDENT = b"WMAP`D23"
PROJECT_IDENT = b"WMAP`D2:"

HEAD = "<8s3i71s2c16s2c13d1c2d28s6i20s4d"
DATA_HEAD = "<2i1h"
FIELD_HEAD = "<2c1h2c6s2i4s128s128s40s2c1h1i1h18s"
FIELD = "<20s1B1i2h1B3c2h2s"
POLYLINE = "<2B5i1h2B1i1f1B2f3i1h"
POINT_HEAD = "<1B1h1i2d8s1b1B"
POLYGON = "<1B3i1h2f1h1i1B1h8s"
TOPOLOGY = "<4i8s"

TYPE_WIDTH = {1: 1, 2: 2, 3: 4, 4: 4, 5: 8, 6: 4, 7: 10, 8: 1}


@dataclass
class Field:
    name: str
    type_code: int
    size: int = 0          # bytes in a record (texts); numeric types use their own width
    length: int = 10       # display length
    decimal: int = 0

    def width(self) -> int:
        return TYPE_WIDTH.get(self.type_code, self.size)


def encode_value(f: Field, value: Any, encoding: str) -> bytes:
    t = f.type_code
    if t == 1:
        return struct.pack("<B", value)
    if t == 2:
        return struct.pack("<h", value)
    if t == 3:
        return struct.pack("<l", value)
    if t == 4:
        return struct.pack("<f", value)
    if t == 5:
        return struct.pack("<d", value)
    if t == 6:
        return struct.pack("<1H2B", *value)
    if t == 7:
        return struct.pack("<2B1d", *value)
    if t == 8:
        return struct.pack("<B", value)
    raw = value if isinstance(value, bytes) else str(value).encode(encoding)
    return raw[: f.size].ljust(f.size, b"\0")


def attribute_area(fields: list[Field], records: list[Optional[list]], encoding: str) -> bytes:
    """Field head, definitions and one record per slot (slot 0 included, all zero)."""
    record_length = 1 + sum(f.width() for f in fields)
    table = 348 + 39 * len(fields)
    head = bytearray(348)
    struct.pack_into("<i", head, 12, table)
    struct.pack_into("<h", head, 322, len(fields))
    struct.pack_into("<i", head, 324, len(records) + 1)
    struct.pack_into("<h", head, 328, record_length)
    out = bytearray(head)
    for f in fields:
        name = f.name.encode(encoding)[:20].ljust(20, b"\0")
        out += struct.pack(FIELD, name, f.type_code, 0, f.size if f.type_code in (0,) or f.type_code not in TYPE_WIDTH else f.width(),
                           f.length, f.decimal, b"\0", b"\0", b"\0", 0, 0, b"\0\0")
    out += b"\1" + bytes(record_length - 1)
    for values in records:
        rec = b"\1"
        for f, v in zip(fields, values or [None] * len(fields)):
            rec += encode_value(f, v, encoding) if v is not None else bytes(f.width())
        out += rec.ljust(record_length, b"\0")
    return bytes(out)


def header(ident: bytes, type_code: int, dir_offset: int, dir_count: int, *, codes=(0, 0, 0, 0),
           params=(0.0,) * 8, counts=(0, 0, 0, 0), bbox=(0.0, 0.0, 0.0, 0.0), rate=0.0) -> bytes:
    """codes: system type, unit, projection, ellipsoid; params: central meridian, latitude of origin, two
    parallels (the angles as DDDMMSS doubles), dx, dy, ellipsoid and projection elevation; rate: scale
    denominator."""
    cs, units, proj, ell = codes
    doubles = [0.0] * 13
    doubles[4] = rate
    doubles[5], doubles[8], doubles[9], doubles[10], doubles[11], doubles[12] = params[:6]
    valid, slots, pvalid, pslots = counts
    return struct.pack(HEAD, ident, type_code, dir_offset, dir_count, bytes(71), bytes([cs]), bytes([units]),
                       bytes(16), bytes([proj]), bytes([ell]), *doubles, b"\0", params[6], params[7], bytes(28),
                       valid, slots, 0, 0, pvalid, pslots, bytes(20), *bbox)


class Areas:
    """Lays out data areas one after another behind the header and directory."""

    def __init__(self, entries: int = 16):
        self.entries = entries
        self.blobs: dict[int, bytes] = {}

    def build(self, head_fn) -> bytes:
        dir_offset = 336
        pos = dir_offset + 10 * self.entries
        offsets = {}
        body = bytearray()
        for k in sorted(self.blobs):
            offsets[k] = pos + len(body)
            body += self.blobs[k]
        directory = b"".join(struct.pack(DATA_HEAD, offsets.get(k, 0), len(self.blobs.get(k, b"")), -1)
                             for k in range(self.entries))
        return head_fn(dir_offset, self.entries) + directory + bytes(body)


def _vertices(coords) -> bytes:
    return b"".join(struct.pack("<2d", float(x), float(y)) for x, y in coords)


def line_record(status: int, count: int, offset: int, style: dict) -> bytes:
    s = {"lineNo": 1, "subLineNo": 0, "transparent": 0, "color": 1, "width": 0.5, "lineType": 0,
         "xScale": 1.0, "yScale": 1.0, "subColor": 0, "layer": 0, **(style or {})}
    return struct.pack(POLYLINE, status, 0, 0, 0, count, offset, 0, s["lineNo"], s["subLineNo"], s["transparent"],
                       s["color"], s["width"], s["lineType"], s["xScale"], s["yScale"], s["subColor"], s["layer"],
                       0, 0)


def write_line_file(path, lines: list[Optional[dict]], fields: list[Field] = (), *, encoding="gb2312", **head):
    """lines: dicts with coords, style, props; None is a deleted slot."""
    fields = list(fields)
    data = bytearray(b"\0" * 8)
    recs = bytearray(57)
    props = []
    for ln in lines:
        if ln is None:
            recs += bytes(57)
            props.append(None)
            continue
        off = len(data)
        data += _vertices(ln["coords"])
        recs += line_record(1, ln.get("count", len(ln["coords"])), ln.get("offset", off), ln.get("style"))
        props.append(ln.get("props"))
    areas = Areas()
    areas.blobs = {0: bytes(recs), 1: bytes(data), 2: attribute_area(fields, props, encoding)}
    valid = sum(1 for ln in lines if ln is not None)
    return _write(path, areas, LINE_IDENT, 0, (valid, len(lines) + 1, 0, 0), head)


def point_record(p: dict, text_offset: int, text_len: int) -> bytes:
    kind = p.get("kind", 0)
    s = p.get("style", {})
    head = struct.pack(POINT_HEAD, 1, text_len, text_offset, float(p["xy"][0]), float(p["xy"][1]), bytes(8), kind,
                       s.get("transparent", 0))
    if kind == 0:
        sub = struct.pack("<4f2h2B20s1i4s1i", s.get("height", 3.0), s.get("width", 3.0), s.get("gap", 0.0),
                          s.get("angle", 0.0), s.get("fontChinese", 1), s.get("fontEnglish", 0),
                          s.get("fontStyle", 0), s.get("arrangement", 0), bytes(20), s.get("color", 1), bytes(4),
                          s.get("layer", 0))
    elif kind == 1:
        sub = struct.pack("<1i3f26s1i4s1i", s.get("subGraph", 5), s.get("height", 2.0), s.get("width", 2.0),
                          s.get("angle", 0.0), bytes(26), s.get("color", 1), bytes(4), s.get("layer", 0))
    elif kind == 2:
        sub = struct.pack("<1d1i1f1B25s1i4s1i", s.get("radius", 1.5), s.get("circleColor", 1), s.get("width", 0.1),
                          s.get("flag", 1), bytes(25), s.get("fillColor", 6), bytes(4), s.get("layer", 0))
    elif kind == 3:
        sub = struct.pack("<1d3f22s1i4s1i", s.get("radius", 1.5), s.get("startAngle", 0.0),
                          s.get("endAngle", 90.0), s.get("width", 0.1), bytes(22), s.get("circleColor", 1), bytes(4),
                          s.get("layer", 0))
    elif kind == 4:
        sub = struct.pack("<2d1f", s.get("width", 10.0), s.get("height", 8.0), s.get("angle", 0.0))
    elif kind == 5:
        sub = struct.pack("<4f2h1B3f1B8s1i4s1i", s.get("height", 3.0), s.get("width", 3.0), s.get("xGap", 0.5),
                          s.get("angle", 0.0), s.get("fontChinese", 1), s.get("fontEnglish", 0),
                          s.get("fontStyle", 0), s.get("yGap", 0.25), s.get("layoutHeight", 10.0),
                          s.get("layoutWidth", 40.0), s.get("arrangement", 0), bytes(8), s.get("color", 1), bytes(4),
                          s.get("layer", 0))
    else:
        sub = b""
    return (head + sub).ljust(93, b"\0")


def write_point_file(path, points: list[Optional[dict]], fields: list[Field] = (), *, encoding="gb2312", **head):
    """points: dicts with xy, kind, text (kinds 0, 5) or file (kind 4), style, props; None is deleted."""
    fields = list(fields)
    data = bytearray(b"\0" * 2)
    recs = bytearray(93)
    props = []
    for p in points:
        if p is None:
            recs += bytes(93)
            props.append(None)
            continue
        text = p.get("text", p.get("file", ""))
        raw = text if isinstance(text, bytes) else text.encode(encoding)
        off = len(data)
        data += raw
        recs += point_record(p, p.get("text_offset", off), p.get("text_len", len(raw)))
        props.append(p.get("props"))
    areas = Areas()
    areas.blobs = {0: bytes(recs), 1: bytes(data), 2: attribute_area(fields, props, encoding)}
    valid = sum(1 for p in points if p is not None)
    return _write(path, areas, POINT_IDENT, 1, (valid, len(points) + 1, 0, 0), head)


def write_polygon_file(path, arcs: dict[int, dict], polygons: list[Optional[dict]], fields: list[Field] = (), *,
                       encoding="gb2312", **head):
    """arcs: number -> {coords, start, end}; polygons: {arcs: [numbers, 0 separators], style, props}."""
    fields = list(fields)
    top = max(arcs) if arcs else 0
    data = bytearray(b"\0" * 8)
    arc_recs = bytearray(57 * (top + 1))
    topo = bytearray(24 * (top + 1))
    for n, a in arcs.items():
        off = len(data)
        data += _vertices(a["coords"])
        arc_recs[57 * n:57 * n + 57] = line_record(1, len(a["coords"]), off, None)
        topo[24 * n:24 * n + 24] = struct.pack(TOPOLOGY, a.get("start", 0), a.get("end", 0), 1, 0, bytes(8))
    recs = bytearray(40)
    props = []
    for p in polygons:
        if p is None:
            recs += bytes(40)
            props.append(None)
            continue
        off = len(data)
        data += struct.pack("<l", 0) + b"".join(struct.pack("<l", a) for a in p["arcs"])
        s = {"fillColor": 6, "fillPattern": 0, "patternHeight": 1.0, "patternWidth": 1.0, "lineWidth": 0,
             "patternColor": 1, "transparent": 0, "layer": 0, **p.get("style", {})}
        recs += struct.pack(POLYGON, p.get("status", 1), p.get("count", len(p["arcs"]) + 1), p.get("offset", off),
                            s["fillColor"], s["fillPattern"], s["patternHeight"], s["patternWidth"], s["lineWidth"],
                            s["patternColor"], s["transparent"], s["layer"], bytes(8))
        props.append(p.get("props"))
    areas = Areas()
    areas.blobs = {0: bytes(arc_recs), 1: bytes(data), 3: bytes(topo), 8: bytes(recs),
                   9: attribute_area(fields, props, encoding)}
    valid = sum(1 for p in polygons if p is not None)
    return _write(path, areas, POLYGON_IDENT, 2, (len(arcs), top + 1, valid, len(polygons) + 1), head)


def _write(path, areas: Areas, ident: bytes, type_code: int, counts, head: dict):
    ident = head.pop("ident", ident)
    type_code = head.pop("type_code", type_code)
    counts = head.pop("counts", counts)
    blob = areas.build(lambda off, n: header(ident, type_code, off, n, counts=counts, **head))
    with open(path, "wb") as f:
        f.write(blob)
    return blob


def write_color_lib(path, colors: list[tuple], *, tail: bytes = b""):
    """colors: (K, C, M, Y, P, Q) per colour number, from 1."""
    head = struct.pack("<8s1h146s", b"PCOLOR 3", len(colors), bytes(146))
    body = b"".join(struct.pack("<4B2B26s", *c, bytes(26)) for c in colors)
    with open(path, "wb") as f:
        f.write(head + body + tail)


def write_project(path, files: list[dict], *, title="", ident=PROJECT_IDENT, type_code=9, encoding="gb2312",
                  extent=(0.0, 0.0, 100.0, 100.0), layout=(0.0, 0.0, 1.0, 1.0, 0.0, 297.0, 210.0),
                  environment="", count=None):
    def text(v, n):
        return (v if isinstance(v, bytes) else v.encode(encoding))[:n].ljust(n, b"\0")

    head = struct.pack("<8s1i1h4d640s60s2i7d1h1i169s128s", ident, type_code,
                       len(files) if count is None else count, *extent, text(environment, 640), text(title, 60), 0, 0,
                       *layout, 0, 0, bytes(169), bytes(128))
    body = b""
    for f in files:
        body += struct.pack("<2c128s128s4d2c32s2d1c21s1f1h2c30s", bytes([f.get("type", 0)]),
                            bytes([f.get("status", 1)]), text(f.get("file", ""), 128),
                            text(f.get("description", ""), 128), *f.get("extent", (0.0, 0.0, 1.0, 1.0)),
                            bytes([f.get("userType", 0)]), bytes([f.get("groupCode", 0)]),
                            text(f.get("netWorkData", ""), 32), f.get("scaleMin", 0.0), f.get("scaleMax", 0.0),
                            bytes([f.get("labelFlag", 0)]), text(f.get("labelFields", ""), 21),
                            f.get("labelHeight", 0.0), f.get("labelColor", 0), bytes([f.get("labelFont", 0)]),
                            bytes([f.get("legendType", 0)]), bytes(30))
    with open(path, "wb") as f:
        f.write(head + body)


def write_windows_project(folder, name="土地利用.MPJ"):
    """A project as MapGIS on Windows writes it, beside files named as they are on disk.

    Members are `.\\name.ext` in other letter case than the files (`.\\图例.wl` for 图例.WL, `.\\yzt-slh.wt`
    for YZT-SLH.WT, the latter with bytes of an older, longer name after its NUL), one member is missing from
    the folder (`.\\JZ2.WT`) and one is a raster (item type 11, an .msi file). Returns the project's path.
    """
    os.makedirs(folder, exist_ok=True)
    write_line_file(os.path.join(folder, "图例.WL"), [
        {"coords": [(0.0, 0.0), (10.0, 5.0)], "style": {"color": 2}},
        {"coords": [(10.0, 5.0), (20.0, 0.0)], "style": {"color": 3}},
    ], bbox=(0.0, 0.0, 20.0, 5.0))
    write_point_file(os.path.join(folder, "YZT-SLH.WT"), [
        {"xy": (5.0, 2.0), "kind": 0, "text": "水利", "style": {"color": 4}},
    ], bbox=(5.0, 2.0, 5.0, 2.0))
    with open(os.path.join(folder, "影像.msi"), "wb") as f:
        f.write(b"raster image bytes")
    path = os.path.join(folder, name)
    write_project(path, [
        {"type": 0, "file": ".\\图例.wl", "description": "图例线", "extent": (0.0, 0.0, 20.0, 5.0)},
        {"type": 1, "file": ".\\yzt-slh.wt".encode() + b"\0" + b"LD-OLD-NAME.WT", "description": "水利",
         "extent": (5.0, 2.0, 5.0, 2.0)},
        {"type": 1, "file": ".\\JZ2.WT", "description": "界址", "extent": (1.0, 1.0, 2.0, 2.0)},
        {"type": 11, "file": ".\\影像.msi", "description": "影像", "extent": (0.0, 0.0, 20.0, 5.0)},
    ], title="土地利用现状图", extent=(0.0, 0.0, 20.0, 5.0))
    return path


# ---------------------------------------------------------------- sample data

SAMPLE_FIELDS = [
    Field("ID", 3, length=8),
    Field("名称", 0, size=20, length=20),
    Field("高程", 5, length=12, decimal=2),
    Field("日期", 6, length=10),
]

SAMPLE_COLORS = [
    (255, 0, 0, 0, 0, 0),      # 1 black
    (0, 255, 0, 0, 0, 0),      # 2 cyan
    (0, 0, 255, 0, 0, 0),      # 3 magenta
    (0, 0, 0, 255, 0, 0),      # 4 yellow
    (0, 255, 255, 0, 0, 0),    # 5 blue
    (0, 0, 255, 255, 0, 0),    # 6 red
    (0, 255, 0, 255, 0, 0),    # 7 green
    (0, 0, 0, 0, 0, 0),        # 8 white
    (0, 0, 51, 0, 0, 128),     # 9 orange through the extra inks
    (128, 0, 0, 0, 0, 0),      # 10 grey
]


def write_samples(folder):
    os.makedirs(folder, exist_ok=True)
    write_color_lib(os.path.join(folder, "Pcolor.lib"), SAMPLE_COLORS)
    # Beijing 1954, Gauss–Krüger with central meridian 117° (EPSG:21460): millimetres at 1:1000, so the
    # stored numbers are metres of easting (without zone prefix) and northing near Beijing.
    gk = dict(codes=(3, 1, 5, 1), params=(1170000.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0), rate=1000.0)
    write_line_file(os.path.join(folder, "rivers.WL"), [
        {"coords": [(500100.0, 4400100.0), (500350.5, 4400220.25), (500600.0, 4400180.0)],
         "style": {"color": 5, "width": 0.8, "layer": 1}, "props": [1, "清水河", 812.456, (2024, 5, 1)]},
        None,
        {"coords": [(500600.0, 4400180.0), (500800.0, 4400400.0)],
         "style": {"color": 2, "width": 0.4, "lineNo": 3, "layer": 1}, "props": [2, "支流", 790.0, (2024, 5, 2)]},
    ], SAMPLE_FIELDS, bbox=(500100.0, 4400100.0, 500800.0, 4400400.0), **gk)
    write_point_file(os.path.join(folder, "sites.WT"), [
        {"xy": (500200.0, 4400300.0), "kind": 0, "text": "钻孔 ZK01", "style": {"color": 6},
         "props": [1, "ZK01", 805.5, (2023, 11, 20)]},
        {"xy": (500450.0, 4400250.0), "kind": 1, "style": {"subGraph": 12, "color": 3},
         "props": [2, "泉点", 798.25, (2023, 11, 21)]},
        {"xy": (500700.0, 4400350.0), "kind": 2, "style": {"radius": 5.0, "circleColor": 1, "fillColor": 9},
         "props": [3, "采样点", 801.0, (2023, 11, 22)]},
        {"xy": (500300.0, 4400150.0), "kind": 5, "text": "清水河", "style": {"color": 5},
         "props": [4, "注记", 0.0, (2023, 11, 23)]},
    ], SAMPLE_FIELDS, bbox=(500200.0, 4400150.0, 500700.0, 4400350.0), **gk)
    write_polygon_file(os.path.join(folder, "zones.WP"), {
        1: {"coords": [(500000.0, 4400000.0), (501000.0, 4400000.0), (501000.0, 4400500.0)], "start": 1, "end": 2},
        2: {"coords": [(500000.0, 4400000.0), (500000.0, 4400500.0), (501000.0, 4400500.0)], "start": 1, "end": 2},
        3: {"coords": [(500400.0, 4400200.0), (500500.0, 4400200.0), (500500.0, 4400300.0),
                       (500400.0, 4400200.0)], "start": 0, "end": 0},
    }, [
        {"arcs": [1, -2, 0, 3], "style": {"fillColor": 7, "layer": 2}, "props": [1, "林地", 800.0, (2022, 1, 1)]},
        {"arcs": [3], "style": {"fillColor": 4}, "props": [2, "水塘", 795.5, (2022, 1, 2)]},
    ], SAMPLE_FIELDS, bbox=(500000.0, 4400000.0, 501000.0, 4400500.0), **gk)
    write_project(os.path.join(folder, "sample.MPJ"), [
        {"type": 2, "file": "zones.WP", "description": "地类", "extent": (500000.0, 4400000.0, 501000.0, 4400500.0)},
        {"type": 0, "file": "rivers.WL", "description": "水系", "extent": (500100.0, 4400100.0, 500800.0, 4400400.0)},
        {"type": 1, "file": "sites.WT", "description": "点位", "extent": (500200.0, 4400150.0, 500700.0, 4400350.0)},
    ], title="示例图幅", extent=(500000.0, 4400000.0, 501000.0, 4400500.0))


if __name__ == "__main__":
    write_samples(sys.argv[1] if len(sys.argv) > 1 else "sample")
