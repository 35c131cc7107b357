// Callbacks: Python handlers of messengers and servers called from the runtime's worker threads with
// the interpreter lock taken, and the end of that work, and of module calls on daemon threads, when
// the interpreter exits.
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "Module.h"

namespace tessarin::python {

namespace {

// The two handlers of one registration, each a callable or None, with a strong reference each.
struct CallbackContext {
    PyObject* first;
    PyObject* second;
};

// Admits C threads into Python work until the interpreter exits. The exit handler closes it and
// waits for the threads inside; after that no C thread touches the interpreter.
class PythonGate {
public:
    bool enter() {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        ++inside_;
        return true;
    }
    void leave() {
        std::lock_guard lock(mutex_);
        if (--inside_ == 0) left_.notify_all();
    }
    void close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        left_.wait(lock, [&] { return inside_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable left_;
    int inside_ = 0;
    bool closed_ = false;
};

// Never destroyed: C threads may ask it until the process ends.
PythonGate& gate() {
    static PythonGate* const instance = new PythonGate;
    return *instance;
}

class InsidePython {
public:
    InsidePython() : open_(gate().enter()) {}
    InsidePython(const InsidePython&) = delete;
    InsidePython& operator=(const InsidePython&) = delete;
    ~InsidePython() {
        if (open_) gate().leave();
    }
    bool open() const noexcept { return open_; }

private:
    bool open_;
};

// Calls the handler with capsules of its own references of the messenger and the value; the
// result's truth goes to `flag`.
cError* runHandler(PyObject* handler, CMessengerHandle* messenger, CVarHandle* value, int* flag) {
    try {
        cMessengerRetain(messenger);
        const PyRef messengerObject = checked(wrapHandle(messenger, messengerCapsule));
        PyRef valueObject;
        if (value) {
            cVarRetain(value);
            valueObject = checked(wrapHandle(value, valueCapsule));
        }
        const PyRef result =
            checked(PyObject_CallFunctionObjArgs(handler, messengerObject.get(), valueObject.get(), nullptr));
        if (flag) {
            const int truth = PyObject_IsTrue(result.get());
            if (truth < 0) throw Failure();
            *flag = truth;
        }
        return nullptr;
    } catch (const Failure&) {
        return reportCallbackFailure();
    } catch (...) {
        PyErr_SetString(PyExc_MemoryError, "allocation failed");
        return reportCallbackFailure();
    }
}

// The thread state that the interpreter made for a C thread at its first callback, kept for the
// thread's later callbacks (making and freeing one each time maps and unmaps its frame stack). It is
// given back when the thread ends, unless the interpreter has exited by then.
class KeptThreadState {
public:
    KeptThreadState() = default;
    KeptThreadState(const KeptThreadState&) = delete;
    KeptThreadState& operator=(const KeptThreadState&) = delete;
    ~KeptThreadState() {
        if (!state_) return;
        const InsidePython inside;
        if (!inside.open()) return;
        PyEval_RestoreThread(state_);
        // The last hold of the thread's state: it is cleared and deleted, and the lock released.
        PyGILState_Release(PyGILState_UNLOCKED);
    }
    // With the interpreter lock held by a state made for this thread: keeps that state and releases
    // the lock.
    void keep() noexcept { state_ = PyEval_SaveThread(); }

private:
    PyThreadState* state_ = nullptr;
};

thread_local KeptThreadState keptThreadState;

cError* callHandler(PyObject* handler, CMessengerHandle* messenger, CVarHandle* value, int* flag) noexcept {
    const InsidePython inside;
    if (!inside.open()) {
        if (flag) *flag = 0;
        return nullptr;
    }
    const bool fresh = PyGILState_GetThisThreadState() == nullptr;
    const PyGILState_STATE lock = PyGILState_Ensure();
    cError* failure = nullptr;
    if (handler == Py_None) {
        if (flag) *flag = 0;
    } else {
        failure = runHandler(handler, messenger, value, flag);
    }
    if (fresh)
        keptThreadState.keep();
    else
        PyGILState_Release(lock);
    return failure;
}

// A message of a messenger, or the first message of a connection to a server.
cError* messageTrampoline(void* context, CMessengerHandle* messenger, CVarHandle* value, int* flag) {
    return callHandler(static_cast<CallbackContext*>(context)->first, messenger, value, flag);
}

cError* closeTrampoline(void* context, CMessengerHandle* messenger) {
    return callHandler(static_cast<CallbackContext*>(context)->second, messenger, nullptr, nullptr);
}

// After the interpreter's exit the references are left: there is no Python to drop them in.
void releaseContext(void* opaque) {
    const std::unique_ptr<CallbackContext> context(static_cast<CallbackContext*>(opaque));
    const InsidePython inside;
    if (!inside.open()) return;
    const PyGILState_STATE lock = PyGILState_Ensure();
    Py_XDECREF(context->first);
    Py_XDECREF(context->second);
    PyGILState_Release(lock);
}

bool callableOrNone(PyObject* object) {
    return object == Py_None || PyCallable_Check(object);
}

PyObject* closeGate(PyObject*, PyObject*) {
    Py_BEGIN_ALLOW_THREADS gate().close();
    Py_END_ALLOW_THREADS Py_RETURN_NONE;
}

PyMethodDef closeGateMethod = {"_tessarin_exit", closeGate, METH_NOARGS, nullptr};

// Runs at the very end of the interpreter's finalisation, once Python has released its handles: waits
// until the library has disposed of them, so that no worker thread still runs while the process
// exits and its static objects are destroyed.
void drainAtFinalisation() {
    cErrorRelease(cTessarinDrain());
}

} // namespace

void parkForever() noexcept {
    for (;;)
        ::pause();
}

PyObject* callbacksFunction(PyObject*, PyObject* args) {
    return guarded([&]() -> PyObject* {
        PyObject* target = nullptr;
        PyObject* first = nullptr;
        PyObject* second = Py_None;
        if (!PyArg_ParseTuple(args, "OO|O", &target, &first, &second)) return nullptr;
        if (!callableOrNone(first) || !callableOrNone(second))
            fail(PyExc_TypeError, "callback must be callable or None");
        const bool messenger = PyCapsule_IsValid(target, messengerCapsule);
        CMessengerHandle* messengerHandle =
            messenger ? handleOf<CMessengerHandle>(target, messengerCapsule) : nullptr;
        CServerHandle* serverHandle = messenger ? nullptr : handleOf<CServerHandle>(target, serverCapsule);
        auto* context = new CallbackContext{first, second};
        Py_INCREF(first);
        Py_INCREF(second);
        cError* error = unlocked([&] {
            return messenger ? cMessengerCallbacks(messengerHandle, context, messageTrampoline,
                                                   closeTrampoline, releaseContext)
                             : cServerCallback(serverHandle, context, messageTrampoline, releaseContext);
        });
        if (error) {
            Py_DECREF(first);
            Py_DECREF(second);
            delete context;
            checkError(error);
        }
        Py_RETURN_NONE;
    });
}

void closeCallbacksAtExit() {
    const PyRef atexit = checked(PyImport_ImportModule("atexit"));
    const PyRef handler = checked(PyCFunction_New(&closeGateMethod, nullptr));
    const PyRef registered = checked(PyObject_CallMethod(atexit.get(), "register", "O", handler.get()));
    static const bool drainRegistered = Py_AtExit(drainAtFinalisation) == 0;
    (void)drainRegistered;
}

} // namespace tessarin::python
