#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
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
constexpr size_t cPixelsPerTask = size_t(1) << 18;

using DeleteTransform = Release<cmsDeleteTransform>;
using FreeCurve = Release<cmsFreeToneCurve>;
using Profile = std::unique_ptr<void, Release<cmsCloseProfile>>;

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
    const cmsCIExyYTRIPLE primaries{
        {c.red[0], c.red[1], 1.0}, {c.green[0], c.green[1], 1.0}, {c.blue[0], c.blue[1], 1.0}};
    const std::unique_ptr<cmsToneCurve, FreeCurve> curve(cmsBuildGamma(context, 1.0 / c.gamma));
    if (!curve) return nullptr;
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return Profile(cmsCreateRGBProfileTHR(context, &white, &primaries, curves));
}

// Steps of the linear light table of a matrix conversion, as fine as Little CMS's own 8-bit
// matrix-shaper path.
constexpr size_t cLinearSteps = 16384;

// Between two matrix-shaper profiles Little CMS's transform is the source's curves, its colorant
// matrix, the inverse of sRGB's and sRGB's inverse curves. The tables are made from Little CMS's curves
// and colorants, and the pixels run through them several times faster than through the general
// transform.
struct MatrixShaper {
    // The linear light each input level adds to the three outputs, in fixed point: each source
    // channel's curve folded into its column of the matrix, so a pixel is three table rows added.
    struct alignas(16) Contribution {
        int32_t v[4];
    };
    Contribution add[3][256];
    std::vector<uint8_t> encode[3]; // cLinearSteps + 1 entries
    // The table of each channel: sRGB's three curves are one, so the three share one in the cache.
    const uint8_t* table[3];
};

// Fixed-point linear light: cLinearSteps << cFractionBits is 1.
constexpr int cFractionBits = 4;
// A table entry at most this far from 0, so that the three of a pixel add up within 32 bits; a matrix
// or curve whose entries would pass it (no real profile's come near) is left to Little CMS.
constexpr double cMaxContribution = double(INT32_MAX / 3);
using Matrix3 = std::array<std::array<double, 3>, 3>;

// Columns: the XYZ of the red, green and blue colorants.
bool colorantMatrix(void* profile, Matrix3& m) {
    static constexpr cmsTagSignature cTags[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                                cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cTags[c]));
        if (!xyz) return false;
        m[0][c] = xyz->X, m[1][c] = xyz->Y, m[2][c] = xyz->Z;
    }
    return true;
}

// With the indices taken cyclically, the cofactor's sign comes with them.
double cofactor(const Matrix3& m, int r, int c) {
    const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
    return m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1];
}

bool invert(const Matrix3& m, Matrix3& out) {
    double det = 0;
    for (int c = 0; c < 3; ++c)
        det += m[0][c] * cofactor(m, 0, c);
    if (std::abs(det) < 1e-12) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = cofactor(m, c, r) / det;
    return true;
}

std::unique_ptr<MatrixShaper> matrixShaper(void* source, void* sRGB) {
    static constexpr cmsTagSignature cCurves[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    if (!cmsIsMatrixShaper(source) || !cmsIsMatrixShaper(sRGB)) return nullptr;
    Matrix3 from{}, to{}, toInverse{};
    if (!colorantMatrix(source, from) || !colorantMatrix(sRGB, to) || !invert(to, toInverse)) return nullptr;
    Matrix3 matrix{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                matrix[r][c] += toInverse[r][k] * from[k][c];
    auto m = std::make_unique<MatrixShaper>();
    const double one = double(cLinearSteps << cFractionBits);
    for (int c = 0; c < 3; ++c) {
        const auto* in = static_cast<const cmsToneCurve*>(cmsReadTag(source, cCurves[c]));
        const auto* out = static_cast<const cmsToneCurve*>(cmsReadTag(sRGB, cCurves[c]));
        if (!in || !out) return nullptr;
        const std::unique_ptr<cmsToneCurve, FreeCurve> inverse(cmsReverseToneCurve(out));
        if (!inverse) return nullptr;
        for (int i = 0; i < 256; ++i) {
            const double linear = cmsEvalToneCurveFloat(in, float(i) / 255.0f);
            for (int r = 0; r < 3; ++r) {
                const double contribution = matrix[r][c] * linear * one;
                if (!(std::abs(contribution) <= cMaxContribution)) return nullptr;
                m->add[c][i].v[r] = int32_t(std::lround(contribution));
            }
            m->add[c][i].v[3] = 0;
        }
        m->encode[c].resize(cLinearSteps + 1);
        for (size_t i = 0; i <= cLinearSteps; ++i) {
            const float v = cmsEvalToneCurveFloat(inverse.get(), float(i) / float(cLinearSteps));
            m->encode[c][i] = uint8_t(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f));
        }
    }
    for (int c = 0; c < 3; ++c)
        m->table[c] = m->encode[c == 2 && m->encode[2] == m->encode[1] ? 1 : c].data();
    if (m->encode[1] == m->encode[0]) m->table[1] = m->table[0];
    if (m->encode[2] == m->encode[0]) m->table[2] = m->table[0];
    return m;
}

void runMatrixShaper(const MatrixShaper& m, uint8_t* p, size_t count) {
    constexpr int32_t cTop = int32_t(cLinearSteps << cFractionBits), cHalf = 1 << (cFractionBits - 1);
    // Local pointers: a byte store may alias anything, so members would be loaded again after each.
    const MatrixShaper::Contribution *addR = m.add[0], *addG = m.add[1], *addB = m.add[2];
    const uint8_t *encodeR = m.table[0], *encodeG = m.table[1], *encodeB = m.table[2];
    for (size_t i = 0; i < count; ++i, p += 4) {
        const MatrixShaper::Contribution &r = addR[p[0]], &g = addG[p[1]], &b = addB[p[2]];
        int32_t linear[4];
        for (int c = 0; c < 4; ++c)
            linear[c] = (std::clamp(r.v[c] + g.v[c] + b.v[c], 0, cTop) + cHalf) >> cFractionBits;
        const uint8_t red = encodeR[linear[0]], green = encodeG[linear[1]], blue = encodeB[linear[2]];
        p[0] = red, p[1] = green, p[2] = blue;
    }
}

// What a description converts with: matrix-shaper tables, an RGB transform (shared by concurrent
// conversions, so made without Little CMS's one-pixel cache), a table of the 256 grey levels, or nothing.
struct Conversion {
    std::unique_ptr<MatrixShaper> matrix;
    std::shared_ptr<void> rgb;
    bool grey = false;
    std::array<uint8_t, 256 * 3> levels{};
};

std::shared_ptr<const Conversion> makeConversion(const ColourDescription& colour) {
    auto conversion = std::make_shared<Conversion>();
    const cmsContext context = colourContext();
    if (!context) return conversion;
    const Profile source = !colour.icc.empty()
                               ? Profile(cmsOpenProfileFromMemTHR(context, colour.icc.data(),
                                                                  cmsUInt32Number(colour.icc.size())))
                               : chromaticityProfile(context, colour);
    const Profile sRGB(cmsCreate_sRGBProfileTHR(context));
    if (!source || !sRGB) return conversion;
    const cmsColorSpaceSignature space = cmsGetColorSpace(source.get());
    if (space == cmsSigRgbData && (conversion->matrix = matrixShaper(source.get(), sRGB.get())))
        return conversion;
    if (space == cmsSigRgbData) {
        void* transform = cmsCreateTransformTHR(context, source.get(), TYPE_RGBA_8, sRGB.get(), TYPE_RGBA_8,
                                                INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE);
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
    const double values[] = {colour.gamma,    colour.white[0], colour.white[1], colour.red[0], colour.red[1],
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
    if (conversion->matrix || conversion->rgb) {
        const size_t tasks = (count + cPixelsPerTask - 1) / cPixelsPerTask;
        const auto convert = [&](size_t task) {
            uint8_t* at = image.pixels.data() + task * cPixelsPerTask * 4;
            const size_t n = std::min(cPixelsPerTask, count - task * cPixelsPerTask);
            if (conversion->matrix)
                runMatrixShaper(*conversion->matrix, at, n);
            else
                cmsDoTransform(conversion->rgb.get(), at, at, cmsUInt32Number(n));
        };
        if (tasks > 1) {
            const std::shared_ptr<gpu::WorkPool> pool = gpu::WorkPool::shared(0);
            pool->parallelFor(tasks, convert);
        } else {
            convert(0);
        }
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
