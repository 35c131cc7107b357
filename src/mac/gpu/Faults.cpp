#include "gpu/Faults.h"

#include <atomic>

namespace vx::rk::gpu {

namespace {
// Per step: how many more occurrences until the armed one (0: disarmed).
std::atomic<uint32_t> gArmed[cStepCount];
} // namespace

void armFailure(Step step, uint32_t nth) {
    gArmed[uint32_t(step)].store(nth);
}

void disarmAllFailures() {
    for (auto& armed : gArmed)
        armed.store(0);
}

bool failureDue(Step step) {
    auto& armed = gArmed[uint32_t(step)];
    uint32_t left = armed.load();
    while (left != 0)
        if (armed.compare_exchange_weak(left, left - 1)) return left == 1;
    return false;
}

bool failureArmed(Step step) {
    return gArmed[uint32_t(step)].load() != 0;
}

} // namespace vx::rk::gpu
