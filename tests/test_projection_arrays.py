"""The array forms of the projections: each element as the single-point operation gives it."""
import array
import gc
import math
import struct
import sys

import pytest
from hypothesis import given, settings, strategies as st

from vuzoduvo import Projection as P

numpy = pytest.importorskip("numpy")

CONE = dict(centralMeridian=105.0, parallel1=25.0, parallel2=47.0)

# name: (array operation, single-point operation, fixed keyword arguments,
#        names of the two array arguments, strategies of their elements)
lon = st.floats(-185.0, 185.0)
lat = st.floats(-92.0, 92.0)
OPERATIONS = {
    "gaussKruger forward": ("gaussKrugerArray", "gaussKruger", {}, ("longitude", "latitude"), (lon, lat)),
    "gaussKruger forward, crs 1954, central meridian": (
        "gaussKrugerArray", "gaussKruger", dict(crs=1954, centralMeridian=117.0), ("longitude", "latitude"),
        (lon, lat)),
    "gaussKruger inverse": ("gaussKrugerArray", "gaussKruger", {}, ("x", "y"),
                            (st.floats(-9e6, 9e6), st.floats(-1e6, 6.2e7))),
    "gaussKruger inverse, central meridian": ("gaussKrugerArray", "gaussKruger", dict(centralMeridian=-75.0),
                                              ("x", "y"), (st.floats(-9e6, 9e6), st.floats(-1e6, 2e6))),
    "webMercator forward": ("webMercatorArray", "webMercator", {}, ("longitude", "latitude"), (lon, lat)),
    "webMercator inverse": ("webMercatorArray", "webMercator", {}, ("x", "y"),
                            (st.floats(-3e7, 3e7), st.floats(-3e8, 3e8))),
    "albers forward": ("albersArray", "albers", CONE, ("longitude", "latitude"), (lon, lat)),
    "albers inverse": ("albersArray", "albers", dict(CONE, crs=1980), ("x", "y"),
                       (st.floats(-2e7, 2e7), st.floats(-2e7, 2e7))),
    "lambert forward": ("lambertArray", "lambert", CONE, ("longitude", "latitude"), (lon, lat)),
    "lambert inverse": ("lambertArray", "lambert", dict(CONE, crs=1954), ("x", "y"),
                        (st.floats(-2e7, 2e7), st.floats(-2e7, 2e7))),
}


def bits(values):
    return [struct.pack("<d", v) for v in values]


def single_points(name, first, second):
    """The single-point results, or (index, exception) of the first refused point."""
    _, single, fixed, (n1, n2), _ = OPERATIONS[name]
    results = []
    for i, (a, b) in enumerate(zip(first, second)):
        try:
            results.append(getattr(P, single)(**fixed, **{n1: a, n2: b}))
        except Exception as exc:  # noqa: BLE001 - the refusal is the point
            return i, exc
    return results


def call_array(name, first, second, **extra):
    operation, _, fixed, (n1, n2), _ = OPERATIONS[name]
    return getattr(P, operation)(**fixed, **{n1: first, n2: second}, **extra)


@st.composite
def points(draw, name):
    s1, s2 = OPERATIONS[name][4]
    n = draw(st.integers(1, 12))
    return draw(st.lists(s1, min_size=n, max_size=n)), draw(st.lists(s2, min_size=n, max_size=n))


@pytest.mark.parametrize("name", OPERATIONS)
@settings(max_examples=60, deadline=None)
@given(data=st.data())
def test_each_element_is_the_single_point_result(name, data):
    first, second = data.draw(points(name))
    expected = single_points(name, first, second)
    if isinstance(expected, tuple):
        index, exc = expected
        with pytest.raises(type(exc)) as info:
            call_array(name, first, second)
        assert type(info.value) is type(exc) and str(info.value) == f"index {index}: {exc}"
        return
    r0, r1 = call_array(name, first, second)
    assert type(r0) is array.array and r0.typecode == "d" and len(r0) == len(first)
    assert bits(r0) == bits([r[0] for r in expected]) and bits(r1) == bits([r[1] for r in expected])


LARGE = 40_000  # enough points for the work to be shared between threads


# Centres and spreads of the random points of each operation.
LARGE_CASES = {
    "gaussKruger forward": ((110.0, 35.0), (20.0, 40.0)),
    "gaussKruger inverse": ((4.4e6, 20.5e6), (4e5, 4e5)),
    "webMercator forward": ((0.0, 0.0), (300.0, 160.0)),
    "lambert inverse": ((1e6, 2e6), (4e6, 4e6)),
}


@pytest.mark.parametrize("name", LARGE_CASES)
@pytest.mark.parametrize("threads", ["1", "2", "3"])
def test_large_arrays_shared_between_threads(monkeypatch, name, threads):
    import random
    monkeypatch.setenv("VUZODUVO_NUM_THREADS", threads)
    (c1, c2), (w1, w2) = LARGE_CASES[name]
    rnd = random.Random(name)
    first = numpy.array([c1 + w1 * rnd.uniform(-0.5, 0.5) for _ in range(LARGE)])
    second = numpy.array([c2 + w2 * rnd.uniform(-0.5, 0.5) for _ in range(LARGE)])
    expected = single_points(name, first.tolist(), second.tolist())
    assert not isinstance(expected, tuple), expected
    r0, r1 = call_array(name, first, second)
    assert bits(r0) == bits([r[0] for r in expected]) and bits(r1) == bits([r[1] for r in expected])


@pytest.mark.parametrize("bad", [(30_000, 35_000), (5_000, 30_000), (39_999,)],
                         ids=["both in the last range", "one in each range", "the last point"])
@pytest.mark.parametrize("threads", ["1", "2"])
def test_large_arrays_refuse_the_first_bad_point(monkeypatch, bad, threads):
    monkeypatch.setenv("VUZODUVO_NUM_THREADS", threads)
    lats = numpy.full(LARGE, 30.0)
    lats[list(bad)] = -90.0
    out = (numpy.zeros(LARGE), numpy.zeros(LARGE))
    with pytest.raises(ValueError, match=f"^index {bad[0]}: "):
        P.webMercatorArray(longitude=numpy.full(LARGE, 100.0), latitude=lats, out=out)
    assert not out[0].any() and not out[1].any()


def buffer_kinds():
    lons = [116.391, 117.0, -75.0, 0.0, 179.5, -180.0]
    lats = [39.907, 30.0, 40.0, 10.0, -45.0, 89.0]
    wide = numpy.zeros(2 * len(lons))
    wide[::2] = lons
    return lons, lats, {
        "list": (lons, lats),
        "tuple": (tuple(lons), tuple(lats)),
        "numpy float64": (numpy.array(lons), numpy.array(lats)),
        "numpy strided view": (wide[::2], numpy.array(lats)),
        "numpy reversed view": (numpy.array(lons[::-1])[::-1], numpy.array(lats[::-1])[::-1]),
        "numpy little-endian dtype": (numpy.array(lons, dtype="<f8"), numpy.array(lats, dtype="<f8")),
        "array('d')": (array.array("d", lons), array.array("d", lats)),
        "memoryview cast to 'd'": (memoryview(struct.pack(f"{len(lons)}d", *lons)).cast("d"),
                                   memoryview(array.array("d", lats))),
        "list of numpy scalars": (list(numpy.array(lons)), lats),
    }


LONS, LATS, KINDS = buffer_kinds()


@pytest.mark.parametrize("kind", KINDS)
def test_buffer_kinds_and_sequences(kind):
    want = [P.gaussKruger(longitude=a, latitude=b) for a, b in zip(LONS, LATS)]
    r0, r1 = P.gaussKrugerArray(longitude=KINDS[kind][0], latitude=KINDS[kind][1])
    assert list(zip(r0, r1)) == want


@pytest.mark.parametrize("out", [
    lambda n: (numpy.empty(n), numpy.empty(n)),
    lambda n: [array.array("d", bytes(8 * n)), numpy.empty(2 * n)[::2]],
    lambda n: (memoryview(bytearray(8 * n)).cast("d"), numpy.empty(n)),
], ids=["numpy arrays", "array and strided view, as a list", "memoryview of a bytearray"])
def test_results_into_caller_buffers(out):
    buffers = out(len(LONS))
    returned = P.webMercatorArray(longitude=LONS, latitude=LATS, out=buffers)
    assert returned[0] is buffers[0] and returned[1] is buffers[1] and type(returned) is tuple
    want = [P.webMercator(longitude=a, latitude=b) for a, b in zip(LONS, LATS)]
    assert list(zip(buffers[0], buffers[1])) == want
    # In place: the inputs may be the outputs.
    x, y = numpy.array(LONS), numpy.array(LATS)
    P.webMercatorArray(longitude=x, latitude=y, out=(x, y))
    assert list(zip(x, y)) == want


TWO = [116.0, 117.0]
BAD_INPUT = [
    (dict(longitude=numpy.array(TWO, dtype="f4"), latitude=TWO),
     TypeError, "longitude must hold doubles (buffer format 'd'), not format 'f'"),
    (dict(longitude=TWO, latitude=numpy.array([1, 2])),
     TypeError, "latitude must hold doubles (buffer format 'd'), not format 'l'"),
    (dict(longitude=numpy.array(TWO, dtype=">f8"), latitude=TWO),
     TypeError, "longitude must hold doubles (buffer format 'd'), not format '>d'"),
    (dict(longitude=b"\0" * 16, latitude=TWO), TypeError, "longitude must hold doubles (buffer format 'd'), not format 'B'"),
    (dict(longitude=numpy.zeros((2, 2)), latitude=TWO), ValueError, "longitude must be one-dimensional, not 2-dimensional"),
    (dict(longitude=numpy.array(1.0), latitude=TWO),
     ValueError, "longitude must be one-dimensional, not 0-dimensional"),
    (dict(longitude="116 117", latitude=TWO), TypeError,
     "longitude must be a buffer of doubles or a sequence of floats, not str"),
    (dict(longitude=116.0, latitude=TWO), TypeError,
     "longitude must be a buffer of doubles or a sequence of floats, not float"),
    (dict(longitude=[116.0, 117], latitude=TWO), TypeError, "longitude[1] must be float, not int"),
    (dict(longitude=[116.0, None], latitude=TWO), TypeError, "longitude[1] must be float, not NoneType"),
    (dict(longitude=TWO, latitude=[30.0, 31.0, 32.0]), ValueError, "longitude and latitude differ in length (2 and 3)"),
    (dict(longitude=[], latitude=[]), ValueError, "longitude is empty"),
    (dict(longitude=TWO, latitude=numpy.array([])), ValueError, "latitude is empty"),
    (dict(longitude=TWO, latitude=[30.0, math.nan]), ValueError, "latitude[1] is not a finite number: nan"),
    (dict(longitude=[-math.inf, 1.0], latitude=TWO), ValueError, "longitude[0] is not a finite number: -inf"),
    (dict(longitude=TWO, latitude=TWO, crs=1985), Exception, "Invalid [crs] parameter."),
    (dict(longitude=TWO, latitude=TWO, crs=True), TypeError,
     "Argument 'crs' has incorrect type (expected int, got bool)"),
    (dict(longitude=TWO, latitude=TWO, centralMeridian=117), TypeError,
     "Argument 'centralMeridian' has incorrect type (expected float, got int)"),
    (dict(longitude=TWO), Exception, "Invalid parameter."),
    (dict(longitude=TWO, latitude=TWO, out=numpy.empty(2)), TypeError,
     "out must be a pair of writable buffers of doubles, not numpy.ndarray"),
    (dict(longitude=TWO, latitude=TWO, out=(numpy.empty(2),)), TypeError,
     "out must be a pair of writable buffers of doubles, not tuple"),
    (dict(longitude=TWO, latitude=TWO, out=(numpy.empty(2), bytes(16))), TypeError,
     "out[1] must be a writable buffer of doubles, not a read-only bytes"),
    (dict(longitude=TWO, latitude=TWO, out=(numpy.empty(2), [0.0, 0.0])), TypeError,
     "out[1] must be a writable buffer of doubles, not list"),
    (dict(longitude=TWO, latitude=TWO, out=(numpy.empty(3), numpy.empty(2))), ValueError,
     "out[0] holds 3 items, 2 expected"),
    (dict(longitude=TWO, latitude=TWO, out=(numpy.empty(2), numpy.empty(2, dtype="f4"))), TypeError,
     "out[1] must hold doubles (buffer format 'd'), not format 'f'"),
    (dict(longitude=TWO, latitude=[30.0, 91.0]), Exception,
     "index 1: Invalid [latitude: 91.0] parameter. Should be between -90 and +90."),
]


@pytest.mark.parametrize("kwargs,error,message", BAD_INPUT, ids=[m for _, _, m in BAD_INPUT])
def test_bad_input_is_refused_and_nothing_is_written(kwargs, error, message):
    sentinel = (numpy.full(2, 7.0), numpy.full(2, 7.0))
    kwargs = dict(kwargs)
    kwargs.setdefault("out", sentinel)
    with pytest.raises(error) as info:
        P.gaussKrugerArray(**kwargs)
    assert type(info.value) is error and str(info.value) == message
    assert sentinel[0].tolist() == sentinel[1].tolist() == [7.0, 7.0]


def single_point_message(call):
    try:
        call()
    except Exception as exc:  # noqa: BLE001 - the refusal is the point
        return str(exc)
    raise AssertionError("the single-point operation did not fail")


@pytest.mark.parametrize("call,error,message", [
    (lambda: P.webMercatorArray(longitude=[1.0, 2.0, 3.0], latitude=[0.0, 0.0, -90.0]),
     ValueError, "index 2: " + single_point_message(lambda: P.webMercator(longitude=3.0, latitude=-90.0))),
    (lambda: P.albersArray(longitude=[1.0], latitude=[1.0], parallel1=30.0, parallel2=-30.0),
     ZeroDivisionError,
     single_point_message(lambda: P.albers(longitude=1.0, latitude=1.0, parallel1=30.0, parallel2=-30.0))),
    (lambda: P.lambertArray(x=[1.0], y=[1.0], parallel1=95.0),
     Exception, "Invalid [parallel1: 95.0] parameter. Should be between -90 and +90."),
    (lambda: P.gaussKrugerArray(x=[1.0, 1.0], y=[20500000.0, 400000.0]), Exception, "index 1: Invalid [y] parameter."),
    (lambda: P.albersArray(longitude=[1.0], latitude=[1.0], crs=1985), Exception, "Invalid [crs] parameter."),
], ids=["per point, the interpreter's own error", "set-up, as the single-point operation", "cone parameters",
        "gaussKruger inverse without a zone", "unknown ellipsoid"])
def test_refusals_of_points_and_set_up(call, error, message):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error and str(info.value) == message


def test_a_subclass_chooses_the_central_meridian():
    class Shifted(P):
        @classmethod
        def centralMeridian(cls, longitude=None, zone=None, zoneCode=6):
            return 111.0

    lons, lats = [116.0, 118.0], [30.0, 31.0]
    want = [Shifted.gaussKruger(longitude=a, latitude=b) for a, b in zip(lons, lats)]
    assert list(zip(*Shifted.gaussKrugerArray(longitude=lons, latitude=lats))) == want
    assert want[0] != P.gaussKruger(longitude=116.0, latitude=30.0)


def test_a_subclass_emptying_the_out_list_meanwhile():
    buffers = [numpy.empty(2), numpy.empty(2)]

    class Meddling(P):
        @classmethod
        def centralMeridian(cls, longitude=None, zone=None, zoneCode=6):
            buffers.clear()
            return 117.0

    kept = list(buffers)
    result = Meddling.gaussKrugerArray(longitude=[116.0, 118.0], latitude=[30.0, 31.0], out=buffers)
    assert result[0] is kept[0] and result[1] is kept[1] and buffers == []
    assert (result[0][1], result[1][1]) == P.gaussKruger(longitude=118.0, latitude=31.0, centralMeridian=117.0)


def test_signatures_follow_the_single_point_operations():
    import inspect
    for name in ("gaussKruger", "webMercator", "albers", "lambert"):
        single = list(inspect.signature(getattr(P, name)).parameters)
        assert list(inspect.signature(getattr(P, name + "Array")).parameters) == single + ["out"]


def test_buffers_are_released_and_nothing_leaks():
    lons, lats = array.array("d", [116.0, 117.0]), array.array("d", [30.0, 95.0])

    def run(times):
        for _ in range(times):
            for call in (lambda: P.gaussKrugerArray(longitude=lons, latitude=lats),
                         lambda: P.lambertArray(x=lons, y=lats, out=(numpy.empty(2), numpy.empty(2))),
                         lambda: P.webMercatorArray(longitude=lons, latitude=[1.0])):
                try:
                    call()
                except Exception:  # noqa: BLE001
                    pass

    run(50)
    gc.collect()
    before = sys.getrefcount(lons), len(gc.get_objects())
    run(1000)
    gc.collect()
    assert sys.getrefcount(lons) == before[0] and len(gc.get_objects()) <= before[1] + 10
    lons.append(1.0)   # no buffer export is left behind
