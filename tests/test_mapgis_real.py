"""Real MapGIS files from public sources (kept outside the project; skipped when absent)."""

import glob
import json
import os

import pytest

import vuzoduvo

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data", "mapgis")
FEATURE_FILES = sorted(p for p in glob.glob(os.path.join(DATA, "**", "*"), recursive=True)
                       if os.path.splitext(p)[1].upper() in (".WT", ".WL", ".WP"))
LIBRARIES = sorted(glob.glob(os.path.join(DATA, "**", "Pcolor.lib"), recursive=True))

pytestmark = pytest.mark.skipif(not os.path.isdir(DATA), reason="real MapGIS data not available")


@pytest.mark.parametrize("path", FEATURE_FILES, ids=[os.path.basename(p) for p in FEATURE_FILES])
def test_real_feature_file(tmp_path, path):
    lib = LIBRARIES[0] if LIBRARIES else None
    f = vuzoduvo.MapGisFile(path, lib)
    features = list(f.getFeature())
    assert len(features) == f.FeatureCount
    target = tmp_path / "out.geojson"
    f.saveAsGeoJson(str(target))
    doc = json.loads(target.read_text(encoding="utf-8"))
    assert len(doc["features"]) == len(features)


def test_section_bootstrap_point():
    path = os.path.join(DATA, "keros68-geoscan", "SECTION_BOOTSTRAP.WT")
    if not os.path.exists(path):
        pytest.skip("file not available")
    f = vuzoduvo.MapGisFile(path)
    assert (f.FileType, f.EPSG, f.RecordCount, f.FeatureCount) == ("Point", 0, 1, 1)
    assert f.BBox == [757.7666666666667, 96.22000008261556, 778.1666656595866, 100.75333319215332]
    assert [(d["name"], d["typeCode"], d["size"], d["length"]) for d in f.describeProperty()] == [
        ("ID", 3, 4, 8), ("DXF图元名", 0, 51, 50), ("DXF图层名", 0, 51, 50), ("高程", 5, 8, 15)]
    (feature,) = f.getFeature()
    assert feature["subType"] == 0
    assert feature["geometry"] == {"type": "Point", "coordinates": [757.7666666666667, 97.35333336]}
    assert feature["style"]["text"] == "产状岩性代号" and feature["style"]["height"] == 3.3999998569488525
    assert {k: v["value"] for k, v in feature["properties"].items()} == {
        "ID": 11, "DXF图元名": "产状岩性代号", "DXF图层名": "T04_LABEL_WT", "高程": 40.15748}


@pytest.mark.parametrize("path", LIBRARIES, ids=[os.path.basename(os.path.dirname(p)) for p in LIBRARIES])
def test_real_colour_library(path):
    c = vuzoduvo.MapGisColorLib(path)
    assert c.count == 4097 and c.PcolorLibFile == path
    assert [c.HEX(n) for n in range(1, 10)] == ["#000000", "#00FFFF", "#FF00FF", "#FFFF00", "#0000FF", "#FF0000",
                                                 "#00FF00", "#000000", "#FFFFFF"]
    assert c.CMYK(10) == (0, 0, 0, 13)
