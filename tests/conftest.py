import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
# Real MapGIS files from public sources, kept outside the project.
SHARED_MAPGIS = ROOT.parent / "shared" / "data" / "mapgis"
# Set by the test command when the extension is the AddressSanitizer build.
SANITIZED = os.environ.get("VUZODUVO_SANITIZED") == "1"


@pytest.fixture
def shared_mapgis():
    if not SHARED_MAPGIS.is_dir():
        pytest.skip("real MapGIS files not available")
    return SHARED_MAPGIS
