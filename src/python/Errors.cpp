// Errors: C errors raised as tessarin.CError with their kind and causes, the module's own failures,
// and Python failures of callbacks turned back into C errors.
#include "Module.h"
#include "ModuleState.h"

namespace tessarin::python {

namespace {

constexpr const char callbackFailed[] = "Python callback failed";

// A new tessarin.CError instance with that message and kind.
PyRef newError(const char* kind, const char* message) {
    PyRef instance = checked(PyObject_CallFunction(errorType(), "s", message));
    const PyRef kindText = checked(PyUnicode_FromString(kind));
    if (PyObject_SetAttrString(instance.get(), "kind", kindText.get()) < 0) throw Failure();
    return instance;
}

// The error and its causes as tessarin.CError instances, the cause of each as its __cause__.
PyRef errorToException(const cError* error) {
    PyRef instance = newError(cErrorType(error), cErrorMessage(error));
    const OwnedError cause(cErrorCause(error));
    if (cause) PyException_SetCause(instance.get(), errorToException(cause.get()).release());
    return instance;
}

} // namespace

PyObject* errorType() noexcept {
    PyObject* module = PyState_FindModule(&moduleDefinition);
    ModuleState* state = module ? stateOf(module) : nullptr;
    return state && state->errorType ? state->errorType : PyExc_RuntimeError;
}

void raiseKind(const char* kind, const char* message) noexcept {
    try {
        const PyRef instance = newError(kind, message);
        PyErr_SetObject(errorType(), instance.get());
    } catch (const Failure&) {
        // The error of making the instance stands.
    }
}

void fail(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw Failure();
}

void checkError(cError* error) {
    if (!error) return;
    const OwnedError held(error);
    const PyRef instance = errorToException(error);
    PyErr_SetObject(errorType(), instance.get());
    throw Failure();
}

cError* reportCallbackFailure() noexcept {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    const PyRef heldType(type), heldValue(value), heldTraceback(traceback);
    if (value) {
        const PyRef text(PyObject_Str(value));
        const PyRef bytes(text ? PyUnicode_AsUTF8String(text.get()) : nullptr);
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (bytes && PyBytes_AsStringAndSize(bytes.get(), &data, &size) == 0)
            return cErrorCreate(data, static_cast<size_t>(size));
    }
    PyErr_Clear();
    return cErrorCreate(callbackFailed, sizeof callbackFailed - 1);
}

Utf8::Utf8(PyObject* text) : bytes_(checked(PyUnicode_AsUTF8String(text))) {
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes_.get(), &data_, &size) < 0) throw Failure();
    size_ = static_cast<size_t>(size);
}

} // namespace tessarin::python
