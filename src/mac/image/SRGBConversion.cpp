#include <lcms2.h>

#include <memory>

#include "image/Decoders.h"

namespace vx::rk {
namespace {

struct DeleteContext {
    void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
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
using Transform = std::unique_ptr<void, DeleteTransform>;

// An unreadable profile is an answer (the pixels stay), not a message.
void quiet(cmsContext, cmsUInt32Number, const char*) {}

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

} // namespace

void convertToSRGB(RGBAImage& image, const ColourDescription& colour) {
    if ((colour.icc.empty() && !colour.chromaticities) || image.pixels.empty()) return;
    const std::unique_ptr<_cmsContext_struct, DeleteContext> context(cmsCreateContext(nullptr, nullptr));
    if (!context) return;
    cmsSetLogErrorHandlerTHR(context.get(), quiet);
    const Profile source = !colour.icc.empty()
                               ? Profile(cmsOpenProfileFromMemTHR(context.get(), colour.icc.data(),
                                                                  cmsUInt32Number(colour.icc.size())))
                               : chromaticityProfile(context.get(), colour);
    const Profile sRGB(cmsCreate_sRGBProfileTHR(context.get()));
    if (!source || !sRGB) return;
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    const size_t count = image.pixels.size() / 4;
    if (space == cmsSigRgbData) {
        const Transform transform(cmsCreateTransformTHR(context.get(), source.get(), TYPE_RGBA_8, sRGB.get(), TYPE_RGBA_8,
                                                        INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA));
        if (transform) cmsDoTransform(transform.get(), image.pixels.data(), image.pixels.data(), cmsUInt32Number(count));
        return;
    }
    if (space != cmsSigGrayData) return;
    // Grey pixels were expanded to R = G = B: each of the 256 levels is converted once.
    const Transform transform(cmsCreateTransformTHR(context.get(), source.get(), TYPE_GRAY_8, sRGB.get(), TYPE_RGB_8,
                                                    INTENT_PERCEPTUAL, 0));
    if (!transform) return;
    uint8_t levels[256], converted[256 * 3];
    for (int i = 0; i < 256; ++i)
        levels[i] = uint8_t(i);
    cmsDoTransform(transform.get(), levels, converted, 256);
    for (size_t i = 0; i < count; ++i) {
        uint8_t* p = image.pixels.data() + 4 * i;
        const uint8_t* c = converted + 3 * p[0];
        p[0] = c[0], p[1] = c[1], p[2] = c[2];
    }
}

} // namespace vx::rk
