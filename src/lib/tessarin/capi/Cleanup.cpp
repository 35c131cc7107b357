// The cleanup thread: one per process, it disposes of released handles in the order in which their
// counts reached zero, and the drain waits for it to catch up.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "capi/Handles.h"
#include "capi/Retired.h"

namespace vx::capi {

thread_local int callbackDepth = 0;

namespace {

struct Cleanup {
    std::mutex mutex;
    std::condition_variable changed;
    Retired* head = nullptr;
    Retired* tail = nullptr;
    bool busy = false;
    bool stop = false;
    std::thread thread;
};

// Built once on first need and kept to the end of the process, so that a release made while the
// process exits finds it still there (the thread is gone by then; such handles stay queued).
std::atomic<Cleanup*> cleanupState{nullptr};
std::mutex buildMutex;

void cleanupMain(Cleanup& state) {
    for (;;) {
        Retired* handle = nullptr;
        {
            std::unique_lock lock(state.mutex);
            // The list comes before the stop flag: what was queued before the stop is still retired.
            for (;;) {
                if (state.head) {
                    handle = state.head;
                    state.head = handle->next;
                    if (!state.head) state.tail = nullptr;
                    handle->next = nullptr;
                    state.busy = true;
                    break;
                }
                if (state.stop) return;
                state.changed.wait(lock);
            }
        }
        handle->retire();
        {
            std::lock_guard lock(state.mutex);
            state.busy = false;
        }
        state.changed.notify_all();
    }
}

void stopCleanup() {
    Cleanup* state = cleanupState.load(std::memory_order_acquire);
    if (!state) return;
    {
        std::lock_guard lock(state->mutex);
        state->stop = true;
    }
    state->changed.notify_all();
    if (state->thread.joinable()) state->thread.join();
}

Cleanup& cleanup() {
    if (Cleanup* state = cleanupState.load(std::memory_order_acquire)) return *state;
    std::lock_guard lock(buildMutex);
    if (Cleanup* state = cleanupState.load(std::memory_order_relaxed)) return *state;
    auto state = std::make_unique<Cleanup>();
    state->thread = std::thread(cleanupMain, std::ref(*state));
    cleanupState.store(state.get(), std::memory_order_release);
    std::atexit(stopCleanup);
    return *state.release();
}

} // namespace

void ensureCleanup() {
    cleanup();
}

void retireLater(Retired* handle) noexcept {
    Cleanup* state;
    try {
        state = &cleanup();
    } catch (...) {
        // No thread to dispose of it, and this thread may be one the handle would join: keep it.
        return;
    }
    {
        std::lock_guard lock(state->mutex);
        if (state->tail)
            state->tail->next = handle;
        else
            state->head = handle;
        state->tail = handle;
    }
    state->changed.notify_all();
}

} // namespace vx::capi

using namespace vx;
using namespace vx::capi;

extern "C" {

cError* cTessarinDrain(void) {
    return guarded([] {
        Cleanup& state = cleanup();
        require(callbackDepth == 0 && std::this_thread::get_id() != state.thread.get_id(),
                "cannot drain from a callback or cleanup thread");
        std::unique_lock lock(state.mutex);
        state.changed.wait(lock, [&] { return !state.head && !state.busy; });
    });
}

} // extern "C"
