// The device side of the surface: set-up and tear-down, the offscreen texture, upload and read-back,
// the uniforms of a command, the image textures and render.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include "draw/CDraw_.h"
#include "draw/DrawLimits.h"
#include "draw/DrawProgram.h"
#include "gpu/Device.h"

namespace vx {

namespace gpu = rk::gpu;

namespace {

// Angles are reduced in double with this turn before they are rounded to the float the program
// uses.
constexpr double kTurn = 6.283185307179586;

// Identifies an image by where its pixels are and its size, not by their content. An entry
// therefore holds only while that memory is unchanged, which is why render empties the map before
// and after use.
struct ImageKey {
    const uint8_t* address;
    uint64_t width, height;
    bool operator==(const ImageKey&) const = default;
};
struct ImageKeyHash {
    size_t operator()(const ImageKey& k) const {
        // The different shifts keep equal sides from cancelling: 64 x 64 contributes 128 ^ 256
        // instead of 0.
        return size_t(reinterpret_cast<uintptr_t>(k.address) ^ (k.width << 1) ^ (k.height << 2));
    }
};

gpu::Region wholeRegion(unsigned long w, unsigned long h) {
    return {{0, 0, 0}, {w, h, 1}};
}

// Builds one pipeline or throws, with functionsMessage when an entry point is not found and
// pipelineMessage when the state cannot be made. Alpha is blended with the same factors as colour,
// so drawing 0.5 over an alpha of 1 leaves 0.5 * 0.5 + 1 * 0.5 = 0.75.
std::shared_ptr<gpu::RenderPipeline> makePipeline(gpu::Device& device, const gpu::Library& library,
                                                  const char* vertex, const char* fragment,
                                                  const char* functionsMessage, const char* pipelineMessage) {
    gpu::RenderPipelineDescriptor desc;
    desc.vertexFunction = library.newFunction(vertex);
    desc.fragmentFunction = library.newFunction(fragment);
    if (!desc.vertexFunction || !desc.fragmentFunction) throw std::runtime_error(functionsMessage);
    desc.color.format = gpu::PixelFormat::RGBA8Unorm;
    desc.color.blendingEnabled = true;
    desc.color.sourceRGB = gpu::BlendFactor::SourceAlpha;
    desc.color.destinationRGB = gpu::BlendFactor::OneMinusSourceAlpha;
    desc.color.sourceAlpha = gpu::BlendFactor::SourceAlpha;
    desc.color.destinationAlpha = gpu::BlendFactor::OneMinusSourceAlpha;
    auto pipeline = device.newRenderPipeline(desc);
    if (!pipeline) throw std::runtime_error(pipelineMessage);
    return pipeline;
}

} // namespace

// Holds the device objects behind one pointer in CDraw_. The holder exists from construction to
// destruction, while its members are empty before setUpDevice and after tearDownDevice.
struct DrawDevice {
    std::shared_ptr<gpu::Device> device;
    std::shared_ptr<gpu::CommandQueue> queue;
    std::shared_ptr<gpu::Library> library;
    std::shared_ptr<gpu::RenderPipeline> shapePipeline, textPipeline, imagePipeline;
    TextureHandle offscreen;
    TextureHandle atlas;
    std::shared_ptr<gpu::Buffer> textVertexBuffer;
    // In bytes, and 0 whenever textVertexBuffer is empty.
    uint64_t textVertexCapacity = 0;
    std::unordered_map<ImageKey, TextureHandle, ImageKeyHash> imageTextures;
};

namespace {

// The three pipelines in the order they are made, with their entry points and messages.
struct PipelineRow {
    const char* vertex;
    const char* fragment;
    const char* functionsMessage;
    const char* pipelineMessage;
    // Says which DrawDevice member receives the pipeline, so setUpDevice can fill all of them in
    // one loop.
    std::shared_ptr<gpu::RenderPipeline> DrawDevice::*slot;
};
constexpr PipelineRow kPipelines[] = {
    {"vsMain", "fsMain", "Failed to create Metal shader functions", "Failed to create Metal pipeline state",
     &DrawDevice::shapePipeline},
    {"textVsMain", "textFsMain", "Failed to create Metal text shader functions",
     "Failed to create Metal text pipeline state", &DrawDevice::textPipeline},
    {"imageVsMain", "imageFsMain", "Failed to create Metal image shader functions",
     "Failed to create Metal image pipeline state", &DrawDevice::imagePipeline},
};

} // namespace

// Only stores the size and makes an empty holder; the size is checked once setUpDevice makes the
// offscreen texture.
CDraw_::CDraw_(unsigned long w, unsigned long h)
    : width(w), height(h), device(std::make_unique<DrawDevice>()) {}

CDraw_::~CDraw_() {
    tearDownDevice();
}

// Before a device is set this falls back to cMaxTextureDimension, so the answer may change once
// setUpDevice has run.
unsigned long CDraw_::textureLimit() const {
    return device->device && device->device->supportsFamilyApple10() ? gpu::cMaxTextureDimensionApple10
                                                                     : gpu::cMaxTextureDimension;
}

// Each step needs the one before: the queue and library come from the device, the pipelines from
// the library, and the texture limit depends on the device family. A throw leaves the members made
// so far in place, and tearDownDevice can release such a partial set.
void CDraw_::setUpDevice() {
    DrawDevice& g = *device;
    g.device = gpu::defaultDevice();
    if (!g.device) throw std::runtime_error("Metal device is unavailable");
    g.queue = g.device->newCommandQueue();
    if (!g.queue) throw std::runtime_error("Failed to create Metal command queue");
    g.library = g.device->newLibrary(rk::drawShaderSource);
    if (!g.library) throw std::runtime_error("Failed to compile Metal shader library");
    for (const PipelineRow& row : kPipelines)
        g.*row.slot = makePipeline(*g.device, *g.library, row.vertex, row.fragment, row.functionsMessage,
                                   row.pipelineMessage);
    g.offscreen = makeOffscreenTexture(width, height);
    // One byte per pixel, 2048 * 2048 = 4194304 in all. This is the CPU copy of the atlas; render
    // sends it to the texture when atlasDirty is set.
    atlasPixels.assign(rk::cAtlasSide * rk::cAtlasSide, 0);
    gpu::TextureDescriptor atlas;
    atlas.format = gpu::PixelFormat::R8Unorm;
    atlas.width = atlas.height = uint32_t(rk::cAtlasSide);
    atlas.usage = gpu::cUsageShaderRead;
    g.atlas = g.device->newTexture(atlas);
    if (!g.atlas) throw std::runtime_error("Failed to create glyph atlas texture");
}

// Releases what was made from the device before the device itself. Resetting an empty pointer does
// nothing, so this may run after a failed set-up or a second time, as it does when the destructor
// follows an explicit call.
void CDraw_::tearDownDevice() noexcept {
    DrawDevice& g = *device;
    releaseImageTextures();
    g.textVertexBuffer.reset();
    g.textVertexCapacity = 0;
    g.atlas.reset();
    g.textPipeline.reset();
    g.imagePipeline.reset();
    g.offscreen.reset();
    g.shapePipeline.reset();
    g.library.reset();
    g.queue.reset();
    g.device.reset();
}

// Hands the texture back without installing it, so a throw here leaves the current offscreen
// texture as it was. The limit is checked before the narrowing to 32 bits, which could otherwise
// turn a huge side into a small valid one.
TextureHandle CDraw_::makeOffscreenTexture(unsigned long w, unsigned long h) const {
    const unsigned long limit = textureLimit();
    if (w == 0 || h == 0 || w > limit || h > limit)
        throw std::invalid_argument("Invalid Metal image dimensions");
    gpu::TextureDescriptor desc;
    desc.format = gpu::PixelFormat::RGBA8Unorm;
    desc.width = uint32_t(w);
    desc.height = uint32_t(h);
    desc.usage = gpu::cUsageRenderTarget;
    TextureHandle t = device->device ? device->device->newTexture(desc) : nullptr;
    if (!t) throw std::runtime_error("Failed to create Metal offscreen texture");
    return t;
}

void CDraw_::installOffscreenTexture(TextureHandle texture) {
    device->offscreen = std::move(texture);
}

void CDraw_::releaseImageTextures() noexcept {
    device->imageTextures.clear();
}

// Expects tightly packed RGBA rows of w * 4 bytes. Null bytes or an empty size are ignored without
// an error. The check on w keeps w * 4 below 2^64.
void CDraw_::uploadInto(gpu::Texture& texture, const unsigned char* bytes, unsigned long w, unsigned long h) {
    if (!bytes || w == 0 || h == 0) return;
    if (w >= rk::cMaxDrawPixels) throw std::overflow_error("Draw buffer size overflow");
    texture.replaceRegion(wholeRegion(w, h), 0, bytes, w * 4);
}

void CDraw_::uploadBuffer() {
    if (!device->offscreen) return;
    uploadInto(*device->offscreen, pixels, width, height);
}

// The reverse of uploadBuffer, with the same row layout; without a texture or a pixel buffer it
// does nothing.
void CDraw_::readBack() {
    if (!device->offscreen || !pixels || width == 0 || height == 0) return;
    if (width >= rk::cMaxDrawPixels) throw std::overflow_error("Draw buffer size overflow");
    device->offscreen->getBytes(pixels, width * 4, wholeRegion(width, height), 0);
}

// Narrows a command from double to the float record that ShapeTest and shapeBounds read. Angles
// leave here as a start in one turn and a span that runs forward from it.
rk::DrawUniforms CDraw_::uniformsFor(const DrawCommand& c) {
    rk::DrawUniforms u{};
    u.color = {float(std::clamp(c.colour[0], 0.0, 1.0)), float(std::clamp(c.colour[1], 0.0, 1.0)),
               float(std::clamp(c.colour[2], 0.0, 1.0)), float(std::clamp(c.colour[3], 0.0, 1.0))};
    u.topLeft = {float(c.position[0]), float(c.position[1])};
    u.size = {float(c.size[0]), float(c.size[1])};
    u.rotation = float(c.rotation);
    // The comparison also turns a NaN width into 0.
    u.lineWidth = c.lineWidth > 0 ? float(c.lineWidth) : 0.0f;
    const auto normalise = [](double a) {
        const double r = std::fmod(a, kTurn);
        return r < 0 ? r + kTurn : r;
    };
    const double start = normalise(c.startAngle);
    u.startAngle = float(start);
    // Decided on the raw angles, because 0 and 2 pi both normalise to 0 and would give a span of 0
    // instead of a full circle. The value stored is large enough for ShapeTest to set wholeTurn_.
    if (std::fabs(c.endAngle - c.startAngle) >= kTurn) {
        u.spanAngle = 6.2831855f;
    } else {
        // The arc runs from start towards growing angles even when the end is smaller: from 4.712
        // to 1.571 the difference is -3.142, and a turn more gives a span of 3.142.
        double span = normalise(c.endAngle) - start;
        if (span < 0) span += kTurn;
        u.spanAngle = float(span);
    }
    // The kind is passed on unchanged, so the kinds from kFillRect to kSegment must keep the
    // numbers 1 to 5 that ShapeTest switches on.
    u.shapeType = c.kind;
    u._pad0 = c.antialiasing ? 1 : 0;
    return u;
}

// Returns writable room for at least needed bytes and keeps the first kept bytes when the buffer
// grows. Growth replaces the buffer, so pointers from earlier calls must not be used afterwards. A
// kept above 0 requires an existing buffer to copy from. On failure the result is null and
// capacity is not written.
uint8_t* CDraw_::textVertexRoom(uint64_t kept, uint64_t needed, uint64_t& capacity) {
    DrawDevice& g = *device;
    if (!g.textVertexBuffer || g.textVertexCapacity < needed) {
        // Doubling from 4096 keeps reallocations few while text is appended: 10000 needed bytes
        // give 16384.
        uint64_t bigger = 4096;
        while (bigger < needed)
            bigger *= 2;
        std::shared_ptr<gpu::Buffer> buffer = g.device->newBuffer(bigger);
        if (buffer && kept) std::memcpy(buffer->data(), g.textVertexBuffer->data(), kept);
        // Assigned even when the allocation failed, so the old buffer and its vertices are gone in
        // that case and the capacity drops to 0 with them.
        g.textVertexBuffer = std::move(buffer);
        g.textVertexCapacity = g.textVertexBuffer ? bigger : 0;
        if (!g.textVertexBuffer) return nullptr;
    }
    capacity = g.textVertexCapacity;
    return static_cast<uint8_t*>(g.textVertexBuffer->contents());
}

// A view into the shared vertex buffer, not a copy; it ends when textVertexRoom grows the buffer
// or the device is torn down.
std::span<const uint8_t> CDraw_::builtTextVertices() const {
    if (textVertexBytes == 0 || !device->textVertexBuffer) return {};
    return {device->textVertexBuffer->data(), size_t(textVertexBytes)};
}

// Returns null for an item without pixels, which render takes as nothing to draw. Images queued
// several times with the same address and size share one texture.
TextureHandle CDraw_::imageTexture(const ImageItem& item) {
    DrawDevice& g = *device;
    if (item.pixels.empty()) return nullptr;
    const ImageKey key{item.address, item.width, item.height};
    if (auto hit = g.imageTextures.find(key); hit != g.imageTextures.end()) return hit->second;
    gpu::TextureDescriptor desc;
    desc.format = gpu::PixelFormat::RGBA8Unorm;
    desc.width = uint32_t(item.width);
    desc.height = uint32_t(item.height);
    desc.usage = gpu::cUsageShaderRead;
    TextureHandle t = g.device->newTexture(desc);
    if (!t) throw std::runtime_error("Failed to create image texture");
    uploadInto(*t, item.pixels.data(), item.width, item.height);
    // Stored only after the upload, so an exception there leaves no unfilled texture in the map.
    g.imageTextures.emplace(key, t);
    return t;
}

void CDraw_::drawImageItem(gpu::RenderEncoder& encoder, const ImageItem& item, const TextureHandle& texture) {
    const float x = float(item.position[0]), y = float(item.position[1]);
    const float w = float(item.size[0]), h = float(item.size[1]);
    // Two triangles sharing a diagonal. Texture row 0 goes to the top edge, since pixelToClip maps
    // pixel y = 0 to the top of the target.
    const rk::ImageVertex quad[6] = {{{x, y}, {0, 0}},     {{x + w, y}, {1, 0}}, {{x, y + h}, {0, 1}},
                                     {{x, y + h}, {0, 1}}, {{x + w, y}, {1, 0}}, {{x + w, y + h}, {1, 1}}};
    const rk::ImageUniforms uniforms{{float(width), float(height)}};
    encoder.setRenderPipeline(device->imagePipeline);
    encoder.setVertexBytes(quad, sizeof quad, 0);
    encoder.setVertexBytes(&uniforms, sizeof uniforms, 1);
    encoder.setFragmentTexture(texture, 0);
    encoder.drawPrimitives(gpu::PrimitiveType::Triangle, 0, 6);
}

// The clip at render time as a scissor: floor of the origin, ceiling of the size, intersected with
// the surface. Empty: nothing may be drawn. No clip, or a size that is not positive: the whole surface.
bool CDraw_::scissor(gpu::ScissorRect& rect) const {
    // Set before any return, because render hands rect to the encoder even when the result is
    // false.
    rect = {0, 0, width, height};
    if (!clipEnabled || !(clipSize[0] > 0) || !(clipSize[1] > 0)) return true;
    // The size is rounded up separately from the origin: origin 10.6 and size 5.2 give x0 = 10 and
    // x1 = 16, so columns 10 to 15.
    const double x0 = std::floor(clipOrigin[0]), y0 = std::floor(clipOrigin[1]);
    const double x1 = x0 + std::ceil(clipSize[0]), y1 = y0 + std::ceil(clipSize[1]);
    // Clamping to the surface keeps negative or huge values out of the unsigned casts below. A NaN
    // origin passes through the clamp but fails the next comparison, so it returns false before
    // the casts.
    const double left = std::clamp(x0, 0.0, double(width)), right = std::clamp(x1, 0.0, double(width));
    const double top = std::clamp(y0, 0.0, double(height)), bottom = std::clamp(y1, 0.0, double(height));
    if (!(right > left) || !(bottom > top)) return false;
    rect = {uint64_t(left), uint64_t(top), uint64_t(right - left), uint64_t(bottom - top)};
    return true;
}

// Draws the queued commands over the current picture, waits for the device and copies the result
// back to pixels. The queues are emptied only after success, so an exception on the way leaves
// them filled for another attempt.
void CDraw_::render() {
    DrawDevice& g = *device;
    if (!g.offscreen || !g.queue || !g.shapePipeline)
        throw std::runtime_error("Metal renderer is not initialized");
    if (commands.empty() && textItems.empty() && imageItems.empty()) return;
    if (bufferDirty) {
        uploadBuffer();
        bufferDirty = false;
    }
    bool textVertexBuffer = true;
    if (!textItems.empty()) {
        // Has to run before atlasDirty is tested, so that changes it makes to the atlas reach the
        // texture in this same render.
        textVertexBuffer = buildTextVertices();
    } else {
        textVertexBytes = 0;
        textVertexCounts.clear();
    }
    const std::vector<uint64_t>& textCounts = textVertexCounts;
    if (atlasDirty) {
        if (g.atlas && !atlasPixels.empty())
            g.atlas->replaceRegion(wholeRegion(rk::cAtlasSide, rk::cAtlasSide), 0, atlasPixels.data(),
                                   rk::cAtlasSide);
        atlasDirty = false;
    }
    // Thrown only after the atlas upload, so the atlas texture and its cleared flag agree even
    // when the text fails.
    if (!textVertexBuffer) throw std::runtime_error("Failed to allocate text vertex buffer");
    releaseImageTextures();
    std::vector<TextureHandle> images;
    images.reserve(imageItems.size());
    // One entry per item, null included, so images and imageItems share an index. Making the
    // textures before the encoder exists keeps their exceptions out of an open pass.
    for (const ImageItem& item : imageItems)
        images.push_back(imageTexture(item));

    auto commandBuffer = g.queue->commandBuffer();
    if (!commandBuffer) throw std::runtime_error("Failed to create Metal command buffer");
    gpu::RenderPassDescriptor pass;
    pass.color.texture = g.offscreen;
    // Load keeps what earlier renders or the upload put into the texture; the commands blend on
    // top of it.
    pass.color.loadAction = gpu::LoadAction::Load;
    pass.color.storeAction = gpu::StoreAction::Store;
    auto encoder = commandBuffer->renderEncoder(pass);
    if (!encoder) throw std::runtime_error("Failed to create Metal render encoder");
    gpu::ScissorRect rect;
    const bool visible = scissor(rect);
    encoder->setScissorRect(rect);

    size_t imageIndex = 0, textIndex = 0;
    uint64_t textStart = 0;
    const rk::TextUniforms textUniforms{{float(width), float(height)}};
    // Queue order is drawing order, so later commands cover earlier ones. Text and image commands
    // carry no index here: the n-th of a kind takes the n-th item, so the counters must advance
    // even when nothing is drawn.
    for (const DrawCommand& c : commands) {
        if (c.kind == kImage) {
            if (imageIndex >= images.size()) throw std::out_of_range("Image command without an image item");
            const TextureHandle& texture = images[imageIndex];
            if (visible && texture && g.imagePipeline)
                drawImageItem(*encoder, imageItems[imageIndex], texture);
            ++imageIndex;
        } else if (c.kind == kText) {
            if (textIndex >= textCounts.size()) throw std::out_of_range("Text command without a text item");
            const uint64_t n = textCounts[textIndex++];
            if (visible && n > 0 && g.textPipeline && g.atlas) {
                encoder->setRenderPipeline(g.textPipeline);
                encoder->setVertexBuffer(g.textVertexBuffer, 0, 0);
                encoder->setVertexBytes(&textUniforms, sizeof textUniforms, 1);
                encoder->setFragmentTexture(g.atlas, 0);
                encoder->drawPrimitives(gpu::PrimitiveType::Triangle, textStart, n);
            }
            // Counted in vertices, as all texts share one buffer: with counts 6 and 12 the third
            // text starts at vertex 18.
            textStart += n;
        } else if (c.kind >= kFillRect && c.kind <= kSegment) {
            if (!visible || !(c.colour[3] > 0)) continue;
            const rk::DrawUniforms u = uniformsFor(c);
            encoder->setRenderPipeline(g.shapePipeline);
            encoder->setFragmentBytes(&u, sizeof u, 0);
            long long box[4];
            // The bounds only spare the device pixels that the shape cannot cover; the unbounded
            // draw gives the same picture.
            if (boundedDraws && rk::shapeBounds(u, box))
                encoder->drawPrimitives(
                    gpu::PrimitiveType::Triangle, 0, 3,
                    gpu::DrawBounds{double(box[0]), double(box[1]), double(box[2]), double(box[3])});
            else
                encoder->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3);
        }
    }
    encoder->endEncoding();
    commandBuffer->commit();
    commandBuffer->waitUntilCompleted();
    if (commandBuffer->status() != gpu::CommandBufferStatus::Completed) {
        // The pass may have drawn part of the queue into the texture: the next render starts again
        // from the buffer, which still holds the pixels before this one.
        bufferDirty = true;
        throw std::runtime_error("Metal drawing command failed");
    }
    // Reached only once the device has completed the pass, so a failed render keeps its commands.
    commands.clear();
    textItems.clear();
    imageItems.clear();
    releaseImageTextures();
    // Afterwards the buffer and the texture hold the same picture, so bufferDirty can stay false
    // and the next render needs no upload.
    readBack();
}

} // namespace vx
