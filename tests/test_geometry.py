"""Geometry.loads: free text, WKT, GeoJSON text, lists and dictionaries."""
import gc
import json
import math
import re
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from vuzoduvo import Geometry

P = "Point"
LS = "LineString"
INVALID = "Invalid parameter."
BAD_COORDS = "Invalid [coordinates] parameter."
BAD_TYPE = "Invalid type in [coordinates] parameter."
DIM = "Invalid [coordinates] parameter. Dimension should be greater than 1."
FEW1 = "Invalid [coordinates] parameter. The number of vertices should be greater than 1."
FEW2 = "Invalid [coordinates] parameter. The number of vertices should be greater than 2."


def g(type_, coords):
    return {"type": type_, "coordinates": coords}


SQUARE = [[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0], [0.0, 0.0]]

TEXTS = [
    # free text
    ("120 38", -1, g(P, [120.0, 38.0])),
    ("120,38", None, g(P, [120.0, 38.0])),
    ("1 2 3 4", -1, g(LS, [[1.0, 2.0], [3.0, 4.0]])),
    ("1 2 3 4", 1, g(LS, [[1.0, 2.0], [3.0, 4.0]])),
    ("1 2 3 4", 0, g("MultiPoint", [[1.0, 2.0], [3.0, 4.0]])),
    ("0 0 1 0 1 1 0 1", 2, g("Polygon", [SQUARE])),
    ("0 0,1 0,1 1,0 1,0 0", 2, g("Polygon", [SQUARE])),
    ("1\u3000 2\uff0c3 ,\t4\n", -1, g(LS, [[1.0, 2.0], [3.0, 4.0]])),
    ("1e3 -Infinity", -1, g(P, [1000.0, -math.inf])),
    ("2.4703282292062328e-324 -1e-400", -1, g(P, [5e-324, -0.0])),  # rounding at the bottom of the range
    # WKT
    ("POINT Z (1 2 3)", -1, g(P, [1.0, 2.0, 3])),
    ("POINT ( 1 2 )", -1, g(P, [1.0, 2.0])),
    ("point(1 2)", 0, g(P, [1.0, 2.0])),
    ("po\u0131nt (1 2)", -1, g(P, [1.0, 2.0])),  # the tag is upper-cased as str.upper() does
    ("LINESTRING (30 10, 10 30, 40 40)", -1, g(LS, [[30.0, 10.0], [10.0, 30.0], [40.0, 40.0]])),
    ("(1 2, 3 4)", -1, g(LS, [[1.0, 2.0], [3.0, 4.0]])),
    ("(1 2, 3 4)", 0, g("MultiPoint", [[1.0, 2.0], [3.0, 4.0]])),
    ("  (1 2) trailing", 0, g(P, [1.0, 2.0])),  # text after the last ")" is ignored
    ("MULTIPOINT (1 2, 3 4)", -1, g("MultiPoint", [[1.0, 2.0], [3.0, 4.0]])),
    ("MULTIPOINT ((1 2), (3 4))", -1, g("MultiPoint", [[1.0, 2.0], [3.0, 4.0]])),
    ("MULTIPOINT ((1 2), (3 4))", 0, g("MultiPoint", [[1.0, 2.0], [3.0, 4.0]])),
    ("((0 0,1 0,1 1,0 1))", -1, g("Polygon", [SQUARE])),
    ("((0 0,1 0,1 1)(2 2,3 2,3 3),)", -1, g("Polygon", [  # commas between rings optional
        [[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 0.0]], [[2.0, 2.0], [3.0, 2.0], [3.0, 3.0], [2.0, 2.0]]])),
    ("POLYGON (((0 0,1 0,1 1)))", 2, g("MultiPolygon", [[[[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 0.0]]]])),
    ("((0 0,1 0),(5 5,6 6))", 1, g("MultiLineString", [[[0.0, 0.0], [1.0, 0.0]], [[5.0, 5.0], [6.0, 6.0]]])),
    ("POLYGON ((0 0, 1 0, 1 1, 0 1, 0 0))", 2, g("Polygon", [SQUARE])),
    (
        "MULTIPOLYGON (((0 0, 10 0, 10 10, 0 0), (2 2, 3 2, 3 3, 2 2)),\n ((20 20, 30 20, 30 30, 20 20)))",
        -1,
        g(
            "MultiPolygon",
            [
                [
                    [[0.0, 0.0], [10.0, 0.0], [10.0, 10.0], [0.0, 0.0]],
                    [[2.0, 2.0], [3.0, 2.0], [3.0, 3.0], [2.0, 2.0]],
                ],
                [[[20.0, 20.0], [30.0, 20.0], [30.0, 30.0], [20.0, 20.0]]],
            ],
        ),
    ),
    (
        "GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (0 0, 1 1), POLYGON ((0 0, 1 0, 1 1, 0 1)))",
        2,
        {
            "type": "GeometryCollection",
            "geometries": [g(P, [1.0, 2.0]), g(LS, [[0.0, 0.0], [1.0, 1.0]]), g("Polygon", [SQUARE])],
        },
    ),
    (
        "GEOMETRYCOLLECTION (POINT (1 2), linestring(0 0,1 1))",
        1,
        {"type": "GeometryCollection", "geometries": [g(P, [1.0, 2.0]), g(LS, [[0.0, 0.0], [1.0, 1.0]])]},
    ),
    (
        "GEOMETRYCOLLECTION Z (POINT Z (1 2 3), GEOMETRYCOLLECTION (POINT (4 5)))",
        -1,
        {
            "type": "GeometryCollection",
            "geometries": [g(P, [1.0, 2.0, 3]), {"type": "GeometryCollection", "geometries": [g(P, [4.0, 5.0])]}],
        },
    ),
    # GeoJSON text
    ('{"type": "Point", "coordinates": [1, 2, 3]}', -1, g(P, [1.0, 2.0, 3])),
    ('{"coordinates": [[1, 2], [3, 4]]}', 0, g("MultiPoint", [[1.0, 2.0], [3.0, 4.0]])),
    ('{"coordinates": [[1, 2], [3, 4]]}', None, g(LS, [[1.0, 2.0], [3.0, 4.0]])),
    ("[[[0,0],[1,0],[1,1],[0,1]]]", 1, g("MultiLineString", [[[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 1.0]]])),
    ('{"type": "GeometryCollection", "geometries": []}', -1, {"type": "GeometryCollection", "geometries": []}),
    (
        '{"type": "GeometryCollection", "geometries": [{"type": "Point", "coordinates": [1, 2]}]}',
        1,
        {"type": "GeometryCollection", "geometries": [g(P, [1.0, 2.0])]},
    ),
]


@pytest.mark.parametrize("text,code,expected", TEXTS, ids=[f"{t[:40]!r}/{c}" for t, c, _ in TEXTS])
def test_loads_text(text, code, expected):
    result = Geometry.loads(text, code)
    assert result == expected
    assert list(result) == list(expected)  # "type" first
    assert json.dumps(result) == json.dumps(expected)  # x and y floats, further values as given


def collection(*members):
    return {"type": "GeometryCollection", "geometries": list(members)}


EVERY_CODE = [-1, None, 0, 1, 2]

def outcome(call):
    """What a call gives: its value as JSON text (number kinds included), or its error."""
    try:
        return json.dumps(call())
    except json.JSONDecodeError as e:
        return (json.JSONDecodeError, e.msg, e.pos, e.doc)
    except Exception as e:
        return (type(e), str(e))


# Collection members are looked for anywhere between the first "(" and the last
# ")", each a tag with its own parenthesised coordinates, whether or not the
# parentheses around them pair up; a faulty member raises its own error. Every
# code gives the same outcome.
UNBALANCED_WKT = [
    ("GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (1 2, 3 4)",
     collection(g(P, [1.0, 2.0]), g(LS, [[1.0, 2.0], [3.0, 4.0]]))),
    ("(POINT (1 2)", collection(g(P, [1.0, 2.0]))),
    ("(MULTILINESTRING ((1 2, 3 4, 5 6))", collection(g("MultiLineString", [[[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]]]))),
    ("(1 2) POINT (3 4)", collection(g(P, [3.0, 4.0]))),
    ("GEOMETRYCOLLECTION (POINT (1 2)), LINESTRING (3 4, 5 6))",
     collection(g(P, [1.0, 2.0]), g(LS, [[3.0, 4.0], [5.0, 6.0]]))),
    ("GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (1 2, 3 x)", lambda: json.loads("[[1,2],[3,x]]")),
    ("(POINT (1 x)", lambda: json.loads("[1,x]")),
    ("(POINT (1)", (Exception, DIM)),
    ("GEOMETRYCOLLECTION (LINESTRING (1 2, 1 2)", (Exception, FEW1)),
]


@pytest.mark.parametrize("code", EVERY_CODE, ids=[f"code {c}" for c in EVERY_CODE])
@pytest.mark.parametrize("text,expected", UNBALANCED_WKT, ids=[
    "collection without its last paren",
    "bare member without the collection's last paren",
    "bare multilinestring member, not a multipolygon",
    "member after a bare vertex",
    "collection with one paren too many",
    "number token of the last member",
    "number token of a bare member",
    "dimension of a bare member",
    "vertex count of the last member",
])
def test_members_of_unbalanced_wkt(text, code, expected):
    if isinstance(expected, dict):
        expected = json.dumps(expected)
    elif callable(expected):
        expected = outcome(expected)
    assert outcome(lambda: Geometry.loads(text, code)) == expected


def test_loads_keyword_and_default_code():
    assert Geometry.loads(coordinates="1 2") == Geometry.loads("1 2", -1) == Geometry().loads("1 2")


REFUSED = [
    ("1 2 3", -1, Exception, INVALID),
    ("1 2,", -1, Exception, INVALID),
    ("", -1, Exception, INVALID),
    ("1 2", 1, Exception, INVALID),
    ("1 2 3 4", 2, Exception, INVALID),
    ("1 2", 3, Exception, "[3] should be one of [-1,0,1,2] in [code] parameter."),
    ("CIRCLE (1 2)", -1, Exception, BAD_TYPE),
    ("MULTIPOINT (1 2)", -1, Exception, BAD_TYPE),
    ("POINT (1 2)", 1, Exception, BAD_TYPE),
    ("LINESTRING (1 2, 3 4)", 2, Exception, BAD_TYPE),
    ("(1 2)", 2, Exception, BAD_COORDS),
    ("(((0 0,1 0,1 1)))", 1, Exception, BAD_COORDS),
    ("((((", -1, Exception, INVALID),
    ("POINTZ (1 2)", -1, Exception, BAD_TYPE),
    ("POINT (1 2, 3 4)", 0, Exception, BAD_TYPE),
    ("MULTIPOINT ((1 2, 5 6), (3 4))", -1, Exception, BAD_TYPE),
    ("POLYGON ((0 0,1 0),(2 2,3 3))", 1, Exception, BAD_TYPE),
    ("MULTIPOLYGON (((0 0,1 0,1 1)))", 1, Exception, BAD_TYPE),
    ("GEOMETRYCOLLECTION (1 2)", -1, Exception, BAD_TYPE),
    ("LINESTRING (1 2)", 1, Exception, BAD_COORDS),
    ("((1 2),(3 4))", 0, Exception, BAD_COORDS),
    ("GEOMETRYCOLLECTION (POINTZ (1 2))", -1, Exception, BAD_COORDS),
    ("POINT ( )", -1, Exception, DIM),
    ("LINESTRING (1 2, 3 4,,5 6,)", -1, Exception, DIM),
    ("LINESTRING (1 2, 1 2)", -1, Exception, FEW1),
    ("POLYGON ((0 0, 1 1, 1 1))", -1, Exception, FEW2),
    ("((((((1 2))))", -1, Exception, FEW2),
    ('{"type": "LineString", "coordinates": [[1, 2]]}', 2, Exception, "Invalid [code] parameter."),
    ('{"type": "Point", "coordinates": "1 2"}', -1, Exception, BAD_COORDS),
    ('{"type": "Point"}', -1, Exception, BAD_COORDS),
    ('{"type": "LineString"}', -1, TypeError, "'NoneType' object is not iterable"),
    ('{"type": "Circle", "coordinates": [1, 2]}', -1, Exception, INVALID),
    ('"[1, 2]"', -1, Exception, INVALID),
    ("[[[[[1, 2]]]]]", -1, Exception, BAD_COORDS),
    ("[]", -1, Exception, INVALID),  # no character between the brackets: free text
    ("[ ]", -1, IndexError, "list index out of range"),
]


def json_refusal(text):
    """The JSON reader's own message for a text it refuses."""
    try:
        json.loads(text)
    except json.JSONDecodeError as e:
        return str(e)
    raise AssertionError(f"the JSON reader takes {text!r}")


def point_reader_text(inner):
    """The JSON text the point reader builds: split at white space runs, joined by commas."""
    return "[{}]".format(",".join(re.split(r"[\s]+", inner)))


class Vertex(list):
    pass


def not_a_list(name):
    return f"Argument 'vertex' has incorrect type (expected list, got {name})"


# One token with white space before or after it inside the parentheses of one
# vertex: splitting leaves an empty piece at that end, and the JSON reader
# refuses the text. The WKT body, then the text inside its parentheses.
PADDED_POINTS = [
    ("POINT ( -118 )", " -118 "),
    ("POINT (-118 )", "-118 "),
    ("POINT (\t-118)", "\t-118"),
    ("( 5\n)", " 5\n"),
    ("POINT Z (\r\n7 )", "\r\n7 "),
    ("point (\u3000x )", "\u3000x "),
    ("GEOMETRYCOLLECTION (POINT (1 2), POINT (1e5\x1f))", "1e5\x1f"),
]
# A vertex that is not a list reaches the point converter, whose `vertex` is a list.
NON_LIST_VERTICES = [
    ('{"type": "MultiPoint", "coordinates": [117.748]}', "float"),
    ('{"type": "MultiPoint", "coordinates": [[1, 2], 3]}', "int"),
    ('{"type": "MultiPoint", "coordinates": ["1 2"]}', "str"),
    ('{"type": "MultiPoint", "coordinates": [null, [1, 2]]}', "NoneType"),
    ('{"type": "MultiPoint", "coordinates": [true]}', "bool"),
    ('{"type": "MultiPoint", "coordinates": [{"x": 1, "y": 2}]}', "dict"),
    ('{"type": "GeometryCollection", "geometries": [{"type": "MultiPoint", "coordinates": [5]}]}', "int"),
]
# Lines and rings hand every vertex to the same converter, after their own checks.
NON_LIST_LINE_VERTICES = [
    ('{"type": "LineString", "coordinates": [[1, 2], "ab"]}', "str"),
    ('{"type": "Polygon", "coordinates": [[[0, 0], [1, 0], "11"]]}', "str"),
    ('{"type": "MultiLineString", "coordinates": [[[0, 0], "xy"]]}', "str"),
]
NON_LIST_OBJECTS = lambda: [  # noqa: E731 (fresh objects: loading cleans them in place)
    ({"type": "MultiPoint", "coordinates": [(1, 2)]}, "tuple"),
    ({"type": "MultiPoint", "coordinates": [[1, 2], 1.5]}, "float"),
    ({"type": "MultiPoint", "coordinates": [None]}, "NoneType"),
    ({"type": "MultiPoint", "coordinates": [False, [1, 2]]}, "bool"),
    ({"type": "MultiPoint", "coordinates": [Vertex([1, 2])]}, f"{__name__}.Vertex"),  # the binder's type names
    ({"type": "MultiPoint", "coordinates": [{"x": 1}]}, "dict"),
    ({"geometries": [{"type": "MultiPoint", "coordinates": ["12"]}]}, "str"),
]
RECOGNISING = [-1, None, 0]

REFUSED += [(text, code, json.JSONDecodeError, json_refusal(point_reader_text(inner)))
            for text, inner in PADDED_POINTS for code in RECOGNISING]
REFUSED += [(text, code, TypeError, not_a_list(name)) for text, name in NON_LIST_VERTICES for code in RECOGNISING]
REFUSED += [(value, code, TypeError, not_a_list(name)) for code in RECOGNISING for value, name in NON_LIST_OBJECTS()]
REFUSED += [(text, code, TypeError, not_a_list(name)) for text, name in NON_LIST_LINE_VERTICES for code in (-1, None)]
REFUSED += [
    ('{"coordinates": [[1, 2], "3 4"]}', 0, TypeError, not_a_list("str")),
    ("[[1, 2], 3.5]", 0, TypeError, not_a_list("float")),
    ([[1, 2], (3, 4)], 0, TypeError, not_a_list("tuple")),
    ([[1, 2], (3, 4)], -1, TypeError, not_a_list("tuple")),  # a LineString
    ({"type": "LineString", "coordinates": [[1, 2], (3, 4)]}, None, TypeError, not_a_list("tuple")),
    ({"type": "MultiPoint", "coordinates": [[1], 2.5]}, -1, Exception, DIM),  # vertices in order
    ("POINT (-118)", -1, Exception, DIM),  # one token without white space
    ("POINT ( 1 2 )", 1, Exception, BAD_TYPE),  # refused before the point reader
    ("( -118 )", 2, Exception, BAD_COORDS),
]


def refusal_id(value, code):
    return f"{value[:30]!r}/{code}" if isinstance(value, str) else f"{value!r:.40}/{code}"


@pytest.mark.parametrize("text,code,kind,message", REFUSED, ids=[refusal_id(t, c) for t, c, _, _ in REFUSED])
def test_loads_text_refused(text, code, kind, message):
    with pytest.raises(kind) as info:
        Geometry.loads(text, code)
    assert type(info.value) is kind
    assert str(info.value) == message


LOADED_ALIKE = [(t, lambda t=t: t) for t, _ in PADDED_POINTS + NON_LIST_VERTICES + NON_LIST_LINE_VERTICES]
LOADED_ALIKE.append(("[[1, 2], (3, 4)]", lambda: [[1, 2], (3, 4)]))


@pytest.mark.parametrize("make", [m for _, m in LOADED_ALIKE], ids=[t for t, _ in LOADED_ALIKE])
def test_calls_that_load_refuse_alike(make):
    # Every call loads what is not a dictionary; a collection loads its members.
    expected = outcome(lambda: Geometry.loads(make()))
    assert expected[0] in (json.JSONDecodeError, TypeError)
    for call in (Geometry.toWkt, Geometry.dumps, Geometry.swapXY, Geometry.getXY,
                 lambda v: Geometry.toWkt({"type": "GeometryCollection", "geometries": [v]})):
        assert outcome(lambda: call(make())) == expected


# Each text and the JSON text of its tokens as nested lists: a
# token that is not a JSON number gives the JSON reader's own error or value.
JSON_TOKENS = [
    ("1 2 x 4", "[[1,2],[x,4]]"),
    (",1 2 3", "[[,1],[2,3]]"),
    ("POINT (1 2e)", "[1,2e]"),
    ("POINT (.5 1.)", "[.5,1.]"),
    ("POINT (-NaN 0x10)", "[-NaN,0x10]"),
    ("LINESTRING (1 2, 3 +4)", "[[1,2],[3,+4]]"),
    ("POLYGON ((0 0, 1 0, 1 1), (01 2, 3 4, 5 6))", "[[[0,0],[1,0],[1,1]],[[01,2],[3,4],[5,6]]]"),
    ("MULTIPOLYGON (((0 0, 1 0, nan 1)))", "[[[[0,0],[1,0],[nan,1]]]]"),
    ("名 称 1 2", "[[名,称],[1,2]]"),
    ("1 \udc80", "[1,\udc80]"),
]


@pytest.mark.parametrize("text,json_text", JSON_TOKENS, ids=[t for t, _ in JSON_TOKENS])
def test_number_tokens_follow_the_json_reader(text, json_text):
    with pytest.raises(json.JSONDecodeError) as expected:
        json.loads(json_text)
    with pytest.raises(json.JSONDecodeError) as got:
        Geometry.loads(text)
    assert (got.value.msg, got.value.pos, got.value.doc) == (expected.value.msg, expected.value.pos, json_text)


def test_json_values_that_are_not_numbers_reach_float():
    # "true" and a JSON string are valid JSON: float() decides.
    assert Geometry.loads('true "2"') == g(P, [1.0, 2.0])
    with pytest.raises(ValueError, match="could not convert string to float: 'a'"):
        Geometry.loads('"a" 2')
    big = "1" * 30
    assert Geometry.loads(f"{big} 2 3 {big}") == g(LS, [[float(big), 2.0], [3.0, float(big)]])


def test_lists_are_cleaned_in_place():
    line = [[0, 0], [0, 0], [1, 1], [1, 1], [0, 0]]
    result = Geometry.loads(line)
    assert result == g(LS, [[0.0, 0.0], [1.0, 1.0], [0.0, 0.0]])
    assert result["coordinates"] is line
    assert Geometry.loads([[0, 0], [0.0, 0.0]])["coordinates"] == [[0.0, 0.0], [0.0, 0.0]]  # printed forms differ
    vertex = ["1.5", 2, 7, "m"]
    assert Geometry.loads(vertex)["coordinates"] is vertex
    assert vertex == [1.5, 2.0, 7, "m"]  # further values kept as given


@pytest.mark.parametrize("value", [
    "LINESTRING (NaN 1, NaN 1, 0.0 1, -0.0 1, 1 1, 1.0 1)",
    [[math.nan, 1], [-math.nan, 1], [0.0, 1], [-0.0, 1], [1, 1], [1.0, 1]],
], ids=["text", "list"])
def test_neighbour_duplicates_are_found_by_printed_form(value):
    # Every NaN prints alike; -0.0 and 0.0, and 1 and 1.0, do not.
    assert json.dumps(Geometry.loads(value)["coordinates"]) == "[[NaN, 1.0], [0.0, 1.0], [-0.0, 1.0], [1.0, 1.0], [1.0, 1.0]]"


def test_rings_are_closed_with_the_first_vertex_object():
    ring = [[0, 0], [1, 0], [1, 1]]
    polygon = {"type": "Polygon", "coordinates": [ring]}
    result = Geometry.loads(polygon)
    assert result is not polygon and result["coordinates"][0] is ring
    assert ring == [[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 0.0]] and ring[0] is ring[-1]
    for text in ("POLYGON ((1 2, 3 4, 5 6))", "0 0 1 0 1 1", "MULTIPOLYGON (((0 0, 1 0, 1 1)), ((5 5, 6 5, 6 6)))"):
        rings = Geometry.loads(text, 2)["coordinates"]
        rings = rings if text[0] != "M" else [r for p in rings for r in p]
        assert all(r[0] is r[-1] for r in rings)
    # The closing test compares every value of the first and last vertex.
    ring = [[0, 0, 1], [1, 0, 1], [1, 1, 1], [0, 0, 2]]
    Geometry.loads([ring])
    assert len(ring) == 5


OBJECTS_REFUSED = [
    ([1, 2], 1, "[1] should be one of [-1,0] in [code] parameter."),
    ([[1, 2], [3, 4]], None, "[None] should be one of [-1,0,1] in [code] parameter."),
    ([[[0, 0], [1, 0], [1, 1]]], 0, "[0] should be one of [-1,1,2] in [code] parameter."),
    ([[[[0, 0], [1, 0], [1, 1]]]], 1, "[1] should be one of [-1,2] in [code] parameter."),
    ([[[[[1, 2]]]]], -1, BAD_COORDS),
    ([1], -1, DIM),
    ([[1, 2], [3]], -1, DIM),
    ([[[0, 0], [1, 1], [1, 1]]], -1, FEW2),
    ({"type": "Point", "coordinates": (1, 2)}, -1, "Invalid type in [coordinates] parameter. Should be [list]"),
    ({"geometries": ({"type": "Point", "coordinates": [1, 2]},)}, -1,
     "Invalid type in [coordinates] parameter. Should be [list]"),
    ({"geometries": ["1 2"]}, -1, "Invalid type in [coordinates] parameter. Should be [dict]"),
    ({"type": "Point"}, -1, 'Invalid [coordinates] parameter. ["coordinates/geometries" not found]'),
    ({"type": "GeometryCollection", "coordinates": [1, 2]}, -1, INVALID),
    (5, -1, "[int] is not a valid type in [coordinates] parameter."),
    (1.5, -1, "[float] is not a valid type in [coordinates] parameter."),
    (None, -1, "[NoneType] is not a valid type in [coordinates] parameter."),
    ((1, 2), -1, "[tuple] is not a valid type in [coordinates] parameter."),
]


@pytest.mark.parametrize("value,code,message", OBJECTS_REFUSED, ids=[repr(v)[:40] for v, _, _ in OBJECTS_REFUSED])
def test_loads_objects_refused(value, code, message):
    with pytest.raises(Exception) as info:
        Geometry.loads(value, code)
    assert type(info.value) is Exception and str(info.value) == message


def test_codes_on_dictionaries():
    line = {"type": "LineString", "coordinates": [[1, 2], [3, 4]]}
    assert Geometry.loads(line, None)["type"] == "LineString"
    assert Geometry.loads([[[[0, 0], [1, 0], [1, 1]]]], None)["type"] == "MultiPolygon"
    collection = {"geometries": [{"coordinates": [1, 2]}, line]}
    assert Geometry.loads(collection, 2) == {
        "type": "GeometryCollection",
        "geometries": [g(P, [1.0, 2.0]), g(LS, [[1.0, 2.0], [3.0, 4.0]])],
    }


def test_interpreter_errors_propagate():
    with pytest.raises(IndexError, match="list index out of range"):
        Geometry.loads([])
    with pytest.raises(ValueError, match="could not convert"):
        Geometry.loads([["x", 1], [2, 3]])
    with pytest.raises(TypeError, match="'int' object is not subscriptable"):
        Geometry.loads([[1, 2], 3])
    with pytest.raises(TypeError, match="expected int, got bool"):
        Geometry.loads("1 2", True)
    with pytest.raises(TypeError, match=r"loads\(\) takes at least 2 positional arguments \(1 given\)"):
        Geometry.loads()
    with pytest.raises(TypeError, match=r"loads\(\) takes at most 3 positional arguments \(4 given\)"):
        Geometry.loads("1 2", -1, None)


class Point:
    """An object of another geometry library (same class name as a type)."""

    __geo_interface__ = {"type": "Polygon", "coordinates": (((0, 0), (1, 0), (1, 1)),)}


class LineString:
    pass


def test_other_geometry_objects():
    assert Geometry.loads(Point()) == g("Polygon", [[[0.0, 0.0], [1.0, 0.0], [1.0, 1.0], [0.0, 0.0]]])
    with pytest.raises(Exception, match=r"^\[LineString\] is not a valid type"):
        Geometry.loads(LineString())


def test_shapely_objects():
    shapely = pytest.importorskip("shapely")
    polygon = shapely.Polygon([(0, 0), (4, 0), (4, 4)], [[(1, 1), (2, 1), (2, 2)]])
    loaded = Geometry.loads(polygon)
    assert loaded["type"] == "Polygon" and len(loaded["coordinates"]) == 2
    collection = shapely.GeometryCollection([shapely.Point(1, 2), shapely.LineString([(0, 0), (1, 1)])])
    assert Geometry.loads(collection)["geometries"][0] == g(P, [1.0, 2.0])


def test_bad_input_never_crashes():
    depth = 100_000
    with pytest.raises(Exception, match=FEW2.replace("[", r"\[").replace("]", r"\]")):
        Geometry.loads("(" * depth + "1 2" + ")" * depth)
    with pytest.raises((RecursionError, MemoryError)):
        Geometry.loads("GEOMETRYCOLLECTION (" * depth + "POINT (1 2)" + ")" * depth)
    with pytest.raises(Exception, match="Invalid"):
        Geometry.loads("[" * depth)
    line = [[0, 0], [1, 1]]
    line.append(line)
    with pytest.raises(TypeError):
        Geometry.loads(line)
    nested = {"type": "GeometryCollection"}
    nested["geometries"] = [nested]
    for op in (Geometry.loads, Geometry.toWkt, Geometry.swapXY, Geometry.getXY):
        with pytest.raises(RecursionError):
            op(nested)
    big = "1.25 2.5," * 600_000 + "3 4"  # about 5.4 million characters
    assert len(Geometry.loads(big)["coordinates"]) == 2


def test_no_reference_leaks():
    text = "POLYGON ((0 0, 1 0, 1 1), (5 5, 6 5, 6 6))"
    calls = [
        lambda: Geometry.loads(text),
        lambda: Geometry.loads("1 2 x 4"),
        lambda: Geometry.loads([[[0, 0], [0, 0], [1, 0], [1, 1]]]),
        lambda: Geometry.loads({"type": "Circle", "coordinates": [[0, 0]]}),
        lambda: Geometry.loads('{"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1]]], "p": {"k": "\\u00e9"}}'),
        lambda: Geometry.loads('{"type": "Point", "coordinates": [1, 2],}'),
        lambda: Geometry.loads("GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (0 0, 1 x))"),
        lambda: Geometry.loads(Point()),
        lambda: Geometry.dumps({"type": {1}}),
        lambda: Geometry.dumps({"名": [1.5, None, True, (1, 2)]}),
        lambda: Geometry.dumps(text),
        lambda: Geometry.toWkt(text),
        lambda: Geometry.swapXY(text),
        lambda: Geometry.getXY(text),
    ]
    for call in calls:
        for _ in range(50):
            try:
                call()
            except Exception:
                pass
        gc.collect()
        before = (sys.getrefcount(text), len(gc.get_objects()))
        for _ in range(1000):
            try:
                call()
            except Exception:
                pass
        gc.collect()
        assert sys.getrefcount(text) == before[0]
        assert len(gc.get_objects()) <= before[1] + 10


GEOJSON_TEXTS = [
    ('{"type": "Poi\\u006et", "coordin\\u0061tes": [1, 2]}', g(P, [1.0, 2.0])),
    ('{"type": "Point", "coordinates": [0, 0], "coordinates": [1, 2]}', g(P, [1.0, 2.0])),
    (' \r\n\t{"type":"Point","coordinates":[1E2,-0.0,12345678901234567890123]}\n', g(P, [100.0, -0.0, 12345678901234567890123])),
    ('{"coordinates": [NaN, Infinity], "properties": {"名": "\\ud800\\udc00\\ud800 \\" \\/"}}', g(P, [math.nan, math.inf])),
    ('{"type": "Point", "coordinates": [1, 2], "deep": ' + "[" * 300 + "]" * 300 + "}", g(P, [1.0, 2.0])),
]


@pytest.mark.parametrize("text,expected", GEOJSON_TEXTS, ids=[
    "escapes in key and value", "repeated key keeps the last value", "white space, exponent and big int",
    "NaN, Infinity and surrogate escapes", "deep nesting beside the geometry",
])
def test_geojson_text_reads_like_the_json_reader(text, expected):
    assert repr(Geometry.loads(text)) == repr(expected)


@pytest.mark.parametrize("text", [
    '\ufeff{"type": "Point", "coordinates": [1, 2]}',
    '{"type": "Point", "coordinates": [1, 2],}',
    '{"type": "Point", "coordinates": [1, 2]} x',
    '{"type": "Point\x01", "coordinates": [1, 2]}',
    '{"type": "Point", "coordinates": [01, 2]}',
    '{"type": "\\x", "coordinates": [1, 2]}',
    "{'type': 'Point'}",
    '{"type": "Point", "coordinates": [1, 2]',
])
def test_geojson_text_errors_are_the_json_readers(text):
    with pytest.raises(json.JSONDecodeError) as expected:
        json.loads(text)
    with pytest.raises(json.JSONDecodeError) as got:
        Geometry.loads(text)
    assert (got.value.msg, got.value.pos) == (expected.value.msg, expected.value.pos)


json_numbers = st.builds(
    lambda sign, whole, frac, exp: sign + whole + frac + exp,
    st.sampled_from(["", "-"]),
    st.from_regex(r"0|[1-9][0-9]{0,25}", fullmatch=True),
    st.sampled_from([""]) | st.from_regex(r"\.[0-9]{1,25}", fullmatch=True),
    st.sampled_from([""]) | st.from_regex(r"[eE][-+]?[0-9]{1,3}", fullmatch=True),
) | st.floats(allow_nan=False).map(repr).map(lambda r: r.replace("inf", "Infinity"))


@settings(max_examples=500, deadline=None)
@given(json_numbers, json_numbers, json_numbers)
def test_number_tokens_read_as_the_json_reader_reads_them(a, b, z):
    expected = json.loads(f"[{a},{b},{z}]")
    for text in (f"{a} {b} ", f"POINT ({a} {b} {z})", f"MULTIPOINT ({a} {b}, {z} {a})"):
        got = Geometry.loads(text)["coordinates"]
        vertex = got if text[0] != "M" else got[0]
        assert repr(vertex[:2]) == repr([float(expected[0]), float(expected[1])])
    assert repr(Geometry.loads(f"POINT ({a} {b} {z})")["coordinates"][2]) == repr(expected[2])
