"""The `vuzoduvo` command: MapGIS export, file info, map sheets, grids, coordinates.

All the work happens in the `vuzoduvo` extension module; this file only reads
the command line, prints results and turns failures into one line on stderr.
Exit codes: 0 success, 1 a file or value failed, 2 a usage error.
"""
import argparse
import json
import os
import sys

import vuzoduvo
import vuzoduvo_lonlat
import vuzoduvo_sheet
from vuzoduvo_output import write_replacing

PROG = "vuzoduvo"

# MapGIS runs on Chinese Windows, whose code page 936 (GBK) holds about 21,000
# characters; GB2312 holds 6,763. GB18030 decodes every GB2312 and GBK text, so
# names such as 朱镕基 (镕 is not in GB2312) come through whole. The classes keep
# their documented default, GB2312.
DEFAULT_ENCODING = "GB18030"
ENCODING_HELP = (f"text encoding of the MapGIS files (default: {DEFAULT_ENCODING}, which reads all GB2312 "
                 "and GBK text; GB2312 drops characters outside it, such as 镕, and says so)")


def error_line(subject, exc):
    text = str(exc) or type(exc).__name__
    if isinstance(exc, FileNotFoundError) and exc.args and not exc.filename:
        text = f"no such file: {exc.args[0]}"
    elif isinstance(exc, OSError) and exc.strerror:
        text = f"{exc.strerror}: {exc.filename}" if exc.filename else exc.strerror
    prefix = f"{PROG}: {subject}: " if subject else f"{PROG}: "
    print(prefix + text.replace("\n", " "), file=sys.stderr)


class TextLoss:
    """Texts of one file whose bytes the codec dropped, told once on stderr.

    Field names are checked when the watch starts; the feature texts come as
    "textLoss" messages while the file is read (each text counted once, also
    when the file is read twice).
    """

    def __init__(self, path, reader):
        self.path = path
        self.encoding = reader.Encoding
        self.lost = {}
        for index, name in reader._lostFieldNames():
            self.lost[("name", index)] = f'the name of a field, read as "{name}"'
        reader.subscribe("textLoss", self)

    def __call__(self, message):
        feature = message.get("feature")
        if "field" in message:
            key, where = ("field", feature, message["field"]), f'feature {feature}, field "{message["field"]}"'
        else:
            style = message.get("style")
            key = ("style", feature, style)
            where = f"feature {feature}, {'the image file name' if style == 'file' else 'the annotation text'}"
        self.lost.setdefault(key, where)

    def report(self):
        if not self.lost:
            return
        count = len(self.lost)
        first = next(iter(self.lost.values()))
        hint = ("the bytes are not GB18030 text" if self.encoding.replace("-", "").lower() == "gb18030"
                else "-e GB18030 reads GBK text whole")
        print(f"{PROG}: {self.path}: {count} text{'s' if count != 1 else ''} lost bytes decoded as "
              f"{self.encoding} (first: {first}); {hint}", file=sys.stderr)


# ---------------------------------------------------------------- export

class Progress:
    """Progress of one export: a bar on a terminal, a summary line otherwise."""

    def __init__(self, label, stream):
        self.label = label
        self.stream = stream
        self.tty = stream.isatty()
        self.count = 0
        self.last = -1

    def __call__(self, message):
        index, count = message.get("index", 0) + 1, message.get("count", 0)
        self.count += 1
        if not self.tty or not count:
            return
        percent = min(100, int(index * 100 / count))
        if percent == self.last:
            return
        self.last = percent
        width = 30
        filled = width * percent // 100
        self.stream.write(f"\r{self.label} [{'#' * filled}{'.' * (width - filled)}] {percent:3d}% ({index}/{count})")
        self.stream.flush()

    def done(self, output, features):
        if self.tty:
            self.stream.write("\r\x1b[K")
        self.stream.write(f"{self.label} -> {output} ({features} features)\n")
        self.stream.flush()


def project_members(project_path, encoding):
    """The members of a project as MapGisProject.members() finds them (one dict per member, in order)."""
    members = vuzoduvo.MapGisProject(project_path, encoding).members()
    if members is None:
        raise ValueError("not a readable MapGIS project")
    return members


def report_member(project_path, member):
    """One stderr line for a member that is not read: True for an error, False for a note; None when found."""
    status, file = member["status"], member["file"]
    if status == "found":
        return None
    if status == "raster":
        print(f"{PROG}: note: {project_path}: raster member {file} skipped (only point, line and polygon files "
              f"are read)", file=sys.stderr)
        return False
    if status == "ambiguous":
        names = [os.path.basename(m) for m in member["matches"]]
        error_line(project_path, ValueError(f"member {file}: {len(names)} files differ from it only in letter "
                                            f"case, none is read: {', '.join(names)}"))
    else:
        error_line(project_path, ValueError(f"member {file}: no such file"))
    return True


def export_inputs(args):
    """The files to export (projects stand for their members, in order) and the count of failures so far."""
    inputs = []
    failures = 0
    for path in args.files:
        if path.lower().endswith(".mpj"):
            try:
                members = project_members(path, args.encoding)
            except Exception as exc:
                error_line(path, exc)
                failures += 1
                continue
            for member in members:
                failures += bool(report_member(path, member))
                if member["status"] == "found":
                    inputs.append(member["path"])
        else:
            inputs.append(path)
    return inputs, failures


def export_one(path, out_dir, color_lib, encoding, lonlat=False, georeference=None, used=None, format="geojson"):
    """Writes DIR/STEM.ext.geojson (or .parquet). `used` (ext -> stems written by this command) makes the name
    unique by the rule of the GeoPackage table names: STEM_2, STEM_3 … for a second file of the same name."""
    reader = vuzoduvo.MapGisFile(path, color_lib, encoding)
    if georeference is not None:
        vuzoduvo_sheet.apply(reader, georeference)
    stem, ext = os.path.splitext(os.path.basename(path))
    ext = ext.lower()
    taken = used.setdefault(ext, []) if used is not None else []
    stem = vuzoduvo.MapGisFile.uniqueName(stem, taken)
    output = os.path.join(out_dir, f"{stem}{ext}.{format}")
    if format == "parquet":
        import vuzoduvo_parquet
        vuzoduvo_parquet.write_geoparquet(reader, output)
        taken.append(stem)
        Progress(os.path.basename(path), sys.stderr).done(output, reader.FeatureCount or 0)
        return
    # A file --lonlat cannot convert is refused here, before anything is written.
    write = vuzoduvo_lonlat.lonlat_writer(reader) if lonlat else reader.saveAsGeoJson
    progress = Progress(os.path.basename(path), sys.stderr)
    reader.subscribe("progress", progress)
    lost = TextLoss(path, reader)
    try:
        write_replacing(output, write)
    except BaseException:
        if sys.stderr.isatty():
            sys.stderr.write("\r\x1b[K")
        raise
    taken.append(stem)
    progress.done(output, progress.count)
    lost.report()


def cmd_export_gpkg(args, inputs, failures, georeference=None):
    import vuzoduvo_gpkg

    output = args.output
    folder = os.path.dirname(os.path.abspath(output))
    if os.path.isdir(output) or not os.path.isdir(folder) or not os.access(folder, os.W_OK):
        error_line(output, PermissionError(13, "not a writable file path for the GeoPackage", output))
        return 1

    def on_file(path, reader):
        progress = Progress(os.path.basename(path), sys.stderr)
        # Off a terminal only the summary line is shown: no message per feature.
        if progress.tty:
            reader.subscribe("progress", progress)
        lost = TextLoss(path, reader)

        def done(table):
            progress.done(f"{output}:{table}", progress.count if progress.tty else reader.FeatureCount)
            lost.report()
        return done

    def on_error(path, exc):
        nonlocal failures
        if sys.stderr.isatty():
            sys.stderr.write("\r\x1b[K")
        error_line(path, exc)
        failures += 1

    vuzoduvo_gpkg.export_geopackage(inputs, output, args.color_lib, args.encoding, on_file=on_file, on_error=on_error,
                                    georeference=georeference)
    return 1 if failures else 0


def sheet_georeference(inputs, args, quiet=False):
    """The fit of --sheet over the inputs (None without it); False when it fails, the reason on stderr.

    Files that cannot be opened are left to the caller, which reports them.
    """
    if getattr(args, "sheet", None) is None:
        return None
    readers = []
    for path in inputs:
        try:
            readers.append(vuzoduvo.MapGisFile(path, None, args.encoding))
        except Exception:
            pass
    if not readers:
        return None
    try:
        fit = vuzoduvo_sheet.fit_files(readers, args.sheet, args.datum)
    except Exception as exc:
        error_line(None, exc)
        return False
    if not quiet:
        for note in fit["notes"]:
            print(f"{PROG}: note: {note}", file=sys.stderr)
    return fit


def cmd_export(args):
    if args.format == "gpkg":
        if args.output is None:
            raise UsageError("--format gpkg needs -o OUT.gpkg")
        if args.lonlat:
            raise UsageError("--lonlat is for GeoJSON; GeoPackage tables keep the file's own CRS")
        inputs, failures = export_inputs(args)
        georeference = sheet_georeference(inputs, args)
        if georeference is False:
            return 1
        return cmd_export_gpkg(args, inputs, failures, georeference)
    out_dir = args.output if args.output is not None else "."
    try:
        os.makedirs(out_dir, exist_ok=True)
        if not os.access(out_dir, os.W_OK):
            raise PermissionError(13, "output folder is not writable", out_dir)
    except OSError as exc:
        error_line(out_dir, exc)
        return 1
    if args.format == "parquet":
        if args.lonlat:
            raise UsageError("--lonlat is for GeoJSON; GeoParquet files keep the file's own CRS")
        try:
            import vuzoduvo_parquet
            vuzoduvo_parquet.require_pyarrow()
        except ImportError as exc:
            error_line(None, exc)
            return 1
    if args.lonlat:
        try:
            vuzoduvo_lonlat.require_pyproj()
        except ImportError as exc:
            error_line(None, exc)
            return 1
    inputs, failures = export_inputs(args)
    georeference = sheet_georeference(inputs, args)
    if georeference is False:
        return 1
    used = {}
    for path in inputs:
        try:
            export_one(path, out_dir, args.color_lib, args.encoding, args.lonlat, georeference, used, args.format)
        except Exception as exc:
            error_line(path, exc)
            failures += 1
    return 1 if failures else 0


# ---------------------------------------------------------------- info

def cmd_info_project(args):
    project = vuzoduvo.MapGisProject(args.file, args.encoding)
    members = project.members()
    if members is None:
        raise FileNotFoundError(2, "No such file or directory", args.file)
    d = project.Description
    info = {"project": args.file, "title": d["title"], "extent": [d["xMin"], d["yMin"], d["xMax"], d["yMax"]],
            "members": members}
    if args.json:
        print(json.dumps(info, ensure_ascii=False, indent=2))
        return 0
    counts = {}
    for member in members:
        counts[member["status"]] = counts.get(member["status"], 0) + 1
    print(f"project:   {args.file}")
    print(f"title:     {d['title']}")
    print(f"extent:    {info['extent']}")
    print(f"members:   {len(members)}" + (" (" + ", ".join(f"{n} {s}" for s, n in counts.items()) + ")"
                                           if members else ""))
    for member in members:
        print(f"  {member['kind']:<10} {member['file']}  {'found' if member['found'] else 'missing'}  "
              f"status={member['status']} statusCode={member['statusCode']}  extent={member['extent']}")
        if member["path"]:
            print(f"      -> {member['path']}")
        if member["matches"]:
            print(f"      differ only in letter case: {', '.join(member['matches'])}")
    return 0


def cmd_info(args):
    if args.more and args.sheet is None:
        raise UsageError("info takes one file, or several with --sheet")
    if args.sheet is not None:
        return cmd_info_sheet(args)
    if args.file.lower().endswith(".mpj"):
        return cmd_info_project(args)
    reader = vuzoduvo.MapGisFile(args.file, None, args.encoding)
    TextLoss(args.file, reader).report()
    info = info_of(reader)
    if args.json:
        print(json.dumps(info, ensure_ascii=False, indent=2))
        return 0
    print_info(args.file, reader, info)
    return 0


def info_of(reader):
    info = {"capabilities": reader.getCapabilities(), "fields": reader.describeProperty()}
    described = reader.getCrs() or {}
    info["crs"] = {key: described.get(key) for key in ("epsg", "wkt", "name", "unitFactor")}
    return info


def cmd_info_sheet(args):
    """info FILE... --sheet CODE: the fit, then each file as it is georeferenced."""
    inputs, failures = export_inputs(argparse.Namespace(files=[args.file, *args.more], encoding=args.encoding))
    fit = sheet_georeference(inputs, args, quiet=True)
    if fit is None:
        # None of the files opens: each says why.
        for path in inputs:
            try:
                vuzoduvo.MapGisFile(path, None, args.encoding)
            except Exception as exc:
                error_line(path, exc)
    if not fit:
        return 1
    done = []
    for path in inputs:
        try:
            reader = vuzoduvo_sheet.apply(vuzoduvo.MapGisFile(path, None, args.encoding), fit)
            done.append((path, reader, info_of(reader)))
        except Exception as exc:
            error_line(path, exc)
            failures += 1
    if args.json:
        print(json.dumps({"sheet": fit, "files": [dict(file=path, **info) for path, _, info in done]},
                         ensure_ascii=False, indent=2))
    else:
        for line in vuzoduvo_sheet.summary_lines(fit):
            print(line)
        for note in fit["notes"]:
            print(f"  note: {note}")
        for path, reader, info in done:
            print()
            print_info(path, reader, info)
    return 1 if failures else 0


def print_info(path, reader, info):
    described = reader.getCrs() or {}
    cap = info["capabilities"] or {}
    print(f"file:      {path}")
    print(f"kind:      {cap.get('fileType')}")
    print(f"features:  {reader.FeatureCount} of {reader.RecordCount} records")
    print(f"modified:  {cap.get('timeStamp')}")
    print(f"bbox:      {cap.get('bbox')}")
    georeference = described.get("georeference")
    box = cap.get("bbox")
    if georeference and box:
        a, b, c, d, e, f = georeference["transform"]
        corners = [(a + b * x + c * y, d + e * x + f * y) for x in (box[0], box[2]) for y in (box[1], box[3])]
        xs, ys = [p[0] for p in corners], [p[1] for p in corners]
        print(f"ground:    [{min(xs):.3f}, {min(ys):.3f}, {max(xs):.3f}, {max(ys):.3f}] (the bbox on the ground, metres)")
    print(f"crs:       {crs_words(described)}")
    for warning in described.get("warnings", []):
        print(f"  note: {warning}")
    if described.get("known"):
        print(f"  {'unit factor':<22} {described['unitFactor']!r} (stored coordinate × factor = CRS units)")
    crs = cap.get("crs", {}).get("properties", {})
    # The header angles are DDDMMSS doubles: shown as degrees, minutes and seconds.
    angle_keys = {"central_meridian": "centralMeridian", "latitude_of_origin": "originLatitude",
                  "standard_parallel_1": "parallel1", "standard_parallel_2": "parallel2"}
    angle_texts = described.get("anglesText", {})
    for key, value in (crs.get("parameters") or {}).items():
        print(f"  {key:<22} {angle_texts.get(angle_keys.get(key), value)}")
    fields = info["fields"] or []
    print(f"fields:    {len(fields)}")
    for field in fields:
        if isinstance(field, dict):
            print("  " + "  ".join(f"{k}={v}" for k, v in field.items()))
        else:
            print(f"  {field}")


def crs_words(crs):
    """"Beijing 1954, longitude/latitude (EPSG:4214)"; WKT-only and unknown CRSs say so."""
    if not crs:
        return "unknown"
    if crs.get("epsg"):
        return f"{crs['name']} (EPSG:{crs['epsg']})"
    if crs.get("known"):
        return f"{crs['name']} (no EPSG code; WKT2 in info --json)"
    return crs["name"]


# ---------------------------------------------------------------- sheet

def print_sheet(result, as_json):
    if as_json:
        print(json.dumps(result, ensure_ascii=False))
        return
    for key, value in result.items():
        if isinstance(value, dict):
            value = "  ".join(f"{k}={v}" for k, v in value.items())
        print(f"{key:<9} {value}")


def cmd_sheet(args):
    if len(args.where) == 1:
        print_sheet(vuzoduvo.MapGrid.parse(args.where[0]), args.json)
    elif len(args.where) == 2:
        lon, lat = (parse_number(v, name) for v, name in zip(args.where, ("LON", "LAT")))
        print_sheet(vuzoduvo.MapGrid.map(lon, lat, args.scale), args.json)
    else:
        raise UsageError("sheet takes a code, or a longitude and a latitude")
    return 0


# ---------------------------------------------------------------- grid

def cmd_grid(args):
    bounds = [parse_number(v, n) for v, n in zip((args.north, args.south, args.west, args.east),
                                                  ("NORTH", "SOUTH", "WEST", "EAST"))]
    out = sys.stdout
    out.write('{"type": "FeatureCollection", "features": [')
    first = True
    for line in vuzoduvo.MapGrid.grid(*bounds, zoom=args.zoom):
        geometry = {"type": line["type"], "coordinates": line["coordinates"]}
        feature = {"type": "Feature", "geometry": geometry,
                   "properties": {"remarks": line["remarks"], "scale": line["scale"]}}
        out.write(("" if first else ", ") + json.dumps(feature))
        first = False
    out.write("]}\n")
    return 0


# ---------------------------------------------------------------- convert

PROJECTIONS = ("gauss-kruger", "web-mercator", "albers", "lambert")


def convert_pair(args, a, b):
    P = vuzoduvo.Projection
    conic = dict(centralMeridian=args.central_meridian if args.central_meridian is not None else 0.0,
                 originLatitude=args.origin_latitude, parallel1=args.parallel1, parallel2=args.parallel2,
                 crs=args.crs)
    if args.projection == "gauss-kruger":
        if args.inverse:   # easting, northing
            return P.gaussKruger(centralMeridian=args.central_meridian, x=b, y=a, crs=args.crs)
        return P.gaussKruger(centralMeridian=args.central_meridian, longitude=a, latitude=b, crs=args.crs)
    if args.projection == "web-mercator":
        return P.webMercator(x=a, y=b) if args.inverse else P.webMercator(longitude=a, latitude=b)
    op = P.albers if args.projection == "albers" else P.lambert
    return op(x=a, y=b, **conic) if args.inverse else op(longitude=a, latitude=b, **conic)


def line_pair(line):
    """The two number texts of an input line: None to skip it, (text, None) when it has one part."""
    text = line.strip()
    if not text or text.startswith("#"):
        return None
    parts = [p for p in text.replace(",", " ").replace(";", " ").split() if p]
    return (text, None) if len(parts) < 2 else (parts[0], parts[1])


def pairs_from(args):
    if args.values:
        if len(args.values) % 2:
            raise UsageError("coordinates come in pairs")
        for i in range(0, len(args.values), 2):
            yield None, args.values[i], args.values[i + 1]
        return
    for number, line in enumerate(sys.stdin, 1):
        pair = line_pair(line)
        if pair is not None:
            yield number, *pair


def convert_line(args, number, a, b):
    """The output line of one pair; a bad pair of input line `number` is reported and gives ""."""
    try:
        if b is None:
            raise ValueError(f"expected two numbers, got {a!r}")
        x, y = convert_pair(args, parse_number(a, "first"), parse_number(b, "second"))
        return f"{x!r},{y!r}\n"
    except Exception as exc:
        if not number:
            raise
        error_line(f"line {number}", exc)
        return ""


def cmd_convert(args):
    import vuzoduvo_convert
    options = vuzoduvo_convert.native_options(args)
    if not args.values and vuzoduvo_convert.usable(options):
        def one_line(number, line):
            pair = line_pair(line)
            text = "" if pair is None else convert_line(args, number, *pair)
            return text, pair is not None and not text
        sys.stdout.flush()
        failures = vuzoduvo_convert.convert_stream(options, sys.stdin.buffer, sys.stdout.buffer, one_line,
                                                   sys.stdin.encoding, flush=sys.stdout.isatty())
        return 1 if failures else 0
    failures = 0
    for number, a, b in pairs_from(args):
        text = convert_line(args, number, a, b)
        sys.stdout.write(text)
        failures += not text
    return 1 if failures else 0


# ---------------------------------------------------------------- preview

def cmd_preview(args):
    from vuzoduvo_preview import main_preview
    return main_preview(args)


# ---------------------------------------------------------------- frame

class UsageError(Exception):
    pass


def parse_number(text, name):
    try:
        return float(text)
    except ValueError:
        raise ValueError(f"{name} is not a number: {text!r}") from None


SHEET_HELP = ("georeference paper files by their sheet number (new or old, as `sheet CODE` reads it): "
              "the sheet's frame is looked for in the files (standard layout: south-west corner at the paper "
              "origin, south edge horizontal) and fitted to the sheet's Gauss–Krüger corners, or the standard "
              "layout is used; output in ground metres under the matching EPSG code. Files already in ground "
              "coordinates are kept as they are")
DATUM_HELP = ("datum of --sheet: 1954, 1980, 1984 or 2000, used even where a header names another (a note says "
              "so; default: the header's ellipsoid, else 2000); central meridian from the header, else 3° zones up "
              "to 1:10,000 and 6° zones from 1:25,000")


def add_sheet_options(p):
    p.add_argument("--sheet", default=None, metavar="CODE", help=SHEET_HELP)
    p.add_argument("--datum", type=int, choices=vuzoduvo_sheet.DATUMS, default=None, help=DATUM_HELP)


def build_parser():
    parser = argparse.ArgumentParser(
        prog=PROG,
        description="Geoscience GIS toolkit: convert MapGIS files to GeoJSON, read map sheet numbers "
                    "(GB/T 13989-2012), draw sheet grids and convert coordinates.")
    parser.add_argument("--version", action="version", version=f"%(prog)s {vuzoduvo.__version__}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND")
    sub.required = True

    p = sub.add_parser("export", help="convert MapGIS WT/WL/WP files (or an MPJ project) to GeoJSON or a GeoPackage",
                       description="Convert MapGIS point, line and polygon files to GeoJSON FeatureCollections. "
                                   "An MPJ project stands for every file it lists, found as Windows finds them "
                                   "(relative to the project's folder, '\\' as separator, a name differing only in "
                                   "letter case when the exact one is missing); a missing member is reported and "
                                   "the others are exported, a raster member is skipped with a note. "
                                   "Each input FILE.EXT becomes DIR/FILE.ext.geojson (DIR/FILE_2.ext.geojson … for "
                                   "another file of the same name in the same command). With --format gpkg all inputs "
                                   "go into the one GeoPackage -o OUT.gpkg, one feature table per file (named after "
                                   "the file), with typed attribute columns, the resolved style as columns, a spatial "
                                   "index and a default QGIS style drawing the MapGIS colours; the output is replaced "
                                   "only once the new one is complete.")
    p.add_argument("files", nargs="+", metavar="FILE", help="WT, WL or WP files, or MPJ projects")
    p.add_argument("-o", "--output", default=None, metavar="DIR|OUT.gpkg",
                   help="output folder (default: current folder); with --format gpkg the GeoPackage file")
    p.add_argument("-f", "--format", choices=("geojson", "gpkg", "parquet"), default="geojson",
                   help="geojson: one file per input (default); gpkg: one GeoPackage for all inputs; "
                        "parquet: one GeoParquet 1.1 file per input, DIR/FILE.ext.parquet (needs pyarrow)")
    p.add_argument("-c", "--color-lib", default=None, metavar="PCOLOR",
                   help="colour library (Pcolor.lib); default: the one installed beside the module")
    p.add_argument("-e", "--encoding", default=DEFAULT_ENCODING, help=ENCODING_HELP)
    p.add_argument("--lonlat", action="store_true",
                   help="write RFC 7946 GeoJSON in longitude/latitude (no crs member, bbox in degrees), "
                        "inverse-projected with pyproj onto the file's own datum. No datum shift is applied: "
                        "Beijing 1954 and Xi'an 1980 lie tens of metres, up to about 100 m, from WGS 84; "
                        "CGCS2000 and WGS 84 agree to centimetres. Files with free coordinates or an "
                        "unknown CRS are refused")
    add_sheet_options(p)
    p.set_defaults(run=cmd_export)

    p = sub.add_parser("preview", help="draw MapGIS files (or an MPJ project) as an SVG or PNG picture",
                       description="Draw MapGIS point, line and polygon files, or every file a project lists, "
                                   "in their own colours, with a neat line, coordinate ticks and a scale bar. "
                                   "The format comes from the extension of OUT (.svg or .png; PNG needs Pillow).")
    p.add_argument("files", nargs="+", metavar="FILE", help="WT, WL or WP files, or MPJ projects")
    p.add_argument("-o", "--output", required=True, metavar="OUT", help="the picture: OUT.svg or OUT.png")
    p.add_argument("-c", "--color-lib", default=None, metavar="PCOLOR", help="colour library (Pcolor.lib)")
    p.add_argument("-w", "--width", type=int, default=1600, metavar="PX", help="picture width (default: 1600)")
    p.add_argument("-g", "--grid", type=int, default=None, metavar="SCALE",
                   help="draw the national map sheets at 1:SCALE with their new sheet numbers")
    p.add_argument("-e", "--encoding", default=DEFAULT_ENCODING, help=ENCODING_HELP)
    add_sheet_options(p)
    p.set_defaults(run=cmd_preview)

    p = sub.add_parser("info", help="show a MapGIS file's summary and attribute fields, or a project's members",
                       description="Print the capabilities (kind, extent, projection) and the attribute fields. "
                                   "For an MPJ project: its members (kind, file as written, found or missing, "
                                   "status, extent) and the file each was found as.")
    p.add_argument("file", metavar="FILE")
    p.add_argument("more", nargs="*", metavar="FILE", help="with --sheet: more files (or MPJ projects) of the sheet")
    p.add_argument("--json", action="store_true", help="print JSON instead of text")
    p.add_argument("-e", "--encoding", default=DEFAULT_ENCODING, help=ENCODING_HELP)
    add_sheet_options(p)
    p.set_defaults(run=cmd_info)

    p = sub.add_parser("sheet", help="map sheet number of a position, or the extent of a sheet code",
                       description="With LON LAT: the new and old sheet numbers and the sheet boundary at --scale. "
                                   "With CODE: the scale and boundary of a new or old sheet number.")
    p.add_argument("where", nargs="+", metavar="LON LAT | CODE")
    p.add_argument("-s", "--scale", type=int, default=1000000,
                   help="scale denominator: 1000000, 500000, 250000, 200000, 100000, 50000, 25000, "
                        "10000, 5000, 2000, 1000 or 500 (default: 1000000)")
    p.add_argument("--json", action="store_true", help="print JSON instead of text")
    p.set_defaults(run=cmd_sheet)

    p = sub.add_parser("grid", help="sheet lines of a rectangle as GeoJSON",
                       description="Print the map sheet meridians and parallels crossing the rectangle as a "
                                   "GeoJSON FeatureCollection of LineStrings.")
    for name in ("north", "south", "west", "east"):
        p.add_argument(name, metavar=name.upper())
    p.add_argument("-z", "--zoom", type=int, default=0,
                   help="zoom level choosing the sheet size: 5 or less 1:1,000,000 ... 16 or more 1:500")
    p.set_defaults(run=cmd_grid)

    p = sub.add_parser("convert", help="convert coordinates between longitude/latitude and a projection",
                       description="Forward: LON LAT pairs to EASTING NORTHING; with --inverse the reverse. "
                                   "Pairs come from the arguments or, without them, from standard input "
                                   "(one pair per line, separated by blanks, commas or semicolons; blank lines "
                                   "and lines starting with '#' are skipped; standard input is converted in "
                                   "large blocks). "
                                   "Output: one 'a,b' line per pair. A line that cannot be converted writes "
                                   "nothing to the output: its line number and the reason go to standard error "
                                   "on one line, the following lines are still converted, and the exit status "
                                   "is 1.")
    p.add_argument("projection", choices=PROJECTIONS)
    p.add_argument("values", nargs="*", metavar="A B", help="coordinate pairs")
    p.add_argument("-i", "--inverse", action="store_true", help="projected to geographic")
    p.add_argument("--crs", type=int, default=2000,
                   help="ellipsoid: 1954, 1980, 1984 or 2000 (default: 2000)")
    p.add_argument("--central-meridian", type=float, default=None, metavar="DEG")
    p.add_argument("--origin-latitude", type=float, default=0.0, metavar="DEG")
    p.add_argument("--parallel1", type=float, default=20.0, metavar="DEG")
    p.add_argument("--parallel2", type=float, default=50.0, metavar="DEG")
    p.set_defaults(run=cmd_convert)
    return parser


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        return args.run(args)
    except UsageError as exc:
        parser.error(str(exc))
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        return 1
    except Exception as exc:
        subject = getattr(args, "file", None)
        error_line(subject, exc)
        return 1


if __name__ == "__main__":
    sys.exit(main())
