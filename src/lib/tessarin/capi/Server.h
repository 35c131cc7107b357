// The server handle: a server whose peers the host admits or rejects in its admission callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "capi/Callbacks.h"
#include "capi/Retired.h"
#include "capi/Runtime.h"
#include "vx/CServer.h"
#include "vx/tessarin.h"

struct CServerHandle final : vx::capi::Retired, vx::CServerDelegate {
    // Retains the runtime.
    explicit CServerHandle(CRuntimeHandle* runtime) noexcept;
    ~CServerHandle() override;
    // Drops the server (stopping it and waiting for admissions on other threads), then the handle.
    void retire() noexcept override;
    bool admit(vx::CServer* server, vx::CMessenger* messenger, vx::cvar& firstMessage) override;

    // The server, shared so that a close cannot destroy it under a listen in progress.
    std::shared_ptr<vx::CServer> serverOf();

    std::atomic<int64_t> count{1};
    CRuntimeHandle* runtime;
    // Held only to read or swap the fields below, never while the server listens or a callback runs.
    std::mutex stateMutex;
    // Serialises listen and close.
    std::mutex operationMutex;
    std::shared_ptr<vx::CServer> server;
    std::shared_ptr<vx::capi::HandleCallbacks> callbacks;
    std::exception_ptr callbackError;
};
