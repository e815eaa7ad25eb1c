// Module frame of vuzoduvo: initialisation, module attributes in their order,
// the bound standard modules, the class tree, and the rules that the module is
// initialised once per process and into one interpreter only (its classes and
// cached objects are process-wide).
#include <Python.h>

#include <cstdint>

#include "base/base_py.hpp"
#include "capi/generator.hpp"
#include "module.hpp"

namespace vz::py {
namespace {

PyObject* the_module = nullptr;          // the one initialised module (borrowed; kept alive by sys.modules)
std::int64_t main_interpreter_id = -1;   // the interpreter the module belongs to

void bind_standard_modules(PyObject* module) {
    for (const char* name : {"os", "re", "sys", "json", "math", "time", "struct"}) {
        Ref m = Ref::check(PyImport_ImportModule(name));
        check(PyModule_AddObjectRef(module, name, m.get()));
    }
    Ref dataclasses = Ref::check(PyImport_ImportModule("dataclasses"));
    Ref dataclass = Ref::check(PyObject_GetAttrString(dataclasses.get(), "dataclass"));
    check(PyModule_AddObjectRef(module, "dataclass", dataclass.get()));
    Ref typing = Ref::check(PyImport_ImportModule("typing"));
    for (const char* name : {"Callable", "Any", "Iterator", "Union"}) {
        Ref v = Ref::check(PyObject_GetAttrString(typing.get(), name));
        check(PyModule_AddObjectRef(module, name, v.get()));
    }
}

void set_module_attributes(PyObject* module) {
    check(PyModule_AddStringConstant(module, "__version__", "2025.9.10"));
    check(PyModule_AddStringConstant(module, "__author__", "vuzoduvo developers"));
    check(PyModule_AddStringConstant(module, "__copyright__", "Copyright (c) 2025-2026 vuzoduvo developers"));
    Ref all = Ref::check(Py_BuildValue("[sssssss]", "Messenger", "MapGisProject", "MapGisColorLib", "MapGisFile",
                                       "Projection", "MapGrid", "Geometry"));
    check(PyModule_AddObjectRef(module, "__all__", all.get()));
}

void exec_module(PyObject* module) {
    set_module_attributes(module);
    bind_standard_modules(module);
    init_generator_type(module);
    Ref messenger = add_messenger_class(module);
    Ref base = add_tarnis_base_class(module, messenger.get());
    add_mapgis_classes(module, base.get());
    add_projection_class(module, base.get());
    add_mapgrid_class(module, base.get());
    add_geometry_class(module, base.get());

    // The module also answers to its qualified name, the prefix of the names
    // that its operations show in tracebacks.
    PyObject* modules = check_borrowed(PyImport_GetModuleDict());
    Ref key = Ref::check(PyUnicode_FromString("src.vuzoduvo"));
    if (!check(PyDict_Contains(modules, key.get()))) check(PyDict_SetItem(modules, key.get(), module));
}

PyObject* module_create(PyObject* module_spec, PyModuleDef*) {
    return guard(nullptr, [&]() -> PyObject* {
        std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
        if (id == -1) throw_error_set();
        if (main_interpreter_id == -1) {
            main_interpreter_id = id;
        } else if (main_interpreter_id != id) {
            raise(PyExc_ImportError,
                  "Interpreter change detected - this module can only be loaded into one interpreter per process.");
        }
        // Importing again (after removal from sys.modules) yields the module
        // that already exists: its classes are process-wide.
        if (the_module) return Py_NewRef(the_module);
        Ref name = Ref::check(PyObject_GetAttrString(module_spec, "name"));
        return Ref::check(PyModule_NewObject(name.get())).release();
    });
}

int module_exec(PyObject* module) {
    if (the_module) {
        if (the_module == module) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'tarnispy' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    return guard_as<int>(nullptr, -1, [&] {
        exec_module(module);
        the_module = module;
        return 0;
    });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(module_create)},
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
#if PY_VERSION_HEX >= 0x030C0000
    // Let other interpreters reach our own check, which refuses them with the
    // module's message.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
#endif
#if PY_VERSION_HEX >= 0x030D0000
    {Py_mod_gil, Py_MOD_GIL_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "vuzoduvo",
    "vuzoduvo：地学 GIS 工具包。\n\n"
    "读取 MapGIS 点、线、面文件、颜色库与工程文件并导出 GeoJSON；在经纬度与高斯－克吕格、\n"
    "Web 墨卡托、Albers、Lambert 投影之间换算坐标；计算大地线距离；计算、解析与枚举\n"
    "国家基本比例尺地形图图号；读写自由坐标文本、WKT 与 GeoJSON 几何。",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace vz::py

PyMODINIT_FUNC PyInit_vuzoduvo(void) { return PyModuleDef_Init(&vz::py::module_def); }
