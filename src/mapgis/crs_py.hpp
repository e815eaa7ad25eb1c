// MapGisFile.getCrs: the coordinate reference of the file as a dictionary.
#pragma once

#include <Python.h>

#include "mapgis/crs.hpp"

namespace vz::py::mapgis {

PyObject* get_crs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Its method-table entry.
PyMethodDef get_crs_method();
// The CRS fields of the header of the file at `path` (a str).
vz::mapgis::CrsFields read_crs_fields(PyObject* path);

}  // namespace vz::py::mapgis
