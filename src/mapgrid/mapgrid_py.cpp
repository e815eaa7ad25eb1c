// MapGrid binding (class frame; operations land with the subsystem).
#include "base/base_py.hpp"
#include "module.hpp"

namespace vz::py {

void add_mapgrid_class(PyObject* module, PyObject* tarnis_base) {
    static const ClassSpec spec{"vuzoduvo.MapGrid",
                                "MapGrid()\n--\n\n"
                                "国家基本比例尺地形图分幅与编号（GB/T 13989-2012）：由经纬度求图号、解析图号、枚举图幅格网。",
                                nullptr, init_without_arguments};
    make_class(module, tarnis_base, spec);
}

}  // namespace vz::py
