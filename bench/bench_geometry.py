"""Geometry loading and output against the usual Python tools for the same work."""
import json
import math
import os
import random

# The shapely peer loads numpy; keep its BLAS threads from spinning on the
# cores the measurements run on.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

from harness import Case

import vuzoduvo

G = vuzoduvo.Geometry


def _ring(n, cx, cy, r, rng):
    pts = []
    for i in range(n):
        a = 2 * math.pi * i / n
        rr = r * (0.8 + 0.2 * rng.random())
        pts.append((round(cx + rr * math.cos(a), 6), round(cy + rr * math.sin(a), 6)))
    return pts


def _wkt_ring(pts):
    return "(" + ", ".join(f"{x} {y}" for x, y in pts + pts[:1]) + ")"


def cases():
    rng = random.Random(7)
    line = [(round(116 + rng.random(), 6), round(39 + rng.random(), 6)) for _ in range(1000)]
    wkt_line = "LINESTRING (" + ", ".join(f"{x} {y}" for x, y in line) + ")"
    polygons = []
    for k in range(10):
        outer = _ring(80, 10 * k, 0, 4, rng)
        holes = [_ring(20, 10 * k + dx, dy, 0.5, rng) for dx, dy in ((-1.5, 0), (1.5, 0))]
        polygons.append("(" + ", ".join(_wkt_ring(r) for r in [outer] + holes) + ")")
    wkt_multipolygon = "MULTIPOLYGON (" + ", ".join(polygons) + ")"
    free_text = ",".join(f"{x},{y}" for x, y in line)
    free_json = json.dumps([[x, y] for x, y in line], separators=(",", ":"))
    geojson = json.dumps({"type": "Polygon", "coordinates": [[list(p) for p in _ring(1000, 0, 0, 5, rng)]]})
    big = G.loads([[list(p) for p in _ring(10_000, 0, 0, 5, rng)]])
    # Unrounded random vertices: every coordinate needs 16 or 17 digits.
    random_ring = [[116 + rng.random(), 39 + rng.random()] for _ in range(999)]
    random_polygon = {"type": "Polygon", "coordinates": [random_ring + random_ring[:1]]}

    cases = [
        Case("loads 1,000-pair free text", lambda: G.loads(free_text),
             "json.loads of the same pairs", lambda: json.loads(free_json), ">= 1x"),
        Case("loads GeoJSON text, 1,000-vertex polygon", lambda: G.loads(geojson),
             "json.loads", lambda: json.loads(geojson), ">= 1x"),
        Case("dumps 10,000-vertex polygon", lambda: G.dumps(big),
             "json.dumps indent=4", lambda: json.dumps(big, ensure_ascii=False, indent=4), ">= 10x",
             baseline_goal=""),
        Case("dumps 1,000 random vertices", lambda: G.dumps(random_polygon), "json.dumps indent=4",
             lambda: json.dumps(random_polygon, ensure_ascii=False, indent=4), ">= 10x", baseline_goal=""),
    ]
    try:
        import shapely
        import shapely.geometry
    except ImportError:
        cases.append(Case("toWkt 10,000-vertex polygon", lambda: G.toWkt(big)))
        return cases
    shape = shapely.geometry.shape(big)
    cases[1:1] = [
        Case("loads WKT LINESTRING, 1,000 vertices", lambda: G.loads(wkt_line),
             "shapely from_wkt + mapping", lambda: shapely.geometry.mapping(shapely.from_wkt(wkt_line)), ">= 5x"),
        Case("loads WKT MULTIPOLYGON with holes", lambda: G.loads(wkt_multipolygon),
             "shapely from_wkt + mapping",
             lambda: shapely.geometry.mapping(shapely.from_wkt(wkt_multipolygon)), ">= 5x"),
    ]
    cases.append(Case("toWkt 10,000-vertex polygon", lambda: G.toWkt(big),
                      "shapely.to_wkt (built geometry)", lambda: shapely.to_wkt(shape, rounding_precision=-1)))
    return cases
