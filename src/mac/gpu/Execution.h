#pragma once
// What encoders record and command buffers run (internal to the device layer).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gpu/Commands.h"

namespace vx::rk::gpu {

class WorkPool;

// Bump allocation for recorded bytes and binding snapshots: addresses stay valid until the arena dies.
class Arena {
public:
    void* allocate(size_t bytes);
    template <class T> T* copy(const T& value) {
        void* p = allocate(sizeof(T));
        return new (p) T(value);
    }

private:
    static constexpr size_t cBlock = 64 * 1024;
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    size_t used_ = cBlock;
};

struct CommandState {
    std::shared_ptr<Device> device;
    std::vector<std::function<void()>> work;
    std::mutex mutex;
    std::condition_variable finishedChanged;
    CommandBufferStatus status = CommandBufferStatus::NotEnqueued;
    std::string error;
    bool running = false;
    std::weak_ptr<Encoder> openEncoder; // the encoder made last, while it is not ended

    void finish(CommandBufferStatus status, std::string error);
};

// Scissor bounds in pixels, [x0, x1) x [y0, y1), already inside the target.
struct PixelRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct DrawRecord {
    const RenderPipeline* pipeline = nullptr;
    const Bindings* vertex = nullptr;
    const Bindings* fragment = nullptr;
    Viewport viewport;
    PixelRect scissor;
    CullMode cull = CullMode::None;
    Winding winding = Winding::CounterClockwise;
    const DepthState* depth = nullptr;
    uint64_t start = 0, count = 0;
    bool bounded = false;
    DrawBounds bounds;
};

struct Pass {
    RenderPassDescriptor descriptor;
    std::vector<DrawRecord> draws;
    Arena arena;
    std::vector<std::shared_ptr<const void>> retained;
};

// Runs a recorded render pass (Raster.cpp). Throws std::runtime_error when a program fails.
void runRenderPass(Pass& pass, WorkPool& pool);

// One recorded dispatch (Compute.cpp).
struct Dispatch {
    std::shared_ptr<ComputePipeline> pipeline;
    Bindings bindings;
    Size3 grid, group;
    std::vector<std::shared_ptr<const void>> retained;
};
void runDispatch(const Dispatch& dispatch, WorkPool& pool);

} // namespace vx::rk::gpu
