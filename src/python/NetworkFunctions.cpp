// The module functions on runtimes, messengers and servers: runtime, network, network_op, identity
// and drain. Every C call that may block or call back runs with the interpreter lock released.
#include "Module.h"

namespace tessarin::python {

namespace {

enum ServerOp { listen, closeServer, serverCallbackError };
enum MessengerOp {
    connect,
    closeMessenger,
    connected,
    send,
    sendNow,
    reply,
    call,
    receive,
    session,
    setSession,
    messengerCallbackError,
};

int portOf(PyObject* number) {
    const long port = PyLong_AsLong(number);
    if (port == -1 && PyErr_Occurred()) throw Failure();
    if (static_cast<unsigned long>(port) > 65535) fail(PyExc_ValueError, "port out of range");
    return static_cast<int>(port);
}

// Raises the error a failed callback left, if any.
PyObject* takeCallbackError(cError* error) {
    checkError(error);
    Py_RETURN_NONE;
}

PyObject* serverOp(CServerHandle* server, int op, PyObject* a) {
    switch (op) {
    case listen: {
        const int port = portOf(a);
        checkError(unlocked([&] { return cServerListen(server, port); }));
        Py_RETURN_NONE;
    }
    case closeServer: checkError(unlocked([&] { return cServerClose(server); })); Py_RETURN_NONE;
    case serverCallbackError: return takeCallbackError(cServerCallbackError(server));
    default: fail(PyExc_ValueError, "invalid server operation");
    }
}

// The value to send: the handle of an object's "_handle" value capsule itself (one reference held
// for the call), else the conversion of the object.
OwnedValue outgoing(PyObject* object) {
    // The natural forms have no such attribute: asking would raise and clear an AttributeError.
    if (object == Py_None || PyDict_CheckExact(object) || PyList_CheckExact(object) ||
        PyTuple_CheckExact(object) || PyUnicode_CheckExact(object) || PyLong_CheckExact(object) ||
        PyFloat_CheckExact(object) || PyBytes_CheckExact(object))
        return toValue(object);
    const PyRef handle(PyObject_GetAttrString(object, "_handle"));
    if (handle && PyCapsule_IsValid(handle.get(), valueCapsule)) {
        CVarHandle* value = handleOf<CVarHandle>(handle.get(), valueCapsule);
        cVarRetain(value);
        return OwnedValue(value);
    }
    PyErr_Clear();
    return toValue(object);
}

PyObject* messengerOp(CMessengerHandle* messenger, int op, PyObject* a, PyObject* b) {
    switch (op) {
    case connect: {
        const Utf8 host(a);
        const int port = portOf(b);
        int result = 0;
        checkError(
            unlocked([&] { return cMessengerConnect(messenger, host.data(), host.size(), port, &result); }));
        return PyBool_FromLong(result);
    }
    case closeMessenger: checkError(unlocked([&] { return cMessengerClose(messenger); })); Py_RETURN_NONE;
    case connected: {
        int result = 0;
        checkError(unlocked([&] { return cMessengerConnected(messenger, &result); }));
        return PyBool_FromLong(result);
    }
    case send:
    case sendNow:
    case reply: {
        const OwnedValue value = outgoing(a);
        const int mode = op == send ? cSendQueued : op == sendNow ? cSendNow : cSendReply;
        checkError(unlocked([&] { return cMessengerSend(messenger, value.get(), mode); }));
        Py_RETURN_NONE;
    }
    case call: {
        const OwnedValue request = outgoing(a);
        OwnedValue answer;
        checkError(unlocked([&] { return cMessengerCall(messenger, request.get(), answer.out()); }));
        return wrapValue(std::move(answer));
    }
    case receive: {
        double timeout = -1;
        if (a != Py_None) {
            timeout = PyFloat_AsDouble(a);
            if (timeout == -1.0 && PyErr_Occurred()) throw Failure();
        }
        OwnedValue received;
        checkError(unlocked([&] { return cMessengerReceive(messenger, received.out(), timeout); }));
        return wrapValue(std::move(received));
    }
    case session: {
        OwnedValue copy;
        checkError(unlocked([&] { return cMessengerSession(messenger, copy.out()); }));
        return wrapValue(std::move(copy));
    }
    case setSession: {
        const OwnedValue value = toValue(a);
        checkError(unlocked([&] { return cMessengerSetSession(messenger, value.get()); }));
        Py_RETURN_NONE;
    }
    case messengerCallbackError: return takeCallbackError(cMessengerCallbackError(messenger));
    default: fail(PyExc_ValueError, "invalid messenger operation");
    }
}

} // namespace

PyObject* runtimeFunction(PyObject*, PyObject* workers) {
    return guarded([&] {
        const size_t count = PyLong_AsSize_t(workers);
        if (count == static_cast<size_t>(-1) && PyErr_Occurred()) throw Failure();
        CRuntimeHandle* runtime = nullptr;
        checkError(unlocked([&] { return cRuntimeCreate(count, &runtime); }));
        return wrapHandle(runtime, runtimeCapsule);
    });
}

PyObject* networkFunction(PyObject*, PyObject* args) {
    return guarded([&]() -> PyObject* {
        PyObject* capsule = nullptr;
        int server = 0;
        if (!PyArg_ParseTuple(args, "Oi", &capsule, &server)) return nullptr;
        CRuntimeHandle* runtime = handleOf<CRuntimeHandle>(capsule, runtimeCapsule);
        if (server) {
            CServerHandle* created = nullptr;
            checkError(unlocked([&] { return cServerCreate(runtime, &created); }));
            return wrapHandle(created, serverCapsule);
        }
        CMessengerHandle* created = nullptr;
        checkError(unlocked([&] { return cMessengerCreate(runtime, &created); }));
        return wrapHandle(created, messengerCapsule);
    });
}

PyObject* networkOpFunction(PyObject*, PyObject* args) {
    return guarded([&]() -> PyObject* {
        PyObject* capsule = nullptr;
        int op = 0;
        PyObject* a = Py_None;
        PyObject* b = Py_None;
        if (!PyArg_ParseTuple(args, "Oi|OO", &capsule, &op, &a, &b)) return nullptr;
        if (PyCapsule_IsValid(capsule, serverCapsule))
            return serverOp(handleOf<CServerHandle>(capsule, serverCapsule), op, a);
        return messengerOp(handleOf<CMessengerHandle>(capsule, messengerCapsule), op, a, b);
    });
}

PyObject* identityFunction(PyObject*, PyObject* capsule) {
    return guarded([&]() -> PyObject* {
        const char* name = PyCapsule_GetName(capsule);
        if (!name && PyErr_Occurred()) return nullptr;
        return PyLong_FromVoidPtr(handleOf<void>(capsule, name));
    });
}

PyObject* drainFunction(PyObject*, PyObject*) {
    return guarded([] {
        checkError(unlocked([] { return cTessarinDrain(); }));
        Py_RETURN_NONE;
    });
}

} // namespace tessarin::python
