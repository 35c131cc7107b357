// The module's entry: the interpreter and interface checks, the module object with its state and the
// exception type, and the method table.
#include <stdexcept>

#include "Module.h"
#include "ModuleState.h"

namespace tessarin::python {

namespace {

constexpr int moduleApiVersion = 3;

int traverseModule(PyObject* module, visitproc visit, void* arg) {
    if (ModuleState* state = stateOf(module)) Py_VISIT(state->errorType);
    return 0;
}

int clearModule(PyObject* module) {
    if (ModuleState* state = stateOf(module)) Py_CLEAR(state->errorType);
    return 0;
}

PyMethodDef methods[] = {
    {"value", valueFunction, METH_O, nullptr},
    {"native", nativeFunction, METH_VARARGS, nullptr},
    {"value_op", valueOpFunction, METH_VARARGS, nullptr},
    {"special", specialFunction, METH_VARARGS, nullptr},
    {"runtime", runtimeFunction, METH_O, nullptr},
    {"network", networkFunction, METH_VARARGS, nullptr},
    {"callbacks", callbacksFunction, METH_VARARGS, nullptr},
    {"network_op", networkOpFunction, METH_VARARGS, nullptr},
    {"identity", identityFunction, METH_O, nullptr},
    {"drain", drainFunction, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* createModule() {
    PyRef module = checked(PyModule_Create2(&moduleDefinition, moduleApiVersion));
    ModuleState* state = stateOf(module.get());
    if (!state) throw Failure();
    state->errorType = PyErr_NewException("tessarin.CError", nullptr, nullptr);
    if (!state->errorType) throw Failure();
    Py_INCREF(state->errorType);
    if (PyModule_AddObject(module.get(), "CError", state->errorType) < 0) {
        Py_DECREF(state->errorType);
        throw Failure();
    }
    closeCallbacksAtExit();
    return module.release();
}

} // namespace

PyModuleDef moduleDefinition = {
    PyModuleDef_HEAD_INIT, "_tessarin", nullptr, sizeof(ModuleState), methods, nullptr,
    traverseModule,        clearModule, nullptr,
};

ModuleState* stateOf(PyObject* module) noexcept {
    return static_cast<ModuleState*>(PyModule_GetState(module));
}

} // namespace tessarin::python

PyMODINIT_FUNC PyInit__tessarin(void) {
    using namespace tessarin::python;
    if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) {
        PyErr_SetString(PyExc_ImportError, "Tessarin currently requires the main Python interpreter");
        return nullptr;
    }
    if (cTessarinABIVersion() != 1) {
        PyErr_SetString(PyExc_ImportError, "incompatible libtessarin C ABI");
        return nullptr;
    }
    try {
        return createModule();
    } catch (const Failure&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "native binding failure");
    }
    return nullptr;
}
