"""Coordinates in bulk: the array forms of the projections and `vuzoduvo convert` on a stream.

Peers, measured in the same run:
- pyproj's Transformer.transform on the same numpy float64 arrays (100,000
  points), against Projection.<operation>Array. Goal for Gauss–Krüger and Web
  Mercator: at least as fast per point.
- PROJ's cs2cs (Debian proj-bin) on the same file of 1,000,000 "lon lat" lines,
  against `vuzoduvo convert`, both as whole commands writing every result;
  cs2cs prints with -f %.17g, as many digits as a round trip needs (our
  output is the shortest round-trip text). Goal: at least 3x.
  Without cs2cs on PATH the command cases run without a peer
  (scripts/bench.sh installs proj-bin when it can).
"""
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile

import numpy
from pyproj import Transformer

from harness import Case

from vuzoduvo import Projection as P

POINTS = 100_000
LINES = 1_000_000

COMMAND = pathlib.Path(sys.executable).parent / "vuzoduvo"
CS2CS = shutil.which("cs2cs")
CS2CS_GK = ("+proj=longlat +ellps=GRS80 +no_defs +to +proj=tmerc +lat_0=0 +lon_0=117 +k=1 +x_0=20500000 +y_0=0 "
            "+ellps=GRS80 +units=m +no_defs")
CS2CS_WM = "+proj=longlat +datum=WGS84 +no_defs +to +proj=webmerc +datum=WGS84 +units=m +no_defs"


def pairs_file():
    """1,000,000 lines "lon lat" in zone 20 (114°–120° E, 20°–45° N), made once per run."""
    path = pathlib.Path(tempfile.gettempdir()) / f"vuzoduvo-bench-pairs-{LINES}.txt"
    if not path.exists():
        rng = random.Random(13)
        fd, part = tempfile.mkstemp(prefix=path.name, suffix=".part", dir=path.parent)
        with os.fdopen(fd, "w") as f:
            f.writelines(f"{rng.uniform(114.0, 120.0)!r} {rng.uniform(20.0, 45.0)!r}\n" for _ in range(LINES))
        os.replace(part, path)
    return path


def whole_command(argv, path):
    def run():
        with open(path, "rb") as source:
            subprocess.run(argv, stdin=source, stdout=subprocess.DEVNULL, check=False)
    return run


def command_cases():
    path = pairs_file()
    cases = []
    for name, ours, peer in (("gauss-kruger", [str(COMMAND), "convert", "gauss-kruger"], CS2CS_GK),
                             ("web-mercator", [str(COMMAND), "convert", "web-mercator"], CS2CS_WM)):
        peer_call = whole_command([CS2CS, "-f", "%.17g", *peer.split()], path) if CS2CS else None
        cases.append(Case(f"convert {name}, 1M stdin lines, whole command", whole_command(ours, path),
                          "cs2cs, whole command" if CS2CS else "cs2cs (not installed)", peer_call, ">= 3x",
                          "line", LINES))
    return cases


def array_cases():
    rng = numpy.random.default_rng(13)
    lons = rng.uniform(114.0, 120.0, POINTS)
    lats = rng.uniform(20.0, 45.0, POINTS)
    east, north = (numpy.frombuffer(a) for a in P.gaussKrugerArray(longitude=lons, latitude=lats))
    mx, my = (numpy.frombuffer(a) for a in P.webMercatorArray(longitude=lons, latitude=lats))
    gk = Transformer.from_crs("EPSG:4490", "EPSG:4498", always_xy=True)  # CGCS2000 / Gauss-Kruger zone 20
    gk_back = Transformer.from_crs("EPSG:4498", "EPSG:4490", always_xy=True)
    merc = Transformer.from_crs("EPSG:4326", "EPSG:3857", always_xy=True)
    merc_back = Transformer.from_crs("EPSG:3857", "EPSG:4326", always_xy=True)
    cone = "+lat_1=25 +lat_2=47 +lon_0=105"
    aea = Transformer.from_proj("+proj=longlat +R=6378137 +no_defs", f"+proj=aea {cone} +R=6378137 +no_defs",
                                always_xy=True)
    lcc = Transformer.from_proj("+proj=longlat +ellps=GRS80 +no_defs", f"+proj=lcc {cone} +ellps=GRS80 +no_defs",
                                always_xy=True)
    conic = dict(centralMeridian=105.0, parallel1=25.0, parallel2=47.0)
    n = f"{POINTS // 1000}k"
    return [
        Case(f"gaussKrugerArray forward, {n} points", lambda: P.gaussKrugerArray(longitude=lons, latitude=lats),
             "pyproj transform, numpy arrays", lambda: gk.transform(lons, lats), ">= 1x", "point", POINTS),
        Case(f"gaussKrugerArray inverse, {n} points", lambda: P.gaussKrugerArray(x=north, y=east),
             "pyproj transform, numpy arrays", lambda: gk_back.transform(east, north), ">= 1x", "point", POINTS),
        Case(f"webMercatorArray forward, {n} points", lambda: P.webMercatorArray(longitude=lons, latitude=lats),
             "pyproj transform, numpy arrays", lambda: merc.transform(lons, lats), ">= 1x", "point", POINTS),
        Case(f"webMercatorArray inverse, {n} points", lambda: P.webMercatorArray(x=mx, y=my),
             "pyproj transform, numpy arrays", lambda: merc_back.transform(mx, my), ">= 1x", "point", POINTS),
        Case(f"albersArray forward, {n} points", lambda: P.albersArray(longitude=lons, latitude=lats, **conic),
             "pyproj transform, numpy arrays", lambda: aea.transform(lons, lats), "", "point", POINTS),
        Case(f"lambertArray forward, {n} points", lambda: P.lambertArray(longitude=lons, latitude=lats, **conic),
             "pyproj transform, numpy arrays", lambda: lcc.transform(lons, lats), "", "point", POINTS),
    ]


def cases():
    return array_cases() + command_cases()
