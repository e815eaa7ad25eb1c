// Projection binding (class frame; operations land with the subsystem).
#include "base/base_py.hpp"
#include "module.hpp"

namespace vz::py {

void add_projection_class(PyObject* module, PyObject* tarnis_base) {
    static const ClassSpec spec{"vuzoduvo.Projection",
                                "Projection()\n--\n\n"
                                "坐标投影：参考椭球、角度换算、投影带、高斯－克吕格、Web 墨卡托、Albers、Lambert 投影与大地线距离。",
                                nullptr, init_without_arguments};
    make_class(module, tarnis_base, spec);
}

}  // namespace vz::py
