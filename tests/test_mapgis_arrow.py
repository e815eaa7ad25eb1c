"""MapGisFile as an Arrow C stream: read through pyarrow, geopandas and DuckDB, compared with getFeature."""
import ctypes
import datetime
import gc
import glob
import math
import os
import struct
import sys

import pytest

import vuzoduvo
from mapgis_writer import Field, write_color_lib, write_line_file, write_point_file, write_polygon_file
from test_mapgis_file import ALL_TYPES

pa = pytest.importorskip("pyarrow")
shapely = pytest.importorskip("shapely")

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample")
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "mapgis")
SHEET = sorted(p for p in glob.glob(os.path.join(DATA, "geosciml4china-testdata", "*"))
               if os.path.splitext(p)[1].upper() in (".WT", ".WL", ".WP"))
SAMPLES = ["rivers.WL", "sites.WT", "zones.WP"]
# shapely reads NaN coordinates with a warning
pytestmark = pytest.mark.filterwarnings("ignore:invalid value encountered:RuntimeWarning")


def schema_of(f):
    return pa.RecordBatchReader.from_stream(f).schema


def same(a, b):
    if isinstance(a, float) or isinstance(b, float):
        return a == b or (math.isnan(a) and math.isnan(b))
    return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))


def simple_features(kind, coordinates):
    """getFeature's coordinates as the stream completes them for Simple Features readers."""
    if kind == "LineString":
        return coordinates * 2 if len(coordinates) == 1 else coordinates
    if kind == "Polygon":
        rings = []
        for ring in coordinates:
            ring = list(ring)
            if ring and struct.pack("<2d", *ring[0]) != struct.pack("<2d", *ring[-1]):
                ring.append(ring[0])
            while ring and len(ring) < 4:
                ring.append(ring[-1])
            rings.append(ring)
        return rings
    return coordinates


def coordinates_of(geometry):
    if geometry.geom_type == "Point":
        return [math.nan, math.nan] if geometry.is_empty else [geometry.x, geometry.y]
    if geometry.geom_type == "LineString":
        return [list(c) for c in geometry.coords]
    if geometry.is_empty:
        return []
    return [[list(c) for c in r.coords] for r in [geometry.exterior, *geometry.interiors]]


def expected_features(f):
    crs = f.getCrs()
    factor = crs["unitFactor"] if crs and (crs["epsg"] or crs["wkt"]) else 1.0
    out = []
    for feature in f.getFeature():
        g = feature["geometry"]
        scaled = scale(g["coordinates"], factor)
        out.append((feature, simple_features(g["type"], scaled)))
    return out


def scale(coords, factor):
    if coords and isinstance(coords[0], float):
        return [c * factor for c in coords]
    return [scale(c, factor) for c in coords]


def assert_matches_features(f, table):
    expected = expected_features(f)
    assert table.num_rows == len(expected) == (f.FeatureCount or 0)
    geometries = shapely.from_wkb(table.column("geometry").to_pylist())
    assert table.column("fid").to_pylist() == list(range(len(expected)))
    for (feature, coordinates), geometry in zip(expected, geometries):
        assert geometry.geom_type == feature["geometry"]["type"]
        assert same(coordinates_of(geometry), coordinates), feature["id"]
    types = {field.name: field.type for field in table.schema}
    rows = table.drop_columns(["geometry"]).to_pylist()
    for (feature, _), row in zip(expected, rows):
        for name, prop in feature["properties"].items():
            if name not in row:
                continue  # moved aside from a reserved name: see test_reserved_names_move_aside
            got, value = row[name], prop["value"]
            if isinstance(value, float):
                assert same(got, value)
            elif types[name] == pa.date32():
                assert (got.isoformat() if got else None) == (value if calendar_date(value) else None)
            else:
                assert got == value
        for key, value in (feature["style"] or {}).items():
            if key in row:
                assert same(row[key], value) if isinstance(value, float) else row[key] == value


def calendar_date(text):
    try:
        datetime.date.fromisoformat(text)
        return True
    except ValueError:
        return False


def generated_files(tmp_path):
    lib = str(tmp_path / "Pcolor.lib")
    write_color_lib(lib, [(0, 255, 0, 0, 0, 0), (0, 0, 255, 0, 0, 0)])
    nan = math.nan
    lines = str(tmp_path / "lines.WL")
    values = ["名", 255, -32768, 2 ** 31 - 1, 1.5, 2.25, (2024, 2, 29), (23, 59, 1.5), 1, b"\x80\x80"]
    write_line_file(lines, [
        {"coords": [(0.5, 1.5), (2.5, 3.5), (nan, 4.0)], "style": {"color": 1, "width": 0.5}, "props": values},
        {"coords": [], "props": values},
        None,
        {"coords": [(7.0, 8.0)], "style": {"color": 99}, "props": ["", 0, 0, 0, nan, -0.0, (2023, 2, 29), (0, 0, 0),
                                                                   0, b""]},
    ], ALL_TYPES, codes=(3, 1, 5, 1))
    points = str(tmp_path / "points.WT")
    write_point_file(points, [
        {"xy": (1.0, 2.0), "kind": 0, "text": "注记", "props": values},
        {"xy": (nan, nan), "kind": 1, "props": values},
        {"xy": (nan, 3.0), "kind": 2, "props": values},
        {"xy": (4.0, 5.0), "kind": 3, "props": values},
        {"xy": (6.0, 7.0), "kind": 4, "file": "a.png", "props": values},
        {"xy": (8.0, 9.0), "kind": 5, "text": "块", "props": values},
        {"xy": (1e300, -0.0), "kind": 9, "props": values},
    ], ALL_TYPES)
    polygons = str(tmp_path / "polygons.WP")
    arcs = {1: {"coords": [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0), (0.0, 0.0)]},
            2: {"coords": [(2.0, 2.0), (4.0, 2.0), (4.0, 4.0), (2.0, 2.0)]},
            3: {"coords": [(20.0, 20.0), (30.0, 20.0), (30.0, 30.0)]},
            4: {"coords": [(5.0, 5.0), (6.0, 6.0)]}}
    write_polygon_file(polygons, arcs, [
        {"arcs": [1, 0, 2], "style": {"fillColor": 2}, "props": values},   # a hole
        {"arcs": [3], "props": values},                                     # an open ring
        {"arcs": [4], "props": values},                                     # two vertices
    ], ALL_TYPES)
    return [vuzoduvo.MapGisFile(p, lib) for p in (lines, points, polygons)]


def test_schema_types_and_crs(tmp_path):
    f = generated_files(tmp_path)[0]
    schema = schema_of(f)
    assert [(field.name, str(field.type)) for field in schema] == [
        ("fid", "int64"), ("s", "string"), ("b", "int16"), ("i", "int16"), ("l", "int32"), ("f", "double"),
        ("d", "double"), ("date", "date32[day]"), ("time", "string"), ("ok", "bool"), ("u", "string"),
        ("lineNo", "int64"), ("subLineNo", "int64"), ("lineType", "int64"), ("width", "double"),
        ("color", "string"), ("subColor", "string"), ("xScale", "double"), ("yScale", "double"),
        ("layer", "int64"), ("transparent", "int64"), ("geometry", "binary")]
    assert schema.field("geometry").metadata[b"ARROW:extension:name"] == b"geoarrow.wkb"
    rows = pa.table(f).to_pylist()
    # 2024-02-29 is a date, 2023-02-29 is not.
    assert [r["date"] for r in rows] == [datetime.date(2024, 2, 29), datetime.date(2024, 2, 29), None]
    assert [r["color"] for r in rows] == [g["style"]["color"] for g in f.getFeature()]
    assert rows[0]["color"] != rows[2]["color"] == "#000000"  # colour 99 is not in the library
    assert rows[0]["time"] == "23:59:01.500" and rows[0]["ok"] is True and rows[0]["u"] == ""


GK_117 = dict(codes=(3, 1, 5, 1), params=(1170000.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0), rate=1000.0)


@pytest.mark.parametrize("head, crs_type", [
    ({}, None),                                  # free coordinates: no CRS
    (GK_117, "authority_code"),                  # Beijing 1954 / Gauss–Krüger CM 117E, EPSG:21460
    (dict(codes=(3, 1, 5, 1)), "wkt2:2019"),     # central meridian 0: no EPSG code
], ids=["free", "epsg", "wkt"])
def test_crs_label(tmp_path, head, crs_type):
    import json
    path = str(tmp_path / "c.WL")
    write_line_file(path, [{"coords": [(1000.0, 2000.0), (3000.0, 4000.0)]}], **head)
    f = vuzoduvo.MapGisFile(path)
    table = pa.table(f)
    meta = json.loads(table.schema.field("geometry").metadata[b"ARROW:extension:metadata"])
    crs = f.getCrs()
    if crs_type is None:
        assert meta == {}
    elif crs_type == "authority_code":
        assert meta == {"crs": "EPSG:%d" % crs["epsg"], "crs_type": crs_type}
    else:
        assert meta == {"crs": crs["wkt"], "crs_type": crs_type}
    # Coordinates in CRS units (millimetres at 1:1000 are metres × 0.001 … as the GeoPackage has them).
    factor = crs["unitFactor"] if crs_type else 1.0
    assert shapely.from_wkb(table.column("geometry")[0].as_py()).coords[0] == (1000.0 * factor, 2000.0 * factor)


def test_wkt_crs_through_geopandas(tmp_path):
    gpd = pytest.importorskip("geopandas")
    # A projection without an EPSG code is labelled with its WKT2 text.
    path = str(tmp_path / "w.WT")
    write_point_file(path, [{"xy": (1000.0, 2000.0), "kind": 1}], codes=(3, 1, 5, 1))
    f = vuzoduvo.MapGisFile(path)
    assert f.getCrs()["wkt"]
    frame = gpd.GeoDataFrame.from_arrow(f)
    assert frame.crs.is_projected and frame.crs.to_epsg() is None


@pytest.mark.parametrize("name", SAMPLES + [os.path.basename(p) for p in SHEET])
def test_geometry_and_values_through_pyarrow(name):
    path = os.path.join(SAMPLE, name) if name in SAMPLES else os.path.join(DATA, "geosciml4china-testdata", name)
    f = vuzoduvo.MapGisFile(path, os.path.join(SAMPLE, "Pcolor.lib"))
    assert_matches_features(f, pa.table(f))


def test_generated_files_through_pyarrow(tmp_path):
    for f in generated_files(tmp_path):
        assert_matches_features(f, pa.table(f))


@pytest.mark.parametrize("which", ["sample", "sheet", "generated"])
def test_geometry_through_geopandas(tmp_path, which):
    gpd = pytest.importorskip("geopandas")
    if which == "sheet" and not SHEET:
        pytest.skip("real MapGIS data not available")
    files = {"sample": lambda: [vuzoduvo.MapGisFile(os.path.join(SAMPLE, n)) for n in SAMPLES],
             "sheet": lambda: [vuzoduvo.MapGisFile(p) for p in SHEET],
             "generated": lambda: generated_files(tmp_path)}[which]()
    for f in files:
        frame = gpd.GeoDataFrame.from_arrow(f)
        expected = expected_features(f)
        assert len(frame) == len(expected)
        crs = f.getCrs()
        if crs["epsg"]:
            assert frame.crs.to_epsg() == crs["epsg"]
        elif not crs["wkt"]:
            assert frame.crs is None
        for (feature, coordinates), geometry in zip(expected, frame.geometry):
            assert same(coordinates_of(geometry), coordinates)


def test_batches_bound_the_memory(tmp_path):
    path = str(tmp_path / "many.WT")
    write_point_file(path, [{"xy": (float(k), 1.0), "kind": 1} for k in range(70000)])
    reader = pa.RecordBatchReader.from_stream(vuzoduvo.MapGisFile(path))
    sizes = [b.num_rows for b in reader]
    assert sizes == [65536, 70000 - 65536]


def test_stream_released_halfway(tmp_path):
    path = str(tmp_path / "many.WL")
    write_line_file(path, [{"coords": [(float(k), 0.0), (k + 1.0, 1.0)]} for k in range(70000)])
    f = vuzoduvo.MapGisFile(path)
    fds = len(os.listdir("/proc/self/fd"))
    reader = pa.RecordBatchReader.from_stream(f)
    first = reader.read_next_batch()
    assert first.num_rows == 65536 and len(os.listdir("/proc/self/fd")) == fds + 1
    reader.close()
    del reader
    assert len(os.listdir("/proc/self/fd")) == fds
    # The batch read stays valid after its stream is gone.
    assert first.column("fid")[65535].as_py() == 65535
    # A capsule nobody imports releases its stream itself.
    capsule = f.__arrow_c_stream__()
    del capsule
    gc.collect()
    assert len(os.listdir("/proc/self/fd")) == fds


def test_damaged_file_raises_with_its_name(tmp_path):
    path = tmp_path / "cut.WL"
    write_line_file(str(path), [{"coords": [(float(k), 0.0)] * 2 + [(k + 1.0, 1.0)]} for k in range(50)])
    f = vuzoduvo.MapGisFile(str(path))
    data = path.read_bytes()
    # The header stays, the records are cut off.
    path.write_bytes(data[:len(data) // 3])
    with pytest.raises(Exception) as caught:
        pa.table(f)
    assert str(caught.value).startswith(f"{path}: record ") and "struct.error: unpack requires" in str(caught.value)
    # Read again: the same refusal, nothing left open.
    with pytest.raises(type(caught.value)):
        pa.table(f)


def test_requested_schema_and_capsule():
    f = vuzoduvo.MapGisFile(os.path.join(SAMPLE, "rivers.WL"))
    capsule = f.__arrow_c_stream__(None)
    assert type(capsule).__name__ == "PyCapsule"
    name = ctypes.pythonapi.PyCapsule_GetName
    name.restype, name.argtypes = ctypes.c_char_p, [ctypes.py_object]
    assert name(capsule) == b"arrow_array_stream"
    schema = schema_of(f)
    assert pa.table(f, schema=schema).num_rows == 2


def test_reserved_names_move_aside(tmp_path):
    path = str(tmp_path / "n.WT")
    write_point_file(path, [{"xy": (1.0, 2.0), "kind": 1, "props": [7, 8, 9]}],
                     [Field("FID", 3), Field("geometry", 3), Field("subType", 3)])
    names = schema_of(vuzoduvo.MapGisFile(path)).names
    assert names[:5] == ["fid", "FID_2", "geometry_2", "subType", "style_subType"]


def test_duckdb_query():
    duckdb = pytest.importorskip("duckdb")
    sites = vuzoduvo.MapGisFile(os.path.join(SAMPLE, "sites.WT"))
    rows = duckdb.sql("SELECT subType, count(*) FROM sites GROUP BY subType ORDER BY subType").fetchall()
    assert rows == sorted(__import__("collections").Counter(f["subType"] for f in sites.getFeature()).items())


def test_export_geoparquet(tmp_path):
    import json
    import subprocess

    gpd = pytest.importorskip("geopandas")
    pq = pytest.importorskip("pyarrow.parquet")
    command = os.path.join(os.path.dirname(sys.executable), "vuzoduvo")
    project = os.path.join(SAMPLE, "sample.MPJ")
    proc = subprocess.run([command, "export", project, "--format", "parquet", "-o", str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert sorted(os.listdir(tmp_path)) == ["rivers.wl.parquet", "sites.wt.parquet", "zones.wp.parquet"]
    zones = vuzoduvo.MapGisFile(os.path.join(SAMPLE, "zones.WP"))
    path = tmp_path / "zones.wp.parquet"
    geo = json.loads(pq.read_schema(path).metadata[b"geo"])
    assert geo["version"] == "1.1.0" and geo["primary_column"] == "geometry"
    assert geo["columns"]["geometry"]["encoding"] == "WKB"
    assert geo["columns"]["geometry"]["geometry_types"] == ["Polygon"]
    assert geo["columns"]["geometry"]["crs"]["id"] == {"authority": "EPSG", "code": 21460}
    frame = gpd.read_parquet(path)
    assert frame.crs.to_epsg() == 21460
    for (feature, coordinates), geometry in zip(expected_features(zones), frame.geometry):
        assert same(coordinates_of(geometry), coordinates)
    # GeoJSON-only options are refused; free coordinates get a null CRS.
    proc = subprocess.run([command, "export", project, "--format", "parquet", "--lonlat", "-o", str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 2
    free = tmp_path / "free.WL"
    write_line_file(str(free), [{"coords": [(1.0, 2.0), (3.0, 4.0)]}])
    proc = subprocess.run([command, "export", str(free), "--format", "parquet", "-o", str(tmp_path)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(pq.read_schema(tmp_path / "free.wl.parquet").metadata[b"geo"])["columns"]["geometry"]["crs"] is None


def test_release_without_the_interpreter_after_a_subinterpreter():
    # pyarrow releases the stream with the interpreter released; once any
    # subinterpreter has existed, PyGILState_Check no longer tells whether a
    # thread holds it (this crashed).
    import subprocess
    script = ("import vuzoduvo, pyarrow as pa\n"
              "from concurrent import interpreters\n"
              "interpreters.create().close()\n"
              "for _ in range(50):\n"
              "    t = pa.table(vuzoduvo.MapGisFile(%r, %r))\n"
              "print(t.num_rows)\n" % (os.path.join(SAMPLE, "zones.WP"), os.path.join(SAMPLE, "Pcolor.lib")))
    proc = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert (proc.returncode, proc.stdout) == (0, "2\n"), proc.stderr


def test_file_without_features(tmp_path):
    path = str(tmp_path / "empty.WL")
    write_line_file(path, [None], [Field("ID", 3)], codes=GK_117["codes"], params=GK_117["params"], rate=1000.0)
    table = pa.table(vuzoduvo.MapGisFile(path))
    assert table.num_rows == 0 and table.column_names[:2] == ["fid", "ID"]
    gpd = pytest.importorskip("geopandas")
    frame = gpd.GeoDataFrame.from_arrow(vuzoduvo.MapGisFile(path))
    assert len(frame) == 0 and frame.crs.to_epsg() == 21460


def test_georeferenced_sheet_streams_ground_coordinates(tmp_path):
    pytest.importorskip("pyproj")
    from test_sheet_georeference import SHEET_31, write_frame
    frame = tmp_path / "TK.WL"
    write_frame(frame)
    reader = vuzoduvo.MapGisFile(str(frame))
    reader.setGeoreference(vuzoduvo.MapGisFile.fitSheet([reader], SHEET_31))
    table = pa.table(reader)
    assert b'"EPSG:21458"' in table.schema.field("geometry").metadata[b"ARROW:extension:metadata"]
    assert_matches_features(reader, table)
