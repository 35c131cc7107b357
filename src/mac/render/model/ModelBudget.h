#pragma once
// The memory of a model's decoded data, charged against the renderer's budget for one model.

#include <cstdint>

#include "render/model/Records.h"

namespace vx::rk {

// Bytes of the decoded lists of a primitive, of an animation sampler.
uint64_t primitiveBytes(const RenderPrimitive& primitive);
uint64_t samplerBytes(const GLBAnimationSampler& sampler);

// Fails with "Render GLB model exceeds its memory budget".
[[noreturn]] void failModelBudget();

class ModelBudget {
public:
    explicit ModelBudget(uint64_t limit) : limit_(limit) {}
    // Adds `bytes`; past the limit the load fails.
    void charge(uint64_t bytes) {
        if (bytes > limit_ - used_) failModelBudget();
        used_ += bytes;
        if (used_ > peak_) peak_ = used_;
    }
    // Gives back what was charged for data that was not kept.
    void release(uint64_t bytes) { used_ -= bytes < used_ ? bytes : used_; }
    uint64_t used() const { return used_; }
    uint64_t limit() const { return limit_; }
    // The most that was charged at once.
    uint64_t peak() const { return peak_; }

private:
    uint64_t limit_;
    uint64_t used_ = 0;
    uint64_t peak_ = 0;
};

} // namespace vx::rk
