#pragma once
// glTF bufferViews and accessors over the binary chunk, the member lookups every reader of the
// loader uses, and the decoder of embedded images. Failures are std::runtime_error.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "render/model/Json.h"
#include "render/model/Records.h"

namespace vx::rk {

struct GLBBufferView {
    uint64_t byteOffset = 0;
    uint64_t byteLength = 0;
    uint64_t byteStride = 0; // 0: tightly packed
};

struct GLBAccessor {
    uint64_t count = 0;
    uint64_t byteOffset = 0;
    uint32_t componentType = 0;
    std::string type;
    int32_t bufferView = -1;
    bool normalized = false;
};

using ByteSpan = std::span<const uint8_t>;
using BufferViews = std::span<const GLBBufferView>;

// Member lookups: each takes the first member with the key.
const RenderJSONValue& requiredMember(const RenderJSONValue& object, std::string_view key);
uint64_t optionalIndex(const RenderJSONValue& object, std::string_view key, uint64_t fallback);
std::string requiredString(const RenderJSONValue& object, std::string_view key);
std::string stringOr(const RenderJSONValue& object, std::string_view key, std::string_view fallback);
// A value used as an index: a Number not below 0, cut toward zero.
uint64_t indexValue(const RenderJSONValue& value);

GLBBufferView readGLBBufferView(const RenderJSONValue& object);
GLBAccessor readGLBAccessor(const RenderJSONValue& object);
uint64_t accessorComponentCount(std::string_view type);

double readAccessorComponent(ByteSpan chunk, uint64_t offset, uint32_t componentType, bool normalized);
uint16_t readJointComponent(ByteSpan chunk, uint64_t offset, uint32_t componentType);
uint32_t readIndexComponent(ByteSpan chunk, uint64_t offset, uint32_t componentType);

std::vector<double3> readPositionAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor);
std::vector<double3> readNormalAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor);
std::vector<double4> readTangentAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor);
std::vector<Joints4> readJointAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor);
std::vector<double4> readWeightAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor);
std::vector<double2> readTexCoordAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor);
std::vector<uint32_t> readIndexAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor);
std::vector<Matrix4> readMatrixAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor);
std::vector<double> readKeyTimeAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor);
std::vector<double3> readKeyVec3Accessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor);
std::vector<double4> readKeyVec4Accessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor);

class ModelBudget;

// PNG, JPEG, GIF, WebP, TIFF, HEIF or AVIF, JPEG 2000 or BMP, recognised by signature, as straight
// RGBA8 in sRGB; anything else, bad data or an image whose pixels would pass the decode limit gives an
// undecoded empty record, never an exception. The pixels are charged to `budget` before they are
// allocated, which fails the load past it.
RenderImage decodeGLBImage(ByteSpan bytes, ModelBudget& budget);

} // namespace vx::rk
