import pytest

from vuzoduvo import Geometry, TarnisBase

TEXT_CASES = [
    (b"ABC\x00\x00\x00", {}, "ABC"),
    (b"\x00ABC", {}, ""),
    (b"", {}, ""),
    (b"AB  \x00XY", {}, "AB"),
    (b"  AB", {}, "  AB"),
    ("中国地质".encode("gb2312") + b"   \x00\x00", {}, "中国地质"),
    (b"A\xff\xfeB", {}, "AB"),
    ("中".encode("gb2312") + b"\xa1", {}, "中"),
    (b"abc", {"encoding": "utf-8"}, "abc"),
    (b"AB\t\r\n" + "\u3000".encode("utf-8"), {"encoding": "utf-8"}, "AB"),
    ("名\u3000".encode("gb2312"), {}, "名"),
]


@pytest.mark.parametrize("data,kwargs,text", TEXT_CASES, ids=[
    "ends at NUL", "NUL first", "empty", "trailing blanks before NUL", "leading blanks kept", "GB2312 with padding",
    "undecodable bytes dropped", "truncated GB2312 character", "utf-8", "utf-8 trailing white space",
    "GB2312 ideographic space",
])
def test_bytes_to_str(data, kwargs, text):
    assert TarnisBase.bytesToStr(data, **kwargs) == text


def test_helpers_are_static_and_reachable_from_instances():
    assert Geometry().bytesToStr(b"X\x00") == "X"
    assert Geometry().bytesInteger(data=b"\x01\x02") == 513


def test_unknown_codec_raises_lookup_error():
    with pytest.raises(LookupError):
        TarnisBase.bytesToStr(b"abc", "no-such-codec")


@pytest.mark.parametrize("data,value", [(b"", 0), (b"\x01\x02", 513), (b"\xff", 255), (b"\xff" * 4, 4294967295),
                                        (b"\xff" * 8, 2 ** 64 - 1), (b"\x00" * 9 + b"\x01", 2 ** 72), (b"\x80" * 3, 0x808080)])
def test_bytes_integer(data, value):
    assert TarnisBase.bytesInteger(data) == value


class BytesSub(bytes):
    pass


@pytest.mark.parametrize("call,value,expected", [
    (TarnisBase.bytesToStr, bytearray(b"x"), "bytes, got bytearray"),
    (TarnisBase.bytesToStr, memoryview(b"x"), "bytes, got memoryview"),
    (TarnisBase.bytesInteger, None, "bytes, got NoneType"),
    (TarnisBase.bytesInteger, "x", "bytes, got str"),
])
def test_data_must_be_bytes_itself(call, value, expected):
    with pytest.raises(TypeError) as info:
        call(value)
    assert str(info.value) == f"Argument 'data' has incorrect type (expected {expected})"


def test_subclass_is_refused_with_a_note():
    with pytest.raises(TypeError) as info:
        TarnisBase.bytesToStr(BytesSub(b"x"))
    assert str(info.value).startswith("Argument 'data' has incorrect type (expected bytes, got ")
    assert info.value.__notes__ and "subclass" in info.value.__notes__[0]


def test_encoding_must_be_str():
    with pytest.raises(TypeError, match=r"^Argument 'encoding' has incorrect type \(expected str, got bytes\)$"):
        TarnisBase.bytesToStr(b"x", b"utf-8")
