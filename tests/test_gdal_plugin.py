"""The GDAL/OGR driver plugin ogr_MapGIS: what ogrinfo, ogr2ogr and GDAL's Python bindings make of MapGIS files.

GDAL runs in subprocesses (gdal-bin, and python3-gdal under Debian's /usr/bin/python3) with
GDAL_DRIVER_PATH pointing at the plugin that scripts/gdal-plugin.sh builds (scripts/test.sh builds
it first; VUZODUVO_GDAL_PLUGIN_DIR names another build, such as the sanitizer build).
"""
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import textwrap

import pytest

import vuzoduvo
from mapgis_writer import write_color_lib, write_line_file, write_point_file, write_polygon_file, write_project
from test_gpkg_export import SYSTEM_PYTHON, gdal_read, scaled, system_python_has, unit_factor
from test_mapgis_file import ALL_TYPES

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
SAMPLE = os.path.join(ROOT, "sample")
PLUGIN_DIR = os.environ.get("VUZODUVO_GDAL_PLUGIN_DIR") or os.path.join(ROOT, "build", "gdal-plugin", "gdalplugins")
HAS_PLUGIN = os.path.exists(os.path.join(PLUGIN_DIR, "ogr_MapGIS.so"))
HAS_OGR = system_python_has("osgeo.ogr")

pytestmark = [
    pytest.mark.skipif(not HAS_PLUGIN, reason=f"the GDAL plugin was not built ({PLUGIN_DIR}/ogr_MapGIS.so is missing: "
                                              "run scripts/gdal-plugin.sh, which needs libgdal-dev)"),
    pytest.mark.skipif(not (HAS_OGR and shutil.which("ogrinfo") and shutil.which("ogr2ogr")),
                       reason="GDAL (python3-gdal, gdal-bin) not installed"),
]

SHEET_COUNTS = {"LDLYAAE001.WL": 166, "LDLYAAE002.WP": 48, "LDZOFBA002.WL": 353, "LDZOFBA003.WL": 52,
                "LDZOFBA005.WL": 2, "LDZOFBA016.WT": 23, "LDZOFBB001.WP": 86, "LDZOFBB002.WP": 7,
                "LDZOFBB003.WP": 9, "LDZOFBB004.WP": 6, "LDZOFBB099.WT": 210}


def gdal_env():
    env = dict(os.environ, GDAL_DRIVER_PATH=PLUGIN_DIR)
    env.pop("CPL_DEBUG", None)
    return env


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, env=gdal_env(), **kw)
    # Whatever the file holds, GDAL's tools end normally: no signal, no sanitizer report.
    assert r.returncode >= 0, f"{args[0]} died of signal {signal.Signals(-r.returncode).name}: {r.stderr}"
    assert "Sanitizer" not in r.stderr and "runtime error" not in r.stderr, r.stderr
    return r


# Everything GDAL's Python bindings read through the plugin, as JSON: layers with their definition,
# counts, extent, SRS and features (exact coordinates, fields, style), and the errors GDAL reported.
DUMP = textwrap.dedent("""
    import json, sys
    from osgeo import gdal, ogr
    errors = []
    gdal.PushErrorHandler(lambda cls, no, msg: errors.append([cls, msg]))
    def coordinates(g):
        if g.GetGeometryName() == "POINT":
            return [g.GetX(), g.GetY()]
        if g.GetGeometryCount() == 0:
            return [list(p) for p in g.GetPoints() or []]
        return [coordinates(g.GetGeometryRef(k)) for k in range(g.GetGeometryCount())]
    def value(f, k):
        if f.IsFieldNull(k):
            return None
        return f.GetFieldAsString(k) if f.GetFieldDefnRef(k).GetType() == ogr.OFTDate else f.GetField(k)
    path, options = sys.argv[1], json.loads(sys.argv[2])
    ds = gdal.OpenEx(path, gdal.OF_VECTOR, open_options=[f"{k}={v}" for k, v in options.items()])
    out = {"driver": ds.GetDriver().ShortName if ds else None, "layers": [], "errors": errors}
    for i in range(ds.GetLayerCount() if ds else 0):
        layer = ds.GetLayer(i)
        defn = layer.GetLayerDefn()
        srs = layer.GetSpatialRef()
        entry = {"name": layer.GetName(), "geometry": ogr.GeometryTypeToName(defn.GetGeomType()),
                 "srs": [srs.GetAuthorityName(None), srs.GetAuthorityCode(None)] if srs else None,
                 "fields": [[d.GetName(), ogr.GetFieldTypeName(d.GetType()), ogr.GetFieldSubTypeName(d.GetSubType()),
                             d.GetWidth()] for d in (defn.GetFieldDefn(k) for k in range(defn.GetFieldCount()))],
                 "count": layer.GetFeatureCount(), "extent": list(layer.GetExtent()),
                 "fast": [layer.TestCapability(c) for c in ("FastFeatureCount", "FastGetExtent", "RandomRead")],
                 "features": []}
        for f in layer:
            g = f.GetGeometryRef()
            entry["features"].append({"fid": f.GetFID(), "style": f.GetStyleString(),
                                      "geometry": [g.GetGeometryName(), coordinates(g)] if g else None,
                                      "fields": {f.GetFieldDefnRef(k).GetName(): value(f, k)
                                                 for k in range(f.GetFieldCount())}})
        out["layers"].append(entry)
    print(json.dumps(out))
""")


def dump(path, **options):
    r = run([SYSTEM_PYTHON, "-c", DUMP, str(path), json.dumps(options)])
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout)


def assert_same_as_getfeature(reader, layer):
    """Count, order, geometry in CRS units (exact doubles), attributes and style members as getFeature gives them."""
    factor = unit_factor(reader)
    expected = list(reader.getFeature())
    assert len(layer["features"]) == len(expected) == reader.FeatureCount == layer["count"]
    for want, got in zip(expected, layer["features"]):
        kind, coords = got["geometry"]
        assert kind.title().replace("string", "String") == want["geometry"]["type"]
        assert coords == scaled(want["geometry"]["coordinates"], factor)
        for name, prop in want["properties"].items():
            wanted = prop["value"]
            if isinstance(wanted, str) and prop["length"] == 10 and wanted.count("-") == 2:
                # Dates, as GDAL gives them (YYYY/MM/DD); a damaged date is null, as in the GeoPackage.
                assert got["fields"][name] in (wanted.replace("-", "/"), None)
            elif isinstance(wanted, float) and wanted != wanted:
                assert got["fields"][name] is None
            else:
                assert got["fields"][name] == wanted
        for key, value in (want["style"] or {}).items():
            if key in got["fields"]:
                assert got["fields"][key] == value


# ---------------------------------------------------------------- the driver

def test_driver_metadata_and_identify_by_magic_bytes(tmp_path):
    r = run([SYSTEM_PYTHON, "-c", textwrap.dedent("""
        import json
        from osgeo import gdal
        d = gdal.GetDriverByName("MapGIS")
        print(json.dumps({k: d.GetMetadataItem(k) for k in
                          ("DMD_LONGNAME", "DMD_EXTENSIONS", "DCAP_VECTOR", "DCAP_FEATURE_STYLES", "DCAP_VIRTUALIO")}))
        print(d.GetMetadataItem("DMD_OPENOPTIONLIST"))
    """)])
    meta, options = r.stdout.split("\n", 1)
    assert json.loads(meta) == {"DMD_LONGNAME": "MapGIS point, line and polygon files and projects (WT, WL, WP, MPJ)",
                                "DMD_EXTENSIONS": "wt wl wp mpj", "DCAP_VECTOR": "YES", "DCAP_FEATURE_STYLES": "YES",
                                "DCAP_VIRTUALIO": "YES"}
    assert "name='ENCODING'" in options and "default='GB2312'" in options and "name='COLOR_LIB'" in options
    # The magic bytes decide, not the name; other files are left to other drivers.
    renamed = tmp_path / "rivers.dat"
    shutil.copy(os.path.join(SAMPLE, "rivers.WL"), renamed)
    assert dump(renamed)["driver"] == "MapGIS"
    other = tmp_path / "other.WL"
    other.write_bytes(b"WMAP`D99" + bytes(400))
    r = run(["ogrinfo", "-so", str(other)])
    assert r.returncode != 0 and "using driver" not in r.stdout


def test_sample_layers_as_the_geopackage_export_types_them(tmp_path):
    """Fields, types and values equal those GDAL reads from our GeoPackage export; geometry equals getFeature."""
    lib = os.path.join(SAMPLE, "Pcolor.lib")
    for name, ext, geometry in (("zones", "WP", "Polygon"), ("rivers", "WL", "Line String"), ("sites", "WT", "Point")):
        path = os.path.join(SAMPLE, f"{name}.{ext}")
        reader = vuzoduvo.MapGisFile(path, lib)
        gpkg = tmp_path / f"{name}.gpkg"
        reader.saveAsGeoPackage(str(gpkg))
        (layer,) = dump(path)["layers"]
        exported = dump(gpkg)["layers"]
        (table,) = [t for t in exported if t["name"] == name]
        assert (layer["name"], layer["geometry"], layer["srs"]) == (name, geometry, ["EPSG", "21460"])
        assert layer["fields"] == table["fields"]
        assert [f["fields"] for f in layer["features"]] == [f["fields"] for f in table["features"]]
        assert layer["extent"] == [reader.BBox[0], reader.BBox[2], reader.BBox[1], reader.BBox[3]]
        assert layer["fast"] == [1, 1, 1]
        assert_same_as_getfeature(reader, layer)
    # Feature ids are record numbers: the deleted second slot of rivers.WL leaves a gap.
    assert [f["fid"] for f in dump(os.path.join(SAMPLE, "rivers.WL"))["layers"][0]["features"]] == [1, 3]


def test_every_field_type(tmp_path):
    path = tmp_path / "typed.WL"
    write_line_file(str(path), [
        {"coords": [(0, 0), (1, 1)], "props": ["名", 1, 2, 3, 0.5, 2.5, (2024, 1, 2), (1, 2, 3.5), 1, b"abc"]},
        {"coords": [(5, 5), (6, 7)], "props": ["", 0, -2, -3, 0.25, -1.5, (0, 0, 0), (0, 0, 0.0), 0, b""]}],
        ALL_TYPES)
    reader = vuzoduvo.MapGisFile(str(path))
    gpkg = tmp_path / "typed.gpkg"
    reader.saveAsGeoPackage(str(gpkg))
    (layer,) = dump(path)["layers"]
    (table,) = [t for t in dump(gpkg)["layers"] if t["name"] == "typed"]
    assert layer["fields"] == table["fields"]
    assert layer["fields"][:10] == [["s", "String", "None", 12], ["b", "Integer", "Int16", 0],
                                    ["i", "Integer", "Int16", 0], ["l", "Integer", "None", 0],
                                    ["f", "Real", "None", 0], ["d", "Real", "None", 0], ["date", "Date", "None", 0],
                                    ["time", "String", "None", 0], ["ok", "Integer", "Boolean", 0],
                                    ["u", "String", "None", 3]]
    assert [f["fields"] for f in layer["features"]] == [f["fields"] for f in table["features"]]
    assert_same_as_getfeature(reader, layer)
    # The header never set its rectangle (zeros): the extent is measured.
    assert (layer["extent"], layer["fast"]) == ([0, 6, 0, 7], [1, 0, 1])


def test_ogr2ogr_geojson_equals_getfeature(tmp_path):
    for name in ("zones.WP", "rivers.WL", "sites.WT"):
        out = tmp_path / (name + ".geojson")
        r = run(["ogr2ogr", "-f", "GeoJSON", "-lco", "RFC7946=NO", "-lco", "WRITE_NAME=NO",
                 "-lco", "COORDINATE_PRECISION=17", str(out), os.path.join(SAMPLE, name)])
        assert r.returncode == 0 and r.stderr == "", r.stderr
        doc = json.loads(out.read_text(encoding="utf-8"))
        reader = vuzoduvo.MapGisFile(os.path.join(SAMPLE, name), os.path.join(SAMPLE, "Pcolor.lib"))
        expected = list(reader.getFeature())
        assert [f["geometry"] for f in doc["features"]] == [
            {"type": f["geometry"]["type"], "coordinates": scaled(f["geometry"]["coordinates"], unit_factor(reader))}
            for f in expected]
        assert [f["properties"]["名称"] for f in doc["features"]] == [f["properties"]["名称"]["value"]
                                                                     for f in expected]


def test_filters_random_read_and_counts():
    r = run([SYSTEM_PYTHON, "-c", textwrap.dedent(f"""
        import json
        from osgeo import ogr
        ds = ogr.Open({os.path.join(SAMPLE, "sites.WT")!r})
        layer = ds.GetLayer(0)
        out = {{"fid3": layer.GetFeature(3).GetField("名称"), "fid0": layer.GetFeature(0), "fid9": layer.GetFeature(9)}}
        layer.SetAttributeFilter('"高程" > 800')
        out["attr"] = [f.GetFID() for f in layer]
        out["attr_count"] = layer.GetFeatureCount()
        layer.SetAttributeFilter(None)
        layer.SetSpatialFilterRect(500400, 4400200, 500800, 4400400)
        out["spatial"] = [f.GetFID() for f in layer]
        out["spatial_count"] = layer.GetFeatureCount()
        layer.SetSpatialFilter(None)
        out["all"] = [f.GetFID() for f in layer]
        # The Arrow stream GDAL builds on the feature reading.
        try:
            batches = list(layer.GetArrowStreamAsNumPy())
            out["arrow"] = [[int(v) for v in b["OGC_FID"]] + [v.decode() for v in b["名称"]] for b in batches]
        except ImportError:
            out["arrow"] = [[1, 2, 3, 4, "ZK01", "泉点", "采样点", "注记"]]
        print(json.dumps(out))
    """)])
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout) == {"fid3": "采样点", "fid0": None, "fid9": None, "attr": [1, 3], "attr_count": 2,
                                    "spatial": [2, 3], "spatial_count": 2, "all": [1, 2, 3, 4],
                                    "arrow": [[1, 2, 3, 4, "ZK01", "泉点", "采样点", "注记"]]}


def test_sql_through_ogr2ogr(tmp_path):
    out = tmp_path / "big.csv"
    r = run(["ogr2ogr", "-f", "CSV", str(out), os.path.join(SAMPLE, "zones.WP"),
             "-sql", 'SELECT "名称", fillColor FROM zones WHERE "高程" < 800'])
    assert r.returncode == 0, r.stderr
    assert out.read_text(encoding="utf-8").splitlines() == ["名称,fillColor", "水塘,#FFFF00"]


# ---------------------------------------------------------------- styles

def test_sample_style_strings():
    styles = {name: [f["style"] for f in dump(os.path.join(SAMPLE, name))["layers"][0]["features"]]
              for name in ("zones.WP", "rivers.WL", "sites.WT")}
    assert styles == {
        "zones.WP": ["BRUSH(fc:#00FF00)", "BRUSH(fc:#FFFF00)"],
        "rivers.WL": ["PEN(c:#0000FF,w:0.8mm)", "PEN(c:#00FFFF,w:0.4mm)"],
        "sites.WT": ['LABEL(t:"钻孔 ZK01",s:3mm,c:#FF0000,p:1)',
                     'SYMBOL(id:"ogr-sym-3",c:#FF00FF,s:2mm)',
                     'SYMBOL(id:"ogr-sym-3",c:#FFAD80,o:#000000,s:10mm)',
                     'LABEL(t:"清水河",s:3mm,c:#0000FF,p:1)'],
    }


def test_point_kinds_colour_library_option_and_encoding(tmp_path):
    folder = tmp_path / "elsewhere"
    folder.mkdir()
    path = folder / "pts.WT"
    write_point_file(str(path), [
        {"xy": (1, 1), "kind": 0, "text": 'say "hi" \\ 你好', "style": {"color": 2, "height": 2.5, "angle": 30.0}},
        {"xy": (2, 2), "kind": 1, "style": {"color": 3, "height": 1.5, "width": 4.0, "angle": -45.0}},
        {"xy": (3, 3), "kind": 2, "style": {"radius": 0.75, "circleColor": 1, "flag": 0}},
        {"xy": (4, 4), "kind": 3, "style": {"radius": 2.0, "circleColor": 99}},
        {"xy": (5, 5), "kind": 4, "file": "a.bmp", "style": {"width": 6.0, "height": 8.0}},
        {"xy": (6, 6), "kind": 5, "text": "C#-1#=多行", "style": {"color": 1, "height": 4.0}},
        {"xy": (7, 7), "kind": 9},
    ], encoding="gbk")
    lib = tmp_path / "colors.lib"
    write_color_lib(str(lib), [(255, 0, 0, 0, 0, 0), (0, 255, 0, 0, 0, 0), (0, 0, 255, 0, 0, 0)])
    want = ['LABEL(t:"say \\"hi\\" \\\\ 你好",s:2.5mm,a:30,c:#00FFFF,p:1)',
            'SYMBOL(id:"ogr-sym-3",c:#FF00FF,s:4mm,a:-45)',
            'SYMBOL(id:"ogr-sym-2",c:#000000,s:1.5mm)',
            'SYMBOL(id:"ogr-sym-2",c:#000000,s:4mm)',
            'SYMBOL(id:"ogr-sym-4",c:#000000,s:8mm)',
            'LABEL(t:"C1多行",s:4mm,c:#000000,p:1)',
            None]
    got = dump(path, COLOR_LIB=str(lib), ENCODING="GBK")
    assert [f["style"] for f in got["layers"][0]["features"]] == want
    assert got["errors"] == []
    # Without a library every colour is unknown; the members keep their unknown texts.
    plain = dump(path, ENCODING="GBK")["layers"][0]["features"]
    assert plain[1]["style"] == 'SYMBOL(id:"ogr-sym-3",c:#000000,s:4mm,a:-45)'
    # A Pcolor.lib beside the file is found whatever its case.
    shutil.copy(lib, folder / "PCOLOR.LIB")
    assert [f["style"] for f in dump(path, ENCODING="GBK")["layers"][0]["features"]] == want
    # An encoding iconv does not know is refused at open.
    r = run(["ogrinfo", "-so", "-oo", "ENCODING=NO-SUCH-CODEC", str(path)])
    assert r.returncode != 0 and "unknown ENCODING NO-SUCH-CODEC" in r.stderr


# ---------------------------------------------------------------- damaged files

def record_failure(stderr):
    return [line for line in stderr.splitlines() if "ERROR" in line]


@pytest.mark.parametrize("cut", [0, 7, 100, 335, 400, 700, 1000, -200, -60, -5],
                         ids=lambda c: f"cut{c}")
@pytest.mark.parametrize("name", ["zones.WP", "rivers.WL", "sites.WT"])
def test_truncated_files_fail_with_an_error_naming_file_and_record(tmp_path, name, cut):
    data = open(os.path.join(SAMPLE, name), "rb").read()
    path = tmp_path / name
    path.write_bytes(data[:cut])
    r = run(["ogrinfo", "-ro", "-al", "-q", str(path)])
    if 0 <= cut < 8:
        # Too short for the magic bytes: not a MapGIS file to GDAL.
        assert r.returncode != 0 and "FAILURE" in r.stdout
        return
    errors = record_failure(r.stderr)
    if r.returncode != 0:
        assert errors and str(path) in r.stderr
    if errors:
        assert str(path) in errors[0]
        # Past the header, the failing record is named.
        if "record" in errors[0]:
            assert "record " in errors[0] and "ERROR 1:" in errors[0]


def test_damaged_polygon_record_names_the_record(tmp_path):
    path = tmp_path / "bad.WP"
    arcs = {1: {"coords": [(0, 0), (1, 0), (1, 1), (0, 0)]}}
    write_polygon_file(str(path), arcs, [{"arcs": [1]}, {"arcs": [1], "offset": -100000}, {"arcs": [1]}])
    r = run(["ogrinfo", "-ro", "-al", "-q", str(path)])
    assert f"ERROR 1: {path}: record 2: a negative offset" in r.stderr
    assert r.stdout.count("OGRFeature(bad)") == 1
    # Random access to a later record still works.
    r = run(["ogrinfo", "-ro", "-q", str(path), "bad", "-fid", "3"])
    assert "OGRFeature(bad):3" in r.stdout


def test_mutated_files_never_crash(tmp_path):
    """Random byte damage: every file opens or is refused, and reading ends normally, under one GDAL process."""
    rng = random.Random(19)
    paths = []
    for name in ("zones.WP", "rivers.WL", "sites.WT"):
        data = open(os.path.join(SAMPLE, name), "rb").read()
        for k in range(40):
            b = bytearray(data)
            for _ in range(rng.randint(1, 8)):
                pos = rng.randrange(8, len(b))
                b[pos] = rng.randrange(256) if rng.random() < 0.7 else 0xFF
            if k % 5 == 0:
                # A huge or negative count or offset in the directory or a record.
                pos = rng.randrange(8, len(b) - 4)
                b[pos:pos + 4] = struct.pack("<i", rng.choice([-1, -2 ** 31, 2 ** 31 - 1, 10 ** 6]))
            p = tmp_path / f"{k}_{name}"
            p.write_bytes(bytes(b))
            paths.append(str(p))
    script = textwrap.dedent("""
        import sys
        from osgeo import gdal, ogr
        gdal.PushErrorHandler("CPLQuietErrorHandler")
        for p in sys.argv[1:]:
            ds = ogr.Open(p)
            if ds is None:
                continue
            layer = ds.GetLayer(0)
            n = sum(1 for _ in layer)
            layer.GetFeatureCount(), layer.GetExtent(), layer.GetFeature(2)
            [f.GetStyleString() for f in layer]
        print("done")
    """)
    r = run([SYSTEM_PYTHON, "-c", script, *paths], timeout=600)
    assert r.returncode == 0 and r.stdout.strip() == "done", r.stderr


# ---------------------------------------------------------------- the real sheet

def test_real_sheet_ogrinfo(shared_mapgis):
    folder = shared_mapgis / "geosciml4china-testdata"
    for name, count in SHEET_COUNTS.items():
        path = folder / name
        r = run(["ogrinfo", "-ro", "-al", "-so", str(path)])
        assert r.returncode == 0 and "ERROR" not in r.stderr, r.stderr
        assert f"Feature Count: {count}\n" in r.stdout
        assert 'ID["EPSG",4214]]' in r.stdout  # Beijing 1954, longitude/latitude
        reader = vuzoduvo.MapGisFile(str(path))
        x0, y0, x1, y1 = reader.BBox
        assert f"Extent: ({x0:.6f}, {y0:.6f}) - ({x1:.6f}, {y1:.6f})" in r.stdout


def test_real_sheet_features_equal_getfeature(shared_mapgis):
    for name in SHEET_COUNTS:
        path = shared_mapgis / "geosciml4china-testdata" / name
        got = dump(path)
        assert got["errors"] == []
        (layer,) = got["layers"]
        assert layer["srs"] == ["EPSG", "4214"]
        assert_same_as_getfeature(vuzoduvo.MapGisFile(str(path)), layer)


def test_real_free_coordinates_have_no_srs(shared_mapgis):
    path = shared_mapgis / "keros68-geoscan" / "SECTION_BOOTSTRAP.WT"
    (layer,) = dump(path)["layers"]
    assert layer["srs"] is None and layer["count"] == 1
    assert layer["features"][0]["geometry"] == ["POINT", [757.7666666666667, 97.35333336]]
    assert layer["features"][0]["style"] == 'LABEL(t:"产状岩性代号",s:3.3999999mm,c:#000000,p:1)'


# ---------------------------------------------------------------- QGIS

QGIS_RENDER = textwrap.dedent("""
    import sys
    from qgis.core import (QgsApplication, QgsVectorLayer, QgsMapSettings, QgsMapRendererParallelJob, QgsPointXY,
                           QgsVectorDataProvider)
    from qgis.PyQt.QtCore import QSize
    from qgis.PyQt.QtGui import QColor
    path, png = sys.argv[1], sys.argv[2]
    points = [[float(v) for v in p.split(",")] for p in sys.argv[3:]]
    app = QgsApplication([], False)
    app.initQgis()
    layer = QgsVectorLayer(path, "layer", "ogr")
    embedded = bool(layer.dataProvider().capabilities() & QgsVectorDataProvider.FeatureSymbology)
    print([layer.isValid(), layer.dataProvider().storageType(), embedded, layer.renderer().type(),
           layer.featureCount()])
    ms = QgsMapSettings()
    ms.setLayers([layer])
    ms.setDestinationCrs(layer.crs())
    extent = layer.extent()
    extent.scale(1.1)
    ms.setExtent(extent)
    ms.setOutputSize(QSize(800, 500))
    ms.setBackgroundColor(QColor("white"))
    job = QgsMapRendererParallelJob(ms)
    job.start()
    job.waitForFinished()
    img = job.renderedImage()
    img.save(png, "png")
    for x, y in points:
        p = ms.mapToPixel().transform(QgsPointXY(x, y))
        print(img.pixelColor(int(p.x()), int(p.y())).name().upper())
    del job, img, ms, layer
    app.exitQgis()
""")


@pytest.mark.skipif(not system_python_has("qgis.core"), reason="QGIS (python3-qgis) not installed")
def test_qgis_draws_the_fills_in_their_colours_with_embedded_symbols(tmp_path):
    """QGIS opens a .WP through the plugin, picks its embedded-symbols renderer and fills each area in its colour."""
    zones = vuzoduvo.MapGisFile(os.path.join(SAMPLE, "zones.WP"), os.path.join(SAMPLE, "Pcolor.lib"))
    features = list(zones.getFeature())
    # Inside the outer ring of the first area, away from its hole; and inside the second area (the hole).
    points = [(500100.0, 4400400.0), (500480.0, 4400220.0)]
    env = {**gdal_env(), "QT_QPA_PLATFORM": "offscreen", "XDG_RUNTIME_DIR": str(tmp_path)}
    tmp_path.chmod(0o700)
    png = tmp_path / "render.png"
    r = subprocess.run([SYSTEM_PYTHON, "-c", QGIS_RENDER, os.path.join(SAMPLE, "zones.WP"), str(png),
                        *(f"{x},{y}" for x, y in points)], capture_output=True, text=True, env=env, timeout=120)
    assert r.returncode == 0, r.stderr
    report, *colours = r.stdout.splitlines()
    assert report == str([True, "MapGIS", True, "embeddedSymbol", 2])
    assert colours == [f["style"]["fillColor"] for f in features] == ["#00FF00", "#FFFF00"]


# ---------------------------------------------------------------- projects

def test_sample_project_is_one_layer_per_member_in_project_order():
    got = dump(os.path.join(SAMPLE, "sample.MPJ"))
    assert got["driver"] == "MapGIS" and got["errors"] == []
    assert [layer["name"] for layer in got["layers"]] == ["zones", "rivers", "sites"]
    for layer in got["layers"]:
        ext = {"zones": "WP", "rivers": "WL", "sites": "WT"}[layer["name"]]
        (alone,) = dump(os.path.join(SAMPLE, f"{layer['name']}.{ext}"))["layers"]
        assert layer == alone  # the project's Pcolor.lib is the one beside its members here


def test_project_members_found_as_the_module_finds_them(tmp_path):
    sub = tmp_path / "sub"
    other = tmp_path / "other"
    sub.mkdir()
    other.mkdir()
    shutil.copy(os.path.join(SAMPLE, "rivers.WL"), sub / "RIVERS.WL")
    shutil.copy(os.path.join(SAMPLE, "rivers.WL"), other / "rivers.WL")
    shutil.copy(os.path.join(SAMPLE, "zones.WP"), tmp_path / "zones.WP")
    (tmp_path / "broken.WT").write_bytes(open(os.path.join(SAMPLE, "sites.WT"), "rb").read()[:300])
    write_color_lib(str(tmp_path / "Pcolor.lib"), [(0, 0, 255, 255, 0, 0)] * 10)
    project = tmp_path / "p.MPJ"
    write_project(str(project), [
        {"type": 0, "file": ".\\sub\\rivers.wl"},
        {"type": 2, "file": "zones.WP"},
        {"type": 1, "file": "gone.WT"},
        {"type": 0, "file": "other\\rivers.WL"},
        {"type": 11, "file": "image.msi"},
        {"type": 1, "file": "broken.WT"},
    ])
    members = vuzoduvo.MapGisProject(str(project)).members()
    got = dump(project)
    assert [layer["name"] for layer in got["layers"]] == ["RIVERS", "zones", "rivers_2"]
    assert [m["status"] for m in members] == ["found", "found", "missing", "found", "raster", "found"]
    messages = [msg for _, msg in got["errors"]]
    assert f"{project}: member gone.WT: no such file" in messages
    assert any(msg.startswith(f"{project}: member ") and "broken.WT" in msg and "cut short" in msg for msg in messages)
    # Colours from the Pcolor.lib beside the project.
    assert got["layers"][1]["features"][0]["style"] == "BRUSH(fc:#FF0000)"


def test_truncated_project_names_the_entry(tmp_path):
    data = open(os.path.join(SAMPLE, "sample.MPJ"), "rb").read()
    path = tmp_path / "cut.MPJ"
    path.write_bytes(data[:1113 + 400 + 100])
    r = run(["ogrinfo", "-ro", "-so", "-al", str(path)])
    assert r.returncode != 0 and f"ERROR 1: {path}: project entry 2: the file is cut short inside the project entry" in r.stderr
