// The process-wide watcher of non-blocking descriptors: one worker thread calls each descriptor's owner
// back when it becomes readable or writable.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "vx/CFileDescriptor.h"

namespace vx {

class CFileDescriptorManager {
public:
    struct State;
    struct Registration;

    CFileDescriptorManager();
    CFileDescriptorManager(const CFileDescriptorManager&) = delete;
    CFileDescriptorManager& operator=(const CFileDescriptorManager&) = delete;
    // Stops the worker.
    ~CFileDescriptorManager();

    // Watches `descriptor` for `owner`: read readiness from the start when `readEnabled`, write
    // readiness once watch asks for it. The first registration starts the worker.
    void add(int descriptor, CFileDescriptor* owner, bool readEnabled);
    // Stops watching. On return no callback of that registration runs or will run; a callback may
    // remove its own descriptor. An unknown descriptor is no error.
    void remove(int descriptor);
    // Switches read (`write` false) or write readiness of a registered descriptor. Write readiness is
    // reported once per request.
    void watch(int descriptor, bool enable, bool write);
    // Ends the worker for good and, unless called on the worker itself, waits for it.
    void stop();

    struct Registry {
        std::mutex mutex;
        std::unordered_map<const CFileDescriptorManager*, std::shared_ptr<State>> states;
    };
    static Registry& registry_();
    std::shared_ptr<State> state_() const;

    // Under the State mutex: makes the event set and starts a worker on it.
    static void startWorker_(const std::shared_ptr<State>& state);
    static void run_(std::shared_ptr<State> state);
    static void dispatch_(State& state, uint64_t token, bool write);

    // The State whose worker runs on this thread; null elsewhere.
    static thread_local State* dispatchState_;
};

// The one manager of the process.
extern CFileDescriptorManager _xv_file_descriptor_manager;

} // namespace vx
