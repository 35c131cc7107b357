// What every call of the C interface shares: the error and value handles, the catch-all that turns
// any failure into an error handle, and the argument checks.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>

#include "vx/cvar.h"
#include "vx/tessarin.h"

// One captured error; an empty pointer stands for an allocation failure.
struct cError {
    std::exception_ptr error;
};

struct CVarHandle {
    explicit CVarHandle(vx::cvar&& v) noexcept : value(std::move(v)) {}

    std::atomic<int64_t> count{1};
    mutable std::mutex mutex;
    vx::cvar value;
};

namespace vx::capi {

// The messages of the argument checks.
namespace check {
inline constexpr const char* nullOutput = "null output pointer";
inline constexpr const char* nullValue = "null value handle";
inline constexpr const char* nullValueOrOutput = "null value or output pointer";
inline constexpr const char* nullText = "null text pointer";
inline constexpr const char* nullBytes = "null byte pointer";
inline constexpr const char* nullRuntimeOutput = "null runtime output";
inline constexpr const char* nullRuntime = "null runtime handle";
inline constexpr const char* nullMessengerOutput = "null messenger output";
inline constexpr const char* nullMessenger = "null messenger handle";
inline constexpr const char* nullConnectOutput = "null connect output";
inline constexpr const char* nullConnectedOutput = "null connected output";
inline constexpr const char* nullReceiveOutput = "null receive output";
inline constexpr const char* nullServerOutput = "null server output";
inline constexpr const char* nullServer = "null server handle";
} // namespace check

// Fails with a plain error carrying `message` unless `ok`.
inline void require(bool ok, const char* message) {
    if (!ok) throw CError(message);
}

// Clears an output for a new handle, then checks it.
template <class H> void clearOutput(H** out, const char* message) {
    if (out) *out = nullptr;
    require(out != nullptr, message);
}

// The text of a pointer and a length; a null pointer is refused unless the length is zero.
cstr textOf(const void* text, size_t length, const char* message);

// The handle of the exception being handled, translated into the error family; never throws, and
// falls back on the out-of-memory handle. Call only inside a catch handler.
cError* captureCurrentError() noexcept;

// A new error handle holding `error`; never throws, and falls back on the out-of-memory handle.
cError* newErrorHandle(std::exception_ptr&& error) noexcept;

// Runs the body of a C call: null when it returns, an error handle for whatever it throws.
template <class Body> cError* guarded(Body&& body) noexcept {
    try {
        body();
        return nullptr;
    } catch (...) {
        return captureCurrentError();
    }
}

// A new value handle with the value moved in (the source becomes null).
CVarHandle* newValueHandle(cvar&& value);

// A copy of the handle's value, taken under its lock.
cvar copyValue(const CVarHandle* handle, const char* message = check::nullValue);

// Fails unless the value may cross the interface (nesting, no pointer, object or reference).
void checkBindable(const cvar& value, uint32_t depth = 0);

// Retain and release of a handle's atomic count; true when the release dropped the last reference.
template <class H> void retainHandle(H* handle) noexcept {
    if (handle) handle->count.fetch_add(1, std::memory_order_relaxed);
}
template <class H> bool releaseLast(H* handle) noexcept {
    return handle && handle->count.fetch_sub(1, std::memory_order_acq_rel) == 1;
}
// Retains unless the count has reached zero: a handle queued for the cleanup thread is never revived.
template <class H> bool retainIfAlive(H* handle) noexcept {
    int64_t count = handle->count.load(std::memory_order_relaxed);
    while (count > 0)
        if (handle->count.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel)) return true;
    return false;
}

} // namespace vx::capi
