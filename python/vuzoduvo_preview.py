"""Pictures of MapGIS files and projects: SVG written here, PNG drawn with Pillow.

    from vuzoduvo_preview import preview
    preview("sample/sample.MPJ", "out.png", colorLib="sample/Pcolor.lib")

The drawing streams each file's features once, so memory stays flat in the
number of features: lines and areas through MapGisFile.getPaths(), which hands
over their vertices already in pixels (and, for the PNG, clipped to the
neighbourhood of the canvas) as arrays that Pillow draws without a vertex ever
becoming a Python object; points through MapGisFile.getFeature(), which gives
their kind and full style.

Sizes that MapGIS gives in millimetres on the paper map (line widths, text
heights, symbol sizes, circle radii) are drawn at the paper scale of the file
when its header records one (file units per millimetre, as a 1:250,000 sheet in
degrees does), so a picture of any width keeps the look of the printed map;
without it the picture is taken as a 96 dpi page (3.78 px per millimetre).
"""
import math
import os
import re
import sys
import warnings
from typing import Any, Callable, Iterable
from xml.sax.saxutils import escape, quoteattr

import vuzoduvo
from vuzoduvo_output import write_replacing

__all__ = ["preview", "PreviewError", "PreviewWarning"]

DEFAULT_WIDTH = 1600
FALLBACK_PX_PER_MM = 96 / 25.4
KIND_ORDER = {"Polygon": 0, "LineString": 1, "Point": 2}
BLACK, WHITE, GRID = "#000000", "#FFFFFF", "#7F7F7F"
FONT_FAMILY = "WenQuanYi Micro Hei, Noto Sans CJK SC, Noto Sans SC, sans-serif"
CJK_FONTS = (
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
    "/System/Library/Fonts/PingFang.ttc",
    "C:/Windows/Fonts/msyh.ttc",
)
# Sub- and superscripts of annotations: their height and their shift from the
# baseline (downwards on the screen), as fractions of the text's height.
SCRIPT_SCALE = 0.65
SCRIPT_SHIFT = {-1: 0.25, 1: -0.4}
PILLOW_HINT = "PNG output needs Pillow: pip install 'vuzoduvo[preview]' (or: pip install pillow)"
MAX_SHEETS = 2000


class PreviewError(Exception):
    """An input that cannot be drawn; `path` names it, `__cause__` says why."""

    def __init__(self, path, error):
        super().__init__(f"{path}: {error}" if path else str(error))
        self.path = path
        self.error = error


class PreviewWarning(UserWarning):
    """Something drawn less well than asked (e.g. no CJK font for the PNG)."""


# ---------------------------------------------------------------- inputs

class Layer:
    __slots__ = ("path", "name", "title", "reader", "kind", "crs")

    def __init__(self, path, title, color_lib, encoding):
        self.path = path
        self.name = os.path.splitext(os.path.basename(path))[0]
        self.title = title
        try:
            self.reader = vuzoduvo.MapGisFile(path, color_lib, encoding)
        except Exception as exc:
            raise PreviewError(path, exc) from exc
        self.kind = self.reader.FileType
        try:
            self.crs = self.reader.getCrs() or {}
        except Exception:
            self.crs = {}

    def features(self):
        try:
            yield from self.reader.getFeature()
        except Exception as exc:
            raise PreviewError(self.path, exc) from exc

    def paths(self, **options):
        try:
            yield from self.reader.getPaths(**options)
        except Exception as exc:
            raise PreviewError(self.path, exc) from exc


def open_layers(sources, color_lib, encoding, skipped=None):
    """Layers in drawing order: a project's own order; loose files polygons, lines, points.

    Project members that are not found (missing, ambiguous) or not drawn (raster) are left out and
    appended to `skipped` as (project, member) pairs, the member as MapGisProject.members() gives it.
    """
    if isinstance(sources, (str, os.PathLike)):
        sources = [sources]
    layers, loose = [], []
    for source in map(os.fspath, sources):
        if source.lower().endswith(".mpj"):
            from vuzoduvo_cli import project_members
            try:
                members = project_members(source, encoding)
            except Exception as exc:
                raise PreviewError(source, exc) from exc
            for member in members:
                if member["status"] == "found":
                    layers.append(Layer(member["path"], member["description"] or "", color_lib, encoding))
                elif skipped is not None:
                    skipped.append((source, member))
        else:
            loose.append(Layer(source, "", color_lib, encoding))
    loose.sort(key=lambda layer: KIND_ORDER.get(layer.kind, 3))
    return layers + loose


def crs_of(layer):
    """What the scale bar and the sheet grid need to know of a layer's CRS."""
    crs = layer.crs
    proj, wkt = crs.get("proj") or "", crs.get("wkt") or ""
    # Coordinate types 1 and 2 of the header are longitude/latitude.
    geographic = (crs.get("systemTypeCode") in (1, 2) or proj.startswith("+proj=longlat")
                  or wkt.lstrip().startswith(("GEOGCRS", "GEOGCS")))
    return {"geographic": geographic, "known": bool(crs.get("known")),
            "unitFactor": float(crs.get("unitFactor") or 1.0), "epsg": crs.get("epsg"),
            "wkt": wkt or None, "proj": proj or None}


def valid_box(box):
    return (box is not None and len(box) == 4 and all(math.isfinite(v) for v in box)
            and box[0] <= box[2] and box[1] <= box[3] and (box[0] < box[2] or box[1] < box[3]))


def data_extent(layers):
    """Union of the header rectangles; a file whose rectangle is unusable is measured."""
    box = None
    for layer in layers:
        own = layer.reader.BBox
        georeference = layer.reader.getGeoreference()
        if georeference and valid_box(own):
            # The header's rectangle is paper: its corners on the ground.
            a, b, c, d, e, f = georeference["transform"]
            corners = [(a + b * x + c * y, d + e * x + f * y) for x in (own[0], own[2]) for y in (own[1], own[3])]
            own = (min(p[0] for p in corners), min(p[1] for p in corners),
                   max(p[0] for p in corners), max(p[1] for p in corners))
        if not valid_box(own) and layer.reader.FeatureCount:
            own = None
            for _, _, parts in layer.paths():
                for part in parts:
                    if part:
                        xs, ys = part[0::2], part[1::2]
                        b = (min(xs), min(ys), max(xs), max(ys))
                        own = b if own is None else (min(own[0], b[0]), min(own[1], b[1]),
                                                     max(own[2], b[2]), max(own[3], b[3]))
        if own is not None and all(math.isfinite(v) for v in own) and own[0] <= own[2] and own[1] <= own[3]:
            box = tuple(own) if box is None else (min(box[0], own[0]), min(box[1], own[1]),
                                                  max(box[2], own[2]), max(box[3], own[3]))
    if box is None:
        return (0.0, 0.0, 1.0, 1.0)
    x0, y0, x1, y1 = box
    # A margin of 3 % of the larger side inside the neat line; a point or a
    # straight line alone still gets an area to sit in.
    pad = max(x1 - x0, y1 - y0) * 0.03 or max(abs(x0), abs(y0), 1.0) * 1e-3
    return (x0 - pad, y0 - pad, x1 + pad, y1 + pad)


# ---------------------------------------------------------------- the view

class View:
    """Map to picture: frame position, the affine transform, paper millimetres in pixels."""

    LEFT, RIGHT, TOP, BOTTOM = 80, 40, 40, 90

    def __init__(self, extent, width, geographic, px_per_mm_of):
        x0, y0, x1, y1 = extent
        self.extent = extent
        self.geographic = geographic
        # Longitude is shortened by the cosine of the mid-latitude so that the
        # picture keeps the shapes of the map instead of a plate carree stretch.
        self.x_factor = max(math.cos(math.radians((y0 + y1) / 2)), 0.05) if geographic else 1.0
        map_w = max(width - self.LEFT - self.RIGHT, 10)
        ground_w = (x1 - x0) * self.x_factor
        ground_h = y1 - y0
        if ground_w <= 0:
            ground_w = ground_h
        self.scale = map_w / ground_w
        map_h = max(int(round(ground_h * self.scale)), 10)
        if ground_h * self.scale > 4 * map_w:    # very tall data: fit the height instead
            map_h = 4 * map_w
            self.scale = map_h / ground_h
            map_w = max(int(round(ground_w * self.scale)), 10)
        self.frame = (self.LEFT, self.TOP, self.LEFT + map_w, self.TOP + map_h)
        self.width = self.LEFT + map_w + self.RIGHT
        self.height = self.TOP + map_h + self.BOTTOM
        sx, sy = self.scale * self.x_factor, self.scale
        # Pillow's affine order: x' = a x + b y + c, y' = d x + e y + f; y grows north.
        self.affine = (sx, 0.0, self.LEFT - x0 * sx, 0.0, -sy, self.TOP + y1 * sy)
        self.px_per_mm = px_per_mm_of(sx, sy)

    def point(self, x, y):
        a, _, c, _, e, f = self.affine
        return a * x + c, e * y + f

    def mm(self, value, least=0.0):
        try:
            value = float(value)
        except (TypeError, ValueError):
            value = 0.0
        if not math.isfinite(value) or value < 0:
            value = 0.0
        # A damaged size must not ask for a drawing larger than the picture itself.
        return min(max(value * self.px_per_mm, least), self.width + self.height)


def paper_scale(layers):
    """px per paper millimetre from the first header that records file units per millimetre."""
    for layer in layers:
        ratio = layer.crs.get("paperRatioY", 0.0)
        if math.isfinite(ratio) and 0 < ratio < 1e12:
            return lambda sx, sy, ratio=ratio: sy * ratio
    return lambda sx, sy: FALLBACK_PX_PER_MM


# ---------------------------------------------------------------- furniture

def nice_step(span, count):
    raw = span / max(count, 1)
    if raw <= 0 or not math.isfinite(raw):
        return 1.0
    power = 10 ** math.floor(math.log10(raw))
    for factor in (1, 2, 2.5, 5, 10):
        if factor * power >= raw:
            return factor * power
    return 10 * power


def geo_step(span, count):
    """Tick steps for degrees: whole minutes or seconds when below a degree."""
    raw = span / max(count, 1)
    for step in (1 / 3600, 2 / 3600, 5 / 3600, 10 / 3600, 15 / 3600, 30 / 3600, 1 / 60, 2 / 60, 5 / 60,
                 10 / 60, 15 / 60, 20 / 60, 30 / 60, 1.0):
        if step >= raw:
            return step
    return nice_step(span, count)


def tick_values(lo, hi, step):
    first = math.ceil(lo / step - 1e-9)
    values = []
    k = first
    while k * step <= hi + step * 1e-9 and len(values) < 100:
        values.append(k * step)
        k += 1
    return values


def tick_label(value, geographic, step):
    if geographic:
        seconds = round(abs(value) * 3600)
        d, rest = divmod(seconds, 3600)
        m, sec = divmod(rest, 60)
        text = f"{'-' if value < 0 and seconds else ''}{d}°"
        if m or sec:
            text += f"{m:02d}′"
        if sec:
            text += f"{sec:02d}″"
        return text
    return f"{value:.0f}" if step >= 1 else f"{value:g}"


def furniture(view, crs):
    """Neat-line ticks and the scale bar, as numbers for either writer."""
    x0, y0, x1, y1 = view.extent
    fx0, fy0, fx1, fy1 = view.frame
    count_x = max(2, int((fx1 - fx0) / 120))
    count_y = max(2, int((fy1 - fy0) / 70))
    geographic = view.geographic
    step_x = geo_step(x1 - x0, count_x) if geographic else nice_step(x1 - x0, count_x)
    step_y = geo_step(y1 - y0, count_y) if geographic else nice_step(y1 - y0, count_y)
    ticks = []
    for v in tick_values(x0, x1, step_x):
        px, _ = view.point(v, y0)
        ticks.append(("x", px, tick_label(v, geographic, step_x)))
    for v in tick_values(y0, y1, step_y):
        _, py = view.point(x0, v)
        ticks.append(("y", py, tick_label(v, geographic, step_y)))
    # Scale bar: ground length of one horizontal pixel in metres where known.
    if geographic:
        mid = (y0 + y1) / 2
        lon = (x0 + x1) / 2
        metres_per_degree = vuzoduvo.Projection.geodesics((lon - 0.5, mid), (lon + 0.5, mid))
        per_px, unit = metres_per_degree / (view.scale * view.x_factor), "m"
    elif crs["known"]:
        per_px, unit = crs["unitFactor"] / view.scale, "m"
    else:
        per_px, unit = 1.0 / view.scale, "map units"
    target = (fx1 - fx0) / 4 * per_px
    length = nice_step(target, 1)
    if length / per_px > (fx1 - fx0) / 2:
        length /= 2
    label = f"{length:g} {unit}"
    if unit == "m" and length >= 1000:
        label = f"{length / 1000:g} km"
    bar = {"x": fx0, "y": fy1 + 55, "length": length / per_px, "label": label}
    return ticks, bar


def sheet_grid(view, crs, scale):
    """Sheets of the national series at `scale` over the map: (rings in map units, new number, centre)."""
    x0, y0, x1, y1 = view.extent
    if crs["geographic"]:
        forward = inverse = None
        west, south, east, north = x0, y0, x1, y1
    else:
        forward, inverse = lonlat_transformers(crs)
        lons, lats = [], []
        for k in range(21):
            t = k / 20
            for x, y in ((x0 + (x1 - x0) * t, y0), (x0 + (x1 - x0) * t, y1), (x0, y0 + (y1 - y0) * t),
                         (x1, y0 + (y1 - y0) * t)):
                lon, lat = inverse(x, y)
                if math.isfinite(lon) and math.isfinite(lat):
                    lons.append(lon)
                    lats.append(lat)
        if not lons:
            raise ValueError("the map's extent has no longitude/latitude in its CRS")
        west, east, south, north = min(lons), max(lons), min(lats), max(lats)
    first = vuzoduvo.MapGrid.map(west, south, scale)["boundary"]
    d_lon, d_lat = first["east"] - first["west"], first["north"] - first["south"]
    columns = int(math.ceil((east - first["west"]) / d_lon - 1e-9))
    rows = int(math.ceil((north - first["south"]) / d_lat - 1e-9))
    if max(columns, 1) * max(rows, 1) > MAX_SHEETS:
        raise ValueError(f"the map covers more than {MAX_SHEETS} sheets at 1:{scale}; choose a smaller scale")
    sheets = []
    for i in range(max(columns, 1)):
        for j in range(max(rows, 1)):
            lon = first["west"] + (i + 0.5) * d_lon
            lat = first["south"] + (j + 0.5) * d_lat
            if not (-180 < lon < 180 and -88 < lat < 88):
                continue
            sheet = vuzoduvo.MapGrid.map(lon, lat, scale)
            b = sheet["boundary"]
            corners = [(b["west"], b["south"]), (b["east"], b["south"]), (b["east"], b["north"]),
                       (b["west"], b["north"]), (b["west"], b["south"])]
            # The number goes in the middle of the part of the sheet that is on the map,
            # when that part is wide enough to hold it.
            seen = (max(b["west"], west), max(b["south"], south), min(b["east"], east), min(b["north"], north))
            lon, lat = (seen[0] + seen[2]) / 2, (seen[1] + seen[3]) / 2
            code = sheet["new"]
            ends = [(seen[0], lat), (seen[2], lat), (lon, seen[1]), (lon, seen[3])]
            (left, _), (right, _), (_, low), (_, high) = [view.point(*(forward(*p) if forward else p)) for p in ends]
            if abs(right - left) < 8 * len(code) or abs(low - high) < 18:
                code = None
            if forward is None:
                ring, centre = corners, (lon, lat)
            else:
                ring = [forward(*p) for a, b2 in zip(corners, corners[1:])
                        for p in ((a[0] + (b2[0] - a[0]) * t / 16, a[1] + (b2[1] - a[1]) * t / 16)
                                  for t in range(16))]
                ring.append(ring[0])
                centre = forward(lon, lat)
            sheets.append((ring, code, centre))
    return sheets


def lonlat_transformers(crs):
    try:
        import pyproj
    except ImportError:
        raise ValueError("the sheet grid needs longitude/latitude data, or pyproj for projected data "
                         "(pip install pyproj)") from None
    source = None
    if crs.get("epsg"):
        source = pyproj.CRS.from_epsg(crs["epsg"])
    elif crs.get("wkt"):
        source = pyproj.CRS.from_wkt(crs["wkt"])
    elif crs.get("proj"):
        source = pyproj.CRS.from_proj4(crs["proj"])
    if source is None or not crs["known"]:
        raise ValueError("the sheet grid needs longitude/latitude data or a known CRS of the projected data")
    geodetic = source.geodetic_crs
    to_map = pyproj.Transformer.from_crs(geodetic, source, always_xy=True)
    to_geo = pyproj.Transformer.from_crs(source, geodetic, always_xy=True)
    factor = crs["unitFactor"] or 1.0

    def forward(lon, lat):
        x, y = to_map.transform(lon, lat)
        return x / factor, y / factor

    def inverse(x, y):
        return to_geo.transform(x * factor, y * factor)
    return forward, inverse


# ---------------------------------------------------------------- point styles

def text_of(style):
    text = style.get("text")
    return text if isinstance(text, str) and text.strip() else None


def label_lines(text):
    """An annotation's lines, each a list of (characters, shift) runs: shift 0 on the baseline,
    1 superscript, -1 subscript, as its control codes say (a code holds across line breaks)."""
    lines = [[]]
    for chars, shift in vuzoduvo.MapGisFile.labelRuns(text):
        for piece in chars.splitlines(keepends=True):
            body = piece.splitlines()[0]
            if body:
                lines[-1].append((body, shift))
            if body != piece:
                lines.append([])
    if len(lines) > 1 and not lines[-1]:
        lines.pop()
    return lines


def plain_line(runs):
    """A line of runs all on the baseline as its one string, else None."""
    if not runs:
        return ""
    return runs[0][0] if len(runs) == 1 and runs[0][1] == 0 else None


def number(style, key, default=0.0):
    value = style.get(key, default)
    try:
        value = float(value)
    except (TypeError, ValueError):
        return default
    return value if math.isfinite(value) else default


# ---------------------------------------------------------------- SVG

# Characters XML 1.0 cannot carry (controls, lone surrogates of undecodable names, U+FFFE/F).
XML_INVALID = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ud800-\udfff\ufffe\uffff]")
HEX_COLOR = re.compile("#[0-9A-Fa-f]{6}")


def xml_text(text):
    return escape(XML_INVALID.sub("\ufffd", str(text)))


def xml_attr(text):
    return quoteattr(XML_INVALID.sub("\ufffd", str(text)))


def svg_color(color):
    return color.upper() if isinstance(color, str) and HEX_COLOR.fullmatch(color) else BLACK


def marker_pen(size):
    return max(1.0, size / 8)


def svg_number(v):
    return f"{v:.2f}".rstrip("0").rstrip(".")


class SvgWriter:
    def __init__(self, stream, view):
        self.out = stream
        self.view = view
        self.layer_index = 0
        # Vertices arrive in pixels; the frame's clip path hides what lies beyond it.
        self.path_options = {"transform": view.affine}

    def begin(self, title):
        v = self.view
        fx0, fy0, fx1, fy1 = v.frame
        w = self.out.write
        w('<?xml version="1.0" encoding="UTF-8"?>\n')
        w(f'<svg xmlns="http://www.w3.org/2000/svg" width="{v.width}" height="{v.height}" '
          f'viewBox="0 0 {v.width} {v.height}" font-family={quoteattr(FONT_FAMILY)}>\n')
        w(f"<title>{xml_text(title)}</title>\n")
        w(f'<defs><clipPath id="map-frame"><rect x="{fx0}" y="{fy0}" width="{fx1 - fx0}" height="{fy1 - fy0}"/>'
          "</clipPath></defs>\n")
        w(f'<rect width="{v.width}" height="{v.height}" fill="{WHITE}"/>\n')
        w('<g id="map" clip-path="url(#map-frame)">\n')

    @staticmethod
    def coords(flat):
        """x,y pairs of a flat run of pixel coordinates."""
        return ("%.2f,%.2f " * (len(flat) // 2) % tuple(flat)).rstrip()

    def begin_layer(self, layer):
        self.layer_index += 1
        title = f"{layer.name} {layer.title}".strip()
        self.out.write(f'<g id="layer-{self.layer_index}" class="layer" data-name={xml_attr(layer.name)} '
                       f'data-file={xml_attr(os.path.basename(layer.path))} data-kind="{layer.kind}">'
                       f"<title>{xml_text(title)}</title>\n")

    def end_layer(self):
        self.out.write("</g>\n")

    def polygon(self, rings, fill):
        d = " ".join("M" + self.coords(ring) + "Z" for ring in rings if len(ring))
        if d:
            self.out.write(f'<path d="{d}" fill="{svg_color(fill)}" fill-rule="evenodd"/>\n')

    def pen(self, color, width):
        return f'fill="none" stroke="{svg_color(color)}" stroke-width="{svg_number(width)}"'

    def lines(self, parts, pen):
        for part in parts:
            if len(part):
                self.out.write(f'<polyline points="{self.coords(part)}" {pen} stroke-linejoin="round" '
                               'stroke-linecap="round"/>\n')

    def text(self, x, y, runs, size, angle, color):
        rotate = f' transform="rotate({svg_number(-angle)} {svg_number(x)} {svg_number(y)})"' if angle else ""
        content = plain_line(runs)
        if content is not None:
            content = xml_text(content)
        else:
            # Sub- and superscripts as smaller tspans moved off the baseline and back.
            parts, at = [], 0.0
            for chars, shift in runs:
                offset = SCRIPT_SHIFT.get(shift, 0.0) * size
                move = f' dy="{svg_number(offset - at)}"' if offset != at else ""
                at = offset
                if shift:
                    parts.append(f'<tspan font-size="{svg_number(size * SCRIPT_SCALE)}"{move}>{xml_text(chars)}</tspan>')
                elif move:
                    parts.append(f"<tspan{move}>{xml_text(chars)}</tspan>")
                else:
                    parts.append(xml_text(chars))
            content = "".join(parts)
        self.out.write(f'<text x="{svg_number(x)}" y="{svg_number(y)}" font-size="{svg_number(size)}" '
                       f'fill="{svg_color(color)}"{rotate}>{content}</text>\n')

    def marker(self, x, y, size, color):
        # A symbol whose drawing lives in a library we do not have: a ring of its size and a dot.
        color = svg_color(color)
        self.out.write(f'<g class="marker" fill="{color}" stroke="{color}"><circle cx="{svg_number(x)}" '
                       f'cy="{svg_number(y)}" r="{svg_number(size / 2)}" fill="none" '
                       f'stroke-width="{svg_number(marker_pen(size))}"/><circle cx="{svg_number(x)}" '
                       f'cy="{svg_number(y)}" r="{svg_number(marker_pen(size))}" stroke="none"/></g>\n')

    def circle(self, x, y, radius, outline, width, fill):
        self.out.write(f'<circle cx="{svg_number(x)}" cy="{svg_number(y)}" r="{svg_number(radius)}" '
                       f'fill="{svg_color(fill) if fill else "none"}" stroke="{svg_color(outline)}" '
                       f'stroke-width="{svg_number(width)}"/>\n')

    def arc(self, x, y, radius, start, end, color, width):
        sweep = (end - start) % 360 or 360
        if sweep >= 359.99:
            return self.circle(x, y, radius, color, width, None)
        x1, y1 = x + radius * math.cos(math.radians(start)), y - radius * math.sin(math.radians(start))
        x2, y2 = x + radius * math.cos(math.radians(end)), y - radius * math.sin(math.radians(end))
        self.out.write(f'<path d="M{svg_number(x1)},{svg_number(y1)} A{svg_number(radius)},{svg_number(radius)} 0 '
                       f'{1 if sweep > 180 else 0} 0 {svg_number(x2)},{svg_number(y2)}" fill="none" '
                       f'stroke="{svg_color(color)}" stroke-width="{svg_number(width)}"/>\n')

    def grid(self, sheets, scale, size):
        self.out.write(f'<g id="sheet-grid" data-scale="{scale}">\n')
        for ring, code, (cx, cy) in sheets:
            flat = [v for x, y in ring for v in self.view.point(x, y)]
            self.out.write(f'<polyline points="{self.coords(flat)}" fill="none" stroke="{GRID}" '
                           'stroke-width="1" stroke-dasharray="6 3"/>\n')
            if code is None:
                continue
            x, y = self.view.point(cx, cy)
            self.out.write(f'<text x="{svg_number(x)}" y="{svg_number(y)}" font-size="{size}" fill="{GRID}" '
                           f'text-anchor="middle" class="sheet-number">{xml_text(code)}</text>\n')
        self.out.write("</g>\n")

    def finish(self, ticks, bar):
        fx0, fy0, fx1, fy1 = self.view.frame
        w = self.out.write
        w("</g>\n")
        w(f'<g id="neat-line" font-size="12" fill="{BLACK}">\n')
        w(f'<rect x="{fx0}" y="{fy0}" width="{fx1 - fx0}" height="{fy1 - fy0}" fill="none" stroke="{BLACK}" '
          'stroke-width="1.5"/>\n')
        for axis, pos, label in ticks:
            p = svg_number(pos)
            if axis == "x":
                w(f'<path d="M{p},{fy1} v6 M{p},{fy0} v-6" stroke="{BLACK}"/>'
                  f'<text x="{p}" y="{fy1 + 20}" text-anchor="middle">{xml_text(label)}</text>\n')
            else:
                w(f'<path d="M{fx0},{p} h-6 M{fx1},{p} h6" stroke="{BLACK}"/>'
                  f'<text x="{fx0 - 9}" y="{p}" text-anchor="end" dominant-baseline="middle">'
                  f"{xml_text(label)}</text>\n")
        w("</g>\n")
        x, y, length = bar["x"], bar["y"], bar["length"]
        half = svg_number(length / 2)
        w(f'<g id="scale-bar" font-size="12" fill="{BLACK}">'
          f'<rect x="{x}" y="{y}" width="{half}" height="6" fill="{BLACK}" stroke="{BLACK}"/>'
          f'<rect x="{svg_number(x + length / 2)}" y="{y}" width="{half}" height="6" fill="{WHITE}" '
          f'stroke="{BLACK}"/><text x="{x}" y="{y - 5}">0</text>'
          f'<text x="{svg_number(x + length)}" y="{y - 5}" text-anchor="middle">{xml_text(bar["label"])}</text>'
          "</g>\n</svg>\n")


# ---------------------------------------------------------------- clipping

def clip_polyline(points, box):
    """Pieces of a polyline inside box (Liang-Barsky per segment); non-finite vertices break it.

    For the sheet grid's lines, which are made here; the features' lines come cut by getPaths.
    """
    x0, y0, x1, y1 = box
    pieces, piece = [], []
    for (ax, ay), (bx, by) in zip(points, points[1:]):
        if not (math.isfinite(ax) and math.isfinite(ay) and math.isfinite(bx) and math.isfinite(by)):
            if len(piece) >= 2:
                pieces.append(piece)
            piece = []
            continue
        dx, dy = bx - ax, by - ay
        t0, t1 = 0.0, 1.0
        for p, q in ((-dx, ax - x0), (dx, x1 - ax), (-dy, ay - y0), (dy, y1 - ay)):
            if p == 0:
                if q < 0:
                    t0, t1 = 1.0, 0.0
                    break
            else:
                t = q / p
                if p < 0:
                    t0 = max(t0, t)
                else:
                    t1 = min(t1, t)
        if t0 > t1:
            if len(piece) >= 2:
                pieces.append(piece)
            piece = []
            continue
        # Each cut point measured from its nearer end keeps the precision of coordinates far away.
        start = (ax + t0 * dx, ay + t0 * dy) if t0 <= 0.5 else (bx - (1 - t0) * dx, by - (1 - t0) * dy)
        end = (ax + t1 * dx, ay + t1 * dy) if t1 <= 0.5 else (bx - (1 - t1) * dx, by - (1 - t1) * dy)
        if not piece or piece[-1] != start:
            if len(piece) >= 2:
                pieces.append(piece)
            piece = [start]
        piece.append(end)
        if t1 < 1.0:
            pieces.append(piece)
            piece = []
    if len(piece) >= 2:
        pieces.append(piece)
    return pieces


# ---------------------------------------------------------------- PNG

def find_cjk_font():
    own = os.environ.get("VUZODUVO_CJK_FONT")
    if own is not None:
        return own if own and os.path.isfile(own) else None
    for path in CJK_FONTS:
        if os.path.isfile(path):
            return path
    try:
        import subprocess
        listed = subprocess.run(["fc-list", ":lang=zh", "file"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.SubprocessError):
        return None
    files = sorted(line.split(":")[0].strip() for line in listed.splitlines() if line.strip())
    return files[0] if files else None


class PngWriter:
    # Drawn at twice the size and reduced by box averaging: edges of fills, lines and
    # rotated texts come out smooth, which Pillow's own drawing does not do.
    SUPERSAMPLE = 2

    def __init__(self, stream, view):
        try:
            from PIL import Image, ImageColor, ImageDraw, ImageFont
            from PIL.ImagePath import Path
        except ImportError:
            raise RuntimeError(PILLOW_HINT) from None
        self.Image, self.ImageColor, self.ImageDraw, self.ImageFont = Image, ImageColor, ImageDraw, ImageFont
        self.Path = Path
        self.out = stream
        self.view = view
        # Above 16 megapixels the doubled canvas would cost more memory than smoothness is worth.
        k = self.SUPERSAMPLE if view.width * view.height <= 16_000_000 else 1
        self.k = k
        a, b, c, d, e, f = view.affine
        self.affine = (a * k, b * k, c * k, d * k, e * k, f * k)
        self.image = Image.new("RGB", (view.width * k, view.height * k), WHITE)
        self.draw = ImageDraw.Draw(self.image)
        reach = 4 * (self.image.width + self.image.height)
        self.guard = (-reach, -reach, self.image.width + reach, self.image.height + reach)
        # Pillow rasterises in integers and walks a line pixel by pixel along its whole
        # length, off the canvas too: vertices far away (a damaged file) are cut off at
        # the guard first. Single precision is what Pillow reads from a buffer, and
        # plenty for pixels.
        self.path_options = {"transform": self.affine, "clip": self.guard, "float32": True}
        core = getattr(self.draw, "draw", None)
        self.draw_lines = getattr(core, "draw_lines", None) if hasattr(self.draw, "_getink") else None
        self.colors = {}
        self.fonts = {}
        self.font_path = find_cjk_font()
        self.glyphs, self.notdef = {}, None
        if self.font_path is None:
            warnings.warn("no CJK font found (install fonts-wqy-microhei or fonts-noto-cjk, or set "
                          "VUZODUVO_CJK_FONT); characters the fallback font lacks are left out of texts",
                          PreviewWarning, stacklevel=3)

    def color(self, text):
        rgb = self.colors.get(text)
        if rgb is None:
            try:
                rgb = self.colors[text] = self.ImageColor.getrgb(text)[:3]
            except ValueError:
                rgb = self.colors[text] = (0, 0, 0)
        return rgb

    def font(self, size):
        size = max(1, int(round(size)))
        font = self.fonts.get(size)
        if font is None:
            if self.font_path is not None:
                font = self.ImageFont.truetype(self.font_path, size)
            else:
                font = self.ImageFont.load_default(size)
            self.fonts[size] = font
        return font

    def begin(self, title):
        pass

    def begin_layer(self, layer):
        pass

    def end_layer(self):
        pass

    def polygon(self, rings, fill):
        Path = self.Path
        # The rings come cut to the guard; one of fewer than three vertices encloses nothing.
        rings = [ring for ring in rings if len(ring) >= 6]
        if not rings:
            return
        color = self.color(fill)
        outer = Path(rings[0])
        if len(rings) == 1:
            self.draw.polygon(outer, fill=color)
            return
        # Holes stay open: the area goes through a mask of the outer ring less its holes.
        left, top, right, bottom = (int(math.floor(v)) for v in outer.getbbox())
        left, top = max(left, 0), max(top, 0)
        right, bottom = min(right + 2, self.image.width), min(bottom + 2, self.image.height)
        if right <= left or bottom <= top:
            return
        mask = self.Image.new("L", (right - left, bottom - top), 0)
        pen = self.ImageDraw.Draw(mask)
        shift = (1.0, 0.0, -left, 0.0, 1.0, -top)
        outer.transform(shift)
        pen.polygon(outer, fill=255)
        for ring in rings[1:]:
            hole = Path(ring)
            hole.transform(shift)
            pen.polygon(hole, fill=0)
        self.image.paste(color, (left, top, right, bottom), mask)

    def pen(self, color, width):
        w = max(1, int(round(width * self.k)))
        fill = self.color(color)
        if w > 3 or self.draw_lines is None:
            return None, fill, w
        return self.draw._getink(fill)[0], fill, w

    def lines(self, pieces, pen):
        ink, fill, w = pen
        for piece in pieces:
            if ink is None:
                self.draw.line(self.Path(piece), fill=fill, width=w, joint="curve" if w > 3 else None)
            else:
                # Thin lines straight to the drawing core with the ink resolved once per pen:
                # what ImageDraw.line does for them, less its per-call colour parsing.
                self.draw_lines(piece, ink, w)

    def printable(self, text):
        if self.font_path is not None:
            return text
        # Without a CJK font, characters the fallback font lacks would come out as boxes: leave them out.
        text = "".join(ch for ch in text if self.has_glyph(ch)).strip()
        return text or None

    def has_glyph(self, ch):
        known = self.glyphs.get(ch)
        if known is None:
            font = self.font(24)
            if not isinstance(font, self.ImageFont.FreeTypeFont):
                known = ord(ch) < 256      # the bitmap font covers Latin-1
            else:
                # A missing character is drawn as the font's "no glyph" shape, the same
                # as that of a noncharacter.
                if self.notdef is None:
                    self.notdef = self.glyph_pixels("\uffff", font)
                known = ch.isspace() or self.glyph_pixels(ch, font) != self.notdef
            self.glyphs[ch] = known
        return known

    def glyph_pixels(self, ch, font):
        image = self.Image.new("L", (48, 48), 0)
        self.ImageDraw.Draw(image).text((8, 8), ch, font=font, fill=255)
        return image.tobytes()

    def visible(self, x, y, reach):
        k, (x0, y0, x1, y1) = self.k, self.guard
        return x0 < k * (x - reach) and k * (x + reach) < x1 and y0 < k * (y - reach) and k * (y + reach) < y1

    def text(self, x, y, runs, size, angle, color):
        k = self.k
        # Characters beyond twice the picture's size are never seen; they would only cost memory.
        room = max(1, int(2 * (self.view.width + self.view.height) / size))
        kept = []
        for chars, shift in runs:
            chars = self.printable(chars[:room])
            if chars:
                kept.append((chars, shift))
                room -= len(chars)
            if room <= 0:
                break
        if not kept:
            if runs:
                return self.marker(x, y, max(size / 2, 3), color)
            return
        if not self.visible(x, y, size):
            return
        fill = self.color(color)
        x, y = x * k, y * k
        text = plain_line(kept)
        if text is not None and not angle:
            self.draw.text((x, y), text, font=self.font(size * k), fill=fill, anchor="ls")
            return
        mask, (ax, ay) = self.runs_mask(kept, size * k)
        if not angle:
            self.image.paste(fill, (int(round(x - ax)), int(round(y - ay))), mask)
            return
        # Rotated about its centre and enlarged to hold it; the anchor moves with the turn
        # (counter-clockwise on the screen, whose y grows downwards).
        cx, cy = mask.width / 2, mask.height / 2
        dx, dy = ax - cx, ay - cy
        turned = mask.rotate(angle, resample=self.Image.Resampling.BICUBIC, expand=True)
        c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
        ax, ay = turned.width / 2 + dx * c + dy * s, turned.height / 2 - dx * s + dy * c
        self.image.paste(fill, (int(round(x - ax)), int(round(y - ay))), turned)

    def runs_mask(self, runs, size):
        """The runs drawn in white on a black mask; returns it and the start of the baseline in it.

        Sub- and superscripts are smaller and moved down or up from the baseline."""
        placed, pen = [], 0.0
        left = top = right = bottom = None
        for chars, shift in runs:
            font = self.font(size * SCRIPT_SCALE if shift else size)
            at = (pen, SCRIPT_SHIFT.get(shift, 0.0) * size)
            l, t, r, b = font.getbbox(chars, anchor="ls")
            l, t, r, b = l + at[0], t + at[1], r + at[0], b + at[1]
            left, top = (l, t) if left is None else (min(left, l), min(top, t))
            right, bottom = (r, b) if right is None else (max(right, r), max(bottom, b))
            placed.append((chars, font, at))
            pen += font.getlength(chars)
        ox, oy = 1 - math.floor(left), 1 - math.floor(top)
        mask = self.Image.new("L", (int(math.ceil(right)) + ox + 1, int(math.ceil(bottom)) + oy + 1), 0)
        pen_draw = self.ImageDraw.Draw(mask)
        for chars, font, (px, py) in placed:
            pen_draw.text((ox + px, oy + py), chars, font=font, fill=255, anchor="ls")
        return mask, (ox, oy)

    def marker(self, x, y, size, color):
        k, r, pen = self.k, size / 2, marker_pen(size)
        if not self.visible(x, y, size):
            return
        fill = self.color(color)
        self.draw.ellipse((k * (x - r), k * (y - r), k * (x + r), k * (y + r)), outline=fill,
                          width=max(1, int(round(pen * k))))
        self.draw.ellipse((k * (x - pen), k * (y - pen), k * (x + pen), k * (y + pen)), fill=fill)

    def circle(self, x, y, radius, outline, width, fill):
        k = self.k
        if not self.visible(x, y, radius):
            return
        box = (k * (x - radius), k * (y - radius), k * (x + radius), k * (y + radius))
        self.draw.ellipse(box, fill=self.color(fill) if fill else None, outline=self.color(outline),
                          width=max(1, int(round(width * k))))

    def arc(self, x, y, radius, start, end, color, width):
        k = self.k
        if not self.visible(x, y, radius):
            return
        box = (k * (x - radius), k * (y - radius), k * (x + radius), k * (y + radius))
        # Pillow's angles run clockwise on the screen; MapGIS angles counter-clockwise on the map.
        self.draw.arc(box, -end, -start, fill=self.color(color), width=max(1, int(round(width * k))))

    def grid(self, sheets, scale, size):
        pen = self.pen(GRID, 1)
        for ring, code, (cx, cy) in sheets:
            path = self.Path(ring)
            path.transform(self.affine)
            self.lines(map(self.Path, clip_polyline(path.tolist(), self.guard)), pen)
            if code is None:
                continue
            x, y = self.view.point(cx, cy)
            font = self.font(size * self.k)
            self.draw.text((x * self.k, y * self.k), code, font=font, fill=self.color(GRID), anchor="mm")

    def finish(self, ticks, bar):
        k = self.k
        image = self.image.reduce(k) if k > 1 else self.image
        draw = self.ImageDraw.Draw(image)
        fx0, fy0, fx1, fy1 = self.view.frame
        # The margins are painted over, which clips whatever reached beyond the neat line.
        for box in ((0, 0, image.width, fy0 - 1), (0, fy1 + 1, image.width, image.height),
                    (0, 0, fx0 - 1, image.height), (fx1 + 1, 0, image.width, image.height)):
            draw.rectangle(box, fill=WHITE)
        draw.rectangle((fx0 - 1, fy0 - 1, fx1 + 1, fy1 + 1), outline=BLACK, width=2)
        font = self.font(12)
        for axis, pos, label in ticks:
            label = self.printable(label) or ""
            if axis == "x":
                draw.line((pos, fy1 + 1, pos, fy1 + 7), fill=BLACK)
                draw.line((pos, fy0 - 1, pos, fy0 - 7), fill=BLACK)
                draw.text((pos, fy1 + 20), label, font=font, fill=BLACK, anchor="ms")
            else:
                draw.line((fx0 - 1, pos, fx0 - 7, pos), fill=BLACK)
                draw.line((fx1 + 1, pos, fx1 + 7, pos), fill=BLACK)
                draw.text((fx0 - 9, pos), label, font=font, fill=BLACK, anchor="rm")
        x, y, length = bar["x"], bar["y"], bar["length"]
        draw.rectangle((x, y, x + length / 2, y + 6), fill=BLACK, outline=BLACK)
        draw.rectangle((x + length / 2, y, x + length, y + 6), fill=WHITE, outline=BLACK)
        draw.text((x, y - 5), "0", font=font, fill=BLACK, anchor="ls")
        draw.text((x + length, y - 5), bar["label"], font=font, fill=BLACK, anchor="ms")
        image.save(self.out, format="PNG")


# ---------------------------------------------------------------- drawing

def draw_layer(writer, layer, view):
    writer.begin_layer(layer)
    mm = view.mm
    point = view.point
    kind = layer.kind
    count = 0
    if kind == "Polygon":
        polygon = writer.polygon
        for _, style, rings in layer.paths(**writer.path_options):
            polygon(rings, style.get("fillColor") or BLACK)
            count += 1
    elif kind == "LineString":
        pens, pen_for, lines = {}, writer.pen, writer.lines
        for _, style, pieces in layer.paths(**writer.path_options):
            key = (style.get("color"), style.get("width"))
            pen = pens.get(key)
            if pen is None:
                pen = pens[key] = pen_for(key[0] or BLACK, mm(key[1], 1.0))
            lines(pieces, pen)
            count += 1
    else:
        for feature in layer.features():
            draw_point(writer, feature, point, mm)
            count += 1
    writer.end_layer()
    return count


def draw_point(writer, feature, point, mm):
    geometry = feature["geometry"]
    if geometry.get("type") != "Point":
        return
    x, y = point(*geometry["coordinates"][:2])
    style = feature["style"]
    kind = feature.get("subType")
    color = style.get("color") or BLACK
    text = text_of(style)
    if kind in (0, 5) and text is not None:
        # MapGIS places an annotation by the lower left corner of its first line.
        size = mm(number(style, "height"), 4.0)
        angle = number(style, "angle")
        rad = math.radians(angle)
        for index, runs in enumerate(label_lines(text)):
            dy = index * size * 1.2
            writer.text(x + dy * math.sin(rad), y + dy * math.cos(rad), runs, size, angle, color)
    elif kind == 2:
        radius = mm(number(style, "radius"), 2.0)
        fill = style.get("fillColor") if style.get("flag") else None
        writer.circle(x, y, radius, style.get("circleColor") or BLACK, mm(number(style, "width"), 1.0), fill)
    elif kind == 3:
        writer.arc(x, y, mm(number(style, "radius"), 2.0), number(style, "startAngle"), number(style, "endAngle"),
                   style.get("circleColor") or BLACK, mm(number(style, "width"), 1.0))
    else:
        writer.marker(x, y, mm(max(number(style, "height"), number(style, "width")), 4.0), color)


def preview(sources: "str | os.PathLike[str] | Iterable[str | os.PathLike[str]]", output: "str | os.PathLike[str]",
            colorLib: "str | None" = None, width: int = DEFAULT_WIDTH, grid: "int | None" = None,
            encoding: str = "GB2312", *, sheet: "str | None" = None, datum: "int | None" = None,
            on_open: "Callable[[str, Any], None] | None" = None) -> "dict[str, Any]":
    """Draw MapGIS files (or the files of .MPJ projects) to `output`, an .svg or .png picture.

    With `sheet` (a sheet number), paper files are georeferenced as MapGisFile.fitSheet
    finds them (`datum`: 1954, 1980, 1984 or 2000, else the headers' datum) and drawn in
    ground metres; what the fit noted comes as PreviewWarning.
    Returns a summary: {"output", "format", "width", "height", "layers", "features", "skipped"}.
    A file that cannot be read raises PreviewError naming it; no picture is left behind. Project members
    that are missing, ambiguous or rasters are not drawn: "skipped" lists them as (project, member) pairs
    (the member as MapGisProject.members() gives it), and every other member is drawn.
    on_open(path, reader) is called with the reader of each file once all are open.
    """
    output = os.fspath(output)
    fmt = os.path.splitext(output)[1].lower().lstrip(".")
    if fmt not in ("svg", "png"):
        raise ValueError(f"the picture's format comes from its extension: .svg or .png, not {output!r}")
    if not isinstance(width, int) or isinstance(width, bool) or not 100 <= width <= 20000:
        raise ValueError(f"width must be a whole number of pixels from 100 to 20000, not {width!r}")
    if fmt == "png":
        try:
            import PIL  # noqa: F401
        except ImportError:
            raise RuntimeError(PILLOW_HINT) from None
    skipped = []
    layers = open_layers(sources, colorLib, encoding, skipped)
    if sheet is not None:
        georeference_layers(layers, sheet, datum)
    for layer in layers if on_open else ():
        on_open(layer.path, layer.reader)
    crs = crs_of(layers[0]) if layers else {"geographic": False, "known": False, "unitFactor": 1.0,
                                            "epsg": None, "wkt": None, "proj": None}
    view = View(data_extent(layers), width, crs["geographic"], paper_scale(layers))
    sheets = sheet_grid(view, crs, grid) if grid else []
    ticks, bar = furniture(view, crs)
    counted = []

    def write(temp):
        if fmt == "svg":
            with open(temp, "w", encoding="utf-8", newline="\n") as stream:
                counted.append(render(SvgWriter(stream, view), layers, view, sheets, grid, ticks, bar))
        else:
            with open(temp, "wb") as stream:
                counted.append(render(PngWriter(stream, view), layers, view, sheets, grid, ticks, bar))

    write_replacing(output, write)
    return {"output": output, "format": fmt, "width": view.width, "height": view.height,
            "layers": len(layers), "features": counted[0], "skipped": skipped}


def georeference_layers(layers, sheet, datum):
    import vuzoduvo_sheet
    try:
        fit = vuzoduvo_sheet.fit_files([layer.reader for layer in layers], sheet, datum)
    except Exception as exc:
        raise PreviewError(None, exc) from exc
    for note in fit["notes"]:
        warnings.warn(note, PreviewWarning, stacklevel=3)
    for layer in layers:
        try:
            vuzoduvo_sheet.apply(layer.reader, fit)
        except Exception as exc:
            raise PreviewError(layer.path, exc) from exc
        layer.crs = layer.reader.getCrs() or {}


def render(writer, layers, view, sheets, scale, ticks, bar):
    writer.begin(", ".join(layer.name for layer in layers) or "empty map")
    features = sum(draw_layer(writer, layer, view) for layer in layers)
    if sheets:
        writer.grid(sheets, scale, 13)
    writer.finish(ticks, bar)
    return features


def main_preview(args):
    """The `vuzoduvo preview` command (called by vuzoduvo_cli)."""
    from vuzoduvo_cli import TextLoss, UsageError, error_line, report_member

    if os.path.splitext(args.output)[1].lower() not in (".svg", ".png"):
        raise UsageError("the picture's format comes from its extension: OUT.svg or OUT.png")
    if not 100 <= args.width <= 20000:
        raise UsageError("--width is a number of pixels from 100 to 20000")
    def one_line(message, category, filename, lineno, file=None, line=None):
        print(f"vuzoduvo: warning: {message}", file=sys.stderr)
    warnings.showwarning = one_line
    watches = []
    try:
        result = preview(args.files, args.output, colorLib=args.color_lib, width=args.width, grid=args.grid,
                         encoding=args.encoding, sheet=args.sheet, datum=args.datum,
                         on_open=lambda path, reader: watches.append(TextLoss(path, reader)))
    except PreviewError as exc:
        error_line(exc.path, exc.error)
        return 1
    failures = sum(bool(report_member(project, member)) for project, member in result["skipped"])
    for watch in watches:
        watch.report()
    print(f"{result['output']}: {result['width']}x{result['height']} {result['format'].upper()}, "
          f"{result['layers']} layers, {result['features']} features", file=sys.stderr)
    return 1 if failures else 0
