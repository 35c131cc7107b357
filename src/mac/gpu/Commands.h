#pragma once
// Command queues, command buffers and their encoders. Encoders record; `commit` runs the recorded
// work in order on the device's thread pool and `waitUntilCompleted` joins it. A command buffer's
// status then says whether everything ran; a failed check or a throwing program gives status Error
// with a description, and the work after it is skipped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gpu/Library.h"
#include "gpu/Pipeline.h"
#include "gpu/RayScene.h"
#include "gpu/Resources.h"

namespace vx::rk::gpu {

class Device;
class CommandBuffer;
struct CommandState;
struct Pass;

enum class LoadAction : uint32_t { DontCare = 0, Load = 1, Clear = 2 };
enum class StoreAction : uint32_t {
    DontCare = 0,
    Store = 1,
    MultisampleResolve = 2,
    StoreAndMultisampleResolve = 3
};

struct ClearColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

struct RenderPassColorAttachment {
    std::shared_ptr<Texture> texture;
    std::shared_ptr<Texture> resolveTexture; // single-sample target of a multisample resolve
    LoadAction loadAction = LoadAction::DontCare;
    StoreAction storeAction = StoreAction::Store;
    ClearColor clearColor;
};

struct RenderPassDepthAttachment {
    std::shared_ptr<Texture> texture;
    LoadAction loadAction = LoadAction::DontCare;
    StoreAction storeAction = StoreAction::DontCare;
    double clearDepth = 1.0;
};

struct RenderPassDescriptor {
    RenderPassColorAttachment color;
    RenderPassDepthAttachment depth;
};

struct Viewport {
    double originX = 0, originY = 0, width = 0, height = 0, znear = 0, zfar = 1;
};

struct ScissorRect {
    uint64_t x = 0, y = 0, width = 0, height = 0;
};

// A conservative box in pixels for one draw: fragments whose centres lie outside it are not shaded.
struct DrawBounds {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
};

enum class Winding : uint32_t { Clockwise = 0, CounterClockwise = 1 };
enum class CullMode : uint32_t { None = 0, Front = 1, Back = 2 };
enum class PrimitiveType : uint32_t { Triangle = 3 };

enum class CommandBufferStatus : uint32_t {
    NotEnqueued = 0,
    Enqueued = 1,
    Committed = 2,
    Scheduled = 3,
    Completed = 4,
    Error = 5,
};

// Common to the encoders: each records into its command buffer until endEncoding.
class Encoder {
public:
    virtual ~Encoder() = default;
    void endEncoding();
    bool ended() const { return ended_; }

protected:
    explicit Encoder(CommandBuffer& owner);
    std::shared_ptr<CommandState> state_;
    bool ended_ = false;
    // Records a failure at this point of the work: the command buffer ends there with status Error.
    void fail(const std::string& description);
    // Appends work to the command buffer unless it was committed.
    void record(std::function<void()> work);
    // Hands the recorded work to the command buffer (once, at endEncoding).
    virtual void finishEncoding() {}
    friend class CommandBuffer;
};

// Records one render pass. Front faces default to counter-clockwise as seen from the camera (clip
// space, y up); the viewport defaults to the whole colour target; the scissor is clamped to the target.
class RenderEncoder : public Encoder {
public:
    void setRenderPipeline(const std::shared_ptr<RenderPipeline>& pipeline);
    void setViewport(const Viewport& viewport);
    void setScissorRect(const ScissorRect& rect);
    void setFrontFacingWinding(Winding winding);
    void setCullMode(CullMode mode);
    void setDepthStencilState(const std::shared_ptr<DepthState>& state);
    void setVertexBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint32_t index);
    void setVertexBytes(const void* bytes, uint64_t length, uint32_t index);
    void setVertexTexture(const std::shared_ptr<Texture>& texture, uint32_t index);
    void setFragmentBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint32_t index);
    void setFragmentBytes(const void* bytes, uint64_t length, uint32_t index);
    void setFragmentTexture(const std::shared_ptr<Texture>& texture, uint32_t index);
    void setFragmentSampler(const std::shared_ptr<Sampler>& sampler, uint32_t index);
    // Draws `count` vertices from `start` as triangles (a partial last triangle is dropped).
    void drawPrimitives(PrimitiveType type, uint64_t start, uint64_t count);
    // The same, over the conservative box `bounds` only.
    void drawPrimitives(PrimitiveType type, uint64_t start, uint64_t count, const DrawBounds& bounds);

    RenderEncoder(CommandBuffer& owner, const RenderPassDescriptor& pass);
    ~RenderEncoder() override;

private:
    struct Current;
    std::shared_ptr<Pass> pass_;
    std::unique_ptr<Current> cur_;
    void draw(uint64_t start, uint64_t count, const DrawBounds* bounds);
    void finishEncoding() override;
};

class ComputeEncoder : public Encoder {
public:
    void setComputePipeline(const std::shared_ptr<ComputePipeline>& pipeline);
    void setBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint32_t index);
    void setBytes(const void* bytes, uint64_t length, uint32_t index);
    void setTexture(const std::shared_ptr<Texture>& texture, uint32_t index);
    void setAccelerationStructure(const std::shared_ptr<AccelerationStructure>& structure,
                                  uint32_t bufferIndex);
    // Runs the kernel once for every thread of `grid`, in groups of `threadsPerThreadgroup` (the last
    // groups of each dimension may be partial). A group with a zero dimension, above the device's
    // per-dimension limits or above the pipeline's total, fails the command buffer; so does a
    // dispatch without a pipeline.
    void dispatchThreads(const Size3& grid, const Size3& threadsPerThreadgroup);

    explicit ComputeEncoder(CommandBuffer& owner);
    ~ComputeEncoder() override;

private:
    struct Current;
    std::unique_ptr<Current> cur_;
};

class BlitEncoder : public Encoder {
public:
    // Copies a region of a single-sample texture (slice 0, level 0) into a buffer at `offset`, rows
    // `bytesPerRow` apart and the image `bytesPerImage` long. Fails the command buffer when the region
    // leaves the texture, bytesPerRow is below the region's row bytes, bytesPerImage below
    // bytesPerRow x rows, or the rows do not fit in the buffer.
    void copyFromTexture(const std::shared_ptr<Texture>& texture, uint32_t slice, uint32_t level,
                         const Origin3& origin, const Size3& size, const std::shared_ptr<Buffer>& buffer,
                         uint64_t offset, uint64_t bytesPerRow, uint64_t bytesPerImage);

    explicit BlitEncoder(CommandBuffer& owner) : Encoder(owner) {}
};

class AccelerationEncoder : public Encoder {
public:
    void build(const std::shared_ptr<AccelerationStructure>& structure,
               const PrimitiveStructureDescriptor& descriptor, const std::shared_ptr<Buffer>& scratch,
               uint64_t scratchOffset);
    void build(const std::shared_ptr<AccelerationStructure>& structure,
               const InstanceStructureDescriptor& descriptor, const std::shared_ptr<Buffer>& scratch,
               uint64_t scratchOffset);
    // Refits a built instance structure in place from the descriptor's current contents.
    void refit(const std::shared_ptr<AccelerationStructure>& structure,
               const InstanceStructureDescriptor& descriptor, const std::shared_ptr<Buffer>& scratch,
               uint64_t scratchOffset);

    explicit AccelerationEncoder(CommandBuffer& owner) : Encoder(owner) {}
};

class CommandBuffer {
public:
    // Encoders for this buffer; null when the failure seam says so, when the buffer was committed or
    // another encoder is still open, or (render) when the pass has no usable colour target.
    std::shared_ptr<RenderEncoder> renderEncoder(const RenderPassDescriptor& pass);
    std::shared_ptr<ComputeEncoder> computeEncoder();
    std::shared_ptr<BlitEncoder> blitEncoder();
    std::shared_ptr<AccelerationEncoder> accelerationEncoder();

    // Starts the recorded work (once; later calls do nothing).
    void commit();
    // Blocks until committed work has run (returns at once when nothing was committed).
    void waitUntilCompleted();
    CommandBufferStatus status() const;
    // The reason of status Error, else empty.
    std::string errorDescription() const;

    explicit CommandBuffer(std::shared_ptr<Device> device);
    ~CommandBuffer(); // waits for committed work
    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;

private:
    std::shared_ptr<CommandState> state_;
    friend class Encoder;
};

class CommandQueue {
public:
    explicit CommandQueue(std::shared_ptr<Device> device) : device_(std::move(device)) {}
    // A new command buffer; null when the failure seam says so.
    std::shared_ptr<CommandBuffer> commandBuffer();

private:
    std::shared_ptr<Device> device_;
};

} // namespace vx::rk::gpu
