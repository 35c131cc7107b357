// The device side of the surface: set-up and tear-down, the offscreen texture, upload and read-back,
// the uniforms of a command, and render.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "draw/CDraw_.h"
#include "draw/DrawLimits.h"
#include "draw/DrawProgram.h"

namespace vx {

struct DrawTexture {
    unsigned long width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

struct DrawDevice {
    unsigned long limit = 16384;
    TextureHandle offscreen;
};

CDraw_::CDraw_(unsigned long w, unsigned long h) : width(w), height(h) {}

CDraw_::~CDraw_() {
    tearDownDevice();
}

unsigned long CDraw_::textureLimit() const {
    return device ? device->limit : 16384;
}

void CDraw_::setUpDevice() {
    device = std::make_unique<DrawDevice>();
    device->offscreen = makeOffscreenTexture(width, height);
    atlasPixels.assign(rk::cAtlasSide * rk::cAtlasSide, 0);
}

void CDraw_::tearDownDevice() noexcept {
    releaseImageTextures();
    device.reset();
}

TextureHandle CDraw_::makeOffscreenTexture(unsigned long w, unsigned long h) const {
    const unsigned long limit = textureLimit();
    if (w == 0 || h == 0 || w > limit || h > limit)
        throw std::invalid_argument("Invalid Metal image dimensions");
    auto t = std::make_shared<DrawTexture>();
    t->width = w;
    t->height = h;
    t->bytes.assign(w * h * 4, 0);
    return t;
}

void CDraw_::installOffscreenTexture(TextureHandle texture) {
    device->offscreen = std::move(texture);
}

void CDraw_::releaseImageTextures() noexcept {}

void CDraw_::uploadInto(DrawTexture& texture, const unsigned char* bytes, unsigned long w, unsigned long h) {
    std::memcpy(texture.bytes.data(), bytes, w * h * 4);
}

void CDraw_::uploadBuffer() {
    if (!device || !device->offscreen || !pixels || width == 0 || height == 0) return;
    if (width >= rk::cMaxDrawPixels) throw std::overflow_error("Draw buffer size overflow");
    uploadInto(*device->offscreen, pixels, width, height);
}

void CDraw_::readBack() {
    if (!device || !device->offscreen || !pixels || width == 0 || height == 0) return;
    if (width >= rk::cMaxDrawPixels) throw std::overflow_error("Draw buffer size overflow");
    std::memcpy(pixels, device->offscreen->bytes.data(), width * height * 4);
}

void CDraw_::render() {
    if (!device || !device->offscreen) throw std::runtime_error("Metal renderer is not initialized");
    if (commands.empty() && textItems.empty() && imageItems.empty()) return;
    throw std::runtime_error("Metal renderer is not initialized");
}

} // namespace vx
