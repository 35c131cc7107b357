/*
 * Drives CPlot and the renderer beneath it on a Metal device, from a KVON spec to RGBA bytes.
 * buildPlot turns a parsed spec into triangles, renderPlot draws a finished scene, and a
 * VertexSink can take the vertices in batches while the scene is still being built. Failures are
 * armed for a chosen device step, and the tests check both the error text and that an earlier
 * picture survives. An armed failure stays until its step is reached, so tests check that it fired
 * and then disarm the rest before going on.
 */
#include "mac/DeviceTest.h"
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <vx/CPlot.h>

#include "../model/PlotRecord.h"
#include "gpu/Device.h"
#include "gpu/Faults.h"
#include "plot/pipeline/Build.h"
#include "plot/pipeline/Plot2.h"

namespace vx::rk::test {
namespace {

using namespace detail;

class PlotRender : public ::vx::rk::gpu::test::DeviceTest {};

constexpr const char* cScatter =
    R"({width: 64, height: 48, data: {x: [1, 2, 3], y: [3, 1, 2]}, aes: {x: x, y: y},
    layers: {geom: "point", size: 8}, margin: 4})";

// Copies the pixels so that they can be compared after a later plot. The buffer is a bare pointer,
// so bytes must not exceed width * height * 4. Without a picture the result is empty, which
// differs from any real picture.
std::vector<uint8_t> picture(const CPlot& plot, size_t bytes) {
    const uint8_t* p = plot.buffer();
    return p ? std::vector<uint8_t>(p, p + bytes) : std::vector<uint8_t>{};
}

TEST_F(PlotRender, BufferLifecycle) {
    CPlot plot(readKVON(cScatter));
    EXPECT_EQ(plot.buffer(), nullptr);
    plot.plot();
    ASSERT_NE(plot.buffer(), nullptr);
    const std::vector<uint8_t> first = picture(plot, 64 * 48 * 4);
    // The top-left corner is background; some pixel carries the points' blue.
    EXPECT_EQ((std::vector<uint8_t>(first.begin(), first.begin() + 4)),
              (std::vector<uint8_t>{255, 255, 255, 255}));
    bool blue = false;
    // Pixels are four bytes, with red at i and blue at i + 2. The limit on red is needed because
    // the white background has full blue too.
    for (size_t i = 0; i < first.size(); i += 4)
        blue = blue || (first[i] < 100 && first[i + 2] == 255);
    EXPECT_TRUE(blue);
    plot.plot();
    EXPECT_EQ(picture(plot, first.size()), first);
    // New data drops the picture at once, and buffer() stays null until the next plot().
    plot.setData("y", CVector<double>{1, 1, 1});
    EXPECT_EQ(plot.buffer(), nullptr);
    plot.plot();
    EXPECT_NE(picture(plot, first.size()), first);
}

TEST_F(PlotRender, MissingColumnsDropTheirMarks) {
    // The column evaluator reads a missing column as NaN, so its rows draw nothing.
    const PlotSpec spec =
        parsePlotSpec(readKVON(R"({width: 32, height: 32, layers: {geom: "point", x: z, y: 1}})"));
    const PlotSpec bare =
        parsePlotSpec(readKVON(R"({width: 32, height: 32, layers: {geom: "point", x: 1, y: 1}})"));
    // The counts are compared with each other and not with zero, because a scene may hold more
    // than its marks.
    EXPECT_LT(buildPlot(spec).vertices.size(), buildPlot(bare).vertices.size());
    CPlot plot(readKVON(R"({width: 32, height: 32, layers: {geom: "point", x: z, y: 1}})"));
    plot.plot();
    EXPECT_NE(plot.buffer(), nullptr);
}

TEST_F(PlotRender, SizesOfThePicture) {
    // A zero size is raised to one pixel, so there is still a texture to draw into.
    EXPECT_EQ(buildPlot(parsePlotSpec(readKVON("{width: 0, height: 0}"))).width, 1u);
    CPlot narrow(readKVON("{width: 0, height: 5}"));
    narrow.plot();
    EXPECT_NE(narrow.buffer(), nullptr);
    // 40000 is beyond the 16384 texels that Metal allows along one side of a 2D texture, so this
    // failure is real and not armed.
    CPlot wide(readKVON("{width: 40000, height: 2}"));
    EXPECT_EQ(runtimeErrorOf([&] { wide.plot(); }),
              "Plot2 could not create the offscreen RGBA8 Metal texture");
    EXPECT_EQ(wide.buffer(), nullptr);
}

// The first plot succeeds, yet each later one reaches every listed step again, so any of them can
// fail while a good picture exists.
TEST_F(PlotRender, EveryFailingStepKeepsTheEarlierPicture) {
    const struct {
        gpu::Step step;
        const char* message;
    } cases[] = {
        {gpu::Step::Texture, "Plot2 could not create the offscreen RGBA8 Metal texture"},
        {gpu::Step::Library, "Plot2 could not compile Metal shader source"},
        {gpu::Step::Function, "Plot2 could not load Metal shader functions"},
        {gpu::Step::RenderPipeline, "Plot2 could not create Metal render pipeline"},
        {gpu::Step::CommandBuffer, "Plot2 could not create a Metal command buffer"},
        {gpu::Step::RenderEncoder, "Plot2 could not create a Metal render command encoder"},
        {gpu::Step::Buffer, "Plot2 could not create Metal vertex buffer"},
        {gpu::Step::Contents, "Plot2 could not create Metal vertex buffer"},
        {gpu::Step::Execution, "Plot2 Metal command buffer failed"},
    };
    CPlot plot(readKVON(cScatter));
    plot.plot();
    const std::vector<uint8_t> first = picture(plot, 64 * 48 * 4);
    const uint8_t* address = plot.buffer();
    for (const auto& c : cases) {
        gpu::armFailure(c.step);
        EXPECT_EQ(runtimeErrorOf([&] { plot.plot(); }), c.message) << gpu::cStepNames[uint32_t(c.step)];
        // A failure still armed would mean that the plot threw before reaching the step under
        // test.
        EXPECT_FALSE(gpu::failureArmed(c.step));
        gpu::disarmAllFailures();
        // The address must match as well as the bytes: a pointer taken before the failed plot
        // still refers to the kept picture.
        EXPECT_EQ(plot.buffer(), address);
        EXPECT_EQ(picture(plot, first.size()), first);
    }
    // The second texture of a plot is the multisample one, so failing the second creation gives a
    // different message from the first.
    gpu::armFailure(gpu::Step::Texture, 2);
    EXPECT_EQ(runtimeErrorOf([&] { plot.plot(); }),
              "Plot2 could not create the offscreen multisample Metal texture");
}

// Records the batches a build hands over.
struct BatchLog : VertexSink {
    std::vector<uint64_t> sizes;
    void begin(uint32_t, uint32_t, const std::array<float, 4>&) override {}
    void draw(const Vertex*, uint64_t count) override { sizes.push_back(count); }
};

// 25,000 circles of 54 vertices: more than one batch.
constexpr const char* cLargeScatter = R"({width: 64, height: 48,
    data: {x: uniform(25000), y: uniform(25000, 0, 1, 5)},
    aes: {x: x, y: y}, layers: {geom: "point", size: 3, alpha: 0.3}, margin: 4})";

TEST_F(PlotRender, LargeScenesGoToTheDeviceInBatchesWithTheSamePixels) {
    const char* spec = cLargeScatter;
    const PlotSpec parsed = parsePlotSpec(readKVON(spec));
    const PlotScene whole = buildPlot(parsed);
    BatchLog log;
    // With a sink, full batches leave the list during the build. held() is what remains, while
    // size() still counts the vertices already handed over.
    const PlotScene streamed = buildPlot(parsed, &log);
    ASSERT_GE(log.sizes.size(), 1u);
    uint64_t handed = 0;
    for (uint64_t n : log.sizes) {
        EXPECT_GE(n, VertexList::cBatch);
        // Batches end on whole triangles, since each is drawn on its own and a split triangle
        // would be lost.
        EXPECT_EQ(n % 3, 0u);
        handed += n;
    }
    EXPECT_LT(streamed.vertices.held().size(), VertexList::cBatch + 3);
    EXPECT_EQ(handed + streamed.vertices.held().size(), whole.vertices.size());
    EXPECT_EQ(streamed.vertices.size(), whole.vertices.size());
    PlotMetalContext context;
    // Draws the whole scene at once as the yardstick. The circles overlap at alpha 0.3, so a batch
    // that was lost, repeated or out of order would change the pixels.
    const PlotImage once = renderPlot(context, whole);
    CPlot plot(readKVON(spec));
    plot.plot();
    EXPECT_EQ(picture(plot, once.pixels.size()), once.pixels);
}

TEST_F(PlotRender, AFailingBatchFailsThePlotAndKeepsTheEarlierPicture) {
    // A batch's pass runs while the next batch is built, so its failure shows at the next pass or at
    // the end. The second buffer is made while the first pass runs; later plots reuse both.
    CPlot fresh(readKVON(cLargeScatter));
    gpu::armFailure(gpu::Step::Buffer, 2);
    EXPECT_EQ(runtimeErrorOf([&] { fresh.plot(); }), "Plot2 could not create Metal vertex buffer");
    EXPECT_FALSE(gpu::failureArmed(gpu::Step::Buffer));
    gpu::disarmAllFailures();
    // There was no earlier picture to keep, so the buffer stays null and no half-drawn picture
    // shows.
    EXPECT_EQ(fresh.buffer(), nullptr);
    CPlot plot(readKVON(cLargeScatter));
    plot.plot();
    const std::vector<uint8_t> first = picture(plot, 64 * 48 * 4);
    for (uint32_t nth : {1u, 2u}) {
        gpu::armFailure(gpu::Step::Execution, nth);
        EXPECT_EQ(runtimeErrorOf([&] { plot.plot(); }), "Plot2 Metal command buffer failed") << nth;
        EXPECT_FALSE(gpu::failureArmed(gpu::Step::Execution));
        gpu::disarmAllFailures();
        EXPECT_EQ(picture(plot, first.size()), first);
    }
    // With its buffers kept from the earlier plots, a plot makes none and draws the same picture.
    gpu::armFailure(gpu::Step::Buffer);
    plot.plot();
    // Still being armed is the proof here: the plot did not create a buffer. It has to be disarmed
    // by hand, or it would hit a later one.
    EXPECT_TRUE(gpu::failureArmed(gpu::Step::Buffer));
    gpu::disarmAllFailures();
    EXPECT_EQ(picture(plot, first.size()), first);
}

// A sink that offers room for its batches, as the renderer's vertex buffer does, and keeps a copy of
// every vertex it is handed.
struct RoomySink : VertexSink {
    std::vector<Vertex> room_ = std::vector<Vertex>(VertexList::cRoom);
    std::vector<Vertex> received;
    std::vector<bool> inPlace;
    void begin(uint32_t, uint32_t, const std::array<float, 4>&) override {}
    void draw(const Vertex* vertices, uint64_t count) override {
        // Equal addresses mean that the list wrote the batch straight into the room offered, with
        // no copy in between.
        inPlace.push_back(vertices == room_.data());
        received.insert(received.end(), vertices, vertices + count);
    }
    std::span<Vertex> room() override {
        // Offers nothing until a batch has arrived, so the list has to build the first one in its
        // own memory.
        if (received.empty()) return {};
        return room_;
    }
};

TEST_F(PlotRender, LaterBatchesAreWrittenInTheSinksRoom) {
    const PlotSpec parsed = parsePlotSpec(readKVON(cLargeScatter));
    const PlotScene whole = buildPlot(parsed);
    RoomySink sink;
    PlotScene streamed = buildPlot(parsed, &sink);
    // The build leaves its last, partial batch in the list. Without this flush the sink would hold
    // fewer vertices than the whole scene.
    streamed.vertices.flush();
    ASSERT_GE(sink.inPlace.size(), 2u);
    EXPECT_FALSE(sink.inPlace[0]); // no room before the first batch
    for (size_t i = 1; i < sink.inPlace.size(); ++i)
        EXPECT_TRUE(sink.inPlace[i]) << i;
    ASSERT_EQ(sink.received.size(), whole.vertices.size());
    EXPECT_EQ(
        std::memcmp(sink.received.data(), whole.vertices.data(), whole.vertices.size() * sizeof(Vertex)), 0);
}

// The device and the queue are made in CPlot's constructor, so these errors come before any call
// to plot().
TEST_F(PlotRender, ContextFailures) {
    gpu::armFailure(gpu::Step::Device);
    EXPECT_EQ(runtimeErrorOf([] { CPlot plot(readKVON("{}")); }),
              "Plot2 could not create the default Metal device");
    gpu::armFailure(gpu::Step::CommandQueue);
    EXPECT_EQ(runtimeErrorOf([] { CPlot plot(readKVON("{}")); }),
              "Plot2 could not create a Metal command queue");
}

TEST_F(PlotRender, SingleSampledDevicesStillDraw) {
    CPlot multi(readKVON(cScatter));
    multi.plot();
    gpu::DeviceOptions options;
    options.sampleCount4 = false;
    // The first plot is created and drawn before the default changes, so only the second one gets
    // the device without four-fold sampling.
    gpu::setDefaultDeviceOptions(options);
    CPlot single(readKVON(cScatter));
    single.plot();
    const std::vector<uint8_t> a = picture(multi, 64 * 48 * 4), b = picture(single, 64 * 48 * 4);
    EXPECT_NE(a, b); // edges are resolved differently
    size_t same = 0;
    for (size_t i = 0; i < a.size(); ++i)
        same += a[i] == b[i];
    // Only edge pixels may differ, so more than 9216 of the 12288 bytes must agree.
    EXPECT_GT(same, a.size() * 3 / 4);
}

TEST_F(PlotRender, BlendingInListOrder) {
    PlotMetalContext context;
    PlotScene scene;
    scene.width = 4;
    scene.height = 2;
    scene.background = {1, 1, 1, 1};
    const auto cover = [&](std::array<float, 4> color) {
        // One oversized triangle covers the picture: its long side runs along x + y = 11, well
        // past the far corner at 4 + 2 = 6.
        addTriangle(scene.vertices, 4, 2, -1, -1, 12, -1, -1, 12, color);
    };
    cover({0, 0, 1, 1});
    cover({1, 0, 0, 0.5f});
    const PlotImage image = renderPlot(context, scene);
    ASSERT_EQ(image.pixels.size(), 4u * 2 * 4);
    // Half-transparent red over opaque blue gives 0.5 in both channels, stored as 128. Alpha is
    // blended by the same factors, 0.5 * 0.5 + 1 * 0.5 = 0.75, stored as 191.
    for (size_t i = 0; i < image.pixels.size(); i += 4)
        EXPECT_EQ((std::vector<uint8_t>(image.pixels.begin() + i, image.pixels.begin() + i + 4)),
                  (std::vector<uint8_t>{128, 0, 128, 191}))
            << i;
    // A scene without vertices still gets its background, and its default size is a single pixel.
    PlotScene empty;
    empty.background = {0, 1, 0, 1};
    EXPECT_EQ(renderPlot(context, empty).pixels, (std::vector<uint8_t>{0, 255, 0, 255}));
}

} // namespace
} // namespace vx::rk::test
