// What the files of the _tessarin module share: owned Python references and C handles, the capsules
// that carry handles to Python, the error frame, and the module functions of the method table.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <cstddef>
#include <exception>
#include <new>
#include <utility>

#include "vx/tessarin.h"

namespace tessarin::python {

// Thrown once a Python error has been set; the error frame turns it into a failure return.
struct Failure {};

// One owned reference of a Python object (or none).
class PyRef {
public:
    PyRef() noexcept = default;
    explicit PyRef(PyObject* object) noexcept : object_(object) {}
    PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    ~PyRef() { Py_XDECREF(object_); }

    PyObject* get() const noexcept { return object_; }
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

// A new reference, or Failure when the call that made it failed (with its Python error set).
inline PyRef checked(PyObject* object) {
    if (!object) throw Failure();
    return PyRef(object);
}

// One reference of a C handle, dropped with its release call.
template <class H, void (*Release)(H*)> class Owned {
public:
    Owned() noexcept = default;
    explicit Owned(H* handle) noexcept : handle_(handle) {}
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (handle_) Release(handle_);
    }

    H* get() const noexcept { return handle_; }
    // The output of a C call that makes a new handle.
    H** out() noexcept {
        if (handle_) Release(std::exchange(handle_, nullptr));
        return &handle_;
    }
    H* release() noexcept { return std::exchange(handle_, nullptr); }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

private:
    H* handle_ = nullptr;
};

using OwnedValue = Owned<CVarHandle, cVarRelease>;
using OwnedError = Owned<cError, cErrorRelease>;

// ---- capsules ----
inline constexpr const char* valueCapsule = "tessarin.cvar";
inline constexpr const char* runtimeCapsule = "tessarin.runtime";
inline constexpr const char* messengerCapsule = "tessarin.messenger";
inline constexpr const char* serverCapsule = "tessarin.server";

// A new capsule that owns the handle's reference (None for null). When no capsule can be made the
// handle is released and Failure thrown.
PyObject* wrapHandle(void* handle, const char* capsuleName);
inline PyObject* wrapValue(OwnedValue&& value) {
    return wrapHandle(value.release(), valueCapsule);
}
// The handle in a capsule of that name; Failure (with the capsule's ValueError) otherwise.
template <class H> H* handleOf(PyObject* capsule, const char* capsuleName) {
    void* handle = PyCapsule_GetPointer(capsule, capsuleName);
    if (!handle) throw Failure();
    return static_cast<H*>(handle);
}

// ---- errors ----
// The exception type tessarin.CError of the loaded module.
PyObject* errorType() noexcept;
// Sets a new tessarin.CError with that kind and message as the current exception.
void raiseKind(const char* kind, const char* message) noexcept;
// Sets a Python exception of that type and throws Failure.
[[noreturn]] void fail(PyObject* type, const char* message);
// Nothing for null; else raises the error as tessarin.CError, releases it and throws Failure.
void checkError(cError* error);
// A C error made of the current Python error, which is cleared. Needs the interpreter lock.
cError* reportCallbackFailure() noexcept;

// At the interpreter's exit CPython ends a thread that asks for the interpreter lock again with
// pthread_exit, whose unwinding must not reach a frame that cannot let it pass (std::terminate) nor
// run our cleanups without the lock. Such a thread is parked instead: it never touches Python again
// and ends with the process, which exits with the program's own status.
[[noreturn]] void parkForever() noexcept;

// Runs `body` in the error frame of a module function: a null return on any failure, with the
// Python error set.
template <class F> PyObject* guarded(F&& body) {
    try {
        return body();
    } catch (const Failure&) {
    } catch (const std::bad_alloc&) {
        raiseKind("CAllocationError", "allocation failed");
    } catch (const std::exception& e) {
        // The module's own code throws nothing of the framework's error family.
        raiseKind("CExternalError", e.what());
    } catch (...) {
        // The forced unwind of a thread that Python code inside the call ran into has no C++ type
        // (it carries no object, so it is not caught by type).
        if (!abi::__cxa_current_exception_type()) parkForever();
        raiseKind("CExternalError", "native binding failure");
    }
    return nullptr;
}

// Runs a C call that may block or call back with the interpreter lock released.
template <class F> cError* unlocked(F&& call) {
    PyThreadState* saved = PyEval_SaveThread();
    cError* error = call();
    try {
        PyEval_RestoreThread(saved);
    } catch (...) {
        // Only the forced unwind of the interpreter's exit comes out of the C call.
        parkForever();
    }
    return error;
}

// ---- UTF-8 bytes of a str ----
class Utf8 {
public:
    explicit Utf8(PyObject* text);
    const char* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }

private:
    PyRef bytes_;
    char* data_ = nullptr;
    size_t size_ = 0;
};

// ---- conversion ----
// A new value made of a Python object.
OwnedValue toValue(PyObject* object);
// A new Python object made of a value; values without a natural form go through `wrap`.
PyRef toPython(const CVarHandle* value, PyObject* wrap);

// ---- module functions ----
PyObject* valueFunction(PyObject* module, PyObject* object);
PyObject* nativeFunction(PyObject* module, PyObject* args);
PyObject* valueOpFunction(PyObject* module, PyObject* args);
PyObject* specialFunction(PyObject* module, PyObject* args);
PyObject* runtimeFunction(PyObject* module, PyObject* workers);
PyObject* networkFunction(PyObject* module, PyObject* args);
PyObject* callbacksFunction(PyObject* module, PyObject* args);
PyObject* networkOpFunction(PyObject* module, PyObject* args);
PyObject* identityFunction(PyObject* module, PyObject* capsule);
PyObject* drainFunction(PyObject* module, PyObject* unused);

// Registers with the interpreter's exit the end of Python work from C threads and, at the end of its
// finalisation, the wait for the handles it released.
void closeCallbacksAtExit();

} // namespace tessarin::python
