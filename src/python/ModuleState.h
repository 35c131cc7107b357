// The module's definition and its per-module state.
#pragma once

#include "Module.h"

namespace tessarin::python {

struct ModuleState {
    // tessarin.CError, also the module attribute "CError".
    PyObject* errorType;
};

extern PyModuleDef moduleDefinition;

ModuleState* stateOf(PyObject* module) noexcept;

} // namespace tessarin::python
