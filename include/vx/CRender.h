#pragma once
// The 3D renderer: models from GLB files or the primitive generators, drawn into an RGBA8 pixel
// buffer (row-major from the top row, width x 4 bytes a row, red, green, blue, alpha). A caller's
// buffer must hold width x height x 4 bytes and outlive the renderer, which never frees it; without
// one the renderer keeps its own. One thread at a time; the renderer starts no threads.
#include <cstdint>
#include <memory>
#include <string>

#include "vx/CPVector.h"
#include "vx/cstr.h"
#include "vx/cvar/containers.h"

namespace vx {

class CRender_;

class CRender {
public:
    enum class WrapMode : uint32_t { Repeat = 0, Clamp = 1 };
    enum class FilterMode : uint32_t { Nearest = 0, Linear = 1 };

    using Vector2 = CPVector<double, 2>;
    using Vector3 = CPVector<double, 3>;
    using Vector4 = CPVector<double, 4>;

    // Throws std::overflow_error "Render size overflow" or std::invalid_argument "Render requires
    // non-zero width and height"; fills the buffer with zero bytes.
    CRender(uint64_t width, uint64_t height, uint8_t* buffer = nullptr);
    ~CRender();
    CRender(const CRender&) = delete;
    CRender& operator=(const CRender&) = delete;

    uint64_t width() const;
    uint64_t height() const;
    uint8_t* buffer();
    void render();
    void clear();

    uint64_t loadGLB(const cstr& path);
    // The bytes of decoded vertices, indices, texels and key values one GLB model may hold (1 GiB
    // unless set); a larger model fails to load with "Render GLB model exceeds its memory budget".
    void setModelMemoryBudget(uint64_t bytes);
    void draw(uint64_t id, const Vector3& position, const Vector3& scale, const Vector4& rotation);
    void draw(uint64_t id, const Vector3& position, const Vector3& scale);
    void draw(uint64_t id, const Vector3& position);
    void unload(uint64_t id);

    uint64_t sphere(const Vector4& colour, double radius, uint64_t rings, uint64_t segments);
    uint64_t box(const CVector<Vector4>& faceColors, const Vector3& size);
    uint64_t box(const Vector4& colour, const Vector3& size);
    uint64_t capsule(const Vector4& colour, double radius, double height, uint64_t segments, uint64_t rings);
    uint64_t cylinder(const Vector4& colour, double radius, double height, uint64_t slices);
    uint64_t cone(const Vector4& colour, double radius, double height, uint64_t slices);
    uint64_t plane(const Vector4& colour, const Vector2& size);
    uint64_t plane(const Vector4& colour, const Vector2& size, uint64_t xSubdivisions,
                   uint64_t zSubdivisions);
    uint64_t torus(const Vector4& colour, double majorRadius, double minorRadius, uint64_t majorSegments,
                   uint64_t minorSegments);
    uint64_t icosphere(const Vector4& colour, double radius, uint64_t subdivisions);
    uint64_t roundedBox(const Vector4& colour, const Vector3& size, double radius, uint64_t segments);

    void setCamera(const Vector3& position);
    void lookAt(const Vector3& target);
    void setProjection(double fieldOfView, double nearClip, double farClip);
    void setLightDirection(const Vector3& direction);
    void setLight(double ambient, double diffuse);
    void setToneMapping(bool on);
    void setExposure(double exposure);
    void setGamma(double gamma);
    void setAntialiasing(bool on);
    void setTextureWrap(WrapMode s, WrapMode t);
    void setTextureFilter(FilterMode filter);
    void setBackfaceCulling(bool on);
    void setFrustumCulling(bool on);
    void setRaytracing(bool on);
    void setRaytracingBounces(uint64_t bounces);

    uint64_t animationCount(uint64_t id) const;
    std::string animationName(uint64_t id, uint64_t animation) const;
    void setAnimation(uint64_t id, uint64_t animation);
    void clearAnimation(uint64_t id);
    void setAnimationTime(uint64_t id, double seconds);
    void setAnimationLoop(uint64_t id, bool loop);
    void setAnimationSpeed(uint64_t id, double speed);
    void playAnimation(uint64_t id, uint64_t animation, double speed, bool loop);
    void setAnimationPaused(uint64_t id, bool paused);
    bool animationPaused(uint64_t id) const;
    bool animationLoop(uint64_t id) const;
    double animationSpeed(uint64_t id) const;
    double animationDuration(uint64_t id, uint64_t animation) const;

private:
    std::unique_ptr<CRender_> impl_;
};

} // namespace vx
