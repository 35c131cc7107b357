/*
 * Supplies the program that GPU tests look up under cTestProgram, and helpers that draw with it
 * into an offscreen target and read the pixels back. The shader functions are ordinary C++
 * functions, listed by name in a table that a static object registers. They agree with their
 * callers on slot numbers: vertices or counters in buffer slot 0, the fragment colour in bytes
 * slot 0. Target keeps the device, queue, library and textures together; pipeline() builds a
 * matching pipeline, run() encodes one pass and waits for it, and bytes() reads the result.
 */
#include "GpuTestSupport.h"

#include <atomic>
#include <stdexcept>

#include "gpu/Sample.h"

namespace vx::rk::gpu::test {

namespace {

// Asks the binding for just the vertices up to this one: id 5 needs 6. The position is passed on
// unchanged, w included, so callers supply clip-space coordinates.
void testVertex(const Bindings& b, uint32_t id, VertexOut& out) {
    const TestVertex& v = b.array<TestVertex>(0, id + 1)[id];
    out.position = {v.x, v.y, v.z, v.w};
    for (int k = 0; k < 4; ++k)
        out.varyings[k] = v.v[k];
}

// From vertex 3 on the varyings are not written and stay as the caller of this function handed
// them over, which lets a test see what later triangles receive.
void firstTriangleVertex(const Bindings& b, uint32_t id, VertexOut& out) {
    const TestVertex& v = b.array<TestVertex>(0, id + 1)[id];
    out.position = {v.x, v.y, v.z, v.w};
    if (id < 3)
        for (int k = 0; k < 4; ++k)
            out.varyings[k] = v.v[k];
}
// Six varyings (the vertex's four, then its first two again), written by vertices 0 to 2 only.
void firstTriangleSixVertex(const Bindings& b, uint32_t id, VertexOut& out) {
    const TestVertex& v = b.array<TestVertex>(0, id + 1)[id];
    out.position = {v.x, v.y, v.z, v.w};
    if (id < 3)
        for (int k = 0; k < 6; ++k)
            out.varyings[k] = v.v[k % 4];
}

// A span is a run of count pixels in row y starting at column x0; color and keep are indexed from
// the start of the run, not of the row.
void solidFragment(const Bindings& b, const FragmentSpan& span, FragmentOut& out) {
    const Float4& c = b.bytes<Float4>(0);
    for (uint32_t i = 0; i < span.count; ++i)
        out.color[i] = c;
}

// The same colour, handed over once for the whole run.
void uniformFragment(const Bindings& b, const FragmentSpan& span, FragmentOut& out) {
    // With this flag only color[0] is filled in and stands for the whole run, while keep is still
    // decided for each pixel.
    out.uniformColor = true;
    out.color[0] = b.bytes<Float4>(0);
    // Drops the pixels whose x + y is a multiple of 5, such as (3, 2). perPixelFragment must use
    // the same rule, or the two would no longer give equal images.
    for (uint32_t i = 0; i < span.count; ++i)
        out.keep[i] = (span.x0 + i + span.y) % 5 != 0;
}

// The same colour and pixels as uniformFragment, written per pixel.
void perPixelFragment(const Bindings& b, const FragmentSpan& span, FragmentOut& out) {
    for (uint32_t i = 0; i < span.count; ++i) {
        out.color[i] = b.bytes<Float4>(0);
        out.keep[i] = (span.x0 + i + span.y) % 5 != 0;
    }
}

// Red for front faces, green for back faces.
void facingFragment(const Bindings&, const FragmentSpan& span, FragmentOut& out) {
    out.uniformColor = true;
    out.color[0] = span.frontFacing ? Float4{1, 0, 0, 1} : Float4{0, 1, 0, 1};
}

// The varyings lie pixel after pixel, varyingCount floats each: with 4 of them, pixel 2 of the run
// starts at index 8.
void varyingFragment(const Bindings&, const FragmentSpan& span, FragmentOut& out) {
    for (uint32_t i = 0; i < span.count; ++i) {
        const float* v = span.varyings + i * span.varyingCount;
        out.color[i] = {v[0], v[1], v[2], v[3]};
    }
}

// The colour of the last four of six varyings.
void lastFourFragment(const Bindings&, const FragmentSpan& span, FragmentOut& out) {
    for (uint32_t i = 0; i < span.count; ++i) {
        const float* v = span.varyings + i * span.varyingCount;
        out.color[i] = {v[2], v[3], v[4], v[5]};
    }
}

// Stores the interpolated varyings as raw floats in buffer 1, free of the rounding a colour format
// would bring. The index is y * width + x, so with a width of 8 pixel (3, 2) goes to element 19.
// The width has to be passed in, as the span does not supply it here.
void recordFragment(const Bindings& b, const FragmentSpan& span, FragmentOut& out) {
    const Float4& size = b.bytes<Float4>(0); // target width in x
    const uint32_t width = uint32_t(size.x);
    // Asks only for the rows up to and including this one, which covers the largest index written
    // below.
    Float4* record = b.mutableArray<Float4>(1, uint64_t(width) * (span.y + 1));
    for (uint32_t i = 0; i < span.count; ++i) {
        const float* v = span.varyings + i * span.varyingCount;
        record[size_t(span.y) * width + span.x0 + i] = {v[0], v[1], v[2], v[3]};
        out.color[i] = {1, 1, 1, 1};
    }
}

// The first two varyings serve as the texture coordinates; texture and sampler both come from slot
// 0.
void textureFragment(const Bindings& b, const FragmentSpan& span, FragmentOut& out) {
    const Texture* t = b.texture(0);
    const Sampler* s = b.sampler(0);
    for (uint32_t i = 0; i < span.count; ++i) {
        const float* v = span.varyings + i * span.varyingCount;
        out.color[i] = sample(*t, *s, v[0], v[1]);
    }
}

// Keeps only the pixels of even columns.
void evenColumnsFragment(const Bindings& b, const FragmentSpan& span, FragmentOut& out) {
    solidFragment(b, span, out);
    for (uint32_t i = 0; i < span.count; ++i)
        out.keep[i] = (span.x0 + i) % 2 == 0 ? 2 : 0; // any nonzero value keeps
}

void throwingFragment(const Bindings&, const FragmentSpan&, FragmentOut&) {
    throw std::runtime_error("fragment program failed");
}

void countKernel(const KernelThread& t) {
    const Size3& g = t.gridSize;
    // Counters run along the width, then the height, then the depth. In a 7 x 5 x 3 grid the
    // position (2, 1, 1) has the index (1 * 5 + 1) * 7 + 2 = 44.
    const uint64_t index = (t.position.depth * g.height + t.position.height) * g.width + t.position.width;
    auto* counters = t.bindings->mutableArray<uint32_t>(0, g.width * g.height * g.depth);
    // Rebuilds the position from the group and the place in it. A mismatch adds 1000, which a test
    // can tell apart from a thread that merely ran twice.
    const bool consistent =
        t.position.width == t.group.width * t.groupSize.width + t.threadInGroup.width &&
        t.position.height == t.group.height * t.groupSize.height + t.threadInGroup.height &&
        t.position.depth == t.group.depth * t.groupSize.depth + t.threadInGroup.depth;
    // The addition is atomic because a faulty dispatch could run one position on two threads at
    // once, and a lost update would then hide the repeat.
    std::atomic_ref<uint32_t>(counters[index]).fetch_add(consistent ? 1 : 1000);
}

// Only threads in column 3 throw, so the grid has to be at least 4 wide for the failure to happen.
void throwingKernel(const KernelThread& t) {
    if (t.position.width == 3) throw std::runtime_error("kernel failed at thread 3");
}

// The number is the varying count for vertex and fragment functions, but the thread limit for
// kernels. Two bodies are listed under second names to vary just that number: noVaryingsFragment
// is solidFragment with 0 varyings, and smallKernel is countKernel limited to 64 threads.
constexpr FunctionEntry cTestFunctions[] = {
    FunctionEntry::vertex("testVertex", testVertex, 4),
    FunctionEntry::vertex("firstTriangleVertex", firstTriangleVertex, 4),
    FunctionEntry::vertex("firstTriangleSixVertex", firstTriangleSixVertex, 6),
    FunctionEntry::fragment("solidFragment", solidFragment, 4),
    FunctionEntry::fragment("varyingFragment", varyingFragment, 4),
    FunctionEntry::fragment("lastFourFragment", lastFourFragment, 6),
    FunctionEntry::fragment("uniformFragment", uniformFragment, 4),
    FunctionEntry::fragment("facingFragment", facingFragment, 4),
    FunctionEntry::fragment("perPixelFragment", perPixelFragment, 4),
    FunctionEntry::fragment("recordFragment", recordFragment, 4),
    FunctionEntry::fragment("textureFragment", textureFragment, 4),
    FunctionEntry::fragment("evenColumnsFragment", evenColumnsFragment, 4),
    FunctionEntry::fragment("throwingFragment", throwingFragment, 4),
    FunctionEntry::fragment("noVaryingsFragment", solidFragment, 0),
    FunctionEntry::kernel("countKernel", countKernel),
    FunctionEntry::kernel("smallKernel", countKernel, 64),
    FunctionEntry::kernel("throwingKernel", throwingKernel),
};
// Being static, it keeps the program registered for as long as tests run.
const ProgramRegistration cTestProgramRegistration{{cTestProgram, cTestFunctions}};

} // namespace

// The vertex functions read these raw bytes back as TestVertex, so both sides depend on the same
// struct layout.
std::shared_ptr<Buffer> vertexBuffer(Device& device, const std::vector<TestVertex>& vertices) {
    return device.newBuffer(vertices.data(), vertices.size() * sizeof(TestVertex));
}

// Turns window pixels into clip space. Window y grows downwards and clip y upwards, hence the
// flip: in a window 8 wide and 4 high, (6, 1) becomes (0.5, 0.5). The pixel coordinates also
// travel as the first two varyings, so a fragment can be checked against its own position.
std::vector<TestVertex> windowTriangles(const std::vector<float>& xy, uint32_t width, uint32_t height) {
    std::vector<TestVertex> out;
    // Testing i + 1 drops an odd value at the end and also copes with an empty list, where size()
    // - 1 would wrap.
    for (size_t i = 0; i + 1 < xy.size(); i += 2)
        out.push_back({xy[i] / width * 2 - 1, 1 - xy[i + 1] / height * 2, 0, 1, {xy[i], xy[i + 1], 0, 1}});
    return out;
}

// Alpha is blended with the same factors as the colour: a source alpha of 0.5 over 1 gives 0.5 *
// 0.5 + 1 * 0.5 = 0.75.
ColorAttachmentDescriptor sourceOver(PixelFormat format) {
    return {format,
            true,
            BlendFactor::SourceAlpha,
            BlendFactor::OneMinusSourceAlpha,
            BlendFactor::SourceAlpha,
            BlendFactor::OneMinusSourceAlpha};
}

ColorAttachmentDescriptor additive(PixelFormat format) {
    return {format, true, BlendFactor::One, BlendFactor::One, BlendFactor::One, BlendFactor::One};
}

Target::Target(uint32_t w, uint32_t h, uint32_t s, DeviceOptions options, PixelFormat f, bool depth)
    : width(w), height(h), samples(s), format(f) {
    // The device has to be owned by a shared pointer, or newCommandQueue gives no queue.
    device = std::make_shared<Device>(options);
    queue = device->newCommandQueue();
    library = device->newLibrary(cTestProgram);
    TextureDescriptor d{f, w, h, 1, s, cUsageRenderTarget | cUsageShaderRead, StorageMode::Private};
    color = device->newTexture(d);
    // A multisample texture cannot be read directly, so a single-sample twin is added. Whether
    // resolve is set is what run() and bytes() go by later.
    if (s > 1) {
        d.sampleCount = 1;
        resolve = device->newTexture(d);
    }
    if (depth) {
        TextureDescriptor z{PixelFormat::Depth32Float, w, h, 1, s, cUsageRenderTarget, StorageMode::Private};
        depthTexture = device->newTexture(z);
    }
}

// Sample count and colour format come from the target and override what the options say, so only
// the blend settings of o.color count. Depth is not taken from the target: the caller has to ask
// for it through o.depth.
std::shared_ptr<RenderPipeline> Target::pipeline(const PipelineOptions& o) const {
    RenderPipelineDescriptor d;
    d.vertexFunction = library->newFunction(o.vertex);
    d.fragmentFunction = library->newFunction(o.fragment);
    d.sampleCount = samples;
    d.color = o.color;
    d.color.format = format;
    if (o.depth) d.depthFormat = PixelFormat::Depth32Float;
    return device->newRenderPipeline(d);
}

std::shared_ptr<CommandBuffer> Target::run(const std::function<void(RenderEncoder&)>& encode,
                                           LoadAction load) {
    RenderPassDescriptor pass;
    pass.color.texture = color;
    pass.color.loadAction = load;
    pass.color.clearColor = clear;
    if (resolve)
        pass.color.resolveTexture = resolve, pass.color.storeAction = StoreAction::MultisampleResolve;
    // Depth starts at 1.0 in each run, whatever load says for the colour, and is not stored, so no
    // depth carries over from one run to the next.
    if (depthTexture) pass.depth = {depthTexture, LoadAction::Clear, StoreAction::DontCare, 1.0};
    auto buffer = queue->commandBuffer();
    auto encoder = buffer->renderEncoder(pass);
    // The callback runs here, before the commit, so it may safely capture the caller's locals by
    // reference.
    encode(*encoder);
    encoder->endEncoding();
    buffer->commit();
    buffer->waitUntilCompleted();
    return buffer;
}

// Returns tightly packed rows, counting one byte per channel: 5 x 3 pixels of 4 channels give 60
// bytes. If the read fails the test is marked as failed, but the vector is still returned.
std::vector<uint8_t> Target::bytes() const {
    const Texture& t = resolve ? *resolve : *color;
    std::vector<uint8_t> out(size_t(width) * height * channels());
    EXPECT_TRUE(t.getBytes(out.data(), uint64_t(width) * channels(), {{0, 0, 0}, {width, height, 1}}, 0));
    return out;
}

void drawSolid(RenderEncoder& encoder, Device& device, const std::shared_ptr<RenderPipeline>& pipeline,
               const std::vector<TestVertex>& vertices, Float4 color) {
    encoder.setRenderPipeline(pipeline);
    // The temporary pointer is gone after this statement, so the encoder has to keep the buffer
    // alive until the pass has run.
    encoder.setVertexBuffer(vertexBuffer(device, vertices), 0, 0);
    encoder.setFragmentBytes(&color, sizeof color, 0);
    // The count is in vertices, so two triangles need 6.
    encoder.drawPrimitives(PrimitiveType::Triangle, 0, vertices.size());
}

} // namespace vx::rk::gpu::test
