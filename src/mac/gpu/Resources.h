#pragma once
// Resources of the CPU device: buffers, 2D textures, samplers and depth states. Resources are shared
// (std::shared_ptr): encoders keep what they bind alive until the command buffer has run.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace vx::rk::gpu {

struct Size3 {
    uint64_t width = 0, height = 1, depth = 1;
};
struct Origin3 {
    uint64_t x = 0, y = 0, z = 0;
};
// A rectangle of texels: origin and size (z 0 and depth 1 for 2D textures).
struct Region {
    Origin3 origin;
    Size3 size;
};

// Pixel formats, with the values their platform counterparts carry.
enum class PixelFormat : uint32_t {
    Invalid = 0,
    R8Unorm = 10,
    RGBA8Unorm = 70,
    Depth32Float = 252,
};
// Bytes of one texel (one sample) of a format; 0 for Invalid.
uint32_t bytesPerTexel(PixelFormat format);

enum class StorageMode : uint32_t { Shared = 0, Managed = 1, Private = 2 };

// Texture usage bits.
inline constexpr uint32_t cUsageShaderRead = 1;
inline constexpr uint32_t cUsageShaderWrite = 2;
inline constexpr uint32_t cUsageRenderTarget = 4;

class Buffer {
public:
    Buffer(uint64_t length, StorageMode storage);
    // A copy of `length` bytes.
    Buffer(const void* bytes, uint64_t length, StorageMode storage);
    uint64_t length() const { return bytes_.size(); }
    StorageMode storage() const { return storage_; }
    // The bytes for the host: null for private storage, and when the failure seam says "contents".
    void* contents();
    // The bytes as the device sees them (never null for a buffer of nonzero length).
    uint8_t* data() { return bytes_.data(); }
    const uint8_t* data() const { return bytes_.data(); }

private:
    std::vector<uint8_t> bytes_;
    StorageMode storage_;
};

struct TextureDescriptor {
    PixelFormat format = PixelFormat::RGBA8Unorm;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t mipmapLevelCount = 1; // only 1 is supported
    uint32_t sampleCount = 1;      // 1, or 4 for a multisample render target
    uint32_t usage = cUsageShaderRead;
    StorageMode storage = StorageMode::Shared;
};

// A 2D texture. Texels are stored row by row from the top; a multisample texture keeps its samples of
// one pixel side by side. New textures hold zero bytes.
class Texture {
public:
    explicit Texture(const TextureDescriptor& descriptor);

    PixelFormat format() const { return desc_.format; }
    uint32_t width() const { return desc_.width; }
    uint32_t height() const { return desc_.height; }
    uint32_t sampleCount() const { return desc_.sampleCount; }
    uint32_t usage() const { return desc_.usage; }
    StorageMode storage() const { return desc_.storage; }
    const TextureDescriptor& descriptor() const { return desc_; }

    // Copies host rows into the region (level 0, single-sample textures only). Refuses (false,
    // nothing written) a region outside the texture, a level other than 0, a null source with a
    // nonempty region, a row pitch below the region's row bytes, and a multisample texture.
    bool replaceRegion(const Region& region, uint32_t level, const void* bytes, uint64_t bytesPerRow);
    // The reverse copy into host rows, with the same checks.
    bool getBytes(void* bytes, uint64_t bytesPerRow, const Region& region, uint32_t level) const;

    // Device access: the texel (or first sample) at (x, y), and the whole storage.
    uint64_t texelBytes() const { return texelBytes_; }
    uint64_t rowBytes() const { return rowBytes_; }
    uint8_t* texel(uint32_t x, uint32_t y) { return storage_.data() + y * rowBytes_ + x * texelBytes_; }
    const uint8_t* texel(uint32_t x, uint32_t y) const {
        return storage_.data() + y * rowBytes_ + x * texelBytes_;
    }
    uint8_t* data() { return storage_.data(); }
    const uint8_t* data() const { return storage_.data(); }

private:
    TextureDescriptor desc_;
    uint64_t texelBytes_, rowBytes_;
    std::vector<uint8_t> storage_;
};

enum class SamplerFilter : uint32_t { Nearest = 0, Linear = 1 };
enum class AddressMode : uint32_t { ClampToEdge = 0, Repeat = 2 };

struct SamplerDescriptor {
    SamplerFilter minFilter = SamplerFilter::Nearest;
    SamplerFilter magFilter = SamplerFilter::Nearest;
    AddressMode addressU = AddressMode::ClampToEdge;
    AddressMode addressV = AddressMode::ClampToEdge;
    bool normalizedCoordinates = true;
};

// A sampler is plain state; programs may also make one as a constant, as shaders declare theirs.
class Sampler {
public:
    constexpr Sampler() = default;
    constexpr explicit Sampler(const SamplerDescriptor& descriptor) : desc_(descriptor) {}
    const SamplerDescriptor& descriptor() const { return desc_; }

private:
    SamplerDescriptor desc_;
};

enum class CompareFunction : uint32_t { Always = 7, Less = 1 };

struct DepthStencilDescriptor {
    CompareFunction compare = CompareFunction::Always;
    bool depthWriteEnabled = false;
};

class DepthState {
public:
    explicit DepthState(const DepthStencilDescriptor& descriptor) : desc_(descriptor) {}
    const DepthStencilDescriptor& descriptor() const { return desc_; }

private:
    DepthStencilDescriptor desc_;
};

} // namespace vx::rk::gpu
