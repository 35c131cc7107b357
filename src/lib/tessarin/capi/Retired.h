// Handles that are disposed of on the process's cleanup thread, never on the thread that drops the
// last reference: that thread may be a worker of the very pool the handle owns.
#pragma once

namespace vx::capi {

class Retired {
public:
    Retired() = default;
    Retired(const Retired&) = delete;
    Retired& operator=(const Retired&) = delete;
    virtual ~Retired() = default;
    // Disposes of the handle; runs on the cleanup thread.
    virtual void retire() noexcept = 0;

    // The following handle in the retired list; null when not queued.
    Retired* next = nullptr;
};

// Queues a handle whose count has reached zero; the caller never touches it again. Starts the cleanup
// thread if none runs yet.
void retireLater(Retired* handle) noexcept;

// Starts the cleanup thread if none runs yet; throws when it cannot be started.
void ensureCleanup();

// Callbacks of the C interface running on this thread; the drain refuses to wait inside one.
extern thread_local int callbackDepth;

// Counts one callback for as long as it lives.
class CallbackScope {
public:
    CallbackScope() noexcept { ++callbackDepth; }
    ~CallbackScope() { --callbackDepth; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
};

} // namespace vx::capi
