"""Hot entry points must not leak references, on success or on refusal."""
import gc
import sys

import pytest

from vuzoduvo import Messenger, TarnisBase


def run(fn, times=2000):
    for _ in range(times):
        try:
            fn()
        except Exception:
            pass


CASES = {
    "bytesToStr": lambda data, hub: TarnisBase.bytesToStr(data, encoding="GB2312"),
    "bytesToStr-refused": lambda data, hub: TarnisBase.bytesToStr(data, encoding=data),
    "bytesInteger": lambda data, hub: TarnisBase.bytesInteger(data=data),
    "publish": lambda data, hub: hub.publish("k", data),
    "subscribe-refused": lambda data, hub: hub.subscribe("k", data),
    "count-refused": lambda data, hub: hub.publish("k", data, data),
}


@pytest.mark.parametrize("name", CASES)
def test_no_reference_leaks(name):
    data = "名称".encode("gb2312") + b"\x00pad"
    hub = Messenger()
    hub.subscribe("k", lambda value: None)
    fn = CASES[name]
    run(lambda: fn(data, hub), 100)
    gc.collect()
    before_ref, before_objects = sys.getrefcount(data), len(gc.get_objects())
    run(lambda: fn(data, hub))
    gc.collect()
    assert sys.getrefcount(data) == before_ref
    assert len(gc.get_objects()) <= before_objects + 10
