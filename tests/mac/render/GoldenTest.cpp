/*
 * Replays textual scene descriptions through the renderer and compares the frames with stored PNG
 * pictures. The function play parses a text into a list of calls, collects models, draw requests
 * and renderer settings, and then builds one Scene, applies the settings, registers the models and
 * renders a frame. The test plays each scene with one pool thread and with eight, requires
 * identical bytes, and then counts the pixels that differ from the picture beyond a small
 * tolerance. Scenes with a difference leave an actual and a difference image behind.
 */
#include "mac/DeviceTest.h"
#include "mac/GoldenScenes.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "RenderFixtures.h"
#include "image/Png.h"
#include "render/model/Generators.h"
#include "vx/KXParser.h"
#include "vx/cvar.h"

namespace vx::test {
namespace {

using rk::gpu::setDefaultDeviceOptions;
using Bytes = std::vector<uint8_t>;

class RenderGolden : public ::vx::rk::gpu::test::DeviceTest {};

// A scene of tools/golden/render_golden.cpp played through the renderer: the models are built as
// records, registered, drawn and rendered as one frame; tone mapping is off and gamma 1 unless the
// scene sets them.
struct Played {
    // Size as given by the text, compared with the picture before the pixels are; raytraced sorts
    // the scene into one of the two counts at the end of the test.
    uint64_t width = 0, height = 0;
    bool raytraced = false;
    Bytes pixels;
};

// Works like a small state machine: a call that describes a part applies to the model, material or
// primitive opened last. A text therefore has to open a model before its images, materials and
// primitives, a material before its textures, and a primitive before its vertices. Arguments are
// read with at, so a missing one throws instead of reading past the list.
Played play(const std::string& kvon) {
    KVONParser parser;
    const cvar calls = parser.parse(cstr(kvon), false);
    struct Request {
        size_t model;
        double3 position, scale;
    };
    uint64_t width = 0, height = 0;
    std::vector<rk::RenderModel> models;
    std::vector<Request> requests;
    // The settings have to wait, because the renderer can't be created until the size is known,
    // and the size call may come anywhere in the text. They run later in the order of the text, so
    // a later call overrides an earlier one. Each closure copies its arguments, since the list a
    // lives for one call only.
    std::vector<std::function<void(CRender_&)>> settings;
    bool raytraced = false;
    for (uint64_t i = 0; i < calls.size(); ++i) {
        const cvar& call = calls[i];
        const std::string name = static_cast<const cstr&>(call);
        std::vector<double> a;
        for (uint64_t j = 0; j < call.size(); ++j)
            a.push_back(double(call[j]));
        // Looked up afresh for each call: adding a model, material or primitive can move the
        // vector's elements, which would leave a pointer kept from an earlier call dangling.
        rk::RenderModel* model = models.empty() ? nullptr : &models.back();
        rk::RenderMaterial* material =
            model && !model->materials.empty() ? &model->materials.back() : nullptr;
        rk::RenderPrimitive* primitive =
            model && !model->posedPrimitives.empty() ? &model->posedPrimitives.back() : nullptr;
        // Each texture call names the texture first and uses coordinate set 0, the one set that
        // vertex calls fill.
        const auto slot = [&](rk::RenderTextureSlot& s) { s.texture = uint32_t(a.at(0)), s.texCoord = 0; };
        if (name == "size") {
            width = uint64_t(a.at(0)), height = uint64_t(a.at(1));
        } else if (name == "camera") {
            settings.push_back([a](CRender_& r) { r.cameraPosition = {a.at(0), a.at(1), a.at(2)}; });
        } else if (name == "target") {
            settings.push_back([a](CRender_& r) { r.cameraTarget = {a.at(0), a.at(1), a.at(2)}; });
        } else if (name == "projection") {
            settings.push_back([a](CRender_& r) { r.setProjection(a.at(0), a.at(1), a.at(2)); });
        } else if (name == "lightDirection") {
            settings.push_back([a](CRender_& r) { r.setLightDirection({a.at(0), a.at(1), a.at(2)}); });
        } else if (name == "light") {
            settings.push_back([a](CRender_& r) { r.setLight(a.at(0), a.at(1)); });
        } else if (name == "wrap") {
            settings.push_back([a](CRender_& r) {
                r.wrapS = CRender::WrapMode(uint32_t(a.at(0))),
                r.wrapT = CRender::WrapMode(uint32_t(a.at(1)));
            });
        } else if (name == "filter") {
            settings.push_back([a](CRender_& r) { r.filter = CRender::FilterMode(uint32_t(a.at(0))); });
        } else if (name == "culling") {
            settings.push_back(
                [a](CRender_& r) { r.backfaceCulling = a.at(0) != 0, r.frustumCulling = a.at(1) != 0; });
        } else if (name == "raytrace") {
            raytraced = true;
            settings.push_back([a](CRender_& r) {
                r.setRaytracing(true);
                r.raytracingBounces = uint64_t(a.at(0));
            });
        } else if (name == "model") {
            models.emplace_back();
        } else if (name == "image") {
            rk::RenderImage image;
            image.width = uint64_t(a.at(0)), image.height = uint64_t(a.at(1));
            // The first two numbers are the size; the pixel bytes follow from index 2.
            for (size_t k = 2; k < a.size(); ++k)
                image.pixels.push_back(uint8_t(a[k]));
            image.decoded = true;
            model->images.push_back(std::move(image));
        } else if (name == "texture") {
            model->textures.push_back({int32_t(a.at(0)), uint32_t(a.at(1)), uint32_t(a.at(2))});
        } else if (name == "material") {
            rk::RenderMaterial m;
            m.baseColorFactor = {a.at(0), a.at(1), a.at(2), a.at(3)};
            m.metallicFactor = a.at(4), m.roughnessFactor = a.at(5);
            // Argument 6 selects the alpha mode: 1 masks with the cutoff in argument 7, 2 blends,
            // and other values stay opaque. The double-sided flag is an optional ninth argument
            // and is false when left out.
            m.mask = a.at(6) == 1, m.blend = a.at(6) == 2, m.alphaCutoff = a.at(7);
            m.doubleSided = a.size() > 8 && a[8] != 0;
            model->materials.push_back(m);
        } else if (name == "emissive") {
            material->emissiveFactor = {a.at(0), a.at(1), a.at(2), 1};
        } else if (name == "baseTexture") {
            slot(material->baseColorTexture);
        } else if (name == "normalTexture") {
            slot(material->normalTexture), material->normalScale = a.at(1);
        } else if (name == "occlusionTexture") {
            slot(material->occlusionTexture), material->occlusionStrength = a.at(1);
        } else if (name == "primitive" || name == "sphere") {
            rk::RenderPrimitive p;
            if (name == "sphere")
                p = rk::buildSphereModel({1, 1, 1, 1}, a.at(0), uint64_t(a.at(1)), uint64_t(a.at(2)))
                        .posedPrimitives.at(0);
            else
                p.texCoords.resize(1);
            // Takes the material added last, so a material call must precede the primitive that
            // uses it. Before the first material this is 0 - 1 = -1, meaning no material. For a
            // sphere it also replaces the index that came with the generated primitive.
            p.material = int32_t(model->materials.size()) - 1;
            model->posedPrimitives.push_back(std::move(p));
        } else if (name == "vertex") {
            // The three lists grow together, which keeps one index valid for position, normal and
            // coordinates. That takes eight numbers: three, three and two.
            primitive->positions.push_back({a.at(0), a.at(1), a.at(2)});
            primitive->normals.push_back({a.at(3), a.at(4), a.at(5)});
            primitive->texCoords[0].push_back({a.at(6), a.at(7)});
        } else if (name == "triangle") {
            primitive->indices.insert(primitive->indices.end(),
                                      {uint32_t(a.at(0)), uint32_t(a.at(1)), uint32_t(a.at(2))});
        } else if (name == "tone") {
            settings.push_back([a](CRender_& r) {
                r.toneMapping = a.at(0) != 0;
                r.setExposure(a.at(1));
                r.setGamma(a.at(2));
            });
        } else if (name == "antialiasing") {
            settings.push_back([a](CRender_& r) { r.antialiasing = a.at(0) != 0; });
        } else if (name == "draw") {
            // Refers to the model opened last by its index, which stays valid while the vector
            // grows. Three numbers give the position; with six, the last three replace the scale
            // of 1.
            Request r{models.size() - 1, {a.at(0), a.at(1), a.at(2)}, {1, 1, 1}};
            if (a.size() >= 6) r.scale = {a[3], a[4], a[5]};
            requests.push_back(r);
        } else {
            // An unknown name stops the test, since ignoring it would render a scene that silently
            // lacks something.
            throw std::runtime_error("unknown call " + name);
        }
    }
    Scene scene(width, height);
    CRender_& r = scene.renderer;
    // These defaults have to come before the stored settings, or they would undo a tone call from
    // the scene.
    r.toneMapping = false;
    r.setGamma(1);
    for (const auto& apply : settings)
        apply(r);
    // Filled in the order of models, so that Request::model is an index into this list as well.
    // The models are moved out here and must not be read afterwards.
    std::vector<uint64_t> ids;
    for (rk::RenderModel& m : models)
        ids.push_back(scene.add(std::move(m)));
    for (const Request& q : requests)
        scene.queue(ids[q.model], q.position, q.scale);
    return {width, height, raytraced, scene.frame()};
}

// The golden scenes of tests/mac/render/golden, made by tools/golden/render_golden.cpp in double
// precision. The renderer works in float and snaps raster vertices to 1/256 pixel, so:
// - every byte may be one step away (a value near a rounding half lands on either side);
// - a few pixels may differ more: a centre within a rounding error of a triangle edge, of a texel
//   boundary under nearest filtering, or of a silhouette or shadow edge of a traced ray falls to the
//   other side. At most cEdgePixels such pixels a scene (0.1% of a 64 x 64 image).
// The masked scenes hold texels of alpha 50 and 51 under a cutoff of 0.2, which is 51 / 255 in float
// and in double: the texel exactly at the cutoff stays on both sides.
constexpr int cByteTolerance = 1;
constexpr int cEdgePixels = 4;

TEST_F(RenderGolden, ScenesMatchTheReference) {
    const std::filesystem::path folder = TESSARIN_RENDER_GOLDEN;
    size_t raster = 0, traced = 0;
    for (const rk::test::GoldenScene& scene : rk::test::goldenScenes(folder)) {
        const std::string& name = scene.name;
        SCOPED_TRACE(name);
        rk::RGBAImage golden;
        ASSERT_TRUE(rk::readPNGFile(scene.picture.string(), golden));
        // The device splits the frame into tiles: one pool thread and eight give the same bytes.
        setDefaultDeviceOptions({.threads = 1});
        const Played single = play(scene.text);
        setDefaultDeviceOptions({.threads = 8});
        const Played p = play(scene.text);
        EXPECT_EQ(single.pixels, p.pixels);
        ++(p.raytraced ? traced : raster);
        // The sizes must agree before the loop below, which uses one offset for both pixel arrays;
        // ASSERT leaves the test where EXPECT would read on.
        ASSERT_EQ(golden.width, p.width);
        ASSERT_EQ(golden.height, p.height);
        int off = 0, worst = 0;
        // Starts white and opaque. The loop overwrites the three colour bytes and leaves alpha at
        // 255, so the picture stays visible.
        rk::RGBAImage difference{golden.width, golden.height, Bytes(p.pixels.size(), 255)};
        for (size_t px = 0; px < p.pixels.size(); px += 4) {
            int delta = 0;
            // The largest difference over the four channels, alpha included, so a pixel counts at
            // most once however many of its channels are off.
            for (size_t c = 0; c < 4; ++c)
                delta = std::max(delta, std::abs(int(p.pixels[px + c]) - int(golden.pixels[px + c])));
            // Magnified by 32 to make small errors visible: a difference of 1 shows as 32, and
            // from 8 upwards (256, cut to 255) it is white.
            for (size_t c = 0; c < 3; ++c)
                difference.pixels[px + c] = uint8_t(std::min(255, delta * 32));
            off += delta > cByteTolerance;
            worst = std::max(worst, delta);
        }
        EXPECT_LE(off, cEdgePixels) << "largest difference " << worst;
        // The pictures are written for a single pixel beyond the tolerance, so they also appear
        // for scenes that pass within cEdgePixels.
        if (off > 0) {
            std::filesystem::create_directories(TESSARIN_RENDER_FAILURES);
            const std::string base = std::string(TESSARIN_RENDER_FAILURES) + "/" + name;
            rk::writePNGFile(base + ".actual.png", {golden.width, golden.height, p.pixels});
            rk::writePNGFile(base + ".difference.png", difference);
        }
        std::printf("%s: %d pixels beyond %d, largest difference %d\n", name.c_str(), off, cByteTolerance,
                    worst);
    }
    // Lower bounds on the number of scenes played: with an empty or incomplete folder the loop
    // would otherwise pass without comparing much.
    EXPECT_GE(raster, 11u);
    EXPECT_GE(traced, 8u);
}

} // namespace
} // namespace vx::test
