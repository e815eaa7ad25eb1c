"""The readers' hot entry points must not leak references or objects, on success or on failure."""
import gc
import os
import sys
import types

import pytest

import vuzoduvo

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample")


def run(fn, times):
    for _ in range(times):
        try:
            fn()
        except Exception:
            pass


def pairs_reader(width):
    """A reader whose overridden getFeature gives properties whose items() yields lists of `width` entries."""
    class Listed(vuzoduvo.MapGisFile):
        def getFeature(self):
            for feature in super().getFeature():
                props = feature["properties"]
                feature["properties"] = types.SimpleNamespace(
                    items=lambda p=props: [[k, v][:width] for k, v in p.items()])
                yield feature

    return Listed(os.path.join(SAMPLE, "rivers.WL"))


def fresh_gpkg(reader, path):
    if os.path.exists(path):
        os.remove(path)
    return reader.saveAsGeoPackage(path)


def cases(tmp_path):
    lines = vuzoduvo.MapGisFile(os.path.join(SAMPLE, "rivers.WL"), os.path.join(SAMPLE, "Pcolor.lib"))
    zones = vuzoduvo.MapGisFile(os.path.join(SAMPLE, "zones.WP"))
    sites = vuzoduvo.MapGisFile(os.path.join(SAMPLE, "sites.WT"))
    broken = vuzoduvo.MapGisFile(os.path.join(SAMPLE, "rivers.WL"))
    broken._featureDataHeads = [(10 ** 9, 0, 0)] + broken._featureDataHeads[1:]
    lib = vuzoduvo.MapGisColorLib(os.path.join(SAMPLE, "Pcolor.lib"))
    target = str(tmp_path / "leak.json")
    paired, short = pairs_reader(2), pairs_reader(1)
    cut = tmp_path / "cut.WP"
    cut.write_bytes(open(os.path.join(SAMPLE, "zones.WP"), "rb").read())
    cut_header = vuzoduvo.MapGisFile(str(cut))
    cut.write_bytes(b"short")
    gpkg = str(tmp_path / "leak.gpkg")
    from test_sheet_georeference import write_frame
    write_frame(tmp_path / "TK.WL")
    frame = vuzoduvo.MapGisFile(str(tmp_path / "TK.WL"))
    fit = vuzoduvo.MapGisFile.fitSheet([frame], "I-48-67-(31)")
    placed = vuzoduvo.MapGisFile(str(tmp_path / "TK.WL"))
    placed.setGeoreference(fit)
    return {
        "getFeature-lines": lambda: list(lines.getFeature()),
        "getFeature-points": lambda: list(sites.getFeature()),
        "getFeature-closed-early": lambda: next(zones.getFeature()),
        "getFeature-struct-error": lambda: list(broken.getFeature()),
        "getPaths-clipped": lambda: list(zones.getPaths((0.01, 0, -5e3, 0, -0.01, 44005.0), (0, 0, 5, 5), True)),
        "getPaths-refused": lambda: lines.getPaths(clip=(1, 2)),
        "getPaths-struct-error": lambda: list(broken.getPaths()),
        "saveAsGeoJson": lambda: sites.saveAsGeoJson(target),
        "saveAsGeoJson-refused": lambda: sites.saveAsGeoJson(5),
        "saveAsGeoJson-list-pairs": lambda: paired.saveAsGeoJson(target),
        "saveAsGeoJson-short-pairs": lambda: short.saveAsGeoJson(target),
        "saveAsGeoPackage": lambda: fresh_gpkg(sites, gpkg),
        "saveAsGeoPackage-struct-error": lambda: fresh_gpkg(broken, gpkg),
        "constructor": lambda: vuzoduvo.MapGisFile(os.path.join(SAMPLE, "zones.WP")),
        "constructor-missing": lambda: vuzoduvo.MapGisFile(target + ".none"),
        "colour-lookups": lambda: (lib.HEX(3), lib.CMYK(2), lib.RGB(99, (1, 2, 3))),
        "project": lambda: vuzoduvo.MapGisProject(os.path.join(SAMPLE, "sample.MPJ")),
        "getCrs": lambda: zones.getCrs(),
        "getCrs-short-header": lambda: cut_header.getCrs(),
        "fitSheet": lambda: vuzoduvo.MapGisFile.fitSheet([frame], "I-48-67-(31)", 1954),
        "fitSheet-refused": lambda: vuzoduvo.MapGisFile.fitSheet([sites, frame], "I-48-67-(31)", 1955),
        "setGeoreference-refused": lambda: sites.setGeoreference(fit),
        "georeferenced": lambda: (list(placed.getFeature()), list(placed.getPaths()), placed.getCrs(),
                                  placed.getGeoreference()),
        "arrow-stream-unread": lambda: zones.__arrow_c_stream__(),
        "arrow-stream-pyarrow": lambda: arrow_table(lines),
        "arrow-stream-struct-error": lambda: arrow_table(broken),
    }


def arrow_table(reader):
    pa = pytest.importorskip("pyarrow")
    return pa.table(reader)


@pytest.mark.parametrize("name", ["getFeature-lines", "getFeature-points", "getFeature-closed-early",
                                  "getFeature-struct-error", "getPaths-clipped", "getPaths-refused",
                                  "getPaths-struct-error", "saveAsGeoJson", "saveAsGeoJson-refused",
                                  "saveAsGeoJson-list-pairs", "saveAsGeoJson-short-pairs", "saveAsGeoPackage",
                                  "saveAsGeoPackage-struct-error", "constructor",
                                  "constructor-missing", "colour-lookups", "project", "getCrs",
                                  "getCrs-short-header", "fitSheet", "fitSheet-refused", "setGeoreference-refused",
                                  "georeferenced", "arrow-stream-unread", "arrow-stream-pyarrow",
                                  "arrow-stream-struct-error"])
def test_no_leaks(tmp_path, name):
    if name.startswith("arrow-stream-py") or name == "arrow-stream-struct-error":
        pytest.importorskip("pyarrow")
    table = cases(tmp_path)
    fn = table[name]
    readers = [c.__closure__[0].cell_contents for c in table.values() if c.__closure__]
    run(fn, 50)
    gc.collect()
    before = len(gc.get_objects())
    fds = len(os.listdir("/proc/self/fd"))
    refs = [sys.getrefcount(r) for r in readers]
    run(fn, 400)
    gc.collect()
    assert len(gc.get_objects()) <= before + 10
    assert len(os.listdir("/proc/self/fd")) == fds
    assert [sys.getrefcount(r) for r in readers] == refs
