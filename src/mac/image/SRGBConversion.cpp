#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

#include "gpu/WorkPool.h"
#include "image/Decoders.h"

namespace vx::rk {
namespace {

// Transforms are kept for the last few descriptions seen: a model's textures mostly share one, and
// making a transform costs as much as converting a megapixel.
constexpr size_t cKeptTransforms = 8;
// Pixels converted by one task of the work pool.
constexpr size_t cPixelsPerTask = size_t(1) << 16;

struct CloseProfile {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct DeleteTransform {
    void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
struct FreeCurve {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Profile = std::unique_ptr<void, CloseProfile>;

// An unreadable profile is an answer (the pixels stay), not a message.
void quiet(cmsContext, cmsUInt32Number, const char*) {}

cmsContext colourContext() {
    static const cmsContext context = [] {
        cmsContext c = cmsCreateContext(nullptr, nullptr);
        if (c) cmsSetLogErrorHandlerTHR(c, quiet);
        return c;
    }();
    return context;
}

// The RGB profile PNG's gAMA and cHRM describe: those primaries and white, and a decoding curve that
// is the inverse of the encoding gamma.
Profile chromaticityProfile(cmsContext context, const ColourDescription& c) {
    const cmsCIExyY white{c.white[0], c.white[1], 1.0};
    const cmsCIExyYTRIPLE primaries{{c.red[0], c.red[1], 1.0}, {c.green[0], c.green[1], 1.0}, {c.blue[0], c.blue[1], 1.0}};
    const std::unique_ptr<cmsToneCurve, FreeCurve> curve(cmsBuildGamma(context, 1.0 / c.gamma));
    if (!curve) return nullptr;
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return Profile(cmsCreateRGBProfileTHR(context, &white, &primaries, curves));
}

// What a description converts with: an RGB transform (shared by concurrent conversions, so made
// without Little CMS's one-pixel cache), a table of the 256 grey levels, or nothing.
struct Conversion {
    std::shared_ptr<void> rgb;
    bool grey = false;
    std::array<uint8_t, 256 * 3> levels{};
};

std::shared_ptr<const Conversion> makeConversion(const ColourDescription& colour) {
    auto conversion = std::make_shared<Conversion>();
    const cmsContext context = colourContext();
    if (!context) return conversion;
    const Profile source = !colour.icc.empty()
                               ? Profile(cmsOpenProfileFromMemTHR(context, colour.icc.data(), cmsUInt32Number(colour.icc.size())))
                               : chromaticityProfile(context, colour);
    const Profile sRGB(cmsCreate_sRGBProfileTHR(context));
    if (!source || !sRGB) return conversion;
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    if (space == cmsSigRgbData) {
        void* transform = cmsCreateTransformTHR(context, source.get(), TYPE_RGBA_8, sRGB.get(), TYPE_RGBA_8, INTENT_PERCEPTUAL,
                                                cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
        if (transform) conversion->rgb = std::shared_ptr<void>(transform, DeleteTransform());
    } else if (space == cmsSigGrayData) {
        // Grey pixels were expanded to R = G = B: each of the 256 levels is converted once.
        const std::unique_ptr<void, DeleteTransform> transform(cmsCreateTransformTHR(
            context, source.get(), TYPE_GRAY_8, sRGB.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
        if (transform) {
            uint8_t levels[256];
            for (int i = 0; i < 256; ++i)
                levels[i] = uint8_t(i);
            cmsDoTransform(transform.get(), levels, conversion->levels.data(), 256);
            conversion->grey = true;
        }
    }
    return conversion;
}

// The description as bytes that tell descriptions apart.
std::vector<uint8_t> keyOf(const ColourDescription& colour) {
    if (!colour.icc.empty()) {
        std::vector<uint8_t> key{'I'};
        key.insert(key.end(), colour.icc.begin(), colour.icc.end());
        return key;
    }
    const double values[] = {colour.gamma,    colour.white[0], colour.white[1], colour.red[0],  colour.red[1],
                             colour.green[0], colour.green[1], colour.blue[0],  colour.blue[1]};
    std::vector<uint8_t> key(1 + sizeof values, 'C');
    std::memcpy(key.data() + 1, values, sizeof values);
    return key;
}

std::shared_ptr<const Conversion> conversionFor(const ColourDescription& colour) {
    static std::mutex mutex;
    static std::list<std::pair<std::vector<uint8_t>, std::shared_ptr<const Conversion>>> kept; // latest first
    std::vector<uint8_t> key = keyOf(colour);
    {
        const std::lock_guard lock(mutex);
        for (auto at = kept.begin(); at != kept.end(); ++at)
            if (at->first == key) {
                kept.splice(kept.begin(), kept, at);
                return kept.front().second;
            }
    }
    std::shared_ptr<const Conversion> made = makeConversion(colour);
    const std::lock_guard lock(mutex);
    kept.emplace_front(std::move(key), made);
    if (kept.size() > cKeptTransforms) kept.pop_back();
    return made;
}

} // namespace

void convertToSRGB(RGBAImage& image, const ColourDescription& colour) {
    if ((colour.icc.empty() && !colour.chromaticities) || image.pixels.empty()) return;
    const std::shared_ptr<const Conversion> conversion = conversionFor(colour);
    const size_t count = image.pixels.size() / 4;
    if (conversion->rgb) {
        const size_t tasks = (count + cPixelsPerTask - 1) / cPixelsPerTask;
        const auto convert = [&](size_t task) {
            uint8_t* at = image.pixels.data() + task * cPixelsPerTask * 4;
            const size_t n = std::min(cPixelsPerTask, count - task * cPixelsPerTask);
            cmsDoTransform(conversion->rgb.get(), at, at, cmsUInt32Number(n));
        };
        if (tasks == 1)
            convert(0);
        else
            gpu::WorkPool::shared(0)->parallelFor(tasks, convert);
        return;
    }
    if (!conversion->grey) return;
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = image.pixels.data() + 4 * i;
        const uint8_t* c = conversion->levels.data() + 3 * p[0];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }
}

} // namespace vx::rk
