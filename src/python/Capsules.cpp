// Capsules: each owns one reference of a C handle and releases it by the kind its name tells.
#include <cstring>

#include "Module.h"

namespace tessarin::python {

namespace {

// Names are compared by their text, not their address. A name that matches none of the four kinds
// releases nothing.
void releaseHandle(void* handle, const char* capsuleName) noexcept {
    if (!capsuleName) return;
    if (std::strcmp(capsuleName, valueCapsule) == 0)
        cVarRelease(static_cast<CVarHandle*>(handle));
    else if (std::strcmp(capsuleName, runtimeCapsule) == 0)
        cRuntimeRelease(static_cast<CRuntimeHandle*>(handle));
    else if (std::strcmp(capsuleName, messengerCapsule) == 0)
        cMessengerRelease(static_cast<CMessengerHandle*>(handle));
    else if (std::strcmp(capsuleName, serverCapsule) == 0)
        cServerRelease(static_cast<CServerHandle*>(handle));
}

void destroyCapsule(PyObject* capsule) {
    const char* name = PyCapsule_GetName(capsule);
    void* handle = PyCapsule_GetPointer(capsule, name);
    if (!handle) {
        // PyCapsule_GetPointer sets an exception when it fails, and a destructor must not leave
        // one behind for unrelated code.
        PyErr_Clear();
        return;
    }
    releaseHandle(handle, name);
}

} // namespace

// Takes over the caller's reference in every case: the capsule holds it, or it is released here
// before the throw, so the caller must not release it again. A null handle becomes None.
PyObject* wrapHandle(void* handle, const char* capsuleName) {
    if (!handle) Py_RETURN_NONE;
    PyObject* capsule = PyCapsule_New(handle, capsuleName, destroyCapsule);
    if (!capsule) {
        releaseHandle(handle, capsuleName);
        throw Failure();
    }
    return capsule;
}

} // namespace tessarin::python
