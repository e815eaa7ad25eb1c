"""GeoJSON in longitude/latitude (RFC 7946) of a MapGIS file.

The stored coordinates are scaled to CRS units and inverse-projected by PROJ
(through pyproj) onto the geographic CRS of the file's own datum. No datum
shift is applied: Beijing 1954 and Xi'an 1980 coordinates stay on their datums,
which lie tens of metres (up to about 100 m) from WGS 84; CGCS2000 and WGS 84
agree to centimetres. RFC 7946 names WGS 84 as the datum of GeoJSON, so such
files are only as close to it as their datum is.

pyproj is an optional dependency of the module: it is imported on first use.
"""
import json
import math

INSTALL_HINT = "--lonlat needs pyproj: pip install 'vuzoduvo[gis]' (or pip install pyproj)"


class Refused(ValueError):
    """The file's coordinates cannot be turned into longitude/latitude."""


def require_pyproj():
    try:
        import pyproj
    except ImportError:
        raise ImportError(INSTALL_HINT) from None
    return pyproj


def lonlat_converter(crs):
    """A function (xs, ys) -> (longitudes, latitudes) for a getCrs() dictionary."""
    if not crs:
        raise Refused("no longitude/latitude: the file is not open")
    if not crs.get("known"):
        raise Refused(f"no longitude/latitude for {crs['name']}")
    pyproj = require_pyproj()
    source = pyproj.CRS.from_epsg(crs["epsg"]) if crs["epsg"] else pyproj.CRS.from_wkt(crs["wkt"])
    factor = crs["unitFactor"]
    if source.is_geographic:
        # Stored as longitude, latitude already: only the unit changes.
        return lambda xs, ys: ([x * factor for x in xs], [y * factor for y in ys])
    # To the CRS's own base: an inverse projection, no change of datum.
    transformer = pyproj.Transformer.from_crs(source, source.geodetic_crs, always_xy=True)
    if factor == 1.0:
        return lambda xs, ys: transformer.transform(xs, ys, errcheck=False)
    return lambda xs, ys: transformer.transform([x * factor for x in xs], [y * factor for y in ys],
                                                errcheck=False)


def _flatten(coords, xs, ys):
    """Appends the positions of nested GeoJSON coordinates to xs and ys."""
    if not coords:
        return
    first = coords[0]
    if not isinstance(first, list):       # one position
        xs.append(first)
        ys.append(coords[1])
    elif not isinstance(first[0], list):  # a list of positions
        xs.extend([p[0] for p in coords])
        ys.extend([p[1] for p in coords])
    else:
        for part in coords:
            _flatten(part, xs, ys)


def _rebuild(coords, lons, lats, start):
    """The same nesting with the converted positions from `start` on; returns it and the next start."""
    if not coords:
        return [], start
    first = coords[0]
    if not isinstance(first, list):
        return [lons[start], lats[start]], start + 1
    if not isinstance(first[0], list):
        end = start + len(coords)
        return [[x, y] for x, y in zip(lons[start:end], lats[start:end])], end
    parts = []
    for part in coords:
        rebuilt, start = _rebuild(part, lons, lats, start)
        parts.append(rebuilt)
    return parts, start


# Features are converted in batches of about this many positions: one PROJ call
# per batch, memory bounded by the batch.
BATCH_POSITIONS = 50000


def lonlat_writer(reader):
    """A function writing the reader's file as longitude/latitude GeoJSON to a path.

    Refuses (Refused, or ImportError without pyproj) before anything is written.
    """
    convert = lonlat_converter(reader.getCrs())

    def write(path):
        with open(path, "w", encoding="utf-8") as out:
            lonlat_feature_collection(reader, out, convert)
    return write


def lonlat_feature_collection(reader, out, convert):
    """Writes the file's features to the text stream `out`; returns the feature count.

    Features are those of getFeature() with their property values flattened,
    as saveAsGeoJson writes them; the collection carries `name` and a `bbox` in
    degrees and no `crs` member. Progress goes out as saveAsGeoJson's does.
    """
    name = (reader.getCapabilities() or {}).get("name")
    count = reader.FeatureCount
    bounds = [math.inf, math.inf, -math.inf, -math.inf]
    out.write('{"type": "FeatureCollection", "name": ' + json.dumps(name, ensure_ascii=False) + ', "features": [')
    n = 0
    batch, xs, ys = [], [], []

    def flush():
        nonlocal n
        lons, lats = convert(xs, ys) if xs else ([], [])
        if not all(map(math.isfinite, lons)) or not all(map(math.isfinite, lats)):
            raise ValueError("coordinates outside the projection's domain")
        if lons:
            bounds[:] = [min(bounds[0], min(lons)), min(bounds[1], min(lats)),
                         max(bounds[2], max(lons)), max(bounds[3], max(lats))]
        start = 0
        for feature in batch:
            geometry = feature.get("geometry")
            if geometry and geometry.get("coordinates"):
                geometry["coordinates"], start = _rebuild(geometry["coordinates"], lons, lats, start)
            out.write((", " if n else "") + json.dumps(feature, ensure_ascii=False, allow_nan=False))
            n += 1
        batch.clear()
        xs.clear()
        ys.clear()

    for index, feature in enumerate(reader.getFeature()):
        reader.publish("progress", {"index": index, "count": count})
        geometry = feature.get("geometry")
        if geometry and geometry.get("coordinates"):
            _flatten(geometry["coordinates"], xs, ys)
        properties = feature.get("properties")
        if isinstance(properties, dict):
            feature["properties"] = {k: v.get("value") if isinstance(v, dict) else v for k, v in properties.items()}
        batch.append(feature)
        if len(xs) >= BATCH_POSITIONS:
            flush()
    flush()
    out.write("]")
    if bounds[0] <= bounds[2]:
        out.write(', "bbox": ' + json.dumps(bounds))
    out.write("}\n")
    return n
