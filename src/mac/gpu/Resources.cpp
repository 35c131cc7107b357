/*
 * Keeps buffer and texture contents in plain byte vectors and copies texel rectangles between a
 * texture and host rows. Both copy directions pass through one check before touching a byte, so a
 * refused copy leaves its destination as it was. Texel and row sizes are fixed at construction,
 * and the storage size and the addressing of each copied row rest on them.
 */
#include "gpu/Resources.h"

#include <cstring>

#include "gpu/Faults.h"

namespace vx::rk::gpu {

uint32_t bytesPerTexel(PixelFormat format) {
    switch (format) {
    case PixelFormat::R8Unorm: return 1;
    case PixelFormat::RGBA8Unorm: return 4;
    case PixelFormat::Depth32Float: return 4;
    case PixelFormat::Invalid: break;
    }
    // Invalid and values outside the enum end here, so a texture of such a format gets no storage.
    return 0;
}

Buffer::Buffer(uint64_t length, StorageMode storage) : bytes_(length), storage_(storage) {}
Buffer::Buffer(const void* bytes, uint64_t length, StorageMode storage)
    : bytes_(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length),
      storage_(storage) {}

void* Buffer::contents() {
    // Private storage is tested first, so a private buffer returns null without consulting
    // failureDue().
    if (storage_ == StorageMode::Private || failureDue(Step::Contents)) return nullptr;
    return bytes_.data();
}

// Each size is computed from the one before, which relies on the members' declaration order. A 10
// texel wide RGBA8Unorm texture with 4 samples has 16 bytes per texel and 160 per row.
Texture::Texture(const TextureDescriptor& descriptor)
    : desc_(descriptor), texelBytes_(uint64_t(bytesPerTexel(descriptor.format)) * descriptor.sampleCount),
      rowBytes_(texelBytes_ * descriptor.width), storage_(rowBytes_ * descriptor.height) {}

namespace {
// The byte ranges of a host copy: false when the region, level, pitch or texture cannot be copied.
bool copyable(const Texture& texture, const Region& region, uint32_t level, const void* bytes,
              uint64_t bytesPerRow) {
    if (level != 0 || texture.sampleCount() != 1) return false;
    const Origin3& o = region.origin;
    const Size3& s = region.size;
    if (o.z != 0 || s.depth != 1) return false;
    // Testing the origin first keeps the subtraction from wrapping below zero, and no sum of
    // origin and width can overflow.
    if (o.x > texture.width() || s.width > texture.width() - o.x) return false;
    if (o.y > texture.height() || s.height > texture.height() - o.y) return false;
    // An empty region inside the texture succeeds before the pointer and pitch are looked at.
    if (s.width == 0 || s.height == 0) return true;
    return bytes != nullptr && bytesPerRow >= s.width * bytesPerTexel(texture.format());
}
} // namespace

bool Texture::replaceRegion(const Region& region, uint32_t level, const void* bytes, uint64_t bytesPerRow) {
    if (!copyable(*this, region, level, bytes, bytesPerRow)) return false;
    const uint64_t row = region.size.width * texelBytes();
    for (uint64_t y = 0; y < region.size.height; ++y)
        std::memcpy(texel(uint32_t(region.origin.x), uint32_t(region.origin.y + y)),
                    static_cast<const uint8_t*>(bytes) + y * bytesPerRow, row);
    return true;
}

bool Texture::getBytes(void* bytes, uint64_t bytesPerRow, const Region& region, uint32_t level) const {
    if (!copyable(*this, region, level, bytes, bytesPerRow)) return false;
    const uint64_t row = region.size.width * texelBytes();
    for (uint64_t y = 0; y < region.size.height; ++y)
        std::memcpy(static_cast<uint8_t*>(bytes) + y * bytesPerRow,
                    texel(uint32_t(region.origin.x), uint32_t(region.origin.y + y)), row);
    return true;
}

} // namespace vx::rk::gpu
