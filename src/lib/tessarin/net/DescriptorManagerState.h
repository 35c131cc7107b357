// The working state of the descriptor manager, shared by the public object and its worker thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/EventLoop.h"
#include "vx/CFileDescriptorManager.h"

namespace vx {

struct CFileDescriptorManager::Registration {
    Registration(int fd, CFileDescriptor* o, bool read) : descriptor(fd), owner(o), readWanted(read) {}

    const int descriptor;
    CFileDescriptor* owner; // cleared by remove
    uint64_t token = 0;
    bool readWanted;
    bool writeWanted = false;       // whether the next write readiness is reported
    std::atomic<bool> active{true}; // cleared once, by remove or by a failed callback
    std::recursive_mutex delivery;  // held while an event of this registration reaches its owner
};

struct CFileDescriptorManager::State {
    ~State() {
        // A worker that stopped itself from inside a callback is still joinable here.
        for (std::thread& worker : workers)
            if (worker.joinable()) worker.detach();
    }

    std::mutex mutex; // guards everything below except the joining of workers
    std::mutex joinMutex;
    std::unordered_map<int, std::shared_ptr<Registration>> byDescriptor;
    std::unordered_map<uint64_t, std::shared_ptr<Registration>> byToken;
    uint64_t nextToken = 1;
    std::unique_ptr<detail::EventLoop> loop; // present while a worker serves it
    bool started = false;
    bool stopping = false;
    bool workerRunning = false;
    // The current worker last. A worker that failed has ended (or is telling the owners) and waits
    // here to be joined by stop; the next registration starts a new one.
    std::vector<std::thread> workers;
};

} // namespace vx
