"""MapGIS files into one GeoPackage: the whole export, file by file.

Each file becomes one feature table through `MapGisFile.saveAsGeoPackage`
(one transaction per table). The GeoPackage is written under a temporary name
in the output's folder and renamed over the output only once every file has
been tried and at least one table was written, so an existing output is
replaced only by a complete new one (created, like every output, with the
umask's permissions).
"""
import os

import vuzoduvo
from vuzoduvo_output import new_temporary


def _remove(path):
    for name in (path, path + "-journal"):
        try:
            os.unlink(name)
        except FileNotFoundError:
            pass


def export_geopackage(files, output, color_lib=None, encoding="GB2312", *, on_file=None, on_error=None,
                      georeference=None):
    """Writes the MapGIS files (paths, in order) as the tables of the GeoPackage `output`.

    on_file(path, reader) is called before each file is written (to subscribe to
    its progress) and may return a callable that receives the table name once the
    file is written; on_error(path, exc) receives each file that failed (the
    others are still written). A georeference from `MapGisFile.fitSheet` is set
    on every file in paper coordinates. Returns the list of (path, table) written.
    """
    temp = new_temporary(output)
    written = []
    try:
        for path in files:
            try:
                reader = vuzoduvo.MapGisFile(path, color_lib, encoding)
                if georeference is not None:
                    import vuzoduvo_sheet
                    vuzoduvo_sheet.apply(reader, georeference)
                done = on_file(path, reader) if on_file else None
                table = reader.saveAsGeoPackage(temp)
            except Exception as exc:
                if on_error is None:
                    raise
                on_error(path, exc)
                continue
            written.append((path, table))
            if done:
                done(table)
        if written:
            os.replace(temp, output)
    finally:
        _remove(temp)
    return written
