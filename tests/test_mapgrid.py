"""MapGrid: sheet codes from positions, code parsing, the sheet grid."""
import gc
import math
import re
import sys
import tracemalloc

import pytest
from hypothesis import given, settings, strategies as st

import vuzoduvo
from vuzoduvo import MapGrid

SCALES = [1000000, 500000, 250000, 200000, 100000, 50000, 25000, 10000, 5000, 2000, 1000, 500]
SPLIT = dict(zip(SCALES, [1, 2, 4, 6, 12, 24, 48, 96, 192, 576, 1152, 2304]))
TILDE = "\uff5e"
corner = MapGrid._MapGrid__corner1000000


def bounds(d):
    b = d["boundary"]
    return (b["north"], b["south"], b["west"], b["east"])


def refusal(fn, *args):
    with pytest.raises(Exception) as info:
        fn(*args)
    assert type(info.value) is Exception
    return str(info.value)


# ---------------------------------------------------------------- class frame

def test_class_frame():
    assert MapGrid.__mro__[1] is vuzoduvo.TarnisBase
    assert MapGrid().subscribers == {}
    assert MapGrid._MapGrid__mapcode == "ABCDEFGHIJKLMNOPQRSTUVW"
    assert MapGrid._MapGrid__mapword == "ABCD"
    assert MapGrid._MapGrid__mapword5000 == "abcd"
    assert MapGrid._MapGrid__scalecode == "BCDEFGHIJK"
    assert corner.__name__ == "__corner1000000"
    assert corner("J47") == {"longitude": 96, "latitude": 36}
    # class methods and the static method work on instances and subclasses too
    class Sub(MapGrid):
        pass
    assert Sub().map(101, 37)["new"] == "J47"
    assert Sub.parse("J47")["scale"] == 1000000
    assert list(MapGrid().grid(40, 36, 96, 102, summary=True))[0]["count"] == [2, 2]


# ---------------------------------------------------------------- map

WORKED = [
    (1000000, "J47", "J-47", (40, 36, 96, 102)),
    (500000, "J47B002002", "J-47-D", (38.0, 36.0, 99.0, 102.0)),
    (250000, "J47C003004", "J-47-[12]", (38.0, 37.0, 100.5, 102.0)),
    (200000, "J-47-(30)", "J-47-(30)", (37.33333333333333, 36.666666666666664, 101.0, 102.0)),
    (100000, "J47D009011", "J-47-107", (37.333333333333336, 37.0, 101.0, 101.5)),
    (50000, "J47E018021", "J-47-107-C", (37.166666666666664, 37.0, 101.0, 101.25)),
    (25000, "J47F036041", "J-47-107-C-3", (37.083333333333336, 37.0, 101.0, 101.125)),
    (10000, "J47G072081", "J-47-107-(57)", (37.041666666666664, 37.0, 101.0, 101.0625)),
    (5000, "J47H144161", "J-47-107-(57)-c", (37.020833333333336, 37.0, 101.0, 101.03125)),
    (2000, "J47I432481", "J-47-107-(57)-c-7", (37.00694444444444, 37.0, 101.0, 101.01041666666667)),
    (1000, "J47J08640961", "J-47-107-(57)-c-7-3", (37.00347222222222, 37.0, 101.0, 101.00520833333333)),
    (500, "J47K17281921", "J-47-107-(57)-c-7-3-3", (37.001736111111114, 37.0, 101.0, 101.00260416666667)),
]


@pytest.mark.parametrize("scale,new,old,expected", WORKED, ids=[str(w[0]) for w in WORKED])
def test_worked_example(scale, new, old, expected):
    r = MapGrid.map(101, 37, scale)
    assert list(r) == ["new", "old", "boundary"]
    assert list(r["boundary"]) == ["north", "south", "west", "east"]
    assert (r["new"], r["old"]) == (new, old)
    assert bounds(r) == expected
    number_type = int if scale == 1000000 else float
    assert all(type(v) is number_type for v in bounds(r))
    for code in (new, old):
        p = MapGrid.parse(code)
        assert list(p) == ["scale", "boundary"]
        assert p["scale"] == scale
        assert bounds(p) == expected
        assert all(type(v) is number_type for v in bounds(p))


MAP_CASES = [
    # (longitude, latitude, scale) -> new, old, bounds (None: not checked)
    ((101, 37, 1000000), "J47", "J-47", (40, 36, 96, 102)),
    ((102, 37, 1000000), "J48", "J-48", None),                 # meridian: eastern zone
    ((101, 40, 1000000), "K47", "K-47", None),                 # parallel: northern sheet
    ((101, 38, 500000), "J47B001002", "J-47-B", None),         # internal parallel: northern row
    ((101, -37, 1000000), "SJ47", "SJ-47", (-36, -40, 96, 102)),
    ((101, -37, 500000), "SJ47B001002", "SJ-47-B", (-36.0, -38.0, 99.0, 102.0)),
    ((-0.5, 0, 1000000), "A30", "A-30", None),
    ((-180, 0, 1000000), "A01", "A-01", None),
    ((0, 89, 1000000), "W31", "W-31", (92, 88, 0, 6)),         # beyond the pole, as computed
    ((0, -0.0, 1000000), "A31", "A-31", (4, 0, 0, 6)),         # -0.0 is northern
    ((96.45, 39.99, 10000), "J47G001008", "J-47-1-(8)", None),  # eastern column numbers
    ((96.99, 39.99, 2000), "J47I002096", "J-47-2-(8)-b-6", None),
    ((101.0053, 37.0001, 1000), "J47J08640962", "J-47-107-(57)-c-7-4", None),
    ((101, 37, 200000), "J-47-(30)", "J-47-(30)", None),
]


@pytest.mark.parametrize("args,new,old,expected", MAP_CASES, ids=[str(c[0]) for c in MAP_CASES])
def test_map_cases(args, new, old, expected):
    r = MapGrid.map(*args)
    assert (r["new"], r["old"]) == (new, old)
    if expected is not None:
        assert bounds(r) == expected


def test_map_arguments():
    assert MapGrid.map(101, 37) == MapGrid.map(101, 37, 1000000)
    assert MapGrid.map(latitude=37, longitude=101, scale=500) == MapGrid.map(101, 37, 500)

    class Degrees:
        def __float__(self):
            return 101.0
    assert MapGrid.map(Degrees(), 37)["new"] == "J47"


@pytest.mark.parametrize("call", [
    lambda: MapGrid.map(101.3, 37.2), lambda: MapGrid.map(101.3, -37.2),
    lambda: MapGrid.parse("J47"), lambda: MapGrid.parse(" sj-47 "), lambda: MapGrid.parse("J47K17281921"),
], ids=["map north", "map south", "parse new", "parse old", "parse 1:500"])
def test_results_are_fresh_objects(call):
    # Sheets at 1:1,000,000 and scale numbers are kept between calls: every
    # result must still be a new dictionary that the caller may change freely.
    first = call()
    expected = {k: dict(v) if isinstance(v, dict) else v for k, v in first.items()}
    second = call()
    assert second == expected and second is not first and second["boundary"] is not first["boundary"]
    first["boundary"]["north"] = "changed"
    first["boundary"].clear()
    first.clear()
    third = call()
    assert third == expected
    assert [type(v) for v in third["boundary"].values()] == [type(v) for v in expected["boundary"].values()]


# Positions whose row or column formula falls outside 1..N, the southern
# multiples of 4, and positions within a rounding step of a parent edge: each
# code names a real sheet, the one whose bounds are returned.
EDGE_CASES = [
    ((101, -1e-17, 500), "SA47K00011921", "SA-47-11-(1)-a-1-1-1"),
    ((-1e-17, 37, 500), "J30K17282304", "J-30-108-(64)-d-9-4-4"),
    ((-5e-324, 37, 500), "J31K17280001", "J-31-97-(57)-c-7-3-3"),
    ((101, -36, 500000), "SJ47B001002", "SJ-47-B"),
    ((101, -36, 500), "SJ47K00011921", "SJ-47-11-(1)-a-1-1-1"),
    ((101, -88, 100000), "SW47D001011", "SW-47-11"),
    ((101, 39.99999999999999, 500), "J47K00011921", "J-47-11-(1)-a-1-1-1"),
    ((-48.00000000000001, 37, 200000), "J-22-(30)", "J-22-(30)"),
    ((-136.32291666666674, 1.5416666666666665, 2000), "A08I355161", "A-08-88-(27)-b-2"),
]


@pytest.mark.parametrize("args,new,old", EDGE_CASES, ids=[str(c[0]) for c in EDGE_CASES])
def test_edge_positions_name_the_returned_sheet(args, new, old):
    r = MapGrid.map(*args)
    assert (r["new"], r["old"]) == (new, old)
    for code in (new, old):
        p = MapGrid.parse(code)
        assert (p["scale"], bounds(p)) == (args[2], bounds(r))


MAP_REFUSALS = [
    ((181, 95), "[181.0] should be between [-180 ～ +180] in [longitude] parameter."),
    ((0, 95), "[95.0] should be between [-90 ～ +90] in [latitude] parameter."),
    ((math.nan, 0), "[nan] should be between [-180 ～ +180] in [longitude] parameter."),
    ((0, -math.inf), "[-inf] should be between [-90 ～ +90] in [latitude] parameter."),
    ((180, 0), "Invalid [code] parameter."),             # zone 61 names no sheet
    ((180, 0, 7), "Invalid [code] parameter."),          # reported before the scale
    ((101, 37, 0), "[0] Should be one of [1000000, 500000, 250000, 200000, 100000, 50000, 25000, "
                   "10000, 5000, 2000, 1000, 500] in [scale] parameter."),
    ((101, 37, -10**40), "[-10000000000000000000000000000000000000000] Should be one of [1000000, 500000, "
                         "250000, 200000, 100000, 50000, 25000, 10000, 5000, 2000, 1000, 500] in [scale] parameter."),
    ((181, 37, 10**40), "[181.0] should be between [-180 ～ +180] in [longitude] parameter."),
]


@pytest.mark.parametrize("args,message", MAP_REFUSALS, ids=[str(c[0]) for c in MAP_REFUSALS])
def test_map_refusals(args, message):
    assert refusal(MapGrid.map, *args) == message.replace("～", TILDE)


@pytest.mark.parametrize("args", [(101, 37, 500.0), (101, 37, True), ("101", 37), (101, None), (101,)],
                         ids=["float scale", "bool scale", "str longitude", "None latitude", "missing"])
def test_map_type_errors(args):
    with pytest.raises(TypeError):
        MapGrid.map(*args)


# ---------------------------------------------------------------- parse

PARSE_CASES = [
    ("j47d009011", 100000, (37.333333333333336, 37.0, 101.0, 101.5)),
    ("NJ47", 1000000, (40, 36, 96, 102)),
    ("SJ47", 1000000, (-36, -40, 96, 102)),
    ("S47", 1000000, (76, 72, 96, 102)),                  # row letter S, northern
    ("J-47B002002", 500000, (38.0, 36.0, 99.0, 102.0)),
    ("J47-D", 500000, (38.0, 36.0, 99.0, 102.0)),
    (" \tJ47\u3000", 1000000, (40, 36, 96, 102)),
    ("J 47 b 002 002", 500000, (38.0, 36.0, 99.0, 102.0)),
    ("J-47-107-c", 50000, (37.166666666666664, 37.0, 101.0, 101.25)),
    ("J-47-107-(57)-C-7-3-3", 500, (37.001736111111114, 37.0, 101.0, 101.00260416666667)),
    ("J-47-107-(57)-c-7-3-3-9", 500, (37.001736111111114, 37.0, 101.0, 101.00260416666667)),
    ("J-47-107-(8)", 10000, (37.33333333333333, 37.291666666666664, 101.4375, 101.5)),
    ("J-47-107-(57)-c-9", 2000, (37.00694444444444, 37.0, 101.02083333333333, 101.03125)),
    ("J-47-[١٢]", 250000, (38.0, 37.0, 100.5, 102.0)),       # Unicode digits read by value
    ("J47B００２００２", 500000, (38.0, 36.0, 99.0, 102.0)),
    ("\u017fJ47", 1000000, (-36, -40, 96, 102)),             # long s upper-cases to S
    ("title\n\n  J-47-107 \t\nJ48", 100000, (37.333333333333336, 37.0, 101.0, 101.5)),
    ("J48\nJ-47", 1000000, (40, 36, 96, 102)),               # the old form is searched first
    ("x\r\nJ47\r\n", 1000000, (40, 36, 96, 102)),
]


@pytest.mark.parametrize("code,scale,expected", PARSE_CASES, ids=[repr(c[0]) for c in PARSE_CASES])
def test_parse_cases(code, scale, expected):
    p = MapGrid.parse(code)
    assert (p["scale"], bounds(p)) == (scale, expected)


PARSE_REFUSALS = [
    ("J61", "Unable to recognize [code] parameter."),
    ("X47", "Unable to recognize [code] parameter."),
    ("J4", "Unable to recognize [code] parameter."),
    ("J47X", "Invalid [code] parameter."),
    ("*J47", "Invalid [code] parameter."),
    ("\u212a47", "Invalid [code] parameter."),             # Kelvin sign: no row letter
    ("\u013047", "Invalid [code] parameter."),
    ("J47B000001", "[000 001] should be greater than 0 in [code] parameter."),
    ("J47B003001", "[003] should be between [1～2] in [code] parameter."),
    ("J47B001003", "[003] should be between [1～2] in [code] parameter."),
    ("J47K23052000", "[2305] should be between [1～2304] in [code] parameter."),
    ("J47J20001000", "[2000] should be between [1～1152] in [code] parameter."),
    ("J47\u212a00010001", "[\u212a] should be one of [BCDEFGHIJK] in [code] parameter."),
    ("J47B٠٠٣001", "[٠٠٣] should be between [1～2] in [code] parameter."),
    ("J-47-[17]", "[17] should be between [1～16] in [code] parameter."),
    ("J-47-[00]", "[00] should be between [1～16] in [code] parameter."),
    ("J-47-(37)", "[37] should be between [1～36] in [code] parameter."),
    ("J-47-145", "[145] should be between [1～144] in [code] parameter."),
    ("J-47-107-(65)", "[65] should be between [1～64] in [code] parameter."),
    ("J-47-107-C-5", "[J-47-107-C-5] should be between [1～4] in [code] parameter."),
    (" J-47-107-C-x\n", "[ J-47-107-C-x\n] should be between [1～4] in [code] parameter."),
    ("J-47-107-C-\ud800", "[J-47-107-C-\ud800] should be between [1～4] in [code] parameter."),
    ("J-47-107-E", "Invalid [code] parameter."),
    ("J-47-107 notes", "Invalid [code] parameter."),
    ("J-47-107-(57)-e", "Invalid [code] parameter."),
    ("J-47-107-(57)-c-0", "Invalid [code] parameter."),
    ("J-47-107-(57)-c-7-5", "Invalid [code] parameter."),
]


@pytest.mark.parametrize("code,message", PARSE_REFUSALS, ids=[repr(c[0]) for c in PARSE_REFUSALS])
def test_parse_refusals(code, message):
    assert refusal(MapGrid.parse, code) == message.replace("～", TILDE)


HOSTILE = {
    "empty": "",
    "NUL": "\x00",
    "NUL inside": "J4\x007",
    "NUL after": "J47\x00",
    "very long": "J47B" + "0" * 200_000,
    "many lines": "\n" * 200_000 + "x",
    "many blank lines then code": " \n" * 100_000 + "J47",
    "mixed scripts": "Ĵ47 图幅 J-47-107-(57)-ç-7",
    "surrogates": "\ud800J47\udfff",
    "astral": "\U0001F5FA J47 \U0001D7D8",
    "only spaces": "\u2028\u2029\x1c\x85\u3000",
}


@pytest.mark.parametrize("code", list(HOSTILE.values()), ids=list(HOSTILE))
def test_hostile_codes_never_crash(code):
    for fn in (MapGrid.parse, corner):
        try:
            r = fn(code)
        except Exception as e:
            assert type(e) is Exception
        else:
            assert type(r) is dict


@pytest.mark.parametrize("code", [None, b"J47", 47, bytearray(b"J47")], ids=["None", "bytes", "int", "bytearray"])
def test_parse_type_errors(code):
    with pytest.raises(TypeError):
        MapGrid.parse(code)
    with pytest.raises(TypeError):
        corner(code)


# The 1:1,000,000 lookup follows the interpreter's own pattern matching
# (case folding, Unicode white space, line starts).
CORNER_PATTERN = re.compile(r"^[\s]*([NS]?)[\s]*([A-W]{1})[\s]*[-]?[\s]*(([1-5][0-9])|(0[1-9])|(60))", re.I | re.M)


def corner_model(code):
    m = CORNER_PATTERN.search(code)
    letter = m.group(2).upper() if m else None
    if not m or letter not in "ABCDEFGHIJKLMNOPQRSTUVW":
        return None
    lat0 = "ABCDEFGHIJKLMNOPQRSTUVW".index(letter) * 4
    if m.group(1).upper() == "S":
        lat0 = -(lat0 + 4)
    return {"longitude": (int(m.group(3)) - 1) * 6 - 180, "latitude": lat0}


CODE_ALPHABET = st.sampled_from(list("NSnsJjKkIiWw0123456-*\n\r \t") +
                                ["\u3000", "\u2028", "\x85", "\u017f", "\u0130", "\u0131", "\u212a", "٣", "X"])


@settings(max_examples=400, deadline=None)
@given(st.lists(CODE_ALPHABET, max_size=14).map("".join))
def test_corner_agrees_with_pattern_matching(code):
    expected = corner_model(code)
    if expected is None:
        assert refusal(corner, code) == "Invalid [code] parameter."
    else:
        assert corner(code) == expected


def outcome(code):
    try:
        r = MapGrid.parse(code)
    except Exception as e:
        return type(e), str(e)
    return r, [type(v) for v in r["boundary"].values()]


@st.composite
def plain_codes(draw):
    """Codes shaped like map()'s new codes, valid or a little off."""
    head = draw(st.sampled_from(["", "N", "S", "n", "s"])) + draw(st.sampled_from("AJSNWXjsnw"))
    zone = draw(st.sampled_from(["01", "09", "10", "47", "60", "00", "61", "4"]))
    letter = draw(st.sampled_from("BCDEFGHIJKAbkL"))
    width = draw(st.sampled_from([3, 4, 3 if letter.upper() in "BCDEFGHI" else 4]))
    digits = st.integers(0, 10 ** width - 1).map(lambda v: f"{v:0{width}d}")
    small = st.integers(0, 3).map(lambda v: f"{v:0{width}d}")
    row, col = draw(st.one_of(digits, small)), draw(st.one_of(digits, small))
    return head + zone + draw(st.sampled_from(["", letter + row + col]))


@settings(max_examples=1500, deadline=None)
@given(plain_codes())
def test_plain_new_codes_read_as_with_blanks(code):
    # Codes without blanks take a direct reader; blanks around the code send it
    # through the general scanner, which must agree, refusals included.
    assert outcome(code) == outcome(" " + code + "\t")


# ---------------------------------------------------------------- round trip

@st.composite
def positions(draw):
    scale = draw(st.sampled_from(SCALES))
    n = SPLIT[scale]
    kind = draw(st.sampled_from(["anywhere", "edge", "near edge"]))
    if kind == "anywhere":
        lon = draw(st.floats(-180, 180))
        lat = draw(st.floats(-90, 90))
    else:
        lat = draw(st.integers(-23, 22)) * 4 + draw(st.integers(0, n)) * 4.0 / n
        lon = draw(st.integers(-30, 29)) * 6 + draw(st.integers(0, n)) * 6.0 / n
        if kind == "near edge":
            lat += draw(st.integers(-3, 3)) * math.ulp(lat)
            lon += draw(st.integers(-3, 3)) * math.ulp(lon)
        lat = max(-90.0, min(90.0, lat))
        lon = max(-180.0, min(179.99999999999997, lon))
    if lon == 180.0:
        lon = -180.0
    return lon, lat, scale


@settings(max_examples=3000, deadline=None)
@given(positions())
def test_parse_of_both_codes_returns_the_mapped_sheet(position):
    lon, lat, scale = position
    r = MapGrid.map(lon, lat, scale)
    north, south, west, east = bounds(r)
    assert south - 1e-9 <= lat <= north + 1e-9
    assert west - 1e-9 <= lon <= east + 1e-9
    for code in (r["new"], r["old"]):
        p = MapGrid.parse(code)
        assert (p["scale"], bounds(p)) == (scale, bounds(r)), code


# ---------------------------------------------------------------- grid

def lines(north, south, west, east, *rest):
    return [(g["remarks"], g["coordinates"], g["scale"]) for g in MapGrid.grid(north, south, west, east, *rest)]


GRID_CASES = [
    ((40, 36, 96, 102), [
        ("longitude", [[96.0, 36.0], [96.0, 40.0]], 1000000),
        ("longitude", [[102.0, 36.0], [102.0, 40.0]], 1000000),
        ("latitude", [[96.0, 36.0], [102.0, 36.0]], 1000000),
        ("latitude", [[96.0, 40.0], [102.0, 40.0]], 1000000)]),
    ((37.5, 36.2, 97, 101), []),
    ((38, 36, 96, 102, 6), [
        ("longitude", [[96.0, 36.0], [96.0, 38.0]], 500000),
        ("longitude", [[99.0, 36.0], [99.0, 38.0]], 500000),
        ("longitude", [[102.0, 36.0], [102.0, 38.0]], 500000),
        ("latitude", [[96.0, 36.0], [102.0, 36.0]], 500000),
        ("latitude", [[96.0, 38.0], [102.0, 38.0]], 500000)]),
    ((0.5, -0.5, -0.7, 0.7, 7), [                       # clipped to the rectangle; no -0.0
        ("longitude", [[0.0, -0.5], [0.0, 0.5]], 250000),
        ("latitude", [[-0.7, 0.0], [0.7, 0.0]], 250000)]),
    ((-0.0, -1.0, 0, 1.5, 7), [
        ("longitude", [[0.0, -1.0], [0.0, 0.0]], 250000),
        ("longitude", [[1.5, -1.0], [1.5, 0.0]], 250000),
        ("latitude", [[0.0, -1.0], [1.5, -1.0]], 250000),
        ("latitude", [[0.0, 0.0], [1.5, 0.0]], 250000)]),
    ((1, 1, 5, 5, 8), [("longitude", [[5.0, 1.0], [5.0, 1.0]], 200000)]),   # equal bounds pass
]


@pytest.mark.parametrize("args,expected", GRID_CASES, ids=[str(c[0]) for c in GRID_CASES])
def test_grid_lines(args, expected):
    got = lines(*args)
    assert got == expected
    for _, coords, _ in got:
        assert all(math.copysign(1, v) > 0 or v != 0 for p in coords for v in p)


def test_grid_item_shape():
    items = list(MapGrid.grid(40, 36, 96, 102))
    assert list(items[0]) == ["remarks", "type", "coordinates", "scale"]
    assert all(g["type"] == "LineString" for g in items)
    assert all(type(v) is float for g in items for p in g["coordinates"] for v in p)
    # the items are GeoJSON LineString geometries for the geometry loader
    assert vuzoduvo.Geometry.loads(items[0]) == {"type": "LineString", "coordinates": [[96.0, 36.0], [96.0, 40.0]]}
    # every item and list is a new object
    assert items[0]["coordinates"] is not items[1]["coordinates"]
    items[0]["coordinates"][0].append(1)
    assert len(list(MapGrid.grid(40, 36, 96, 102))[0]["coordinates"][0]) == 2


def test_grid_edge_line_follows_accumulated_addition():
    # east is 10 sheet widths exactly, but ten additions of the width overshoot
    # it: the meridian on the east edge is not produced.
    east = 0.026041666666666664
    got = lines(0.0, 0.0, 0.0, east, 16)
    meridians = [c[0][0] for r, c, _ in got if r == "longitude"]
    assert len(meridians) == 10 and meridians[-1] == 0.0234375
    assert list(MapGrid.grid(0.0, 0.0, 0.0, east, 16, True)) == [
        {"count": [10, 1], "step": [0.0026041666666666665, 0.001736111111111111], "scale": 500}]


SUMMARY_CASES = [
    ((40, 36, 96, 102), {"count": [2, 2], "step": [6.0, 4.0], "scale": 1000000}),
    ((37.5, 36.2, 97, 101), {"count": [2, 2], "step": [6.0, 4.0], "scale": 1000000}),
    ((38, 36, 96, 102, 6), {"count": [3, 2], "step": [3.0, 2.0], "scale": 500000}),
    ((37.1, 37.0, 101.0, 101.1, 16), {"count": [40, 58], "step": [0.0026041666666666665, 0.001736111111111111],
                                      "scale": 500}),
]


@pytest.mark.parametrize("args,expected", SUMMARY_CASES, ids=[str(c[0]) for c in SUMMARY_CASES])
def test_grid_summary(args, expected):
    assert list(MapGrid.grid(*args, summary=True)) == [expected]


@pytest.mark.parametrize("zoom,scale", [(20, 500), (16, 500), (15, 1000), (14, 2000), (13, 5000), (12, 10000),
                                        (11, 25000), (10, 50000), (9, 100000), (8, 200000), (7, 250000),
                                        (6, 500000), (5, 1000000), (0, 1000000), (-3, 1000000),
                                        (10**30, 500), (-10**30, 1000000)])
def test_grid_zoom_table(zoom, scale):
    assert next(MapGrid.grid(1, 0, 0, 1, zoom, 1))["scale"] == scale


GRID_REFUSALS = [
    ((91, 0, 0, 1), "[91.0] should be between [-90 ～ +90] in [north] parameter."),
    ((math.nan, 0, 0, 1), "[nan] should be between [-90 ～ +90] in [north] parameter."),
    ((1, -90.5, 0, 1), "[-90.5] should be between [-90 ～ +90] in [south] parameter."),
    ((1, 2, 500, 1), "[north:1.0] should be greater than [south:2.0] in parameters."),
    ((1, 0, -181, 1), "[-181.0] should be between [-180 ～ +180] in [west] parameter."),
    ((1, 0, 0, math.inf), "[inf] should be between [-180 ～ +180] in [east] parameter."),
    ((1, 0, 2, 1), "[east:1.0] should be greater than [west:2.0] in parameters."),
]


@pytest.mark.parametrize("args,message", GRID_REFUSALS, ids=[str(c[0]) for c in GRID_REFUSALS])
def test_grid_refusals_on_first_item(args, message):
    g = MapGrid.grid(*args)          # nothing is checked at the call
    assert refusal(next, g) == message.replace("～", TILDE)
    with pytest.raises(StopIteration):
        next(g)                      # the failure finished the generator


def test_grid_generator_protocol():
    g = MapGrid.grid(40, 36, 96, 102)
    assert iter(g) is g
    with pytest.raises(TypeError, match="can't send non-None value to a just-started generator"):
        g.send(1)
    assert g.send(None)["coordinates"] == [[96.0, 36.0], [96.0, 40.0]]
    assert g.send("ignored")["coordinates"] == [[102.0, 36.0], [102.0, 40.0]]
    with pytest.raises(KeyError):
        g.throw(KeyError("stop"))
    with pytest.raises(StopIteration):
        next(g)
    g = MapGrid.grid(40, 36, 96, 102)
    next(g)
    assert g.close() is None
    assert list(g) == []
    g = MapGrid.grid(40, 36, 96, 102, summary=True)
    next(g)
    assert list(g) == []             # resuming after the summary finishes it


def test_grid_summary_truth_is_tested_lazily():
    calls = []

    class Flag:
        def __bool__(self):
            calls.append(1)
            return True
    g = MapGrid.grid(40, 36, 96, 102, summary=Flag())
    assert calls == []
    assert next(g)["count"] == [2, 2] and calls == [1]

    class Broken:
        def __bool__(self):
            raise ValueError("no truth")
    with pytest.raises(ValueError, match="no truth"):
        next(MapGrid.grid(40, 36, 96, 102, summary=Broken()))
    # the range checks come before the truth test
    assert refusal(next, MapGrid.grid(91, 36, 96, 102, summary=Broken())).startswith("[91.0]")


@pytest.mark.parametrize("args,kwargs", [((40, 36, 96, 102, 6.0), {}), ((40, 36, 96, 102, True), {}),
                                         ((40, "36", 96, 102), {}), ((40, 36, 96), {}),
                                         ((40, 36, 96, 102), {"zoom": None}), ((40, 36, 96, 102), {"level": 1})],
                         ids=["float zoom", "bool zoom", "str bound", "missing east", "None zoom", "unknown keyword"])
def test_grid_type_errors_at_the_call(args, kwargs):
    with pytest.raises(TypeError):
        MapGrid.grid(*args, **kwargs)


def test_grid_is_lazy_over_a_large_box():
    g = MapGrid.grid(90, -90, -180, 180, 16)
    first = [next(g) for _ in range(3)]
    assert [f["coordinates"][0][0] for f in first] == [-180.0, -179.99739583333334, -179.99479166666669]


# ---------------------------------------------------------------- leaks

def test_hot_entry_points_do_not_leak():
    code = "J-47-107-(57)-c-7-3-3"
    lon, lat = 101.0, 37.0

    def work():
        for _ in range(2000):
            MapGrid.map(lon, lat, 500)
            MapGrid.parse(code)
            corner(code)
            for _ in MapGrid.grid(37.01, 37.0, 101.0, 101.01, 16):
                pass
            try:
                MapGrid.parse("J-47-107-C-5")
            except Exception:
                pass
    work()
    refs = (sys.getrefcount(code), sys.getrefcount(lon))
    gc.collect()
    objects = len(gc.get_objects())
    tracemalloc.start()
    grown = []
    for _ in range(2):
        # A leak grows in every round. A table of the interpreter's that was
        # made before tracing started (the interned strings, say) may be
        # rebuilt in one round: tracing sees the new table but not the old
        # one freed.
        before = tracemalloc.get_traced_memory()[0]
        work()
        gc.collect()
        grown.append(tracemalloc.get_traced_memory()[0] - before)
    tracemalloc.stop()
    assert (sys.getrefcount(code), sys.getrefcount(lon)) == refs
    assert len(gc.get_objects()) <= objects + 10
    assert min(grown) < 64 * 1024, grown
