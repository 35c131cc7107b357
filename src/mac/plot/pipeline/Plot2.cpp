#include "plot/pipeline/Plot2.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "gpu/Device.h"

namespace vx::rk::detail {
namespace {

// The program the renderer compiles: vertices copied through, the interpolated colour returned.
constexpr const char* cPlot2ShaderSource = "Plot2 shader: plot2_vertex, plot2_fragment";

static_assert(sizeof(Vertex) == 32, "Plot2Vertex must match vx::rk::detail::Vertex");

constexpr uint32_t cColorVaryings = 4;
constexpr uint32_t cSamples = 4;

void plot2Vertex(const gpu::Bindings& b, uint32_t vertexId, gpu::VertexOut& out) {
    const gpu::BufferSlot& slot = b.buffers[0];
    if (uint64_t(vertexId + 1) * sizeof(Vertex) > slot.length)
        throw std::out_of_range("Plot2 vertex index past the vertex buffer");
    const Vertex& v = reinterpret_cast<const Vertex*>(slot.data)[vertexId];
    out.position = {v.position[0], v.position[1], v.position[2], v.position[3]};
    for (uint32_t i = 0; i < cColorVaryings; ++i)
        out.varyings[i] = v.color[i];
}

void plot2Fragment(const gpu::Bindings&, const gpu::FragmentSpan& span, gpu::FragmentOut& out) {
    const float* v = span.varyings;
    for (uint32_t i = 0; i < span.count; ++i, v += span.varyingCount)
        out.color[i] = {v[0], v[1], v[2], v[3]};
}

constexpr gpu::FunctionEntry cPlot2Functions[] = {
    gpu::FunctionEntry::vertex("plot2_vertex", plot2Vertex, cColorVaryings),
    gpu::FunctionEntry::varyingColor("plot2_fragment", plot2Fragment, cColorVaryings),
};
const gpu::ProgramRegistration cPlot2Program{{cPlot2ShaderSource, cPlot2Functions}};

[[noreturn]] void fail(const char* message) {
    throw std::runtime_error(message);
}

} // namespace

PlotMetalContext::PlotMetalContext() {
    device = gpu::defaultDevice();
    if (!device) fail("Plot2 could not create the default Metal device");
    queue = device->newCommandQueue();
    if (!queue) {
        device.reset();
        fail("Plot2 could not create a Metal command queue");
    }
}

PlotMetalContext::~PlotMetalContext() {
    for (auto& b : spareVertices)
        b.reset();
    queue.reset();
    device.reset();
}

struct PlotRenderer::Target {
    std::shared_ptr<gpu::Texture> resolve, target;
    std::shared_ptr<gpu::RenderPipeline> pipeline;
    // Two buffers, refilled in turn: a pass reads one while the build writes the next batch into the
    // other.
    std::shared_ptr<gpu::Buffer> vertices[2];
    uint32_t filling = 0;                        // the buffer the next pass reads
    Vertex* host = nullptr;                      // its contents, when the build may write there
    std::shared_ptr<gpu::CommandBuffer> running; // the last pass committed, until it is waited for
    bool multisample = false;
    bool drawn = false; // a pass ran, so the next one loads its samples

    // Waits for the pass still running; false when it failed.
    bool settle() {
        if (!running) return true;
        const std::shared_ptr<gpu::CommandBuffer> last = std::move(running);
        last->waitUntilCompleted();
        return last->status() != gpu::CommandBufferStatus::Error;
    }
};

PlotRenderer::PlotRenderer(PlotMetalContext& context) : context_(context) {}
PlotRenderer::~PlotRenderer() {
    if (!target_) return;
    // The pass in flight reads the buffers and textures released here.
    target_->settle();
    for (uint32_t i = 0; i < 2; ++i) {
        std::shared_ptr<gpu::Buffer>& b = target_->vertices[i];
        if (b && b->length() >= roomFor(VertexList::cBatch)) context_.spareVertices[i] = std::move(b);
    }
}

void PlotRenderer::begin(uint32_t width, uint32_t height, const std::array<float, 4>& background) {
    width_ = width;
    height_ = height;
    background_ = background;
}

void PlotRenderer::prepare() {
    if (target_) return;
    gpu::Device& device = *context_.device;
    const uint32_t W = width_, H = height_;
    if (W > device.limits().maxTextureDimension || H > device.limits().maxTextureDimension)
        fail("Plot2 could not create the offscreen RGBA8 Metal texture");
    auto t = std::make_unique<Target>();
    for (uint32_t i = 0; i < 2; ++i)
        t->vertices[i] = std::move(context_.spareVertices[i]);
    t->multisample = device.supportsSampleCount(cSamples);
    const uint32_t samples = t->multisample ? cSamples : 1;

    gpu::TextureDescriptor resolveDesc;
    resolveDesc.format = gpu::PixelFormat::RGBA8Unorm;
    resolveDesc.width = W;
    resolveDesc.height = H;
    resolveDesc.storage = gpu::StorageMode::Shared;
    resolveDesc.usage = gpu::cUsageRenderTarget;
    t->resolve = device.newTexture(resolveDesc);
    if (!t->resolve) fail("Plot2 could not create the offscreen RGBA8 Metal texture");
    t->target = t->resolve;
    if (t->multisample) {
        gpu::TextureDescriptor msDesc = resolveDesc;
        msDesc.sampleCount = cSamples;
        msDesc.storage = gpu::StorageMode::Private;
        t->target = device.newTexture(msDesc);
        if (!t->target) fail("Plot2 could not create the offscreen multisample Metal texture");
    }

    const std::shared_ptr<gpu::Library> library = device.newLibrary(cPlot2ShaderSource);
    if (!library) fail("Plot2 could not compile Metal shader source");
    gpu::RenderPipelineDescriptor pipelineDesc;
    pipelineDesc.vertexFunction = library->newFunction("plot2_vertex");
    pipelineDesc.fragmentFunction = library->newFunction("plot2_fragment");
    if (!pipelineDesc.vertexFunction || !pipelineDesc.fragmentFunction)
        fail("Plot2 could not load Metal shader functions");
    pipelineDesc.sampleCount = samples;
    pipelineDesc.color.format = gpu::PixelFormat::RGBA8Unorm;
    pipelineDesc.color.blendingEnabled = true;
    pipelineDesc.color.sourceRGB = gpu::BlendFactor::SourceAlpha;
    pipelineDesc.color.destinationRGB = gpu::BlendFactor::OneMinusSourceAlpha;
    pipelineDesc.color.sourceAlpha = gpu::BlendFactor::SourceAlpha;
    pipelineDesc.color.destinationAlpha = gpu::BlendFactor::OneMinusSourceAlpha;
    t->pipeline = device.newRenderPipeline(pipelineDesc);
    if (!t->pipeline) fail("Plot2 could not create Metal render pipeline");
    target_ = std::move(t);
}

// One render pass over `count` vertices: the first clears to the background, later ones load; the
// last resolves the samples into the picture and is waited for. An earlier pass is left running while
// the build goes on, and waited for before the next is committed, so passes still run in order.
void PlotRenderer::pass(const Vertex* vertices, uint64_t count, bool last) {
    prepare();
    Target& t = *target_;
    gpu::Device& device = *context_.device;
    gpu::RenderPassDescriptor pass;
    pass.color.texture = t.target;
    if (t.multisample) pass.color.resolveTexture = t.resolve;
    pass.color.storeAction =
        t.multisample && last ? gpu::StoreAction::MultisampleResolve : gpu::StoreAction::Store;
    pass.color.loadAction = t.drawn ? gpu::LoadAction::Load : gpu::LoadAction::Clear;
    pass.color.clearColor = {background_[0], background_[1], background_[2], background_[3]};

    const std::shared_ptr<gpu::CommandBuffer> commands = context_.queue->commandBuffer();
    if (!commands) fail("Plot2 could not create a Metal command buffer");
    const std::shared_ptr<gpu::RenderEncoder> encoder = commands->renderEncoder(pass);
    if (!encoder) fail("Plot2 could not create a Metal render command encoder");
    encoder->setRenderPipeline(t.pipeline);
    encoder->setViewport({0, 0, double(width_), double(height_), 0, 1});
    const bool streamed = count >= VertexList::cBatch;
    if (count != 0) {
        // The pass still running reads the other buffer. A streamed batch gets a buffer with room for
        // the next one, which the build then writes in place; vertices already there are not copied.
        std::shared_ptr<gpu::Buffer>& buffer = t.vertices[t.filling];
        const uint64_t bytes = count * sizeof(Vertex);
        if (!buffer || buffer->length() < bytes) {
            buffer.reset();
            t.host = nullptr;
            buffer = device.newBuffer(roomFor(count));
        }
        void* host = buffer ? buffer->contents() : nullptr;
        if (!host) fail("Plot2 could not create Metal vertex buffer");
        if (host != vertices) std::memcpy(host, vertices, bytes);
        encoder->setVertexBuffer(buffer, 0, 0);
        encoder->drawPrimitives(gpu::PrimitiveType::Triangle, 0, count);
    }
    encoder->endEncoding();
    if (!t.settle()) fail("Plot2 Metal command buffer failed");
    commands->commit();
    t.running = commands;
    t.drawn = true;
    if (last) {
        if (!t.settle()) fail("Plot2 Metal command buffer failed");
        return;
    }
    // The build writes the next batch into the other buffer, which no pass reads any more.
    t.filling ^= 1;
    t.host = nullptr;
    if (!streamed) return;
    std::shared_ptr<gpu::Buffer>& next = t.vertices[t.filling];
    if (!next || next->length() < roomFor(count)) next = device.newBuffer(roomFor(count));
    void* host = next ? next->contents() : nullptr;
    if (!host) fail("Plot2 could not create Metal vertex buffer");
    t.host = static_cast<Vertex*>(host);
}

uint64_t PlotRenderer::roomFor(uint64_t count) {
    const uint64_t bytes = count * sizeof(Vertex);
    return count >= VertexList::cBatch ? std::max(bytes, VertexList::cRoom * sizeof(Vertex)) : bytes;
}

void PlotRenderer::draw(const Vertex* vertices, uint64_t count) {
    pass(vertices, count, false);
}

std::span<Vertex> PlotRenderer::room() {
    if (!target_ || !target_->host) return {};
    return {target_->host, target_->vertices[target_->filling]->length() / sizeof(Vertex)};
}

PlotImage PlotRenderer::finish(const PlotScene& scene) {
    const std::span<const Vertex> held = scene.vertices.held();
    pass(held.data(), held.size(), true);
    PlotImage image;
    image.width = width_;
    image.height = height_;
    image.pixels.assign(size_t(width_) * 4 * size_t(height_), 0);
    if (!target_->resolve->getBytes(image.pixels.data(), uint64_t(width_) * 4,
                                    gpu::Region{{0, 0, 0}, {width_, height_, 1}}, 0))
        fail("Plot2 could not read the offscreen RGBA8 Metal texture");
    return image;
}

PlotImage renderPlot(PlotMetalContext& context, const PlotScene& scene) {
    PlotRenderer renderer(context);
    renderer.begin(scene.width, scene.height, scene.background);
    return renderer.finish(scene);
}

} // namespace vx::rk::detail
