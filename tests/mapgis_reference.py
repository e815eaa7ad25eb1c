"""A slow, straightforward reader of MapGIS feature files written with the struct module.

It reads the files the plain way, step by step (absolute seeks, one struct layout
per read), and serves the tests as an oracle: the native reader must yield the same
features and fail with the same errors, also on damaged files.
"""

import os
import struct
import time

from vuzoduvo import MapGisColorLib, TarnisBase

bytesToStr = TarnisBase.bytesToStr
bytesInteger = TarnisBase.bytesInteger

FILE_HEAD = "<8s3i71s2c16s2c13d1c2d28s6i20s4d"
DATA_HEAD = "<2i1h"
FIELD_HEAD = "<2c1h2c6s2i4s128s128s40s2c1h1i1h18s"
FIELD = "<20s1B1i2h1B3c2h2s"
POLYLINE = "<2B5i1h2B1i1f1B2f3i1h"
POINT_HEAD = "<1B1h1i2d8s1b1B"
POINT_SUB = {0: "<4f2h2B20s1i4s1i", 1: "<1i3f26s1i4s1i", 2: "<1d1i1f1B25s1i4s1i", 3: "<1d3f22s1i4s1i",
             4: "<2d1f", 5: "<4f2h1B3f1B8s1i4s1i"}
POLYGON = "<1B3i1h2f1h1i1B1h8s"
TOPOLOGY = "<4i8s"
IDENTS = {"WMAP`D21": 0, "WMAP`D22": 1, "WMAP`D23": 2}
TYPE_NAMES = {1: "byte", 2: "int", 3: "long", 4: "float", 5: "double", 8: "bool"}


def unpack(fmt, f):
    return struct.unpack(fmt, f.read(struct.calcsize(fmt)))


class ReferenceFile:
    def __init__(self, path, color_lib=None, encoding="GB2312"):
        self.PcolorLibFile, self.Encoding = color_lib, encoding
        if not os.path.isfile(path):
            raise FileNotFoundError(path)
        self.FileName = path
        self.TimeStamp = time.strftime("%Y-%m-%dT%H:%M:%S%z", time.localtime(os.path.getmtime(path)))
        with open(path, "rb") as f:
            h = unpack(FILE_HEAD, f)
            kind = IDENTS.get(bytesToStr(h[0], encoding))
            if kind is None:
                raise Exception("[{}] invalid file format.".format(path))
            self.BBox = list(h[34:38])
            self.type_code = h[1]
            f.seek(h[2])
            self.heads = [unpack(DATA_HEAD, f) for _ in range(h[3])]
            if h[1] != kind:
                raise Exception("[{}] invalid file format.".format(path))
            if kind == 2:
                self.RecordCount, self.FeatureCount = h[32] - 1, h[31]
            else:
                self.RecordCount, self.FeatureCount = h[28] - 1, h[27]
            f.seek(self.heads[9 if kind == 2 else 2][0])
            fh = unpack(FIELD_HEAD, f)
            self.field_size, self.field_count, self.field_length = fh[6], fh[14], fh[16]
            self.fields = []
            for _ in range(self.field_count):
                d = unpack(FIELD, f)
                field = {"name": bytesToStr(d[0], encoding), "type": TYPE_NAMES.get(d[1], "string"),
                         "typeCode": d[1], "size": d[3], "length": d[4]}
                if d[1] in (4, 5):
                    field["decimal"] = d[5]
                self.fields.append(field)

    def coordinates(self, f, position, vertices):
        f.seek(position)
        out, last = [], None
        for _ in range(vertices):
            x, y = struct.unpack("2d", f.read(16))
            key = "{} {}".format(x, y)
            if last is not None and key == last:
                continue
            out.append([x, y])
            last = key
        return out

    def properties(self, f, position):
        f.seek(position + 1)
        props = {}
        for fd in self.fields:
            t = fd["typeCode"]
            if t == 1:
                v = bytesInteger(f.read(1))
            elif t == 2:
                v = struct.unpack("<h", f.read(2))[0]
            elif t == 3:
                v = struct.unpack("<l", f.read(4))[0]
            elif t in (4, 5):
                raw = struct.unpack("<f" if t == 4 else "<d", f.read(4 if t == 4 else 8))[0]
                v = float(("{:." + str(fd["decimal"]) + "f}").format(raw))
            elif t == 6:
                v = "{:0>4d}-{:0>2d}-{:0>2d}".format(*struct.unpack("<1H2B", f.read(4)))
            elif t == 7:
                v = "{:0>2d}:{:0>2d}:{:0>6.3f}".format(*struct.unpack("<2B1d", f.read(10)))
            elif t == 8:
                v = bytesInteger(f.read(1)) != 0
            else:
                v = bytesToStr(f.read(fd["size"]), self.Encoding)
            p = {"type": fd["type"], "length": fd["length"]}
            if t in (4, 5):
                p["decimal"] = fd["decimal"]
            p["value"] = v
            props[fd["name"]] = p
        return props

    def line(self, f, n, hexc):
        f.seek(self.heads[0][0] + n * 57)
        r = struct.unpack(POLYLINE, f.read(57))
        if r[0] != 1:
            return None
        geometry = {"type": "LineString", "coordinates": self.coordinates(f, self.heads[1][0] + r[5], r[4])}
        style = {"lineNo": r[7], "subLineNo": r[8], "lineType": r[12], "width": r[11], "color": hexc(r[10], "#000000"),
                 "subColor": hexc(r[15], "#FFFFFF"), "xScale": r[13], "yScale": r[14], "layer": r[16],
                 "transparent": r[9]}
        return geometry, style, None

    def point(self, f, n, hexc):
        f.seek(self.heads[0][0] + n * 93)
        h = struct.unpack(POINT_HEAD, f.read(33))
        if h[0] != 1:
            return None
        geometry = {"type": "Point", "coordinates": [h[3], h[4]]}
        kind, tr = h[6], h[7]
        if kind not in POINT_SUB:
            return geometry, None, kind
        fmt = POINT_SUB[kind]
        s = struct.unpack(fmt, f.read(struct.calcsize(fmt)))
        text = None
        if kind in (0, 4, 5):
            f.seek(self.heads[1][0] + h[2])
            text = bytesToStr(f.read(h[1]), self.Encoding)
        if kind == 0:
            style = {"text": text, "height": s[0], "width": s[1], "gap": s[2], "angle": s[3], "fontChinese": s[4],
                     "fontEnglish": s[5], "fontStyle": s[6], "color": hexc(s[9], "#000000"), "layer": s[11],
                     "arrangement": s[7], "transparent": tr}
        elif kind == 1:
            style = {"subGraph": s[0], "height": s[1], "width": s[2], "angle": s[3],
                     "color": hexc(s[5], "#000000"), "layer": s[7], "transparent": tr}
        elif kind == 2:
            style = {"radius": s[0], "circleColor": hexc(s[1], "#000000"), "width": s[2], "flag": s[3],
                     "fillColor": hexc(s[5], "#000000"), "layer": s[7], "transparent": tr}
        elif kind == 3:
            style = {"radius": s[0], "startAngle": s[1], "endAngle": s[2], "width": s[3],
                     "circleColor": hexc(s[5], "#000000"), "layer": s[7], "transparent": tr}
        elif kind == 4:
            style = {"file": text, "height": s[1], "width": s[0], "angle": s[2], "transparent": tr}
        else:
            style = {"text": text, "height": s[0], "width": s[1], "angle": s[3], "xGap": s[2], "yGap": s[7],
                     "fontChinese": s[4], "fontEnglish": s[5], "fontStyle": s[6], "layoutHeight": s[8],
                     "layoutWidth": s[9], "arrangement": s[10], "transparent": tr}
        return geometry, style, kind

    def polygon(self, f, n, hexc):
        f.seek(self.heads[8][0] + n * 40)
        r = struct.unpack(POLYGON, f.read(40))
        if r[0] != 1:
            return None
        f.seek(self.heads[1][0] + r[2] + 4)
        arcs = [struct.unpack("<l", f.read(4))[0] for _ in range(r[1] - 1)]
        rings, segments = [], []
        for j in range(len(arcs) + 1):
            vertices = None
            if j < len(arcs) and arcs[j] != 0:
                a = arcs[j]
                f.seek(self.heads[3][0] + abs(a) * 24)
                s, e = struct.unpack(TOPOLOGY, f.read(24))[:2]
                f.seek(self.heads[0][0] + abs(a) * 57)
                arc = struct.unpack(POLYLINE, f.read(57))
                vertices = self.coordinates(f, self.heads[1][0] + arc[5], arc[4])
                if a < 0:
                    vertices.reverse()
                    s, e = e, s
                if not segments or s != e:
                    if not any(t[2] == e for t in segments):
                        segments.append((s, vertices, e))
                    continue
                if s * e == 0:
                    if str(vertices[0]) == str(segments[-1][1][-1]):
                        segments.append((s, vertices, e))
                        continue
                elif segments[0][0] != segments[-1][2]:
                    segments.append((s, vertices, e))
                    continue
            if segments:
                if len(segments) >= 2 and segments[0][0] == segments[1][0] and segments[0][0] != 0:
                    s0, v0, e0 = segments[0]
                    segments[0] = (e0, v0[::-1], s0)
                ring = []
                for t in segments:
                    ring.extend(t[1])
                rings.append(ring)
            if vertices is not None:
                rings.append(vertices)
            segments = []
        if not rings:
            return None
        rings[0][0]  # an empty first ring cannot be indexed
        style = {"fillColor": hexc(r[3], "#FFFFFF"), "fillPattern": r[4], "patternHeight": r[5],
                 "patternWidth": r[6], "lineWidth": r[7], "patternColor": hexc(r[8], "#FFFFFF"), "layer": r[10],
                 "transparent": r[9]}
        return {"type": "Polygon", "coordinates": rings}, style, None

    def getFeature(self):
        if self.FeatureCount <= 0:
            return
        kind = self.type_code
        base = self.heads[9 if kind == 2 else 2][0]
        hexc = MapGisColorLib(self.PcolorLibFile).HEX
        with open(self.FileName, "rb") as f:
            read = {0: self.line, 1: self.point, 2: self.polygon}[kind]
            n = 0
            for i in range(self.RecordCount):
                got = read(f, i + 1, hexc)
                if got is None:
                    continue
                geometry, style, sub = got
                props = self.properties(f, base + self.field_size + self.field_length + i * self.field_length)
                if kind == 1:
                    feature = {"type": "Feature", "subType": sub, "id": n, "geometry": geometry,
                               "timeStamp": self.TimeStamp, "style": style, "properties": props}
                else:
                    feature = {"type": "Feature", "id": n, "geometry": geometry, "style": style,
                               "properties": props, "timeStamp": self.TimeStamp}
                n += 1
                yield feature
