"""The argument rules shared by every operation of the module."""
import inspect
import itertools
import math

import pytest

import vuzoduvo
from vuzoduvo import Messenger, TarnisBase

COUNT_CASES = [
    (lambda: TarnisBase.bytesInteger(), "bytesInteger() takes exactly 1 positional argument (0 given)"),
    (lambda: TarnisBase.bytesInteger(b"", b""), "bytesInteger() takes exactly 1 positional argument (2 given)"),
    (lambda: TarnisBase.bytesToStr(), "bytesToStr() takes at least 1 positional argument (0 given)"),
    (lambda: TarnisBase.bytesToStr(b"", "a", 3), "bytesToStr() takes at most 2 positional arguments (3 given)"),
    (lambda: TarnisBase.bytesToStr(encoding="a"), "bytesToStr() takes at least 1 positional argument (0 given)"),
    # Instance methods count the instance.
    (lambda: Messenger().subscribe(), "subscribe() takes exactly 3 positional arguments (1 given)"),
    (lambda: Messenger().subscribe("k"), "subscribe() takes exactly 3 positional arguments (2 given)"),
    (lambda: Messenger().subscribe(slot=print), "subscribe() takes exactly 3 positional arguments (1 given)"),
    (lambda: Messenger().publish(1, 2, 3), "publish() takes at most 3 positional arguments (4 given)"),
    (lambda: Messenger().subscribe("k", print, nope=1), "subscribe() got an unexpected keyword argument 'nope'"),
    (lambda: Messenger().subscribe("k", print, key="k"), "subscribe() got multiple values for keyword argument 'key'"),
    (lambda: TarnisBase.bytesToStr(b"", data=b""), "bytesToStr() got multiple values for keyword argument 'data'"),
    (lambda: Messenger().publish(key=1), "Argument 'key' has incorrect type (expected str, got int)"),
    (lambda: Messenger().publish(key=True), "Argument 'key' has incorrect type (expected str, got bool)"),
    (lambda: Messenger().subscribe(None, print), "Argument 'key' has incorrect type (expected str, got NoneType)"),
]


@pytest.mark.parametrize("call,message", COUNT_CASES, ids=[
    "bytesInteger without data", "bytesInteger with two", "bytesToStr without data", "bytesToStr with three",
    "bytesToStr with only the encoding", "subscribe without key and slot", "subscribe without slot",
    "subscribe with only the slot keyword", "publish with three", "unknown keyword", "key given twice",
    "data given twice", "key as int", "key as bool", "key as None",
])
def test_binding_messages(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_every_parameter_by_position_or_keyword():
    assert TarnisBase.bytesToStr(b"ab", "utf-8") == TarnisBase.bytesToStr(encoding="utf-8", data=b"ab") == "ab"
    hub = Messenger()
    hub.subscribe(slot=print, key="k")
    hub.unsubscribe(slot=print, key="k")
    assert hub.subscribers == {"k": []}


def test_operations_carry_signatures():
    assert str(inspect.signature(Messenger.subscribe)) == "(self, /, key, slot)"
    assert str(inspect.signature(TarnisBase.bytesToStr)) == "(data, encoding='GB2312')"


JUNK = [None, True, -1, 0, 7, 1.5, math.nan, math.inf, -1e308, "", "x", "中" * 300, b"\x00\x01", bytearray(b"a"),
        [], [1, 2], [[1, 2], [3, 4]], {}, {"type": "Point", "coordinates": [1, 2]}, (), (1, 2), object(), print]


def public_operations():
    for name in dir(vuzoduvo):
        cls = getattr(vuzoduvo, name)
        if not isinstance(cls, type) or cls.__module__ != "vuzoduvo":
            continue
        for attr, raw in vars(cls).items():
            if attr.startswith("__") or not callable(getattr(cls, attr)):
                continue
            yield cls, attr, raw


def targets(cls, attr, raw):
    if isinstance(raw, (staticmethod, classmethod)) or type(raw).__name__ in ("builtin_function_or_method", "classmethod_descriptor", "staticmethod"):
        yield getattr(cls, attr)
    blank = cls.__new__(cls)          # constructed without running __init__
    yield getattr(blank, attr)


def exercise(fn, args, kwargs):
    try:
        result = fn(*args, **kwargs)
        if hasattr(result, "__next__"):
            for _ in itertools.islice(result, 3):
                pass
            result.close() if hasattr(result, "close") else None
    except Exception:
        pass


def test_no_argument_combination_crashes(tmp_path, monkeypatch):
    # Any refusal must be an ordinary exception: no crash, no hang.
    monkeypatch.chdir(tmp_path)
    ops = list(public_operations())
    assert ops
    for cls, attr, raw in ops:
        for fn in targets(cls, attr, raw):
            exercise(fn, (), {})
            for value in JUNK:
                exercise(fn, (value,), {})
                exercise(fn, (value, value), {})
                exercise(fn, (value,) * 7, {})
                exercise(fn, (), {"key": value, "data": value, "coordinates": value, "code": value})
            for a, b in itertools.product(JUNK[:12], repeat=2):
                exercise(fn, (a, b), {})
