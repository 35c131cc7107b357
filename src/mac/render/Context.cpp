// The device context: queue, offscreen targets, staging buffer, the 3D program's pipelines, depth
// states, samplers and the default texture, with the availability of the device paths.
#include <stdexcept>
#include <string>

#include "gpu/Faults.h"
#include "render/CRender_.h"

namespace vx {

namespace gpu = rk::gpu;

namespace {

// Builds the device objects that rendering needs and tears them down again. buildContext starts
// from a device that is already set, creates the targets, staging buffer, pipelines, depth states,
// samplers and default texture in turn, and sets the availability flags last. Failures of required
// objects leave it as exceptions, whereas a library without the raytracing kernel only leaves that
// path unavailable. makePlainPipelines stands apart: it builds a further pair and reports failure
// by leaving both empty. releaseMetal drops the objects and clears the flags, and the destructor
// relies on it.
constexpr uint32_t cLanguageVersionRaytracing = 0x30001;
constexpr uint32_t cLanguageVersionPlain = 0x20004;

// The device reports no error texts of its own.
std::string metalErrorText() {
    return "unknown Metal error";
}

void ensure(bool condition, const char* message) {
    if (!condition) throw std::runtime_error(message);
}

// A descriptor the renderer makes; the failure seam can refuse it.
void requireDescriptor(const char* message) {
    // Asked before a descriptor is filled in, so a refusal surfaces as the same kind of exception
    // as a real creation failure.
    ensure(!gpu::failureDue(gpu::Step::Descriptor), message);
}

} // namespace

// Requires device to be non-null. An exception leaves the members assigned so far in place;
// releaseMetal is what clears them.
void CRender_::buildContext() {
    commandQueue = device->newCommandQueue();
    ensure(commandQueue != nullptr, "Failed to create Metal command queue");

    requireDescriptor("Failed to create Metal texture descriptor");
    gpu::TextureDescriptor colour;
    colour.format = gpu::PixelFormat::RGBA8Unorm;
    // The size is held in 64 bits and the descriptor field in 32. Capping keeps an oversized width
    // huge, where a plain cast would turn 4294967297 into 1.
    colour.width = uint32_t(std::min<uint64_t>(width, UINT32_MAX));
    colour.height = uint32_t(std::min<uint64_t>(height, UINT32_MAX));
    colour.usage = gpu::cUsageShaderWrite | gpu::cUsageRenderTarget;
    // Private storage is out of the CPU's reach in Metal, which is why the Shared staging buffer
    // exists beside this texture.
    colour.storage = gpu::StorageMode::Private;
    colorTexture = device->newTexture(colour);
    ensure(colorTexture != nullptr, "Failed to create Metal offscreen texture");

    uint64_t length = 0;
    // Checked before allocating, since a wrapped product would give a buffer far too small: 2^33
    // bytes per row times 2^31 rows is 2^64, which wraps to 0.
    if (__builtin_mul_overflow(stagingRowBytes(width), height, &length))
        throw std::overflow_error("Render size overflow");
    stagingBuffer = device->newBuffer(length, gpu::StorageMode::Shared);
    ensure(stagingBuffer != nullptr, "Failed to create Metal output staging buffer");

    raytracingSupported = device->supportsRaytracing();
    requireDescriptor("Failed to create Metal depth texture descriptor");
    // Copying the colour descriptor gives the depth texture the same capped size and storage, as
    // attachments used together need matching sizes.
    gpu::TextureDescriptor depthDescriptor = colour;
    depthDescriptor.format = gpu::PixelFormat::Depth32Float;
    depthDescriptor.usage = gpu::cUsageRenderTarget;
    depthTexture = device->newTexture(depthDescriptor);
    ensure(depthTexture != nullptr, "Failed to create Metal depth texture");

    requireDescriptor("Failed to create Metal compile options");
    // Depends on raytracingSupported, so the device query has to come first.
    shaderLanguageVersion = raytracingSupported ? cLanguageVersionRaytracing : cLanguageVersionPlain;
    std::shared_ptr<gpu::Library> library = device->newLibrary(rk::cRenderProgramName);
    if (!library) throw std::runtime_error("Failed to compile Metal shader library: " + metalErrorText());
    std::shared_ptr<gpu::Function> vertex = library->newFunction(rk::cVertexEntry);
    std::shared_ptr<gpu::Function> fragment = library->newFunction(rk::cFragmentEntry);
    ensure(vertex && fragment, "Failed to create Metal shader functions");
    opaquePipeline = makeRenderPipeline(vertex, fragment, false);
    blendPipeline = makeRenderPipeline(vertex, fragment, true);
    // A missing kernel is tolerated and leaves raytracePipeline null. Once the kernel is found,
    // though, a failure to build its pipeline throws.
    if (raytracingSupported)
        if (std::shared_ptr<gpu::Function> kernel = library->newFunction(rk::cRaytraceEntry))
            raytracePipeline = makeRaytracePipeline(kernel);

    requireDescriptor("Failed to create Metal depth stencil descriptor");
    // Both states keep only nearer fragments. The second does not record depth, so what is drawn
    // with it can be hidden by earlier surfaces without hiding later ones.
    depthWriteState = device->newDepthState({gpu::CompareFunction::Less, true});
    depthReadState = device->newDepthState({gpu::CompareFunction::Less, false});
    ensure(depthWriteState && depthReadState, "Failed to create Metal depth stencil state");

    using F = CRender::FilterMode;
    using W = CRender::WrapMode;
    // The order is a contract with samplerFor: add 1 for linear filtering and 2 for clamping.
    samplers[0] = makeSampler(F::Nearest, W::Repeat, W::Repeat);
    samplers[1] = makeSampler(F::Linear, W::Repeat, W::Repeat);
    samplers[2] = makeSampler(F::Nearest, W::Clamp, W::Clamp);
    samplers[3] = makeSampler(F::Linear, W::Clamp, W::Clamp);
    defaultTexture = makeDefaultTexture();

    // Set at the very end, so an exception in any step above cannot mark a path as newly
    // available.
    raytracingAvailable = raytracingSupported && raytracePipeline != nullptr;
    rasterAvailable = opaquePipeline && blendPipeline && depthTexture && defaultTexture;
}

// Never returns null: failure throws, unlike the direct device calls in makePlainPipelines.
std::shared_ptr<gpu::RenderPipeline>
CRender_::makeRenderPipeline(const std::shared_ptr<gpu::Function>& vertex,
                             const std::shared_ptr<gpu::Function>& fragment, bool blending) {
    requireDescriptor("Failed to create Metal render pipeline descriptor");
    std::shared_ptr<gpu::RenderPipeline> state =
        device->newRenderPipeline(renderPipelineDescriptor(vertex, fragment, blending));
    if (!state) throw std::runtime_error("Failed to create Metal render pipeline state: " + metalErrorText());
    return state;
}

void CRender_::makePlainPipelines() {
    // Set before any work, so the attempt counts as made even if it fails. releaseMetal clears it
    // again.
    plainPipelinesTried = true;
    std::shared_ptr<gpu::Library> library = device->newLibrary(rk::cRenderProgramName);
    std::shared_ptr<gpu::Function> vertex = library ? library->newFunction(rk::cPlainVertexEntry) : nullptr;
    std::shared_ptr<gpu::Function> fragment =
        library ? library->newFunction(rk::cPlainFragmentEntry) : nullptr;
    if (!vertex || !fragment) return;
    for (int blending = 0; blending < 2; ++blending)
        plainPipelines[blending] =
            device->newRenderPipeline(renderPipelineDescriptor(vertex, fragment, blending != 0));
    // The pair is kept whole or not at all, so testing one entry is enough to know about both.
    if (!plainPipelines[0] || !plainPipelines[1]) plainPipelines[0].reset(), plainPipelines[1].reset();
}

gpu::RenderPipelineDescriptor
CRender_::renderPipelineDescriptor(const std::shared_ptr<gpu::Function>& vertex,
                                   const std::shared_ptr<gpu::Function>& fragment, bool blending) const {
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.vertexFunction = vertex;
    descriptor.fragmentFunction = fragment;
    descriptor.color.format = gpu::PixelFormat::RGBA8Unorm;
    descriptor.color.blendingEnabled = blending;
    // Colour becomes source * alpha + destination * (1 - alpha): 0.8 at alpha 0.25 over 0.2 gives
    // 0.35. The alpha channel takes the source at full weight, so 0.5 over 0.5 gives 0.75 instead
    // of 0.5.
    if (blending) {
        descriptor.color.sourceRGB = gpu::BlendFactor::SourceAlpha;
        descriptor.color.destinationRGB = gpu::BlendFactor::OneMinusSourceAlpha;
        descriptor.color.sourceAlpha = gpu::BlendFactor::One;
        descriptor.color.destinationAlpha = gpu::BlendFactor::OneMinusSourceAlpha;
    }
    // Must equal the format of depthTexture, just as the colour format above must equal that of
    // colorTexture.
    descriptor.depthFormat = gpu::PixelFormat::Depth32Float;
    return descriptor;
}

std::shared_ptr<gpu::ComputePipeline>
CRender_::makeRaytracePipeline(const std::shared_ptr<gpu::Function>& function) {
    requireDescriptor("Failed to create Metal raytracing compute descriptor");
    std::shared_ptr<gpu::ComputePipeline> state = device->newComputePipeline(function);
    if (!state)
        throw std::runtime_error("Failed to create Metal raytracing compute pipeline: " + metalErrorText());
    return state;
}

std::shared_ptr<gpu::Sampler> CRender_::makeSampler(CRender::FilterMode filterMode, CRender::WrapMode s,
                                                    CRender::WrapMode t) {
    requireDescriptor("Failed to create Metal sampler descriptor");
    gpu::SamplerDescriptor descriptor;
    // One mode serves both shrinking and enlarging; any mode except Nearest becomes linear.
    descriptor.minFilter = descriptor.magFilter =
        filterMode != CRender::FilterMode::Nearest ? gpu::SamplerFilter::Linear : gpu::SamplerFilter::Nearest;
    descriptor.addressU =
        s == CRender::WrapMode::Clamp ? gpu::AddressMode::ClampToEdge : gpu::AddressMode::Repeat;
    descriptor.addressV =
        t == CRender::WrapMode::Clamp ? gpu::AddressMode::ClampToEdge : gpu::AddressMode::Repeat;
    return device->newSampler(descriptor);
}

std::shared_ptr<gpu::Texture> CRender_::makeDefaultTexture() {
    requireDescriptor("Failed to create Metal default texture descriptor");
    gpu::TextureDescriptor descriptor;
    descriptor.format = gpu::PixelFormat::RGBA8Unorm;
    // Shared storage lets the CPU write the texel directly with replaceRegion.
    descriptor.storage = gpu::StorageMode::Shared;
    descriptor.usage = gpu::cUsageShaderRead;
    std::shared_ptr<gpu::Texture> texture = device->newTexture(descriptor);
    ensure(texture != nullptr, "Failed to create Metal default texture");
    const uint8_t white[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    // The last argument is the row length in bytes: one texel of four channels. White is neutral
    // when multiplied, so it leaves a colour factor unchanged.
    texture->replaceRegion({{0, 0, 0}, {1, 1, 1}}, 0, white, 4);
    return texture;
}

const std::shared_ptr<gpu::Sampler>& CRender_::samplerFor(uint32_t filterMode, uint32_t s, uint32_t t) const {
    // The table holds only samplers that treat both axes alike, so Clamp on either axis selects
    // clamping on both. Linear with Clamp and Repeat gives 2 + 1 = 3. Codes other than Clamp count
    // as repeat, and codes other than Linear as nearest.
    const bool clamp = s == uint32_t(CRender::WrapMode::Clamp) || t == uint32_t(CRender::WrapMode::Clamp);
    const bool linear = filterMode == uint32_t(CRender::FilterMode::Linear);
    return samplers[(clamp ? 2 : 0) + (linear ? 1 : 0)];
}

// The pointer is the key into imageTextures, so the entry goes first and the pointer is nulled
// after; a second call then does nothing.
void CRender_::releaseImageTexture(rk::RenderImage& image) noexcept {
    if (image.gpuTexture) imageTextures.erase(image.gpuTexture);
    image.gpuTexture = nullptr;
}

// Models stay in the map and lose only their device objects. They are handled first, while their
// texture keys still match imageTextures; the queue and the device go last, after the objects made
// from them.
void CRender_::releaseMetal() noexcept {
    for (auto& [id, model] : models) {
        for (rk::RenderImage& image : model.images)
            releaseImageTexture(image);
        invalidateModelGpu(model);
    }
    imageTextures.clear();
    rasterRecords.clear();
    releaseRaytracingScene();
    modelRaytracing.clear();
    raytracePipeline.reset();
    defaultTexture.reset();
    // Testing before decrementing visits 3 down to 0 and stops without the unsigned index
    // wrapping.
    for (size_t i = 4; i-- > 0;)
        samplers[i].reset();
    depthReadState.reset();
    depthWriteState.reset();
    plainPipelines[1].reset();
    plainPipelines[0].reset();
    // Lets the plain pipelines be tried again if a context is built anew.
    plainPipelinesTried = false;
    blendPipeline.reset();
    opaquePipeline.reset();
    depthTexture.reset();
    colorTexture.reset();
    stagingBuffer.reset();
    commandQueue.reset();
    device.reset();
    rasterAvailable = raytracingSupported = raytracingAvailable = false;
}

CRender_::~CRender_() {
    releaseMetal();
}

} // namespace vx
