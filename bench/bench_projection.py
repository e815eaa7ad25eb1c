"""Per-call cost of the projection operations next to what users would call otherwise.

Peers: pyproj's Transformer.transform on one scalar pair (and on 10,000-element
arrays, against a Python loop of our scalar calls over the same points), pyproj's Geod.inv and geographiclib's Geodesic.Inverse on one
pair, and the interpreter's float() on a number text for the angle parser.
Goals: projections at least 4x faster than a scalar transform, geodesics at least
2x faster than Geod.inv, angle text parsing at most 2x the cost of float().
"""
from harness import Case

import numpy
from geographiclib.geodesic import Geodesic
from pyproj import Geod, Transformer

from vuzoduvo import Projection as P

POINTS = 10_000


def transformer(src, dst):
    return Transformer.from_proj(src, dst, always_xy=True)


def cases():
    gk = Transformer.from_crs("EPSG:4490", "EPSG:4498", always_xy=True)  # CGCS2000 / Gauss-Kruger zone 20
    gk_back = Transformer.from_crs("EPSG:4498", "EPSG:4490", always_xy=True)
    merc = Transformer.from_crs("EPSG:4326", "EPSG:3857", always_xy=True)
    aea = transformer("+proj=longlat +R=6378137 +no_defs",
                      "+proj=aea +lat_1=25 +lat_2=47 +lon_0=105 +R=6378137 +no_defs")
    lcc = transformer("+proj=longlat +ellps=GRS80 +no_defs",
                      "+proj=lcc +lat_1=25 +lat_2=47 +lon_0=105 +ellps=GRS80 +no_defs")
    lcc_back = transformer("+proj=lcc +lat_1=25 +lat_2=47 +lon_0=105 +ellps=GRS80 +no_defs",
                           "+proj=longlat +ellps=GRS80 +no_defs")
    geod = Geod(ellps="WGS84")
    wgs84 = Geodesic.WGS84

    lons = numpy.linspace(114.0, 119.9, POINTS)
    lats = numpy.linspace(20.0, 45.0, POINTS)
    pairs = list(zip(lons.tolist(), lats.tolist()))
    gk_fwd, lcc_fwd = P.gaussKruger, P.lambert
    a, b = (108.9423662424, 34.2610116842), (116.3913112879, 39.9055966108)
    scalar = "4x vs scalar"
    env = {"P": P, "gk": gk, "gk_back": gk_back, "merc": merc, "aea": aea, "lcc": lcc, "lcc_back": lcc_back,
           "geod": geod, "wgs84": wgs84, "a": a, "b": b}
    conic = "centralMeridian=105.0, parallel1=25.0, parallel2=47.0"
    table = [
        Case("gaussKruger forward", "P.gaussKruger(longitude=117.0, latitude=30.0)",
             "pyproj transform", "gk.transform(117.0, 30.0)", scalar),
        Case("gaussKruger inverse", "P.gaussKruger(x=3320113.3978450345, y=20500000.0)",
             "pyproj transform", "gk_back.transform(20500000.0, 3320113.3978450345)", scalar),
        Case("gaussKruger forward, loop over 10k points", lambda: [gk_fwd(longitude=x, latitude=y) for x, y in pairs],
             "pyproj on 10k arrays", lambda: gk.transform(lons, lats), "", "point", POINTS),
        Case("webMercator forward", "P.webMercator(longitude=116.391, latitude=39.907)",
             "pyproj transform", "merc.transform(116.391, 39.907)", scalar),
        Case("albers forward", f"P.albers(longitude=116.391, latitude=39.907, {conic})",
             "pyproj transform", "aea.transform(116.391, 39.907)", scalar),
        Case("lambert forward", f"P.lambert(longitude=116.391, latitude=39.907, {conic})",
             "pyproj transform", "lcc.transform(116.391, 39.907)", scalar),
        Case("lambert inverse", f"P.lambert(x=955932.3897597499, y=4654425.0046645, {conic})",
             "pyproj transform", "lcc_back.transform(955932.3897597499, 4654425.0046645)", scalar),
        Case("lambert forward, loop over 10k points",
             lambda: [lcc_fwd(longitude=x, latitude=y, centralMeridian=105.0, parallel1=25.0, parallel2=47.0)
                      for x, y in pairs],
             "pyproj on 10k arrays", lambda: lcc.transform(lons, lats), "", "point", POINTS),
        Case("geodesics", "P.geodesics(a, b)",
             "pyproj Geod.inv", "geod.inv(a[0], a[1], b[0], b[1])", "2x"),
        Case("geodesics", "P.geodesics(a, b)",
             "geographiclib Inverse", "wgs84.Inverse(a[1], a[0], b[1], b[0])"),
        Case("zone", "P.zone(117.0)", "pyproj transform", "merc.transform(116.391, 39.907)", scalar),
        Case("angle dms text -> float", 'P.angle(dms="120°30′15.5″")',
             "float() of '120.50430'", 'float("120.50430")', ">= 0.5x"),
        Case("angle packed text -> float", 'P.angle(dms="1203015.5")',
             "float() of '1203015.5'", 'float("1203015.5")', ">= 0.5x"),
        Case("angle deg text -> dms text", 'P.angle("120.5043")', "float() of '120.5043'",
             'float("120.5043")', ">= 0.5x"),
        Case("angle deg float -> dms text", "P.angle(120.5043)", "float() of '120.5043'",
             'float("120.5043")'),
    ]
    for case in table:
        case.env = env
    return table
