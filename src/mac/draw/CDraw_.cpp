// vx::CDraw's construction and destruction, its size and buffer, clear and resize.
#include "draw/CDraw_.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "draw/DrawLimits.h"

namespace vx {

void checkDrawSize(unsigned long width, unsigned long height) {
    unsigned long pixels = 0;
    // Staying below the limit keeps width * height * 4 from wrapping in the allocations. A zero
    // side passes here and is refused when the offscreen texture is made.
    if (__builtin_mul_overflow(width, height, &pixels) || pixels >= rk::cMaxDrawPixels)
        throw std::overflow_error("Draw buffer size overflow");
}

CDraw::CDraw(unsigned long width, unsigned long height, unsigned char* buffer) {
    auto d = std::make_unique<CDraw_>(width, height);
    checkDrawSize(width, height);
    // Device objects made before a failing step are released by the record's destructor.
    d->setUpDevice();
    // A buffer from the caller is used in place and never freed here, so it must outlive its use
    // by the surface. An owned one starts zeroed.
    if (!buffer) {
        d->ownedBuffer.reset(new unsigned char[width * height * 4]());
        buffer = d->ownedBuffer.get();
    }
    d->pixels = buffer;
    d->uploadBuffer();
    // The texture has just received these pixels, so the two agree.
    d->bufferDirty = false;
    d->commands.reserve(256);
    d->textItems.reserve(128);
    d->imageItems.reserve(64);
    d->pathPoints.reserve(256);
    d->savedStates.reserve(64);
    // Ownership passes to the raw pointer only after every step that can throw.
    impl_ = d.release();
}

CDraw::~CDraw() {
    delete impl_;
}

unsigned long CDraw::width() const {
    return impl_->width;
}

unsigned long CDraw::height() const {
    return impl_->height;
}

unsigned char* CDraw::buffer() {
    return impl_->pixels;
}

void CDraw::render() {
    impl_->render();
}

void CDraw::flush() {
    impl_->render();
}

void CDraw::clear() {
    CDraw_& d = *impl_;
    if (!d.pixels) return;
    checkDrawSize(d.width, d.height);
    uint8_t px[4];
    // Channels are clamped, scaled and rounded: 0.5 gives 127.5 and so 128.
    for (size_t i = 0; i < 4; ++i)
        px[i] = uint8_t(std::round(std::clamp(d.fillColour[i], 0.0, 1.0) * 255.0));
    const size_t count = d.width * d.height;
    for (size_t i = 0; i < count; ++i)
        std::memcpy(d.pixels + i * 4, px, 4);
    d.commands.clear();
    d.textItems.clear();
    d.imageItems.clear();
    d.bufferDirty = true;
}

void CDraw::resize(unsigned long width, unsigned long height, unsigned char* buffer) {
    CDraw_& d = *impl_;
    checkDrawSize(width, height);
    bool reuse = false;
    if (buffer && d.ownedBuffer) {
        const uintptr_t start = reinterpret_cast<uintptr_t>(d.ownedBuffer.get());
        const uintptr_t at = reinterpret_cast<uintptr_t>(buffer);
        // Only a pointer inside the owned image counts as reuse. For a 100 by 100 image, offset
        // 40000 is already outside.
        if (at >= start && at - start < d.width * d.height * 4) {
            // Reuse must begin at the first byte and need no more pixels: 50 by 200 fits a 100 by
            // 100 image, 101 by 100 does not.
            if (at != start || width * height > d.width * d.height)
                throw std::invalid_argument("Resize buffer exceeds the owned image");
            reuse = true;
        }
    }
    // Texture, allocation and upload come before any field changes, so a failure there leaves the
    // surface as it was.
    TextureHandle texture = d.makeOffscreenTexture(width, height);
    std::unique_ptr<unsigned char[]> fresh;
    if (!buffer) {
        fresh.reset(new unsigned char[width * height * 4]());
        buffer = fresh.get();
    }
    CDraw_::uploadInto(*texture, buffer, width, height);
    // On reuse the old allocation must stay, since buffer points into it; otherwise it is freed
    // here.
    if (!reuse) d.ownedBuffer = std::move(fresh);
    d.width = width;
    d.height = height;
    d.pixels = buffer;
    d.installOffscreenTexture(std::move(texture));
    d.commands.clear();
    d.textItems.clear();
    d.imageItems.clear();
    d.releaseImageTextures();
    d.bufferDirty = false;
}

} // namespace vx
