// The messenger handle: one messenger and the host's callbacks, which it serves as the messenger's
// delegate. A handle made by a server's admission is pending until the server has decided.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "capi/Callbacks.h"
#include "capi/Retired.h"
#include "capi/Runtime.h"
#include "vx/CMessenger.h"
#include "vx/tessarin.h"

struct CMessengerHandle final : vx::capi::Retired, vx::CMessengerDelegate {
    // Retains the runtime.
    explicit CMessengerHandle(CRuntimeHandle* runtime) noexcept;
    ~CMessengerHandle() override;
    // Deletes an owned messenger (closing it and waiting for its delegate calls), then the handle.
    void retire() noexcept override;
    bool handle(vx::CMessenger* messenger, vx::cvar& message) override;
    void didClose(vx::CMessenger* messenger) override;

    // The admission observer of a pending handle: the server's decision, which releases the
    // observer's reference.
    static void admitted(void* handle, bool accepted) noexcept;

    // The messenger, once the caller may use it on this thread.
    vx::CMessenger& messengerOf();

    std::atomic<int64_t> count{1};
    CRuntimeHandle* runtime;
    // Held only to read or swap the fields below, never while the messenger or a callback runs.
    std::mutex stateMutex;
    std::mutex sessionMutex;
    vx::CMessenger* messenger = nullptr;
    bool owns = false;
    bool pending = false;
    std::thread::id admissionThread;
    std::shared_ptr<vx::capi::HandleCallbacks> callbacks;
    std::exception_ptr callbackError;
};
