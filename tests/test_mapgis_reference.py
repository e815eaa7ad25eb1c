"""The native reader against a plain struct-module reader, on intact and damaged files."""

import os
import random
import struct

import pytest

import vuzoduvo
from mapgis_reference import ReferenceFile
from test_mapgis_mutation import HOSTILE, int_positions, seeds

SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample")


def outcome(make, path):
    """repr of (counts, field definitions, features) or of the exception, as far as the reading got."""
    got = []
    try:
        f = make(path)
        fields = f.describeProperty() if hasattr(f, "describeProperty") else f.fields
        got.append((f.RecordCount, f.FeatureCount, fields))
        for feature in f.getFeature():
            got.append(feature)
    except Exception as e:  # noqa: BLE001 - the error itself is compared
        got.append((type(e), str(e)))
    return repr(got)


def same(path, lib=None):
    ours = outcome(lambda p: vuzoduvo.MapGisFile(p, lib), path)
    theirs = outcome(lambda p: ReferenceFile(p, lib), path)
    assert ours == theirs


@pytest.mark.parametrize("name", ["rivers.WL", "sites.WT", "zones.WP"])
def test_samples(name):
    same(os.path.join(SAMPLE, name), os.path.join(SAMPLE, "Pcolor.lib"))


@pytest.mark.parametrize("kind", ["line", "point", "polygon"])
def test_damaged_files(tmp_path, kind):
    blob = seeds(str(tmp_path))[kind]
    rnd = random.Random(99 + len(kind))
    path = str(tmp_path / "mutant")
    mutants = [blob[:rnd.randrange(len(blob))] for _ in range(20)]
    for _ in range(60):
        data = bytearray(blob)
        for _ in range(rnd.randint(1, 4)):
            data[rnd.randrange(336, len(data))] = rnd.randrange(256)
        mutants.append(bytes(data))
    for pos in int_positions(blob):
        for value in HOSTILE:
            data = bytearray(blob)
            struct.pack_into("<i", data, pos, value)
            mutants.append(bytes(data))
    for _ in range(100):
        data = bytearray(blob)
        struct.pack_into("<i", data, rnd.randrange(336, len(blob) - 4), rnd.choice(HOSTILE + [3, 5, 57, 93]))
        mutants.append(bytes(data))
    for data in mutants:
        with open(path, "wb") as f:
            f.write(data)
        same(path)
