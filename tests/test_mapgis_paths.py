"""MapGisFile.getPaths: the features' vertices as arrays, transformed and clipped for drawing."""

import gc
import math
import os
import pathlib
import struct
from array import array

import pytest

import vuzoduvo
from mapgis_writer import write_line_file, write_point_file, write_polygon_file
from vuzoduvo_preview import clip_polyline

SAMPLE = pathlib.Path(__file__).resolve().parent.parent / "sample"
NAN, INF = math.nan, math.inf
BOX = (0.0, 0.0, 10.0, 10.0)


def open_fds():
    return len(os.listdir("/proc/self/fd"))


def affine(m, x, y):
    """Pillow's Path.transform: each axis on its own when there is no rotation or shear."""
    a, b, c, d, e, f = m
    if b == 0.0 and d == 0.0:
        return a * x + c, e * y + f
    return a * x + b * y + c, d * x + e * y + f


def parts_of(geometry):
    coords = geometry["coordinates"]
    return {"LineString": [coords], "Polygon": coords, "Point": [[coords]]}[geometry["type"]]


def flat(points):
    return [v for p in points for v in p]


def line_file(tmp_path, *lines):
    path = str(tmp_path / "l.WL")
    write_line_file(path, [{"coords": coords} for coords in lines])
    return vuzoduvo.MapGisFile(path)


@pytest.mark.parametrize("name", ["rivers.WL", "zones.WP", "sites.WT"], ids=["lines", "polygons", "points"])
@pytest.mark.parametrize("m", [None, (0.25, 0.0, -125000.0, 0.0, -0.5, 2200000.0), (0.6, -0.8, 3.5, 0.8, 0.6, -1e6)],
                         ids=["untransformed", "scaled", "rotated"])
@pytest.mark.parametrize("float32", [False, True], ids=["doubles", "singles"])
def test_paths_are_the_features_through_the_affine(name, m, float32):
    reader = vuzoduvo.MapGisFile(str(SAMPLE / name), str(SAMPLE / "Pcolor.lib"))
    features = list(reader.getFeature())
    paths = list(reader.getPaths(transform=m, float32=float32))
    assert len(paths) == len(features) > 0
    code = "f" if float32 else "d"
    for feature, (fid, style, parts) in zip(features, paths):
        assert fid == feature["id"] and style == feature["style"]
        want = [array(code, flat(affine(m, x, y) if m else (x, y) for x, y in part))
                for part in parts_of(feature["geometry"])]
        # Bit for bit: the same operations in double precision, rounded once to single at the end.
        assert [p.typecode for p in parts] == [code] * len(want)
        assert [p.tobytes() for p in parts] == [w.tobytes() for w in want]


@pytest.mark.parametrize("coords, m, pieces", [
    ([(1, 1), (2, 2), (3, 1)], None, [[1, 1, 2, 2, 3, 1]]),
    ([(5, 5), (15, 5), (15, 8), (5, 8)], None, [[5, 5, 10, 5], [10, 8, 5, 8]]),
    ([(1, 1), (2, 2), (NAN, NAN), (3, 3), (4, 4)], None, [[1, 1, 2, 2], [3, 3, 4, 4]]),
    ([(1, 1), (2, 2), (1, INF), (3, 3)], None, [[1, 1, 2, 2]]),
    ([(-5, -5), (-5, 20), (20, 20)], None, []),
    ([(5, 5), (1e300, 5)], None, [[5, 5, 10, 5]]),
    ([(0, 0), (10, 0), (10, 10)], None, [[0, 0, 10, 0, 10, 10]]),
    ([(1, 1), (3, 4)], (10, 0, -25, 0, -10, 40), [[0, 7.5, 5, 0]]),
], ids=["inside", "out and back in", "NaN breaks", "infinity breaks", "outside", "far vertices",
        "along the edges", "transformed first"])
def test_lines_are_cut_into_the_pieces_inside_the_box(tmp_path, coords, m, pieces):
    reader = line_file(tmp_path, coords)
    ((_, _, parts),) = reader.getPaths(transform=m, clip=BOX)
    assert [p.tolist() for p in parts] == pieces
    # The same pieces, bit for bit, as the script's clip of the transformed vertices.
    ((_, _, whole),) = reader.getPaths(transform=m)
    points = list(zip(whole[0][0::2], whole[0][1::2]))
    assert [p.tobytes() for p in parts] == [array("d", flat(q)).tobytes() for q in clip_polyline(points, BOX)]


def test_a_cut_near_a_vertex_is_measured_from_it(tmp_path):
    ((_, _, (piece,)),) = line_file(tmp_path, [(5.0, 0.3), (1e15, 0.3)]).getPaths(clip=BOX)
    # Measured from the far vertex, the cut would be off by about the spacing of doubles near 1e15 (0.125).
    assert piece[:2].tolist() == [5.0, 0.3] and abs(piece[2] - 10.0) < 1e-9 and piece[3] == 0.3


@pytest.mark.parametrize("ring, want", [
    ([(1, 1), (4, 1), (4, 4), (1, 1)], [1, 1, 4, 1, 4, 4, 1, 1]),
    ([(5, 2), (15, 2), (15, 6), (5, 6), (5, 2)], [5, 2, 10, 2, 10, 6, 5, 6, 5, 2]),
    ([(-20, -20), (-10, -20), (-10, -10), (-20, -20)], []),
    ([(-5, -5), (15, -5), (15, 15), (-5, 15), (-5, -5)], [0, 10, 0, 0, 10, 0, 10, 10]),
    ([(1, 1), (1e300, 1), (1, 1e300), (1, 1)], [1, 1, 10, 1, 10, 10, 1, 10, 1, 1]),
    ([(1, 1), (4, 1), (NAN, 3), (4, 4), (1, 1)], [1, 1, 4, 1, 4, 4, 1, 1]),
], ids=["inside", "cut by one edge", "outside", "around the box", "far vertices", "non-finite vertex dropped"])
def test_rings_are_cut_to_the_box_and_keep_their_place(tmp_path, ring, want):
    path = str(tmp_path / "a.WP")
    hole = [(2, 7), (3, 7), (3, 8), (2, 7)]
    write_polygon_file(path, {1: {"coords": ring}, 2: {"coords": hole}}, [{"arcs": [1, 0, 2]}])
    ((_, _, parts),) = vuzoduvo.MapGisFile(path).getPaths(clip=BOX)
    assert [p.tolist() for p in parts] == [want, flat(hole)]


def test_points_outside_the_box_have_no_parts(tmp_path):
    path = str(tmp_path / "p.WT")
    write_point_file(path, [{"xy": xy, "kind": 1} for xy in [(5.0, 5.0), (10.0, 0.0), (11.0, 5.0), (NAN, 5.0)]])
    reader = vuzoduvo.MapGisFile(path)
    assert [[p.tolist() for p in parts] for _, _, parts in reader.getPaths(clip=BOX)] == [
        [[5.0, 5.0]], [[10.0, 0.0]], [], []]
    assert [fid for fid, _, _ in reader.getPaths(clip=BOX)] == [0, 1, 2, 3]


@pytest.mark.parametrize("kwargs, error, message", [
    ({"transform": 2.0}, TypeError, "transform must be a sequence of 6 numbers (a, b, c, d, e, f), not float"),
    ({"transform": "abcdef"}, TypeError, "transform must be a sequence of 6 numbers (a, b, c, d, e, f), not str"),
    ({"transform": (1, 0, 0, 0, 1)}, ValueError, "transform must hold 6 numbers (a, b, c, d, e, f), not 5"),
    ({"transform": (1, 0, 0, 0, 1, "0")}, TypeError, "transform[5] must be a number, not str"),
    ({"transform": (1, 0, 0, 0, True, 0)}, TypeError, "transform[4] must be a number, not bool"),
    ({"transform": [1, 0, 0, 0, 1, NAN]}, ValueError, "transform[5] is not a finite number: nan"),
    ({"clip": (0, 0, 1)}, ValueError, "clip must hold 4 numbers (x0, y0, x1, y1), not 3"),
    ({"clip": (0, 0, -INF, 1)}, ValueError, "clip[2] is not a finite number: -inf"),
    ({"clip": (0, 5, 1, 4)}, ValueError, "clip must have x0 <= x1 and y0 <= y1, not (0.0, 5.0, 1.0, 4.0)"),
    ({"float32": 1}, TypeError, "float32 must be True or False, not int"),
    ({"clip": None, "scale": 2}, TypeError, "getPaths() got an unexpected keyword argument 'scale'"),
], ids=["transform not a sequence", "transform a text", "transform short", "transform text item", "transform bool",
        "transform NaN", "clip short", "clip infinite", "clip inverted", "float32 int", "unknown keyword"])
def test_arguments_are_refused_at_the_call(kwargs, error, message):
    reader = vuzoduvo.MapGisFile(str(SAMPLE / "rivers.WL"))
    with pytest.raises(error) as info:
        reader.getPaths(**kwargs)
    assert str(info.value) == message


def test_generator_closes_its_file_and_fails_as_getFeature_does(tmp_path):
    path = str(tmp_path / "g.WL")
    blob = write_line_file(path, [{"coords": [(k, k), (k + 1, k)]} for k in range(4)])
    reader = vuzoduvo.MapGisFile(path)
    base = open_fds()
    g = reader.getPaths()
    assert open_fds() == base and next(g)[0] == 0 and open_fds() == base + 1
    g.close()
    h = reader.getPaths(clip=BOX)
    next(h)
    with pytest.raises(KeyError):
        h.throw(KeyError("x"))
    k = reader.getPaths()
    next(k)
    del k
    gc.collect()
    assert open_fds() == base and len(list(reader.getPaths())) == 4 and open_fds() == base
    # The third line's vertices point past the end of the file.
    data = bytearray(blob)
    struct.pack_into("<i", data, reader._featureDataHeads[0][0] + 3 * 57 + 14, len(blob))
    open(path, "wb").write(data)
    with pytest.raises(struct.error) as expected:
        list(reader.getFeature())
    g = reader.getPaths(transform=(1, 0, 0, 0, 1, 0), clip=BOX, float32=True)
    assert [next(g)[0], next(g)[0]] == [0, 1]
    with pytest.raises(struct.error) as got:
        next(g)
    assert str(got.value) == str(expected.value) and open_fds() == base and list(g) == []
