/*
 * Holds the checks that guard the renderer's state and the public handle that forwards to it. The
 * handle converts caller vectors into the internal arrays, then either stores a setting in the
 * shared CRender_ record or passes the call on. Shape and GLB calls build a model and hand it to
 * registerModel, whose returned id is what draw, unload and the animation calls take. Settings
 * with a valid range go through checking setters, while plain switches are written straight into
 * the record.
 */
#include "vx/CRender.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "gpu/Faults.h"
#include "render/CRender_.h"
#include "render/model/Generators.h"
#include "render/model/Glb.h"

namespace vx {

namespace {

// Four bytes a pixel must fit in 64 bits: below 2^62 pixels, pixelCount * 4 stays below 2^64.
constexpr uint64_t cMaxPixelCount = uint64_t(1) << 62;

rk::double2 toArray(const CRender::Vector2& v) {
    return {v[0], v[1]};
}
rk::double3 toArray(const CRender::Vector3& v) {
    return {v[0], v[1], v[2]};
}
rk::double4 toArray(const CRender::Vector4& v) {
    return {v[0], v[1], v[2], v[3]};
}

// NaN is tested first because it fails both comparisons below and would otherwise be returned
// unchanged. Infinities clamp to 0 or 1, and 1.7 gives 1.
double clampUnitOrZero(double value) {
    if (std::isnan(value)) return 0;
    return value < 0 ? 0 : value > 1 ? 1 : value;
}

} // namespace

// A caller's buffer is written in place and not owned, so it must hold width * height * 4 bytes
// and outlive the renderer; with null, ownedPixels supplies the storage.
CRender_::CRender_(uint64_t w, uint64_t h, uint8_t* buffer) : width(w), height(h) {
    if (w != 0 && h != 0) {
        if (__builtin_mul_overflow(w, h, &pixelCount) || pixelCount >= cMaxPixelCount)
            throw std::overflow_error("Render size overflow");
        // For 1920 x 1080 this is 2,073,600 pixels and 8,294,400 bytes.
        byteCount = pixelCount * 4;
    }
    // A zero side skipped the size arithmetic above and is refused here, before a device is
    // requested or the buffer touched.
    if (w == 0 || h == 0) throw std::invalid_argument("Render requires non-zero width and height");
    try {
        device = rk::gpu::defaultDevice();
        if (!device) throw std::runtime_error("Metal device is unavailable");
        if (buffer) {
            pixels = buffer;
        } else {
            ownedPixels.assign(byteCount, 0);
            pixels = ownedPixels.data();
            ownsPixels = true;
        }
        // Matters for a caller's buffer, whose old contents are wiped here, alpha included; owned
        // storage is already zero.
        std::memset(pixels, 0, byteCount);
        buildContext();
    } catch (...) {
        // A constructor that throws never gets its destructor run, so the device objects made so
        // far are released by hand before the exception goes on.
        releaseMetal();
        throw;
    }
}

// Sixty-four pixels fill exactly 256 bytes, so rounding is done in pixels: width 64 gives 256,
// while width 65 needs 260 and gives 1 * 256 + 256 = 512.
uint64_t CRender_::stagingRowBytes(uint64_t w) {
    constexpr uint64_t cLimit = uint64_t(1) << 62;
    if (w == 0) return 0;
    // Widths from 2^62 overflow when multiplied by 4. A width just below that and not a multiple
    // of 64 would round up to 2^64 bytes and wrap to 0, so it is refused too.
    if (w >= cLimit || (w % 64 != 0 && w >= cLimit - 64)) throw std::overflow_error("Render size overflow");
    if (w % 64 == 0) return w * 4;
    return (w / 64) * 256 + 256;
}

// All checks come before the first assignment, so a refused call leaves the previous projection
// whole. Both angle bounds are exclusive.
void CRender_::setProjection(double fov, double near, double far) {
    // Written as a negated range so that NaN, which fails every comparison, is refused as well.
    if (!(fov > 1 && fov < 179))
        throw std::invalid_argument("Render field of view must be between 1 and 179 degrees");
    if (!(near > 0) || !std::isfinite(near)) throw std::invalid_argument("Render near clip must be positive");
    if (!(near < far) || !std::isfinite(far))
        throw std::invalid_argument("Render near clip must be less than far clip");
    fieldOfView = fov;
    nearClip = near;
    farClip = far;
}

// Keeps the direction as given beside its unit form; the two must change together. The default
// (-0.4, 0.8, 0.5) has squared length 1.05, so its x becomes -0.4 / sqrt(1.05), about -0.390.
void CRender_::setLightDirection(const rk::double3& direction) {
    lightDirection = direction;
    const double squared =
        direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2];
    // A zero direction has no unit form; storing zeros avoids dividing by zero.
    if (squared == 0.0) {
        lightDirectionUnit = {0, 0, 0};
        return;
    }
    const double inverse = 1.0 / std::sqrt(squared);
    lightDirectionUnit = {direction[0] * inverse, direction[1] * inverse, direction[2] * inverse};
}

// Out-of-range values are clamped rather than refused, unlike the projection, exposure and gamma
// setters, which throw.
void CRender_::setLight(double ambientValue, double diffuseValue) {
    ambient = clampUnitOrZero(ambientValue);
    diffuse = clampUnitOrZero(diffuseValue);
}

// Zero, negative, NaN and infinite values throw, and the earlier exposure stays in force.
void CRender_::setExposure(double value) {
    if (!(value > 0) || !std::isfinite(value))
        throw std::invalid_argument("Render exposure must be positive");
    exposure = value;
}

void CRender_::setGamma(double value) {
    if (!(value > 0) || !std::isfinite(value)) throw std::invalid_argument("Render gamma must be positive");
    gamma = value;
}

// Switching off always succeeds and returns to the raster path. Switching on needs both device
// flags; if it throws, the current path is kept.
void CRender_::setRaytracing(bool on) {
    if (!on) {
        renderPath = rk::cRasterPath;
        return;
    }
    if (!raytracingSupported || !raytracingAvailable)
        throw std::runtime_error("Metal raytracing is unavailable on this Mac");
    renderPath = rk::cRaytracingPath;
}

// The handle.

CRender::CRender(uint64_t width, uint64_t height, uint8_t* buffer)
    : impl_(std::make_unique<CRender_>(width, height, buffer)) {}
// Defined here, where CRender_ is a complete type, as deleting it through a unique_ptr requires.
CRender::~CRender() = default;

uint64_t CRender::width() const {
    return impl_->width;
}
uint64_t CRender::height() const {
    return impl_->height;
}
// Points at the caller's memory if it was supplied at construction, else at storage that dies with
// this object.
uint8_t* CRender::buffer() {
    return impl_->pixels;
}
void CRender::render() {
    impl_->render();
}
void CRender::clear() {
    impl_->clear();
}

// The container is parsed while the bytes are still in place; both are then moved into the
// builder, so neither may be used afterwards.
uint64_t CRender::loadGLB(const cstr& path) {
    std::vector<uint8_t> bytes = rk::readModelFile(path);
    rk::GLBContainer container = rk::parseGLBContainer(bytes);
    return impl_->registerModel(
        rk::buildGLBModel(0, path, std::move(container), std::move(bytes), impl_->modelMemoryBudget));
}

// Read at each loadGLB call, so it has to be set before the load it should govern.
void CRender::setModelMemoryBudget(uint64_t bytes) {
    impl_->modelMemoryBudget = bytes;
}

void CRender::draw(uint64_t id, const Vector3& position, const Vector3& scale, const Vector4& rotation) {
    impl_->draw(id, toArray(position), toArray(scale), toArray(rotation));
}
void CRender::draw(uint64_t id, const Vector3& position, const Vector3& scale) {
    impl_->draw(id, toArray(position), toArray(scale), rk::cIdentityQuaternion);
}
void CRender::draw(uint64_t id, const Vector3& position) {
    impl_->draw(id, toArray(position), {1, 1, 1}, rk::cIdentityQuaternion);
}
void CRender::unload(uint64_t id) {
    impl_->unload(id);
}

// Takes rings before segments, whereas capsule takes segments before rings. Both are uint64_t, so
// swapped arguments compile silently.
uint64_t CRender::sphere(const Vector4& colour, double radius, uint64_t rings, uint64_t segments) {
    return impl_->registerModel(rk::buildSphereModel(toArray(colour), radius, rings, segments));
}
uint64_t CRender::box(const CVector<Vector4>& faceColors, const Vector3& size) {
    std::vector<rk::double4> colours;
    colours.reserve(faceColors.size());
    for (const Vector4& colour : faceColors)
        colours.push_back(toArray(colour));
    return impl_->registerModel(rk::buildBoxModel(colours, toArray(size)));
}
// Repeats the one colour six times, once for each face, to reuse the per-face builder.
uint64_t CRender::box(const Vector4& colour, const Vector3& size) {
    const std::vector<rk::double4> colours(6, toArray(colour));
    return impl_->registerModel(rk::buildBoxModel(colours, toArray(size)));
}
uint64_t CRender::capsule(const Vector4& colour, double radius, double height, uint64_t segments,
                          uint64_t rings) {
    return impl_->registerModel(rk::buildCapsuleModel(toArray(colour), radius, height, segments, rings));
}
uint64_t CRender::cylinder(const Vector4& colour, double radius, double height, uint64_t slices) {
    return impl_->registerModel(rk::buildCylinderModel(toArray(colour), radius, height, slices));
}
uint64_t CRender::cone(const Vector4& colour, double radius, double height, uint64_t slices) {
    return impl_->registerModel(rk::buildConeModel(toArray(colour), radius, height, slices));
}
// Without explicit counts the plane gets 10 subdivisions along each axis.
uint64_t CRender::plane(const Vector4& colour, const Vector2& size) {
    return plane(colour, size, 10, 10);
}
uint64_t CRender::plane(const Vector4& colour, const Vector2& size, uint64_t xSubdivisions,
                        uint64_t zSubdivisions) {
    return impl_->registerModel(
        rk::buildPlaneModel(toArray(colour), toArray(size), xSubdivisions, zSubdivisions));
}
uint64_t CRender::torus(const Vector4& colour, double majorRadius, double minorRadius, uint64_t majorSegments,
                        uint64_t minorSegments) {
    return impl_->registerModel(
        rk::buildTorusModel(toArray(colour), majorRadius, minorRadius, majorSegments, minorSegments));
}
uint64_t CRender::icosphere(const Vector4& colour, double radius, uint64_t subdivisions) {
    return impl_->registerModel(rk::buildIcosphereModel(toArray(colour), radius, subdivisions));
}
uint64_t CRender::roundedBox(const Vector4& colour, const Vector3& size, double radius, uint64_t segments) {
    return impl_->registerModel(rk::buildRoundedBoxModel(toArray(colour), toArray(size), radius, segments));
}

// Only stores the position; the camera basis is derived at each frame, so this and lookAt can be
// called in either order.
void CRender::setCamera(const Vector3& position) {
    impl_->cameraPosition = toArray(position);
}
void CRender::lookAt(const Vector3& target) {
    impl_->cameraTarget = toArray(target);
}
void CRender::setProjection(double fieldOfView, double nearClip, double farClip) {
    impl_->setProjection(fieldOfView, nearClip, farClip);
}
void CRender::setLightDirection(const Vector3& direction) {
    impl_->setLightDirection(toArray(direction));
}
void CRender::setLight(double ambient, double diffuse) {
    impl_->setLight(ambient, diffuse);
}
void CRender::setToneMapping(bool on) {
    impl_->toneMapping = on;
}
void CRender::setExposure(double exposure) {
    impl_->setExposure(exposure);
}
void CRender::setGamma(double gamma) {
    impl_->setGamma(gamma);
}
void CRender::setAntialiasing(bool on) {
    impl_->antialiasing = on;
}
void CRender::setTextureWrap(WrapMode s, WrapMode t) {
    impl_->wrapS = s;
    impl_->wrapT = t;
}
void CRender::setTextureFilter(FilterMode filter) {
    impl_->filter = filter;
}
void CRender::setBackfaceCulling(bool on) {
    impl_->backfaceCulling = on;
}
void CRender::setFrustumCulling(bool on) {
    impl_->frustumCulling = on;
}
void CRender::setRaytracing(bool on) {
    impl_->setRaytracing(on);
}
void CRender::setRaytracingBounces(uint64_t bounces) {
    impl_->raytracingBounces = bounces;
}

uint64_t CRender::animationCount(uint64_t id) const {
    return impl_->model(id).animations.size();
}
// Returns a copy of the name, so the string stays valid after the model is unloaded.
std::string CRender::animationName(uint64_t id, uint64_t animation) const {
    return impl_->animation(id, animation).name;
}
void CRender::setAnimation(uint64_t id, uint64_t animation) {
    impl_->setAnimation(id, animation);
}
void CRender::clearAnimation(uint64_t id) {
    impl_->clearAnimation(id);
}
void CRender::setAnimationTime(uint64_t id, double seconds) {
    impl_->setAnimationTime(id, seconds);
}
void CRender::setAnimationLoop(uint64_t id, bool loop) {
    impl_->setAnimationLoop(id, loop);
}
void CRender::setAnimationSpeed(uint64_t id, double speed) {
    impl_->setAnimationSpeed(id, speed);
}
void CRender::playAnimation(uint64_t id, uint64_t animation, double speed, bool loop) {
    impl_->playAnimation(id, animation, speed, loop);
}
void CRender::setAnimationPaused(uint64_t id, bool paused) {
    impl_->setAnimationPaused(id, paused);
}
bool CRender::animationPaused(uint64_t id) const {
    return impl_->model(id).animationPaused;
}
bool CRender::animationLoop(uint64_t id) const {
    return impl_->model(id).animationLoop;
}
double CRender::animationSpeed(uint64_t id) const {
    return impl_->model(id).animationSpeed;
}
double CRender::animationDuration(uint64_t id, uint64_t animation) const {
    return impl_->animation(id, animation).duration;
}

} // namespace vx
