// MapGisFile.getCrs: the coordinate reference of the file as a dictionary.
#pragma once

#include <Python.h>

namespace vz::py::mapgis {

PyObject* get_crs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
// Its method-table entry.
PyMethodDef get_crs_method();

}  // namespace vz::py::mapgis
