/*
 * Turns the JSON descriptions of glTF bufferViews and accessors into records, then copies accessor
 * elements out of the binary chunk into typed vectors. Each list reader pairs a constant row,
 * which says what it accepts and how it refuses, with a function that decodes one component.
 * readList runs checkAccessor on that row, works out start and stride, and walks the elements.
 * Bytes are reached through bytesAt, except on the pointer path for whole floats, where readList
 * bounds a whole element at once. No state is kept between calls, and a refusal leaves through
 * fail, so no partly filled list is returned.
 */
#include "render/model/Accessors.h"
#include "render/model/ModelFailure.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <type_traits>

namespace vx::rk {
namespace {

using model::fail;

constexpr uint32_t cByte = 5120, cUnsignedByte = 5121, cShort = 5122, cUnsignedShort = 5123, cInt = 5124,
                   cUnsignedInt = 5125, cFloat = 5126;

// Bytes of one component by type code; 0 for codes without a size.
uint64_t componentSize(uint32_t type) {
    // INT has no case, so it gets 0 just as an unknown code does.
    switch (type) {
    case cByte:
    case cUnsignedByte: return 1;
    case cShort:
    case cUnsignedShort: return 2;
    case cUnsignedInt:
    case cFloat: return 4;
    default: return 0;
    }
}

// The component types the readers accept when they compute a stride or check a type (no INT).
bool inAcceptedSet(uint32_t type) {
    // Passing means only that the size is known; the component decoder can still refuse the type.
    // UNSIGNED_INT weights pass here and then fail in readAccessorComponent.
    return type != cInt && componentSize(type) != 0;
}

// Offset arithmetic saturates: an overflowed offset fails every bound check.
constexpr uint64_t cOverflow = UINT64_MAX;
uint64_t addOffset(uint64_t a, uint64_t b) {
    // The test is a + b > UINT64_MAX, rearranged so that it cannot wrap itself. Once a sum has
    // saturated, adding more keeps it at UINT64_MAX.
    return a > cOverflow - b ? cOverflow : a + b;
}

// Bytes [offset, offset + width) lie inside the chunk.
const uint8_t* bytesAt(ByteSpan chunk, uint64_t offset, uint64_t width, const char* message) {
    // The width is compared with what is left after offset, because offset + width could wrap. The
    // first test must come first, or the subtraction would underflow. With a chunk of 10 bytes,
    // offset 8 and width 4, 4 > 2 fails; offset 10 with width 0 passes.
    if (offset > chunk.size() || width > chunk.size() - offset) fail(message);
    return chunk.data() + offset;
}

uint16_t load16(const uint8_t* p) {
    // Built byte by byte, so the little-endian data of a GLB reads the same on any host and p
    // needs no alignment.
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t load32(const uint8_t* p) {
    // Each byte is widened before its shift; a plain uint8_t would become a signed int, and a top
    // byte of 128 or more shifted by 24 would reach the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

constexpr const char* cFloatBound = "Render GLB float read exceeds buffer";

double readFloat(ByteSpan chunk, uint64_t offset) {
    // Widening float to double is exact, so the stored value survives unchanged.
    return double(std::bit_cast<float>(load32(bytesAt(chunk, offset, 4, cFloatBound))));
}

// When a reader accepts the component type without computing a stride from it.
enum class TypeSetCheck { None, WithoutStride, Always };

// One row per reader: what it accepts, with the message of a refusal, and the shape of an element.
struct ReaderRow {
    std::string_view type;       // the accessor type it accepts
    uint32_t componentType;      // the required component type, 0 for any
    uint32_t otherComponentType; // a second accepted one, 0 for none
    const char* unsupported;     // the refusal of the checks above
    TypeSetCheck setCheck;       // then the accepted-set check, "Render GLB component type is unsupported"
    unsigned components;         // per element
};

constexpr ReaderRow cPositionRow{
    "VEC3", cFloat, 0, "Render GLB POSITION accessor is unsupported", TypeSetCheck::None, 3};
// With an explicit byteStride no stride has to be derived from the component size, so
// checkAccessor lets any component type through, and readAccessorComponent refuses a bad one at
// the first component.
constexpr ReaderRow cNormalRow{
    "VEC3", 0, 0, "Render GLB NORMAL accessor is unsupported", TypeSetCheck::WithoutStride, 3};
constexpr ReaderRow cTangentRow{
    "VEC4", cFloat, 0, "Render GLB tangent accessor is unsupported", TypeSetCheck::None, 4};
// The only row with two accepted types. Both are named here, so no accepted-set check is needed.
constexpr ReaderRow cJointRow{
    "VEC4", cUnsignedByte, cUnsignedShort, "Render GLB JOINTS accessor is unsupported", TypeSetCheck::None,
    4};
constexpr ReaderRow cWeightRow{
    "VEC4", 0, 0, "Render GLB WEIGHTS accessor is unsupported", TypeSetCheck::Always, 4};
constexpr ReaderRow cTexCoordRow{
    "VEC2", 0, 0, "Render GLB TEXCOORD accessor is unsupported", TypeSetCheck::WithoutStride, 2};
// The set check also lets signed and float types through; readIndexComponent then narrows them to
// the three unsigned ones.
constexpr ReaderRow cIndexRow{
    "SCALAR", 0, 0, "Render GLB index accessor is unsupported", TypeSetCheck::Always, 1};
constexpr ReaderRow cMatrixRow{
    "MAT4", cFloat, 0, "Render GLB MAT4 accessor is unsupported", TypeSetCheck::None, 16};
constexpr ReaderRow cKeyTimeRow{
    "SCALAR", cFloat, 0, "Render GLB animation input accessor is unsupported", TypeSetCheck::None, 1};
constexpr ReaderRow cKeyVec3Row{
    "VEC3", cFloat, 0, "Render GLB animation VEC3 accessor is unsupported", TypeSetCheck::None, 3};
constexpr ReaderRow cKeyVec4Row{
    "VEC4", cFloat, 0, "Render GLB animation VEC4 accessor is unsupported", TypeSetCheck::None, 4};

const GLBBufferView& checkAccessor(BufferViews views, const GLBAccessor& accessor, const ReaderRow& row) {
    // A componentType of 0 in the row accepts everything at this step and leaves the decision to
    // the set check below or to the component reader.
    const bool typeAccepted =
        row.componentType == 0 || accessor.componentType == row.componentType ||
        (row.otherComponentType != 0 && accessor.componentType == row.otherComponentType);
    // An accessor without a bufferView keeps the default -1 and is refused here. This must precede
    // the range check, whose cast to uint64_t relies on a value that is not negative.
    if (accessor.bufferView < 0 || !typeAccepted || accessor.type != row.type) fail(row.unsupported);
    if (uint64_t(accessor.bufferView) >= views.size())
        fail("Render GLB accessor bufferView index is out of range");
    // The result refers into the caller's views, so it lives only as long as they do.
    const GLBBufferView& view = views[size_t(accessor.bufferView)];
    const bool checkSet = row.setCheck == TypeSetCheck::Always ||
                          (row.setCheck == TypeSetCheck::WithoutStride && view.byteStride == 0);
    if (checkSet && !inAcceptedSet(accessor.componentType)) fail("Render GLB component type is unsupported");
    return view;
}

// Reads `count` elements of `row.components` components each; `read(chunk, offset)` reads one
// component. Memory is reserved only for as many elements as the chunk can hold, so a huge count
// fails at its first out-of-bounds read without a large allocation.
template <class Element> void setComponent(Element& element, unsigned c, double value) {
    // Stores one component. A scalar Element has a single component, so c is ignored; otherwise
    // the value is converted to the element's own component type. Passing through double loses
    // nothing, since it holds every uint16_t, uint32_t and float exactly.
    if constexpr (std::is_arithmetic_v<Element>)
        element = Element(value);
    else
        element[c] = typename Element::value_type(value);
}

// Reads `count` elements of `row.components` components each; `read(chunk, offset)` reads one
// component with its bound check. With `fast`, which reads one component from a pointer, the
// elements that lie wholly inside the chunk are read without a check per component. Memory is
// reserved only for as many elements as the chunk can hold, so a huge count fails at its first
// out-of-bounds read without a large allocation.
template <class Element, class Read, class Fast = std::nullptr_t>
std::vector<Element> readList(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor,
                              const ReaderRow& row, Read read, Fast fast = nullptr) {
    // Checks come before any size arithmetic, so they also apply when count is 0, which then gives
    // an empty list.
    const GLBBufferView& view = checkAccessor(views, accessor, row);
    const uint64_t size = componentSize(accessor.componentType);
    // A stride of 0 in the view means tightly packed: a VEC3 of floats gets 3 * 4 = 12. The lower
    // bound of 1 keeps the division below defined.
    const uint64_t stride =
        std::max<uint64_t>(view.byteStride != 0 ? view.byteStride : row.components * size, 1);
    // Both offsets come from the file, so their sum saturates too; a start past the chunk gives
    // backed = 0, and the first read fails.
    const uint64_t start = addOffset(view.byteOffset, accessor.byteOffset);
    // An upper bound on the elements that can begin in the chunk, not an exact count. With 100
    // bytes, start 4 and stride 12 it is 96 / 12 + 1 = 9, while 8 whole elements fit. It only
    // limits the reservation; the loops still run to accessor.count.
    const uint64_t backed = start <= chunk.size() ? (chunk.size() - start) / stride + 1 : 0;
    std::vector<Element> result;
    result.reserve(size_t(std::min(accessor.count, backed)));
    uint64_t base = start; // start + stride * i, saturating
    uint64_t i = 0;
    if constexpr (!std::is_same_v<Fast, std::nullptr_t>) {
        // The bytes one element really covers, which may be less than the stride in interleaved
        // data. Testing the span rather than the stride lets the last element end flush with the
        // chunk.
        const uint64_t span = row.components * size;
        for (; i < accessor.count && base <= chunk.size() && span <= chunk.size() - base;
             ++i, base = addOffset(base, stride)) {
            const uint8_t* p = chunk.data() + base;
            Element& element = result.emplace_back(); // filled in place
            for (unsigned c = 0; c < row.components; ++c)
                setComponent(element, c, fast(p + c * size));
        }
    }
    // Without a fast reader this loop does all the work. After the fast loop it starts at the
    // first element that is not wholly inside the chunk, if any is left, and the bound check of
    // read then raises the reader's own message.
    for (; i < accessor.count; ++i, base = addOffset(base, stride)) {
        Element& element = result.emplace_back();
        for (unsigned c = 0; c < row.components; ++c)
            setComponent(element, c, double(read(chunk, addOffset(base, c * size))));
    }
    return result;
}

// Whole floats, the bound checked by readList.
constexpr auto uncheckedFloat = [](const uint8_t* p) { return double(std::bit_cast<float>(load32(p))); };

auto floatReader() {
    return [](ByteSpan chunk, uint64_t offset) { return readFloat(chunk, offset); };
}
auto componentReader(const GLBAccessor& accessor) {
    // The two fields are captured by value, so the reader does not depend on the accessor staying
    // alive.
    return
        [type = accessor.componentType, normalized = accessor.normalized](ByteSpan chunk, uint64_t offset) {
            return readAccessorComponent(chunk, offset, type, normalized);
        };
}

} // namespace

const RenderJSONValue& requiredMember(const RenderJSONValue& object, std::string_view key) {
    const RenderJSONValue* value = findMember(object, key);
    if (!value) fail("Render GLB JSON is missing a required field");
    return *value;
}

uint64_t indexValue(const RenderJSONValue& value) {
    // Written as a negated >= so that NaN is refused along with negative numbers.
    if (value.kind != RenderJSONKind::Number || !(value.number >= 0.0))
        fail("Render GLB JSON index is invalid");
    constexpr double cTwoTo64 = 18446744073709551616.0;
    // Converting a double of 2^64 or more to uint64_t is undefined, so such values are clamped
    // first. A fraction is dropped: 2.9 gives 2.
    return value.number >= cTwoTo64 ? UINT64_MAX : uint64_t(value.number);
}

uint64_t optionalIndex(const RenderJSONValue& object, std::string_view key, uint64_t fallback) {
    const RenderJSONValue* value = findMember(object, key);
    // Only a missing member yields the fallback; one that is present but not a valid index still
    // fails the load.
    return value ? indexValue(*value) : fallback;
}

std::string requiredString(const RenderJSONValue& object, std::string_view key) {
    const RenderJSONValue& value = requiredMember(object, key);
    if (value.kind != RenderJSONKind::String) fail("Render GLB JSON string field is invalid");
    return value.string;
}

std::string stringOr(const RenderJSONValue& object, std::string_view key, std::string_view fallback) {
    const RenderJSONValue* value = findMember(object, key);
    // More lenient than optionalIndex: a member of the wrong kind also gives the fallback instead
    // of an error.
    return value && value->kind == RenderJSONKind::String ? value->string : std::string(fallback);
}

GLBBufferView readGLBBufferView(const RenderJSONValue& object) {
    GLBBufferView view;
    view.byteOffset = optionalIndex(object, "byteOffset", 0);
    view.byteLength = indexValue(requiredMember(object, "byteLength"));
    view.byteStride = optionalIndex(object, "byteStride", 0);
    return view;
}

GLBAccessor readGLBAccessor(const RenderJSONValue& object) {
    GLBAccessor accessor;
    accessor.count = indexValue(requiredMember(object, "count"));
    accessor.byteOffset = optionalIndex(object, "byteOffset", 0);
    accessor.componentType = uint32_t(indexValue(requiredMember(object, "componentType")));
    accessor.type = requiredString(object, "type");
    // When the member is missing, bufferView keeps its default of -1, which checkAccessor refuses.
    // Reading the record itself therefore succeeds, and the error appears only when the elements
    // are wanted.
    if (const RenderJSONValue* view = findMember(object, "bufferView"))
        accessor.bufferView = int32_t(uint32_t(indexValue(*view)));
    const RenderJSONValue* normalized = findMember(object, "normalized");
    // Only a JSON true counts; a missing member or another kind, such as the number 1, means not
    // normalized.
    accessor.normalized = normalized && normalized->kind == RenderJSONKind::Bool && normalized->boolean;
    return accessor;
}

uint64_t accessorComponentCount(std::string_view type) {
    struct Row {
        std::string_view type;
        uint64_t count;
    };
    // Matrix types are not in the table, so they fail here, although readMatrixAccessor reads MAT4
    // through its own row.
    static constexpr Row cCounts[] = {{"SCALAR", 1}, {"VEC2", 2}, {"VEC3", 3}, {"VEC4", 4}};
    for (const Row& row : cCounts)
        if (row.type == type) return row.count;
    fail("Render GLB accessor type is unsupported");
}

double readAccessorComponent(ByteSpan chunk, uint64_t offset, uint32_t componentType, bool normalized) {
    constexpr const char* cBound = "Render GLB read exceeds buffer";
    switch (componentType) {
    case cByte: {
        const double c = double(int8_t(*bytesAt(chunk, offset, 1, cBound)));
        // The signed range has one more negative step than positive ones: -128 / 127 is about
        // -1.008, so it is clamped and both -128 and -127 give -1. Shorts are treated alike with
        // 32767.
        return normalized ? std::max(c / 127.0, -1.0) : c;
    }
    case cUnsignedByte: {
        const double c = double(*bytesAt(chunk, offset, 1, cBound));
        return normalized ? c / 255.0 : c;
    }
    case cShort: {
        const double c = double(int16_t(load16(bytesAt(chunk, offset, 2, cBound))));
        return normalized ? std::max(c / 32767.0, -1.0) : c;
    }
    case cUnsignedShort: {
        const double c = double(load16(bytesAt(chunk, offset, 2, cBound)));
        return normalized ? c / 65535.0 : c;
    }
    // Floats are returned as stored; normalized has no effect on them.
    case cFloat: return readFloat(chunk, offset);
    // Normals, weights and texture coordinates all decode here, so INT and UNSIGNED_INT are
    // refused for all three.
    default: fail("Render GLB TEXCOORD component type is unsupported");
    }
}

uint16_t readJointComponent(ByteSpan chunk, uint64_t offset, uint32_t componentType) {
    constexpr const char* cBound = "Render GLB joint read exceeds buffer";
    switch (componentType) {
    // Joint numbers are widened but not compared with a joint count, which this function does not
    // know.
    case cUnsignedByte: return *bytesAt(chunk, offset, 1, cBound);
    case cUnsignedShort: return load16(bytesAt(chunk, offset, 2, cBound));
    default: fail("Render GLB joint component type is unsupported");
    }
}

uint32_t readIndexComponent(ByteSpan chunk, uint64_t offset, uint32_t componentType) {
    constexpr const char* cBound = "Render GLB index read exceeds buffer";
    switch (componentType) {
    case cUnsignedByte: return *bytesAt(chunk, offset, 1, cBound);
    case cUnsignedShort: return load16(bytesAt(chunk, offset, 2, cBound));
    case cUnsignedInt: return load32(bytesAt(chunk, offset, 4, "GLB read exceeds file size"));
    default: fail("Render GLB index component type is unsupported");
    }
}

std::vector<double3> readPositionAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor) {
    return readList<double3>(chunk, views, accessor, cPositionRow, floatReader(), uncheckedFloat);
}

std::vector<double3> readNormalAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor) {
    std::vector<double3> normals =
        readList<double3>(chunk, views, accessor, cNormalRow, componentReader(accessor));
    // Normalized integers rarely have a length of exactly 1, so each normal is rescaled: (3, 0, 4)
    // has squared length 25, scale 0.2, and becomes (0.6, 0, 0.8).
    for (double3& n : normals) {
        const double squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        // A zero normal has no direction; it stays zero, as dividing by its length would give NaN.
        if (squared == 0.0) continue;
        const double scale = 1.0 / std::sqrt(squared);
        for (double& c : n)
            c *= scale;
    }
    return normals;
}

std::vector<double4> readTangentAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor) {
    // Unlike normals, tangents are not rescaled; all four components are returned as stored.
    return readList<double4>(chunk, views, accessor, cTangentRow, floatReader(), uncheckedFloat);
}

std::vector<Joints4> readJointAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor) {
    return readList<Joints4>(chunk, views, accessor, cJointRow,
                             [type = accessor.componentType](ByteSpan bytes, uint64_t offset) {
                                 return readJointComponent(bytes, offset, type);
                             });
}

std::vector<double4> readWeightAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor) {
    // Weights are only decoded, not rescaled to a sum of 1.
    return readList<double4>(chunk, views, accessor, cWeightRow, componentReader(accessor));
}

std::vector<double2> readTexCoordAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor) {
    return readList<double2>(chunk, views, accessor, cTexCoordRow, componentReader(accessor));
}

std::vector<uint32_t> readIndexAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor) {
    return readList<uint32_t>(chunk, views, accessor, cIndexRow,
                              [type = accessor.componentType](ByteSpan bytes, uint64_t offset) {
                                  return readIndexComponent(bytes, offset, type);
                              });
}

std::vector<Matrix4> readMatrixAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor) {
    // The 16 values keep their stored order, which in glTF is column by column; nothing is
    // transposed.
    return readList<Matrix4>(chunk, views, accessor, cMatrixRow, floatReader(), uncheckedFloat);
}

std::vector<double> readKeyTimeAccessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor) {
    // Times come back in stored order, with no sorting and no check that they ascend.
    return readList<double>(chunk, views, accessor, cKeyTimeRow, floatReader(), uncheckedFloat);
}

std::vector<double3> readKeyVec3Accessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor) {
    return readList<double3>(chunk, views, accessor, cKeyVec3Row, floatReader(), uncheckedFloat);
}

std::vector<double4> readKeyVec4Accessor(ByteSpan chunk, BufferViews views, const GLBAccessor& accessor) {
    return readList<double4>(chunk, views, accessor, cKeyVec4Row, floatReader(), uncheckedFloat);
}

} // namespace vx::rk
