"""Geometry.dumps, toWkt, swapXY and getXY."""
import json
import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from vuzoduvo import Geometry


def reference_dumps(value):
    return json.dumps(value, ensure_ascii=False, indent=4)


def test_dumps_layout():
    assert Geometry.dumps("120 38") == '{\n    "type": "Point",\n    "coordinates": [\n        120.0,\n        38.0\n    ]\n}'


class MyFloat(float):
    pass


DUMPED = [
    {"type": "Point", "coordinates": [1, 2.5, 1e-05, 1e16, -0.0, math.nan, math.inf, -math.inf]},
    {"名称": "断层 \"F1\"\n\t\\ \x01 \x7f \u2028", "coordinates": [], "properties": {}},
    {1: "int key", 2.5: "float key", True: "bool key", None: "none key", "list": [[], [[]], ()]},
    {"big": 10**40, "sub": MyFloat(1.5), "tuple": (1, (2, 3))},
    {"surrogate": "\udc80"},
]


@pytest.mark.parametrize("value", DUMPED, ids=[
    "special floats", "escapes and empty containers", "non-str keys", "big int, float subclass, tuples",
    "lone surrogate",
])
def test_dumps_equals_the_json_writer(value):
    assert Geometry.dumps(value) == reference_dumps(value)


json_values = st.recursive(
    st.none() | st.booleans() | st.integers() | st.floats() | st.text(),
    lambda children: st.lists(children, max_size=4)
    | st.dictionaries(st.text(max_size=5) | st.integers() | st.floats(), children, max_size=4),
    max_leaves=30,
)


@settings(max_examples=300, deadline=None)
@given(st.dictionaries(st.text(max_size=5), json_values, max_size=5))
def test_dumps_matches_the_json_writer_on_any_dictionary(value):
    assert Geometry.dumps(value) == reference_dumps(value)


def test_dumps_refusals_are_the_json_writers():
    circular = {"type": "Point"}
    circular["coordinates"] = [circular]
    with pytest.raises(ValueError, match="Circular reference detected"):
        Geometry.dumps(circular)
    with pytest.raises(TypeError, match="Object of type set is not JSON serializable"):
        Geometry.dumps({"type": {1}})
    with pytest.raises(TypeError, match="keys must be str, int, float, bool or None, not tuple"):
        Geometry.dumps({(1, 2): 3})
    with pytest.raises(Exception, match=r"^Invalid parameter\.$"):
        Geometry.dumps("1 2 3")


WKT = [
    ({"type": "Point", "coordinates": [1, 2]}, "POINT (1 2)"),
    ("1 2", "POINT (1.0 2.0)"),
    ({"type": "LineString", "coordinates": [[1, 2, 3], [4.5, 5, 6]]}, "LINESTRING (1 2 3,4.5 5 6)"),
    ({"type": "MultiPoint", "coordinates": []}, "MULTIPOINT ()"),
    ("POLYGON ((0 0, 1 0, 1 1))", "POLYGON ((0.0 0.0,1.0 0.0,1.0 1.0,0.0 0.0))"),
    ({"type": "MultiLineString", "coordinates": [[[0, 0], [1, 1]], [[2, 2], [3, 3]]]}, "MULTILINESTRING ((0 0,1 1),(2 2,3 3))"),
    (
        "MULTIPOLYGON (((0 0, 1 0, 1 1)), ((5 5, 6 5, 6 6), (5.5 5.2, 5.8 5.2, 5.8 5.5)))",
        "MULTIPOLYGON (((0.0 0.0,1.0 0.0,1.0 1.0,0.0 0.0)),"
        "((5.0 5.0,6.0 5.0,6.0 6.0,5.0 5.0),(5.5 5.2,5.8 5.2,5.8 5.5,5.5 5.2)))",
    ),
    (
        {"type": "GeometryCollection", "geometries": [{"type": "Point", "coordinates": [1, 2]}, "0 0 1 1",
                                                      "POLYGON ((0 0, 1 0, 1 1))"]},
        "GEOMETRYCOLLECTION (POINT (1 2),LINESTRING (0.0 0.0,1.0 1.0),POLYGON ((0.0 0.0,1.0 0.0,1.0 1.0,0.0 0.0)))",
    ),
    ({"type": "Point", "coordinates": [1e-05, 1e16, math.nan, 10**20, "z"]}, "POINT (1e-05 1e+16 nan 100000000000000000000 z)"),
]


@pytest.mark.parametrize("value,text", WKT, ids=[t[:30] for _, t in WKT])
def test_to_wkt(value, text):
    assert Geometry.toWkt(value) == text


@pytest.mark.parametrize("value", [
    {"type": "Circle", "coordinates": [1, 2]},
    {"type": "GeometryCollection", "geometries": ({"type": "Point", "coordinates": [1, 2]},)},
    {"type": "", "coordinates": [1, 2]},
    {"type": "Point", "geometries": []},
], ids=["circle", "tuple members", "empty type", "point with geometries"])
def test_invalid_geometry_type(value):
    for op in (Geometry.toWkt, Geometry.swapXY):
        with pytest.raises(Exception, match=r"^Invalid geometry type\.$"):
            op(value)


def test_missing_type_is_a_key_error():
    for op in (Geometry.toWkt, Geometry.swapXY, Geometry.getXY):
        with pytest.raises(KeyError, match="'type'"):
            op({"coordinates": [1, 2]})


def test_swap_xy_in_place():
    vertex = [120, 38, 5]
    point = {"type": "Point", "coordinates": vertex}
    assert Geometry.swapXY(point) is point and point["coordinates"] is vertex and vertex == [38, 120, 5]
    assert Geometry.swapXY("120 38") == {"type": "Point", "coordinates": [38.0, 120.0]}


def test_swap_xy_swaps_a_shared_vertex_once():
    assert Geometry.swapXY("POLYGON ((1 2,3 4,5 6))")["coordinates"] == [[[2.0, 1.0], [4.0, 3.0], [6.0, 5.0], [2.0, 1.0]]]
    ring = Geometry.loads([[[1, 2], [3, 4], [5, 6]]])
    assert Geometry.swapXY(ring)["coordinates"][0][-1] == [2.0, 1.0]


def test_swap_xy_collection_members():
    member = {"type": "LineString", "coordinates": [[1, 2], [3, 4]]}
    collection = {"type": "GeometryCollection", "geometries": [member, "5 6"]}
    assert Geometry.swapXY(collection) is collection
    assert member["coordinates"] == [[2, 1], [4, 3]]
    assert collection["geometries"][1] == "5 6"  # loaded into a new dictionary, swapped and dropped


def test_swap_xy_interpreter_errors():
    with pytest.raises(IndexError):
        Geometry.swapXY({"type": "Point", "coordinates": [1]})
    with pytest.raises(TypeError):
        Geometry.swapXY({"type": "Point", "coordinates": (1, 2)})


class DroppingType(str):
    """A type name whose truth test removes the coordinates it is read with."""

    def __bool__(self):
        del self.geometry["coordinates"]
        [[0.0] * 3 for _ in range(100)]  # reuse the memory of what was dropped
        return True


def test_coordinates_dropped_while_the_type_is_tested():
    results = {Geometry.toWkt: "LINESTRING (1 2,3 4)", Geometry.getXY: [(1, 2), (3, 4)]}
    for op in (Geometry.toWkt, Geometry.swapXY, Geometry.getXY):
        for _ in range(5):
            geometry = {"type": DroppingType("LineString"), "coordinates": [[1, 2], [3, 4]]}
            geometry["type"].geometry = geometry
            result = op(geometry)
            assert "coordinates" not in geometry
            assert result == results.get(op, geometry)


GET_XY = [
    ("0 0 1 1 2 2", True, [(0.0, 0.0), (2.0, 2.0)]),
    ("0 0 1 1 2 2", False, [(0.0, 0.0), (1.0, 1.0), (2.0, 2.0)]),
    ("0 0 1 0 1 1 0 1", True, [(0.0, 0.0), (0.0, 1.0)]),
    ("POLYGON ((0 0, 1 0, 1 1, 0 1))", True, [(0.0, 0.0), (0.0, 0.0)]),
    ("POLYGON ((0 0, 1 0, 1 1, 0 1))", 0, [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0), (0.0, 0.0)]),
    ({"type": "MultiPoint", "coordinates": [[1, 2, 3], [4, 5, 6]]}, True, [(1, 2, 3), (4, 5, 6)]),
    ({"type": "GeometryCollection", "geometries": ["1 2", {"type": "Point", "coordinates": [3, 4]}]}, True,
     [(1.0, 2.0), (3, 4)]),
    ({"type": "GeometryCollection", "geometries": ({"type": "Point", "coordinates": [3, 4]},)}, True, []),
    ({"type": None, "coordinates": [1, 2]}, True, []),
]


@pytest.mark.parametrize("value,endpoint,expected", GET_XY, ids=[
    "line endpoints", "line all vertices", "free text line endpoints", "closed ring endpoints",
    "closed ring all vertices", "multipoint keeps every value", "collection of text and dict",
    "collection given as tuple", "type None",
])
def test_get_xy(value, endpoint, expected):
    assert Geometry.getXY(value, endpoint) == expected


def test_get_xy_refusals():
    with pytest.raises(Exception, match=r"^Invalid geometry type\.$"):
        Geometry.getXY({"type": "Circle", "coordinates": [1, 2]})
    with pytest.raises(IndexError):
        Geometry.getXY({"type": "LineString", "coordinates": []})
