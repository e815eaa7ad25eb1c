"""Type stubs of the vuzoduvo extension module."""
# Pictures of MapGIS files and projects live in the pure-Python module installed beside
# this one, annotated in place: vuzoduvo_preview.preview(sources, output, colorLib=None,
# width=1600, grid=None, encoding="GB2312") -> dict (see the README, "Pictures of a map").
from array import array
from collections.abc import Buffer, Iterable, Sequence
from dataclasses import dataclass as dataclass
from types import CapsuleType
from typing import Any as Any, Callable as Callable, ClassVar, Iterator as Iterator, Union as Union

from typing_extensions import TypeAlias, disjoint_base

__version__: str
__author__: str
__copyright__: str
__all__ = ["Messenger", "MapGisProject", "MapGisColorLib", "MapGisFile", "Projection", "MapGrid", "Geometry"]

_Slot: TypeAlias = Callable[[Any], Any]
_GeoJSONGeometry: TypeAlias = dict[str, Any]
# The array forms of the projections: one-dimensional buffers of doubles or
# sequences of floats in; two array('d') out, or the caller's `out` pair.
_Doubles: TypeAlias = Buffer | Sequence[float]
_Out: TypeAlias = tuple[Buffer, Buffer] | list[Buffer]
_Arrays: TypeAlias = tuple[array[float], array[float]] | tuple[Buffer, Buffer]

@disjoint_base
class Messenger:
    subscribers: dict[str, list[_Slot]]
    def __init__(self) -> None: ...
    def subscribe(self, key: str, slot: _Slot) -> None: ...
    def unsubscribe(self, key: str | None = None, slot: Any = None) -> None: ...
    def publish(self, key: str | None = None, value: Any = None) -> None: ...

class TarnisBase(Messenger):
    @staticmethod
    def bytesToStr(data: bytes, encoding: str = "GB2312") -> str: ...
    @staticmethod
    def bytesInteger(data: bytes) -> int: ...

class MapGisProject(TarnisBase):
    Description: dict[str, Any] | None
    Files: list[dict[str, Any]] | None
    def __init__(self, file: str, encoding: str = "GB2312") -> None: ...
    # The members found on disk as Windows finds them: one dict per member (kind, typeCode, file,
    # description, statusCode, extent, status "found"/"missing"/"ambiguous"/"raster", found, path,
    # matches); None when Files is None.
    def members(self) -> list[dict[str, Any]] | None: ...

class MapGisColorLib(TarnisBase):
    PcolorLibFile: str | None
    count: int
    def __init__(self, mapGisColorLib: str | None = None) -> None: ...
    def CMYK(self, index: int = 1, defaultColor: tuple[Any, ...] = (0, 0, 0, 100)) -> tuple[Any, ...]: ...
    def RGB(self, index: int = 1, defaultColor: tuple[Any, ...] = (0, 0, 0)) -> tuple[Any, ...]: ...
    def HEX(self, index: int = 1, defaultColor: str = "#000000") -> str: ...

class MapGisFile(TarnisBase):
    FileName: str | None
    FileType: str | None
    BBox: list[float] | None
    EPSG: int | None
    Parameters: dict[str, Any] | None
    TimeStamp: str | None
    RecordCount: int | None
    FeatureCount: int | None
    ArcTotalCount: int
    ArcValidCount: int
    PcolorLibFile: str | None
    Encoding: str
    FieldStruct: dict[str, Any] | None
    StyleItems: list[str] | None
    def __init__(self, mapGisFile: str, mapGisColorLib: str | None = None, encoding: str = "GB2312") -> None: ...
    def describeProperty(self) -> list[dict[str, Any]] | None: ...
    def getFeature(self) -> Iterator[dict[str, Any]]: ...
    # For drawing: (id, style, parts) per valid feature, id and style as getFeature gives them; parts
    # are flat x, y runs (array 'd', or 'f' with float32=True): a line (its pieces inside `clip`), a
    # polygon's rings in order (outer first; a cut ring closes implicitly, one wholly outside is empty),
    # a point. transform is (a, b, c, d, e, f): x' = a*x + b*y + c, y' = d*x + e*y + f; clip is
    # (x0, y0, x1, y1) in transformed coordinates.
    def getPaths(self, transform: Sequence[float] | None = None, clip: Sequence[float] | None = None,
                 float32: bool = False) -> Iterator[tuple[int, dict[str, Any] | None, list[array[float]]]]: ...
    def getCapabilities(self) -> dict[str, Any] | None: ...
    # The coordinate reference from the header, never datum-shifted: "epsg" (int | None), "wkt" (WKT2:2019,
    # only without an EPSG code), "name" (in words), "unitFactor" (stored coordinate x unitFactor = CRS units),
    # "known" (False for free coordinates and unknown codes), "proj" (PROJ string | None), "zone",
    # "zoneWidth", the header codes ("systemTypeCode", "unitsCode", "projectionCode", "ellipsoidCode"),
    # "scale", "angles" (degrees | None), "anglesText" (25°00′00″), "warnings" (list of str) and
    # "paperRatioX"/"paperRatioY" (stored units per paper millimetre as recorded, 0 when not).
    def getCrs(self) -> dict[str, Any] | None: ...
    def saveAsGeoJson(self, fileName: str) -> None: ...
    # One feature table of the GeoPackage fileName (created when missing), written in one
    # transaction; returns the table name (layerName or the file stem, made unique).
    def saveAsGeoPackage(self, fileName: str, layerName: str | None = None) -> str: ...
    # The paper → ground georeference of a sheet number, fitted once over the files.
    @staticmethod
    def fitSheet(files: Sequence[MapGisFile], sheet: str, datum: int | None = None) -> dict[str, Any]: ...
    def setGeoreference(self, georeference: dict[str, Any] | None) -> None: ...
    def getGeoreference(self) -> dict[str, Any] | None: ...
    # wanted, or wanted_2, wanted_3 …: the first not in taken (ASCII case ignored); the rule of the
    # GeoPackage table names and of the command's GeoJSON file names.
    @staticmethod
    def uniqueName(wanted: str, taken: Iterable[str]) -> str: ...
    # An annotation text as runs of (characters, position): 0 baseline, 1 superscript, -1 subscript, cut
    # by the control codes "#+", "#-" and "#=" (left out of the runs); any other "#" is kept.
    @staticmethod
    def labelRuns(text: str) -> list[tuple[str, int]]: ...
    def _lostFieldNames(self) -> list[tuple[int, str]]: ...
    # The features as an Arrow C stream (the Arrow PyCapsule interface, capsule "arrow_array_stream"), one
    # record batch per block of at most 65,536 features: fid (getFeature's id), the attribute fields (types as
    # in the GeoPackage export; dates as date32), the resolved style members, and "geometry" as a GeoArrow
    # WKB extension column in CRS units with the CRS ("EPSG:n" or WKT2; none for free coordinates).
    # Read it with pyarrow.table(f), geopandas.GeoDataFrame.from_arrow(f), duckdb.sql("... FROM f"),
    # polars.from_arrow(f) …; requested_schema is not used (the stream keeps its own schema).
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> CapsuleType: ...

class Projection(TarnisBase):
    @dataclass
    class CRS:
        a: float
        f: float
        name: str
        spheroid: str
        datum: str
    datum: ClassVar[dict[int | str, CRS]]
    def __init__(self) -> None: ...
    @staticmethod
    def angle(deg: Any = None, dms: Any = None, digit: Any = None) -> str | float: ...
    @classmethod
    def zone(cls, longitude: float, zoneCode: int = 6) -> int: ...
    @classmethod
    def centralMeridian(cls, longitude: float | None = None, zone: int | None = None, zoneCode: int = 6) -> float | int: ...
    @classmethod
    def gaussKruger(cls, centralMeridian: float | None = None, x: float | None = None, y: float | None = None,
                    longitude: float | None = None, latitude: float | None = None,
                    crs: int = 2000) -> tuple[float, float]: ...
    @classmethod
    def webMercator(cls, longitude: float | None = None, latitude: float | None = None,
                    x: float | None = None, y: float | None = None) -> tuple[float, float]: ...
    @classmethod
    def albers(cls, longitude: float | None = None, latitude: float | None = None, centralMeridian: float = 0.0,
               originLatitude: float = 0.0, parallel1: float = 20.0, parallel2: float = 50.0,
               x: float | None = None, y: float | None = None, crs: int = 2000) -> tuple[float, float]: ...
    @classmethod
    def lambert(cls, longitude: float | None = None, latitude: float | None = None, centralMeridian: float = 0.0,
                originLatitude: float = 0.0, parallel1: float = 20.0, parallel2: float = 50.0,
                x: float | None = None, y: float | None = None, crs: int = 2000) -> tuple[float, float]: ...
    @classmethod
    def geodesics(cls, point1: list[float] | tuple[float, ...], point2: list[float] | tuple[float, ...],
                  crs: int = 1984) -> float | None: ...
    @classmethod
    def gaussKrugerArray(cls, centralMeridian: float | None = None, x: _Doubles | None = None,
                         y: _Doubles | None = None, longitude: _Doubles | None = None,
                         latitude: _Doubles | None = None, crs: int = 2000, out: _Out | None = None) -> _Arrays: ...
    @classmethod
    def webMercatorArray(cls, longitude: _Doubles | None = None, latitude: _Doubles | None = None,
                         x: _Doubles | None = None, y: _Doubles | None = None, out: _Out | None = None) -> _Arrays: ...
    @classmethod
    def albersArray(cls, longitude: _Doubles | None = None, latitude: _Doubles | None = None,
                    centralMeridian: float = 0.0, originLatitude: float = 0.0, parallel1: float = 20.0,
                    parallel2: float = 50.0, x: _Doubles | None = None, y: _Doubles | None = None, crs: int = 2000,
                    out: _Out | None = None) -> _Arrays: ...
    @classmethod
    def lambertArray(cls, longitude: _Doubles | None = None, latitude: _Doubles | None = None,
                     centralMeridian: float = 0.0, originLatitude: float = 0.0, parallel1: float = 20.0,
                     parallel2: float = 50.0, x: _Doubles | None = None, y: _Doubles | None = None, crs: int = 2000,
                     out: _Out | None = None) -> _Arrays: ...

class MapGrid(TarnisBase):
    def __init__(self) -> None: ...
    @classmethod
    def map(cls, longitude: float, latitude: float, scale: int = 1000000) -> dict[str, Any]: ...
    @classmethod
    def parse(cls, code: str) -> dict[str, Any]: ...
    @staticmethod
    def grid(north: float, south: float, west: float, east: float, zoom: int = 0,
             summary: bool = False) -> Iterator[dict[str, Any]]: ...

class Geometry(TarnisBase):
    def __init__(self) -> None: ...
    @classmethod
    def loads(cls, coordinates: str | list[Any] | dict[str, Any], code: int | None = -1) -> _GeoJSONGeometry: ...
    @classmethod
    def dumps(cls, geometry: dict[str, Any] | list[Any] | str) -> str: ...
    @classmethod
    def toWkt(cls, geometry: dict[str, Any] | list[Any] | str) -> str: ...
    @classmethod
    def swapXY(cls, geometry: dict[str, Any] | list[Any] | str) -> _GeoJSONGeometry: ...
    @classmethod
    def getXY(cls, geometry: dict[str, Any] | list[Any] | str, endpoint: bool = True) -> list[tuple[Any, ...]]: ...
