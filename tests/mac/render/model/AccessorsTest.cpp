/*
 * Feeds small JSON texts and hand-built binary chunks to the GLB accessor code and compares the
 * exact values or error texts that come back. The first tests cover the step from JSON to
 * bufferView and accessor records. The later ones skip JSON and pass the typed readers a chunk, a
 * list of views and an accessor written out directly. A read starts at the view's offset plus the
 * accessor's offset and moves on by the view's stride, where 0 means tightly packed. Failures are
 * compared by message, so rewording an error in the readers breaks these tables.
 */
#include "render/model/Accessors.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "support/Child.h"
#include "support/GlbBuilder.h"
#include "support/MemoryLimit.h"

namespace vx::rk {
namespace {

// Turns both outcomes into a string, so one table column can hold an expected error or "<no
// error>". Anything thrown that does not derive from std::exception passes through and fails the
// test.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// Parse errors and record errors both surface from this one call, since the parsed value goes
// straight into the reader.
GLBAccessor accessorOf(std::string_view json) {
    return readGLBAccessor(parseRenderJSON(json));
}

TEST(GlbAccessors, BufferViewAndAccessorRecords) {
    struct Case {
        const char* json;
        bool view; // a bufferView, else an accessor
        const char* expected;
    };
    // A value of the wrong kind or below zero gives the index error, while an absent one gives the
    // missing field error. An array such as [1] has no members, so it counts as lacking the field.
    // The byteOffset of -0.5 shows that the sign is tested before the fraction is dropped, because
    // truncating first would give an acceptable 0.
    const Case cases[] = {
        {R"({"byteOffset":4})", true, "Render GLB JSON is missing a required field"},
        {R"({"byteLength":-1})", true, "Render GLB JSON index is invalid"},
        {R"({"byteLength":"8"})", true, "Render GLB JSON index is invalid"},
        {R"([1])", true, "Render GLB JSON is missing a required field"},
        {R"({"count":1,"componentType":5126,"type":7})", false, "Render GLB JSON string field is invalid"},
        {R"({"componentType":5126,"type":"VEC3"})", false, "Render GLB JSON is missing a required field"},
        {R"({"count":1,"componentType":5126,"type":"VEC3","bufferView":-1})", false,
         "Render GLB JSON index is invalid"},
        {R"({"count":1,"componentType":5126,"type":"VEC3","byteOffset":-0.5})", false,
         "Render GLB JSON index is invalid"},
    };
    // Parsing happens inside the lambda, so a parse failure would be compared as a message too.
    // The void casts give both arms of the conditional the same type, which they need because the
    // two readers return different records.
    for (const Case& c : cases)
        EXPECT_EQ(messageOf([&] {
                      const RenderJSONValue v = parseRenderJSON(c.json);
                      c.view ? (void)readGLBBufferView(v) : (void)readGLBAccessor(v);
                  }),
                  c.expected)
            << c.json;

    // Fractions are cut, not rounded: 12.7 becomes 12. An absent byteStride reads as 0.
    const GLBBufferView view = readGLBBufferView(parseRenderJSON(R"({"byteOffset":12.7,"byteLength":8})"));
    EXPECT_EQ(view.byteOffset, 12u);
    EXPECT_EQ(view.byteLength, 8u);
    EXPECT_EQ(view.byteStride, 0u);
    // The number 1 does not count as true for normalized; it leaves the flag false without an
    // error. The absent bufferView becomes -1, which the typed readers later refuse.
    const GLBAccessor a = accessorOf(R"({"count":3.9,"componentType":5126,"type":"VEC3","normalized":1})");
    EXPECT_EQ(a.count, 3u);
    EXPECT_EQ(a.bufferView, -1);
    EXPECT_FALSE(a.normalized);
    EXPECT_EQ(a.byteOffset, 0u);
    // 4294972422 is 2^32 + 5126, so only the low 32 bits of componentType survive and 5126 comes
    // out.
    EXPECT_EQ(
        accessorOf(R"({"count":0,"componentType":4294972422,"type":"X","bufferView":-0})").componentType,
        5126u);
    // Negative zero is not below zero, so it passes the sign test that stops -1 and yields index
    // 0.
    EXPECT_EQ(accessorOf(R"({"count":0,"componentType":1,"type":"X","bufferView":-0})").bufferView, 0);
    // With a duplicate key the first value wins; taking the last would give false here.
    EXPECT_TRUE(accessorOf(R"({"count":0,"componentType":1,"type":"X","normalized":true,"normalized":false})")
                    .normalized);
}

// MAT4 is refused by this lookup even though readMatrixAccessor accepts that type, so the two must
// not be assumed to share one list of types.
TEST(GlbAccessors, ComponentCounts) {
    EXPECT_EQ(accessorComponentCount("SCALAR"), 1u);
    EXPECT_EQ(accessorComponentCount("VEC4"), 4u);
    EXPECT_EQ(messageOf([] { accessorComponentCount("MAT4"); }), "Render GLB accessor type is unsupported");
}

// The lookups differ in how they treat a member of the wrong type. optionalIndex uses its fallback
// only when the member is absent and throws on a string, whereas stringOr returns its fallback for
// the number under "k" as well. Both keep the first of two equal keys, as the "s" results show for
// strings.
TEST(GlbAccessors, Lookups) {
    const RenderJSONValue v = parseRenderJSON(R"({"n":2.9,"s":"x","s":"y","k":3,"neg":-0.0})");
    EXPECT_EQ(optionalIndex(v, "n", 7), 2u);
    EXPECT_EQ(optionalIndex(v, "missing", 7), 7u);
    EXPECT_EQ(optionalIndex(v, "neg", 7), 0u);
    EXPECT_EQ(optionalIndex(parseRenderJSON("[1]"), "n", 7), 7u);
    EXPECT_EQ(messageOf([&] { optionalIndex(v, "s", 0); }), "Render GLB JSON index is invalid");
    EXPECT_EQ(requiredString(v, "s"), "x");
    EXPECT_EQ(messageOf([&] { requiredString(v, "k"); }), "Render GLB JSON string field is invalid");
    EXPECT_EQ(stringOr(v, "k", "d"), "d");
    EXPECT_EQ(stringOr(v, "s", "d"), "x");
    EXPECT_EQ(messageOf([&] { requiredMember(parseRenderJSON("[]"), "s"); }),
              "Render GLB JSON is missing a required field");
}

// One bufferView over the whole chunk.
struct Fixture {
    vx::test::BinaryData data;
    // Replaced by each call to accessor(), so a GLBAccessor made earlier is read with the stride
    // given in the latest call.
    std::vector<GLBBufferView> views;

    // The view's length is the size of the data at the moment of the call, so add the bytes first.
    // The returned accessor points at view 0, the single one in the list.
    GLBAccessor accessor(uint64_t count, uint32_t componentType, std::string type, bool normalized = false,
                         uint64_t stride = 0, uint64_t byteOffset = 0) {
        views = {GLBBufferView{0, data.size(), stride}};
        return GLBAccessor{count, byteOffset, componentType, std::move(type), 0, normalized};
    }
};

TEST(GlbAccessors, AcceptanceChecksOfEveryReader) {
    using Reader = std::function<void(ByteSpan, BufferViews, const GLBAccessor&)>;
    struct Case {
        const char* name;
        // Holds readers with different result types under one signature; the vectors they return
        // are dropped, because this table looks only at refusals.
        Reader read;
        uint32_t componentType;
        std::string type;
        uint64_t stride;
        uint64_t count;
        const char* expected;
    };
    auto r = [](auto reader) -> Reader {
        return [reader](ByteSpan c, BufferViews v, const GLBAccessor& a) { reader(c, v, a); };
    };
    // A count of 0 shows that the check comes before any element is read. Rows with count 1 need
    // an element, since their type is refused only during conversion; normals and weights then
    // report the TEXCOORD text. For normals of type INT the stride decides the message: without
    // one the general component type error appears, with stride 12 the conversion error does.
    // Weights of type INT give the general error even with a stride.
    const Case cases[] = {
        {"position of shorts", r(readPositionAccessor), 5123, "VEC3", 0, 0,
         "Render GLB POSITION accessor is unsupported"},
        {"position VEC4", r(readPositionAccessor), 5126, "VEC4", 0, 0,
         "Render GLB POSITION accessor is unsupported"},
        {"normal VEC4", r(readNormalAccessor), 5126, "VEC4", 0, 0,
         "Render GLB NORMAL accessor is unsupported"},
        {"normal INT, no stride", r(readNormalAccessor), 5124, "VEC3", 0, 0,
         "Render GLB component type is unsupported"},
        {"normal UNSIGNED_INT", r(readNormalAccessor), 5125, "VEC3", 0, 1,
         "Render GLB TEXCOORD component type is unsupported"},
        {"normal INT with stride", r(readNormalAccessor), 5124, "VEC3", 12, 1,
         "Render GLB TEXCOORD component type is unsupported"},
        {"tangent of shorts", r(readTangentAccessor), 5122, "VEC4", 0, 0,
         "Render GLB tangent accessor is unsupported"},
        {"joints of shorts", r(readJointAccessor), 5122, "VEC4", 0, 0,
         "Render GLB JOINTS accessor is unsupported"},
        {"joints VEC3", r(readJointAccessor), 5121, "VEC3", 0, 0,
         "Render GLB JOINTS accessor is unsupported"},
        {"weights VEC3", r(readWeightAccessor), 5126, "VEC3", 0, 0,
         "Render GLB WEIGHTS accessor is unsupported"},
        {"weights INT with stride", r(readWeightAccessor), 5124, "VEC4", 16, 0,
         "Render GLB component type is unsupported"},
        {"weights UNSIGNED_INT", r(readWeightAccessor), 5125, "VEC4", 0, 1,
         "Render GLB TEXCOORD component type is unsupported"},
        {"texcoord VEC3", r(readTexCoordAccessor), 5126, "VEC3", 0, 0,
         "Render GLB TEXCOORD accessor is unsupported"},
        {"texcoord INT", r(readTexCoordAccessor), 5124, "VEC2", 0, 0,
         "Render GLB component type is unsupported"},
        {"index VEC2", r(readIndexAccessor), 5123, "VEC2", 0, 0, "Render GLB index accessor is unsupported"},
        {"index FLOAT", r(readIndexAccessor), 5126, "SCALAR", 0, 1,
         "Render GLB index component type is unsupported"},
        {"index BYTE", r(readIndexAccessor), 5120, "SCALAR", 0, 1,
         "Render GLB index component type is unsupported"},
        {"index INT", r(readIndexAccessor), 5124, "SCALAR", 0, 0, "Render GLB component type is unsupported"},
        {"matrix VEC4", r(readMatrixAccessor), 5126, "VEC4", 0, 0, "Render GLB MAT4 accessor is unsupported"},
        {"matrix of shorts", r(readMatrixAccessor), 5122, "MAT4", 0, 0,
         "Render GLB MAT4 accessor is unsupported"},
        {"key times VEC2", r(readKeyTimeAccessor), 5126, "VEC2", 0, 0,
         "Render GLB animation input accessor is unsupported"},
        {"key VEC3 of bytes", r(readKeyVec3Accessor), 5121, "VEC3", 0, 0,
         "Render GLB animation VEC3 accessor is unsupported"},
        {"key VEC4 as VEC3", r(readKeyVec4Accessor), 5126, "VEC3", 0, 0,
         "Render GLB animation VEC4 accessor is unsupported"},
        {"empty count", r(readPositionAccessor), 5126, "VEC3", 0, 0, "<no error>"},
    };
    Fixture f;
    // These 32 zero bytes cover the largest single element in the table, a 16-byte VEC4, so no row
    // fails on bounds instead of on its type.
    f.data.add<uint32_t>({0, 0, 0, 0, 0, 0, 0, 0});
    for (const Case& c : cases) {
        const GLBAccessor a = f.accessor(c.count, c.componentType, c.type, false, c.stride);
        EXPECT_EQ(messageOf([&] { c.read(f.data.bytes(), f.views, a); }), c.expected) << c.name;
    }
    // Without a bufferView every reader refuses; with one past the list, the range check does.
    GLBAccessor none = f.accessor(0, 5126, "VEC3");
    // The count is 0 here, so the refusal does not depend on there being anything to read.
    none.bufferView = -1;
    EXPECT_EQ(messageOf([&] { readPositionAccessor(f.data.bytes(), f.views, none); }),
              "Render GLB POSITION accessor is unsupported");
    EXPECT_EQ(messageOf([&] {
                  readKeyTimeAccessor(f.data.bytes(), f.views, {0, 0, 5126, "SCALAR", -1, false});
              }),
              "Render GLB animation input accessor is unsupported");
    GLBAccessor past = f.accessor(1, 5126, "VEC3");
    // The list holds one view, so index 1 is the first one past its end.
    past.bufferView = 1;
    EXPECT_EQ(messageOf([&] { readPositionAccessor(f.data.bytes(), f.views, past); }),
              "Render GLB accessor bufferView index is out of range");
}

TEST(GlbAccessors, ConversionsOfComponents) {
    // The blocks lie back to back and the number before each colon is the block's byte offset,
    // which the accessors below use. Inserting or resizing a block shifts the later ones.
    Fixture f;
    f.data.add<int8_t>({127, 0, 0, 0, 0, 0, -128, 0}); // 0: BYTE normals
    f.data.add<int16_t>({-32768, 0, 0, 32767});        // 8: SHORT weights
    f.data.add<uint8_t>({255, 0, 51, 1, 2, 3, 4, 0});  // 16: UNSIGNED_BYTE weights, joints
    f.data.add<float>({3, 4, 0, 0.5f, -1, 2, 1});      // 24: FLOAT normals
    f.data.add<uint16_t>({3, 7, 65535, 1});            // 52: UNSIGNED_SHORT texcoords
    const ByteSpan chunk = f.data.bytes();

    // Making this accessor in its own statement fills f.views before any read. Later calls pass
    // f.views and call f.accessor() in the same argument list, whose evaluation order is not
    // fixed, so the list must already hold its element by then. Stride 3 packs the normals: bytes
    // 0 to 2 give 127 / 127 = 1, and bytes 3 to 5 give a zero vector, which comes back as zeros
    // and not as NaN.
    GLBAccessor normals = f.accessor(2, 5120, "VEC3", true, 3);
    EXPECT_EQ(readNormalAccessor(chunk, f.views, normals), (std::vector<double3>{{1, 0, 0}, {0, 0, 0}}));
    // Bytes 6 and 7 are -128 and 0. The third component is byte 8, the low byte of the short
    // -32768, which is 0 in little-endian order.
    normals.byteOffset = 6;
    normals.count = 1;
    EXPECT_EQ(readNormalAccessor(chunk, f.views, normals), (std::vector<double3>{{-1, 0, 0}}));
    // Normals are brought to unit length: (3, 4, 0) has length 5 and gives (0.6, 0.8, 0).
    const std::vector<double3> unit =
        readNormalAccessor(chunk, f.views, f.accessor(1, 5126, "VEC3", false, 0, 24));
    EXPECT_DOUBLE_EQ(unit[0][0], 0.6);
    EXPECT_DOUBLE_EQ(unit[0][1], 0.8);
    EXPECT_EQ(unit[0][2], 0.0);

    // -32768 / 32767 lies slightly below -1, so the exact -1.0 expected here requires a clamp.
    const std::vector<double4> shorts =
        readWeightAccessor(chunk, f.views, f.accessor(1, 5122, "VEC4", true, 0, 8));
    EXPECT_EQ(shorts[0], (double4{-1.0, 0, 0, 1.0}));
    // Unsigned bytes divide by 255, so 51 becomes exactly 0.2.
    const std::vector<double4> bytes =
        readWeightAccessor(chunk, f.views, f.accessor(1, 5121, "VEC4", true, 0, 16));
    EXPECT_EQ(bytes[0], (double4{1.0, 0, 0.2, 1 / 255.0}));
    const std::vector<double4> plain =
        readWeightAccessor(chunk, f.views, f.accessor(1, 5121, "VEC4", false, 0, 16));
    EXPECT_EQ(plain[0], (double4{255, 0, 51, 1})); // as stored, not renormalised

    // Offset 19 is the fourth byte of the block at 16, where the values 1, 2, 3, 4 start. Joint
    // numbers stay whole, and the 16-bit form keeps its full range up to 65535.
    EXPECT_EQ(readJointAccessor(chunk, f.views, f.accessor(1, 5121, "VEC4", false, 0, 19)),
              (std::vector<Joints4>{{1, 2, 3, 4}}));
    EXPECT_EQ(readJointAccessor(chunk, f.views, f.accessor(1, 5123, "VEC4", false, 0, 52)),
              (std::vector<Joints4>{{3, 7, 65535, 1}}));
    EXPECT_EQ(readTexCoordAccessor(chunk, f.views, f.accessor(2, 5123, "VEC2", false, 0, 52)),
              (std::vector<double2>{{3, 7}, {65535, 1}}));
    EXPECT_EQ(readIndexAccessor(chunk, f.views, f.accessor(3, 5121, "SCALAR", false, 0, 19)),
              (std::vector<uint32_t>{1, 2, 3}));
    // Stride 4 is twice the element size, so the read takes the shorts at 52 and 56 and skips the
    // 7 between them.
    EXPECT_EQ(readIndexAccessor(chunk, f.views, f.accessor(2, 5123, "SCALAR", false, 4, 52)),
              (std::vector<uint32_t>{3, 65535}));
    // Unlike normals, tangents are returned as stored; (3, 4, 0) is not scaled to unit length.
    EXPECT_EQ(readTangentAccessor(chunk, f.views, f.accessor(1, 5126, "VEC4", false, 0, 24)),
              (std::vector<double4>{{3, 4, 0, 0.5}}));
    EXPECT_EQ(readKeyTimeAccessor(chunk, f.views, f.accessor(2, 5126, "SCALAR", false, 8, 24)),
              (std::vector<double>{3, 0}));
    // Strides below the element size overlap elements.
    EXPECT_EQ(readKeyVec3Accessor(chunk, f.views, f.accessor(2, 5126, "VEC3", false, 4, 24)),
              (std::vector<double3>{{3, 4, 0}, {4, 0, 0.5}}));
}

TEST(GlbAccessors, ViewOffsetsAddToAccessorOffsets) {
    vx::test::BinaryData data;
    data.add<float>({9, 9, 1, 2, 3, 4, 5, 6, 7});
    // The first view is 12 bytes long while the two positions take 24; the read succeeds because
    // the chunk goes on to byte 36. The second view's length of 100 likewise exceeds the chunk
    // without causing an error.
    const std::vector<GLBBufferView> views = {{8, 12, 0}, {4, 100, 16}};
    const GLBAccessor a{2, 0, 5126, "VEC3", 0, false};
    EXPECT_EQ(readPositionAccessor(data.bytes(), views, a), (std::vector<double3>{{1, 2, 3}, {4, 5, 6}}));
    // View offset 4 plus accessor offset 4 gives byte 8, the float 1. One stride of 16 further is
    // byte 24, the float 5.
    const GLBAccessor strided{2, 4, 5126, "SCALAR", 1, false};
    EXPECT_EQ(readKeyTimeAccessor(data.bytes(), views, strided), (std::vector<double>{1, 5}));
}

TEST(GlbAccessors, BoundsOfEveryRead) {
    vx::test::BinaryData data;
    data.add<float>({1, 2}); // 8 bytes
    data.add<uint16_t>({5, 6});
    const ByteSpan chunk = data.bytes(); // 12 bytes
    const std::vector<GLBBufferView> views = {{0, 12, 0}};
    struct Case {
        const char* name;
        std::function<void()> read;
        const char* expected;
    };
    // Unlike Fixture::accessor, this leaves the view list alone and takes the offset as its last
    // argument, after the type.
    auto acc = [](uint64_t count, uint32_t type, const char* kind, uint64_t offset) {
        return GLBAccessor{count, offset, type, kind, 0, false};
    };
    // Each failing row but the empty chunk crosses the 12-byte end: a VEC3 at offset 4 has two
    // floats inside and the third starting at 12. In the wrapping row UINT64_MAX - 1 plus 4 bytes
    // overflows to 2, which would look in range if the end were simply added up. The full 32-bit
    // index read reports a different text from the 8-bit and 16-bit ones. The last row ends at
    // exactly 12 and must succeed.
    const Case cases[] = {
        {"position third float", [&] { readPositionAccessor(chunk, views, acc(1, 5126, "VEC3", 4)); },
         "Render GLB float read exceeds buffer"},
        {"second position", [&] { readPositionAccessor(chunk, views, acc(2, 5126, "VEC3", 0)); },
         "Render GLB float read exceeds buffer"},
        {"32-bit index 2 bytes short", [&] { readIndexAccessor(chunk, views, acc(1, 5125, "SCALAR", 10)); },
         "GLB read exceeds file size"},
        {"16-bit index", [&] { readIndexAccessor(chunk, views, acc(2, 5123, "SCALAR", 10)); },
         "Render GLB index read exceeds buffer"},
        {"8-bit index", [&] { readIndexAccessor(chunk, views, acc(13, 5121, "SCALAR", 0)); },
         "Render GLB index read exceeds buffer"},
        {"short weight", [&] { readWeightAccessor(chunk, views, acc(1, 5123, "VEC4", 8)); },
         "Render GLB read exceeds buffer"},
        {"float normal", [&] { readNormalAccessor(chunk, views, acc(1, 5126, "VEC3", 4)); },
         "Render GLB float read exceeds buffer"},
        {"joints", [&] { readJointAccessor(chunk, views, acc(1, 5123, "VEC4", 8)); },
         "Render GLB joint read exceeds buffer"},
        {"matrix", [&] { readMatrixAccessor(chunk, views, acc(1, 5126, "MAT4", 0)); },
         "Render GLB float read exceeds buffer"},
        {"offset past the chunk", [&] { readKeyTimeAccessor(chunk, views, acc(1, 5126, "SCALAR", 1000)); },
         "Render GLB float read exceeds buffer"},
        {"offset that wraps",
         [&] { readKeyTimeAccessor(chunk, views, acc(1, 5126, "SCALAR", UINT64_MAX - 1)); },
         "Render GLB float read exceeds buffer"},
        {"empty chunk", [&] { readKeyVec4Accessor({}, views, acc(1, 5126, "VEC4", 0)); },
         "Render GLB float read exceeds buffer"},
        {"fits exactly", [&] { readIndexAccessor(chunk, views, acc(1, 5125, "SCALAR", 8)); }, "<no error>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(messageOf(c.read), c.expected) << c.name;
    // The offsets UINT64_MAX - 3 and 8 add up to 4 after overflow, where an 8-byte VEC2 would just
    // fit the chunk. Twice the stride is UINT64_MAX - 1, so the third element would wrap back into
    // range as well.
    const std::vector<GLBBufferView> far = {{UINT64_MAX - 3, 4, UINT64_MAX / 2}};
    EXPECT_EQ(messageOf([&] {
                  readTexCoordAccessor(chunk, far, {3, 8, 5126, "VEC2", 0, false});
              }),
              "Render GLB float read exceeds buffer");
}

TEST(GlbAccessors, AHugeCountFailsWithoutAHugeAllocation) {
    // The memory limit applies to the whole process, so it is set in a child and does not reach
    // the other tests.
    const vx::test::ChildReport report = vx::test::runInChildWithReport(60, [] {
        vx::test::limitMemory(uint64_t(64) << 20);
        const std::vector<uint8_t> chunk(100, 0);
        const std::vector<GLBBufferView> views = {{0, 100, 0}};
        // 2^40 positions at three doubles each would need 24 TiB, so reserving room from the count
        // alone would hit the 64 MiB limit and report another outcome. The 100-byte chunk holds
        // only 8 whole positions, or 100 byte indices.
        const GLBAccessor positions{uint64_t(1) << 40, 0, 5126, "VEC3", 0, false};
        const GLBAccessor indices{uint64_t(1) << 40, 0, 5121, "SCALAR", 0, false};
        return vx::test::outcomeOf([&] { readPositionAccessor(chunk, views, positions); }) + ";" +
               vx::test::outcomeOf([&] { readIndexAccessor(chunk, views, indices); });
    });
    // The exit is checked as well as the text, so a child that is killed or ends early does not
    // pass.
    EXPECT_EQ(report.ending(), "exit 0");
    EXPECT_EQ(report.text, "foreign exception: Render GLB float read exceeds buffer;"
                           "foreign exception: Render GLB index read exceeds buffer");
}

} // namespace
} // namespace vx::rk
