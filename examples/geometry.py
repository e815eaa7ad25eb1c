"""Geometry: load loose coordinate notations into GeoJSON geometries and write them back."""
from vuzoduvo import Geometry

# Free text: commas (ASCII or full-width) and blanks separate numbers taken in pairs.
print(Geometry.loads("116.39 39.91"))
print(Geometry.loads("116.39，39.91　116.40，39.92"))

# WKT, with dimension tags ignored and every ring of every polygon kept.
parcel = Geometry.loads(
    "MULTIPOLYGON (((0 0, 10 0, 10 10, 0 10), (2 2, 3 2, 3 3, 2 2)), ((20 20, 30 20, 30 30, 20 20)))"
)
print(parcel["type"], [len(ring) for polygon in parcel["coordinates"] for ring in polygon])

# GeoJSON text, restricted to the polygon family with code 2.
print(Geometry.loads('{"type": "Polygon", "coordinates": [[[0, 0], [4, 0], [4, 3]]]}', 2))

# Lists are cleaned in place: duplicates dropped, x and y made floats, rings closed.
line = [[0, 0], [0, 0], [1, 1]]
Geometry.loads(line)
print(line)

# Output: indented GeoJSON and WKT; latitude/longitude data swapped in place.
print(Geometry.toWkt(parcel))
print(Geometry.dumps("120 38"))
print(Geometry.swapXY("POINT (38 120)"))
print(Geometry.getXY("LINESTRING (0 0, 1 1, 2 2)"), Geometry.getXY("0 0 1 1 2 2", endpoint=False))
