"""Pictures of MapGIS files and projects: `vuzoduvo_preview.preview` and `vuzoduvo preview`."""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

import pytest

import vuzoduvo
from mapgis_writer import write_line_file, write_point_file, write_polygon_file

vuzoduvo_preview = pytest.importorskip("vuzoduvo_preview")
preview = vuzoduvo_preview.preview

ROOT = pathlib.Path(__file__).resolve().parent.parent
SAMPLE = ROOT / "sample"
COLORS = str(SAMPLE / "Pcolor.lib")
COMMAND = pathlib.Path(sys.executable).parent / "vuzoduvo"
SVG = "{http://www.w3.org/2000/svg}"
HEX = re.compile(r"#[0-9A-F]{6}")
GEO = dict(codes=(1, 4, 0, 1))   # longitude/latitude in degrees, Beijing 1954


def svg_tree(path):
    return ET.parse(path).getroot()


def layers_of(root):
    return [g for g in root.iter(SVG + "g") if g.get("class") == "layer"]


def points_of(element):
    """Pixel vertices of a path's d or a polyline's points."""
    text = element.get("d") or element.get("points")
    return [tuple(map(float, pair.split(","))) for pair in re.findall(r"-?[\d.]+,-?[\d.]+", text)]


def run(*args):
    return subprocess.run([str(COMMAND), "preview", *map(str, args)], capture_output=True, text=True, timeout=120)


@pytest.fixture
def geo_files(tmp_path):
    """Lon/lat files: a polygon with an empty hole, a line, a rotated annotation with an unknown colour."""
    wp, wl, wt = tmp_path / "area.WP", tmp_path / "fault.WL", tmp_path / "labels.WT"
    write_polygon_file(wp, {
        1: {"coords": [(74.5, 39.1), (75.0, 39.1), (75.0, 39.4), (74.5, 39.4), (74.5, 39.1)]},
        2: {"coords": [(74.7, 39.2), (74.8, 39.2), (74.8, 39.3), (74.7, 39.3), (74.7, 39.2)]},
    }, [{"arcs": [1, 0, 2], "style": {"fillColor": 7}}], bbox=(74.5, 39.1, 75.0, 39.4), **GEO)
    write_line_file(wl, [{"coords": [(74.5, 39.1), (75.0, 39.4)], "style": {"color": 6, "width": 1.0}}],
                    bbox=(74.5, 39.1, 75.0, 39.4), **GEO)
    write_point_file(wt, [{"xy": (74.6, 39.35), "kind": 5, "text": "断层 F1", "style": {"color": 999, "angle": 30.0}},
                          {"xy": (74.9, 39.15), "kind": 4, "file": "photo.bmp"}],
                     bbox=(74.6, 39.15, 74.9, 39.35), **GEO)
    return [str(wt), str(wl), str(wp)]


def test_svg_of_the_sample_project(tmp_path):
    out = tmp_path / "sample.svg"
    summary = preview(SAMPLE / "sample.MPJ", out, colorLib=COLORS, width=1000)
    assert summary == {"output": str(out), "format": "svg", "width": 1000, "height": summary["height"],
                       "layers": 3, "features": 8, "skipped": []}
    root = svg_tree(out)
    assert (root.get("width"), root.get("height")) == ("1000", str(summary["height"]))
    layers = layers_of(root)
    assert [g.get("data-name") for g in layers] == ["zones", "rivers", "sites"]
    assert [g.find(SVG + "title").text for g in layers] == ["zones 地类", "rivers 水系", "sites 点位"]
    zones, rivers, sites = layers
    assert [p.get("fill") for p in zones.iter(SVG + "path")] == ["#00FF00", "#FFFF00"]
    assert [p.get("fill-rule") for p in zones.iter(SVG + "path")] == ["evenodd"] * 2
    assert [(p.get("stroke"), p.get("stroke-width")) for p in rivers.iter(SVG + "polyline")] == [
        ("#0000FF", "3.02"), ("#00FFFF", "1.51")]     # 0.8 and 0.4 mm at 96 dpi
    assert [t.text for t in sites.iter(SVG + "text")] == ["钻孔 ZK01", "清水河"]
    assert [t.get("fill") for t in sites.iter(SVG + "text")] == ["#FF0000", "#000000"]
    circle = next(c for c in sites.iter(SVG + "circle") if c.get("fill") != "none" and c.get("stroke") != "none")
    assert (circle.get("fill"), circle.get("stroke")) == ("#FFAD80", "#000000")
    colours = {v for e in root.iter() for k, v in e.attrib.items() if k in ("fill", "stroke") and v != "none"}
    assert all(HEX.fullmatch(c) for c in colours)
    ids = {g.get("id") for g in root.iter(SVG + "g")}
    assert {"map", "neat-line", "scale-bar"} <= ids
    # y grows north: the river's first vertex (south-west) lies below and left of its second.
    (x1, y1), (x2, y2) = points_of(next(rivers.iter(SVG + "polyline")))[:2]
    assert x1 < x2 and y1 > y2


def test_loose_files_draw_polygons_then_lines_then_points(tmp_path, geo_files):
    out = tmp_path / "geo.svg"
    preview(geo_files, out, colorLib=COLORS)
    root = svg_tree(out)
    assert [g.get("data-kind") for g in layers_of(root)] == ["Polygon", "LineString", "Point"]
    label = next(t for t in root.iter(SVG + "text") if t.text == "断层 F1")
    assert label.get("fill") == "#000000"        # colour number 999 is not in the library
    assert label.get("transform").startswith("rotate(-30 ")
    image_marker = layers_of(root)[2].find(SVG + "g")
    assert image_marker.get("class") == "marker"


def test_longitude_is_shortened_by_the_cosine_of_the_mid_latitude(tmp_path, geo_files):
    summary = preview(geo_files[2], tmp_path / "geo.svg", width=1120)
    frame = svg_tree(tmp_path / "geo.svg").find(f"{SVG}defs/{SVG}clipPath/{SVG}rect")
    width, height = float(frame.get("width")), float(frame.get("height"))
    # 0.5° by 0.3° at 39.25° N, plus the same margin on every side.
    expected = (0.3 + 0.03) / ((0.5 + 0.03) * 0.7744)
    assert height / width == pytest.approx(expected, rel=0.01)
    assert summary["width"] == 1120


def rendered_by_librsvg(svg, png):
    if not shutil.which("rsvg-convert"):
        pytest.skip("rsvg-convert (librsvg2-bin) is not installed")
    subprocess.run(["rsvg-convert", str(svg), "-o", str(png)], check=True, timeout=120)


@pytest.mark.parametrize("drawn_by", ["Pillow", "librsvg"])
def test_sample_picture_shows_each_fill_inside_its_polygon(tmp_path, drawn_by):
    Image = pytest.importorskip("PIL.Image")
    preview(SAMPLE / "sample.MPJ", tmp_path / "sample.svg", colorLib=COLORS)
    if drawn_by == "Pillow":
        preview(SAMPLE / "sample.MPJ", tmp_path / "sample.png", colorLib=COLORS)
    else:
        rendered_by_librsvg(tmp_path / "sample.svg", tmp_path / "sample.png")
    image = Image.open(tmp_path / "sample.png").convert("RGB")
    zones = layers_of(svg_tree(tmp_path / "sample.svg"))[0]
    for path in zones.iter(SVG + "path"):
        points = points_of(path)
        if path.get("fill") == "#00FF00":          # the forest: just inside its south-west corner
            x, y = min(p[0] for p in points) + 20, max(p[1] for p in points) - 20
        else:                                        # the pond: the centroid of its triangle
            x, y = (sum(p[0] for p in points[:3]) / 3, sum(p[1] for p in points[:3]) / 3)
        assert "#%02X%02X%02X" % image.getpixel((int(x), int(y))) == path.get("fill")


@pytest.mark.parametrize("drawn_by", ["Pillow", "librsvg"])
def test_holes_stay_open(tmp_path, geo_files, drawn_by):
    Image = pytest.importorskip("PIL.Image")
    preview(geo_files[2], tmp_path / "area.svg", colorLib=COLORS)
    if drawn_by == "Pillow":
        preview(geo_files[2], tmp_path / "area.png", colorLib=COLORS)
    else:
        rendered_by_librsvg(tmp_path / "area.svg", tmp_path / "area.png")
    ring = points_of(next(svg_tree(tmp_path / "area.svg").iter(SVG + "path")))
    outer, hole = ring[:5], ring[5:]
    image = Image.open(tmp_path / "area.png").convert("RGB")
    centre = lambda pts: (int(sum(p[0] for p in pts[:4]) / 4), int(sum(p[1] for p in pts[:4]) / 4))
    assert image.getpixel(centre(hole)) == (255, 255, 255)
    assert image.getpixel((int(outer[0][0]) + 10, int(outer[0][1]) - 10)) == (0, 255, 0)


def test_real_sheet_with_the_real_colour_library(tmp_path, shared_mapgis):
    Image = pytest.importorskip("PIL.Image")
    sheet = sorted(str(p) for p in (shared_mapgis / "geosciml4china-testdata").glob("*.W?"))
    colors = str(shared_mapgis / "oldsong-mapgis_tools" / "Pcolor.lib")
    svg = preview(sheet, tmp_path / "sheet.svg", colorLib=colors, grid=100000)
    png = preview(sheet, tmp_path / "sheet.png", colorLib=colors, grid=100000)
    assert (svg["layers"], svg["features"]) == (png["layers"], png["features"]) == (11, 962)
    root = svg_tree(tmp_path / "sheet.svg")
    assert [g.get("data-kind") for g in layers_of(root)] == ["Polygon"] * 5 + ["LineString"] * 4 + ["Point"] * 2
    # Every annotation is drawn, its control codes turned into tspans.
    texts = {"".join(t.itertext()) for g in layers_of(root) for t in g.iter(SVG + "text")}
    annotations = {"".join(run for run, _ in vuzoduvo.MapGisFile.labelRuns(f["style"]["text"].splitlines()[0]))
                   for path in sheet if path.endswith("WT")
                   for f in vuzoduvo.MapGisFile(path).getFeature() if f["subType"] in (0, 5)}
    assert annotations <= texts and len(annotations) > 50
    assert {"C1", "Qp1", "pal", "kz"} <= texts and not any("#" in t for t in texts)
    sheets = [t.text for t in root.iter(SVG + "text") if t.get("class") == "sheet-number"]
    assert "J43D003006" in sheets and all(s.startswith("J43D") for s in sheets)
    # The commonest colours of the picture are the fills of the geological units.
    fills = {f["style"]["fillColor"] for path in sheet if path.endswith("WP")
             for f in vuzoduvo.MapGisFile(path, colors).getFeature()}
    counts = sorted(Image.open(tmp_path / "sheet.png").convert("RGB").getcolors(1 << 24), reverse=True)
    top = ["#%02X%02X%02X" % c for _, c in counts[:8] if c not in ((255, 255, 255), (0, 0, 0))][:5]
    assert len(top) == 5 and set(top) <= fills


def damaged_vertices(path):
    # The second line's vertices lie past the end of the data: the file opens, the drawing fails midway.
    write_line_file(path, [{"coords": [(1.0, 2.0), (3.0, 4.0)]}, {"coords": [(1.0, 2.0)], "offset": 10 ** 6}],
                    bbox=(1.0, 2.0, 3.0, 4.0))


@pytest.mark.parametrize("name, make, message", [
    ("cut.WL", lambda p: p.write_bytes((SAMPLE / "rivers.WL").read_bytes()[:400]), "unpack requires"),
    ("junk.WP", lambda p: p.write_bytes(b"garbage"), "unpack requires"),
    ("vertices.WL", damaged_vertices, "unpack requires"),
    ("gone.WT", lambda p: None, "no such file"),
], ids=["truncated file", "not a MapGIS file", "damaged vertex data", "missing file"])
@pytest.mark.parametrize("ext", ["svg", "png"])
def test_bad_input_is_one_line_and_leaves_no_picture(tmp_path, name, make, message, ext):
    if not COMMAND.exists():
        pytest.skip("the vuzoduvo command is not installed in this environment")
    bad = tmp_path / "in"
    bad.mkdir()
    make(bad / name)
    out = run(SAMPLE / "zones.WP", bad / name, "-o", tmp_path / f"map.{ext}")
    lines = out.stderr.splitlines()
    assert out.returncode == 1 and len(lines) == 1
    assert lines[0].startswith(f"vuzoduvo: {bad / name}: ") and message in lines[0]
    assert os.listdir(tmp_path) == ["in"]


def test_empty_file_is_an_empty_map_with_its_frame(tmp_path):
    empty = tmp_path / "empty.WL"
    write_line_file(empty, [])
    summary = preview(empty, tmp_path / "empty.svg")
    root = svg_tree(tmp_path / "empty.svg")
    assert summary["features"] == 0 and len(layers_of(root)) == 1
    assert root.find(f"{SVG}g[@id='neat-line']/{SVG}rect") is not None


def test_sheet_grid_of_projected_data_goes_through_pyproj(tmp_path):
    pytest.importorskip("pyproj")
    preview(SAMPLE / "sample.MPJ", tmp_path / "grid.svg", grid=10000)
    grid = svg_tree(tmp_path / "grid.svg").find(f".//{SVG}g[@id='sheet-grid']")
    # The sample sits just east of 117° E, the edge of two 1:10,000 sheets; the western one
    # shows too narrow a strip to carry its number.
    assert [t.text for t in grid.iter(SVG + "text")] == ["J50G007049"]
    assert len(grid.findall(SVG + "polyline")) == 2


def test_sheet_grid_needs_a_known_crs(tmp_path):
    free = tmp_path / "free.WL"
    write_line_file(free, [{"coords": [(757.0, 96.0), (778.0, 100.0)]}], bbox=(757.0, 96.0, 778.0, 100.0))
    with pytest.raises(ValueError, match="sheet grid needs"):
        preview(free, tmp_path / "x.svg", grid=50000)
    assert os.listdir(tmp_path) == ["free.WL"]


@pytest.mark.parametrize("args, code, text", [
    (["--help"], 0, "usage: vuzoduvo preview"),
    (["-o", "map.pdf"], 2, "OUT.svg or OUT.png"),
    (["-o", "map.png", "--width", "5"], 2, "from 100 to 20000"),
    (["-o", "map.svg", "--grid", "12345"], 1, "vuzoduvo: "),
], ids=["help", "unknown picture format", "width out of range", "not a series scale"])
def test_command_help_and_refusals(tmp_path, geo_files, args, code, text):
    if not COMMAND.exists():
        pytest.skip("the vuzoduvo command is not installed in this environment")
    out = subprocess.run([str(COMMAND), "preview", geo_files[2], *args], capture_output=True, text=True,
                         cwd=tmp_path, timeout=120)
    assert out.returncode == code and text in out.stdout + out.stderr
    assert sorted(os.listdir(tmp_path)) == ["area.WP", "fault.WL", "labels.WT"]


def run_without(module, args, env=None):
    code = (f"import sys; sys.modules[{module!r}] = None; import vuzoduvo_cli; "
            f"sys.argv[0] = 'vuzoduvo'; sys.exit(vuzoduvo_cli.main({[str(a) for a in args]!r}))")
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=env)


def test_png_without_pillow_says_how_to_install_it_and_svg_still_works(tmp_path):
    out = run_without("PIL", ["preview", SAMPLE / "sample.MPJ", "-o", tmp_path / "map.png"])
    assert out.returncode == 1 and out.stderr.count("\n") == 1 and "pip install" in out.stderr
    out = run_without("PIL", ["preview", SAMPLE / "sample.MPJ", "-o", tmp_path / "map.svg"])
    assert out.returncode == 0 and os.listdir(tmp_path) == ["map.svg"]
    assert [t.text for t in svg_tree(tmp_path / "map.svg").iter(SVG + "text")][:2] == ["钻孔 ZK01", "清水河"]


def test_png_without_a_cjk_font_warns_once_and_draws_no_boxes(tmp_path):
    pytest.importorskip("PIL")
    env = dict(os.environ, VUZODUVO_CJK_FONT="")
    out = run_without("nothing", ["preview", SAMPLE / "sample.MPJ", "-o", tmp_path / "map.png",
                                  "--color-lib", COLORS], env=env)
    warnings = [line for line in out.stderr.splitlines() if "warning" in line]
    assert out.returncode == 0 and len(warnings) == 1 and "CJK font" in warnings[0]


def test_far_vertices_and_damaged_sizes_are_drawn_clipped(tmp_path):
    Image = pytest.importorskip("PIL.Image")
    nan = float("nan")
    wl, wp, wt = tmp_path / "far.WL", tmp_path / "far.WP", tmp_path / "far.WT"
    box = dict(bbox=(0.0, 0.0, 10.0, 10.0))
    write_line_file(wl, [{"coords": [(5.0, 5.0), (1e15, 5.0)], "style": {"color": 6, "width": 0.1}},
                         {"coords": [(5.0, 2.0), (nan, nan), (1e300, -1e300)], "style": {"color": 6, "width": 0.1}}],
                    **box)
    write_polygon_file(wp, {1: {"coords": [(0.0, 0.0), (1e14, 0.0), (0.0, 4.0), (0.0, 0.0)]}},
                       [{"arcs": [1], "style": {"fillColor": 7}}], **box)
    write_point_file(wt, [{"xy": (1.0, 9.0), "kind": 5, "text": "N" * 5000, "style": {"height": 1e30}},
                          {"xy": (5.0, 8.0), "kind": 2, "style": {"radius": 1e300, "flag": 0}},
                          {"xy": (1e18, 1e18), "kind": 1, "style": {"height": 1e30}},
                          {"xy": (2.0, 2.0), "kind": 0, "text": "F\x01\x1f2"}], **box)
    preview([wp, wl, wt], tmp_path / "far.png", colorLib=COLORS, width=400)
    preview([wp, wl, wt], tmp_path / "far.svg", colorLib=COLORS, width=400)
    assert "F\ufffd\ufffd2" in [t.text for t in svg_tree(tmp_path / "far.svg").iter(SVG + "text")]
    image = Image.open(tmp_path / "far.png").convert("RGB")
    line = next(layers_of(svg_tree(tmp_path / "far.svg"))[1].iter(SVG + "polyline"))
    (x, y), _ = points_of(line)
    # The red line runs east from (5, 5) out of the frame; the green area's visible part is kept.
    assert image.getpixel((int(x) + 60, int(y))) == (255, 0, 0)
    assert image.getpixel((int(x) + 60, int(y) + 60)) == (0, 255, 0)


@pytest.mark.parametrize("angle, direction", [(0.0, "east"), (90.0, "north"), (180.0, "west")],
                         ids=["level", "upright", "upside down"])
def test_png_annotations_turn_about_their_anchor(tmp_path, angle, direction):
    Image = pytest.importorskip("PIL.Image")
    wt = tmp_path / "label.WT"
    write_point_file(wt, [{"xy": (5.0, 5.0), "kind": 5, "text": "HHHHHH", "style": {"angle": angle, "height": 5.0}}],
                     bbox=(0.0, 0.0, 10.0, 10.0))
    preview(wt, tmp_path / "label.png", width=500)
    preview(wt, tmp_path / "label.svg", width=500)
    text = next(svg_tree(tmp_path / "label.svg").iter(SVG + "text"))
    ax, ay = float(text.get("x")), float(text.get("y"))
    image = Image.open(tmp_path / "label.png").convert("L")
    ink = [(x, y) for x in range(int(ax) - 120, int(ax) + 120) for y in range(int(ay) - 120, int(ay) + 120)
           if image.getpixel((x, y)) < 128]
    cx, cy = sum(p[0] for p in ink) / len(ink) - ax, sum(p[1] for p in ink) / len(ink) - ay
    along = {"east": cx, "north": -cy, "west": -cx}[direction]
    assert along > 20 and along > 2 * min(abs(cx), abs(cy))


def test_png_agrees_with_librsvg_drawing_the_svg_of_the_real_sheet(tmp_path, shared_mapgis):
    Image = pytest.importorskip("PIL.Image")
    from PIL import ImageChops
    sheet = sorted(str(p) for p in (shared_mapgis / "geosciml4china-testdata").glob("*.W?"))
    colors = str(shared_mapgis / "oldsong-mapgis_tools" / "Pcolor.lib")
    preview(sheet, tmp_path / "sheet.svg", colorLib=colors, grid=100000)
    preview(sheet, tmp_path / "sheet.png", colorLib=colors, grid=100000)
    rendered_by_librsvg(tmp_path / "sheet.svg", tmp_path / "librsvg.png")
    ours, theirs = (Image.open(tmp_path / name).convert("RGB") for name in ("sheet.png", "librsvg.png"))
    assert ours.size == theirs.size
    levels = ImageChops.difference(ours, theirs).convert("L").histogram()
    # Only edges differ (anti-aliasing, font hinting): 95 % of the pixels measured here.
    assert sum(levels[:17]) / sum(levels) > 0.9


# ---------------------------------------------------------------- sub- and superscripts

@pytest.mark.parametrize("text, runs", [
    ("C#-1", [("C", 0), ("1", -1)]),
    ("Qp#-1#=", [("Qp", 0), ("1", -1)]),
    ("#+pal", [("pal", 1)]),
    ("#=kz", [("kz", 0)]),
    ("P#-2#=q", [("P", 0), ("2", -1), ("q", 0)]),
    ("No.#5 #", [("No.#5 #", 0)]),
    ("断层\n#-F1", [("断层\n", 0), ("F1", -1)]),
    ("a\ud800#+b", [("a\ud800", 0), ("b", 1)]),
    ("#=", []),
], ids=["subscript", "closed subscript", "superscript from the start", "baseline from the start", "back and forth",
        "hash of no code", "across a line break", "lone surrogate", "code alone"])
def test_label_runs(text, runs):
    assert vuzoduvo.MapGisFile.labelRuns(text) == runs
    assert vuzoduvo.MapGisFile.labelRuns(text=text) == runs


def test_label_runs_takes_a_str():
    with pytest.raises(TypeError, match="text"):
        vuzoduvo.MapGisFile.labelRuns(b"C#-1")


def test_svg_draws_codes_as_tspans(tmp_path):
    wt = tmp_path / "units.WT"
    write_point_file(wt, [{"xy": (1.0, 1.0), "kind": 0, "text": "C#-1", "style": {"height": 4.0}},
                          {"xy": (3.0, 3.0), "kind": 5, "text": "P#-2#=q", "style": {"height": 4.0, "angle": 30.0}},
                          {"xy": (5.0, 5.0), "kind": 0, "text": "#+pal", "style": {"height": 4.0}},
                          {"xy": (7.0, 7.0), "kind": 0, "text": "No.#5 a<b", "style": {"height": 4.0}},
                          {"xy": (9.0, 9.0), "kind": 5, "text": "km#+2\n3#=x", "style": {"height": 4.0}}],
                     bbox=(0.0, 0.0, 10.0, 10.0))
    preview(wt, tmp_path / "units.svg")
    texts = list(svg_tree(tmp_path / "units.svg").iter(SVG + "text"))[:6]
    size = float(texts[0].get("font-size"))
    small, down, up = (vuzoduvo_preview.svg_number(v * size) for v in (0.65, 0.25, -0.4))

    def spans(t):
        return [t.text] + [(s.text, s.get("font-size"), s.get("dy"), s.tail) for s in t]
    assert spans(texts[0]) == ["C", ("1", small, down, None)]
    assert spans(texts[1]) == ["P", ("2", small, down, None), ("q", None, vuzoduvo_preview.svg_number(-0.25 * size),
                                                                None)]
    assert texts[1].get("transform").startswith("rotate(-30 ")
    assert spans(texts[2]) == [None, ("pal", small, up, None)]
    assert spans(texts[3]) == ["No.#5 a<b"]
    # A code holds across the line break; each line starts on its own baseline.
    assert spans(texts[4]) == ["km", ("2", small, up, None)]
    assert spans(texts[5]) == [None, ("3", small, up, None), ("x", None, vuzoduvo_preview.svg_number(0.4 * size), None)]


def ink_clusters(image, box, axis):
    """Ink (dark pixels) of box in groups separated by empty lines across `axis` (0: columns, 1: rows),
    each as its bounding box (x0, y0, x1, y1)."""
    x0, y0, x1, y1 = box
    lines = range(x0, x1) if axis == 0 else range(y0, y1)
    groups, current = [], None
    for v in lines:
        cells = [(v, w) if axis == 0 else (w, v) for w in (range(y0, y1) if axis == 0 else range(x0, x1))]
        inked = [c for c in cells if image.getpixel(c) < 128]
        if inked:
            xs, ys = [c[0] for c in inked], [c[1] for c in inked]
            b = (min(xs), min(ys), max(xs), max(ys))
            current = b if current is None else (min(current[0], b[0]), min(current[1], b[1]),
                                                 max(current[2], b[2]), max(current[3], b[3]))
        elif current is not None:
            groups.append(current)
            current = None
    if current is not None:
        groups.append(current)
    return groups


@pytest.mark.parametrize("code, angle", [("#-", 0.0), ("#+", 0.0), ("#-", 90.0)],
                         ids=["subscript", "superscript", "subscript turned upright"])
def test_png_draws_smaller_runs_off_the_baseline(tmp_path, code, angle):
    Image = pytest.importorskip("PIL.Image")
    wt = tmp_path / "script.WT"
    write_point_file(wt, [{"xy": (5.0, 5.0), "kind": 0, "text": f"H{code}H", "style": {"height": 10.0, "angle": angle}}],
                     bbox=(0.0, 0.0, 10.0, 10.0))
    preview(wt, tmp_path / "script.png", width=500)
    preview(wt, tmp_path / "script.svg", width=500)
    text = next(svg_tree(tmp_path / "script.svg").iter(SVG + "text"))
    ax, ay = int(float(text.get("x"))), int(float(text.get("y")))
    image = Image.open(tmp_path / "script.png").convert("L")
    box = (ax - 80, ay - 80, ax + 80, ay + 80)
    if angle == 0.0:
        base, script = ink_clusters(image, box, 0)
        # Along the text: x; "up" on the page: -y.
        b_low, b_high, s_low, s_high = base[3], base[1], script[3], script[1]
        b_size, s_size = base[3] - base[1], script[3] - script[1]
        if code == "#-":
            assert s_low > b_low + 3 and s_high > b_high
        else:
            assert s_high < b_high - 3 and s_low < b_low
    else:
        # Turned a quarter counter-clockwise, the text runs up the page and its "down" is +x.
        script, base = ink_clusters(image, box, 1)
        b_size, s_size = base[2] - base[0], script[2] - script[0]
        assert script[2] > base[2] + 3 and script[0] > base[0]
    assert 0.5 * b_size < s_size < 0.8 * b_size
