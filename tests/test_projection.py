"""Projection: ellipsoid table, angles, zones, the four projections, geodesics."""
import dataclasses
import gc
import math
import sys

import pytest
from hypothesis import given, settings, strategies as st

from vuzoduvo import Projection as P

LON = "Invalid [longitude: {}] parameter. Should be between -180 and +180."
LAT = "Invalid [latitude: {}] parameter. Should be between -90 and +90."
CM = "Invalid [centralMeridian: {}] parameter. Should be between -180 and +180."


def refusal(call):
    """(exception type name, message) of a refused call."""
    with pytest.raises(BaseException) as info:
        call()
    return type(info.value).__name__, str(info.value)


def interpreter_error(call):
    """What the interpreter itself raises for one operation."""
    try:
        call()
    except Exception as e:  # noqa: BLE001 - the error is the point
        return type(e).__name__, str(e)
    raise AssertionError("the operation did not fail")


# ---- class frame, CRS, datum ----

def test_record_type_and_table():
    assert dataclasses.is_dataclass(P.CRS)
    assert P.CRS.__qualname__ == "Projection.CRS"
    assert [f.name for f in dataclasses.fields(P.CRS)] == ["a", "f", "name", "spheroid", "datum"]
    assert list(P.datum) == [1954, "beijing", "peking", "beijing1954", 1980, "xian", "xi'an", "xi an", "xian1980",
                             1984, "wgs", "wgs84", "wgs1984", 2000, "cgcs", "cgcs2000"]
    assert repr(P.datum[1954]) == ("Projection.CRS(a=6378245.0, f=0.003352329869259135, "
                                   "name='1954 Beijing coordinate system', spheroid='Krassowsky 1940', "
                                   "datum='Krassowsky_1940')")
    assert [repr(P.datum[c].f) for c in (1980, 1984, 2000)] == [
        "0.0033528131778969143", "0.0033528106647474805", "0.003352810681182319"]
    assert P.datum["xi an"] is P.datum[1980] and P.datum["cgcs2000"] is P.datum[2000]
    assert P.datum[1984] == P.CRS(6378137.0, 1 / 298.257223563, "1984 International geodetic coordinate system",
                                  "WGS 84", "WGS_1984")
    assert "Beijing" not in P.datum and "wgs " not in P.datum
    assert P().subscribers == {} and P().zone(117.0) == 20


def test_operations_read_the_shared_records_at_each_call():
    record = P.datum["wgs"]
    saved = record.a
    try:
        record.a = 1.0
        assert P.webMercator(x=1.0, y=0.0) == (math.degrees(1.0), 0.0)
    finally:
        record.a = saved
    assert P.webMercator(x=20037508.342789244, y=0.0) == (180.00000000000003, 0.0)


def test_ellipsoid_selection_rules():
    # The conics take any int key of the table; Gauss–Krüger only its four codes.
    P.datum[7] = P.CRS(1.0, 0.0, "unit sphere", "unit", "unit")
    try:
        assert P.albers(longitude=0.0, latitude=0.0, crs=7) == (0.0, 0.0)
        assert refusal(lambda: P.gaussKruger(longitude=0.0, latitude=0.0, crs=7)) == (
            "Exception", "Invalid [crs] parameter.")
        assert refusal(lambda: P.geodesics((0.0, 0.0), (1.0, 0.0), crs=8)) == ("KeyError", "8")
    finally:
        del P.datum[7]
    assert refusal(lambda: P.lambert(longitude=0.0, latitude=0.0, crs=7)) == ("Exception", "Invalid [crs] parameter.")


def test_operations_call_each_other_through_the_class():
    class ZoneShifted(P):
        @classmethod
        def zone(cls, longitude, zoneCode=6):
            return 21

    class MeridianShifted(P):
        @classmethod
        def centralMeridian(cls, longitude=None, zone=None, zoneCode=6):
            return 123.0

    class Odd(P):
        @classmethod
        def zone(cls, longitude, zoneCode=6):
            return "20"

    assert ZoneShifted.centralMeridian(117.0) == 123.0
    assert MeridianShifted.gaussKruger(longitude=117.0, latitude=30.0) == P.gaussKruger(
        longitude=117.0, latitude=30.0, centralMeridian=123.0)
    assert refusal(lambda: Odd.centralMeridian(117.0)) == ("TypeError", "Expected int, got str")


# ---- angle ----

ANGLE_CASES = [
    (dict(deg=120.5), "120°30′0.0″"),
    (dict(deg=-0.5), "-0°30′0.0″"),
    (dict(deg="33.25度"), "33°15′0.0″"),
    (dict(deg=117.123456), "117°7′24.441600000016024″"),
    (dict(deg=117.123456, digit=2), "117°7′24.44″"),
    (dict(deg=117.123456, digit="-2"), "117°7′24.44″"),  # |int(digit)|
    (dict(deg=359.9999999999, digit=2), "359°59′60.0″"),  # carry before rounding
    (dict(deg=" +12.5 °\u3000"), "12°30′0.0″"),
    (dict(deg=0.125, dms="x"), "0°7′30.0″"),  # deg takes precedence
    (dict(dms="120°30′"), 120.5),
    (dict(dms="1203000"), 120.5),
    (dict(dms="120度30分"), 120.5),
    (dict(dms="1203030.5"), 120.50847222222222),
    (dict(dms="-120.5"), -120.5),
    (dict(dms=" -33°15′ "), -33.25),
    (dict(dms="120度30分15.5秒", digit=4), 120.5043),
    (dict(dms=120), 120.0),
    (dict(dms="1206000"), 121.0),
    (dict(dms="120°60′"), 121.0),
    (dict(dms=""), 0.0),
    (dict(dms="١٢°٣′"), 12.05),  # any decimal digits in the symbol notation
    (dict(dms="30″", digit=10**30), 0.008333333333333333),
]


@pytest.mark.parametrize("kwargs,want", ANGLE_CASES, ids=[repr(k) for k, _ in ANGLE_CASES])
def test_angle(kwargs, want):
    got = P.angle(**kwargs)
    assert type(got) is type(want) and repr(got) == repr(want)


ANGLE_REFUSALS = [
    (dict(deg=365.5), "[365.5] should be between [-360 ～ +360] in [deg] parameter."),
    (dict(deg=400), "Invalid [deg] parameter."),
    (dict(deg=1e-07), "Invalid [deg] parameter."),
    (dict(deg="x", digit="y"), "Invalid [deg] parameter."),  # the text is read before digit
    (dict(), "Invalid parameter."),
    (dict(deg=None, dms=None, digit=3), "Invalid parameter."),
    (dict(dms="3650000"), "[3650000] should be between [-360 ～ +360] in [dms] parameter."),
    (dict(dms="x"), "Invalid [dms] parameter."),
    (dict(dms="1206100"), "Invalid [dms] parameter."),
    (dict(dms="12\ud800"), "Invalid [dms] parameter."),  # a lone surrogate matches nothing
]


@pytest.mark.parametrize("kwargs,message", ANGLE_REFUSALS, ids=[repr(k) for k, _ in ANGLE_REFUSALS])
def test_angle_refusals(kwargs, message):
    assert refusal(lambda: P.angle(**kwargs)) == ("Exception", message)


def test_angle_digit_goes_through_int():
    assert refusal(lambda: P.angle(12.5, digit="two")) == interpreter_error(lambda: int("two"))
    assert refusal(lambda: P.angle(dms="12.5", digit=[])) == interpreter_error(lambda: int([]))
    assert P.angle(dms="0.123456", digit=2.9) == 0.12


# ---- zones ----

ZONE_CASES = [
    ((117.0,), 20), ((120.0,), 21), ((0.0,), 1), ((-0.1,), 60), ((-180.0,), 31), ((180.0,), 31),
    ((118.5, 3), 40), ((0.0, 3), 1), ((1.4, 3), 1), ((-1.0, 3), 120), ((180.0, 3), 60), ((117.0, 5), 20),
    ((117,), 20), ((-0.0,), 1),
]


@pytest.mark.parametrize("args,want", ZONE_CASES, ids=[repr(a) for a, _ in ZONE_CASES])
def test_zone(args, want):
    assert P.zone(*args) == want


CM_CASES = [
    (dict(longitude=117.3), 117.0), (dict(zone=31), -177.0), (dict(zone=60), -3.0),
    (dict(zone=40, zoneCode=3), 120), (dict(longitude=118.5, zoneCode=3), 120), (dict(zone=61, zoneCode=3), -177),
    (dict(zone=120, zoneCode=3), 0), (dict(zone=20, zoneCode=5), 117.0), (dict(longitude=None, zone=20), 117.0),
]


@pytest.mark.parametrize("kwargs,want", CM_CASES, ids=[repr(k) for k, _ in CM_CASES])
def test_central_meridian(kwargs, want):
    got = P.centralMeridian(**kwargs)
    assert type(got) is type(want) and got == want


@pytest.mark.parametrize("call,error", [
    (lambda: P.zone(200.0), ("Exception", LON.format(200.0))),
    (lambda: P.zone(-181), ("Exception", LON.format(-181.0))),
    (lambda: P.zone(math.nan), ("Exception", LON.format("nan"))),
    (lambda: P.centralMeridian(zone=0), ("Exception", "Invalid [zone: 0] parameter. Should be between 1 and 60.")),
    (lambda: P.centralMeridian(zone=121, zoneCode=3),
     ("Exception", "Invalid [zone: 121] parameter. Should be between 1 and 120.")),
    (lambda: P.centralMeridian(zone=10**30),
     ("Exception", f"Invalid [zone: {10**30}] parameter. Should be between 1 and 60.")),
    (lambda: P.centralMeridian(), ("Exception", "Invalid [zone] parameter.")),
    (lambda: P.centralMeridian(200.0, zone=99), ("Exception", LON.format(200.0))),
    (lambda: P.zone(117, 3.0), ("TypeError", "Argument 'zoneCode' has incorrect type (expected int, got float)")),
    (lambda: P.zone(117.0, True), ("TypeError", "Argument 'zoneCode' has incorrect type (expected int, got bool)")),
    (lambda: P.centralMeridian(117),
     ("TypeError", "Argument 'longitude' has incorrect type (expected float, got int)")),
    (lambda: P.zone(), ("TypeError", "zone() takes at least 2 positional arguments (1 given)")),
    (lambda: P.angle(1, 2, 3, 4), ("TypeError", "angle() takes at most 3 positional arguments (4 given)")),
], ids=[
    "zone east of 180", "zone west of -180", "zone of nan", "zone 0", "3-degree zone 121", "zone too big for 64 bits",
    "no longitude and no zone", "longitude checked before zone", "zoneCode as float", "zoneCode as bool",
    "longitude as int", "zone without arguments", "angle with four",
])
def test_zone_refusals(call, error):
    assert refusal(call) == error


# ---- Gauss–Krüger ----

GK_CASES = [
    (dict(longitude=117.0, latitude=30.0), (20500000.0, 3320113.3978450345)),
    (dict(longitude=117.0, latitude=30.0, crs=1980), (20500000.0, 3320114.944995914)),
    (dict(longitude=117.0, latitude=30.0, crs=1984), (20500000.0, 3320113.3979405086)),
    (dict(longitude=118.0, latitude=31.5), (20595004.528446928, 3486844.426207504)),
    (dict(longitude=118.0, latitude=31.5, crs=1954), (20595006.124689505, 3486906.3560978738)),
    (dict(x=3320113.3978450345, y=20500000.0), (117.0, 30.000000000000004)),
    (dict(x=3320113.3978450345, y=500000.0, centralMeridian=117.0), (117.0, 30.000000000000004)),
    (dict(x=3320113.3978450345, y=40500000.0), (120.0, 30.000000000000004)),
    (dict(x=0.0, y=20500000.0), (117.0, 0.0)),
    (dict(longitude=0.0, latitude=10.0), (170939.6398648793, 1107351.7948729305)),
    (dict(longitude=120.0, latitude=30.0), (21210474.536533944, 3323905.466439149)),
    (dict(longitude=-75.0, latitude=40.0), (18500000.0, 4429529.0302366065)),
    (dict(longitude=-75.0, latitude=40.0, x=4429529.0302366065, y=18500000.0), (105.0, 40.00000000000001)),
]


@pytest.mark.parametrize("kwargs,want", GK_CASES, ids=[repr(k) for k, _ in GK_CASES])
def test_gauss_kruger(kwargs, want):
    assert repr(P.gaussKruger(**kwargs)) == repr(want)


@pytest.mark.parametrize("kwargs,message", [
    (dict(x=1.0, y=400000.0), "Invalid [y] parameter."),
    (dict(x=1.0, y=61500000.0), CM.format(183.0)),
    (dict(longitude=117.0, latitude=30.0, crs=2001), "Invalid [crs] parameter."),
    (dict(crs=2001), "Invalid [crs] parameter."),  # before anything else
    (dict(x=1.0), "Invalid parameter."),
    (dict(longitude=181.0, latitude=0.0), LON.format(181.0)),
    (dict(longitude=10.0, latitude=0.0, centralMeridian=-181.0), CM.format(-181.0)),
    (dict(longitude=10.0, latitude=91.0), LAT.format(91.0)),
], ids=[
    "y without a zone prefix", "y in zone 61", "unknown crs", "crs checked first", "x without y", "longitude 181",
    "central meridian -181", "latitude 91",
])
def test_gauss_kruger_refusals(kwargs, message):
    assert refusal(lambda: P.gaussKruger(**kwargs)) == ("Exception", message)


def test_gauss_kruger_arithmetic_errors_are_the_interpreters():
    assert refusal(lambda: P.gaussKruger(x=1.0, y=math.inf)) == interpreter_error(lambda: math.floor(math.inf))
    assert refusal(lambda: P.gaussKruger(longitude=117, latitude=30.0))[0] == "TypeError"


def gauss_kruger_inverse_reference(x, y, central_meridian):
    """The inverse for CGCS2000 (y below 1,000,000: no zone prefix) in the interpreter's arithmetic,
    every Newton step taken."""
    a, e2, ep2 = 6378137.0, 0.0066943800229006855, 0.006739496775478855
    a1, b1, c1, d1, e1, f1, g1 = (1.00505250181315, 0.00253155431116305, 2.65689758178354e-06, 3.47006782089741e-09,
                                  4.91652747897505e-12, 7.26311014033353e-15, 1.07400512135351e-17)
    if y > 0:
        y -= 500000.0
    a0 = a * (1 - e2)
    b0, bf = x / (a * (1 - e2)) * a1, 0.0
    delta = 2.777777777777778e-09 * math.pi / 180
    while abs(bf - b0) > delta:
        bf = b0
        s = [math.sin(k * bf) for k in (2, 4, 6, 8, 10, 12)]
        c = [math.cos(k * bf) for k in (2, 4, 6, 8, 10, 12)]
        fb = a0 * (a1 * bf - b1 * s[0] + c1 * s[1] - d1 * s[2] + e1 * s[3] - f1 * s[4] + g1 * s[5])
        fb1 = a0 * (a1 - 2 * b1 * c[0] + 4 * c1 * c[1] - 6 * d1 * c[2] + 8 * e1 * c[3] - 10 * f1 * c[4]
                    + 12 * g1 * c[5])
        b0 = bf + (x - fb) / fb1
    W = math.sqrt(1 - e2 * math.sin(bf) * math.sin(bf))
    N, t = a / W, math.tan(bf)
    t2 = t * t
    t4, eta2, u = t2 * t2, ep2 * math.cos(bf) * math.cos(bf), y / N
    u2 = u * u
    dl = u * (1 - (1 + 2 * t2 + eta2) * u2 / 6 + (5 + 28 * t2 + 24 * t4 + 6 * eta2 + 8 * eta2 * t2) * u2 * u2 / 120) \
        / math.cos(bf)
    M2 = 2 * a0 / W ** 3
    lat = bf - (t / M2) * y * u * (1 - (5 + 3 * t2 + eta2 - 9 * eta2 * t2) * u2 / 12
                                   + (61 + 90 * t2 + 45 * t4) * u2 * u2 / 360)
    return central_meridian + dl * 180 / math.pi, lat * 180 / math.pi


def test_gauss_kruger_inverse_is_the_full_iteration():
    # Large and small northings, on and off the central meridian: the footpoint
    # loop may end early only where its next step would certainly pass the test.
    import random
    rnd = random.Random(3)
    for _ in range(3000):
        x = rnd.choice([rnd.uniform(-1e7, 1e7), rnd.uniform(-30.0, 30.0), rnd.uniform(-1e9, 1e9)])
        y = rnd.choice([rnd.uniform(-1e6, 999999.0), rnd.uniform(499999.0, 500001.0)])
        cm = rnd.uniform(-180.0, 180.0)
        assert P.gaussKruger(x=x, y=y, centralMeridian=cm) == gauss_kruger_inverse_reference(x, y, cm), (x, y, cm)


@pytest.mark.parametrize("x", [1e13, -3e13, 1e15, 1e300])
def test_gauss_kruger_absurd_northings_return(x):
    # The footpoint iteration cycles there; it is bounded and the call returns.
    lon, lat = P.gaussKruger(x=x, y=500000.0, centralMeridian=117.0)
    assert isinstance(lon, float) and isinstance(lat, float)


# ---- Web Mercator ----

WM_CASES = [
    (dict(longitude=116.391, latitude=39.907), (12956586.852919903, 4852436.961991244)),
    (dict(x=12956586.852919903, y=4852436.961991244), (116.39099999999999, 39.90699999999998)),
    (dict(longitude=180.0, latitude=0.0), (20037508.342789244, -7.081154551613622e-10)),
    (dict(x=0.0, y=0.0), (0.0, 0.0)),
    (dict(x=20037508.342789244, y=0.0), (180.00000000000003, 0.0)),
    (dict(longitude=0.0, latitude=90.0), (0.0, 238107693.26496765)),
    (dict(longitude=0.0, latitude=0.0, x=5.0, y=5.0), (0.0, -7.081154551613622e-10)),
]


@pytest.mark.parametrize("kwargs,want", WM_CASES, ids=[repr(k) for k, _ in WM_CASES])
def test_web_mercator(kwargs, want):
    assert repr(P.webMercator(**kwargs)) == repr(want)


def test_web_mercator_refusals():
    assert refusal(lambda: P.webMercator(longitude=0.0, latitude=-90.0)) == interpreter_error(lambda: math.log(0.0))
    assert refusal(lambda: P.webMercator(x=0.0, y=1e10)) == interpreter_error(lambda: math.exp(1e10 / 6378137.0))
    assert refusal(lambda: P.webMercator(longitude=181.0, latitude=91.0)) == ("Exception", LON.format(181.0))
    assert refusal(lambda: P.webMercator(x=1.0)) == ("Exception", "Invalid parameter.")
    assert refusal(lambda: P.webMercator(longitude=116, latitude=39.9)) == (
        "TypeError", "Argument 'longitude' has incorrect type (expected float, got int)")


# ---- conic projections ----

BEIJING = dict(centralMeridian=105.0, parallel1=25.0, parallel2=47.0)
USA = dict(centralMeridian=-96.0, originLatitude=23.0, parallel1=33.0, parallel2=45.0)
CONIC_CASES = [
    ("albers", dict(longitude=105.0, latitude=35.0, **BEIJING), (0.0, 3754782.282344722)),
    ("albers", dict(x=0.0, y=3754782.282344722, **BEIJING), (105.00000000000001, 35.00000000000001)),
    ("albers", dict(longitude=116.391, latitude=39.907, **BEIJING), (954211.9817958435, 4365827.073033846)),
    ("albers", dict(x=954211.9817958435, y=4365827.073033846, **BEIJING), (116.39099999999999, 39.907)),
    ("albers", dict(longitude=10.0, latitude=30.0), (935194.0490630298, 3291454.3383264104)),
    ("albers", dict(x=935194.0490630298, y=3291454.3383264104), (10.0, 29.999999999999986)),
    ("albers", dict(longitude=0.0, latitude=0.0), (0.0, 0.0)),
    ("lambert", dict(longitude=-75.0, latitude=35.0, **USA), (1894366.8236551185, 1564695.562833556)),
    ("lambert", dict(x=1894366.8236551185, y=1564695.562833556, **USA), (-75.0, 34.999999999925755)),
    ("lambert", dict(longitude=10.0, latitude=30.0), (934573.814284551, 3493040.4427996036)),
    ("lambert", dict(x=934573.814284551, y=3493040.4427996036), (10.0, 29.999999999893483)),
    ("lambert", dict(longitude=0.0, latitude=0.0), (0.0, 0.0)),
    ("lambert", dict(longitude=116.391, latitude=39.907, **BEIJING), (955932.3897597499, 4654425.0046645)),
    ("lambert", dict(x=955932.3897597499, y=4654425.0046645, **BEIJING), (116.39099999999999, 39.90699999995388)),
    ("lambert", dict(longitude=10.0, latitude=30.0, centralMeridian=0, parallel1=20, parallel2=50, crs=2000),
     (934573.814284551, 3493040.4427996036)),  # the cone parameters are numbers: ints are accepted
]


@pytest.mark.parametrize("name,kwargs,want", CONIC_CASES, ids=[f"{n}-{k}" for n, k, _ in CONIC_CASES])
def test_conic(name, kwargs, want):
    assert repr(getattr(P, name)(**kwargs)) == repr(want)


@pytest.mark.parametrize("name", ["albers", "lambert"])
def test_conic_refusals(name):
    op = getattr(P, name)
    assert refusal(lambda: op(longitude=0.0, latitude=0.0, crs=1985)) == ("Exception", "Invalid [crs] parameter.")
    assert refusal(lambda: op(parallel1=95.0)) == (
        "Exception", "Invalid [parallel1: 95.0] parameter. Should be between -90 and +90.")
    assert refusal(lambda: op(parallel2=-91.0)) == (
        "Exception", "Invalid [parallel2: -91.0] parameter. Should be between -90 and +90.")
    assert refusal(lambda: op(originLatitude=90.5, centralMeridian=180.5)) == ("Exception", CM.format(180.5))
    assert refusal(lambda: op(originLatitude=90.5)) == (
        "Exception", "Invalid [originLatitude: 90.5] parameter. Should be between -90 and +90.")
    assert refusal(lambda: op()) == ("Exception", "Invalid parameter.")
    assert refusal(lambda: op(longitude=0.0, latitude=95.0)) == ("Exception", LAT.format(95.0))
    assert refusal(lambda: op(x=0.0, y=0.0, centralMeridian="0"))[0] == "TypeError"
    assert op(longitude=0.0, latitude=0.0, crs=1954) == (0.0, 0.0)
    assert op(longitude=0.0, latitude=0.0, crs=1954) == op(longitude=0.0, latitude=0.0, crs=1954)


def test_conic_arithmetic_errors_are_the_interpreters():
    division = interpreter_error(lambda: 1.0 / 0.0)
    # Parallels that cancel (Albers) or coincide (Lambert) divide by zero in the set-up.
    assert refusal(lambda: P.albers(longitude=0.0, latitude=0.0, parallel1=30.0, parallel2=-30.0)) == division
    assert refusal(lambda: P.albers(x=1.0, y=1.0, parallel1=30.0, parallel2=-30.0)) == division
    assert refusal(lambda: P.lambert(longitude=0.0, latitude=0.0, parallel1=30.0, parallel2=30.0)) == division
    assert refusal(lambda: P.albers(longitude=0.0, latitude=0.0, parallel1=30.0, parallel2=-30.0)) == division
    # An arcsine argument outside -1 ... 1: the interpreter's own refusal text.
    kind, message = refusal(lambda: P.albers(x=0.0, y=-1e8))
    want_kind, want_message = interpreter_error(lambda: math.asin(-2.0))
    assert kind == want_kind and message.split(",")[0] == want_message.split(",")[0]


SOUTHERN_CONES = [
    dict(centralMeridian=0.0, parallel1=-20.0, parallel2=-50.0),
    dict(centralMeridian=135.0, originLatitude=-30.0, parallel1=-18.0, parallel2=-36.0),
    dict(centralMeridian=-60.0, originLatitude=-10.0, parallel1=-5.0, parallel2=-42.0, crs=1954),
    dict(centralMeridian=25.0, originLatitude=-80.0, parallel1=-60.0, parallel2=-85.0),
]


@pytest.mark.parametrize("cone", SOUTHERN_CONES, ids=[
    "southern parallels on the equator", "southern origin", "Beijing 1954 cone", "origin near the south pole",
])
def test_albers_inverts_southern_cones(cone):
    for dlon in (-150.0, -40.0, 0.0, 15.5, 170.0):
        for lat in (-70.0, -33.3, -1.0, 10.0):
            lon = math.remainder(cone["centralMeridian"] + dlon, 360.0)
            x, y = P.albers(longitude=lon, latitude=lat, **cone)
            back_lon, back_lat = P.albers(x=x, y=y, **cone)
            assert back_lon == pytest.approx(lon, abs=1e-9) and back_lat == pytest.approx(lat, abs=1e-9)


@pytest.mark.parametrize("cone", [dict(), dict(parallel1=60.0, parallel2=80.0),
                                  dict(centralMeridian=100.0, originLatitude=-20.0, parallel1=-30.0, parallel2=-60.0),
                                  dict(parallel1=-70.0, parallel2=-85.0)],
                         ids=["default cone", "northern parallels 60 and 80", "southern cone", "polar southern cone"])
def test_lambert_inverts_polar_angles_beyond_a_right_angle(cone):
    cm = cone.get("centralMeridian", 0.0)
    for dlon in (-179.0, -120.0, 0.0, 45.0, 160.0, 179.0):
        for lat in (-60.0, 0.0, 35.0, 70.0):
            lon = math.remainder(cm + dlon, 360.0)
            x, y = P.lambert(longitude=lon, latitude=lat, **cone)
            back_lon, back_lat = P.lambert(x=x, y=y, **cone)
            assert back_lon == pytest.approx(lon, abs=1e-8) and back_lat == pytest.approx(lat, abs=1e-7)


# ---- geodesics ----

GEO_CASES = [
    (((0.0, 0.0), (0.0, 0.0)), 0.0),
    (((0.0, 0.0), (1.0, 0.0)), 111319.4907932264),  # along the equator
    (((0.0, 0.0), (0.0, 1.0)), 110574.38855796008),
    (([0.0, 90.0], [0.0, -90.0]), 20003931.458623584),
    (((0.0, 0.0), (179.7, 0.5)), None),  # no convergence
    (((1, 2), (1.0, 2.0)), 0.0),
    (((0, 0), (1, 0), 1984), 111319.4907932264),
    ((({0: 0.0, 1: 0.0}, (1.0, 0.0))), 111319.4907932264),  # any indexable pair
]


@pytest.mark.parametrize("args,want", GEO_CASES, ids=[
    "same point", "one degree along the equator", "one degree along a meridian", "pole to pole",
    "nearly antipodal, no convergence", "int and float of the same point", "crs by position", "dict as a pair",
])
def test_geodesics(args, want):
    assert repr(P.geodesics(*args)) == repr(want)


def test_geodesics_platform_dependent_digits():
    # The last digits of these depend on the platform's math library.
    p1, p2 = (108.9423662424, 34.2610116842), (116.3913112879, 39.9055966108)
    assert P.geodesics(p1, p2) == pytest.approx(910985.9111078943, rel=1e-15)
    assert P.geodesics(p1, p2, crs=1954) == pytest.approx(911001.44267701, rel=1e-13)
    assert P.geodesics((0.0, 0.0), (360.0, 0.0)) == pytest.approx(1.557e-09, rel=1e-3)


def test_geodesics_refusals():
    assert refusal(lambda: P.geodesics((0.0, 0.0), (1.0, 0.0), crs=1985)) == ("KeyError", "1985")
    assert refusal(lambda: P.geodesics((0.0,), (1.0,), crs=1985)) == ("KeyError", "1985")  # before point[1]
    assert refusal(lambda: P.geodesics((0.0,), (1.0,)))[0] == "IndexError"
    five = 5
    assert refusal(lambda: P.geodesics(five, (1.0, 0.0))) == interpreter_error(lambda: five[0])
    assert refusal(lambda: P.geodesics((0.0, "a"), (1.0, 0.0))) == interpreter_error(lambda: math.radians("a"))
    assert refusal(lambda: P.geodesics(("a", 0.0), ("b", 0.0))) == interpreter_error(lambda: "b" - "a")
    assert refusal(lambda: P.geodesics((0.0, math.inf), (1.0, 0.0))) == interpreter_error(lambda: math.tan(math.inf))
    assert refusal(lambda: P.geodesics((0.0, 0.0))) == (
        "TypeError", "geodesics() takes at least 3 positional arguments (2 given)")


def test_geodesics_compares_and_subtracts_the_given_values():
    big = 2**60
    # Equal as ints but not as rounded doubles, and the reverse.
    assert P.geodesics((big, 0.0), (big + 1, 0.0)) == P.geodesics((0, 0.0), (1, 0.0))
    assert P.geodesics((math.nan, 0.0), (math.nan, 0.0)) is None


# ---- hot entry points keep no references ----

LEAK_CASES = {
    "angle": lambda v: P.angle(v),
    "angle-dms": lambda v: P.angle(dms="120°30′", digit=2),
    "gaussKruger": lambda v: P.gaussKruger(longitude=v, latitude=30.0),
    "albers-refused": lambda v: P.albers(longitude=v, latitude=95.0),
    "lambert": lambda v: P.lambert(x=v, y=v),
    "webMercator-domain": lambda v: P.webMercator(longitude=v, latitude=-90.0),
    "geodesics": lambda v: P.geodesics((v, 1.0), [2.0, 3.0]),
    "centralMeridian": lambda v: P.centralMeridian(v),
}


@pytest.mark.parametrize("name", LEAK_CASES)
def test_no_reference_leaks(name):
    value = 117.25
    fn = LEAK_CASES[name]

    def run(times):
        for _ in range(times):
            try:
                fn(value)
            except Exception:  # noqa: BLE001
                pass

    run(100)
    gc.collect()
    before_ref, before_objects = sys.getrefcount(value), len(gc.get_objects())
    run(2000)
    gc.collect()
    assert sys.getrefcount(value) == before_ref
    assert len(gc.get_objects()) <= before_objects + 10


@settings(max_examples=500, deadline=None)
@given(st.one_of(st.floats(-180.0, 180.0), st.sampled_from([-180.0, -0.0, 0.0, 5.999999999999999, 6.0, 178.5,
                                                           -1.5000000000000002, 358.5 - 360.0, 180.0])),
       st.sampled_from([3, 6]))
def test_zone_is_the_interpreters_float_arithmetic(longitude, code):
    circle = (longitude + 360.0) % 360.0
    want = int((circle + 6) // 6) if code == 6 else max(1, int((circle + 1.5) // 3))
    assert P.zone(longitude, code) == want
