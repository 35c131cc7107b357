#include "plot/pipeline/Plot2.h"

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
    gpu::FunctionEntry::fragment("plot2_fragment", plot2Fragment, cColorVaryings),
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
    queue.reset();
    device.reset();
}

PlotImage renderPlot(PlotMetalContext& context, const PlotScene& scene) {
    gpu::Device& device = *context.device;
    const uint32_t W = scene.width, H = scene.height;
    if (W > device.limits().maxTextureDimension || H > device.limits().maxTextureDimension)
        fail("Plot2 could not create the offscreen RGBA8 Metal texture");
    PlotImage image;
    image.width = W;
    image.height = H;
    image.pixels.assign(size_t(W) * 4 * size_t(H), 0);
    const bool multisample = device.supportsSampleCount(cSamples);
    const uint32_t samples = multisample ? cSamples : 1;

    gpu::TextureDescriptor resolveDesc;
    resolveDesc.format = gpu::PixelFormat::RGBA8Unorm;
    resolveDesc.width = W;
    resolveDesc.height = H;
    resolveDesc.storage = gpu::StorageMode::Shared;
    resolveDesc.usage = gpu::cUsageRenderTarget;
    const std::shared_ptr<gpu::Texture> resolve = device.newTexture(resolveDesc);
    if (!resolve) fail("Plot2 could not create the offscreen RGBA8 Metal texture");
    std::shared_ptr<gpu::Texture> target = resolve;
    if (multisample) {
        gpu::TextureDescriptor msDesc = resolveDesc;
        msDesc.sampleCount = cSamples;
        msDesc.storage = gpu::StorageMode::Private;
        target = device.newTexture(msDesc);
        if (!target) fail("Plot2 could not create the offscreen multisample Metal texture");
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
    const std::shared_ptr<gpu::RenderPipeline> pipeline = device.newRenderPipeline(pipelineDesc);
    if (!pipeline) fail("Plot2 could not create Metal render pipeline");

    gpu::RenderPassDescriptor pass;
    pass.color.texture = target;
    if (multisample) pass.color.resolveTexture = resolve;
    pass.color.storeAction = multisample ? gpu::StoreAction::MultisampleResolve : gpu::StoreAction::Store;
    pass.color.loadAction = gpu::LoadAction::Clear;
    pass.color.clearColor = {scene.background[0], scene.background[1], scene.background[2],
                             scene.background[3]};

    const std::shared_ptr<gpu::CommandBuffer> commands = context.queue->commandBuffer();
    if (!commands) fail("Plot2 could not create a Metal command buffer");
    const std::shared_ptr<gpu::RenderEncoder> encoder = commands->renderEncoder(pass);
    if (!encoder) fail("Plot2 could not create a Metal render command encoder");
    encoder->setRenderPipeline(pipeline);
    encoder->setViewport({0, 0, double(W), double(H), 0, 1});
    std::shared_ptr<gpu::Buffer> vertices;
    if (!scene.vertices.empty()) {
        vertices = device.newBuffer(scene.vertices.data(), scene.vertices.size() * sizeof(Vertex));
        if (!vertices) fail("Plot2 could not create Metal vertex buffer");
        encoder->setVertexBuffer(vertices, 0, 0);
        encoder->drawPrimitives(gpu::PrimitiveType::Triangle, 0, scene.vertices.size());
    }
    encoder->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();
    if (commands->status() == gpu::CommandBufferStatus::Error) fail("Plot2 Metal command buffer failed");
    if (!resolve->getBytes(image.pixels.data(), uint64_t(W) * 4, gpu::Region{{0, 0, 0}, {W, H, 1}}, 0))
        fail("Plot2 could not read the offscreen RGBA8 Metal texture");
    return image;
}

} // namespace vx::rk::detail
