"""`vuzoduvo convert` on standard input: the bulk path gives what the per-pair path gives, line for line."""
import io
import pathlib
import subprocess
import sys

import pytest
from hypothesis import given, settings, strategies as st

import vuzoduvo
import vuzoduvo_cli
import vuzoduvo_convert

COMMAND = pathlib.Path(sys.executable).parent / "vuzoduvo"

MIXED = "\n".join([
    "117 30", "116.391,39.907", "  118.5;31.25  ", "\t-75\t40\t", ",117,30,", "117 30 ignored 4",
    "", "   ", "# comment", "   # indented comment", "\f# form feed, then a comment", ",#x", ";",
    "117", "not numbers", "117 x", "200 10", "117 95", "-180 -90", "180 90",
    "+117 +30", ".5 -.5", "117. 30.", "1e2 3E-1", "-0 -0.0", "00117.000 030", "1_17 30", "inf 30", "nan nan",
    "1e400 0", "1e-400 0", "１１７ ３９", "117\u300030", "117 30\u3000", "\ufeff117 30", "\x0b117 30", "117\x0b30",
    "117 30\r\n118 31\r119 32", "20500000 3320113.3978450345", "40500000.0,3320113.3978450345",
    "12956586.852919903 4852436.961991244", "954211.9817958435 4365827.073033846", "1e7 1e7", "400000 1",
    "0 0", "116.39123456789012345678901234567890 39.9", "117 30",
]) + "\n117.5 30.5"   # no final line break

CONVERSIONS = [
    ["gauss-kruger"], ["gauss-kruger", "--inverse"], ["web-mercator"], ["web-mercator", "--inverse"],
    ["albers"], ["albers", "--inverse", "--central-meridian", "105"], ["lambert"], ["lambert", "--inverse"],
    ["gauss-kruger", "--crs", "1954", "--central-meridian", "117"],
    ["gauss-kruger", "--inverse", "--central-meridian", "117", "--crs", "1980"],
    ["gauss-kruger", "--crs", "7"], ["lambert", "--parallel1", "30", "--parallel2", "30"],
]


def run_in_process(monkeypatch, argv, data, per_pair=False, block=None):
    """(exit status, stdout bytes, stderr text) of the command run on `data` as standard input."""
    with monkeypatch.context() as m:
        stdin = io.TextIOWrapper(io.BytesIO(data), encoding="utf-8")
        out = io.BytesIO()
        stdout = io.TextIOWrapper(out, encoding="utf-8", write_through=True)
        stderr = io.StringIO()
        m.setattr(sys, "stdin", stdin)
        m.setattr(sys, "stdout", stdout)
        m.setattr(sys, "stderr", stderr)
        if per_pair:
            m.setattr(vuzoduvo_convert, "usable", lambda options: False)
        if block:
            m.setattr(vuzoduvo_convert, "BLOCK", block)
        status = vuzoduvo_cli.main(["convert", *argv])
        stdout.flush()
        return status, out.getvalue(), stderr.getvalue()


@pytest.mark.parametrize("argv", CONVERSIONS, ids=" ".join)
def test_bulk_equals_per_pair_across_block_sizes(monkeypatch, argv):
    data = MIXED.encode()
    expected = run_in_process(monkeypatch, argv, data, per_pair=True)
    assert expected[0] == 1 and expected[2].startswith("vuzoduvo: line ")
    for block in (1, 2, 3, 7, 64, None):
        assert run_in_process(monkeypatch, argv, data, block=block) == expected, block


def test_mixed_input_line_by_line(monkeypatch):
    # What the per-pair path (and so the bulk path) gives, spelt out for a few lines.
    status, out, err = run_in_process(monkeypatch, ["web-mercator"], b"1 2\r\n\r\nx\r3 4\n5 6 7\n200 0\n7,8")
    P = vuzoduvo.Projection
    want = [P.webMercator(longitude=a, latitude=b) for a, b in ((1.0, 2.0), (3.0, 4.0), (5.0, 6.0), (7.0, 8.0))]
    assert out.decode().splitlines() == [f"{x!r},{y!r}" for x, y in want]
    assert err.splitlines() == [
        "vuzoduvo: line 3: expected two numbers, got 'x'",
        "vuzoduvo: line 6: Invalid [longitude: 200.0] parameter. Should be between -180 and +180."]
    assert status == 1


def test_very_long_lines(monkeypatch):
    data = (" " * 3_000_000 + "117 30\n" + "9" * 2_000_000 + " 1\n" + "118 31 " + "x" * 1_000_000 + "\n").encode()
    expected = run_in_process(monkeypatch, ["gauss-kruger"], data, per_pair=True)
    assert len(expected[1].splitlines()) == 2 and expected[2].startswith("vuzoduvo: line 2: Invalid [longitude: ")
    for block in (4096, None):
        assert run_in_process(monkeypatch, ["gauss-kruger"], data, block=block) == expected


line_text = st.text(alphabet="0123456789.eE+-_ ,;\t#\r\nxin\x0b\u3000\uff11", max_size=40)


@settings(max_examples=150, deadline=None)
@given(st.lists(line_text, max_size=6).map("\n".join), st.sampled_from([None, 1, 5]))
def test_any_text_reads_as_the_per_pair_path_reads_it(text, block):
    with pytest.MonkeyPatch.context() as monkeypatch:
        data = text.encode()
        expected = run_in_process(monkeypatch, ["web-mercator"], data, per_pair=True)
        assert run_in_process(monkeypatch, ["web-mercator"], data, block=block) == expected


@pytest.fixture
def command():
    if not COMMAND.exists():
        pytest.skip("the vuzoduvo command is not installed in this environment")
    return COMMAND


def test_the_command_on_a_large_stream(command, monkeypatch):
    good = "".join(f"{110 + i % 1000 / 100!r} {20 + i % 700 / 31!r}\r\n" for i in range(60_000))
    data = (good + "bad line\r\n" + good + "181 0\n").encode()
    expected = run_in_process(monkeypatch, ["gauss-kruger"], data, per_pair=True)
    out = subprocess.run([str(command), "convert", "gauss-kruger"], input=data, capture_output=True, timeout=120)
    assert out.returncode == 1
    assert out.stdout == expected[1] and len(out.stdout.splitlines()) == 120_000
    assert out.stderr.decode().splitlines() == [
        "vuzoduvo: line 60001: first is not a number: 'bad'",
        "vuzoduvo: line 120002: Invalid [longitude: 181.0] parameter. Should be between -180 and +180."]


def test_help_says_what_a_bad_line_gives(command):
    text = subprocess.run([str(command), "convert", "--help"], capture_output=True, text=True, timeout=60).stdout
    assert "writes nothing to the output" in " ".join(text.split())


@pytest.mark.parametrize("data,final,want", [
    (b"1 2\n# c\n\n3,4\r\n5;6\rx 1\n7 8", True, (5, 3, b"x 1")),
    (b"1 2\n3 4", False, (1, 1, None)),
    (b"1 2\n3 4", True, (2, 2, None)),
    (b"1 2\r", False, (0, 0, None)),            # the "\r" may be the first half of "\r\n"
    (b"1 2\r", True, (1, 1, None)),
    (b"1 2\r\n", False, (1, 1, None)),
    (b"1_0 2\n", True, (0, 0, b"1_0 2")),
    (b"1 200\n", True, (0, 0, b"1 200")),       # refused by the projection: left to the per-pair path
    (b"1e999 2\n", True, (0, 0, b"1e999 2")),
], ids=["mixed", "open last line", "last block", "CR at the end", "CR at the very end", "CRLF",
        "underscore", "refused", "out of range"])
def test_the_native_reader_takes_plain_lines_and_stops_at_others(data, final, want):
    out, used, lines, end, resume = vuzoduvo.Projection._convertText(data, "web-mercator", final=final)
    assert (lines, out.count(b"\n"), data[used:end] if end >= 0 else None) == want
    if end >= 0:
        assert data[resume - 1:resume] in b"\r\n" and resume > end


def test_numbers_read_as_float_reads_them():
    # Exact halfway texts between neighbouring doubles (ties go to even), texts
    # just beside them, long mantissas and exponents.
    import math
    import random
    from decimal import Decimal, getcontext
    getcontext().prec = 60
    rng = random.Random(5)
    texts = []
    for _ in range(500):
        d = rng.uniform(-180.0, 180.0)
        mid = (Decimal(d) + Decimal(math.nextafter(d, math.inf))) / 2
        texts += [format(mid, "f"), format(mid + Decimal("1e-40"), "f"), format(mid - Decimal("1e-40"), "f"),
                  f"{d:.25e}", f"{d / 1e5:.17E}"]
    out, used, lines, end, _ = vuzoduvo.Projection._convertText("".join(f"{t},0\n" for t in texts).encode(),
                                                                "web-mercator")
    assert end == -1 and lines == len(texts)
    want = [vuzoduvo.Projection.webMercator(longitude=float(t), latitude=0.0) for t in texts]
    assert out.decode().splitlines() == [f"{x!r},{y!r}" for x, y in want]
