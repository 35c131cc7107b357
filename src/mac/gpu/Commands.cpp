/*
 * Turns encoder calls into closures that a command buffer later runs as one job on the device's
 * pool. Encoders check their arguments as they are called and append work to the CommandState
 * shared with the buffer; a render encoder gathers its draws in a Pass and appends one closure for
 * it when it ends, while the others append one per command. CommandBuffer::commit ends an encoder
 * still open, closes the state to new work and submits the job, which runs the closures in order
 * until one throws. CommandState's mutex guards status, error and the running flag, and
 * waitUntilCompleted sleeps until finish clears that flag.
 */
#include <cstring>
#include <stdexcept>

#include "gpu/Device.h"
#include "gpu/Execution.h"
#include "gpu/Faults.h"
#include "gpu/WorkPool.h"

namespace vx::rk::gpu {

// Hands out memory by moving used_ forward through the last block. Nothing is freed singly, so
// pointers stay good as long as the arena does.
void* Arena::allocate(size_t bytes) {
    // Sizes are rounded up to a multiple of 16, which keeps the next offset aligned: 20 becomes
    // 32, and 32 stays 32.
    bytes = (bytes + 15) & ~size_t(15);
    // A request above a quarter block gets a block of its own, so it neither wastes the rest of
    // the current block nor has to fit in cBlock.
    if (bytes > cBlock / 4) {
        blocks_.emplace_back(new uint8_t[bytes]);
        void* p = blocks_.back().get();
        // Keep filling the current block: swap the big one behind it.
        if (blocks_.size() > 1) std::swap(blocks_[blocks_.size() - 1], blocks_[blocks_.size() - 2]);
        return p;
    }
    // The tail of the old block is given up; earlier pointers into it stay valid because the block
    // remains in the list.
    if (used_ + bytes > cBlock) {
        blocks_.emplace_back(new uint8_t[cBlock]);
        used_ = 0;
    }
    void* p = blocks_.back().get() + used_;
    used_ += bytes;
    return p;
}

// Publishes the outcome: status and error are written under the same lock that clears running, so
// a thread released by waitUntilCompleted reads the final values.
void CommandState::finish(CommandBufferStatus s, std::string e) {
    std::lock_guard lock(mutex);
    status = s;
    error = std::move(e);
    running = false;
    finishedChanged.notify_all();
}

// ---- encoders

Encoder::Encoder(CommandBuffer& owner) : state_(owner.state_) {}

// May be called repeatedly: by the user, by commit and by a destructor. Only the first call
// reaches finishEncoding, so a pass is recorded once.
void Encoder::endEncoding() {
    if (ended_) return;
    ended_ = true;
    finishEncoding();
}

// Encoding errors are not reported to the caller. The closure throws when the buffer runs, which
// skips the work recorded after it and ends the buffer with this description. In a render encoder
// that includes the pass itself, since its closure is appended only at the end of encoding.
void Encoder::fail(const std::string& description) {
    record([description] { throw std::runtime_error(description); });
}

void Encoder::record(std::function<void()> work) {
    // Once the buffer is committed its work is running: later encoding is dropped.
    std::lock_guard lock(state_->mutex);
    // The job walks the work vector without the lock, so this check is also what keeps the vector
    // from growing under it.
    if (state_->status == CommandBufferStatus::NotEnqueued) state_->work.push_back(std::move(work));
}

namespace {
// Holds what a slot binds alive, and snapshots binding tables when they changed since the last use.
template <class T> void retain(std::vector<std::shared_ptr<const void>>& list, const std::shared_ptr<T>& p) {
    // Null unbinds a slot and needs no holder. The list keeps shared ownership because the binding
    // tables store raw pointers.
    if (p) list.push_back(p);
}

bool validSlot(uint32_t index, uint32_t limit) {
    return index < limit;
}

// Binds a buffer from `offset`; false when the slot held just that already. A slot's bytes were
// bound in this encoder, so whatever holds them is retained while they are.
bool bindBuffer(Bindings& b, const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint32_t index) {
    // A null buffer or an offset past the end leaves the slot empty. Otherwise the length is what
    // remains: offset 64 in a 256-byte buffer gives 192.
    BufferSlot s;
    if (buffer && offset <= buffer->length())
        s.data = buffer->data() + offset, s.length = buffer->length() - offset;
    BufferSlot& bound = b.buffers[index];
    // A slot holding an acceleration structure counts as different even if data and length match,
    // so the structure is replaced.
    if (s.data == bound.data && s.length == bound.length && !bound.structure) return false;
    bound = s;
    return true;
}

} // namespace

// Bytes slots bound since the state was taken, up to this many; past it a new state is taken.
constexpr uint32_t cMaxPatchedSlots = 4;

// The encoder's live state, next to the snapshot that recorded draws point to. Small byte uploads
// between draws are noted in `patched` and carried by each draw, so they need no new copy of both
// binding tables.
struct RenderEncoder::Current {
    DrawState state;
    Bindings vertex, fragment;
    const DrawState* taken = nullptr; // the state as the last draws saw it; null once a part changed
    struct Slot {
        Stage stage;
        uint16_t index;
    };
    Slot patched[cMaxPatchedSlots];
    uint32_t patchedCount = 0;
    const BytesPatch* more = nullptr; // the last draw's slots past its first, while no bytes were bound since
    std::shared_ptr<RenderPipeline> pipeline;
    uint32_t targetWidth = 0, targetHeight = 0;

    // patchedCount is left alone here; the next draw resets it when it takes a new snapshot.
    void changed() { taken = nullptr, more = nullptr; }
    Bindings& table(Stage stage) { return stage == Stage::Vertex ? vertex : fragment; }
    void bytesBound(Stage stage, uint32_t index, uint64_t length) {
        // The extra slots hold pointers to the bytes bound before, so they are rebuilt even when
        // this slot is already listed.
        more = nullptr;
        // Without a snapshot the next draw copies the whole tables, which already contain these
        // bytes.
        if (!taken) return;
        // A slot needs listing once only, since a draw reads its present contents from the live
        // table.
        for (uint32_t i = 0; i < patchedCount; ++i)
            if (patched[i].stage == stage && patched[i].index == index) return;
        // A fifth distinct slot, or a length that BytesSlot's 32-bit field cannot hold, falls back
        // to a full snapshot, whose tables include the new bytes.
        if (patchedCount == cMaxPatchedSlots || length > UINT32_MAX) return changed();
        patched[patchedCount++] = {stage, uint16_t(index)};
    }
};

// The colour texture is dereferenced unchecked: CommandBuffer::renderEncoder has already refused a
// pass without one. Viewport and scissor start as the whole target, with depth from 0 to 1.
RenderEncoder::RenderEncoder(CommandBuffer& owner, const RenderPassDescriptor& pass)
    : Encoder(owner), pass_(std::make_shared<Pass>()), cur_(std::make_unique<Current>()) {
    pass_->descriptor = pass;
    const Texture& target = *pass.color.texture;
    cur_->targetWidth = target.width();
    cur_->targetHeight = target.height();
    cur_->state.viewport = {0, 0, double(target.width()), double(target.height()), 0, 1};
    cur_->state.scissor = {0, 0, int32_t(target.width()), int32_t(target.height())};
}

// An encoder left open still hands its pass to the command buffer.
RenderEncoder::~RenderEncoder() {
    endEncoding();
}

void RenderEncoder::setRenderPipeline(const std::shared_ptr<RenderPipeline>& pipeline) {
    // Binding the same pipeline again keeps the snapshot, so the next draw copies nothing.
    if (pipeline == cur_->pipeline) return;
    retain(pass_->retained, pipeline);
    cur_->pipeline = pipeline;
    cur_->state.pipeline = pipeline.get();
    cur_->changed();
}

void RenderEncoder::setViewport(const Viewport& viewport) {
    // Set without comparing, so even an equal viewport makes the next draw take a new snapshot.
    cur_->state.viewport = viewport;
    cur_->changed();
}

void RenderEncoder::setScissorRect(const ScissorRect& r) {
    // Clamped to the target: what lies beyond it cannot be drawn.
    const uint64_t w = cur_->targetWidth, h = cur_->targetHeight;
    // The origin is clamped first so that w - x0 cannot wrap. On a target 100 wide, x 90 with
    // width 50 gives 90 to 100, and x 120 gives the empty range 100 to 100.
    const uint64_t x0 = std::min(r.x, w), y0 = std::min(r.y, h);
    const uint64_t x1 = x0 + std::min(r.width, w - x0), y1 = y0 + std::min(r.height, h - y0);
    cur_->state.scissor = {int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)};
    cur_->changed();
}

void RenderEncoder::setFrontFacingWinding(Winding winding) {
    cur_->state.winding = winding;
    cur_->changed();
}
void RenderEncoder::setCullMode(CullMode mode) {
    cur_->state.cull = mode;
    cur_->changed();
}

void RenderEncoder::setDepthStencilState(const std::shared_ptr<DepthState>& state) {
    retain(pass_->retained, state);
    cur_->state.depth = state.get();
    cur_->changed();
}

void RenderEncoder::setVertexBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint32_t index) {
    if (!validSlot(index, cMaxBufferBindings)) return fail("vertex buffer index out of range");
    // An unchanged slot returns before retain and changed, so repeated binds neither grow the
    // retained list nor drop the snapshot.
    if (!bindBuffer(cur_->vertex, buffer, offset, index)) return;
    retain(pass_->retained, buffer);
    cur_->changed();
}

void RenderEncoder::setVertexBytes(const void* bytes, uint64_t length, uint32_t index) {
    if (!validSlot(index, cMaxBufferBindings)) return fail("vertex buffer index out of range");
    // The bytes are copied into the pass's arena, so the caller may reuse its memory at once while
    // draws already recorded keep the earlier copy.
    void* copy = pass_->arena.allocate(length);
    if (length) std::memcpy(copy, bytes, length);
    cur_->vertex.buffers[index] = {static_cast<uint8_t*>(copy), length, nullptr};
    // Calls bytesBound rather than changed, so the next draw can usually keep the snapshot and
    // carry just this slot.
    cur_->bytesBound(Stage::Vertex, index, length);
}

void RenderEncoder::setVertexTexture(const std::shared_ptr<Texture>& texture, uint32_t index) {
    // The range check comes first because the comparison below already indexes the table.
    if (!validSlot(index, cMaxTextureBindings)) return fail("vertex texture index out of range");
    // Bound in this encoder already, so retained.
    if (cur_->vertex.textures[index] == texture.get()) return;
    retain(pass_->retained, texture);
    cur_->vertex.textures[index] = texture.get();
    cur_->changed();
}

void RenderEncoder::setFragmentBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset,
                                      uint32_t index) {
    if (!validSlot(index, cMaxBufferBindings)) return fail("fragment buffer index out of range");
    if (!bindBuffer(cur_->fragment, buffer, offset, index)) return;
    retain(pass_->retained, buffer);
    cur_->changed();
}

void RenderEncoder::setFragmentBytes(const void* bytes, uint64_t length, uint32_t index) {
    if (!validSlot(index, cMaxBufferBindings)) return fail("fragment buffer index out of range");
    // As for vertex bytes, each call gets fresh arena memory; overwriting the former copy would
    // change draws already recorded.
    void* copy = pass_->arena.allocate(length);
    if (length) std::memcpy(copy, bytes, length);
    cur_->fragment.buffers[index] = {static_cast<uint8_t*>(copy), length, nullptr};
    cur_->bytesBound(Stage::Fragment, index, length);
}

void RenderEncoder::setFragmentTexture(const std::shared_ptr<Texture>& texture, uint32_t index) {
    if (!validSlot(index, cMaxTextureBindings)) return fail("fragment texture index out of range");
    // Bound in this encoder already, so retained.
    if (cur_->fragment.textures[index] == texture.get()) return;
    retain(pass_->retained, texture);
    cur_->fragment.textures[index] = texture.get();
    cur_->changed();
}

void RenderEncoder::setFragmentSampler(const std::shared_ptr<Sampler>& sampler, uint32_t index) {
    if (!validSlot(index, cMaxSamplerBindings)) return fail("fragment sampler index out of range");
    if (cur_->fragment.samplers[index] == sampler.get()) return;
    // The slot keeps a raw pointer, so the pass must own the sampler until it has run.
    retain(pass_->retained, sampler);
    cur_->fragment.samplers[index] = sampler.get();
    cur_->changed();
}

void RenderEncoder::drawPrimitives(PrimitiveType, uint64_t start, uint64_t count) {
    draw(start, count, nullptr);
}

void RenderEncoder::drawPrimitives(PrimitiveType, uint64_t start, uint64_t count, const DrawBounds& bounds) {
    draw(start, count, &bounds);
}

// Appends one DrawRecord that refers to the shared snapshot plus the byte slots changed since.
// Nothing is drawn until the pass runs.
void RenderEncoder::draw(uint64_t start, uint64_t count, const DrawBounds* bounds) {
    if (ended_) return;
    Current& c = *cur_;
    if (!c.pipeline) return fail("draw without a render pipeline");
    const RenderPipelineDescriptor& p = c.pipeline->descriptor();
    const Texture& target = *pass_->descriptor.color.texture;
    // Checked at each draw, since a pipeline may be set that does not suit this pass's target.
    if (p.color.format != target.format() || p.sampleCount != target.sampleCount())
        return fail("render pipeline does not match the render pass");
    // Fewer than three vertices make no triangle, which is no error. It also keeps count - 1 below
    // from wrapping at zero.
    if (count < 3) return;
    // Vertex ids are 32-bit.
    if (start > UINT32_MAX || count - 1 > UINT32_MAX - start) return fail("draw exceeds the vertex id range");
    Arena& arena = pass_->arena;
    if (!c.taken) {
        // The tables are copied once per state; bytes bound later go into the draws themselves.
        DrawState taken = c.state;
        // The snapshot must point to copies, because the live tables go on changing with later
        // binds.
        taken.vertex = arena.copy(c.vertex);
        taken.fragment = arena.copy(c.fragment);
        c.taken = arena.copy(taken);
        // The new tables hold all bytes bound so far, so the list of patches starts empty.
        c.patchedCount = 0;
    }
    DrawRecord d;
    d.state = c.taken;
    const auto slotOf = [&](const Current::Slot& s) {
        // Read from the live table, so a slot bound several times since the snapshot gives its
        // latest bytes.
        const BufferSlot& slot = c.table(s.stage).buffers[s.index];
        return BytesSlot{slot.data, uint32_t(slot.length), s.index, s.stage};
    };
    // The first patched slot sits in the record itself, so a draw with one changed slot needs no
    // further allocation.
    if (c.patchedCount) d.bytes = slotOf(c.patched[0]);
    if (c.patchedCount > 1) {
        if (!c.more) {
            // Header and slots share one arena allocation. With three patched slots the header
            // says 2 and is followed by patched[1] and patched[2]. Later draws reuse the block
            // until bytes are bound or the state changes.
            auto* more = new (arena.allocate(sizeof(BytesPatch) + (c.patchedCount - 1) * sizeof(BytesSlot)))
                BytesPatch{c.patchedCount - 1};
            auto* slots = const_cast<BytesSlot*>(more->begin());
            for (uint32_t i = 1; i < c.patchedCount; ++i)
                slots[i - 1] = slotOf(c.patched[i]);
            c.more = more;
        }
        d.more = c.more;
    }
    d.start = uint32_t(start);
    // Vertices left over after the last whole triangle are dropped: 7 becomes 6. The largest count
    // let through, 2^32 from start 0, becomes 4294967295 and so still fits 32 bits.
    d.count = uint32_t(count - count % 3);
    if (bounds) d.box = pixelsWithin(*bounds);
    pass_->draws.push_back(d);
}

void RenderEncoder::finishEncoding() {
    std::shared_ptr<Pass> pass = pass_;
    std::shared_ptr<Device> device = state_->device;
    // The closure owns the pass, and with it the arena and retained objects, so the encoder may be
    // gone before the work runs.
    record([pass, device] { runRenderPass(*pass, device->pool()); });
}

struct ComputeEncoder::Current {
    std::shared_ptr<ComputePipeline> pipeline;
    Bindings bindings;
    std::vector<std::shared_ptr<const void>> retained;
    Arena arena;
};

ComputeEncoder::ComputeEncoder(CommandBuffer& owner) : Encoder(owner), cur_(std::make_unique<Current>()) {}
// Defined here, where Current is complete, as the unique_ptr needs that to delete it.
ComputeEncoder::~ComputeEncoder() = default;

void ComputeEncoder::setComputePipeline(const std::shared_ptr<ComputePipeline>& pipeline) {
    cur_->pipeline = pipeline;
}

void ComputeEncoder::setBuffer(const std::shared_ptr<Buffer>& buffer, uint64_t offset, uint32_t index) {
    // A bad index leaves the old binding in place, but the recorded failure stops the buffer
    // before any later dispatch runs.
    if (!validSlot(index, cMaxBufferBindings)) return fail("compute buffer index out of range");
    retain(cur_->retained, buffer);
    bindBuffer(cur_->bindings, buffer, offset, index);
}

void ComputeEncoder::setBytes(const void* bytes, uint64_t length, uint32_t index) {
    if (!validSlot(index, cMaxBufferBindings)) return fail("compute buffer index out of range");
    // A null pointer gives an empty binding whatever the length. The vector is shared so that each
    // dispatch that copies the retained list keeps the bytes alive.
    auto copy = std::make_shared<std::vector<uint8_t>>(
        static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + (bytes ? length : 0));
    cur_->retained.push_back(copy);
    cur_->bindings.buffers[index] = {copy->data(), copy->size(), nullptr};
}

void ComputeEncoder::setTexture(const std::shared_ptr<Texture>& texture, uint32_t index) {
    if (!validSlot(index, cMaxTextureBindings)) return fail("compute texture index out of range");
    retain(cur_->retained, texture);
    cur_->bindings.textures[index] = texture.get();
}

void ComputeEncoder::setAccelerationStructure(const std::shared_ptr<AccelerationStructure>& structure,
                                              uint32_t index) {
    if (!validSlot(index, cMaxBufferBindings)) return fail("compute buffer index out of range");
    retain(cur_->retained, structure);
    // Structures share the index space of buffers: binding one replaces the buffer in that slot,
    // and the other way round.
    cur_->bindings.buffers[index] = {nullptr, 0, structure.get()};
}

void ComputeEncoder::dispatchThreads(const Size3& grid, const Size3& group) {
    if (ended_) return;
    Current& c = *cur_;
    if (!c.pipeline) return fail("dispatch without a compute pipeline");
    const Limits& limits = state_->device->limits();
    const Size3& most = limits.maxThreadsPerThreadgroup;
    // Zero sizes are refused before the upper limits, which they would pass.
    if (group.width == 0 || group.height == 0 || group.depth == 0)
        return fail("thread group has a zero dimension");
    if (group.width > most.width || group.height > most.height || group.depth > most.depth)
        return fail("thread group exceeds the device's per-dimension limit");
    // Each factor is at most 1024 here, so the product cannot overflow.
    if (group.width * group.height * group.depth > c.pipeline->maxTotalThreadsPerThreadgroup())
        return fail("thread group exceeds the pipeline's total thread limit");
    auto dispatch = std::make_shared<Dispatch>();
    dispatch->pipeline = c.pipeline;
    // Bindings and retained list are copied into the dispatch, so binds made afterwards affect
    // only later dispatches.
    dispatch->bindings = c.bindings;
    dispatch->grid = grid;
    dispatch->group = group;
    dispatch->retained = c.retained;
    std::shared_ptr<Device> device = state_->device;
    record([dispatch, device] { runDispatch(*dispatch, device->pool()); });
}

void BlitEncoder::copyFromTexture(const std::shared_ptr<Texture>& texture, uint32_t slice, uint32_t level,
                                  const Origin3& origin, const Size3& size,
                                  const std::shared_ptr<Buffer>& buffer, uint64_t offset,
                                  uint64_t bytesPerRow, uint64_t bytesPerImage) {
    if (ended_) return;
    if (!texture || !buffer) return fail("blit without a texture or a buffer");
    if (slice != 0 || level != 0 || texture->sampleCount() != 1)
        return fail("blit source is not a plain 2D texture");
    // Each origin is compared with the texture before it is subtracted, so the remaining width and
    // height cannot wrap.
    if (origin.z != 0 || size.depth != 1 || origin.x > texture->width() ||
        size.width > texture->width() - origin.x || origin.y > texture->height() ||
        size.height > texture->height() - origin.y)
        return fail("blit region lies outside the texture");
    const uint64_t row = size.width * bytesPerTexel(texture->format());
    if (bytesPerRow < row) return fail("blit bytes per row are below the region's row");
    // Dividing avoids the overflow that bytesPerRow times height could have; a zero height is
    // excluded first.
    if (size.height != 0 && bytesPerImage / size.height < bytesPerRow)
        return fail("blit bytes per image are below bytes per row times rows");
    if (size.width != 0 && size.height != 0) {
        // The last row needs only its own bytes; checked without overflow.
        const uint64_t length = buffer->length();
        // For 2 x 3 RGBA8 texels with 16 bytes per row, two full rows and a last row of 8 bytes
        // need 40 bytes, not 48. bytesPerRow is not zero here, being at least the non-empty row.
        if (offset > length || (size.height - 1) > (length - offset) / bytesPerRow ||
            row > length - offset - (size.height - 1) * bytesPerRow)
            return fail("blit destination does not fit in the buffer");
    }
    // The texels are read when the buffer runs, so the copy sees what work recorded earlier in it
    // has written.
    record([texture, buffer, origin, size, offset, bytesPerRow] {
        const uint64_t row = size.width * texture->texelBytes();
        for (uint64_t y = 0; y < size.height; ++y)
            std::memcpy(buffer->data() + offset + y * bytesPerRow,
                        texture->texel(uint32_t(origin.x), uint32_t(origin.y + y)), row);
    });
}

void AccelerationEncoder::build(const std::shared_ptr<AccelerationStructure>& structure,
                                const PrimitiveStructureDescriptor& descriptor,
                                const std::shared_ptr<Buffer>&, uint64_t) {
    if (ended_) return;
    if (!structure) return fail("acceleration structure build without a structure");
    // The descriptor is captured by value and the build happens at execution; a failure there
    // becomes the command buffer's error.
    record([structure, descriptor] {
        if (failureDue(Step::AccelerationBuild))
            throw std::runtime_error("acceleration structure build failed");
        structure->buildPrimitive(descriptor);
    });
}

void AccelerationEncoder::build(const std::shared_ptr<AccelerationStructure>& structure,
                                const InstanceStructureDescriptor& descriptor, const std::shared_ptr<Buffer>&,
                                uint64_t) {
    if (ended_) return;
    if (!structure) return fail("acceleration structure build without a structure");
    record([structure, descriptor] {
        if (failureDue(Step::AccelerationBuild))
            throw std::runtime_error("acceleration structure build failed");
        structure->buildInstance(descriptor);
    });
}

void AccelerationEncoder::refit(const std::shared_ptr<AccelerationStructure>& structure,
                                const InstanceStructureDescriptor& descriptor, const std::shared_ptr<Buffer>&,
                                uint64_t) {
    if (ended_) return;
    if (!structure) return fail("acceleration structure refit without a structure");
    // Refitting takes its place in the recorded order, so a build of the same structure earlier in
    // this buffer is done by then.
    record([structure, descriptor] {
        if (failureDue(Step::AccelerationBuild))
            throw std::runtime_error("acceleration structure refit failed");
        structure->refitInstance(descriptor);
    });
}

// ---- command buffers and queues

CommandBuffer::CommandBuffer(std::shared_ptr<Device> device) : state_(std::make_shared<CommandState>()) {
    state_->device = std::move(device);
}

CommandBuffer::~CommandBuffer() {
    // Returns at once if the buffer was never committed; what was recorded is then never run.
    waitUntilCompleted();
}

namespace {
// An encoder may be made when nothing was committed and no other encoder is open.
template <class E, class... A>
std::shared_ptr<E> openEncoder(CommandBuffer& owner, CommandState& state, Step step, A&&... args) {
    {
        std::lock_guard lock(state.mutex);
        if (state.status != CommandBufferStatus::NotEnqueued) return nullptr;
        // An encoder that has already been destroyed locks to null and counts as closed.
        const std::shared_ptr<Encoder> open = state.openEncoder.lock();
        if (open && !open->ended()) return nullptr;
    }
    if (failureDue(step)) return nullptr;
    auto encoder = std::make_shared<E>(owner, std::forward<A>(args)...);
    std::lock_guard lock(state.mutex);
    state.openEncoder = encoder;
    return encoder;
}
} // namespace

std::shared_ptr<RenderEncoder> CommandBuffer::renderEncoder(const RenderPassDescriptor& pass) {
    const auto& color = pass.color;
    // An unusable pass yields a null encoder right away, unlike errors inside an encoder, which
    // surface when the buffer runs.
    if (!color.texture || !(color.texture->usage() & cUsageRenderTarget)) return nullptr;
    const Texture& t = *color.texture;
    if (t.format() != PixelFormat::RGBA8Unorm && t.format() != PixelFormat::R8Unorm) return nullptr;
    const bool resolve = color.storeAction == StoreAction::MultisampleResolve ||
                         color.storeAction == StoreAction::StoreAndMultisampleResolve;
    if (resolve) {
        const Texture* r = color.resolveTexture.get();
        // Resolving needs a multisampled source and a single-sample destination of the same format
        // and size.
        if (!r || t.sampleCount() == 1 || r->sampleCount() != 1 || r->format() != t.format() ||
            r->width() != t.width() || r->height() != t.height())
            return nullptr;
    }
    if (const Texture* d = pass.depth.texture.get()) {
        // Depth must match the colour target in size and sample count.
        if (d->format() != PixelFormat::Depth32Float || d->width() != t.width() ||
            d->height() != t.height() || d->sampleCount() != t.sampleCount())
            return nullptr;
    }
    return openEncoder<RenderEncoder>(*this, *state_, Step::RenderEncoder, pass);
}

std::shared_ptr<ComputeEncoder> CommandBuffer::computeEncoder() {
    return openEncoder<ComputeEncoder>(*this, *state_, Step::ComputeEncoder);
}

std::shared_ptr<BlitEncoder> CommandBuffer::blitEncoder() {
    return openEncoder<BlitEncoder>(*this, *state_, Step::BlitEncoder);
}

std::shared_ptr<AccelerationEncoder> CommandBuffer::accelerationEncoder() {
    return openEncoder<AccelerationEncoder>(*this, *state_, Step::AccelerationEncoder);
}

// Takes effect once; a later call finds the status changed and returns.
void CommandBuffer::commit() {
    std::shared_ptr<Encoder> open;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->status != CommandBufferStatus::NotEnqueued) return;
        open = state_->openEncoder.lock();
    }
    // An encoder still open is ended here: its work belongs to this buffer.
    if (open) open->endEncoding();
    {
        std::lock_guard lock(state_->mutex);
        state_->status = CommandBufferStatus::Committed;
        // Set before the job is submitted, so a wait that follows commit cannot slip through
        // before the work has started.
        state_->running = true;
    }
    if (failureDue(Step::Execution)) {
        state_->finish(CommandBufferStatus::Error, "command buffer execution failed");
        return;
    }
    std::shared_ptr<CommandState> state = state_;
    // The job holds the state, not the CommandBuffer, so the mutex and condition it signals
    // outlive the buffer object.
    auto run = [state] {
        std::string error;
        bool failed = false;
        // The first exception ends the loop, so later work is skipped. Both kinds are caught so
        // that none escapes into the pool and finish is always reached.
        try {
            for (auto& work : state->work)
                work();
        } catch (const std::exception& e) {
            failed = true, error = e.what();
        } catch (...) {
            failed = true, error = "unknown failure";
        }
        // The recorded work and what it holds go before the waiters are released.
        std::vector<std::function<void()>>().swap(state->work);
        state->finish(failed ? CommandBufferStatus::Error : CommandBufferStatus::Completed, error);
    };
    // running is already true, so a submit that throws must still go through finish or the waiters
    // would never wake.
    try {
        state->device->pool().submit(std::move(run));
    } catch (const std::exception& e) {
        state->finish(CommandBufferStatus::Error, e.what()); // the pool is shutting down
    }
}

void CommandBuffer::waitUntilCompleted() {
    std::unique_lock lock(state_->mutex);
    // Tests running rather than status, so a buffer not yet committed does not block.
    state_->finishedChanged.wait(lock, [&] { return !state_->running; });
}

CommandBufferStatus CommandBuffer::status() const {
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

std::string CommandBuffer::errorDescription() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

// Gives null when failureDue reports a failure for this step, so callers must check the result.
std::shared_ptr<CommandBuffer> CommandQueue::commandBuffer() {
    if (failureDue(Step::CommandBuffer)) return nullptr;
    return std::make_shared<CommandBuffer>(device_);
}

} // namespace vx::rk::gpu
