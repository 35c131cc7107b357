// The runtime handle: a worker pool on which messengers and servers run every callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "capi/Retired.h"
#include "vx/CFIFOPool.h"
#include "vx/tessarin.h"

struct CRuntimeHandle final : vx::capi::Retired {
    std::atomic<int64_t> count{1};
    vx::CFIFOPool<std::function<void()>> pool;

    // Stops the pool and joins its workers, here on the cleanup thread.
    void retire() noexcept override { delete this; }
};
