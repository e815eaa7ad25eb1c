"""Paper files georeferenced by their sheet number, for the command and the preview.

`MapGisFile.fitSheet` finds the paper → ground transform once from all the
files given (a project's members included); `apply` sets it on each file that
holds paper coordinates and leaves files already in ground coordinates as
they are.
"""
import vuzoduvo

DATUMS = (1954, 1980, 1984, 2000)


def fit_files(readers, sheet, datum=None):
    """The georeference of sheet `sheet` from the MapGisFile objects `readers` (ValueError when it cannot be)."""
    return vuzoduvo.MapGisFile.fitSheet(list(readers), sheet, datum)


def is_ground(reader):
    crs = reader.getCrs() or {}
    return bool(crs.get("known")) and not crs.get("georeference")


def apply(reader, georeference):
    """Sets the georeference on a paper file; a file in ground coordinates keeps its own."""
    if georeference is not None and not is_ground(reader):
        reader.setGeoreference(georeference)
    return reader


def summary_lines(fit):
    """What the fit is, in a few lines: sheet, ground CRS, where the frame was found."""
    b = fit["boundary"]
    crs = f"{fit['name']} (EPSG:{fit['epsg']})" if fit.get("epsg") else f"{fit['name']} (no EPSG code)"
    lines = [f"sheet:     {fit['sheet']} at 1:{fit['scale']}, {b['west']:.6f}–{b['east']:.6f}° E, "
             f"{b['south']:.6f}–{b['north']:.6f}° N",
             f"ground:    {crs}"]
    if fit.get("residual") is not None:
        found = sum(1 for c in fit["paperCorners"] if c is not None)
        lines.append(f"frame:     {found} corners in {', '.join(fit['frameFiles'])} "
                     f"({'turned' if fit['turned'] else 'not turned'}), residual {fit['residual']:.3f} mm")
    else:
        lines.append("frame:     standard layout (no file holds the frame)")
    return lines
