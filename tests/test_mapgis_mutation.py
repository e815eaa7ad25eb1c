"""Mutated MapGIS files: every reader either succeeds or raises an ordinary exception.

Truncations, flipped bytes and hostile counts and offsets must never crash, hang,
read out of bounds or allocate without limit (the sanitizer run checks the memory
side); internal errors (SystemError) are failures too.
"""

import json
import os
import random
import struct

import pytest

import vuzoduvo
from mapgis_writer import Field, write_color_lib, write_line_file, write_point_file, write_polygon_file, write_project
from test_mapgis_file import ALL_TYPES

HOSTILE = [0, 1, -1, -2, -(2 ** 31), 2 ** 31 - 1, 2 ** 20, 65535, 336, 10 ** 6]


def seeds(folder):
    out = {}
    out["line"] = write_line_file(os.path.join(folder, "s.WL"), [
        {"coords": [(0, 0), (1, 1), (1, 1), (2, 0)], "props": ["名", 1, 2, 3, 0.5, 2.5, (2024, 1, 2), (1, 2, 3.5), 1,
                                                              b"abc"]},
        None,
        {"coords": [(5, 5)], "props": None}], ALL_TYPES)
    out["point"] = write_point_file(os.path.join(folder, "s.WT"), [
        {"xy": (k, k), "kind": k, "text": "点%d" % k, "props": [k]} for k in range(7)], [Field("ID", 3)])
    out["polygon"] = write_polygon_file(os.path.join(folder, "s.WP"), {
        1: {"coords": [(0, 0), (1, 0), (1, 1)], "start": 1, "end": 2},
        2: {"coords": [(0, 0), (0, 1), (1, 1)], "start": 1, "end": 2},
        3: {"coords": [(5, 5), (6, 5), (5, 5)], "start": 0, "end": 0}},
        [{"arcs": [1, -2, 0, 3], "props": [1]}, {"arcs": [3, 3]}], [Field("ID", 3)])
    return out


# Offsets of int32 fields worth attacking: header counts and directory, plus
# every 4-byte position of the first records.
def int_positions(blob):
    fixed = [12, 16, 260, 264, 276, 280]
    (dir_off, count) = struct.unpack_from("<2i", blob, 12)
    for k in range(min(count, 16)):
        fixed.append(dir_off + 10 * k)
    return fixed


def exercise(path, tmp_path):
    """Runs every reader operation; returns the exception raised, if any."""
    try:
        f = vuzoduvo.MapGisFile(path)
    except Exception as e:  # noqa: BLE001 - any ordinary exception is an acceptable refusal
        return e
    for step in ("iterate", "export", "gpkg"):
        try:
            if step == "iterate":
                for _ in f.getFeature():
                    pass
            elif step == "gpkg":
                target = tmp_path / "m.gpkg"
                try:
                    f.saveAsGeoPackage(str(target))
                finally:
                    if target.exists():
                        target.unlink()
            else:
                target = tmp_path / "m.json"
                f.saveAsGeoJson(str(target))
                json.loads(target.read_text(encoding="utf-8"))
        except Exception as e:  # noqa: BLE001
            return e
    return None


def check(e):
    assert not isinstance(e, SystemError), repr(e)


@pytest.mark.parametrize("kind", ["line", "point", "polygon"])
def test_mutated_feature_files(tmp_path, kind):
    blob = seeds(str(tmp_path))[kind]
    rnd = random.Random(20260704 + len(kind))
    path = str(tmp_path / "mutant")
    mutants = []
    for cut in sorted({0, 7, 335, 336, 400} | {rnd.randrange(len(blob)) for _ in range(25)}):
        mutants.append(blob[:cut])
    for _ in range(60):
        data = bytearray(blob)
        for _ in range(rnd.randint(1, 6)):
            data[rnd.randrange(len(data))] = rnd.randrange(256)
        mutants.append(bytes(data))
    for pos in int_positions(blob):
        for value in HOSTILE:
            data = bytearray(blob)
            struct.pack_into("<i", data, pos, value)
            mutants.append(bytes(data))
    for _ in range(80):
        data = bytearray(blob)
        pos = rnd.randrange(336, len(blob) - 4)
        struct.pack_into("<i", data, pos, rnd.choice(HOSTILE))
        mutants.append(bytes(data))
    for data in mutants:
        with open(path, "wb") as f:
            f.write(data)
        check(exercise(path, tmp_path))


def test_mutated_colour_libraries_and_projects(tmp_path):
    rnd = random.Random(7)
    lib = str(tmp_path / "Pcolor.lib")
    write_color_lib(lib, [(k, k, k, k, k, k) for k in range(20)])
    blob = open(lib, "rb").read()
    for cut in (0, 100, 155, 156, 157, 188, 200):
        open(lib, "wb").write(blob[:cut])
        c = vuzoduvo.MapGisColorLib(lib)
        assert c.count == max(0, (cut - 156) // 32) if cut >= 156 else c.count == 0
        for n in range(-1, 4):
            c.HEX(n)
    mpj = str(tmp_path / "p.MPJ")
    write_project(mpj, [{"type": k, "file": "f%d" % k} for k in range(3)])
    blob = open(mpj, "rb").read()
    mutants = [blob[:k] for k in (0, 8, 1112, 1113, 1200, 1513)]
    for value in (-1, 0, 1, 32767, -32768):
        data = bytearray(blob)
        struct.pack_into("<h", data, 12, value)
        mutants.append(bytes(data))
    for _ in range(40):
        data = bytearray(blob)
        data[rnd.randrange(len(data))] = rnd.randrange(256)
        mutants.append(bytes(data))
    for data in mutants:
        open(mpj, "wb").write(data)
        try:
            vuzoduvo.MapGisProject(mpj)
        except Exception as e:  # noqa: BLE001
            check(e)
