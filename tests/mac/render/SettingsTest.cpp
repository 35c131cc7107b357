/*
 * Checks what the renderer accepts and refuses outside of drawing itself: pixel buffers, sizes,
 * camera, light, exposure, gamma, the choice of render path and the calls that create shapes. Most
 * tests follow one pattern, which is to pass a bad value, match the exception type and message,
 * and then confirm that the earlier setting or the next model ID is unchanged. CRender_ is used
 * where a stored field has to be read, CRender where the public result is enough.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "RenderFixtures.h"
#include "gpu/Device.h"
#include "vx/CRender.h"

namespace vx::test {
namespace {

// Comparisons with NaN are false, so a check written as "refuse if value <= 0" would let it
// through. The tables below include it for that reason.
constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double cInf = std::numeric_limits<double>::infinity();

TEST(RenderSettings, NullBufferGivesOwnZeroedPixels) {
    CRender render(5, 3);
    ASSERT_NE(render.buffer(), nullptr);
    EXPECT_EQ(render.width(), 5u);
    EXPECT_EQ(render.height(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(render.buffer(), render.buffer() + 5 * 3 * 4),
              std::vector<uint8_t>(60, 0));
}

TEST(RenderSettings, CallersBufferIsZeroedAndUsed) {
    // One byte longer than the 2 x 2 image. The extra byte keeps 0xAB unless the renderer clears
    // too far.
    std::vector<uint8_t> buffer(2 * 2 * 4 + 1, 0xAB);
    CRender render(2, 2, buffer.data());
    EXPECT_EQ(render.buffer(), buffer.data());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end() - 1), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(buffer.back(), 0xAB); // nothing past the image
}

TEST(RenderSettings, SizeChecks) {
    struct Case {
        uint64_t width, height;
        const char* message;
        // Tells which exception type is expected: std::overflow_error if true,
        // std::invalid_argument if false. Neither derives from the other, so the two handlers
        // below cannot take each other's case.
        bool overflow;
    };
    // The overflow cases fail at different points. 2^32 x (2^32 + 1) already exceeds 64 bits and
    // would wrap to 2^32, a size that looks valid. 2^31 x 2^31 = 2^62 pixels still fits, but at 4
    // bytes each it is 2^64, which would wrap to 0.
    const Case cases[] = {
        {0, 4, "Render requires non-zero width and height", false},
        {4, 0, "Render requires non-zero width and height", false},
        {0, 0, "Render requires non-zero width and height", false},
        {uint64_t(1) << 32, (uint64_t(1) << 32) + 1, "Render size overflow", true}, // past 64 bits
        {uint64_t(1) << 31, uint64_t(1) << 31, "Render size overflow", true},       // 2^62 pixels
        {~uint64_t(0), 2, "Render size overflow", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        try {
            CRender render(c.width, c.height);
            ADD_FAILURE() << "no exception";
        } catch (const std::overflow_error& e) {
            EXPECT_TRUE(c.overflow);
            EXPECT_STREQ(e.what(), c.message);
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.overflow);
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(RenderSettings, StagingRowBytes) {
    // A row takes 4 bytes per pixel, rounded up to a multiple of 256. Width 64 gives exactly 256,
    // while 65 needs 260 and gets 512. Width 0 stays 0.
    const std::pair<uint64_t, uint64_t> cases[] = {{64, 256},  {65, 512}, {1, 256},
                                                   {100, 512}, {0, 0},    {128, 512}};
    for (auto [width, bytes] : cases)
        EXPECT_EQ(CRender_::stagingRowBytes(width), bytes) << width;
    // 2^62 pixels need 2^64 bytes. 2^62 - 63 would fit unrounded, but rounds up to 2^62. For the
    // largest 64-bit value, the rounding itself would wrap around.
    const uint64_t refused[] = {uint64_t(1) << 62, (uint64_t(1) << 62) - 64 + 1, ~uint64_t(0)};
    for (uint64_t width : refused)
        EXPECT_THROW(CRender_::stagingRowBytes(width), std::overflow_error) << width;
    // A multiple of 64 just below the limit is still representable.
    EXPECT_EQ(CRender_::stagingRowBytes((uint64_t(1) << 62) - 64), ((uint64_t(1) << 62) - 64) * 4);
}

TEST(RenderSettings, Defaults) {
    CRender_ r(2, 2, nullptr);
    EXPECT_EQ(r.cameraPosition, (double3{0, 0, 5}));
    EXPECT_EQ(r.cameraTarget, (double3{0, 0, 0}));
    EXPECT_EQ(r.fieldOfView, 90);
    EXPECT_EQ(r.nearClip, 0.0001);
    EXPECT_EQ(r.farClip, 10000);
    EXPECT_EQ(r.ambient, 0.25);
    EXPECT_EQ(r.diffuse, 0.75);
    EXPECT_TRUE(r.toneMapping);
    EXPECT_EQ(r.gamma, 2.2);
    EXPECT_FALSE(r.antialiasing);
    EXPECT_TRUE(r.backfaceCulling);
    EXPECT_TRUE(r.frustumCulling);
    EXPECT_EQ(r.renderPath, rk::cRasterPath);
    EXPECT_TRUE(r.depth.empty());
    // The stored unit light direction is the unit vector of the stored direction.
    const double3 unit = r.lightDirectionUnit;
    // Feeding the stored direction back must reproduce the stored unit vector bit for bit, so the
    // initial value cannot drift from what the setter computes.
    r.setLightDirection(r.lightDirection);
    EXPECT_EQ(r.lightDirectionUnit, unit);
}

TEST(RenderSettings, ProjectionChecksKeepTheOldProjection) {
    struct Case {
        double fov, near, far;
        const char* message;
    };
    // Both limits of the field of view are themselves refused, while 1.5 is accepted further down.
    // An infinite near clip is reported as a near clip error even though it also fails the
    // comparison with the far clip. A far clip of NaN or infinity gets the message about their
    // order.
    const Case cases[] = {
        {1, 0.1, 10, "Render field of view must be between 1 and 179 degrees"},
        {179, 0.1, 10, "Render field of view must be between 1 and 179 degrees"},
        {cNaN, 0.1, 10, "Render field of view must be between 1 and 179 degrees"},
        {60, 0, 10, "Render near clip must be positive"},
        {60, -1, 10, "Render near clip must be positive"},
        {60, cNaN, 10, "Render near clip must be positive"},
        {60, cInf, cInf, "Render near clip must be positive"},
        {60, 0.1, 0.1, "Render near clip must be less than far clip"},
        {60, 0.1, 0.05, "Render near clip must be less than far clip"},
        {60, 0.1, cNaN, "Render near clip must be less than far clip"},
        {60, 0.1, cInf, "Render near clip must be less than far clip"},
    };
    CRender_ r(2, 2, nullptr);
    // Values that differ from the defaults, so a refused call that reset the projection would be
    // noticed as well.
    r.setProjection(45, 0.5, 50);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.fov) + " " + std::to_string(c.near) + " " + std::to_string(c.far));
        try {
            r.setProjection(c.fov, c.near, c.far);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // All three are read again after each refusal: a bad far clip must not leave the new field
        // of view or near clip behind.
        EXPECT_EQ(r.fieldOfView, 45);
        EXPECT_EQ(r.nearClip, 0.5);
        EXPECT_EQ(r.farClip, 50);
    }
    r.setProjection(1.5, 0.01, 0.02);
    EXPECT_EQ(r.fieldOfView, 1.5);
    EXPECT_EQ(r.farClip, 0.02);
}

TEST(RenderSettings, LightClampsAndDirections) {
    CRender_ r(2, 2, nullptr);
    // Each value is clamped to the range 0 to 1 on its own, and NaN becomes 0. For (-1, 2) the
    // result is (0, 1).
    const struct {
        double ambientIn, diffuseIn, ambientOut, diffuseOut;
    } cases[] = {{-1, 2, 0, 1}, {0.3, 0.6, 0.3, 0.6}, {cNaN, 0.5, 0, 0.5}, {1, cNaN, 1, 0}};
    for (const auto& c : cases) {
        r.setLight(c.ambientIn, c.diffuseIn);
        EXPECT_EQ(r.ambient, c.ambientOut);
        EXPECT_EQ(r.diffuse, c.diffuseOut);
    }
    // A zero vector has no direction. Its unit vector stays zero, where dividing by the length
    // would give NaN.
    r.setLightDirection({0, 0, 0});
    EXPECT_EQ(r.lightDirectionUnit, (double3{0, 0, 0}));
    // Length 5, so the unit vector is (0, -0.6, 0.8). The direction is kept as passed in, next to
    // the normalised one.
    r.setLightDirection({0, -3, 4});
    EXPECT_EQ(r.lightDirection, (double3{0, -3, 4}));
    EXPECT_NEAR(r.lightDirectionUnit[1], -0.6, 1e-15);
    EXPECT_NEAR(r.lightDirectionUnit[2], 0.8, 1e-15);
}

TEST(RenderSettings, ExposureAndGamma) {
    CRender_ r(2, 2, nullptr);
    // Infinity is refused along with zero, negative values and NaN, though the message speaks only
    // of positive values.
    const double refused[] = {0, -1, cNaN, cInf, -cInf};
    for (double value : refused) {
        // The inner handler compares the message and throws again, so that the outer macro can
        // still check the type.
        EXPECT_THROW(
            {
                try {
                    r.setExposure(value);
                } catch (const std::invalid_argument& e) {
                    EXPECT_STREQ(e.what(), "Render exposure must be positive");
                    throw;
                }
            },
            std::invalid_argument);
        EXPECT_THROW(
            {
                try {
                    r.setGamma(value);
                } catch (const std::invalid_argument& e) {
                    EXPECT_STREQ(e.what(), "Render gamma must be positive");
                    throw;
                }
            },
            std::invalid_argument);
    }
    // Still the defaults after five refused values for each setting.
    EXPECT_EQ(r.exposure, 1.0);
    EXPECT_EQ(r.gamma, 2.2);
    r.setExposure(0.5);
    r.setGamma(1.8);
    EXPECT_EQ(r.exposure, 0.5);
    EXPECT_EQ(r.gamma, 1.8);
}

TEST(RenderSettings, RaytracingUnavailableKeepsRasterising) {
    // Set before the renderers are made, because they take their options at construction.
    rk::gpu::setDefaultDeviceOptions({.raytracing = false});
    CRender render(2, 2);
    try {
        render.setRaytracing(true);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Metal raytracing is unavailable on this Mac");
    }
    // Switching raytracing off is accepted even on a device that does not have it.
    render.setRaytracing(false);
    CRender_ r(2, 2, nullptr);
    // Restoring the options does not help r: it was made while raytracing was off and keeps
    // refusing. Only the renderer made after this line can switch.
    rk::gpu::setDefaultDeviceOptions({});
    EXPECT_THROW(r.setRaytracing(true), std::runtime_error);
    EXPECT_EQ(r.renderPath, rk::cRasterPath);
    // On a device with raytracing the path changes, and false always returns to rasterising.
    CRender_ rt(2, 2, nullptr);
    rt.setRaytracing(true);
    EXPECT_EQ(rt.renderPath, rk::cRaytracingPath);
    rt.setRaytracing(false);
    EXPECT_EQ(rt.renderPath, rk::cRasterPath);
}

TEST(RenderSettings, DrawOfAnUnknownIdQueuesNothing) {
    CRender render(2, 2);
    try {
        render.draw(999, {0, 0, 0});
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Render model ID is not loaded");
    }
    EXPECT_THROW(render.draw(999, {0, 0, 0}, {1, 1, 1}, {0, 0, 0, 1}), std::runtime_error);
}

// The image of one model, drawn from above at an angle.
template <class Build> std::vector<uint8_t> renderedImageOf(Build build) {
    // This renderer owns its pixels and ends with the function, so the image is returned as a
    // copy.
    CRender render(16, 16);
    // Looks down at 45 degrees, so that a flat plane shows its surface and not just its edge.
    render.setCamera({0, 3, 3});
    const uint64_t id = build(render);
    render.draw(id, {0, 0, 0});
    render.render();
    return {render.buffer(), render.buffer() + 16 * 16 * 4};
}

TEST(RenderSettings, PrimitivesRegisterTheirGenerators) {
    const CRender::Vector4 colour = {0.5, 0.25, 1, 1};
    // plane(c, s) is plane(c, s, 10, 10).
    const std::vector<uint8_t> plain = renderedImageOf([&](CRender& r) { return r.plane(colour, {2, 3}); });
    EXPECT_EQ(plain, renderedImageOf([&](CRender& r) { return r.plane(colour, {2, 3}, 10, 10); }));
    // A plane of another size must give another image; otherwise the equality above would prove
    // nothing.
    EXPECT_NE(plain, renderedImageOf([&](CRender& r) { return r.plane(colour, {1, 1}); }));
    EXPECT_NE(plain, filledImage(256, {0, 0, 0, 255}));

    CRender render(2, 2);
    EXPECT_EQ(render.plane(colour, {2, 3}), 1u);
    // A refused call registers nothing and leaves the next ID.
    EXPECT_THROW(render.sphere(colour, -1, 4, 4), std::invalid_argument);
    // Five colours are refused, while the same call with six succeeds below.
    EXPECT_THROW(render.box(CVector<CRender::Vector4>(5, colour), {1, 1, 1}), std::invalid_argument);
    // The ID is 2, directly after the plane's, so the two refused calls used up none. The shapes
    // that follow count on without a gap up to 10.
    EXPECT_EQ(render.sphere(colour, 1, 3, 4), 2u);
    EXPECT_EQ(render.icosphere(colour, 1, 1), 3u);
    EXPECT_EQ(render.box(colour, {1, 2, 3}), 4u);
    EXPECT_EQ(render.box(CVector<CRender::Vector4>(6, colour), {1, 2, 3}), 5u);
    EXPECT_EQ(render.roundedBox(colour, {1, 1, 1}, 0.2, 2), 6u);
    EXPECT_EQ(render.torus(colour, 2, 0.5, 6, 4), 7u);
    EXPECT_EQ(render.cone(colour, 1, 2, 5), 8u);
    EXPECT_EQ(render.cylinder(colour, 1, 2, 5), 9u);
    EXPECT_EQ(render.capsule(colour, 0.5, 2, 6, 3), 10u);
}

} // namespace
} // namespace vx::test
