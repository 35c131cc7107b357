// The host's callbacks on messenger and server handles, and what their dispatchers share: the callback
// set that outlives a replacement while a dispatcher still uses it, and the stored callback error.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "capi/Handles.h"
#include "vx/tessarin.h"

namespace vx::capi {

// Shared by a handle and the dispatchers using it; the last reference calls release(context).
struct HandleCallbacks {
    HandleCallbacks(void* c, cMessageCallback m, cCloseCallback cl, cAdmissionCallback a) noexcept
        : context(c), message(m), close(cl), admission(a) {}
    HandleCallbacks(const HandleCallbacks&) = delete;
    HandleCallbacks& operator=(const HandleCallbacks&) = delete;
    ~HandleCallbacks() {
        if (release) release(context);
    }

    void* context;
    // Set only once the record is installed, so a record that never was is dropped without it.
    cReleaseCallback release = nullptr;
    cMessageCallback message;
    cCloseCallback close;
    cAdmissionCallback admission;
};

// Takes over an error handle that a callback returned and throws what it holds.
void rethrowCallbackError(cError* error);

// Installs `fresh` as the handle's callback set and returns the old one, to be dropped by the caller
// outside the handle's lock. The caller checks under the lock with `usable`.
template <class H, class Check>
std::shared_ptr<HandleCallbacks> swapCallbacks(H& handle, std::shared_ptr<HandleCallbacks>&& fresh,
                                               cReleaseCallback release, Check&& usable) {
    std::lock_guard lock(handle.stateMutex);
    usable();
    HandleCallbacks* installed = fresh.get();
    std::shared_ptr<HandleCallbacks> old = std::exchange(handle.callbacks, std::move(fresh));
    installed->release = release;
    return old;
}

template <class H> std::shared_ptr<HandleCallbacks> callbacksOf(H& handle) {
    std::lock_guard lock(handle.stateMutex);
    return handle.callbacks;
}

// Replaces the handle's stored callback error by `failure`.
template <class H> void storeCallbackError(H& handle, std::exception_ptr failure) noexcept {
    std::lock_guard lock(handle.stateMutex);
    std::swap(handle.callbackError, failure);
}

// A new error handle for the stored callback error, which leaves the handle; null when none.
template <class H> cError* takeCallbackError(H* handle, const char* nullMessage) noexcept {
    if (!handle) return guarded([&] { require(false, nullMessage); });
    std::exception_ptr error;
    {
        std::lock_guard lock(handle->stateMutex);
        error = std::exchange(handle->callbackError, nullptr);
    }
    return error ? newErrorHandle(std::move(error)) : nullptr;
}

// One reference of a handle, released through its C release call when the scope ends.
template <class H, void (*Release)(H*)> class HeldReference {
public:
    explicit HeldReference(H* handle) noexcept : handle_(handle) {}
    HeldReference(const HeldReference&) = delete;
    HeldReference& operator=(const HeldReference&) = delete;
    ~HeldReference() { Release(handle_); }
    H* get() const noexcept { return handle_; }

private:
    H* handle_;
};

using HeldValue = HeldReference<CVarHandle, cVarRelease>;

} // namespace vx::capi
