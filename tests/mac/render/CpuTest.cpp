/*
 * Checks CPU drawing pixel by pixel: index lists, edge coverage, depth, culling, material colours,
 * masking, blending, texture sampling, near-plane clipping and normals. A typical test builds a
 * small model record, registers it with add, queues the returned id with a placement, calls
 * cpuFrame and reads back colour bytes or depth. The bytes from cpuFrame are compared before tone
 * mapping and gamma; frame also runs those passes. CpuScene fixes size and light so that expected
 * pixels can be worked out by hand, and BlendScene adds two translucent models. Renderer settings
 * have to be in place before the frame call that uses them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RenderFixtures.h"

namespace vx::test {
namespace {

using Pixel = std::array<uint8_t, 4>;
// Opaque black: a cleared pixel has alpha 255, so comparisons with the background also check the
// alpha byte.
constexpr Pixel cBackground = {0, 0, 0, 255};

// An 8 x 8 frame seen from (0, 0, 5) with a 90 degree view: the plane z = 0 spans x and y from -5
// to 5, one pixel per 1.25 units; light head-on.
struct CpuScene : Scene {
    // Ambient 1 and diffuse 0 make the shaded colour independent of the normal, so a test that
    // doesn't set its own light sees the plain material colour.
    CpuScene() : Scene(8, 8) {
        renderer.setLightDirection({0, 0, 1});
        renderer.setLight(1, 0);
    }
};

// The pixels are tightly packed RGBA, four bytes per texel, row after row. The decoded flag has to
// be set here, because an image without it samples as white whatever its pixels hold.
rk::RenderImage imageOf(uint64_t width, uint64_t height, std::vector<uint8_t> rgba) {
    rk::RenderImage image;
    image.width = width;
    image.height = height;
    image.pixels = std::move(rgba);
    image.decoded = true;
    return image;
}

TEST(RenderCpu, EmptyListAndMissingModelGiveTheBackground) {
    CpuScene scene;
    // Fills the buffer with a byte that is not in the background, so the comparison below holds
    // only if the frame itself clears the old colours.
    std::fill(scene.renderer.pixels, scene.renderer.pixels + scene.renderer.byteCount, 0x55);
    EXPECT_EQ(scene.cpuFrame(), filledImage(64, cBackground));
    // Infinity is the empty depth value: whatever finite distance is drawn first is nearer and
    // passes the depth test.
    EXPECT_EQ(scene.renderer.depth, std::vector<double>(64, std::numeric_limits<double>::infinity()));
    // No model was registered under id 99, so the request has to be skipped without disturbing the
    // frame.
    scene.renderer.drawRequests.push_back({99, {0, 0, 0}});
    EXPECT_EQ(scene.cpuFrame(), filledImage(64, cBackground));
}

TEST(RenderCpu, IndexLists) {
    CpuScene reference;
    // One well-formed triangle gives the image that the drawn cases below must reproduce byte for
    // byte, so a stray extra or misplaced triangle would show as a difference.
    reference.queue(reference.add(modelOf({primitiveOf({{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}}, {0, 1, 2})})));
    const std::vector<uint8_t> triangle = reference.cpuFrame();
    // Without this guard a renderer that draws nothing would pass the drawn cases too, by matching
    // one blank image with another.
    ASSERT_NE(triangle, filledImage(64, cBackground));
    struct Case {
        const char* name;
        std::vector<uint32_t> indices;
        bool drawn;
    };
    // Indices are taken in threes and an incomplete last group is dropped: 5 indices make 5 / 3 =
    // 1 triangle. With three positions the valid indices are 0 to 2, so 3 and 7 are out of range;
    // such a triangle is skipped alone, and the next group of three is still drawn.
    const Case cases[] = {
        {"4 indices: one triangle", {0, 1, 2, 0}, true},
        {"5 indices: one triangle", {0, 1, 2, 0, 1}, true},
        {"2 indices", {0, 1}, false},
        {"index past the positions", {0, 1, 3}, false},
        {"bad triangle skipped, good one drawn", {0, 1, 7, 0, 1, 2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuScene scene;
        scene.queue(scene.add(modelOf({primitiveOf({{-4, -4, 0}, {4, -4, 0}, {0, 4, 0}}, c.indices)})));
        EXPECT_EQ(scene.cpuFrame(), c.drawn ? triangle : filledImage(64, cBackground));
    }
}

// Seen from (0, 0, 4), a square from (-4, -4) to (4, 4) fills the frame, split along its diagonal
// from the top left to the bottom right; the diagonal passes through the centres of pixels (i, i).
TEST(RenderCpu, SharedEdgesAndDepth) {
    // Both halves run counter-clockwise as seen from the camera, so culling leaves them in. They
    // share the corners (-4, 4) and (4, -4) exactly, which puts the same edge in both triangles.
    const rk::RenderPrimitive lower = primitiveOf({{-4, 4, 0}, {-4, -4, 0}, {4, -4, 0}}, {0, 1, 2}, 0);
    const rk::RenderPrimitive upper = primitiveOf({{-4, 4, 0}, {4, -4, 0}, {4, 4, 0}}, {0, 1, 2}, 1);
    // Same geometry in the other colour, so the two have equal depth at each pixel and the colour
    // left over tells which one was kept.
    rk::RenderPrimitive lowerAgain = lower;
    lowerAgain.material = 1;
    const std::vector<rk::RenderMaterial> materials = {colourMaterial({1, 0, 0, 1}),
                                                       colourMaterial({0, 1, 0, 1})};
    const Pixel red = {255, 0, 0, 255}, green = {0, 255, 0, 255};
    struct Case {
        const char* name;
        std::vector<rk::RenderPrimitive> primitives;
        Pixel diagonal, belowDiagonal, aboveDiagonal;
    };
    const Case cases[] = {
        {"upper alone covers the edge", {upper}, green, cBackground, green},
        {"lower alone covers the edge", {lower}, red, red, cBackground},
        {"at equal depth the first drawn keeps its pixels", {lower, lowerAgain}, red, red, cBackground},
        {"the same, other order", {lowerAgain, lower}, green, green, cBackground},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuScene scene;
        // From a distance of 4 the 90 degree view spans -4 to 4, one unit per pixel. The centre of
        // pixel (i, i) is then (-3.5 + i, 3.5 - i), where x + y = 0, exactly on the diagonal.
        // Either half alone must cover these centres.
        scene.renderer.cameraPosition = {0, 0, 4};
        scene.queue(scene.add(modelOf(c.primitives, materials)));
        scene.cpuFrame();
        for (uint64_t i = 0; i < 8; ++i)
            EXPECT_EQ(scene.pixel(i, i), c.diagonal) << i;
        EXPECT_EQ(scene.pixel(0, 7), c.belowDiagonal);
        EXPECT_EQ(scene.pixel(7, 0), c.aboveDiagonal);
        // The cases with a coloured lower left corner are those that draw the lower half. Index 7
        // * 8 is row 7, column 0. Its depth is 4, the distance along the view direction; the
        // length of the slanted ray to that corner pixel would be about 6.4.
        if (c.belowDiagonal != cBackground) {
            EXPECT_NEAR(scene.renderer.depth[7 * 8], 4, 1e-12);
        }
    }
    // The nearer opaque surface wins whatever the order.
    for (bool nearFirst : {true, false}) {
        // The near square stands at z = 1, a depth of 5 - 1 = 4, and the far one at z = 0, a depth
        // of 5. Scaling the far one by 2 makes it larger without moving its plane, since its z is
        // 0.
        CpuScene scene;
        const uint64_t nearId = scene.add(modelOf({squareFacingCamera(1, 0)}, {materials[0]}));
        const uint64_t farId = scene.add(modelOf({squareFacingCamera(1, 0)}, {materials[1]}));
        // fitScale and centre of a model are applied before the request's placement.
        if (nearFirst) scene.queue(nearId, {0, 0, 1});
        scene.queue(farId, {0, 0, 0}, {2, 2, 2});
        if (!nearFirst) scene.queue(nearId, {0, 0, 1});
        scene.cpuFrame();
        EXPECT_EQ(scene.pixel(4, 4), red);
        EXPECT_EQ(scene.renderer.depth[4 * 8 + 4], 4);
    }
}

TEST(RenderCpu, BackFaceCulling) {
    // Clockwise as seen from the camera.
    const rk::RenderPrimitive clockwise = primitiveOf({{-4, -4, 0}, {0, 4, 0}, {4, -4, 0}}, {0, 1, 2});
    struct Case {
        const char* name;
        bool material, doubleSided, culling, drawn;
    };
    // Culling needs three things together: the setting switched on, a material, and that material
    // being single-sided. Without a material there is nothing that declares the surface
    // single-sided, so it is drawn from behind as well.
    const Case cases[] = {
        {"single-sided, culling on", true, false, true, false},
        {"single-sided, culling off", true, false, false, true},
        {"double-sided", true, true, true, true},
        {"no material", false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuScene scene;
        rk::RenderPrimitive primitive = clockwise;
        std::vector<rk::RenderMaterial> materials;
        if (c.material) {
            primitive.material = 0;
            materials.push_back(colourMaterial({1, 1, 1, 1}));
            materials[0].doubleSided = c.doubleSided;
        }
        scene.renderer.backfaceCulling = c.culling;
        scene.queue(scene.add(modelOf({primitive}, materials)));
        EXPECT_EQ(scene.cpuFrame() != filledImage(64, cBackground), c.drawn);
    }
}

TEST(RenderCpu, MaterialColours) {
    struct Case {
        const char* name;
        bool material;
        rk::RenderMaterial value;
        double ambient, diffuse;
        Pixel expected;
    };
    // Colours reach bytes by truncation, not rounding: 0.5 * 255 = 127.5 becomes 127. A surface
    // without a material counts as grey 0.8, hence 0.8 * 255 = 204 under ambient 1 and 102 under
    // ambient 0.5.
    rk::RenderMaterial red = colourMaterial({1, 0, 0, 1});
    rk::RenderMaterial translucent = colourMaterial({1, 1, 1, 0.5});
    rk::RenderMaterial occluded = colourMaterial({1, 1, 1, 1});
    // Occlusion scales the light by 1 + strength * (red - 1). With red 0 and strength 0.5 that is
    // 0.5, or byte 127. Strength 2 would give -1, but clamped to 1 it gives 0, which is black.
    occluded.occlusionTexture.texture = 0; // red 0
    occluded.occlusionStrength = 0.5;
    rk::RenderMaterial fullyOccluded = occluded;
    fullyOccluded.occlusionStrength = 2; // clamped to 1
    rk::RenderMaterial glowing = colourMaterial({1, 0, 0, 1});
    glowing.emissiveFactor = {0, 0.5, 0, 1};
    rk::RenderMaterial textured = colourMaterial({1, 1, 0.5, 1});
    textured.baseColorTexture.texture = 1; // (255, 0, 255, 255)
    // Each channel is limited on its own: 2 becomes 255, -1 becomes 0, and NaN also has to end up
    // as 0, so a plain pair of comparisons that lets NaN through would not do.
    rk::RenderMaterial outOfRange = colourMaterial({2, -1, std::numeric_limits<double>::quiet_NaN(), 1});
    const Case cases[] = {
        {"red under 0.2 + 0.8 head-on", true, red, 0.2, 0.8, {255, 0, 0, 255}},
        {"red in the dark", true, red, 0, 0, {0, 0, 0, 255}},
        {"no material under ambient 1", false, {}, 1, 0, {204, 204, 204, 255}},
        {"no material under ambient 0.5", false, {}, 0.5, 0, {102, 102, 102, 255}},
        {"opaque pass writes the material's alpha", true, translucent, 1, 0, {255, 255, 255, 127}},
        {"occlusion at half strength", true, occluded, 1, 0, {127, 127, 127, 255}},
        {"occlusion strength clamped", true, fullyOccluded, 1, 0, {0, 0, 0, 255}},
        {"emissive adds", true, glowing, 1, 0, {255, 127, 0, 255}},
        {"base texture times factor", true, textured, 1, 0, {255, 0, 127, 255}},
        {"out of range and NaN", true, outOfRange, 1, 0, {255, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CpuScene scene;
        // Material index -1 means that the primitive has no material; 0 picks the one set on the
        // next line.
        rk::RenderModel model = modelOf({squareFacingCamera(1, c.material ? 0 : -1)});
        if (c.material) model.materials = {c.value};
        // The first image has red 0 but green and blue 255, so occlusion read from a channel other
        // than red would leave the surface white and fail the test.
        model.images = {imageOf(1, 1, {0, 255, 255, 255}), imageOf(1, 1, {255, 0, 255, 255})};
        model.textures = {{0, 0, 0}, {1, 0, 0}};
        scene.renderer.setLight(c.ambient, c.diffuse);
        scene.queue(scene.add(std::move(model)));
        scene.cpuFrame();
        EXPECT_EQ(scene.pixel(4, 4), c.expected);
        // The square must not reach the corner of the frame, which shows that the colour comes
        // from the surface and not from a fill of the whole image.
        EXPECT_EQ(scene.pixel(0, 0), cBackground);
    }
}

TEST(RenderCpu, RedHeadOnBeforeAndAfterThePasses) {
    CpuScene scene;
    scene.renderer.setLight(0.2, 0.8);
    scene.renderer.cameraTarget = {0, 0, 0};
    scene.queue(scene.add(modelOf({squareFacingCamera(1, 0)}, {colourMaterial({1, 0, 0, 1})})));
    // Receives a copy of the pixels as they were before the passes, so one frame gives both
    // values: 0.2 + 0.8 = 1 is byte 255 before, and 1 / (1 + 1) = 0.5 raised to 1 / 2.2, times
    // 255, is 186 after.
    std::vector<uint8_t> beforePasses;
    scene.frame(&beforePasses);
    EXPECT_EQ(
        std::vector<uint8_t>(beforePasses.begin() + (4 * 8 + 4) * 4, beforePasses.begin() + (4 * 8 + 5) * 4),
        (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(scene.pixel(4, 4), (Pixel{186, 0, 0, 255})); // tone mapping and gamma 2.2
    // A frame uses up its requests; whoever wants the same picture again has to queue the models
    // again.
    EXPECT_TRUE(scene.renderer.drawRequests.empty());
}

TEST(RenderCpu, AlphaMask) {
    for (auto [alphaByte, kept] : {std::pair{127, false}, {128, true}}) {
        CpuScene scene;
        // The added half keeps the truncated byte at alphaByte despite rounding in the division.
        // For 127 the factor is 127.5 / 255 = 0.5, equal to the cutoff, yet the pixel is expected
        // to go: the outcome matches the byte, 127 / 255 = 0.498, and not the unrounded factor.
        rk::RenderMaterial material = colourMaterial({1, 1, 1, (alphaByte + 0.5) / 255});
        material.mask = true;
        material.alphaCutoff = 0.5;
        scene.queue(scene.add(modelOf({squareFacingCamera(1, 0)}, {material})));
        scene.cpuFrame();
        // A kept pixel stores its own alpha, here 128; passing the mask does not make it 255.
        const Pixel expected = kept ? Pixel{255, 255, 255, uint8_t(alphaByte)} : cBackground;
        EXPECT_EQ(scene.pixel(4, 4), expected) << alphaByte;
    }
}

TEST(RenderCpu, BlendPixel) {
    CpuScene scene;
    // 32 bytes are the 8 pixels of the first row. Their alpha becomes 0 as well, so the 255
    // expected below must come from blendPixel, which writes an opaque result even for a source
    // alpha of 0.
    std::fill(scene.renderer.pixels, scene.renderer.pixels + 32, 0);
    scene.renderer.blendPixel(0, 0, 255, 0, 255, 128);
    EXPECT_EQ(scene.pixel(0, 0), (Pixel{128, 0, 128, 255}));
    scene.renderer.blendPixel(1, 0, 255, 255, 255, 0);
    EXPECT_EQ(scene.pixel(1, 0), (Pixel{0, 0, 0, 255}));
    scene.renderer.blendPixel(1, 0, 10, 20, 30, 255);
    EXPECT_EQ(scene.pixel(1, 0), (Pixel{10, 20, 30, 255}));
    const std::vector<uint8_t> before = scene.pixels();
    // One step outside each side of the frame. Unchecked, (8, 0) would land on pixel (0, 1) of the
    // next row, and the other three would fall before or after the buffer.
    for (auto [x, y] : {std::pair<int64_t, int64_t>{-1, 0}, {0, -1}, {8, 0}, {0, 8}})
        scene.renderer.blendPixel(x, y, 255, 255, 255, 255);
    EXPECT_EQ(scene.pixels(), before);
}

// A blended square of each colour; the centre pixel shows the order of the blends.
struct BlendScene : CpuScene {
    // These initialisers call add, which works because the CpuScene base, and with it the
    // renderer, is built before the members.
    uint64_t a = add(modelOf({squareFacingCamera(2, 0)}, {blended({1, 0, 0, 0.5})}));
    uint64_t b = add(modelOf({squareFacingCamera(2, 0)}, {blended({0, 1, 0, 0.5})}));
    static rk::RenderMaterial blended(const double4& colour) {
        rk::RenderMaterial material = colourMaterial(colour);
        material.blend = true;
        return material;
    }
    // The centre pixel after blending these colours in this order over the background.
    static Pixel expected(std::initializer_list<char> order) {
        // An empty frame supplies the cleared background. The blends then go through blendPixel
        // with alpha 127, the truncated byte of 0.5, so the expectation shares its rounding with
        // the drawn squares.
        CpuScene scratch;
        scratch.cpuFrame();
        for (char model : order)
            scratch.renderer.blendPixel(4, 4, model == 'A' ? 255 : 0, model == 'A' ? 0 : 255, 0, 127);
        return scratch.pixel(4, 4);
    }
};

TEST(RenderCpu, BlendedOrder) {
    // Guards the cases below: if two orders gave the same colour, a wrong order would go
    // unnoticed. Over black, the colour blended last keeps about half its strength and the one
    // before it about a quarter.
    ASSERT_NE(BlendScene::expected({'A', 'A', 'B'}), BlendScene::expected({'A', 'B', 'A'}));
    ASSERT_NE(BlendScene::expected({'A', 'B'}), BlendScene::expected({'B', 'A'}));
    {
        // Distances 10 (A), 5 (B) and 1 (A): A's requests are drawn together at the farthest.
        BlendScene scene;
        // Sorting the requests one by one would give A, B, A instead. At distance 10 the centre of
        // pixel (4, 4) lies 1.25 units off the axis, so the squares have to reach at least that
        // far to show up there.
        scene.queue(scene.a, {0, 0, -5});
        scene.queue(scene.b, {0, 0, 0});
        scene.queue(scene.a, {0, 0, 4});
        scene.cpuFrame();
        EXPECT_EQ(scene.pixel(4, 4), BlendScene::expected({'A', 'A', 'B'}));
    }
    // Equal distances keep the list order.
    for (bool aFirst : {true, false}) {
        BlendScene scene;
        scene.queue(aFirst ? scene.a : scene.b);
        scene.queue(aFirst ? scene.b : scene.a);
        scene.cpuFrame();
        EXPECT_EQ(scene.pixel(4, 4),
                  aFirst ? BlendScene::expected({'A', 'B'}) : BlendScene::expected({'B', 'A'}));
    }
    {
        // Blended surfaces behind an opaque one are hidden; the depth test does not write.
        BlendScene scene;
        const uint64_t wall = scene.add(modelOf({squareFacingCamera(1, 0)}, {colourMaterial({0, 0, 1, 1})}));
        scene.queue(scene.a, {0, 0, -1});
        scene.queue(wall);
        scene.queue(scene.b, {0, 0, 1});
        scene.cpuFrame();
        // Red 0 shows that A, at distance 6 behind the wall at 5, was rejected. B in front blends
        // with alpha 127: green 127, and blue 255 * 128 / 255 = 128. The depth stays 5, not B's 4.
        EXPECT_EQ(scene.pixel(4, 4), (Pixel{0, 127, 128, 255}));
        EXPECT_EQ(scene.renderer.depth[4 * 8 + 4], 5);
    }
}

TEST(RenderCpu, SampleTexture) {
    CpuScene scene;
    CRender_& r = scene.renderer;
    rk::RenderModel model;
    // Four texels across, two down: red values 0, 80, 160, 240 in the first row, +1 in the second.
    std::vector<uint8_t> rgba;
    for (uint8_t row : {0, 1})
        for (uint8_t x : {0, 80, 160, 240})
            rgba.insert(rgba.end(), {uint8_t(x + row), 0, 0, 255});
    model.images = {imageOf(4, 2, rgba), imageOf(4, 2, rgba), imageOf(0, 0, {})};
    model.images[1].decoded = false;
    // The first number is the image index, the other two the texture's own wrap modes: 0 leaves
    // the choice to the renderer, and 1 clamps whatever the renderer says. Entries 2 to 5 lead to
    // an undecoded image, an empty one, none, and an index past the three images. There are six
    // entries, so texture 6 is out of range.
    model.textures = {{0, 0, 0}, {0, 1, 1}, {1, 0, 0}, {2, 0, 0}, {-1, 0, 0}, {9, 0, 0}};
    struct Case {
        const char* name;
        uint32_t texture;
        CRender::WrapMode wrap;
        CRender::FilterMode filter;
        double2 uv;
        double red;
    };
    using W = CRender::WrapMode;
    using F = CRender::FilterMode;
    // Nearest takes the floor of u * 4: -0.25 wraps to 0.75 and gives column 3, red 240. Linear
    // stretches 0 to 1 over the first to the last column, so u = 0 doesn't mix in the opposite
    // edge, and u = 0.5 gives x = 0.5 * 3 = 1.5, halfway between 80 and 160, which is 120.
    const Case cases[] = {
        {"nearest repeat u = 1 is the first column", 0, W::Repeat, F::Nearest, {1.0, 0}, 0},
        {"nearest repeat u = 0.999 is the fourth", 0, W::Repeat, F::Nearest, {0.999, 0}, 240},
        {"nearest repeat u = -0.25", 0, W::Repeat, F::Nearest, {-0.25, 0}, 240},
        {"nearest clamp u = 1", 0, W::Clamp, F::Nearest, {1.0, 0}, 240},
        {"nearest clamp u = -3", 0, W::Clamp, F::Nearest, {-3, 0.75}, 1},
        {"the texture's clamp over the renderer's repeat", 1, W::Repeat, F::Nearest, {1.0, 0}, 240},
        {"linear u = 0 hits the first column", 0, W::Repeat, F::Linear, {0, 0}, 0},
        {"linear clamp u = 1 hits the last column", 0, W::Clamp, F::Linear, {1, 0}, 240},
        {"linear between two columns", 0, W::Repeat, F::Linear, {0.5, 0}, 120},
        {"linear between two rows", 0, W::Repeat, F::Linear, {0, 0.5}, 0.5},
        {"undecoded image", 2, W::Repeat, F::Nearest, {0, 0}, 255},
        {"empty image", 3, W::Repeat, F::Nearest, {0, 0}, 255},
        {"no image", 4, W::Repeat, F::Nearest, {0, 0}, 255},
        {"image index past the list", 5, W::Repeat, F::Nearest, {0, 0}, 255},
        {"texture index past the list", 6, W::Repeat, F::Nearest, {0, 0}, 255},
        {"no texture", rk::cNoTexture, W::Repeat, F::Nearest, {0, 0}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        r.wrapS = r.wrapT = c.wrap;
        r.filter = c.filter;
        const double4 sample = r.sampleTexture(model, c.texture, c.uv);
        EXPECT_NEAR(sample[0] * 255, c.red, 1e-9);
        EXPECT_NEAR(sample[3], 1, 1e-12);
    }
    // Pixel data shorter than the image's size samples white instead of reading past it.
    model.images[0].pixels.resize(8);
    // Of the 32 bytes 8 are left, the first two texels. v = 0.9 picks the second row, whose first
    // texel would start at byte 16. The filter is still nearest from the last case.
    EXPECT_EQ(r.sampleTexture(model, 0, {0, 0.9}), (double4{1, 1, 1, 1}));
}

TEST(RenderCpu, NearPlaneCrossing) {
    // Near plane at z = 4. Corner c lies behind the camera; the cuts of a-c and b-c are their midpoints.
    const double3 a = {-2, -2, 0}, b = {2, -2, 0}, c = {0, 2, 8};
    CpuScene clipped;
    clipped.renderer.setProjection(90, 1, 100);
    clipped.queue(clipped.add(modelOf({primitiveOf({a, b, c}, {0, 1, 2})})));
    const std::vector<uint8_t> image = clipped.cpuFrame();
    CpuScene cut;
    cut.renderer.setProjection(90, 1, 100);
    // The part in front of the near plane as a ready-made quad of two triangles. Equal bytes mean
    // that clipping put its new corners exactly on the midpoints (-1, 0, 4) and (1, 0, 4).
    cut.queue(cut.add(modelOf({primitiveOf({a, b, {1, 0, 4}, {-1, 0, 4}}, {0, 1, 2, 0, 2, 3})})));
    EXPECT_EQ(image, cut.cpuFrame());
    EXPECT_NE(image, filledImage(64, cBackground));
    CpuScene behind;
    behind.queue(behind.add(modelOf({primitiveOf({{-2, -2, 6}, {2, -2, 6}, {0, 2, 8}}, {0, 1, 2})})));
    // With frustum culling on, the model could be dropped as a whole. Switching it off sends the
    // triangle, which lies entirely behind the camera at z = 5, to the near-plane clipping, which
    // must leave nothing of it.
    behind.renderer.frustumCulling = false;
    EXPECT_EQ(behind.cpuFrame(), filledImage(64, cBackground));
}

TEST(RenderCpu, VertexNormalsAndPlacement) {
    // Vertex normals are divided by the scale, rotated and normalised; light from +X.
    CpuScene scene;
    scene.renderer.setLight(0, 1);
    scene.renderer.setLightDirection({1, 0, 0});
    rk::RenderPrimitive square = squareFacingCamera(1);
    square.normals.assign(4, {1, 0, 1}); // with scale (1, 1, 0.5): (1, 0, 2) / sqrt(5)
    scene.queue(scene.add(modelOf({square})), {0, 0, 0}, {1, 1, 0.5});
    scene.cpuFrame();
    // 1 / sqrt(5) = 0.447, so the grey is 0.8 * 0.447 * 255 = 91. Multiplying the normal by the
    // scale instead of dividing would give 182.
    const uint8_t grey = uint8_t(0.8 * (1 / std::sqrt(5.0)) * 255);
    EXPECT_EQ(scene.pixel(4, 4), (Pixel{grey, grey, grey, 255}));
    // Rotated a quarter turn about Y, the normals face +X: fully lit; the face normal alone faces
    // +X too, so culling does not apply without a material.
    CpuScene turned;
    turned.renderer.setLight(0, 1);
    turned.renderer.setLightDirection({1, 0, 0});
    turned.renderer.cameraPosition = {5, 0, 0};
    turned.renderer.updateCamera();
    rk::RenderPrimitive plain = squareFacingCamera(1);
    plain.normals.assign(4, {0, 0, 1});
    // The rotation is a quaternion with w last: (0, sin 45, 0, cos 45) turns +Z into +X, towards
    // both the light and the camera at (5, 0, 0). The result is the full grey of 0.8 * 255 = 204.
    turned.queue(turned.add(modelOf({plain})), {0, 0, 0}, {1, 1, 1}, {0, std::sqrt(0.5), 0, std::sqrt(0.5)});
    turned.cpuFrame();
    EXPECT_EQ(turned.pixel(4, 4), (Pixel{204, 204, 204, 255}));
}

} // namespace
} // namespace vx::test
