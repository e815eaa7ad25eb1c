"""Real-archive facts of a 1:10,000 land-use sheet, reproduced with fixtures of our own.

Gauss–Krüger files in metres whose byte 175 holds the sheet's southern edge,
paper-millimetre files that are not a CRS, and paper files georeferenced by
their sheet number (MapGisFile.fitSheet / setGeoreference, `--sheet`).
"""
import json
import os
import shutil
import sqlite3
import subprocess

import pytest

import vuzoduvo
from mapgis_writer import Field, write_line_file, write_point_file, write_polygon_file
from test_cli import COMMAND, run
from test_mapgis_crs import needs_pyproj, pyproj

# The land-use files in metres: projected, metres, Gauss–Krüger, Krassowsky, scale 1,
# central meridian 105°, "origin latitude" 34°10′ (the sheet's southern edge), default parallels.
METRES = dict(codes=(3, 2, 5, 1), rate=1.0, params=(1050000.0, 341000.0, 250000.0, 470000.0, 0.0, 0.0, 0.0, 0.0))
# The frame file of sheet I-48-67-(31): millimetres at 1:10,000, the same angles, dx/dy as stored.
PAPER = dict(codes=(3, 1, 5, 1), rate=10000.0,
             params=(1050000.0, 341000.0, 250000.0, 470000.0, -54964.209, -378011.954, 0.0, 0.0))
# The neat line's corners on paper (SW, SE, NE, NW) and on the ground (EPSG:21458).
FRAME_PAPER = [(0.0, 0.0), (576.294, -0.001), (576.153, 462.207), (0.142, 462.206)]
FRAME_GROUND = [(534577.159, 3782279.396), (540340.058, 3782302.344), (540320.226, 3786924.382),
                (534560.161, 3786901.420)]
SHEET_31, SHEET_32 = "I-48-67-(31)", "I-48-67-(32)"
FIELDS = [Field("名称", 0, size=12, length=12)]


def write_frame(path, corners=FRAME_PAPER, **head):
    """Neat line, a kilometre grid line, an outer frame and a title line reaching the archive's extent."""
    ring = list(corners) + [corners[0]]
    lines = [{"coords": ring}, {"coords": [(42.284, -0.012), (44.126, 462.193)]},
             {"coords": [(-7.8, -12.0), (584.0, -12.0), (584.0, 474.0), (-7.8, 474.0), (-7.8, -12.0)]},
             {"coords": [(200.0, 493.0), (380.0, 493.0)]}, {"coords": [(250.0, -39.0), (330.0, -39.0)]}]
    write_line_file(str(path), lines, bbox=(-7.8, -39.0, 584.0, 493.0), **{**PAPER, **head})


def write_parcels(path, **head):
    """A paper polygon file inside the frame, without the frame."""
    ring = [(100.0, 100.0), (300.0, 100.0), (300.0, 250.0), (100.0, 250.0), (100.0, 100.0)]
    write_polygon_file(str(path), {1: {"coords": ring}}, [{"arcs": [1], "props": ["田"]}], FIELDS,
                       bbox=(100.0, 100.0, 300.0, 250.0), **{**PAPER, **head})


def to_lonlat(epsg, points):
    crs = pyproj.CRS.from_epsg(epsg)
    t = pyproj.Transformer.from_crs(crs, crs.geodetic_crs, always_xy=True)
    return [t.transform(x, y) for x, y in points]


# ---------------------------------------------------------------- 1. Gauss–Krüger origin

@needs_pyproj
def test_gauss_kruger_metres_are_reckoned_from_the_equator(tmp_path):
    path = tmp_path / "YZT-SLH.WT"
    points = [(540242.0, 3782073.0), (547447.0, 3787236.0), (543000.5, 3785000.25)]
    write_point_file(str(path), [{"xy": p, "kind": 1} for p in points], bbox=(540242.0, 3782073.0, 547447.0, 3787236.0),
                     **METRES)
    crs = vuzoduvo.MapGisFile(str(path)).getCrs()
    assert (crs["known"], crs["epsg"], crs["wkt"], crs["name"]) == (
        True, 21458, None, "Beijing 1954 / Gauss–Krüger CM 105E")
    assert "+lat_0=0 " in crs["proj"]
    # The field stays visible, and the warning says it is not applied.
    assert crs["anglesText"]["originLatitude"] == "34°10′00″"
    assert crs["warnings"] == ["origin latitude 34°10′00″ in the header is not applied: Gauss–Krüger northings "
                               "are reckoned from the equator"]
    # The sheet I-48-67-(32) (105.4375–105.5° E, 34.1667–34.2083° N) and its margin.
    lon, lat = zip(*to_lonlat(21458, points))
    assert 105.43 < min(lon) < max(lon) < 105.52 and 34.16 < min(lat) < max(lat) < 34.22
    # Conics keep their origin latitude.
    albers = tmp_path / "albers.WT"
    write_point_file(str(albers), [{"xy": (0.0, 0.0), "kind": 1}], codes=(3, 2, 2, 1), rate=1.0,
                     params=(1050000.0, 341000.0, 250000.0, 470000.0, 0.0, 0.0, 0.0, 0.0), bbox=(0.0, 0.0, 0.0, 0.0))
    conic = vuzoduvo.MapGisFile(str(albers)).getCrs()
    assert "+lat_0=34.1666" in conic["proj"] and conic["warnings"] == []


# ---------------------------------------------------------------- 2. paper is not a CRS

PAPER_CASES = [
    # header, stored rectangle, words of the reason
    ("the land-use frame (mm at 1:10,000)", PAPER, (-7.8, -39.0, 584.0, 493.0),
     "eastings -78 m to 5840 m are far from any zone's 500 km ± 400 km band"),
    ("prefixed eastings far from the band", dict(METRES, params=(1050000.0,) + (0.0,) * 7),
     (18050000.0, 3.8e6, 18060000.0, 3.9e6), "eastings 18050000 m to 18060000 m"),
    ("northings south of China", dict(METRES, params=(1050000.0,) + (0.0,) * 7),
     (500000.0, 1000.0, 510000.0, 9000.0), "northings up to 9000 m lie south of China"),
]


@pytest.mark.parametrize("head, bbox, words", [c[1:] for c in PAPER_CASES], ids=[c[0] for c in PAPER_CASES])
def test_paper_coordinates_are_not_a_crs(tmp_path, head, bbox, words):
    path = tmp_path / "paper.WL"
    write_line_file(str(path), [{"coords": [bbox[:2], bbox[2:]]}], bbox=bbox, **head)
    crs = vuzoduvo.MapGisFile(str(path)).getCrs()
    assert (crs["known"], crs["epsg"], crs["wkt"], crs["proj"]) == (False, None, None, None)
    assert crs["name"].startswith("Beijing 1954 / Gauss–Krüger: paper coordinates, not ground: " + words)
    assert crs["name"].endswith("(system type 3, unit code %d, projection code 5, ellipsoid code 1)" % head["codes"][1])


def test_paper_file_gets_the_undefined_srs_and_no_lonlat(tmp_path):
    frame = tmp_path / "TK.WL"
    write_frame(frame)
    gpkg = tmp_path / "out.gpkg"
    vuzoduvo.MapGisFile(str(frame)).saveAsGeoPackage(str(gpkg))
    with sqlite3.connect(gpkg) as db:
        assert db.execute("SELECT srs_id FROM gpkg_geometry_columns").fetchone() == (-1,)
    if pyproj is not None and COMMAND.exists():
        out = run("export", "--lonlat", frame, "-o", tmp_path / "json")
        assert out.returncode == 1 and "paper coordinates, not ground" in out.stderr
        assert not os.listdir(tmp_path / "json")


# ---------------------------------------------------------------- 3. georeferencing by sheet number

def test_frame_found_and_fitted(tmp_path):
    frame, parcels = tmp_path / "TK.WL", tmp_path / "parcels.WP"
    write_frame(frame)
    write_parcels(parcels, codes=(0, 0, 0, 0), rate=0.0, params=(0.0,) * 8)   # a free file, as some are
    readers = [vuzoduvo.MapGisFile(str(parcels)), vuzoduvo.MapGisFile(str(frame))]
    fit = vuzoduvo.MapGisFile.fitSheet(readers, SHEET_31)
    assert (fit["epsg"], fit["name"], fit["datum"], fit["centralMeridian"], fit["scale"]) == (
        21458, "Beijing 1954 / Gauss–Krüger CM 105E", "Beijing 1954", 105.0, 10000)
    assert fit["frameFiles"] == [str(frame)] and fit["turned"] is True and fit["notes"] == []
    # A datum asked for is used even where the header names another, and a note says so.
    asked = vuzoduvo.MapGisFile.fitSheet(readers, SHEET_31, 2000)
    assert (asked["epsg"], asked["datum"], asked["notes"]) == (
        4507, "CGCS2000", [f"datum CGCS2000 as asked; the header of {frame} says Beijing 1954"])
    assert fit["paperCorners"] == [list(c) for c in FRAME_PAPER]
    assert fit["residual"] < 0.01
    for ground, want in zip(fit["groundCorners"], FRAME_GROUND):
        assert ground == pytest.approx(want, abs=0.002)
    for reader in readers:
        reader.setGeoreference(fit)
    # Every face reads ground metres: the neat line lands on the trapezoid to a decimetre.
    neat = next(readers[1].getFeature())["geometry"]["coordinates"]
    for got, want in zip(neat, FRAME_GROUND):
        assert got == pytest.approx(want, abs=0.1)
    _, _, parts = next(readers[1].getPaths())
    assert list(parts[0][:2]) == neat[0]
    crs = readers[0].getCrs()
    assert (crs["known"], crs["epsg"], crs["unitFactor"], crs["systemTypeCode"]) == (True, 21458, 1.0, 0)
    assert crs["georeference"]["sheet"] == SHEET_31 and readers[0].getGeoreference() == fit
    out = tmp_path / "parcels.geojson"
    readers[0].saveAsGeoJson(str(out))
    doc = json.loads(out.read_text(encoding="utf-8"))
    ring = doc["features"][0]["geometry"]["coordinates"][0]
    assert ring[0] == pytest.approx([534577.16 + 1000 * 0.99999, 3782279.40 + 1000 * 1.0], abs=5)
    # The document's bbox is in the features' CRS: the header's rectangle on the ground, holding every vertex.
    a, b, c, d, e, f = fit["transform"]
    corners = [(a + b * x + c * y, d + e * x + f * y) for x in (100.0, 300.0) for y in (100.0, 250.0)]
    xs, ys = zip(*corners)
    assert doc["bbox"] == pytest.approx([min(xs), min(ys), max(xs), max(ys)], abs=1e-6)
    assert all(doc["bbox"][0] <= x <= doc["bbox"][2] and doc["bbox"][1] <= y <= doc["bbox"][3] for x, y in ring)
    assert readers[0].getCapabilities()["bbox"] == [100.0, 100.0, 300.0, 250.0]
    # Cleared, the documented output is back.
    readers[0].setGeoreference(None)
    assert readers[0].getGeoreference() is None and not readers[0].getCrs()["known"]
    assert next(readers[0].getFeature())["geometry"]["coordinates"][0][0] == [100.0, 100.0]


def test_frame_not_turned_and_standard_layout(tmp_path):
    standard = vuzoduvo.MapGisFile.fitSheet
    # The same trapezoid scaled but not turned: found, and fitted as well.
    plain = tmp_path / "plain.WL"
    mm = [((x - FRAME_GROUND[0][0]) / 10, (y - FRAME_GROUND[0][1]) / 10) for x, y in FRAME_GROUND]
    write_frame(plain, corners=mm)
    fit = standard([vuzoduvo.MapGisFile(str(plain))], SHEET_31)
    assert fit["turned"] is False and fit["residual"] < 0.01 and fit["frameFiles"] == [str(plain)]
    # No frame in the files: the standard layout, said in one note; datum and meridian by rule and option.
    parcels = tmp_path / "parcels.WP"
    write_parcels(parcels, codes=(0, 0, 0, 0), rate=0.0, params=(0.0,) * 8)
    fit = standard([vuzoduvo.MapGisFile(str(parcels))], SHEET_32, 1954)
    assert fit["residual"] is None and fit["frameFiles"] == [] and fit["epsg"] == 21458
    assert fit["notes"] == ["central meridian 105° by the national rule (3° zones up to 1:10,000)",
                            "no file holds the frame of sheet I-48-67-(32): the standard layout is used "
                            "(south-west corner at the paper origin, south edge horizontal)"]
    assert fit["paperCorners"][0] == [0.0, 0.0] and abs(fit["paperCorners"][1][1]) < 1e-9
    assert standard([vuzoduvo.MapGisFile(str(parcels))], SHEET_32)["epsg"] == 4489 + 18   # CGCS2000 CM 105E
    assert standard([vuzoduvo.MapGisFile(str(parcels))], "I-48-67-(32)", 1980)["epsg"] == 2325 + 18


BAD = [
    # what, how the file is written, the error's words
    ("header scale differs", lambda p: write_parcels(p, rate=50000.0),
     "sheet I-48-67-(31) is at 1:10000, the header's scale is 1:50000"),
    ("extent cannot be the sheet", lambda p: write_line_file(
        str(p), [{"coords": [(2000.0, 100.0), (2600.0, 300.0)]}], bbox=(2000.0, 100.0, 2600.0, 300.0), **PAPER),
     "the extent 2000 100, 2600 300 cannot be sheet I-48-67-(31) at 1:10000, whose frame spans -1.7 to 576.3 × "
     "0.0 to 464.5 mm of paper"),
]


@pytest.mark.parametrize("write, words", [c[1:] for c in BAD], ids=[c[0] for c in BAD])
def test_files_that_disagree_with_the_sheet(tmp_path, write, words):
    frame, bad = tmp_path / "TK.WL", tmp_path / "bad.WP"
    write_frame(frame)
    write(bad)
    readers = [vuzoduvo.MapGisFile(str(bad)), vuzoduvo.MapGisFile(str(frame))]
    fit = vuzoduvo.MapGisFile.fitSheet(readers, SHEET_31)   # the bad file does not spoil the fit
    assert fit["frameFiles"] == [str(frame)]
    with pytest.raises(ValueError) as info:
        readers[0].setGeoreference(fit)
    assert str(info.value) == words and readers[0].getGeoreference() is None
    with pytest.raises(ValueError) as info:
        vuzoduvo.MapGisFile.fitSheet(readers[:1], SHEET_31)
    assert str(info.value) == f"{bad}: {words}"


def test_fit_refusals(tmp_path):
    # One corner 1.2 mm off: the frame is found but does not fit.
    moved = tmp_path / "moved.WL"
    write_frame(moved, corners=FRAME_PAPER[:2] + [(577.353, 462.207)] + FRAME_PAPER[3:])
    with pytest.raises(ValueError) as info:
        vuzoduvo.MapGisFile.fitSheet([vuzoduvo.MapGisFile(str(moved))], SHEET_31)
    assert str(info.value).startswith(f"{moved}: the frame of sheet I-48-67-(31) at 1:10000 fits with a residual of 0.")
    assert str(info.value).endswith(" mm (more than 0.5 mm)")
    ground = tmp_path / "ground.WT"
    write_point_file(str(ground), [{"xy": (540242.0, 3782073.0), "kind": 1}], bbox=(540242.0, 3782073.0) * 2, **METRES)
    with pytest.raises(ValueError, match="holds ground coordinates"):
        vuzoduvo.MapGisFile.fitSheet([vuzoduvo.MapGisFile(str(ground))], SHEET_31)
    frame = vuzoduvo.MapGisFile(str(moved))
    for args, kind, words in [(([frame], "X-99"), Exception, None), (([frame], SHEET_31, 1955), ValueError, "datum"),
                              (([str(moved)], SHEET_31), TypeError, "MapGisFile"), (([], SHEET_31), ValueError, "no files")]:
        with pytest.raises(kind) as info:
            vuzoduvo.MapGisFile.fitSheet(*args)
        assert words is None or words in str(info.value)


# ---------------------------------------------------------------- the command and real clients

@pytest.fixture
def sheet32(tmp_path):
    """Paper files of sheet I-48-67-(32) without a frame, and a project listing them."""
    from mapgis_writer import write_project
    src = tmp_path / "in"
    src.mkdir()
    write_parcels(src / "parcels.WP")
    write_point_file(str(src / "labels.WT"), [{"xy": (150.0, 150.0), "kind": 1}], bbox=(150.0, 150.0, 150.0, 150.0),
                     **PAPER)
    write_project(str(src / "map.MPJ"), [{"type": 3, "file": "parcels.WP"}, {"type": 1, "file": "labels.WT"}])
    return src


@pytest.mark.skipif(not COMMAND.exists(), reason="the vuzoduvo command is not installed")
@needs_pyproj
def test_command_georeferences_every_writer(tmp_path, sheet32):
    gpkg = tmp_path / "sheet.gpkg"
    out = run("export", sheet32 / "map.MPJ", "--sheet", SHEET_32, "-f", "gpkg", "-o", gpkg)
    assert out.returncode == 0, out.stderr
    assert "vuzoduvo: note: no file holds the frame of sheet I-48-67-(32)" in out.stderr
    with sqlite3.connect(gpkg) as db:
        srs = db.execute("SELECT DISTINCT srs_id FROM gpkg_geometry_columns").fetchall()
        boxes = db.execute("SELECT min_x, min_y, max_x, max_y FROM gpkg_contents WHERE data_type = 'features'").fetchall()
    assert srs == [(21458,)]
    lon, lat = zip(*to_lonlat(21458, [p for b in boxes for p in (b[:2], b[2:])]))
    assert 105.4375 < min(lon) <= max(lon) < 105.5 and 34.1666 < min(lat) <= max(lat) < 34.2084
    if shutil.which("ogrinfo"):
        info = subprocess.run(["ogrinfo", "-ro", "-so", str(gpkg), "parcels"], capture_output=True, text=True,
                              timeout=120)
        assert info.returncode == 0 and 'ID["EPSG",21458]' in info.stdout, info.stdout + info.stderr
    # --lonlat and plain GeoJSON take the same transform.
    out = run("export", sheet32 / "parcels.WP", "--sheet", SHEET_32, "--lonlat", "-o", tmp_path / "json")
    assert out.returncode == 0, out.stderr
    doc = json.loads((tmp_path / "json" / "parcels.wp.geojson").read_text(encoding="utf-8"))
    assert 105.4375 < doc["bbox"][0] < doc["bbox"][2] < 105.5 and 34.1666 < doc["bbox"][1] < doc["bbox"][3] < 34.2084
    # info prints the fit; preview draws ground metres.
    out = run("info", sheet32 / "parcels.WP", sheet32 / "labels.WT", "--sheet", SHEET_32, "--datum", "1954")
    assert out.returncode == 0, out.stderr
    assert "ground:    Beijing 1954 / Gauss–Krüger CM 105E (EPSG:21458)" in out.stdout
    assert "frame:     standard layout (no file holds the frame)" in out.stdout
    assert out.stdout.count("crs:       Beijing 1954 / Gauss–Krüger CM 105E (EPSG:21458)") == 2
    out = run("info", sheet32 / "map.MPJ", "--sheet", SHEET_32, "--json")
    assert out.returncode == 0, out.stderr
    doc = json.loads(out.stdout)
    assert doc["sheet"]["epsg"] == 21458 and [f["crs"]["epsg"] for f in doc["files"]] == [21458, 21458]
    out = run("preview", sheet32 / "map.MPJ", "--sheet", SHEET_32, "-o", tmp_path / "map.svg")
    assert out.returncode == 0, out.stderr
    assert (tmp_path / "map.svg").stat().st_size > 0


@pytest.mark.skipif(not COMMAND.exists(), reason="the vuzoduvo command is not installed")
def test_command_bad_input_one_line_and_nothing_written(tmp_path, sheet32):
    write_parcels(sheet32 / "other.WP", rate=50000.0)
    out = run("export", sheet32 / "parcels.WP", sheet32 / "other.WP", "--sheet", SHEET_32, "-o", tmp_path / "json")
    assert out.returncode == 1
    errors = [line for line in out.stderr.splitlines() if line.startswith("vuzoduvo: ") and "note:" not in line]
    assert errors == [f"vuzoduvo: {sheet32 / 'other.WP'}: sheet I-48-67-(32) is at 1:10000, the header's scale "
                      "is 1:50000"]
    assert os.listdir(tmp_path / "json") == ["parcels.wp.geojson"]
    moved = sheet32 / "TK.WL"
    write_frame(moved, corners=FRAME_PAPER[:2] + [(577.353, 462.207)] + FRAME_PAPER[3:])
    out = run("export", moved, sheet32 / "parcels.WP", "--sheet", SHEET_31, "-o", tmp_path / "none")
    assert out.returncode == 1 and out.stderr.count("\n") == 1 and "more than 0.5 mm" in out.stderr
    assert not (tmp_path / "none").exists() or os.listdir(tmp_path / "none") == []
    # Files that do not open, and an empty sheet number: an error line each, never a silent exit 1 or paper output.
    missing = sheet32 / "gone.WP"
    out = run("info", missing, "--sheet", SHEET_31)
    assert (out.returncode, out.stdout) == (1, "") and out.stderr.startswith(f"vuzoduvo: {missing}: ")
    out = run("export", sheet32 / "parcels.WP", "--sheet", "", "-o", tmp_path / "empty")
    assert out.returncode == 1 and out.stderr.count("\n") == 1
    assert not (tmp_path / "empty").exists() or os.listdir(tmp_path / "empty") == []


GEOREFERENCE_REFUSALS = [
    # what, how the fit is spoilt, the error
    ("no transform", lambda g: g.pop("transform"), (ValueError, 'has no "transform"')),
    ("NaN in the transform", lambda g: g["transform"].__setitem__(1, float("nan")), (ValueError, "non-finite")),
    ("short transform", lambda g: g["transform"].pop(), (ValueError, "must hold 6 numbers")),
    ("text for a transform", lambda g: g.__setitem__("transform", "abcdef"), (TypeError, "real number")),
    ("transform to infinity", lambda g: g.__setitem__("transform", [1e308] * 6), (ValueError, "finite ground")),
    ("flat transform", lambda g: g.__setitem__("transform", [5e5, 1.0, 1.0, 3e6, 1.0, 1.0]), (ValueError, "finite ground")),
    ("no scale", lambda g: g.pop("scale"), (ValueError, 'has no "scale"')),
    ("NaN scale", lambda g: g.__setitem__("scale", float("nan")), (ValueError, "not a finite number")),
    ("negative scale", lambda g: g.__setitem__("scale", -10000), (ValueError, "positive")),
    ("no sheet", lambda g: g.pop("sheet"), (ValueError, 'has no "sheet"')),
    ("sheet not text", lambda g: g.__setitem__("sheet", 31), (ValueError, '"sheet" must be a str')),
    ("EPSG code as text", lambda g: g.__setitem__("epsg", "21458"), (ValueError, '"epsg" must be an EPSG code')),
    ("EPSG code too large", lambda g: g.__setitem__("epsg", 10 ** 30), (ValueError, '"epsg" must be an EPSG code')),
    ("EPSG code negative", lambda g: g.__setitem__("epsg", -5), (ValueError, '"epsg" must be an EPSG code')),
    ("EPSG code a bool", lambda g: g.__setitem__("epsg", True), (ValueError, '"epsg" must be an EPSG code')),
    ("WKT not text", lambda g: g.update(epsg=None, wkt=5), (ValueError, '"wkt" must be a str or None')),
    ("no CRS", lambda g: g.update(epsg=None, wkt=None), (ValueError, "names no CRS")),
]


@pytest.mark.parametrize("spoil, error", [c[1:] for c in GEOREFERENCE_REFUSALS], ids=[c[0] for c in GEOREFERENCE_REFUSALS])
def test_set_georeference_refuses_a_malformed_fit(tmp_path, spoil, error):
    """A fit that no writer could use is refused when it is set, not when a GeoPackage is half made."""
    parcels = tmp_path / "parcels.WP"
    write_parcels(parcels)
    reader = vuzoduvo.MapGisFile(str(parcels))
    fit = vuzoduvo.MapGisFile.fitSheet([reader], SHEET_31)
    spoil(fit)
    with pytest.raises(error[0], match=error[1]):
        reader.setGeoreference(fit)
    assert reader.getGeoreference() is None and not reader.getCrs()["known"]


def test_georeference_is_held_as_a_copy(tmp_path):
    parcels = tmp_path / "parcels.WP"
    write_parcels(parcels)
    reader = vuzoduvo.MapGisFile(str(parcels))
    fit = vuzoduvo.MapGisFile.fitSheet([reader], SHEET_31)
    reader.setGeoreference(fit)
    first = next(reader.getFeature())["geometry"]["coordinates"][0][0]
    # Lists of the caller's dict, and of what getGeoreference and getCrs hand out, are not the file's.
    fit["transform"][0] = float("nan")
    reader.getGeoreference()["transform"][0] = "x"
    reader.getCrs()["georeference"]["transform"].clear()
    assert next(reader.getFeature())["geometry"]["coordinates"][0][0] == first


@pytest.mark.skipif(not COMMAND.exists(), reason="the vuzoduvo command is not installed")
def test_a_damaged_file_does_not_spoil_the_fit(tmp_path):
    """A member that opens but fails part-way is left out of the frame search with a note naming it."""
    frame, cut = tmp_path / "TK.WL", tmp_path / "cut.WL"
    write_frame(frame)
    # A line whose vertex count runs past the end of the file's data.
    write_line_file(str(cut), [{"coords": [(100.0, 100.0), (200.0, 200.0)], "count": 100000}],
                    bbox=(100.0, 100.0, 200.0, 200.0), **PAPER)
    readers = [vuzoduvo.MapGisFile(str(cut)), vuzoduvo.MapGisFile(str(frame))]
    with pytest.raises(Exception) as damage:
        list(readers[0].getFeature())
    fit = vuzoduvo.MapGisFile.fitSheet(readers, SHEET_31)
    assert fit["frameFiles"] == [str(frame)] and fit["residual"] < 0.01
    assert fit["notes"] == [f"{cut}: {damage.value} (not searched for the frame)"]
    # The command writes the other file and names the damaged one when it reads it.
    out = run("export", cut, frame, "--sheet", SHEET_31, "-o", tmp_path / "json")
    assert out.returncode == 1 and os.listdir(tmp_path / "json") == ["TK.wl.geojson"]
    assert f"vuzoduvo: note: {cut}: " in out.stderr and f"vuzoduvo: {cut}: {damage.value}" in out.stderr
