"""GeoPackage export: what GDAL's validator and reader, and QGIS, make of the files we write.

GDAL (Debian's python3-gdal and gdal-bin) and QGIS (python3-qgis) run under Debian's
/usr/bin/python3 in subprocesses; each test skips when its client is absent.
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ET

import pytest

import vuzoduvo
from mapgis_writer import Field, write_line_file, write_point_file
from test_mapgis_file import ALL_TYPES

SAMPLE = os.path.join(os.path.dirname(__file__), "..", "sample")
SYSTEM_PYTHON = "/usr/bin/python3"
CLI = [sys.executable, "-m", "vuzoduvo_cli"]


def system_python_has(module):
    if not os.path.exists(SYSTEM_PYTHON):
        return False
    probe = subprocess.run([SYSTEM_PYTHON, "-c", f"import {module}"], capture_output=True)
    return probe.returncode == 0


HAS_OGR = system_python_has("osgeo.ogr")
HAS_VALIDATOR = HAS_OGR and system_python_has("osgeo_utils.samples.validate_gpkg")
needs_gdal = pytest.mark.skipif(not (HAS_OGR and shutil.which("ogrinfo")), reason="GDAL (python3-gdal, gdal-bin) not installed")


def export(args, **kw):
    return subprocess.run(CLI + ["export", *args], capture_output=True, text=True, **kw)


def export_sample(tmp_path):
    out = tmp_path / "sample.gpkg"
    r = export([os.path.join(SAMPLE, "sample.MPJ"), "--color-lib", os.path.join(SAMPLE, "Pcolor.lib"),
                "-f", "gpkg", "-o", str(out)])
    assert r.returncode == 0, r.stderr
    return out


def validate(path):
    r = subprocess.run([SYSTEM_PYTHON, "-m", "osgeo_utils.samples.validate_gpkg", "-k", "--extra", str(path)],
                       capture_output=True, text=True)
    assert (r.returncode, r.stdout + r.stderr) == (0, "")


GDAL_DUMP = textwrap.dedent("""
    import json, sys
    from osgeo import ogr
    ogr.UseExceptions()
    def coordinates(g):
        # Exact doubles: GDAL's JSON writer trims digits it takes for noise.
        name = g.GetGeometryName()
        if name == "POINT":
            return [g.GetX(), g.GetY()]
        if g.GetGeometryCount() == 0:
            return [list(p) for p in g.GetPoints() or []]
        return [coordinates(g.GetGeometryRef(k)) for k in range(g.GetGeometryCount())]
    ds = ogr.Open(sys.argv[1])
    out = {}
    for i in range(ds.GetLayerCount()):
        layer = ds.GetLayer(i)
        if layer.GetName() == "layer_styles":
            continue
        srs = layer.GetSpatialRef()
        feats = []
        for f in layer:
            g = f.GetGeometryRef()
            feats.append({"fid": f.GetFID(),
                          "geometry": {"type": g.GetGeometryName().title().replace("string", "String"),
                                       "coordinates": coordinates(g)} if g else None,
                          "fields": {k: f.GetField(k) for k in f.keys()}})
        out[layer.GetName()] = {"srs": srs.GetAuthorityCode(None) if srs else None,
                                "count": layer.GetFeatureCount(), "features": feats}
    print(json.dumps(out))
""")


def gdal_read(path):
    r = subprocess.run([SYSTEM_PYTHON, "-c", GDAL_DUMP, str(path)], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def scaled(coords, factor):
    if coords and isinstance(coords[0], (int, float)):
        return [c * factor for c in coords]
    return [scaled(c, factor) for c in coords]


def unit_factor(reader):
    crs = reader.getCrs() if hasattr(reader, "getCrs") else None
    return crs["unitFactor"] if crs and (crs.get("epsg") or crs.get("wkt")) else 1.0


def assert_same_features(reader, layer):
    """GDAL's reading of one table equals getFeature: count, order, geometry in CRS units, attributes, style."""
    factor = unit_factor(reader)
    expected = list(reader.getFeature())
    assert layer["count"] == len(expected) == reader.FeatureCount
    for want, got in zip(expected, layer["features"]):
        assert got["geometry"]["type"] == want["geometry"]["type"]
        assert got["geometry"]["coordinates"] == scaled(want["geometry"]["coordinates"], factor)
        for name, prop in want["properties"].items():
            value, wanted = got["fields"][name], prop["value"]
            if isinstance(wanted, str):
                # GDAL reads DATE columns back as YYYY/MM/DD.
                assert value in (wanted, wanted.replace("-", "/"))
            elif isinstance(wanted, float) and wanted != wanted:
                assert value is None
            else:
                assert value == wanted
        for key, value in (want["style"] or {}).items():
            assert got["fields"][key] == value


# ---------------------------------------------------------------- what GDAL sees

@pytest.mark.skipif(not HAS_VALIDATOR, reason="GDAL's GeoPackage validator (python3-gdal) not installed")
@needs_gdal
def test_sample_project_validates_and_reads_back_as_getfeature(tmp_path):
    out = export_sample(tmp_path)
    validate(out)
    info = subprocess.run(["ogrinfo", "-so", "-al", str(out)], capture_output=True, text=True)
    assert info.returncode == 0 and "Warning" not in info.stdout + info.stderr and "ERROR" not in info.stderr
    layers = gdal_read(out)
    assert list(layers) == ["zones", "rivers", "sites"]
    lib = os.path.join(SAMPLE, "Pcolor.lib")
    for name, ext in (("zones", "WP"), ("rivers", "WL"), ("sites", "WT")):
        assert_same_features(vuzoduvo.MapGisFile(os.path.join(SAMPLE, f"{name}.{ext}"), lib), layers[name])


@pytest.mark.skipif(not HAS_VALIDATOR, reason="GDAL's GeoPackage validator (python3-gdal) not installed")
@needs_gdal
def test_real_sheet_exports_valid_and_equal(tmp_path, shared_mapgis):
    files = sorted(str(p) for p in (shared_mapgis / "geosciml4china-testdata").glob("*.W?"))
    free = str(shared_mapgis / "keros68-geoscan" / "SECTION_BOOTSTRAP.WT")
    out = tmp_path / "sheet.gpkg"
    r = export([*files, free, "-f", "gpkg", "-o", str(out)])
    assert r.returncode == 0, r.stderr
    validate(out)
    layers = gdal_read(out)
    assert list(layers) == [os.path.splitext(os.path.basename(p))[0] for p in files + [free]]
    for path in files + [free]:
        assert_same_features(vuzoduvo.MapGisFile(path), layers[os.path.splitext(os.path.basename(path))[0]])
    # Free coordinates get the undefined Cartesian SRS.
    with sqlite3.connect(out) as db:
        assert db.execute("SELECT srs_id FROM gpkg_contents WHERE table_name = 'SECTION_BOOTSTRAP'").fetchone() == (-1,)


@needs_gdal
def test_real_sheet_is_labelled_beijing_1954(tmp_path, shared_mapgis):
    if not hasattr(vuzoduvo.MapGisFile, "getCrs"):
        pytest.skip("MapGisFile.getCrs (the file's coordinate reference) is not in this build")
    pytest.importorskip("pyproj")
    sheet = shared_mapgis / "geosciml4china-testdata" / "LDLYAAE002.WP"
    out = tmp_path / "sheet.gpkg"
    assert vuzoduvo.MapGisFile(str(sheet)).saveAsGeoPackage(str(out)) == "LDLYAAE002"
    assert gdal_read(out)["LDLYAAE002"]["srs"] == "4214"
    with sqlite3.connect(out) as db:
        definition, wkt2 = db.execute("SELECT definition, definition_12_063 FROM gpkg_spatial_ref_sys "
                                      "WHERE srs_id = 4214 AND organization = 'EPSG'").fetchone()
    assert definition.startswith('GEOGCS["Beijing 1954"') and wkt2.startswith('GEOGCRS["Beijing 1954"')


# ---------------------------------------------------------------- the file itself

def test_tables_columns_index_and_styles(tmp_path):
    """Typed columns, style columns, R-tree rows and one parseable default style per table."""
    line = tmp_path / "typed.WL"
    write_line_file(str(line), [
        {"coords": [(0, 0), (1, 1), (2, 0)], "style": {"color": 6, "width": 0.5},
         "props": ["名", 1, 2, 3, 0.5, 2.5, (2024, 1, 2), (1, 2, 3.5), 1, b"abc"]},
        {"coords": [(5, 5), (6, 7)], "props": ["", 0, -2, -3, 0.25, -1.5, (0, 0, 0), (0, 0, 0.0), 0, b""]}], ALL_TYPES)
    point = tmp_path / "pts.WT"
    write_point_file(str(point), [{"xy": (k, k), "kind": k, "text": "点%d" % k, "props": [k]} for k in range(6)],
                     [Field("color", 3)])
    out = tmp_path / "t.gpkg"
    lib = os.path.join(SAMPLE, "Pcolor.lib")
    typed = vuzoduvo.MapGisFile(str(line), lib)
    assert typed.saveAsGeoPackage(str(out)) == "typed"
    assert vuzoduvo.MapGisFile(str(point), lib).saveAsGeoPackage(str(out)) == "pts"
    # A second table of the same name is made unique.
    assert vuzoduvo.MapGisFile(str(point), lib).saveAsGeoPackage(str(out)) == "pts_2"
    assert vuzoduvo.MapGisFile(str(point), lib).saveAsGeoPackage(str(out), "PTS") == "PTS_3"
    empty = tmp_path / "empty.WL"
    write_line_file(str(empty), [None], [Field("ID", 3)])
    assert vuzoduvo.MapGisFile(str(empty)).saveAsGeoPackage(str(out)) == "empty"
    with sqlite3.connect(out) as db:
        assert db.execute("PRAGMA application_id").fetchone() == (1196444487,)
        assert db.execute("PRAGMA user_version").fetchone() == (10300,)
        types = [(r[1], r[2]) for r in db.execute('PRAGMA table_info("typed")')]
        assert types[:12] == [("fid", "INTEGER"), ("geom", "LINESTRING"), ("s", "TEXT(12)"), ("b", "SMALLINT"),
                              ("i", "SMALLINT"), ("l", "MEDIUMINT"), ("f", "REAL"), ("d", "REAL"), ("date", "DATE"),
                              ("time", "TEXT"), ("ok", "BOOLEAN"), ("u", "TEXT(3)")]
        assert [t[0] for t in types[12:]] == typed.StyleItems
        rows = db.execute('SELECT s, date, ok, color, width FROM "typed" ORDER BY fid').fetchall()
        widths = [f["style"]["width"] for f in typed.getFeature()]
        assert rows == [("名", "2024-01-02", 1, "#FF0000", widths[0]), ("", None, 0, "#000000", widths[1])]
        # The attribute "color" keeps its name; the style colour of points moves aside.
        point_columns = [r[1] for r in db.execute('PRAGMA table_info("pts")')]
        assert point_columns[:5] == ["fid", "geom", "color", "subType", "subGraph"]
        assert "style_color" in point_columns and "lineSubColor" not in point_columns
        assert db.execute('SELECT subType, text, style_color FROM "pts" WHERE subType IN (0, 5) ORDER BY fid').fetchall() \
            == [(0, "点0", "#000000"), (5, "点5", None)]
        assert db.execute('SELECT count(*) FROM "rtree_typed_geom"').fetchone() == (2,)
        assert db.execute('SELECT id, minx <= 0, maxx >= 2 FROM "rtree_typed_geom" WHERE id = 1').fetchone() == (1, 1, 1)
        assert db.execute("SELECT min_x, min_y, max_x, max_y FROM gpkg_contents WHERE table_name = 'typed'").fetchone() \
            == (0.0, 0.0, 6.0, 7.0)
        assert db.execute("SELECT description, min_x FROM gpkg_contents WHERE table_name = 'empty'").fetchone() \
            == ("MapGIS empty.WL", None)
        assert db.execute('SELECT count(*) FROM "empty"').fetchone() == (0,)
        styles = db.execute("SELECT f_table_name, f_table_schema, f_geometry_column, useAsDefault, styleQML "
                            "FROM layer_styles ORDER BY id").fetchall()
    assert [s[:4] for s in styles] == [(t, "", "geom", 1) for t in ("typed", "pts", "pts_2", "PTS_3", "empty")]
    for *_, qml in styles:
        renderer = ET.fromstring(qml.split("\n", 1)[1]).find("renderer-v2")
        assert renderer.get("type") == "singleSymbol" and renderer.find("categories") is None
    assert 'name="field" value="color"' in styles[0][4] and 'name="field" value="width"' in styles[0][4]
    assert "style_color" in styles[1][4] and "&quot;textHtml&quot;" in styles[1][4]


def test_spatial_index_is_packed_and_answers_windows(tmp_path):
    """Thousands of features: a multi-level index that SQLite's own check accepts and that finds what a scan finds."""
    path = tmp_path / "many.WT"
    write_point_file(str(path), [{"xy": ((k * 7919) % 1000 / 10, (k * 104729) % 997 / 10), "kind": 1, "props": []}
                                 for k in range(3000)] + [None], [])
    out = tmp_path / "many.gpkg"
    vuzoduvo.MapGisFile(str(path)).saveAsGeoPackage(str(out))
    with sqlite3.connect(out) as db:
        assert db.execute("SELECT rtreecheck('rtree_many_geom')").fetchone() == ("ok",)
        depth = int.from_bytes(db.execute("SELECT data FROM rtree_many_geom_node WHERE nodeno = 1").fetchone()[0][:2], "big")
        assert depth == 2
        for x0, y0, x1, y1 in ((10, 10, 20, 30), (0, 0, 100, 100), (55.5, 0, 55.5, 99.7), (200, 200, 300, 300)):
            found = {i for (i,) in db.execute("SELECT id FROM rtree_many_geom WHERE maxx >= ? AND minx <= ? AND "
                                              "maxy >= ? AND miny <= ?", (x0, x1, y0, y1))}
            scan = {k + 1 for k in range(3000) if x0 <= (k * 7919) % 1000 / 10 <= x1 and y0 <= (k * 104729) % 997 / 10 <= y1}
            assert found == scan


def write_damaged(path):
    """A line file that opens but fails while its features are read (a vertex run cut short)."""
    write_line_file(str(path), [{"coords": [(k, 0), (k, 1), (k + 0.5, 2)], "props": [k]} for k in range(3)],
                    [Field("ID", 3)])
    blob = path.read_bytes()
    for cut in range(len(blob) - 1, 336, -1):
        path.write_bytes(blob[:cut])
        try:
            reader = vuzoduvo.MapGisFile(str(path))
            list(reader.getFeature())
        except Exception:  # noqa: BLE001 - the first cut that fails while reading
            try:
                vuzoduvo.MapGisFile(str(path))
                return
            except Exception:  # noqa: BLE001
                continue
    raise AssertionError("no damaging cut found")


def test_damaged_file_among_several(tmp_path):
    damaged = tmp_path / "broken.WL"
    write_damaged(damaged)
    out = tmp_path / "out.gpkg"
    out.write_bytes(b"previous output")
    good = [os.path.join(SAMPLE, n) for n in ("zones.WP", "rivers.WL")]
    r = export([good[0], str(damaged), good[1], "-f", "gpkg", "-o", str(out)])
    assert r.returncode == 1
    errors = [line for line in r.stderr.splitlines() if line.startswith("vuzoduvo: ")]
    assert len(errors) == 1 and str(damaged) in errors[0]
    with sqlite3.connect(out) as db:
        tables = [t for (t,) in db.execute("SELECT table_name FROM gpkg_contents WHERE data_type = 'features'")]
        names = {n for (n,) in db.execute("SELECT name FROM sqlite_master")}
    assert tables == ["zones", "rivers"] and not any("broken" in n for n in names)
    assert sorted(os.listdir(tmp_path)) == ["broken.WL", "out.gpkg"]


def test_output_replaced_only_by_a_complete_one(tmp_path):
    damaged = tmp_path / "broken.WL"
    write_damaged(damaged)
    out = tmp_path / "out.gpkg"
    out.write_bytes(b"previous output")
    # Nothing could be written: the previous output stays as it was.
    r = export([str(damaged), "-f", "gpkg", "-o", str(out)])
    assert r.returncode == 1 and out.read_bytes() == b"previous output"
    assert sorted(os.listdir(tmp_path)) == ["broken.WL", "out.gpkg"]
    # The API refuses to add a table to a file that is not a GeoPackage, and leaves it alone.
    with pytest.raises(ValueError, match="not a GeoPackage"):
        vuzoduvo.MapGisFile(os.path.join(SAMPLE, "rivers.WL")).saveAsGeoPackage(str(out))
    assert out.read_bytes() == b"previous output"
    # A failing table adds nothing to an existing GeoPackage, and a file the call created is removed.
    fresh = tmp_path / "fresh.gpkg"
    with pytest.raises(Exception):
        vuzoduvo.MapGisFile(str(damaged)).saveAsGeoPackage(str(fresh))
    assert not fresh.exists()
    r = export([os.path.join(SAMPLE, "zones.WP"), "-f", "gpkg", "-o", str(out)])
    assert r.returncode == 0
    before = out.read_bytes()
    with pytest.raises(Exception):
        vuzoduvo.MapGisFile(str(damaged)).saveAsGeoPackage(str(out))
    with sqlite3.connect(out) as db:
        assert [t for (t,) in db.execute("SELECT table_name FROM gpkg_contents ORDER BY 1")] == ["layer_styles", "zones"]
    assert len(out.read_bytes()) == len(before)


def test_usage_and_permissions(tmp_path):
    r = export([os.path.join(SAMPLE, "zones.WP"), "-f", "gpkg"])
    assert r.returncode == 2 and "--format gpkg needs -o OUT.gpkg" in r.stderr
    out = tmp_path / "u.gpkg"
    r = export([os.path.join(SAMPLE, "zones.WP"), "-f", "gpkg", "-o", str(out)])
    assert r.returncode == 0
    umask = os.umask(0)
    os.umask(umask)
    assert out.stat().st_mode & 0o777 == 0o666 & ~umask
    # Without pyproj an EPSG-labelled file is refused in one line that says how to get it;
    # files without a coordinate reference are still written.
    free = tmp_path / "free.WL"
    write_line_file(str(free), [{"coords": [(0, 0), (1, 1)]}], [])
    blocked = ("import sys; sys.modules['pyproj'] = None; import vuzoduvo_cli; "
               "sys.exit(vuzoduvo_cli.main(sys.argv[1:]))")
    r = subprocess.run([sys.executable, "-c", blocked, "export", os.path.join(SAMPLE, "zones.WP"), str(free),
                        "-f", "gpkg", "-o", str(out)], capture_output=True, text=True)
    errors = [line for line in r.stderr.splitlines() if line.startswith("vuzoduvo: ")]
    assert r.returncode == 1 and len(errors) == 1
    assert "EPSG:21460 needs pyproj: pip install 'vuzoduvo[gis]'" in errors[0]
    with sqlite3.connect(out) as db:
        assert [t for (t,) in db.execute("SELECT table_name FROM gpkg_contents WHERE data_type = 'features'")] == ["free"]


# ---------------------------------------------------------------- annotation texts as drawn

LABEL_POINTS = [
    # (kind, stored text, textPlain, textHtml)
    (0, "C#-1", "C1", "C<sub>1</sub>"),
    (5, "#+pal", "pal", "<sup>pal</sup>"),
    (0, "No.#5 x<y & z", "No.#5 x<y & z", "No.#5 x&lt;y &amp; z"),
    (5, "P#-2\n#=q", "P2\nq", "<div>P<sub>2</sub></div><div>q</div>"),
    (0, "断层  F1", "断层  F1", "断层&nbsp;&nbsp;F1"),
    (1, None, None, None),
    (4, "a#-b.bmp", None, None),
]


def write_labels(path):
    points = []
    for k, (kind, text, *_) in enumerate(LABEL_POINTS):
        p = {"xy": (10.0 * k, 5.0), "kind": kind}
        if text is not None:
            p["file" if kind == 4 else "text"] = text
        points.append(p)
    write_point_file(str(path), points, [], bbox=(0.0, 0.0, 60.0, 5.0))


def test_annotations_carry_their_text_as_drawn(tmp_path):
    """textPlain and textHtml beside the stored text; the feature dictionaries are unchanged."""
    wt = tmp_path / "labels.WT"
    write_labels(wt)
    out = tmp_path / "labels.gpkg"
    reader = vuzoduvo.MapGisFile(str(wt))
    reader.saveAsGeoPackage(str(out))
    with sqlite3.connect(out) as db:
        columns = [(r[1], r[2]) for r in db.execute('PRAGMA table_info("labels")')]
        rows = db.execute('SELECT subType, coalesce(text, file), textPlain, textHtml FROM "labels" ORDER BY fid').fetchall()
    assert columns[-2:] == [("textPlain", "TEXT"), ("textHtml", "TEXT")]
    assert rows == [(kind, text, plain, html) for kind, text, plain, html in LABEL_POINTS]
    assert all("textPlain" not in (f["style"] or {}) for f in reader.getFeature())
    # Attribute fields of those names keep them; the label columns move aside.
    taken = tmp_path / "taken.WT"
    write_point_file(str(taken), [{"xy": (0.0, 0.0), "kind": 0, "text": "C#-1", "props": ["x", "y"]}],
                     [Field("textPlain", 0, 4), Field("TEXTHTML", 0, 4)])
    vuzoduvo.MapGisFile(str(taken)).saveAsGeoPackage(str(out))
    with sqlite3.connect(out) as db:
        row = db.execute('SELECT textPlain, TEXTHTML, style_textPlain, style_textHtml FROM "taken"').fetchone()
        qml = db.execute("SELECT styleQML FROM layer_styles WHERE f_table_name = 'taken'").fetchone()[0]
    assert row == ("x", "y", "C1", "C<sub>1</sub>")
    assert "&quot;style_textHtml&quot;" in qml


@pytest.mark.skipif(not HAS_VALIDATOR, reason="GDAL's GeoPackage validator (python3-gdal) not installed")
@needs_gdal
def test_gdal_reads_the_label_columns(tmp_path):
    wt = tmp_path / "labels.WT"
    write_labels(wt)
    out = tmp_path / "labels.gpkg"
    vuzoduvo.MapGisFile(str(wt)).saveAsGeoPackage(str(out))
    validate(out)
    fields = [f["fields"] for f in gdal_read(out)["labels"]["features"]]
    assert [(f["textPlain"], f["textHtml"]) for f in fields] == [(p, h) for *_, p, h in LABEL_POINTS]


# The sheet's unit codes, their text without codes and their HTML form.
SHEET_CODES = {
    "C#-1": ("C1", "C<sub>1</sub>"), "C#-1#=": ("C1", "C<sub>1</sub>"), "K#-1#=": ("K1", "K<sub>1</sub>"),
    "N#-1#=": ("N1", "N<sub>1</sub>"), "Qp#-1#=": ("Qp1", "Qp<sub>1</sub>"), "Qp#-3": ("Qp3", "Qp<sub>3</sub>"),
    "T#-3": ("T3", "T<sub>3</sub>"), "#+gfl": ("gfl", "<sup>gfl</sup>"), "#+pal": ("pal", "<sup>pal</sup>"),
    "#+pl": ("pl", "<sup>pl</sup>"), "#=kz": ("kz", "kz"), "#=q": ("q", "q"), "#=w": ("w", "w"),
}


def test_real_sheet_labels_as_drawn(tmp_path, shared_mapgis):
    out = tmp_path / "sheet.gpkg"
    vuzoduvo.MapGisFile(str(shared_mapgis / "geosciml4china-testdata" / "LDZOFBB099.WT")).saveAsGeoPackage(str(out))
    with sqlite3.connect(out) as db:
        rows = db.execute('SELECT text, textPlain, textHtml FROM "LDZOFBB099" WHERE subType IN (0, 5)').fetchall()
    found = {text: (plain, html) for text, plain, html in rows}
    assert {text: found.get(text) for text in SHEET_CODES} == SHEET_CODES
    assert not any(code in plain for _, plain, _ in rows for code in ("#-", "#+", "#="))
    # Texts without codes are kept as they are.
    assert all(plain == text for text, plain, _ in rows if "#" not in text) and len(rows) > 150


# ---------------------------------------------------------------- QGIS

QGIS_RENDER = textwrap.dedent("""
    import sys
    from qgis.core import (QgsApplication, QgsVectorLayer, QgsMapSettings, QgsMapRendererParallelJob,
                           QgsProviderRegistry, QgsPointXY)
    from qgis.PyQt.QtCore import QSize
    from qgis.PyQt.QtGui import QColor
    path, png, x, y = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    app = QgsApplication([], False)
    app.initQgis()
    subs = QgsProviderRegistry.instance().providerMetadata("ogr").querySublayers(path)
    layers = [QgsVectorLayer(f"{path}|layername={s.name()}", s.name(), "ogr") for s in subs
              if s.name() != "layer_styles"]
    report = [(l.name(), l.isValid(), l.renderer().type(), l.labelsEnabled()) for l in layers]
    ms = QgsMapSettings()
    ms.setLayers(list(reversed(layers)))
    ms.setDestinationCrs(layers[0].crs())
    extent = layers[0].extent()
    extent.scale(1.1)
    ms.setExtent(extent)
    ms.setOutputSize(QSize(800, 500))
    ms.setBackgroundColor(QColor("white"))
    job = QgsMapRendererParallelJob(ms)
    job.start()
    job.waitForFinished()
    img = job.renderedImage()
    img.save(png, "png")
    p = ms.mapToPixel().transform(QgsPointXY(x, y))
    print(img.pixelColor(int(p.x()), int(p.y())).name().upper())
    print(report)
    del job, img, ms
    layers.clear()
    app.exitQgis()
""")


@pytest.mark.skipif(not system_python_has("qgis.core"), reason="QGIS (python3-qgis) not installed")
def test_qgis_draws_the_sample_in_its_colours(tmp_path):
    out = export_sample(tmp_path)
    zones = vuzoduvo.MapGisFile(os.path.join(SAMPLE, "zones.WP"), os.path.join(SAMPLE, "Pcolor.lib"))
    feature = next(zones.getFeature())
    ring = feature["geometry"]["coordinates"][0]
    # A point well inside the first polygon, away from other layers' features.
    xs, ys = [p[0] for p in ring], [p[1] for p in ring]
    x, y = min(xs) + (max(xs) - min(xs)) * 0.1, min(ys) + (max(ys) - min(ys)) * 0.1
    env = {**os.environ, "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": str(tmp_path)}
    png = tmp_path / "render.png"
    r = subprocess.run([SYSTEM_PYTHON, "-c", QGIS_RENDER, str(out), str(png), str(x), str(y)],
                       capture_output=True, text=True, env=env, timeout=120)
    assert r.returncode == 0, r.stderr
    colour, report = r.stdout.splitlines()[:2]
    assert colour == feature["style"]["fillColor"]
    assert report == str([("zones", True, "singleSymbol", False), ("rivers", True, "singleSymbol", False),
                          ("sites", True, "singleSymbol", True)])


QGIS_POINTS = textwrap.dedent("""
    import json, sys
    from qgis.core import (Qgis, QgsApplication, QgsVectorLayer, QgsMapSettings, QgsMapRendererParallelJob,
                           QgsPointXY, QgsRectangle)
    from qgis.PyQt.QtCore import QSize
    from qgis.PyQt.QtGui import QColor
    path, png, points = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    app = QgsApplication([], False)
    app.initQgis()
    layer = QgsVectorLayer(f"{path}|layername=points", "points", "ogr")
    settings = layer.labeling().settings()
    report = {"version": Qgis.QGIS_VERSION_INT, "valid": layer.isValid(),
              "layers": layer.renderer().symbol().symbolLayerCount(), "label": settings.fieldName,
              "expression": settings.isExpression, "html": settings.format().allowHtmlFormatting()}
    ms = QgsMapSettings()
    ms.setLayers([layer])
    ms.setExtent(QgsRectangle(0, 0, 100, 60))
    ms.setOutputSize(QSize(800, 480))
    ms.setBackgroundColor(QColor("white"))
    job = QgsMapRendererParallelJob(ms)
    job.start()
    job.waitForFinished()
    job.renderedImage().save(png, "png")
    report["pixels"] = [[p.x(), p.y()] for p in (ms.mapToPixel().transform(QgsPointXY(x, y)) for x, y in points)]
    report["mm"] = ms.outputDpi() / 25.4
    print(json.dumps(report))
    del job, ms
    layer = None
    app.exitQgis()
""")


@pytest.mark.skipif(not system_python_has("qgis.core"), reason="QGIS (python3-qgis) not installed")
def test_qgis_draws_symbols_as_rings_and_labels_from_html(tmp_path):
    Image = pytest.importorskip("PIL.Image")
    wt = tmp_path / "points.WT"
    points = [{"xy": (20.0, 30.0), "kind": 1, "style": {"height": 8.0, "width": 6.0, "color": 6}},
              {"xy": (45.0, 30.0), "kind": 2, "style": {"radius": 3.0, "circleColor": 1, "flag": 1, "fillColor": 7}},
              {"xy": (60.0, 40.0), "kind": 0, "text": "C#-1", "style": {"height": 6.0}},
              {"xy": (60.0, 25.0), "kind": 0, "text": "C1", "style": {"height": 6.0}},
              {"xy": (60.0, 10.0), "kind": 5, "text": "x<y", "style": {"height": 6.0}},
              {"xy": (80.0, 10.0), "kind": 5, "text": "x=y", "style": {"height": 6.0}}]
    write_point_file(str(wt), points, [], bbox=(0.0, 0.0, 100.0, 60.0))
    out = tmp_path / "points.gpkg"
    vuzoduvo.MapGisFile(str(wt), os.path.join(SAMPLE, "Pcolor.lib")).saveAsGeoPackage(str(out))
    png = tmp_path / "points.png"
    env = {**os.environ, "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": str(tmp_path)}
    r = subprocess.run([SYSTEM_PYTHON, "-c", QGIS_POINTS, str(out), str(png), json.dumps([p["xy"] for p in points])],
                       capture_output=True, text=True, env=env, timeout=120)
    assert r.returncode == 0, r.stderr
    report = json.loads(r.stdout.splitlines()[-1])
    assert (report["valid"], report["layers"], report["expression"], report["html"]) == (True, 2, True, True)
    assert '"textHtml"' in report["label"]
    image = Image.open(png).convert("RGB")
    mm = report["mm"]

    def colour(k, dx=0.0, dy=0.0):
        x, y = report["pixels"][k]
        return image.getpixel((int(x + dx * mm), int(y + dy * mm)))
    red, green, white = (255, 0, 0), (0, 255, 0), (255, 255, 255)
    # The symbol, 8 mm across: a red ring 1 mm wide around an empty disc, and a red dot 2 mm across.
    assert [colour(0), colour(0, 2.4), colour(0, 0, -2.4), colour(0, 3.6), colour(0, 0, 3.6), colour(0, -3.6)] \
        == [red, white, white, red, red, red]
    # The circle, 3 mm in radius, filled green and without a dot.
    assert [colour(1), colour(1, 2.0)] == [green, green]

    def ink_width(k):
        x, y = (int(v) for v in report["pixels"][k])
        inked = [px for px in range(x - 5, x + int(40 * mm)) for py in range(y - int(12 * mm), y + int(4 * mm))
                 if sum(image.getpixel((px, py))) < 300]
        return max(inked) - min(inked)
    # Codes and HTML tags are never drawn: "C#-1" takes the room of "C1", "x<y" that of "x=y" (a "<"
    # that QGIS took for the start of a tag would drop "<y").
    assert ink_width(2) == pytest.approx(ink_width(3), rel=0.25)
    assert ink_width(4) == pytest.approx(ink_width(5), rel=0.25)
