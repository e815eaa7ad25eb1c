"""MapGIS features as GeoParquet 1.1, written through pyarrow from the reader's Arrow stream.

The columns are those of ``MapGisFile.__arrow_c_stream__`` (fid, the attribute fields,
the resolved style members, the geometry as WKB in CRS units); the file carries the
GeoParquet "geo" metadata with the CRS as PROJJSON (through pyproj), or null for free
coordinates and unknown codes. Batches are written as they are read: memory follows
the batch, not the file. Needs the optional dependencies: ``pip install 'vuzoduvo[parquet]'``.
"""
import json

from vuzoduvo_output import write_replacing

GEOMETRY_TYPES = {"Point": ["Point"], "LineString": ["LineString"], "Polygon": ["Polygon"]}


def require_pyarrow():
    try:
        import pyarrow
        import pyarrow.parquet
    except ImportError as exc:
        raise ImportError("GeoParquet output needs pyarrow: pip install 'vuzoduvo[parquet]'") from exc
    return pyarrow, pyarrow.parquet


def projjson(label):
    """The GeoParquet crs of a GeoArrow CRS label: PROJJSON, or None without a CRS."""
    if not label.get("crs"):
        return None
    try:
        import pyproj
    except ImportError as exc:
        raise ImportError("the GeoParquet CRS (PROJJSON) needs pyproj: pip install 'vuzoduvo[parquet]'") from exc
    return pyproj.CRS.from_user_input(label["crs"]).to_json_dict()


def geo_metadata(reader, schema):
    label = json.loads(schema.field("geometry").metadata[b"ARROW:extension:metadata"])
    column = {"encoding": "WKB", "geometry_types": GEOMETRY_TYPES.get(reader.FileType, [])}
    column["crs"] = projjson(label)
    return {"version": "1.1.0", "primary_column": "geometry", "columns": {"geometry": column}}


def write_geoparquet(reader, path):
    """Writes the reader's features to the GeoParquet file `path` (replaced only once complete)."""
    pa, pq = require_pyarrow()

    def write(temporary):
        stream = pa.RecordBatchReader.from_stream(reader)
        metadata = dict(stream.schema.metadata or {})
        metadata[b"geo"] = json.dumps(geo_metadata(reader, stream.schema)).encode()
        schema = stream.schema.with_metadata(metadata)
        with pq.ParquetWriter(temporary, schema) as out:
            for batch in stream:
                out.write_batch(batch)

    write_replacing(path, write)
