// MapGisFile.getCrs: the coordinate reference of the file as a dictionary.
#pragma once

#include <Python.h>

namespace vz::py::mapgis {

PyObject* get_crs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const char kGetCrsDoc[];

}  // namespace vz::py::mapgis
