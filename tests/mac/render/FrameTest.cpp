/*
 * Checks the stages of a frame around the drawing itself: the camera basis and unit light
 * direction, clearing, posing of changed models, and the tone and edge smoothing passes. The first
 * tests build a bare CRender_, write its fields or pixels directly and call one stage alone, which
 * keeps the arithmetic exact and separate. The later ones go through Scene, where frame runs the
 * stages together and empties the list of draw requests. The passes change the pixel buffer in
 * place, so the tests copy it first when they need the earlier bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "RenderFixtures.h"
#include "vx/CRender.h"

namespace vx::test {
namespace {

using Pixel = std::array<uint8_t, 4>;

TEST(RenderFrame, CameraBasis) {
    struct Case {
        const char* name;
        double3 position, target, forward, right, up;
    };
    const double s = std::sqrt(0.5);
    // Right is forward x up and the final up is right x forward. Looking straight up or down makes
    // forward parallel to the usual +Y, where that product is zero, so right is fixed to +X: for
    // down, (1, 0, 0) x (0, -1, 0) = (0, 0, -1). A target equal to the position gives no direction
    // at all and falls back to -Z.
    const Case cases[] = {
        {"default", {0, 0, 5}, {0, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
        {"target at the position", {1, 2, 3}, {1, 2, 3}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
        {"straight down", {0, 5, 0}, {0, -1, 0}, {0, -1, 0}, {1, 0, 0}, {0, 0, -1}},
        {"straight up", {0, 0, 0}, {0, 3, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
        {"along +X", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {"diagonal", {0, 0, 0}, {1, 0, -1}, {s, 0, -s}, {s, 0, s}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRender_ r(2, 2, nullptr);
        r.cameraPosition = c.position;
        r.cameraTarget = c.target;
        r.updateCamera();
        for (size_t a = 0; a < 3; ++a) {
            EXPECT_NEAR(r.cameraForward[a], c.forward[a], 1e-15);
            EXPECT_NEAR(r.cameraRight[a], c.right[a], 1e-15);
            EXPECT_NEAR(r.cameraUp[a], c.up[a], 1e-15);
        }
    }
    // The unit light direction follows the stored direction at each frame.
    CRender_ r(2, 2, nullptr);
    r.lightDirection = {0, 0, -2};
    r.updateCamera();
    EXPECT_EQ(r.lightDirectionUnit, (double3{0, 0, -1}));
    // A zero direction has no unit vector; it has to stay zero, since dividing by its length would
    // put NaN into the shading.
    r.lightDirection = {0, 0, 0};
    r.updateCamera();
    EXPECT_EQ(r.lightDirectionUnit, (double3{0, 0, 0}));
}

TEST(RenderFrame, TonePass) {
    // One pixel for each of the 256 byte values, so a single pass shows the whole tone curve.
    CRender_ r(256, 1, nullptr);
    auto ramp = [&] {
        for (int b = 0; b < 256; ++b) {
            r.pixels[b * 4 + 0] = r.pixels[b * 4 + 1] = r.pixels[b * 4 + 2] = uint8_t(b);
            // Alpha runs against the colour, so a pass that also mapped alpha would change bytes
            // that the comparisons look at.
            r.pixels[b * 4 + 3] = uint8_t(255 - b);
        }
    };
    ramp();
    // With the default settings white becomes 1 / (1 + 1) = 0.5, and 0.5 to the power 1 / 2.2,
    // times 255, is 186.08, cut to 186.
    r.tonePass(); // defaults
    EXPECT_EQ((Pixel{r.pixels[255 * 4], r.pixels[255 * 4 + 1], r.pixels[255 * 4 + 2], r.pixels[255 * 4 + 3]}),
              (Pixel{186, 186, 186, 0}));
    EXPECT_EQ(r.pixels[0], 0);
    EXPECT_EQ(r.pixels[3], 255); // alpha untouched
    // v = 128 / 255 -> 128 / 383 -> pow(., 1 / 2.2) x 255 = 154.946...
    EXPECT_EQ(r.pixels[128 * 4], 154);
    // Tone mapping off, exposure 1, gamma 1 keeps every byte.
    r.toneMapping = false;
    r.setGamma(1);
    // The ramp has to be written again because the first pass changed the pixels in place.
    ramp();
    const std::vector<uint8_t> before(r.pixels, r.pixels + r.byteCount);
    r.tonePass();
    EXPECT_EQ(std::vector<uint8_t>(r.pixels, r.pixels + r.byteCount), before);
    // Exposure 2 doubles and clamps.
    r.setExposure(2);
    // The buffer still holds the ramp, because the pass before left it unchanged: 100 becomes 200,
    // while 200 would become 400 and stops at 255.
    r.tonePass();
    EXPECT_EQ(r.pixels[100 * 4], 200);
    EXPECT_EQ(r.pixels[200 * 4], 255);
}

TEST(RenderFrame, EdgeSmoothPass) {
    // 3 x 3: a black left column, white elsewhere; the centre takes half of itself and a quarter of
    // its west and east neighbours: (1 x 0.5 + (0 + 1) x 0.25) x 255 = 191.25.
    CRender_ r(3, 3, nullptr);
    r.antialiasing = true;
    for (uint64_t p = 0; p < 9; ++p) {
        const uint8_t v = p % 3 == 0 ? 0 : 255;
        std::fill(r.pixels + p * 4, r.pixels + p * 4 + 3, v);
        r.pixels[p * 4 + 3] = 255;
    }
    // Taken before the pass. In a 3 x 3 image only the centre has neighbours on all four sides, so
    // the border must keep its bytes. The centre is pixel 4, bytes 16 to 19, and its alpha stays
    // 255 because the whole image has alpha 255.
    std::vector<uint8_t> expected(r.pixels, r.pixels + r.byteCount);
    r.edgeSmoothPass();
    std::fill(expected.begin() + 16, expected.begin() + 19, 191);
    EXPECT_EQ(std::vector<uint8_t>(r.pixels, r.pixels + r.byteCount), expected);
    r.antialiasing = false; // off: nothing changes
    // Puts the centre back to white, which restores the edge that the pass had smoothed before;
    // only the switch can now keep the pixel at 255.
    std::fill(r.pixels + 16, r.pixels + 19, 255);
    r.edgeSmoothPass();
    EXPECT_EQ(r.pixels[16], 255);

    // A horizontal edge picks the north-south pair; alpha is smoothed too.
    CRender_ h(3, 3, nullptr);
    h.antialiasing = true;
    for (uint64_t p = 0; p < 9; ++p)
        std::fill(h.pixels + p * 4, h.pixels + p * 4 + 4, p < 3 ? 0 : 255);
    h.edgeSmoothPass();
    EXPECT_EQ((Pixel{h.pixels[16], h.pixels[17], h.pixels[18], h.pixels[19]}), (Pixel{191, 191, 191, 191}));

    // Images below 3 x 3 and flat images stay as they are.
    const std::pair<uint64_t, uint64_t> sizes[] = {{2, 2}, {3, 2}, {2, 3}, {5, 4}};
    for (auto [w, hgt] : sizes) {
        CRender_ small(w, hgt, nullptr);
        small.antialiasing = true;
        // The 5 x 4 image (20 pixels) is flat at 77. The smaller ones get a strongly varying
        // pattern, so a pass that did touch them would change their bytes.
        for (uint64_t i = 0; i < small.byteCount; ++i)
            small.pixels[i] = uint8_t(w * hgt == 20 ? 77 : (i * 97) % 256);
        const std::vector<uint8_t> before(small.pixels, small.pixels + small.byteCount);
        small.edgeSmoothPass();
        EXPECT_EQ(std::vector<uint8_t>(small.pixels, small.pixels + small.byteCount), before)
            << w << "x" << hgt;
    }
}

TEST(RenderFrame, ClearAndEmptyFrames) {
    CRender render(2, 1);
    render.clear();
    EXPECT_EQ(std::vector<uint8_t>(render.buffer(), render.buffer() + 8),
              (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255}));
    CRender_ r(2, 1, nullptr);
    r.clear();
    EXPECT_EQ(r.depth, std::vector<double>(2, std::numeric_limits<double>::infinity()));

    // A drawn frame, then two without draws: the background both times.
    Scene scene(8, 8);
    scene.renderer.setLight(1, 0);
    scene.queue(scene.add(modelOf({squareFacingCamera(2)})));
    const std::vector<uint8_t> drawn = scene.frame();
    EXPECT_NE(drawn, filledImage(64, {0, 0, 0, 255}));
    EXPECT_TRUE(scene.renderer.drawRequests.empty());
    // Two empty frames in a row cover both the step from a drawn frame and the step from an empty
    // one; neither may show old pixels. Black stays black in the tone pass, so the background can
    // be compared after it.
    EXPECT_EQ(scene.frame(), filledImage(64, {0, 0, 0, 255}));
    EXPECT_EQ(scene.frame(), filledImage(64, {0, 0, 0, 255}));
}

TEST(RenderFrame, WhiteBecomesDefaultGrey) {
    // An emissive white surface gives (255, 255, 255, 255) before the passes, 186 after them.
    Scene scene(8, 8);
    rk::RenderMaterial white = colourMaterial({1, 1, 1, 1});
    // Emission of 1 in each channel reaches full white whatever the light adds, since the sum is
    // cut at 255. That is why this test doesn't set a light.
    white.emissiveFactor = {1, 1, 1, 1};
    scene.queue(scene.add(modelOf({squareFacingCamera(2, 0)}, {white})));
    std::vector<uint8_t> beforePasses;
    scene.frame(&beforePasses);
    EXPECT_EQ(std::vector<uint8_t>(beforePasses.begin() + 36 * 4, beforePasses.begin() + 37 * 4),
              (std::vector<uint8_t>{255, 255, 255, 255}));
    EXPECT_EQ(scene.pixel(4, 4), (Pixel{186, 186, 186, 255}));
}

TEST(RenderFrame, DirtyModelsArePosedAtTheFrame) {
    Scene scene(4, 4);
    rk::RenderModel model = modelOf({});
    // Only the source geometry is filled in; posedPrimitives starts empty and has to be made from
    // it by the frame. The model needs an animation entry for setAnimationTime to refer to.
    model.sourcePrimitives = {primitiveOf({{0, 0, 0}, {2, 1, 0}, {0, 3, 0}}, {0, 1, 2})};
    model.animations.resize(1);
    const uint64_t id = scene.add(std::move(model));
    scene.renderer.setAnimationTime(id, 1);
    EXPECT_TRUE(scene.renderer.models.at(id).poseDirty);
    // Nothing is queued, so the posing doesn't depend on the model being drawn. The bounds take
    // their largest x and y from different corners, 2 from the second and 3 from the third.
    scene.frame();
    const rk::RenderModel& posed = scene.renderer.models.at(id);
    EXPECT_FALSE(posed.poseDirty);
    ASSERT_EQ(posed.posedPrimitives.size(), 1u);
    EXPECT_EQ(posed.boundsMax, (double3{2, 3, 0}));
}

} // namespace
} // namespace vx::test
