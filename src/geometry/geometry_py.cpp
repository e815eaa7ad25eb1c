// Geometry binding (class frame; operations land with the subsystem).
#include "base/base_py.hpp"
#include "module.hpp"

namespace vz::py {

void add_geometry_class(PyObject* module, PyObject* tarnis_base) {
    static const ClassSpec spec{"vuzoduvo.Geometry",
                                "Geometry()\n--\n\n"
                                "几何对象：把自由坐标文本、WKT、GeoJSON、列表与字典读成 GeoJSON 几何，并输出为 GeoJSON 或 WKT。",
                                nullptr, init_without_arguments};
    make_class(module, tarnis_base, spec);
}

}  // namespace vz::py
