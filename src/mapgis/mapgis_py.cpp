// MapGIS reader bindings (class frames; operations land with the subsystem).
#include "base/base_py.hpp"
#include "module.hpp"

namespace vz::py {

void add_mapgis_classes(PyObject* module, PyObject* tarnis_base) {
    static const ClassSpec project{"vuzoduvo.MapGisProject",
                                   "MapGisProject()\n--\n\n读取 MapGIS 工程文件（MPJ）：工程描述与文件列表。",
                                   nullptr, init_without_arguments};
    static const ClassSpec colors{"vuzoduvo.MapGisColorLib",
                                  "MapGisColorLib()\n--\n\n读取 MapGIS 颜色库（Pcolor.lib）：颜色号转为 CMYK、RGB 与十六进制颜色。",
                                  nullptr, init_without_arguments};
    static const ClassSpec file{"vuzoduvo.MapGisFile",
                                "MapGisFile()\n--\n\n读取 MapGIS 点、线、面文件（WT、WL、WP）：文件头、几何、样式与属性，导出 GeoJSON。",
                                nullptr, init_without_arguments};
    make_class(module, tarnis_base, project);
    make_class(module, tarnis_base, colors);
    make_class(module, tarnis_base, file);
}

}  // namespace vz::py
