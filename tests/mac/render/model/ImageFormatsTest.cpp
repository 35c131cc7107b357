// Every image format a model may embed, made here by the format's own library, decoded through a GLB
// file and compared with the same picture as PNG; colour descriptions converted into sRGB; bad data
// of each format undecoded while the load goes on; pixels and the libraries' own buffers charged before
// they are allocated.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>

#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "images/TestImages.h"
#include "render/model/Accessors.h"
#include "render/model/Glb.h"
#include "render/model/ModelBudget.h"
#include "support/GlbBuilder.h"

// Its own namespace: the folder's tests compile in unity batches.
namespace vx::rk::image_formats {
namespace {

using vx::test::GltfBuilder;
using vx::test::Picture;
using vx::test::PictureKind;
using vx::test::testPicture;
using vx::test::TIFFSamples;
using Bytes = std::vector<uint8_t>;

// A triangle's decoded bytes, as loaded and as posed: three positions of 24 bytes and three generated
// indices of 4.
constexpr uint64_t cTriangleBytes = 2 * (3 * 24 + 3 * 4);

// A triangle and the given images, each in a buffer view of its own.
Bytes modelWithImages(const std::vector<Bytes>& images) {
    GltfBuilder b;
    b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3", 3);
    std::string list;
    for (const Bytes& image : images) {
        b.data.align();
        const size_t view = b.view(b.data.addBytes(image), image.size());
        list += (list.empty() ? "" : ",") + std::string("{\"bufferView\":") + std::to_string(view) + "}";
    }
    return b.glb(R"("meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"images":[)" + list + "]");
}

RenderModel load(const Bytes& file, uint64_t budget = cDefaultModelMemoryBudget) {
    return buildGLBModel(0, "m.glb", parseGLBContainer(file), file, budget);
}

RenderImage throughGLB(const Bytes& image) {
    RenderModel model = load(modelWithImages({image}));
    return std::move(model.images.at(0));
}

Picture opaque(Picture p) {
    for (size_t i = 3; i < p.rgba.size(); i += 4)
        p.rgba[i] = 255;
    return p;
}

// The largest difference of any byte, or 256 when the sizes differ.
int largestDifference(const RenderImage& a, const RenderImage& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        largest = std::max(largest, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return largest;
}

struct FormatCase {
    const char* name;
    std::function<Bytes()> file;
    Picture picture; // what it shows
    int tolerance;   // 0 but for lossy codecs
};

const Picture cColour = testPicture(16, 16, PictureKind::Colour);
const Picture cGrey = testPicture(16, 16, PictureKind::Grey);
const Picture cPalette = testPicture(16, 16, PictureKind::Palette);
const Picture cAlpha = testPicture(16, 16, PictureKind::Alpha);
const Picture cDeep = testPicture(16, 16, PictureKind::Deep);
const Picture cSecondFrame = testPicture(16, 16, PictureKind::Palette, 1);

// The lossy codecs (HEVC and AV1 at their best quality) may move a smooth picture's bytes this far.
constexpr int cLossy = 16;

std::vector<FormatCase> formatCases() {
    using namespace vx::test;
    return {
        {"GIF palette with transparency", [] { return pictureAsGIF(cPalette); }, cPalette, 0},
        {"GIF grey", [] { return pictureAsGIF(cGrey); }, cGrey, 0},
        {"GIF animated, first frame", [] { return pictureAsGIF(cPalette, &cSecondFrame); }, cPalette, 0},
        {"TIFF grey", [] { return pictureAsTIFF(cGrey, TIFFSamples::Grey); }, cGrey, 0},
        {"TIFF palette", [] { return pictureAsTIFF(opaque(cPalette), TIFFSamples::Palette); },
         opaque(cPalette), 0},
        {"TIFF RGB", [] { return pictureAsTIFF(cColour, TIFFSamples::RGB); }, cColour, 0},
        {"TIFF RGBA", [] { return pictureAsTIFF(cAlpha, TIFFSamples::RGBA); }, cAlpha, 0},
        {"TIFF 16-bit RGB", [] { return pictureAsTIFF(cDeep, TIFFSamples::RGB16); }, cDeep, 0},
        {"WebP colour", [] { return pictureAsWebP(cColour); }, cColour, 0},
        {"WebP alpha", [] { return pictureAsWebP(cAlpha); }, cAlpha, 0},
        {"WebP palette with transparency", [] { return pictureAsWebP(cPalette); }, cPalette, 0},
        {"WebP animated, first frame", [] { return pictureAsWebP(cPalette, &cSecondFrame); }, cPalette, 0},
        {"HEIF colour", [] { return pictureAsHEIF(cColour, false, false, false); }, cColour, cLossy},
        {"HEIF grey", [] { return pictureAsHEIF(cGrey, false, true, false); }, cGrey, cLossy},
        {"HEIF alpha", [] { return pictureAsHEIF(cAlpha, false, false, true); }, cAlpha, cLossy},
        {"AVIF colour", [] { return pictureAsHEIF(cColour, true, false, false); }, cColour, cLossy},
        {"AVIF grey", [] { return pictureAsHEIF(cGrey, true, true, false); }, cGrey, cLossy},
        {"AVIF alpha", [] { return pictureAsHEIF(cAlpha, true, false, true); }, cAlpha, cLossy},
        {"JP2 grey", [] { return pictureAsJPEG2000(cGrey, false, 1); }, cGrey, 0},
        {"JP2 colour", [] { return pictureAsJPEG2000(cColour, false, 3); }, cColour, 0},
        {"JP2 alpha", [] { return pictureAsJPEG2000(cAlpha, false, 4); }, cAlpha, 0},
        {"JP2 16-bit with alpha", [] { return pictureAsJPEG2000(cDeep, false, 4, true); }, cDeep, 0},
        {"JPEG 2000 codestream", [] { return pictureAsJPEG2000(cColour, true, 3); }, cColour, 0},
        {"BMP grey", [] { return pictureAsBMP(cGrey, 1); }, cGrey, 0},
        {"BMP colour", [] { return pictureAsBMP(cColour, 3); }, cColour, 0},
        {"BMP alpha", [] { return pictureAsBMP(cAlpha, 4); }, cAlpha, 0},
    };
}

TEST(GlbImageFormats, EveryFormatShowsTheSamePictureAsPNG) {
    for (const FormatCase& c : formatCases()) {
        SCOPED_TRACE(c.name);
        const RenderImage png = throughGLB(vx::test::pictureAsPNG(c.picture));
        ASSERT_TRUE(png.decoded);
        ASSERT_EQ(png.pixels, c.picture.rgba);
        const RenderImage image = throughGLB(c.file());
        ASSERT_TRUE(image.decoded);
        EXPECT_EQ(image.width, 16u);
        EXPECT_EQ(image.height, 16u);
        if (c.tolerance == 0)
            EXPECT_EQ(image.pixels, png.pixels);
        else
            EXPECT_LE(largestDifference(image, png), c.tolerance);
    }
}

// The first frame of an animation is not the second.
TEST(GlbImageFormats, AnimationsShowTheirFirstFrameOnly) {
    const RenderImage second = throughGLB(vx::test::pictureAsPNG(cSecondFrame));
    for (const Bytes& file :
         {vx::test::pictureAsGIF(cPalette, &cSecondFrame), vx::test::pictureAsWebP(cPalette, &cSecondFrame)})
        EXPECT_NE(throughGLB(file).pixels, second.pixels);
}

// Little CMS's own conversion of pixels from `profile` into sRGB.
std::vector<uint8_t> lcmsToSRGB(cmsHPROFILE profile, std::vector<uint8_t> pixels) {
    cmsHPROFILE sRGB = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform =
        cmsCreateTransform(profile, TYPE_RGBA_8, sRGB, TYPE_RGBA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    EXPECT_NE(transform, nullptr);
    cmsDoTransform(transform, pixels.data(), pixels.data(), cmsUInt32Number(pixels.size() / 4));
    cmsDeleteTransform(transform);
    cmsCloseProfile(sRGB);
    return pixels;
}

void expectWithinOne(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_NEAR(actual[i], expected[i], 1) << "byte " << i;
}

// Each format that embeds a profile: the same picture with and without an Adobe RGB profile.
TEST(GlbImageFormats, AnEmbeddedProfileIsConvertedIntoSRGB) {
    using namespace vx::test;
    const Bytes adobe = adobeRGBProfile();
    cmsHPROFILE profile = cmsOpenProfileFromMem(adobe.data(), cmsUInt32Number(adobe.size()));
    ASSERT_NE(profile, nullptr);
    // Every level of each channel, in many combinations.
    Picture levels{256, 16, Bytes(256 * 16 * 4), {}};
    for (size_t i = 0; i < 256 * 16; ++i) {
        const size_t x = i % 256, y = i / 256;
        levels.rgba[4 * i] = uint8_t(x), levels.rgba[4 * i + 1] = uint8_t(x * 7 + y * 31),
                        levels.rgba[4 * i + 2] = uint8_t(255 - x + y * 11);
        levels.rgba[4 * i + 3] = uint8_t(y * 17);
    }
    const std::vector<std::pair<const char*, std::function<Bytes(const Bytes&)>>> formats = {
        {"PNG iCCP", [](const Bytes& icc) { return pictureAsPNG(cAlpha, icc); }},
        {"PNG iCCP, every level", [&](const Bytes& icc) { return pictureAsPNG(levels, icc); }},
        {"JPEG APP2", [](const Bytes& icc) { return pictureAsJPEG(cColour, icc); }},
        {"TIFF", [](const Bytes& icc) { return pictureAsTIFF(cAlpha, TIFFSamples::RGBA, icc); }},
        {"WebP ICCP", [](const Bytes& icc) { return pictureAsWebP(cAlpha, nullptr, icc); }},
        {"HEIF", [](const Bytes& icc) { return pictureAsHEIF(cColour, false, false, false, icc); }},
        {"AVIF", [](const Bytes& icc) { return pictureAsHEIF(cColour, true, false, false, icc); }},
    };
    for (const auto& [name, write] : formats) {
        SCOPED_TRACE(name);
        const RenderImage plain = throughGLB(write({}));
        const RenderImage converted = throughGLB(write(adobe));
        ASSERT_TRUE(plain.decoded);
        ASSERT_TRUE(converted.decoded);
        EXPECT_NE(converted.pixels, plain.pixels);
        expectWithinOne(converted.pixels, lcmsToSRGB(profile, plain.pixels));
    }
    cmsCloseProfile(profile);
}

Bytes savedProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(profile, nullptr, &size));
    Bytes out(size);
    cmsSaveProfileToMem(profile, out.data(), &size);
    return out;
}

// Profiles that are not RGB matrix-shapers: an RGB profile whose device-to-PCS step is a table (a
// curve of gamma 1.8 and a matrix), and a grey one, in TIFF, which takes any profile.
TEST(GlbImageFormats, TableAndGreyProfilesAreConvertedAsLittleCMSDoes) {
    cmsHPROFILE table = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(table, 4.3);
    cmsSetDeviceClass(table, cmsSigDisplayClass);
    cmsSetColorSpace(table, cmsSigRgbData);
    cmsSetPCS(table, cmsSigXYZData);
    cmsWriteTag(table, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    // Rows of XYZ from linear RGB (Adobe RGB adapted to D50), scaled to the XYZ encoding of tables.
    const double matrix[9] = {0.6097, 0.2053, 0.1492, 0.3111, 0.6257, 0.0632, 0.0195, 0.0609, 0.7446};
    double scaled[9];
    for (int i = 0; i < 9; ++i)
        scaled[i] = matrix[i] * 32768.0 / 65535.0;
    const double offset[3] = {0, 0, 0};
    // The table's layout: curves, a matrix, then (identity) curves.
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocMatrix(nullptr, 3, 3, scaled, offset));
    cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsWriteTag(table, cmsSigAToB0Tag, pipeline);
    cmsPipelineFree(pipeline);
    const Bytes tableBytes = savedProfile(table);
    ASSERT_FALSE(cmsIsMatrixShaper(table));
    const RenderImage converted = throughGLB(vx::test::pictureAsTIFF(cAlpha, TIFFSamples::RGBA, tableBytes));
    EXPECT_NE(converted.pixels, cAlpha.rgba);
    expectWithinOne(converted.pixels, lcmsToSRGB(table, cAlpha.rgba));
    cmsCloseProfile(table);

    cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    const Bytes greyBytes = savedProfile(grey);
    cmsHPROFILE sRGB = cmsCreate_sRGBProfile();
    cmsHTRANSFORM levels = cmsCreateTransform(grey, TYPE_GRAY_8, sRGB, TYPE_RGBA_8, INTENT_PERCEPTUAL, 0);
    Bytes expected(cGrey.rgba.size());
    for (size_t i = 0; i < cGrey.rgba.size(); i += 4) {
        cmsDoTransform(levels, &cGrey.rgba[i], &expected[i], 1);
        expected[i + 3] = 255;
    }
    const RenderImage greyConverted =
        throughGLB(vx::test::pictureAsTIFF(cGrey, TIFFSamples::Grey, greyBytes));
    EXPECT_NE(greyConverted.pixels, cGrey.rgba);
    expectWithinOne(greyConverted.pixels, expected);
    cmsDeleteTransform(levels);
    cmsCloseProfile(sRGB);
    cmsCloseProfile(grey);
    cmsFreeToneCurve(gamma);
}

// A PNG with the given chunks before its pixels.
Bytes pngWithChunks(const Picture& picture, const std::function<void(png_structp, png_infop)>& chunks) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Bytes out;
    std::vector<png_bytep> rows;
    for (uint32_t y = 0; y < picture.height; ++y)
        rows.push_back(const_cast<png_bytep>(picture.rgba.data()) + y * picture.width * 4);
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("test PNG could not be written");
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    chunks(png, info);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A gamma of 1.8 with Adobe RGB's primaries and D65.
constexpr double cGamma = 1 / 1.8;
void setChromaticities(png_structp png, png_infop info) {
    png_set_gAMA(png, info, cGamma);
    png_set_cHRM(png, info, 0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06);
}

TEST(GlbImageFormats, PNGGammaWithChromaticitiesIsConvertedAndSRGBIsKept) {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    const RenderImage converted = throughGLB(pngWithChunks(cAlpha, setChromaticities));
    EXPECT_NE(converted.pixels, cAlpha.rgba);
    expectWithinOne(converted.pixels, lcmsToSRGB(profile, cAlpha.rgba));
    cmsCloseProfile(profile);
    // sRGB, gAMA alone, and a profile Little CMS cannot read leave the pixels as they are.
    const std::vector<Bytes> unchanged = {
        pngWithChunks(cAlpha, [](png_structp png,
                                 png_infop info) { png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL); }),
        pngWithChunks(cAlpha, [](png_structp png, png_infop info) { png_set_gAMA(png, info, cGamma); }),
        vx::test::pictureAsTIFF(cAlpha, TIFFSamples::RGBA, Bytes(200, 0x5A)),
    };
    for (const Bytes& file : unchanged) {
        const RenderImage image = throughGLB(file);
        ASSERT_TRUE(image.decoded);
        EXPECT_EQ(image.pixels, cAlpha.rgba);
    }
}

// Threads decode images of more colour descriptions than the loader keeps transforms for, at once:
// each image comes out as it does alone.
TEST(GlbImageFormats, ConcurrentConversionsMatchLoneOnes) {
    constexpr int cDescriptions = 12, cThreads = 6, cRounds = 8;
    const Picture large = testPicture(300, 300, PictureKind::Alpha); // several tasks of the work pool
    std::vector<Bytes> files;
    std::vector<Bytes> expected;
    for (int i = 0; i < cDescriptions; ++i) {
        files.push_back(pngWithChunks(large, [i](png_structp png, png_infop info) {
            png_set_gAMA(png, info, 1 / (1.6 + 0.1 * i));
            png_set_cHRM(png, info, 0.3127, 0.3290, 0.64, 0.33, 0.21, 0.71, 0.15, 0.06);
        }));
        expected.push_back(throughGLB(files.back()).pixels);
    }
    std::atomic<int> mismatches = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < cThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < cRounds; ++r) {
                const int i = (t * 5 + r * 7) % cDescriptions;
                if (throughGLB(files[size_t(i)]).pixels != expected[size_t(i)]) ++mismatches;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Cut in half, and everything after the first 12 bytes overwritten.
Bytes truncated(const Bytes& file) {
    return Bytes(file.begin(), file.begin() + long(file.size() / 2));
}
Bytes corrupted(Bytes file) {
    for (size_t i = 12; i < file.size(); ++i)
        file[i] = uint8_t(0xA5 ^ i);
    return file;
}

TEST(GlbImageFormats, BadDataOfEveryFormatIsUndecodedAndTheLoadGoesOn) {
    const Bytes good = vx::test::pictureAsPNG(cColour);
    for (const auto& [name, file] : vx::test::pictureInEveryFormat(cAlpha)) {
        for (const Bytes& bad : {truncated(file), corrupted(file)}) {
            SCOPED_TRACE(name + std::string(bad.size() == file.size() ? " corrupted" : " truncated"));
            const RenderModel model = load(modelWithImages({bad, good}));
            ASSERT_EQ(model.images.size(), 2u);
            EXPECT_FALSE(model.images[0].decoded);
            EXPECT_TRUE(model.images[0].pixels.empty());
            EXPECT_EQ(model.images[0].width, 0u);
            EXPECT_TRUE(model.images[1].decoded);
        }
    }
    // Formats none of the libraries read stay undecoded too: KTX2's signature.
    const Bytes ktx2 = {0xAB, 'K', 'T', 'X', ' ', '2', '0', 0xBB, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
    EXPECT_FALSE(throughGLB(ktx2).decoded);
}

std::string outcome(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "loaded";
}

// Live heap bytes of the whole process, every library's allocations among them, counted through the
// sanitizer runtime's allocation hooks; a build without one has nothing to count with.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*))
    __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));

std::atomic<int64_t> gLiveBytes = 0, gPeakBytes = 0;

void countAllocation(const volatile void*, size_t bytes) {
    const int64_t live = gLiveBytes += int64_t(bytes);
    int64_t peak = gPeakBytes.load();
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
}
void countRelease(const volatile void* pointer) {
    if (pointer) gLiveBytes -= int64_t(__sanitizer_get_allocated_size(pointer));
}

bool heapCounted() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks &&
                                  __sanitizer_get_allocated_size &&
                                  __sanitizer_install_malloc_and_free_hooks(countAllocation, countRelease);
    return installed;
}

// The most heap `run` held at once beyond what was live before it.
uint64_t heapPeakOf(const std::function<void()>& run) {
    const int64_t before = gLiveBytes.load();
    gPeakBytes = before;
    run();
    return uint64_t(std::max<int64_t>(gPeakBytes.load() - before, 0));
}

// What a load may hold beyond its budget: the file, the libraries' working rows and tables.
constexpr uint64_t cWorkingSet = uint64_t(6) << 20;

// The charged high-water mark of decoding the bytes alone, under the default budget.
uint64_t chargedPeak(const Bytes& file) {
    ModelBudget budget(cDefaultModelMemoryBudget);
    EXPECT_TRUE(decodeGLBImage(file, budget).decoded);
    return budget.peak();
}

std::vector<std::pair<std::string, Bytes>> everyFormatAndProgressiveJPEG(const Picture& picture) {
    std::vector<std::pair<std::string, Bytes>> files = vx::test::pictureInEveryFormat(picture);
    files.emplace_back("progressive JPEG", vx::test::pictureAsProgressiveJPEG(picture));
    return files;
}

// A 64 x 64 image of every format takes 16 KiB; the buffers of the image's size that a decoder or its
// library keeps beside the pixels are charged too while they live (at most this many times the pixels
// in all). Images are read before the meshes, so a model needs the larger of the image's charge and
// its kept pixels with the triangle: a budget one byte short fails the load before the pixels are
// decoded, the exact budget loads it. An image that fails after its size was read gives its charge
// back.
TEST(GlbImageFormats, PixelsAndLibraryBuffersAreChargedToTheModelBudgetBeforeDecoding) {
    const uint64_t pixels = 64 * 64 * 4;
    const std::map<std::string, uint64_t> cChargedPixels = {
        {"PNG", 1},
        {"JPEG", 1},
        {"GIF", 1},
        {"BMP", 1},  // nothing beside the pixels
        {"TIFF", 2}, // a strip at a time
        {"WebP", 2}, // lossless: 32-bit pixels
        {"HEIF", 4},
        {"AVIF", 4}, // the codec's planes, the library's copy and its RGBA image
        {"JP2", 6},
        {"J2K", 6},              // four components of 32-bit samples, the code blocks' records
        {"progressive JPEG", 2}, // the coefficients of the whole image
    };
    for (const auto& [name, file] : everyFormatAndProgressiveJPEG(testPicture(64, 64, PictureKind::Alpha))) {
        SCOPED_TRACE(name);
        const uint64_t charged = chargedPeak(file);
        if (cChargedPixels.at(name) == 1)
            EXPECT_EQ(charged, pixels);
        else
            EXPECT_GT(charged, pixels);
        EXPECT_LE(charged, cChargedPixels.at(name) * pixels);
        const uint64_t needed = std::max(charged, cTriangleBytes + pixels);
        const Bytes model = modelWithImages({file});
        EXPECT_EQ(outcome([&] { load(model, needed - 1); }), "Render GLB model exceeds its memory budget");
        EXPECT_EQ(outcome([&] { EXPECT_TRUE(load(model, needed).images[0].decoded); }), "loaded");
        const Bytes after = modelWithImages(
            {truncated(file), vx::test::pictureAsPNG(testPicture(64, 64, PictureKind::Colour))});
        EXPECT_EQ(outcome([&] { EXPECT_TRUE(load(after, needed).images[1].decoded); }), "loaded");
    }
}

// What the charge stands for: decoding a 1024 x 1024 image of every format holds no more heap than
// was charged, beyond a working set that does not grow with the image.
TEST(GlbImageFormats, TheChargeBoundsWhatTheLibrariesHold) {
    if (!heapCounted()) GTEST_SKIP() << "no sanitizer runtime to count allocations with";
    for (const auto& [name, file] :
         everyFormatAndProgressiveJPEG(testPicture(1024, 1024, PictureKind::Alpha))) {
        SCOPED_TRACE(name);
        ModelBudget budget(cDefaultModelMemoryBudget);
        const uint64_t held = heapPeakOf([&] { EXPECT_TRUE(decodeGLBImage(file, budget).decoded); });
        EXPECT_LE(held, budget.peak() + cWorkingSet);
    }
}

// Small files that declare 2048 x 2048 pixels (16 MiB), at a budget their pixels fit but three copies
// of them would not: each decodes within the budget or fails with its message, and the process never
// holds more than the budget and a working set; a charge past the budget is refused before anything
// of its size is allocated.
TEST(GlbImageFormats, DeclaredSizesAreChargedBeforeTheLibrariesAllocate) {
    constexpr uint32_t cSide = 2048;
    constexpr uint64_t cPixels = uint64_t(cSide) * cSide * 4, cBudget = cPixels * 5 / 2;
    struct Bomb {
        const char* name;
        Bytes file;
        bool decodes;
    };
    const Bomb bombs[] = {
        {"WebP canvas holding one 1 x 1 frame", vx::test::webpCanvasBomb(cSide), true},
        {"JPEG 2000 of one component", vx::test::jpeg2000Bomb(cSide, 1), true},     // planes as large
        {"JPEG 2000 of three components", vx::test::jpeg2000Bomb(cSide, 3), false}, // planes of 48 MiB
        {"JPEG of 16 x 16 whose frame says more", vx::test::jpegSizeBomb(cSide), true},
    };
    const bool counted = heapCounted();
    for (const Bomb& bomb : bombs) {
        SCOPED_TRACE(bomb.name);
        const Bytes model = modelWithImages({bomb.file});
        std::string result;
        const uint64_t loadHeld =
            heapPeakOf([&] { result = outcome([&] { load(model, cTriangleBytes + cBudget); }); });
        EXPECT_EQ(result, bomb.decodes ? "loaded" : "Render GLB model exceeds its memory budget");
        ModelBudget budget(cBudget);
        RenderImage image;
        const uint64_t decodeHeld =
            heapPeakOf([&] { result = outcome([&] { image = decodeGLBImage(bomb.file, budget); }); });
        EXPECT_EQ(result, bomb.decodes ? "loaded" : "Render GLB model exceeds its memory budget");
        EXPECT_LE(budget.peak(), cBudget);
        if (counted) {
            EXPECT_LE(loadHeld, (bomb.decodes ? cBudget : 0) + cWorkingSet);
            EXPECT_LE(decodeHeld, (bomb.decodes ? budget.peak() : 0) + cWorkingSet);
        }
        if (!bomb.decodes) continue;
        ASSERT_TRUE(image.decoded);
        EXPECT_EQ(image.width, cSide);
        EXPECT_EQ(image.height, cSide);
        EXPECT_EQ(budget.used(), cPixels);
    }
}

// The first frame of an animation is drawn at its place on a transparent canvas.
TEST(GlbImageFormats, AnAnimationsFirstFrameIsPlacedOnATransparentCanvas) {
    const RenderImage image = throughGLB(vx::test::webpCanvasBomb(16));
    ASSERT_TRUE(image.decoded);
    Bytes expected(16 * 16 * 4, 0);
    const size_t dot = (4 * 16 + 2) * 4;
    expected[dot] = 200, expected[dot + 1] = 100, expected[dot + 2] = 50, expected[dot + 3] = 255;
    EXPECT_EQ(image.pixels, expected);
}

// Rows stored from the top (a negative height) in a plain 24-bit BMP and in a 32-bit bit-field BMP
// with a version 4 header.
TEST(GlbImageFormats, TopDownBMPsShowTheSamePictureAsPNG) {
    const Picture colour = testPicture(17, 11, PictureKind::Colour),
                  alpha = testPicture(17, 11, PictureKind::Alpha);
    for (const auto& [name, picture, v4] :
         {std::tuple{"24-bit", colour, false}, std::tuple{"32-bit V4", alpha, true}}) {
        SCOPED_TRACE(name);
        const RenderImage png = throughGLB(vx::test::pictureAsPNG(picture));
        const RenderImage bmp = throughGLB(vx::test::pictureAsTopDownBMP(picture, v4));
        ASSERT_TRUE(bmp.decoded);
        EXPECT_EQ(bmp.width, 17u);
        EXPECT_EQ(bmp.height, 11u);
        EXPECT_EQ(bmp.pixels, png.pixels);
    }
}

// A matrix-shaper profile at the ends of the XYZ encoding, in every container that carries a profile:
// the pixels come out as Little CMS's own transform makes them, never from fixed-point sums that pass
// 32 bits.
TEST(GlbImageFormats, AProfileOfExtremeColorantsIsConvertedAsLittleCMSDoes) {
    using namespace vx::test;
    const Bytes extreme = extremeMatrixProfile();
    cmsHPROFILE profile = cmsOpenProfileFromMem(extreme.data(), cmsUInt32Number(extreme.size()));
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(cmsIsMatrixShaper(profile));
    const Picture picture = testPicture(40, 30, PictureKind::Alpha), opaquePicture = opaque(picture);
    const std::vector<std::pair<const char*, std::function<Bytes(const Bytes&)>>> formats = {
        {"PNG iCCP", [&](const Bytes& icc) { return pictureAsPNG(picture, icc); }},
        {"JPEG APP2", [&](const Bytes& icc) { return pictureAsJPEG(opaquePicture, icc); }},
        {"WebP ICCP", [&](const Bytes& icc) { return pictureAsWebP(picture, nullptr, icc); }},
        {"TIFF", [&](const Bytes& icc) { return pictureAsTIFF(picture, TIFFSamples::RGBA, icc); }},
    };
    for (const auto& [name, write] : formats) {
        SCOPED_TRACE(name);
        const RenderImage plain = throughGLB(write({}));
        const RenderImage converted = throughGLB(write(extreme));
        ASSERT_TRUE(plain.decoded);
        ASSERT_TRUE(converted.decoded);
        EXPECT_EQ(converted.pixels, lcmsToSRGB(profile, plain.pixels));
    }
    cmsCloseProfile(profile);
}

} // namespace
} // namespace vx::rk::image_formats
