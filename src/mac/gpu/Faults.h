#pragma once
// The failure seam of the device layer: tests arm one step kind so that a chosen later creation or
// execution of that kind fails, and every failure path of the callers can be reached.

#include <cstdint>
#include <string_view>

namespace vx::rk::gpu {

// Each kind of creation or execution the seam can make fail.
enum class Step : uint32_t {
    Device,                // defaultDevice() returns null
    CommandQueue,          // Device::newCommandQueue
    Library,               // Device::newLibrary
    Function,              // Library::newFunction
    RenderPipeline,        // Device::newRenderPipeline
    ComputePipeline,       // Device::newComputePipeline
    Texture,               // Device::newTexture
    Buffer,                // Device::newBuffer
    Sampler,               // Device::newSampler
    DepthState,            // Device::newDepthState
    Descriptor,            // a descriptor the caller makes (asked through failureDue)
    CommandBuffer,         // CommandQueue::commandBuffer
    RenderEncoder,         // CommandBuffer::renderEncoder
    ComputeEncoder,        // CommandBuffer::computeEncoder
    BlitEncoder,           // CommandBuffer::blitEncoder
    AccelerationEncoder,   // CommandBuffer::accelerationEncoder
    Execution,             // a committed command buffer ends with status Error
    Contents,              // Buffer::contents returns null
    AccelerationStructure, // Device::newAccelerationStructure
    AccelerationBuild,     // a build or refit command fails when it runs
};

// Names of the step kinds, in the order of Step, for messages and test output.
inline constexpr std::string_view cStepNames[] = {
    "device",
    "command queue",
    "library",
    "function",
    "render pipeline",
    "compute pipeline",
    "texture",
    "buffer",
    "sampler",
    "depth state",
    "descriptor",
    "command buffer",
    "render encoder",
    "compute encoder",
    "blit encoder",
    "acceleration encoder",
    "execution",
    "contents",
    "acceleration structure",
    "acceleration build",
};
inline constexpr uint32_t cStepCount = sizeof(cStepNames) / sizeof(cStepNames[0]);
static_assert(cStepCount == uint32_t(Step::AccelerationBuild) + 1);

// Arms `step`: its `nth` next occurrence (1 = the very next one) fails, once; the occurrences before
// it succeed. Arming again replaces the earlier count. A count of 0 disarms the step.
void armFailure(Step step, uint32_t nth = 1);
// Disarms every step (test fixtures call this at the end of each test).
void disarmAllFailures();
// Counts one occurrence of `step`: true when this occurrence is the armed one. The device layer asks
// it at every creation and execution listed above; callers ask it for steps they own (Descriptor).
bool failureDue(Step step);
// Whether `step` is still armed (a test checks that the path it aimed at was reached).
bool failureArmed(Step step);

} // namespace vx::rk::gpu
