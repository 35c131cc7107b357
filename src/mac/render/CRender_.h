#pragma once
// The renderer's implementation record: image geometry and pixel storage, settings, the model
// table and draw queue, the camera basis and the availability of the device paths.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gpu/Device.h"
#include "render/Program3D.h"
#include "render/RasterRecords.h"
#include "render/model/ModelLimits.h"
#include "render/model/Records.h"
#include "vx/CRender.h"

namespace vx {

namespace rk {

// One queued draw of a model.
struct alignas(32) DrawRequest {
    uint64_t modelId = 0;
    double3 position = {0, 0, 0};
    double3 scale = {1, 1, 1};
    double4 rotation = cIdentityQuaternion;
};

// The requests of one model, in the order they had in the frame's list.
struct DrawGroup {
    uint64_t modelId = 0;
    std::vector<DrawRequest> requests;
};

struct ClipVertex {
    double3 position = {0, 0, 0};
    double3 normal = {0, 0, 0};
    double2 uv = {0, 0};
    double2 occlusionUv = {0, 0};
    double2 normalUv = {0, 0};
    double2 emissiveUv = {0, 0};
    double2 metallicRoughnessUv = {0, 0};
};

enum class ClipPlane : uint32_t { Near = 0, Far = 1 };

// Groups in order of each model ID's first appearance, each group's requests in list order.
std::vector<DrawGroup> groupDrawRequests(const std::vector<DrawRequest>& requests);
ClipVertex lerpClipVertex(const ClipVertex& a, const ClipVertex& b, double t);

// Row-major 3 x 3 rotation of a quaternion divided by its length; a zero quaternion gives the identity.
using Matrix3 = std::array<double, 9>;
inline constexpr Matrix3 cIdentity3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};
Matrix3 rotationMatrix(const double4& q);
inline double3 rotate(const Matrix3& r, const double3& v) {
    return {r[0] * v[0] + r[1] * v[1] + r[2] * v[2], r[3] * v[0] + r[4] * v[1] + r[5] * v[2],
            r[6] * v[0] + r[7] * v[1] + r[8] * v[2]};
}
// v / |v|; a zero vector stays zero.
inline double3 normalised(const double3& v) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length == 0.0) return {0, 0, 0};
    return {v[0] / length, v[1] / length, v[2] / length};
}

// The tangent frame of one triangle: from the mean of its mesh tangents (rotated) when `tangents`
// points at three, else from its normal-texture pairs, else the default frame about the face normal.
void tangentFrame(const double3 (&corners)[3], const double3 (&normals)[3], const double3& faceNormal,
                  const double2 (&normalUvs)[3], const double4* const* tangents, const Matrix3& rotation,
                  double3& tangent, double3& bitangent);

// The material a primitive names; null when it names none of the model's.
const RenderMaterial* primitiveMaterial(const RenderModel& model, const RenderPrimitive& primitive);

// The texture coordinates each slot of a material reads (set 0 without a material); null where that
// set does not hold one pair per position.
struct TexCoordSets {
    const std::vector<double2>* base = nullptr;
    const std::vector<double2>* occlusion = nullptr;
    const std::vector<double2>* normal = nullptr;
    const std::vector<double2>* emissive = nullptr;
    const std::vector<double2>* metallicRoughness = nullptr;
};
TexCoordSets texCoordSets(const RenderPrimitive& primitive, const RenderMaterial* material);

// Render paths.
inline constexpr uint32_t cRasterPath = 1;
inline constexpr uint32_t cRaytracingPath = 2;

} // namespace rk

class CRender_ {
public:
    CRender_(uint64_t width, uint64_t height, uint8_t* buffer);
    ~CRender_();
    CRender_(const CRender_&) = delete;
    CRender_& operator=(const CRender_&) = delete;

    // Image geometry.
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t pixelCount = 0;
    uint64_t byteCount = 0;
    uint8_t* pixels = nullptr;
    std::vector<uint8_t> ownedPixels;
    bool ownsPixels = false;
    std::vector<double> depth;

    // Settings.
    rk::double3 cameraPosition = {0, 0, 5};
    rk::double3 cameraTarget = {0, 0, 0};
    double fieldOfView = 90;
    double nearClip = 0.0001;
    double farClip = 10000;
    rk::double3 lightDirection = {-0.4, 0.8, 0.5};
    rk::double3 lightDirectionUnit = {-0.39036002917941326, 0.7807200583588265, 0.48795003647426655};
    double ambient = 0.25;
    double diffuse = 0.75;
    bool toneMapping = true;
    double exposure = 1.0;
    double gamma = 2.2;
    bool antialiasing = false;
    CRender::WrapMode wrapS = CRender::WrapMode::Repeat;
    CRender::WrapMode wrapT = CRender::WrapMode::Repeat;
    CRender::FilterMode filter = CRender::FilterMode::Nearest;
    bool backfaceCulling = true;
    bool frustumCulling = true;
    uint32_t renderPath = rk::cRasterPath;
    uint64_t raytracingBounces = 0;
    uint64_t modelMemoryBudget = rk::cDefaultModelMemoryBudget; // for each GLB model loaded

    // Fixed values.
    static constexpr uint8_t background[4] = {0, 0, 0, 255};
    static constexpr rk::double3 skyColor = {0.3, 0.52, 0.9};
    static constexpr rk::double3 horizonColor = {0.85, 0.92, 1.0};
    static constexpr rk::double3 groundColor = {0.1, 0.1, 0.12};
    static constexpr double environmentIntensity = 1.0;
    static constexpr double sunGlowStrength = 0.0;

    // Camera basis, derived at each frame.
    rk::double3 cameraForward = {0, 0, -1};
    rk::double3 cameraRight = {1, 0, 0};
    rk::double3 cameraUp = {0, 1, 0};

    // Model table and draw queue.
    std::unordered_map<uint64_t, rk::RenderModel> models;
    uint64_t nextModelId = 1;
    std::vector<rk::DrawRequest> drawRequests;
    bool sceneDirty = true;

    // Device objects.
    std::shared_ptr<rk::gpu::Device> device;
    std::shared_ptr<rk::gpu::CommandQueue> commandQueue;
    std::shared_ptr<rk::gpu::Buffer> stagingBuffer;
    std::shared_ptr<rk::gpu::Texture> colorTexture;
    std::shared_ptr<rk::gpu::Texture> depthTexture;
    std::shared_ptr<rk::gpu::RenderPipeline> opaquePipeline;
    std::shared_ptr<rk::gpu::RenderPipeline> blendPipeline;
    // Opaque and blended pipelines of the plain entries, made on the first raster frame; without
    // them every draw takes the full ones.
    std::shared_ptr<rk::gpu::RenderPipeline> plainPipelines[2];
    bool plainPipelinesTried = false;
    std::shared_ptr<rk::gpu::DepthState> depthWriteState;
    std::shared_ptr<rk::gpu::DepthState> depthReadState;
    std::shared_ptr<rk::gpu::Sampler>
        samplers[4]; // nearest/repeat, linear/repeat, nearest/clamp, linear/clamp
    std::shared_ptr<rk::gpu::Texture> defaultTexture;
    std::shared_ptr<rk::gpu::ComputePipeline> raytracePipeline;
    // The image textures, by the handle their RenderImage holds.
    std::unordered_map<const void*, std::shared_ptr<rk::gpu::Texture>> imageTextures;
    // Language version the program was compiled for: 0x30001 with raytracing, else 0x20004.
    uint32_t shaderLanguageVersion = 0;

    // Raytracing data of one model, built on first need.
    struct ModelRaytracing {
        std::vector<float> cornerPositions; // three float3 corners a triangle, fit space
        std::vector<rk::RtTriangle> triangles;
        std::vector<rk::RtImageInfo> images;
        std::vector<uint32_t> texels;
        std::shared_ptr<rk::gpu::Buffer> vertexBuffer;
        std::shared_ptr<rk::gpu::AccelerationStructure> accelerationStructure;
        bool built = false;
        uint32_t triangleOffset = 0;
    };
    std::unordered_map<uint64_t, ModelRaytracing> modelRaytracing;
    // Raytracing scene objects.
    std::shared_ptr<rk::gpu::AccelerationStructure> instanceAccelerationStructure;
    std::shared_ptr<rk::gpu::Buffer> instanceScratchBuffer;
    std::shared_ptr<rk::gpu::Buffer> instanceInfoBuffer;
    std::shared_ptr<rk::gpu::Buffer> instanceDescriptorBuffer;
    std::shared_ptr<rk::gpu::Buffer> triangleBuffer;
    std::shared_ptr<rk::gpu::Buffer> imageInfoBuffer;
    std::shared_ptr<rk::gpu::Buffer> texelBuffer;
    uint32_t builtInstanceCount = 0;
    std::vector<uint64_t> builtInstanceModelIds;
    std::vector<uint64_t> builtStructureModelIds;
    // How often the instance structure was built and refitted, and model structures built.
    uint64_t instanceBuilds = 0;
    uint64_t instanceRefits = 0;
    uint64_t modelStructureBuilds = 0;

    // Raster vertex records kept between frames, and how many record lists were built.
    rk::RasterRecordCache rasterRecords;
    uint64_t rasterRecordBuilds = 0;
    // Each thread builds record lists in a list of its own, kept with its memory up to this size.
    static constexpr uint64_t cKeptRasterScratchBytes = uint64_t(4) << 20;
    // A new record buffer is longer than its records by this fraction (1 / n).
    static constexpr uint64_t cRasterBufferHeadroom = 8;

    // Availability of the device paths.
    bool rasterAvailable = false;
    bool raytracingSupported = false;
    bool raytracingAvailable = false;

    // Device context.
    void buildContext();
    void releaseMetal() noexcept;
    void releaseImageTexture(rk::RenderImage& image) noexcept;
    std::shared_ptr<rk::gpu::RenderPipeline>
    makeRenderPipeline(const std::shared_ptr<rk::gpu::Function>& vertex,
                       const std::shared_ptr<rk::gpu::Function>& fragment, bool blending);
    rk::gpu::RenderPipelineDescriptor
    renderPipelineDescriptor(const std::shared_ptr<rk::gpu::Function>& vertex,
                             const std::shared_ptr<rk::gpu::Function>& fragment, bool blending) const;
    void makePlainPipelines();
    std::shared_ptr<rk::gpu::ComputePipeline>
    makeRaytracePipeline(const std::shared_ptr<rk::gpu::Function>& function);
    std::shared_ptr<rk::gpu::Sampler> makeSampler(CRender::FilterMode filterMode, CRender::WrapMode s,
                                                  CRender::WrapMode t);
    std::shared_ptr<rk::gpu::Texture> makeDefaultTexture();
    // The sampler for a filter and a pair of wrap codes: clamp when either is 1.
    const std::shared_ptr<rk::gpu::Sampler>& samplerFor(uint32_t filterMode, uint32_t s, uint32_t t) const;

    // The frame's requests back to front (descending squared distance from the camera), stable.
    std::vector<rk::DrawRequest> blendOrder() const;

    // Raster path.
    void renderRaster();
    void encodeDrawGroup(rk::gpu::RenderEncoder& encoder, const rk::DrawGroup& group, uint32_t pass);
    // Builds the missing records of every draw of these groups in one pass, spread over the pool.
    void prepareRasterRecords(const std::vector<rk::DrawGroup>& groups, uint32_t pass);
    // The records of one request's primitive; with `keep`, also their view-free form.
    void buildRasterVertices(std::vector<rk::VertexIn>& vertices, std::vector<uint32_t>& indices,
                             const rk::DrawRequest& request, const rk::RenderModel& model,
                             const rk::RenderPrimitive& primitive, const rk::RenderMaterial* material,
                             rk::ViewFreeRecords* keep = nullptr) const;
    // The same records from their view-free form: only the view's culling and clipping are done again.
    // True, with nothing written, when they equal the records the buffer holds.
    bool rebuildRasterVertices(std::vector<rk::VertexIn>& vertices, std::vector<uint32_t>& indices,
                               rk::ViewFreeRecords& kept, const rk::DrawRequest& request,
                               const rk::RenderModel& model, const rk::RenderPrimitive& primitive,
                               const rk::RenderMaterial* material) const;

    void uploadModelTextures(rk::RenderModel& model);
    rk::Uniforms rasterUniforms() const;

    // Raytracing path.
    void renderRaytraced();
    void traceFrame(rk::gpu::CommandBuffer& commands);
    void buildRaytracingScene(rk::gpu::CommandBuffer& commands);
    void buildRaytracingBuffers();
    void buildModelAccelerationStructure(rk::RenderModel& model);
    void buildModelRaytracingData(const rk::RenderModel& model, ModelRaytracing& data) const;
    void copyColorToStaging(rk::gpu::CommandBuffer& commands);
    void releaseRaytracingScene() noexcept;
    rk::RtUniforms raytracingUniforms() const;

    // Settings with their checks.
    void setProjection(double fov, double near, double far);
    void setLightDirection(const rk::double3& direction);
    void setLight(double ambientValue, double diffuseValue);
    void setExposure(double value);
    void setGamma(double value);
    void setRaytracing(bool on);

    // Registry.
    uint64_t registerModel(rk::RenderModel&& model);
    void draw(uint64_t id, const rk::double3& position, const rk::double3& scale,
              const rk::double4& rotation);
    void unload(uint64_t id);
    void invalidateModelGpu(rk::RenderModel& model);
    rk::RenderModel& model(uint64_t id);
    const rk::RenderModel& model(uint64_t id) const;
    const rk::GLBAnimation& animation(uint64_t id, uint64_t index) const;
    void setAnimation(uint64_t id, uint64_t index);
    void clearAnimation(uint64_t id);
    void setAnimationTime(uint64_t id, double seconds);
    void setAnimationSpeed(uint64_t id, double speed);
    void setAnimationLoop(uint64_t id, bool loop);
    void setAnimationPaused(uint64_t id, bool paused);
    void playAnimation(uint64_t id, uint64_t index, double speed, bool loop);

    // Frame.
    void render();
    void clear();
    void updateCamera();
    void tonePass();
    void edgeSmoothPass();
    void reportMetalFallback(std::string_view reason);

    // Grouping, frustum test, clipping.
    bool isCulled(const rk::DrawRequest& request, const rk::RenderModel& model) const;
    std::vector<rk::ClipVertex> clipTriangle(const rk::ClipVertex& a, const rk::ClipVertex& b,
                                             const rk::ClipVertex& c) const;
    std::vector<rk::ClipVertex> clipPolygonAgainstPlane(const std::vector<rk::ClipVertex>& polygon,
                                                        rk::ClipPlane plane, double planeDepth) const;
    double viewDepth(const rk::double3& position) const;
    // Whether all three corners lie strictly between the near and far planes.
    bool insideClipPlanes(const rk::ClipVertex (&corners)[3]) const;

    // CPU renderer.
    struct ScreenVertex {
        double x, y, depth;
    };
    void renderCPU();
    void drawRequestCPU(const rk::DrawRequest& request, uint32_t pass);
    void rasterizeTriangle(const ScreenVertex (&screen)[3], const rk::double3 (&normals)[3],
                           const rk::double2 (&uvs)[3], const rk::RenderMaterial* material,
                           const rk::RenderModel& model, uint32_t pass);
    void blendPixel(int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    rk::double4 sampleTexture(const rk::RenderModel& model, uint32_t texture, rk::double2 uv) const;
    ScreenVertex project(const rk::double3& world) const;

    // Bytes of one staging row: width x 4 rounded up to a multiple of 256.
    static uint64_t stagingRowBytes(uint64_t width);

    // Test hook: runs after the path has drawn the frame and before the passes.
    void (*afterPathHook)(CRender_&, void*) = nullptr;
    void* afterPathContext = nullptr;
};

} // namespace vx
