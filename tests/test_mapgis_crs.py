"""MapGisFile.getCrs: the coordinate reference decoded from the header, checked against PROJ's database."""
import shutil
import struct
import subprocess
import pytest

import vuzoduvo
from mapgis_writer import write_point_file

try:
    import pyproj
except ImportError:   # the module works without it; only the checks against PROJ need it
    pyproj = None
needs_pyproj = pytest.mark.skipif(pyproj is None, reason="pyproj is not installed")

BEIJING, XIAN, WGS84, CGCS2000 = 1, 2, 7, 8
MM, METRE, DEGREE, ARC_SECOND = 1, 2, 4, 3


def crs_of(tmp_path, codes, *, cm=0.0, lat0=0.0, lat1=250000.0, lat2=470000.0, dx=0.0, dy=0.0, rate=1.0,
           xy=(0.0, 0.0)):
    """A one-point file with the given header fields (angles as DDDMMSS doubles) and its getCrs()."""
    path = tmp_path / "crs.WT"
    write_point_file(str(path), [{"xy": xy, "kind": 1}], codes=codes, rate=rate,
                     params=(cm, lat0, lat1, lat2, dx, dy, 0.0, 0.0), bbox=(*xy, *xy))
    return vuzoduvo.MapGisFile(str(path)).getCrs()


def pyproj_crs(crs):
    return pyproj.CRS.from_epsg(crs["epsg"]) if crs["epsg"] else pyproj.CRS.from_wkt(crs["wkt"])


def inverse(crs, x, y):
    """Stored coordinates to longitude/latitude on the CRS's own datum."""
    source = pyproj_crs(crs)
    to_geo = pyproj.Transformer.from_crs(source, source.geodetic_crs, always_xy=True)
    return to_geo.transform(x * crs["unitFactor"], y * crs["unitFactor"])


# Gauss–Krüger on the three datums with EPSG zones: 3° and 6° zones, with and
# without the zone number in the eastings. Each point is projected by PROJ
# with the expected code's own definition, stored in the file at the given
# scale, and must come back to where it started.
GK_CASES = [
    # datum, zone width, central meridian, prefixed, expected EPSG, name
    (BEIJING, 6, 105, True, 21418, "Beijing 1954 / Gauss–Krüger zone 18"),
    (BEIJING, 6, 117, False, 21460, "Beijing 1954 / Gauss–Krüger CM 117E"),
    (BEIJING, 3, 117, True, 2415, "Beijing 1954 / 3-degree Gauss–Krüger zone 39"),
    (BEIJING, 3, 114, False, 2435, "Beijing 1954 / 3-degree Gauss–Krüger CM 114E"),
    (XIAN, 6, 111, True, 2333, "Xi'an 1980 / Gauss–Krüger zone 19"),
    (XIAN, 6, 111, False, 2344, "Xi'an 1980 / Gauss–Krüger CM 111E"),
    (XIAN, 3, 117, True, 2363, "Xi'an 1980 / 3-degree Gauss–Krüger zone 39"),
    (XIAN, 3, 108, False, 2381, "Xi'an 1980 / 3-degree Gauss–Krüger CM 108E"),
    (CGCS2000, 6, 75, True, 4491, "CGCS2000 / Gauss–Krüger zone 13"),
    (CGCS2000, 6, 135, False, 4512, "CGCS2000 / Gauss–Krüger CM 135E"),
    (CGCS2000, 3, 117, True, 4527, "CGCS2000 / 3-degree Gauss–Krüger zone 39"),
    (CGCS2000, 3, 120, False, 4549, "CGCS2000 / 3-degree Gauss–Krüger CM 120E"),
]


@needs_pyproj
@pytest.mark.parametrize("ellipsoid, width, cm, prefixed, epsg, name", GK_CASES,
                         ids=[f"{c[5]}" for c in GK_CASES])
@pytest.mark.parametrize("unit, rate", [(MM, 10000.0), (METRE, 1.0)], ids=["mm at 1:10000", "metres"])
def test_gauss_kruger_zones(tmp_path, ellipsoid, width, cm, prefixed, epsg, name, unit, rate):
    lon, lat = cm + 1.25, 36.5
    easting, northing = pyproj.Transformer.from_crs(pyproj.CRS.from_epsg(epsg).geodetic_crs, epsg,
                                                    always_xy=True).transform(lon, lat)
    assert (easting >= 1e6) == prefixed
    per_unit = rate / 1000 if unit == MM else 1.0
    crs = crs_of(tmp_path, (3, unit, 5, ellipsoid), cm=cm * 10000.0, rate=rate,
                 xy=(easting / per_unit, northing / per_unit))
    assert (crs["known"], crs["epsg"], crs["wkt"], crs["name"]) == (True, epsg, None, name)
    assert crs["unitFactor"] == per_unit and crs["warnings"] == []
    assert (crs["zone"], crs["zoneWidth"]) == ((int(easting // 1e6), width) if prefixed else (None, None))
    back = inverse(crs, easting / per_unit, northing / per_unit)
    assert back == pytest.approx((lon, lat), abs=1e-9)
    # The PROJ string describes the same projection.
    again = pyproj.Transformer.from_crs(crs["proj"], pyproj.CRS(crs["proj"]).geodetic_crs, always_xy=True)
    assert again.transform(easting, northing) == pytest.approx((lon, lat), abs=1e-9)


# Projections without an EPSG code: WKT2 that PROJ reads, with the header's parameters.
WKT_CASES = [
    # codes, header angles (cm, lat0, lat1, lat2), stored point, its longitude/latitude
    ("Albers, Beijing 1954", (3, MM, 2, BEIJING), (1050000.0, 0.0, 250000.0, 470000.0), 1000.0,
     (0.0, 3734876.92), (105.0, 35.0)),
    ("Lambert, Beijing 1954", (3, MM, 3, BEIJING), (1050000.0, 0.0, 250000.0, 470000.0), 1000.0,
     (0.0, 4063316.59), (105.0, 35.0)),
    ("Albers, Xi'an 1980, origin 10°", (3, METRE, 2, XIAN), (1103000.0, 100000.0, 250000.0, 470000.0), 1.0,
     None, (112.0, 33.0)),
    ("Lambert, CGCS2000", (3, METRE, 3, CGCS2000), (1100000.0, 0.0, 300000.0, 600000.0), 1.0, None, (108.0, 40.0)),
    ("Gauss–Krüger on WGS 84", (3, METRE, 5, WGS84), (1170000.0, 0.0, 0.0, 0.0), 1.0, None, (118.0, 30.0)),
    ("Gauss–Krüger, meridian 117°30′", (3, METRE, 5, BEIJING), (1173000.0, 0.0, 0.0, 0.0), 1.0, None,
     (118.0, 30.0)),
    ("Gauss–Krüger on Bessel 1841", (3, METRE, 5, 14), (1170000.0, 0.0, 0.0, 0.0), 1.0, None, (118.0, 30.0)),
] + [
    # The projections on a central meridian and origin latitude: same fields, PROJ's round trip.
    (name, (3, METRE, code, XIAN), (1050000.0, 300000.0, 250000.0, 470000.0), 1.0, None, (107.5, 33.25))
    for code, name in [(6, "polyconic"), (7, "equidistant conic"), (10, "Lambert azimuthal equal-area"),
                       (11, "azimuthal equidistant"), (12, "gnomonic"), (13, "orthographic"), (15, "sinusoidal"),
                       (17, "Miller cylindrical"), (18, "Van der Grinten I")]
]


@needs_pyproj
@pytest.mark.parametrize("codes, angles, rate, stored, lonlat", [c[1:] for c in WKT_CASES],
                         ids=[c[0] for c in WKT_CASES])
def test_projections_as_wkt2(tmp_path, codes, angles, rate, stored, lonlat):
    cm, lat0, lat1, lat2 = angles
    crs = crs_of(tmp_path, codes, cm=cm, lat0=lat0, lat1=lat1, lat2=lat2, rate=rate)
    assert crs["known"] and crs["epsg"] is None and crs["wkt"].startswith("PROJCRS[")
    # Only Albers and Lambert files show which fields they use; the others say that they follow them.
    assert len(crs["warnings"]) == (0 if codes[2] in (2, 3, 5) else 1)
    parsed = pyproj.CRS.from_wkt(crs["wkt"])
    assert parsed.is_projected
    assert parsed.ellipsoid.semi_major_metre == pyproj.CRS(crs["proj"]).ellipsoid.semi_major_metre
    base = parsed.geodetic_crs.to_epsg()
    assert base == {BEIJING: 4214, XIAN: 4610, CGCS2000: 4490, WGS84: 4326}.get(codes[3])
    factor = crs["unitFactor"]
    if stored is None:   # round trip through PROJ's forward projection
        forward = pyproj.Transformer.from_crs(parsed.geodetic_crs, parsed, always_xy=True)
        stored = tuple(v / factor for v in forward.transform(*lonlat))
    else:                # the published check values, stored as millimetres at 1:1000
        stored = tuple(v / factor for v in stored)
    assert inverse(crs, *stored) == pytest.approx(lonlat, abs=1e-7)
    # GDAL's own PROJ (often older than pyproj's) reads the WKT as well.
    if shutil.which("projinfo"):
        out = subprocess.run(["projinfo", "-o", "PROJ", crs["wkt"]], capture_output=True, text=True, timeout=60)
        assert out.returncode == 0 and "+proj=" in out.stdout, out.stdout + out.stderr
        assert "rror" not in out.stdout + out.stderr and "arning" not in out.stdout + out.stderr
    # WKT and PROJ string agree.
    via_proj = pyproj.Transformer.from_crs(crs["proj"], pyproj.CRS(crs["proj"]).geodetic_crs, always_xy=True)
    assert via_proj.transform(stored[0] * factor, stored[1] * factor) == pytest.approx(lonlat, abs=1e-7)


def test_header_angles_decoded(tmp_path):
    crs = crs_of(tmp_path, (3, MM, 2, BEIJING), cm=1202730.5, lat0=-3000.0, lat1=1129999.9999999998,
                 lat2=470000.0, rate=1000.0)
    assert crs["anglesText"] == {"centralMeridian": "120°27′30.5″", "originLatitude": "-0°30′00″",
                                 "parallel1": "113°00′00″", "parallel2": "47°00′00″"}
    assert crs["angles"]["centralMeridian"] == pytest.approx(120 + 27 / 60 + 30.5 / 3600, abs=1e-12)
    assert crs["angles"]["originLatitude"] == -0.5
    assert (crs["systemTypeCode"], crs["unitsCode"], crs["projectionCode"], crs["ellipsoidCode"],
            crs["scale"]) == (3, MM, 2, BEIJING, 1000.0)


REFUSALS = [
    # codes, header extras, stored point, words the name must contain
    ("free coordinates", (0, 0, 0, 0), {}, (757.77, 97.35), "free coordinates"),
    ("unknown ellipsoid", (3, MM, 5, 3), {"cm": 1170000.0, "rate": 1000.0}, (500000.0, 4e6),
     "ellipsoid code 3"),
    ("unknown projection", (3, MM, 77, BEIJING), {"cm": 1170000.0, "rate": 1000.0}, (500000.0, 4e6),
     "projection code 77"),
    ("projection without decoded parameters", (3, MM, 19, BEIJING), {"cm": 1170000.0, "rate": 1000.0},
     (500000.0, 4e6), "projection code 19"),
    ("malformed central meridian", (3, MM, 5, BEIJING), {"cm": 1176000.0, "rate": 1000.0}, (500000.0, 4e6),
     "central meridian 1176000"),
    ("metres labelled longitude/latitude", (1, DEGREE, 5, BEIJING), {"cm": 1170000.0, "rate": 50000.0},
     (10000.0, 68000.0), "not longitudes and latitudes"),
    ("geocentric", (4, METRE, 0, BEIJING), {}, (1.0, 2.0), "geocentric"),
    ("lon/lat as DMS per vertex", (1, 5, 0, BEIJING), {}, (1170000.0, 390000.0), "unit code 5"),
]


@pytest.mark.parametrize("codes, extra, xy, words", [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS])
def test_unknown_crs(tmp_path, codes, extra, xy, words):
    crs = crs_of(tmp_path, codes, xy=xy, **extra)
    assert (crs["known"], crs["epsg"], crs["wkt"], crs["proj"]) == (False, None, None, None)
    assert words in crs["name"]


@needs_pyproj
def test_geographic_units_and_warnings(tmp_path):
    seconds = crs_of(tmp_path, (1, ARC_SECOND, 0, XIAN), xy=(399600.0, 108000.0))
    assert (seconds["epsg"], seconds["unitFactor"]) == (4610, 1 / 3600)
    assert seconds["name"] == "Xi'an 1980, longitude/latitude (stored in arc-seconds)"
    other = crs_of(tmp_path, (1, DEGREE, 0, 11), xy=(10.0, 50.0))
    assert other["epsg"] is None and pyproj.CRS.from_wkt(other["wkt"]).ellipsoid.inverse_flattening == 297
    offsets = crs_of(tmp_path, (3, MM, 5, BEIJING), cm=1170000.0, dx=12.0, rate=1000.0, xy=(500000.0, 4e6))
    assert offsets["known"] and offsets["epsg"] == 21460
    assert offsets["warnings"] == ["paper-origin offsets dx 12, dy 0 in the header are not applied"]
    # Paper millimetres at 1:scale are scale ÷ 1000 metres, correctly rounded (not scale × 0.001).
    assert crs_of(tmp_path, (3, MM, 5, BEIJING), cm=1170000.0, rate=9.0, xy=(5e5, 4e6))["unitFactor"] == 9 / 1000
    no_scale = crs_of(tmp_path, (3, MM, 5, BEIJING), cm=1170000.0, rate=0.0, xy=(500000.0, 4e6))
    assert no_scale["unitFactor"] == 0.001
    assert no_scale["warnings"] == ["scale denominator 0 in the header: taken as 1"]


def test_paper_ratios_as_recorded(tmp_path):
    path = tmp_path / "paper.WT"
    blob = bytearray(write_point_file(str(path), [{"xy": (0.0, 0.0), "kind": 1}], codes=(1, DEGREE, 0, BEIJING)))
    assert vuzoduvo.MapGisFile(str(path)).getCrs()["paperRatioX"] == 0.0
    # Degrees per paper millimetre of a 1:250,000 sheet, as such files record them.
    struct.pack_into("<2d", blob, 244, 0.0029064090883321497, 0.002251663696383914)
    path.write_bytes(blob)
    crs = vuzoduvo.MapGisFile(str(path)).getCrs()
    assert (crs["paperRatioX"], crs["paperRatioY"]) == (0.0029064090883321497, 0.002251663696383914)


def test_real_sheet_and_bootstrap(shared_mapgis):
    sheet = sorted((shared_mapgis / "geosciml4china-testdata").glob("*.W?"))
    assert len(sheet) == 11
    for path in sheet:
        crs = vuzoduvo.MapGisFile(str(path)).getCrs()
        assert {k: crs[k] for k in ("epsg", "wkt", "name", "unitFactor", "known")} == {
            "epsg": 4214, "wkt": None, "name": "Beijing 1954, longitude/latitude", "unitFactor": 1.0,
            "known": True}, path.name
        assert (crs["paperRatioX"], crs["paperRatioY"]) == struct.unpack_from("<2d", path.read_bytes(), 244)
    free = vuzoduvo.MapGisFile(str(shared_mapgis / "keros68-geoscan" / "SECTION_BOOTSTRAP.WT")).getCrs()
    assert (free["known"], free["epsg"], free["wkt"], free["unitFactor"]) == (False, None, None, 1.0)
    assert free["name"] == "free coordinates (system type 0): no coordinate reference system"


def test_file_gone_and_bound_arguments(tmp_path):
    crs_of(tmp_path, (1, DEGREE, 0, BEIJING))
    f = vuzoduvo.MapGisFile(str(tmp_path / "crs.WT"))
    with pytest.raises(TypeError):
        f.getCrs(1)
    (tmp_path / "crs.WT").write_bytes(b"short")
    with pytest.raises(Exception) as info:
        f.getCrs()
    assert "336" in str(info.value)
