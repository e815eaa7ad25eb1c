"""MapGisFile.saveAsGeoJson and getCapabilities: byte-exact streaming output, progress, failures."""

import json
import math
import os
import re
import struct

import pytest

import vuzoduvo
from mapgis_writer import (Field, write_color_lib, write_line_file, write_point_file,
                           write_polygon_file)
from test_mapgis_file import ALL_TYPES

SAMPLE = os.path.join(os.path.dirname(__file__), "..", "sample")


def reference_export(f):
    """The export written with the interpreter's json encoder, feature by feature."""
    caps = json.dumps(f.getCapabilities(), ensure_ascii=False)
    out = ["{", re.match(r"[\s]*{([\s\S]+)}[\s]*", caps, re.M).group(1), ",", '"features":', "["]
    for n, feature in enumerate(f.getFeature()):
        if n:
            out.append(",")
        feature["properties"] = {k: v["value"] for k, v in feature["properties"].items()}
        out.append(json.dumps(feature, ensure_ascii=False))
    out += ["]", "}"]
    return "".join(out)


def exported(f, tmp_path):
    target = tmp_path / "out.geojson"
    assert f.saveAsGeoJson(str(target)) is None
    return target.read_bytes().decode("utf-8")


@pytest.mark.parametrize("name", ["rivers.WL", "sites.WT", "zones.WP"])
def test_sample_exports_match_encoder(tmp_path, name):
    f = vuzoduvo.MapGisFile(os.path.join(SAMPLE, name), os.path.join(SAMPLE, "Pcolor.lib"))
    text = exported(f, tmp_path)
    assert text == reference_export(f)
    doc = json.loads(text)
    assert doc["type"] == "FeatureCollection" and len(doc["features"]) == f.FeatureCount
    assert "\n" not in text


def awkward_file(tmp_path):
    """Numbers and texts that stress the encoder: non-finite, tiny, huge, control characters."""
    lib = str(tmp_path / "Pcolor.lib")
    write_color_lib(lib, [(0, 255, 0, 0, 0, 0)])
    path = str(tmp_path / "awk.WT")
    values = ['引号"\\\t\n\x01', 255, -32768, 2 ** 31 - 1, 1e-7, 1e22, (9999, 0, 255), (23, 59, -0.0005), 1,
              b"\x80\x80"]
    pts = [{"xy": (math.inf, -math.inf), "kind": 0, "text": '"q"\x1f', "props": values},
           {"xy": (math.nan, 1e-310), "kind": 5, "text": "注\r", "props": [""] + values[1:]},
           {"xy": (1e16, 0.1 + 0.2), "kind": 9, "props": None},
           {"xy": (-0.0, 123456789.123), "kind": 4, "file": "a\\b.png", "props": values}]
    write_point_file(path, pts, ALL_TYPES)
    return vuzoduvo.MapGisFile(path, lib)


def test_awkward_values_match_encoder(tmp_path):
    f = awkward_file(tmp_path)
    text = exported(f, tmp_path)
    assert text == reference_export(f)
    assert "NaN" in text and "Infinity" in text and "1e+16" in text and "\\u0001" in text


def test_line_vertices_of_every_kind_match_encoder(tmp_path):
    # Line coordinates take their own writing path: non-finite values, signed
    # zeros and the longest texts among them, at every position of a list.
    longest = [-1.7976931348623157e308, -2.2250738585072014e-308, -0.00031851086931769984, -366967666558344.25]
    odd = [math.nan, math.inf, -math.inf, -0.0, 0.0, 1e-05, 5e-324] + longest
    coords = [(x, y) for x in odd for y in odd]
    path = str(tmp_path / "odd.WL")
    write_line_file(path, [{"coords": coords}, {"coords": coords[:1]}, {"coords": list(reversed(coords))}])
    f = vuzoduvo.MapGisFile(path)
    text = exported(f, tmp_path)
    assert text == reference_export(f)
    assert "[NaN, -Infinity]" in text and "[-0.0, -1.7976931348623157e+308]" in text


def test_polygons_and_duplicate_names_match_encoder(tmp_path):
    path = str(tmp_path / "g.WP")
    arcs = {1: {"coords": [(0, 0), (1, 0), (1, 1)], "start": 1, "end": 2},
            2: {"coords": [(0, 0), (0, 1), (1, 1)], "start": 1, "end": 2},
            3: {"coords": [(5, 5), (6, 5), (5, 5)], "start": 0, "end": 0}}
    write_polygon_file(path, arcs, [{"arcs": [1, -2, 0, 3], "props": [1, 2, 3]}, None, {"arcs": [3],
                                                                                        "props": [4, 5, 6]}],
                       [Field("名", 3), Field("B", 3), Field("名", 2)])
    f = vuzoduvo.MapGisFile(path)
    text = exported(f, tmp_path)
    assert text == reference_export(f)
    assert json.loads(text)["features"][0]["properties"] == {"名": 3, "B": 2}


def test_empty_collection(tmp_path):
    path = str(tmp_path / "e.WL")
    write_line_file(path, [None, None])
    f = vuzoduvo.MapGisFile(path)
    text = exported(f, tmp_path)
    assert text.endswith(',"features":[]}') and json.loads(text)["features"] == []
    assert text == reference_export(f)


def test_capabilities(tmp_path):
    path = str(tmp_path / "WP.WP")
    write_line_file(str(tmp_path / "WP.WP"), [], [Field("ID", 3)], codes=(3, 0, 5, 1), ident=b"WMAP`D21")
    f = vuzoduvo.MapGisFile(path)
    caps = f.getCapabilities()
    assert list(caps) == ["type", "fileType", "timeStamp", "name", "bbox", "crs", "properties"]
    assert caps["name"] == "WP" and caps["type"] == "FeatureCollection"
    assert caps["crs"] == {"type": "name", "properties": {"name": "EPSG:4214", "parameters": f.Parameters,
                                                          "crs": None}}
    assert caps["properties"] == {"fieldCount": 1, "featureCount": 0}
    f.EPSG = -3
    f.FieldStruct = None
    caps = f.getCapabilities()
    assert caps["crs"]["properties"]["name"] == "EPSG:-3" and "properties" not in caps
    f.FileType = None
    assert f.getCapabilities() is None


def test_progress_and_failing_subscriber(tmp_path, capsys):
    path = str(tmp_path / "p.WL")
    write_line_file(path, [{"coords": [(k, k)]} for k in range(3)] + [None])
    f = vuzoduvo.MapGisFile(path)
    seen = []

    def bad(message):
        raise ValueError("bad")

    f.subscribe("progress", bad)
    f.subscribe("progress", seen.append)
    text = exported(f, tmp_path)
    assert seen == [{"index": 0, "count": 3}, {"index": 1, "count": 3}, {"index": 2, "count": 3}]
    assert capsys.readouterr().out == "Error in message slot: bad\n" * 3
    assert text.count('{"type": "Feature"') == 3 and ",{" in text


def test_overridden_get_feature_is_used(tmp_path):
    class Shifted(vuzoduvo.MapGisFile):
        def getFeature(self):
            for feature in super().getFeature():
                feature["id"] += 100
                yield feature

    path = os.path.join(SAMPLE, "rivers.WL")
    f = Shifted(path)
    text = exported(f, tmp_path)
    assert [x["id"] for x in json.loads(text)["features"]] == [100, 101]
    assert text == reference_export(f)


@pytest.mark.parametrize("pairs", [
    lambda d: [[k, v] for k, v in d.items()],
    lambda d: [[k] for k in d],
    lambda d: [(k, v, 0) for k, v in d.items()],
    lambda d: [iter((k, v, 0)) for k, v in d.items()],
    lambda d: [5 for _ in d],
], ids=["lists", "short", "long tuple", "long iterator", "not iterable"])
def test_overridden_properties_unpack_as_the_interpreter_does(tmp_path, pairs):
    class Items:
        def __init__(self, d):
            self.d = d

        def items(self):
            return pairs(self.d)

    class Odd(vuzoduvo.MapGisFile):
        def getFeature(self):
            for feature in super().getFeature():
                feature["properties"] = Items(feature["properties"])
                yield feature

    f = Odd(os.path.join(SAMPLE, "rivers.WL"))
    try:
        expected = reference_export(f)
    except (TypeError, ValueError) as e:
        with pytest.raises(type(e)) as got:
            f.saveAsGeoJson(str(tmp_path / "out.geojson"))
        assert str(got.value) == str(e)
    else:
        assert exported(f, tmp_path) == expected


def test_output_errors(tmp_path):
    f = vuzoduvo.MapGisFile(os.path.join(SAMPLE, "rivers.WL"))
    with pytest.raises(TypeError, match=r"Argument 'fileName' has incorrect type \(expected str, got NoneType\)"):
        f.saveAsGeoJson(None)
    with pytest.raises(FileNotFoundError):
        f.saveAsGeoJson(str(tmp_path / "no" / "such" / "dir.json"))


def test_failure_midway_leaves_partial_file(tmp_path):
    path = str(tmp_path / "t.WL")
    blob = write_line_file(path, [{"coords": [(0, 0)]}, {"coords": [(1, 1)]}])
    f = vuzoduvo.MapGisFile(path)
    data = bytearray(blob)
    struct.pack_into("<i", data, f._featureDataHeads[0][0] + 2 * 57 + 14, len(blob))
    open(path, "wb").write(data)
    target = tmp_path / "partial.json"
    with pytest.raises(struct.error):
        f.saveAsGeoJson(str(target))
    text = target.read_text(encoding="utf-8")
    assert text.endswith("}") and ',"features":[{' in text and not text.endswith("]}")


def many_lines(path, texts):
    """Lines of 30 vertices, one per text (bytes), enough vertices for the export to share its work."""
    lines = [{"coords": [(k + 0.1 * j, k * 0.37 + j / 7) for j in range(30)], "props": [k, text]}
             for k, text in enumerate(texts)]
    return write_line_file(path, lines, [Field("ID", 3), Field("名称", 0, size=12, length=12)])


# Texts the interpreter's codec decodes (bytes outside the GB2312 table) at the
# start, in the first half and in the second half of the batch, or none.
INTERPRETER_TEXTS = [(), (0,), (100,), (500,), (100, 500)]


@pytest.mark.parametrize("odd", INTERPRETER_TEXTS, ids=["none", "first", "early", "late", "both"])
@pytest.mark.parametrize("threads", ["1", "2"])
def test_shared_export_matches_encoder(tmp_path, monkeypatch, odd, threads):
    monkeypatch.setenv("VUZODUVO_NUM_THREADS", threads)
    texts = ["断层 %d" % k if k % 3 else "F%d  " % k for k in range(600)]
    raw = [b"\xa1\x40bad" if k in odd else t.encode("gb2312") for k, t in enumerate(texts)]
    path = str(tmp_path / "many.WL")
    many_lines(path, raw)
    f = vuzoduvo.MapGisFile(path)
    assert exported(f, tmp_path) == reference_export(f)


def test_shared_export_failure_leaves_the_same_partial_file(tmp_path, monkeypatch):
    path = str(tmp_path / "many.WL")
    blob = many_lines(path, [b"x"] * 600)
    f = vuzoduvo.MapGisFile(path)
    data = bytearray(blob)
    struct.pack_into("<i", data, f._featureDataHeads[0][0] + 401 * 57 + 14, len(blob))
    open(path, "wb").write(data)
    outputs = []
    for threads in ("1", "2"):
        monkeypatch.setenv("VUZODUVO_NUM_THREADS", threads)
        target = tmp_path / f"partial-{threads}.json"
        with pytest.raises(struct.error):
            f.saveAsGeoJson(str(target))
        outputs.append(target.read_bytes())
    assert outputs[0] == outputs[1]
    assert outputs[0].count(b'"type": "Feature"') == 400 and outputs[0].endswith(b"}")


def test_shared_export_in_a_fresh_interpreter(tmp_path):
    # The first GB2312 text a process decodes may be written by the helper
    # thread: what it needs is made beforehand, with the interpreter.
    import subprocess
    import sys
    path = str(tmp_path / "fresh.WL")
    lines = [{"coords": [(k + 0.1 * j, j / 7) for j in range(30)], "props": ["断层" if k < 200 else "F"]}
             for k in range(600)]
    write_line_file(path, lines, [Field("NAME", 0, size=12, length=12)])
    code = ("import sys, vuzoduvo; vuzoduvo.MapGisFile(sys.argv[1]).saveAsGeoJson(sys.argv[2]); "
            "print(open(sys.argv[2], encoding='utf-8').read().count('断层'))")
    done = subprocess.run([sys.executable, "-c", code, path, str(tmp_path / "fresh.json")],
                          env=dict(os.environ, VUZODUVO_NUM_THREADS="2"), capture_output=True, text=True,
                          encoding="utf-8", timeout=120)
    assert done.returncode == 0 and done.stdout.strip() == "200", done.stderr[-2000:]


def failing_codec(name):
    """A codec that refuses texts holding b"boom" (decoding the rest as GB2312)."""
    import codecs
    if name != "vz_test_failing":
        return None

    def decode(data, errors="strict"):
        if b"boom" in bytes(data):
            raise ValueError("refused text")
        return codecs.decode(bytes(data), "gb2312", errors), len(data)
    return codecs.CodecInfo(codecs.lookup("gb2312").encode, decode, name="vz_test_failing")


@pytest.mark.parametrize("bad", [1000, 1900, 3000], ids=["first batch, early", "first batch, late", "second batch"])
def test_shared_export_stops_at_a_failing_text(tmp_path, monkeypatch, bad):
    import codecs
    codecs.register(failing_codec)
    try:
        path = str(tmp_path / "many.WL")
        many_lines(path, [b"boom" if k == bad else "断层".encode("gb2312") for k in range(6000)])
        f = vuzoduvo.MapGisFile(path, None, "vz_test_failing")
        outputs = []
        for threads in ("1", "2"):
            monkeypatch.setenv("VUZODUVO_NUM_THREADS", threads)
            target = tmp_path / f"partial-{threads}.json"
            with pytest.raises(ValueError, match="refused text"):
                f.saveAsGeoJson(str(target))
            outputs.append(target.read_bytes())
        # The features before it, and the failing one begun, as a feature-by-feature export leaves them.
        assert outputs[0] == outputs[1]
        assert outputs[0].count(b'"type": "Feature"') == bad + 1
        assert outputs[0].endswith(b'"ID": %d, "\xe5\x90\x8d\xe7\xa7\xb0": ' % bad)
    finally:
        codecs.unregister(failing_codec)


def number_samples(n=20000):
    """Doubles whose text is easy to get wrong: short decimals at every magnitude and precision,
    values just around them, the edges of fixed notation, and random bit patterns."""
    import random
    rnd = random.Random(12345)
    out = [1e-4, 9.999999999999999e-05, 1e15, 999999999999999.9, 1e16, 0.1 + 0.2, 5e-324, 1.7976931348623157e308,
           2.0 ** 50, 2.0 ** 50 - 0.125, 2.0 ** 53, 123456789012.34567, 0.5, 1.5, 2.5]
    while len(out) < n:
        digits, decimals = rnd.randint(1, 17), rnd.randint(0, 12)
        v = rnd.randrange(10 ** digits) / 10 ** decimals * rnd.choice([1, -1])
        out += [v, math.nextafter(v, math.inf), math.nextafter(v, -math.inf)]
        out.append(struct.unpack("<d", rnd.getrandbits(64).to_bytes(8, "little"))[0])
    return out


def test_number_text_matches_repr(tmp_path):
    values = [v for v in number_samples() if math.isfinite(v)]
    path = str(tmp_path / "n.WL")
    write_line_file(path, [{"coords": list(zip(values[k:k + 500], values[k + 1:k + 501]))}
                           for k in range(0, len(values) - 501, 500)])
    f = vuzoduvo.MapGisFile(path)
    text = exported(f, tmp_path)
    assert text == reference_export(f)
