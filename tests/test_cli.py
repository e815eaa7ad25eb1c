"""The installed `vuzoduvo` command, run as a user runs it."""
import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SAMPLE = ROOT / "sample"
COMMAND = pathlib.Path(sys.executable).parent / "vuzoduvo"


def run(*args, stdin=None, cwd=None):
    return subprocess.run([str(COMMAND), *map(str, args)], input=stdin, capture_output=True, text=True, cwd=cwd,
                          timeout=120)


@pytest.fixture(autouse=True)
def installed():
    if not COMMAND.exists():
        pytest.skip("the vuzoduvo command is not installed in this environment")


@pytest.mark.parametrize("args", [["--help"], ["export", "--help"], ["info", "--help"], ["sheet", "--help"],
                                  ["grid", "--help"], ["convert", "--help"]], ids=lambda a: " ".join(a))
def test_help_on_every_level(args):
    out = run(*args)
    assert out.returncode == 0 and out.stdout.startswith("usage: vuzoduvo")


def test_version_and_usage_errors():
    import vuzoduvo
    assert run("--version").stdout.strip() == f"vuzoduvo {vuzoduvo.__version__}"
    for args in ([], ["export"], ["nonsense"], ["sheet", "--scale", "x", "J47"]):
        out = run(*args)
        assert out.returncode == 2 and "usage:" in out.stderr


def test_export_files_and_project(tmp_path):
    out = run("export", SAMPLE / "rivers.WL", SAMPLE / "sites.WT", "-o", tmp_path / "a")
    assert out.returncode == 0, out.stderr
    assert sorted(p.name for p in (tmp_path / "a").iterdir()) == ["rivers.wl.geojson", "sites.wt.geojson"]
    sites = json.loads((tmp_path / "a" / "sites.wt.geojson").read_text(encoding="utf-8"))
    assert sites["type"] == "FeatureCollection" and len(sites["features"]) == 4
    # Not a terminal: one summary line per file.
    assert out.stderr.splitlines() == [f"rivers.WL -> {tmp_path / 'a' / 'rivers.wl.geojson'} (2 features)",
                                       f"sites.WT -> {tmp_path / 'a' / 'sites.wt.geojson'} (4 features)"]
    # A project stands for its files, found relative to the project.
    out = run("export", SAMPLE / "sample.MPJ", "-o", tmp_path / "b", "--color-lib", SAMPLE / "Pcolor.lib")
    assert out.returncode == 0, out.stderr
    assert sorted(p.name for p in (tmp_path / "b").iterdir()) == ["rivers.wl.geojson", "sites.wt.geojson",
                                                                   "zones.wp.geojson"]


def test_export_goes_on_after_a_failing_file(tmp_path):
    broken = tmp_path / "broken.WL"
    broken.write_bytes((SAMPLE / "rivers.WL").read_bytes()[:400])
    out_dir = tmp_path / "out"
    out = run("export", tmp_path / "missing.WL", ROOT / "README.md", broken, SAMPLE / "sites.WT", "-o", out_dir)
    assert out.returncode == 1
    errors = [line for line in out.stderr.splitlines() if line.startswith("vuzoduvo: ")]
    assert len(errors) == 3 and "Traceback" not in out.stderr
    assert errors[0] == f"vuzoduvo: {tmp_path / 'missing.WL'}: no such file: {tmp_path / 'missing.WL'}"
    # Only the good file was written; nothing partial is left behind.
    assert [p.name for p in out_dir.iterdir()] == ["sites.wt.geojson"]


def test_export_to_an_unusable_folder(tmp_path):
    blocker = tmp_path / "file"
    blocker.write_text("x")
    out = run("export", SAMPLE / "sites.WT", "-o", blocker / "sub")
    assert out.returncode == 1 and len(out.stderr.splitlines()) == 1 and out.stderr.startswith("vuzoduvo: ")


def test_info_text_and_json():
    out = run("info", SAMPLE / "zones.WP")
    assert out.returncode == 0 and "kind:      Polygon" in out.stdout and "名称" in out.stdout
    data = json.loads(run("info", "--json", SAMPLE / "sites.WT").stdout)
    assert data["capabilities"]["fileType"] == "Point" and data["capabilities"]["name"] == "sites"
    assert [f["name"] for f in data["fields"]][:2] == ["ID", "名称"]
    out = run("info", SAMPLE / "missing.WT")
    assert out.returncode == 1 and out.stderr.count("\n") == 1


def test_sheet_both_ways():
    out = run("sheet", "101", "37", "--scale", "100000", "--json")
    assert json.loads(out.stdout) == {"new": "J47D009011", "old": "J-47-107", "boundary": {
        "north": 37.333333333333336, "south": 37.0, "west": 101.0, "east": 101.5}}
    out = run("sheet", "J-47-107", "--json")
    assert json.loads(out.stdout)["scale"] == 100000
    assert run("sheet", "101", "37").stdout.splitlines()[0].split() == ["new", "J47"]
    for bad in (["ZZ99"], ["101", "91"], ["east", "37"]):
        out = run("sheet", *bad)
        assert out.returncode == 1 and out.stderr.startswith("vuzoduvo: ") and out.stderr.count("\n") == 1


def test_grid_is_a_feature_collection():
    out = run("grid", "37.2", "37.0", "101.0", "101.3", "--zoom", "9")
    data = json.loads(out.stdout)
    assert data["type"] == "FeatureCollection"
    kinds = [f["properties"]["remarks"] for f in data["features"]]
    assert kinds == ["longitude"] * kinds.count("longitude") + ["latitude"] * kinds.count("latitude")
    assert data["features"][0]["geometry"] == {"type": "LineString", "coordinates": [[101.0, 37.0], [101.0, 37.2]]}
    out = run("grid", "91", "0", "0", "1")
    assert out.returncode == 1 and out.stderr.count("\n") == 1


def test_convert_from_arguments_and_stdin():
    import vuzoduvo
    expected = vuzoduvo.Projection.gaussKruger(longitude=117.0, latitude=39.0)
    out = run("convert", "gauss-kruger", "117", "39")
    assert out.stdout == f"{expected[0]!r},{expected[1]!r}\n"
    back = run("convert", "gauss-kruger", "--inverse", repr(expected[0]), repr(expected[1]))
    lon, lat = map(float, back.stdout.strip().split(","))
    assert abs(lon - 117.0) < 1e-9 and abs(lat - 39.0) < 1e-9
    out = run("convert", "web-mercator", stdin="117,39\n\n116.5 40.1\nnot numbers\n")
    lines = out.stdout.splitlines()
    assert lines[0] == ",".join(map(repr, vuzoduvo.Projection.webMercator(longitude=117.0, latitude=39.0)))
    assert len(lines) == 2 and out.returncode == 1 and out.stderr.startswith("vuzoduvo: line 4: ")
    out = run("convert", "albers", "200", "10")
    assert out.returncode == 1 and "longitude" in out.stderr and "Traceback" not in out.stderr


def test_export_draws_a_progress_bar_on_a_terminal(tmp_path):
    import pty
    master, slave = pty.openpty()
    try:
        proc = subprocess.run([str(COMMAND), "export", str(SAMPLE / "sites.WT"), "-o", str(tmp_path)],
                              stderr=slave, stdout=subprocess.DEVNULL, timeout=120)
        os.close(slave)
        slave = None
        chunks = []
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:
                break
            if not data:
                break
            chunks.append(data)
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
    text = b"".join(chunks).decode("utf-8")
    assert proc.returncode == 0
    assert "\r" in text and "] 100% (4/4)" in text
    assert text.rstrip().endswith(f"sites.WT -> {tmp_path / 'sites.wt.geojson'} (4 features)")
