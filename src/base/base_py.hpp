// Bindings of the shared base classes: Messenger and TarnisBase.
#pragma once

#include <Python.h>

#include "capi/args.hpp"
#include "capi/error.hpp"
#include "capi/ref.hpp"
#include "capi/types.hpp"
#include "capi/values.hpp"

namespace vz::py {

// Creates Messenger (deriving from object) and binds it in the module.
Ref add_messenger_class(PyObject* module);
// Creates TarnisBase (deriving from Messenger) and binds it in the module.
Ref add_tarnis_base_class(PyObject* module, PyObject* messenger);

// The text without the trailing characters that str.rstrip() removes.
Ref strip_trailing_space(Ref text);

// tp_init of classes whose constructor takes no arguments besides self:
// runs the base constructors (the messenger's state) and nothing else.
int init_without_arguments(PyObject* self, PyObject* args, PyObject* kwargs);

}  // namespace vz::py
