// Class-creation hooks of the subsystems, called by module initialisation in the
// module's class order. Each creates its classes deriving from TarnisBase and
// binds them as module attributes.
#pragma once

#include <Python.h>

namespace vz::py {

// MapGisProject, MapGisColorLib, MapGisFile (in this order).
void add_mapgis_classes(PyObject* module, PyObject* tarnis_base);
// Projection (with Projection.CRS and Projection.datum).
void add_projection_class(PyObject* module, PyObject* tarnis_base);
// MapGrid.
void add_mapgrid_class(PyObject* module, PyObject* tarnis_base);
// Geometry.
void add_geometry_class(PyObject* module, PyObject* tarnis_base);

}  // namespace vz::py
