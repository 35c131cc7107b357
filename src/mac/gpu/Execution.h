#pragma once
// What encoders record and command buffers run (internal to the device layer).

#include <condition_variable>
#include <deque>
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

// The encoder's state as draws share it until a part of it changes: the pipeline, the fixed
// functions and both binding tables as they stood when it was taken.
struct DrawState {
    const RenderPipeline* pipeline = nullptr;
    const Bindings* vertex = nullptr;
    const Bindings* fragment = nullptr;
    Viewport viewport;
    PixelRect scissor;
    CullMode cull = CullMode::None;
    Winding winding = Winding::CounterClockwise;
    const DepthState* depth = nullptr;
};

enum class Stage : uint8_t { Vertex = 0, Fragment = 1, None = 2 };

// A bytes slot bound after a state was taken, as one draw sees it: it stands in for the state's.
struct BytesSlot {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint16_t index = 0;
    Stage stage = Stage::None; // None: no slot
};

// Further bytes slots of a draw, `count` of them following this header in the pass's arena.
struct BytesPatch {
    uint32_t count = 0;
    uint32_t unused = 0; // the slots that follow start aligned
    const BytesSlot* begin() const { return reinterpret_cast<const BytesSlot*>(this + 1); }
    const BytesSlot* end() const { return begin() + count; }
};
static_assert(sizeof(BytesPatch) % alignof(BytesSlot) == 0);

// One draw, in about the size of a shape's uniforms: what it shares with other draws lies behind
// `state`.
struct DrawRecord {
    const DrawState* state = nullptr;
    BytesSlot bytes;                  // the first bytes slot bound since the state was taken
    const BytesPatch* more = nullptr; // the others, or null
    uint32_t start = 0, count = 0;    // vertex ids are 32-bit
    PixelRect box{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}; // pixels the draw may shade
};
static_assert(sizeof(DrawRecord) <= 64);

// The pixels whose centres lie in `bounds` (Raster.cpp); a NaN side leaves that side open.
PixelRect pixelsWithin(const DrawBounds& bounds);

struct Pass {
    RenderPassDescriptor descriptor;
    std::deque<DrawRecord> draws; // grows without moving what it holds
    Arena arena;
    std::vector<std::shared_ptr<const void>> retained;
};

// Runs a recorded render pass (Raster.cpp). Throws std::runtime_error when a program fails.
void runRenderPass(Pass& pass, WorkPool& pool);
// Whether coverage uses the processor's vector instructions (the default) or the scalar path that
// gives the same bytes; process-wide, for tests that compare the two.
void setVectorCoverage(bool on);

// One recorded dispatch (Compute.cpp).
struct Dispatch {
    std::shared_ptr<ComputePipeline> pipeline;
    Bindings bindings;
    Size3 grid, group;
    std::vector<std::shared_ptr<const void>> retained;
};
void runDispatch(const Dispatch& dispatch, WorkPool& pool);

} // namespace vx::rk::gpu
