"""The CRS in the command: `info` in words and JSON, `export --lonlat` (RFC 7946 GeoJSON on the file's own datum), and the modes of exported files."""
import json
import os
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import pytest

import vuzoduvo
from mapgis_writer import Field, write_line_file, write_point_file, write_polygon_file
from test_cli import COMMAND, SAMPLE, run
from test_mapgis_crs import needs_pyproj, pyproj, pyproj_crs


XIAN_ZONE_39 = dict(codes=(3, 1, 5, 2), params=(1170000.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0), rate=10000.0)
BEIJING_ALBERS = dict(codes=(3, 1, 2, 1), params=(1050000.0, 0.0, 250000.0, 470000.0, 0.0, 0.0, 0.0, 0.0),
                      rate=1000.0)
FIELDS = [Field("名称", 0, size=12, length=12)]


@pytest.fixture(autouse=True)
def installed():
    if not COMMAND.exists():
        pytest.skip("the vuzoduvo command is not installed in this environment")


@pytest.fixture
def projected(tmp_path):
    """A Gauss–Krüger line file (mm at 1:10 000, zone prefix in the eastings) and an Albers polygon file."""
    src = tmp_path / "in"
    src.mkdir()
    line = [(3950000.0 + 10 * k, 440000.0 + 7 * k) for k in range(60)]
    write_line_file(str(src / "roads.WL"), [{"coords": line, "props": ["甲"]},
                                             {"coords": [(3951000.0, 441000.0), (3952000.5, 441500.25)]}],
                    FIELDS, bbox=(3950000.0, 440000.0, 3952000.5, 441500.25), **XIAN_ZONE_39)
    ring = [(0.0, 3734876.92), (100000.0, 3734876.92), (100000.0, 3834876.92), (0.0, 3734876.92)]
    write_polygon_file(str(src / "basin.WP"), {1: {"coords": ring}}, [{"arcs": [1]}],
                       bbox=(0.0, 3734876.92, 100000.0, 3834876.92), **BEIJING_ALBERS)
    return src


def stored_coordinates(path):
    return [f["geometry"]["coordinates"] for f in vuzoduvo.MapGisFile(str(path)).getFeature()]


def expected_lonlat(path, coords):
    crs = vuzoduvo.MapGisFile(str(path)).getCrs()
    source = pyproj_crs(crs)
    to_geo = pyproj.Transformer.from_crs(source, source.geodetic_crs, always_xy=True)

    def walk(c):
        if not isinstance(c[0], list):
            return list(to_geo.transform(c[0] * crs["unitFactor"], c[1] * crs["unitFactor"]))
        return [walk(part) for part in c]
    return walk(coords)


@needs_pyproj
def test_lonlat_coordinates_bbox_and_no_crs(tmp_path, projected):
    out = run("export", "--lonlat", projected / "roads.WL", projected / "basin.WP", "-o", tmp_path / "out")
    assert out.returncode == 0, out.stderr
    for name, stem in (("roads.WL", "roads.wl"), ("basin.WP", "basin.wp")):
        doc = json.loads((tmp_path / "out" / f"{stem}.geojson").read_text(encoding="utf-8"))
        assert "crs" not in doc and doc["type"] == "FeatureCollection"
        got = [f["geometry"]["coordinates"] for f in doc["features"]]
        want = [expected_lonlat(projected / name, c) for c in stored_coordinates(projected / name)]
        assert _close(got, want)
        flat = list(_points(got))
        assert doc["bbox"] == [min(p[0] for p in flat), min(p[1] for p in flat),
                               max(p[0] for p in flat), max(p[1] for p in flat)]
        assert 100 < doc["bbox"][0] < doc["bbox"][2] < 125 and 30 < doc["bbox"][1] < doc["bbox"][3] < 45
    roads = json.loads((tmp_path / "out" / "roads.wl.geojson").read_text(encoding="utf-8"))
    assert roads["features"][0]["properties"] == {"名称": "甲"} and roads["name"] == "roads"
    # The published check value (to the centimetre): (0, 3 734 876.92) m of Albers 105/25/47 on Krassowsky is 105° E, 35° N.
    basin = json.loads((tmp_path / "out" / "basin.wp.geojson").read_text(encoding="utf-8"))
    assert basin["features"][0]["geometry"]["coordinates"][0][0] == pytest.approx([105.0, 35.0], abs=1e-7)


def _points(c):
    if not isinstance(c[0], list):
        yield c
        return
    for part in c:
        yield from _points(part)


def _close(got, want):
    got, want = list(_points(got)), list(_points(want))
    return len(got) == len(want) and all(a == pytest.approx(b, abs=1e-12) for a, b in zip(got, want))


@needs_pyproj
def test_lonlat_refusals_go_on_with_the_other_files(tmp_path, projected):
    free = projected / "free.WT"
    write_point_file(str(free), [{"xy": (757.77, 97.35), "kind": 1}])
    unknown = projected / "unknown.WT"
    write_point_file(str(unknown), [{"xy": (500000.0, 4e6), "kind": 1}], codes=(3, 1, 5, 3),
                     params=(1170000.0,) + (0.0,) * 7, rate=1000.0)
    out = run("export", "--lonlat", free, unknown, projected / "roads.WL", "-o", tmp_path / "out")
    assert out.returncode == 1
    errors = [line for line in out.stderr.splitlines() if line.startswith("vuzoduvo: ")]
    assert errors == [
        f"vuzoduvo: {free}: no longitude/latitude for free coordinates (system type 0): "
        "no coordinate reference system",
        f"vuzoduvo: {unknown}: no longitude/latitude for unknown ellipsoid (system type 3, unit code 1, "
        "projection code 5, ellipsoid code 3)"]
    assert sorted(os.listdir(tmp_path / "out")) == ["roads.wl.geojson"]


def test_lonlat_without_pyproj_says_how_to_get_it(tmp_path, monkeypatch, capsys):
    import vuzoduvo_cli
    monkeypatch.setitem(sys.modules, "pyproj", None)   # import pyproj now fails
    assert vuzoduvo_cli.main(["export", "--lonlat", str(SAMPLE / "sites.WT"), "-o", str(tmp_path)]) == 1
    assert capsys.readouterr().err == (
        "vuzoduvo: --lonlat needs pyproj: pip install 'vuzoduvo[gis]' (or pip install pyproj)\n")
    assert os.listdir(tmp_path) == []
    # The module and the plain export do not need it.
    assert vuzoduvo_cli.main(["export", str(SAMPLE / "sites.WT"), "-o", str(tmp_path)]) == 0


@needs_pyproj
def test_real_sheet_lonlat_is_the_stored_degrees(tmp_path, shared_mapgis):
    path = shared_mapgis / "geosciml4china-testdata" / "LDLYAAE002.WP"
    out = run("export", "--lonlat", path, "-o", tmp_path)
    assert out.returncode == 0, out.stderr
    doc = json.loads((tmp_path / "LDLYAAE002.wp.geojson").read_text(encoding="utf-8"))
    assert "crs" not in doc and len(doc["features"]) == 48
    assert [f["geometry"]["coordinates"] for f in doc["features"]] == stored_coordinates(path)
    if shutil.which("ogrinfo"):
        info = subprocess.run(["ogrinfo", "-ro", "-al", "-so", str(tmp_path / "LDLYAAE002.wp.geojson")],
                              capture_output=True, text=True, timeout=120)
        assert info.returncode == 0 and "Feature Count: 48" in info.stdout
        assert "Warning" not in info.stderr and "ERROR" not in info.stderr, info.stderr


@pytest.mark.parametrize("lonlat", [False, pytest.param(True, marks=needs_pyproj)], ids=["GeoJSON", "lonlat GeoJSON"])
def test_exported_files_follow_the_umask(tmp_path, lonlat):
    for mask, mode in ((0o022, 0o644), (0o007, 0o660)):
        out_dir = tmp_path / f"{mask:o}"
        args = [str(COMMAND), "export", str(SAMPLE / "sites.WT"), "-o", str(out_dir)] + (["--lonlat"] if lonlat else [])
        done = subprocess.run(args, capture_output=True, text=True, timeout=120,
                              preexec_fn=lambda mask=mask: os.umask(mask))
        assert done.returncode == 0, done.stderr
        assert stat.S_IMODE((out_dir / "sites.wt.geojson").stat().st_mode) == mode


@needs_pyproj
def test_info_names_the_crs_and_decodes_the_angles(tmp_path, projected):
    out = run("info", SAMPLE / "rivers.WL")
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert "crs:       Beijing 1954 / Gauss–Krüger CM 117E (EPSG:21460)" in lines
    assert "  central_meridian       117°00′00″" in lines
    albers = json.loads(run("info", "--json", projected / "basin.WP").stdout)
    crs = albers["crs"]
    assert list(crs) == ["epsg", "wkt", "name", "unitFactor"]
    assert crs["epsg"] is None and pyproj.CRS.from_wkt(crs["wkt"]).is_projected and crs["unitFactor"] == 1.0
    text = run("info", projected / "basin.WP").stdout.splitlines()
    assert f"crs:       {crs['name']} (no EPSG code; WKT2 in info --json)" in text
    assert "  standard_parallel_1    25°00′00″" in text and "  standard_parallel_2    47°00′00″" in text


def test_info_on_the_real_files(shared_mapgis):
    sheet = shared_mapgis / "geosciml4china-testdata" / "LDZOFBA016.WT"
    assert json.loads(run("info", "--json", sheet).stdout)["crs"] == {
        "epsg": 4214, "wkt": None, "name": "Beijing 1954, longitude/latitude", "unitFactor": 1.0}
    assert "crs:       Beijing 1954, longitude/latitude (EPSG:4214)" in run("info", sheet).stdout.splitlines()
    free = run("info", shared_mapgis / "keros68-geoscan" / "SECTION_BOOTSTRAP.WT").stdout.splitlines()
    assert "crs:       free coordinates (system type 0): no coordinate reference system" in free


def test_failed_write_leaves_the_old_output_alone(tmp_path):
    from vuzoduvo_output import write_replacing
    target = tmp_path / "out.geojson"
    target.write_text("old")

    def fail(path):
        with open(path, "w") as f:
            f.write("half")
        raise ValueError("disk trouble")
    with pytest.raises(ValueError, match="disk trouble"):
        write_replacing(str(target), fail)
    assert os.listdir(tmp_path) == ["out.geojson"] and target.read_text() == "old"
    write_replacing(str(target), lambda path: Path(path).write_text("new"))
    assert os.listdir(tmp_path) == ["out.geojson"] and target.read_text() == "new"
