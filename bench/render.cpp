// The 3D renderer on a 640 x 480 frame of a field of icospheres (about 100,000 triangles): the
// raytracing path with no bounces beside Embree's own closest-hit loop over the same triangles and
// primary rays, and the device raster path beside the renderer on the CPU.

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <vector>

#include "gpu/Device.h"
#include "render/CRender_.h"
#include "render/model/Generators.h"

namespace {

using namespace vx;

constexpr uint64_t cWidth = 640, cHeight = 480;
constexpr int cColumns = 10, cRows = 8; // 80 icospheres of 1280 triangles

// A renderer with the field queued; its device has `threads` workers (0: one per hardware thread).
struct Field {
    explicit Field(uint32_t threads) {
        rk::gpu::setDefaultDeviceOptions({.threads = threads});
        renderer = std::make_unique<CRender_>(cWidth, cHeight, nullptr);
        rk::gpu::setDefaultDeviceOptions({});
        renderer->cameraPosition = {0, 0, 12};
        model = renderer->registerModel(rk::buildIcosphereModel({0.7, 0.6, 0.5, 1}, 0.45, 3));
    }
    void queue() {
        for (int r = 0; r < cRows; ++r)
            for (int c = 0; c < cColumns; ++c)
                renderer->draw(model, {(c - (cColumns - 1) / 2.0) * 1.1, (r - (cRows - 1) / 2.0) * 1.1, 0},
                               {1, 1, 1}, rk::cIdentityQuaternion);
    }
    std::unique_ptr<CRender_> renderer;
    uint64_t model = 0;
};

uint64_t fieldTriangles(const Field& field) {
    const rk::RenderModel& m = field.renderer->models.at(field.model);
    uint64_t count = 0;
    for (const rk::RenderPrimitive& p : m.posedPrimitives)
        count += p.indices.size() / 3;
    return count * cColumns * cRows;
}

// Frames of one path; with `moveCamera` the camera steps back and forth along its axis between
// frames, so that no frame can reuse the previous frame's vertex records.
void frames(benchmark::State& state, Field& field, uint32_t path, bool moveCamera = false) {
    field.renderer->renderPath = path;
    uint64_t frame = 0;
    for (auto _ : state) {
        if (moveCamera) field.renderer->cameraPosition = {0, 0, 12 + 0.001 * double(frame++ % 2)};
        field.queue();
        field.renderer->render();
        benchmark::DoNotOptimize(field.renderer->pixels[0]);
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = double(fieldTriangles(field));
}

void BM_Raytraced(benchmark::State& state) {
    Field field(uint32_t(state.range(0)));
    frames(state, field, rk::cRaytracingPath);
}
BENCHMARK(BM_Raytraced)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Raster(benchmark::State& state) {
    Field field(uint32_t(state.range(0)));
    frames(state, field, rk::cRasterPath);
}
BENCHMARK(BM_Raster)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RasterMovingCamera(benchmark::State& state) {
    Field field(uint32_t(state.range(0)));
    frames(state, field, rk::cRasterPath, true);
}
BENCHMARK(BM_RasterMovingCamera)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CpuRenderer(benchmark::State& state) {
    Field field(1);
    frames(state, field, 3);
}
BENCHMARK(BM_CpuRenderer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Embree's closest hit over the same world-space triangles and the kernel's primary rays, one thread.
void BM_EmbreeClosestHit(benchmark::State& state) {
    Field field(1);
    CRender_& r = *field.renderer;
    r.updateCamera();
    const rk::RenderModel& m = r.models.at(field.model);
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    for (int row = 0; row < cRows; ++row)
        for (int c = 0; c < cColumns; ++c) {
            const double ox = (c - (cColumns - 1) / 2.0) * 1.1, oy = (row - (cRows - 1) / 2.0) * 1.1;
            for (const rk::RenderPrimitive& p : m.posedPrimitives) {
                const uint32_t base = uint32_t(vertices.size() / 3);
                for (const rk::double3& v : p.positions) {
                    vertices.push_back(float((v[0] - m.centre[0]) * m.fitScale + ox));
                    vertices.push_back(float((v[1] - m.centre[1]) * m.fitScale + oy));
                    vertices.push_back(float((v[2] - m.centre[2]) * m.fitScale));
                }
                for (uint32_t i : p.indices)
                    indices.push_back(base + i);
            }
        }
    RTCDevice device = rtcNewDevice("threads=1");
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    float* v = static_cast<float*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), vertices.size() / 3));
    std::copy(vertices.begin(), vertices.end(), v);
    uint32_t* ix = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), indices.size() / 3));
    std::copy(indices.begin(), indices.end(), ix);
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    const double f = (double(cHeight) / 2) / std::tan(r.fieldOfView * M_PI / 360);
    uint64_t hits = 0;
    for (auto _ : state) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (uint64_t y = 0; y < cHeight; ++y)
            for (uint64_t x = 0; x < cWidth; ++x) {
                const float vx = float((x + 0.5 - cWidth * 0.5) / f),
                            vy = float((cHeight * 0.5 - (y + 0.5)) / f);
                rk::double3 d;
                for (size_t a = 0; a < 3; ++a)
                    d[a] = r.cameraRight[a] * vx + r.cameraUp[a] * vy + r.cameraForward[a];
                d = rk::normalised(d);
                RTCRayHit ray{};
                ray.ray.org_x = float(r.cameraPosition[0]);
                ray.ray.org_y = float(r.cameraPosition[1]);
                ray.ray.org_z = float(r.cameraPosition[2]);
                ray.ray.dir_x = float(d[0]);
                ray.ray.dir_y = float(d[1]);
                ray.ray.dir_z = float(d[2]);
                ray.ray.tnear = float(r.nearClip);
                ray.ray.tfar = float(r.farClip);
                ray.ray.mask = ~0u;
                ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(scene, &context, &ray);
                hits += ray.hit.geomID != RTC_INVALID_GEOMETRY_ID;
            }
    }
    benchmark::DoNotOptimize(hits);
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmbreeClosestHit)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
