// The GLB loader's own JSON reader on a 4 MB glTF text (20,000 accessors and 20,000 nodes), beside
// RapidJSON's DOM parse of the same text; and reading 1 M float VEC3 positions with the accessor
// reader, beside a plain memcpy-and-widen loop over the same bytes. Decoding a 1-megapixel image of
// every format through the loader, beside each library's own decode of the same bytes, and the
// conversion of 1 megapixel from Adobe RGB into sRGB. The peak memory of decoding an 8000 x 8000 image
// of each format, against its texels.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <libheif/heif.h>
#include <openjpeg.h>
#include <png.h>
#include <rapidjson/document.h>
#include <stb/stb_image.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/Decoders.h"
#include "images/TestImages.h"
#include "render/model/Accessors.h"
#include "render/model/Json.h"
#include "render/model/ModelBudget.h"
#include "render/model/ModelLimits.h"

namespace {

constexpr int kEntries = 20000;
constexpr size_t kPositions = 1000000;

// The text is built once, by the initialiser of a local static, and both JSON benchmarks fetch it
// before their loops. They thus parse the same bytes and do not time the building.
const std::string& gltfText() {
    static const std::string text = [] {
        std::string s = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"bench\"},\"accessors\":[";
        for (int i = 0; i < kEntries; ++i) {
            // The comma goes before every element but the first, since JSON allows none after the
            // last.
            if (i) s += ',';
            // Entry 100, for example, gets bufferView 3, byteOffset 1200, count 200 and a max of
            // [1.25,100.75,3.0625]. The fields mix short and long integers, fractions, strings and
            // nested arrays.
            s += "{\"bufferView\":" + std::to_string(i % 97) + ",\"byteOffset\":" + std::to_string(i * 12) +
                 ",\"componentType\":5126,\"count\":" + std::to_string(100 + i % 1000) +
                 ",\"type\":\"VEC3\",\"max\":[1.25," + std::to_string(i) + ".75,3.0625]}";
        }
        s += "],\"nodes\":[";
        for (int i = 0; i < kEntries; ++i) {
            if (i) s += ',';
            // The remainders keep the child indices in range: node 19999 gets children 0 and 6.
            // The links form cycles, which a glTF scene forbids, so this text suits a JSON reader
            // but not a loader that walks the nodes.
            s += "{\"mesh\":" + std::to_string(i % 50) + ",\"translation\":[" + std::to_string(i) +
                 ".5,-2.25,1e-3],\"rotation\":[0.0,0.7071068,0.0,0.7071068],\"children\":[" +
                 std::to_string((i + 1) % kEntries) + "," + std::to_string((i + 7) % kEntries) + "]}";
        }
        s += "]}";
        return s;
    }();
    return text;
}

void BM_Json_parseRenderJSON(benchmark::State& state) {
    const std::string& text = gltfText();
    for (auto _ : state) {
        // The parsed tree lives for one iteration, so the cost of freeing it is measured along
        // with the parse.
        vx::rk::RenderJSONValue root = vx::rk::parseRenderJSON(text);
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["text_bytes"] = double(text.size());
}

void BM_Json_RapidJSONDom(benchmark::State& state) {
    const std::string& text = gltfText();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        // Without this check, a parse that stopped early at an error would pass for a fast one.
        if (document.HasParseError()) state.SkipWithError("RapidJSON refused the text");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// Tightly packed positions, three 4-byte floats or 12 bytes each. The values climb from -100 in
// steps of 0.25 to 149.75 and then repeat. They are copied in as raw bytes because that is the
// form both readers receive.
const std::vector<uint8_t>& positionBytes() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b(kPositions * 12);
        for (size_t i = 0; i < kPositions * 3; ++i) {
            const float f = float(i % 1000) * 0.25f - 100.0f;
            std::memcpy(b.data() + 4 * i, &f, 4);
        }
        return b;
    }();
    return bytes;
}

void BM_Positions_readPositionAccessor(benchmark::State& state) {
    const std::vector<uint8_t>& chunk = positionBytes();
    const std::vector<vx::rk::GLBBufferView> views = {{0, chunk.size(), 0}};
    // Describes the whole chunk: 5126 is glTF's code for 32-bit floats, and VEC3 makes three of
    // them per element, which agrees with the 12 bytes per position above.
    const vx::rk::GLBAccessor accessor{kPositions, 0, 5126, "VEC3", 0, false};
    for (auto _ : state) {
        std::vector<vx::rk::double3> positions = vx::rk::readPositionAccessor(chunk, views, accessor);
        benchmark::DoNotOptimize(positions.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPositions));
}

void BM_Positions_memcpyAndWiden(benchmark::State& state) {
    const std::vector<uint8_t>& chunk = positionBytes();
    for (auto _ : state) {
        // The vector is allocated and zeroed inside the loop, so this baseline pays for its result
        // memory too. It trusts the size of the chunk and checks no bounds.
        std::vector<vx::rk::double3> positions(kPositions);
        for (size_t i = 0; i < kPositions; ++i) {
            float f[3];
            std::memcpy(f, chunk.data() + 12 * i, 12);
            positions[i] = {f[0], f[1], f[2]};
        }
        benchmark::DoNotOptimize(positions.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kPositions));
}

// ---- images: 1024 x 1024, a gradient with noise in its low bits (a palette picture for GIF).

constexpr uint32_t kSide = 1024;
constexpr int64_t kPixels = int64_t(kSide) * kSide;

vx::test::Picture benchPicture() {
    vx::test::Picture p = vx::test::testPicture(kSide, kSide, vx::test::PictureKind::Alpha);
    uint32_t state = 12345;
    for (size_t i = 0; i < p.rgba.size(); ++i) {
        // A linear congruential generator that relies on unsigned wraparound and yields the same
        // noise in every run. Its top three bits add 0 to 7 to a colour byte, capped at 255: 252 +
        // 6 becomes 255, not 2. Every fourth byte is alpha and stays as it was, though the
        // generator still advances.
        state = state * 1664525u + 1013904223u;
        if (i % 4 != 3) p.rgba[i] = uint8_t(std::min(255, p.rgba[i] + int(state >> 29)));
    }
    return p;
}

// The values are array indices. The list in encoded(), the names in imageCounters and the table in
// BM_Image_libraryAlone must keep this order, and kFormats must stay last because it serves as
// their count.
enum Format { kPNG, kJPEG, kGIF, kTIFF, kWebP, kHEIF, kAVIF, kJP2, kBMP, kFormats };

const std::vector<uint8_t>& encoded(Format format) {
    // The first call encodes the picture in all formats, whichever was asked for. Callers fetch
    // their file before the timed loop, so that cost stays out of the figures. GIF gets a palette
    // picture of its own.
    static const std::vector<std::vector<uint8_t>> files = [] {
        using namespace vx::test;
        const Picture p = benchPicture();
        return std::vector<std::vector<uint8_t>>{
            pictureAsPNG(p),
            pictureAsJPEG(p),
            pictureAsGIF(testPicture(kSide, kSide, PictureKind::Palette)),
            pictureAsTIFF(p, TIFFSamples::RGBA),
            pictureAsWebP(p),
            pictureAsHEIF(p, false, false, true),
            pictureAsHEIF(p, true, false, true),
            pictureAsJPEG2000(p, false, 4),
            pictureAsBMP(p, 4),
        };
    }();
    return files[size_t(format)];
}

// The rate flag divides by the elapsed seconds and the invert flag turns the result over, leaving
// time per amount. Ten iterations in 0.05 s give 10 x 1,048,576 / 1e9 = 0.01048576, and 0.05 /
// 0.01048576 is about 4.77 ms a megapixel.
void imageCounters(benchmark::State& state, Format format) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kPixels);
    static constexpr const char* cNames[kFormats] = {"PNG",  "JPEG", "GIF", "TIFF", "WebP",
                                                     "HEIF", "AVIF", "JP2", "BMP"};
    state.SetLabel(cNames[format]);
    // Elapsed time over thousandths of megapixels: milliseconds a megapixel.
    state.counters["ms_per_MP"] =
        benchmark::Counter(double(state.iterations()) * double(kPixels) / 1e9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["file_bytes"] = double(encoded(format).size());
}

void BM_Image_decodeGLBImage(benchmark::State& state) {
    const Format format = Format(state.range(0));
    const std::vector<uint8_t>& file = encoded(format);
    for (auto _ : state) {
        // A new budget for each iteration, so that charges from one decode cannot count against
        // the next.
        vx::rk::ModelBudget budget(vx::rk::cDefaultModelMemoryBudget);
        vx::rk::RenderImage image = vx::rk::decodeGLBImage(file, budget);
        if (!image.decoded) state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(image.pixels.data());
    }
    imageCounters(state, format);
}

// Each library alone, as its own example programs call it, into RGBA8 where it decodes to that.
struct MemoryReader {
    // A read cursor over borrowed bytes, shared by the GIF, TIFF and JPEG 2000 callbacks. The file
    // must outlive it. The offset must not pass the size, or the unsigned subtraction in read()
    // would wrap and allow a copy beyond the end. At the end, read() returns 0.
    const uint8_t* data;
    size_t size;
    size_t offset = 0;
    size_t read(void* out, size_t n) {
        n = std::min(n, size - offset);
        std::memcpy(out, data + offset, n);
        offset += n;
        return n;
    }
};

bool pngAlone(const std::vector<uint8_t>& file) {
    png_image image{};
    // The simplified libpng interface needs the version set before the first call. The output
    // format must in turn be set before PNG_IMAGE_SIZE, which computes the buffer size from it.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
    return ok;
}

bool jpegAlone(const std::vector<uint8_t>& file) {
    // One decompressor per thread, kept between calls, so its creation is not paid for in every
    // iteration. The output buffer is sized for the 1024 x 1024 benchmark picture, so these
    // helpers are not general decoders.
    static thread_local tjhandle handle = tjInitDecompress();
    std::vector<uint8_t> pixels(size_t(kPixels) * 4);
    const bool ok =
        tjDecompress2(handle, file.data(), file.size(), pixels.data(), kSide, 0, kSide, TJPF_RGBA, 0) == 0;
    benchmark::DoNotOptimize(pixels.data());
    return ok;
}

// gif2rgb: slurp, then the first image through its colour map.
bool gifAlone(const std::vector<uint8_t>& file) {
    MemoryReader reader{file.data(), file.size()};
    int error = 0;
    // The library calls back through a plain function pointer, so the lambda captures nothing and
    // finds the reader through UserData. The reader must therefore live until the file is closed.
    GifFileType* gif = DGifOpen(
        &reader,
        [](GifFileType* g, GifByteType* out, int n) {
            return int(static_cast<MemoryReader*>(g->UserData)->read(out, size_t(n)));
        },
        &error);
    if (!gif) return false;
    bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0;
    if (ok) {
        const SavedImage& image = gif->SavedImages[0];
        // An image's own colour map takes precedence over the one shared by the whole file.
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        std::vector<uint8_t> pixels(size_t(kPixels) * 4);
        // Each raster byte is an index into the colour map. Alpha is set to 255 throughout, so a
        // transparent index is not honoured here.
        for (size_t i = 0; i < size_t(image.ImageDesc.Width) * size_t(image.ImageDesc.Height); ++i) {
            const GifColorType& c = map->Colors[image.RasterBits[i]];
            pixels[4 * i] = c.Red, pixels[4 * i + 1] = c.Green, pixels[4 * i + 2] = c.Blue,
                       pixels[4 * i + 3] = 255;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    DGifCloseFile(gif, &error);
    return ok;
}

// The strips through TIFFReadEncodedStrip, the library's plainest read.
bool tiffAlone(const std::vector<uint8_t>& file) {
    MemoryReader reader{file.data(), file.size()};
    // In the mode string, "m" turns memory mapping off, so the library fetches its data through
    // the read and seek callbacks. The file is only read, so the write callback reports 0 bytes.
    TIFF* tiff = TIFFClientOpen(
        "", "rm", &reader,
        [](thandle_t h, void* o, tmsize_t n) {
            return tmsize_t(static_cast<MemoryReader*>(h)->read(o, size_t(n)));
        },
        [](thandle_t, void*, tmsize_t) { return tmsize_t(0); },
        [](thandle_t h, toff_t o, int whence) -> toff_t {
            auto* r = static_cast<MemoryReader*>(h);
            // The position is the base chosen by `whence` plus the offset, capped at the size. In
            // a file of 100 bytes, a seek to 120 lands on 100, and the next read returns 0 instead
            // of running past the end.
            r->offset = std::min<size_t>(r->size, (whence == SEEK_CUR   ? r->offset
                                                   : whence == SEEK_END ? r->size
                                                                        : 0) +
                                                      o);
            return r->offset;
        },
        [](thandle_t) { return 0; },
        [](thandle_t h) -> toff_t { return static_cast<MemoryReader*>(h)->size; },
        [](thandle_t, void**, toff_t*) { return 0; }, [](thandle_t, void*, toff_t) {});
    if (!tiff) return false;
    std::vector<uint8_t> pixels(size_t(kPixels) * 4);
    // The size of a full strip is also the distance between strips in the output: strip s starts
    // at s x strip. The last strip may decode to fewer bytes; only a negative result counts as
    // failure and ends the loop.
    const tmsize_t strip = TIFFStripSize(tiff);
    bool ok = true;
    for (tstrip_t s = 0; ok && s < TIFFNumberOfStrips(tiff); ++s)
        ok = TIFFReadEncodedStrip(tiff, s, pixels.data() + size_t(s) * size_t(strip), strip) >= 0;
    benchmark::DoNotOptimize(pixels.data());
    TIFFClose(tiff);
    return ok;
}

bool webpAlone(const std::vector<uint8_t>& file) {
    int width = 0, height = 0;
    uint8_t* pixels = WebPDecodeRGBA(file.data(), file.size(), &width, &height);
    benchmark::DoNotOptimize(pixels);
    // The decoder allocated these pixels itself, so they have to go back through its own free
    // function.
    WebPFree(pixels);
    return pixels != nullptr;
}

bool heifAlone(const std::vector<uint8_t>& file) {
    heif_context* context = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* image = nullptr;
    // The chain stops at the first failing step and leaves the later pointers null, hence the
    // checks before releasing. The context reads the file's bytes without copying them, so the
    // file must stay alive until the context is freed. The table below uses this function for both
    // HEIF and AVIF.
    const bool ok =
        heif_context_read_from_memory_without_copy(context, file.data(), file.size(), nullptr).code == 0 &&
        heif_context_get_primary_image_handle(context, &handle).code == 0 &&
        heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code ==
            0;
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(context);
    return ok;
}

// opj_decompress's calls, without its output conversion.
bool jp2Alone(const std::vector<uint8_t>& file) {
    MemoryReader reader{file.data(), file.size()};
    opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    opj_stream_set_user_data(stream, &reader, nullptr);
    // A stream with user callbacks does not know its length, so the decoder has to be told.
    opj_stream_set_user_data_length(stream, file.size());
    opj_stream_set_read_function(stream, [](void* o, OPJ_SIZE_T n, void* r) -> OPJ_SIZE_T {
        const size_t got = static_cast<MemoryReader*>(r)->read(o, n);
        // OpenJPEG expects -1 at the end of the data; a plain 0 would not signal it.
        return got ? got : OPJ_SIZE_T(-1);
    });
    opj_stream_set_skip_function(stream, [](OPJ_OFF_T n, void* r) -> OPJ_OFF_T {
        auto* m = static_cast<MemoryReader*>(r);
        // A skip beyond the end stops at the end and reports the distance really moved, which
        // keeps the cursor within the data.
        const size_t k = std::min(size_t(n), m->size - m->offset);
        m->offset += k;
        return OPJ_OFF_T(k);
    });
    opj_stream_set_seek_function(stream, [](OPJ_OFF_T at, void* r) -> OPJ_BOOL {
        static_cast<MemoryReader*>(r)->offset = size_t(at);
        return OPJ_TRUE;
    });
    opj_image_t* image = nullptr;
    const bool ok = opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) &&
                    opj_end_decompress(codec, stream);
    opj_image_destroy(image);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    return ok;
}

bool bmpAlone(const std::vector<uint8_t>& file) {
    int width = 0, height = 0, channels = 0;
    // The last argument asks for four channels whatever the file holds, so the result is RGBA.
    stbi_uc* pixels = stbi_load_from_memory(file.data(), int(file.size()), &width, &height, &channels, 4);
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
    return pixels != nullptr;
}

void BM_Image_libraryAlone(benchmark::State& state) {
    // Indexed by Format, so the order must follow the enum.
    static constexpr bool (*cAlone[kFormats])(const std::vector<uint8_t>&) = {
        pngAlone, jpegAlone, gifAlone, tiffAlone, webpAlone, heifAlone, heifAlone, jp2Alone, bmpAlone};
    const Format format = Format(state.range(0));
    const std::vector<uint8_t>& file = encoded(format);
    for (auto _ : state)
        if (!cAlone[format](file)) state.SkipWithError("not decoded");
    imageCounters(state, format);
}

// ---- peak memory: an 8000 x 8000 image of each format, and lossy WebP, opaque and with alpha, beside
// the lossless, decoded through the loader in a child process, whose highest resident size above where
// it started is set against the image's texels.

enum PeakFormat {
    kPeakPNG,
    kPeakJPEG,
    kPeakGIF,
    kPeakTIFF,
    kPeakWebP,
    kPeakWebPLossy,
    kPeakWebPLossyAlpha,
    kPeakHEIF,
    kPeakJP2,
    kPeakBMP,
    kPeakFormats
};

// As RGBA8 such an image takes 8000 x 8000 x 4 = 256,000,000 bytes, about 244 MiB, which is the
// yardstick for the measured peaks.
constexpr uint32_t kPeakSide = 8000;

std::vector<uint8_t> lossyWebP(const vx::test::Picture& p) {
    uint8_t* out = nullptr;
    // Encodes at quality 90 with rows of width x 4 bytes. On failure the size is 0, so the file
    // comes out empty.
    const size_t size =
        WebPEncodeRGBA(p.rgba.data(), int(p.width), int(p.height), int(p.width) * 4, 90, &out);
    std::vector<uint8_t> file(out, out + size);
    WebPFree(out);
    return file;
}

std::vector<uint8_t> peakFile(PeakFormat format) {
    using namespace vx::test;
    if (format == kPeakGIF) return pictureAsGIF(testPicture(kPeakSide, kPeakSide, PictureKind::Palette));
    // These two are made from the picture kind without alpha; the remaining formats, GIF aside,
    // share the one with alpha.
    const bool opaque = format == kPeakJPEG || format == kPeakWebPLossy;
    const Picture p = testPicture(kPeakSide, kPeakSide, opaque ? PictureKind::Colour : PictureKind::Alpha);
    switch (format) {
    case kPeakPNG: return pictureAsPNG(p);
    case kPeakJPEG: return pictureAsJPEG(p);
    case kPeakTIFF: return pictureAsTIFF(p, TIFFSamples::RGBA);
    case kPeakWebP: return pictureAsWebP(p);
    case kPeakWebPLossy:
    case kPeakWebPLossyAlpha: return lossyWebP(p);
    case kPeakHEIF: return pictureAsHEIF(p, false, false, true);
    case kPeakJP2: return pictureAsJPEG2000(p, false, 4);
    default: return pictureAsBMP(p, 4);
    }
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
uint64_t statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stoull(line.substr(field.size() + 1));
    return 0;
}

// Travels through the pipe as raw bytes, so it must stay free of pointers and of members that own
// memory. The defaults stand for a failed measurement.
struct PeakResult {
    uint64_t heldBytes = 0, chargedBytes = 0, texelBytes = 0;
    bool decoded = false;
};

// Decodes in a forked child, so that memory used by earlier benchmarks or left with the allocator
// does not blur the figure. The child inherits the encoded file, measures its own growth and sends
// one PeakResult back; the parent only waits.
PeakResult peakInChild(const std::vector<uint8_t>& file) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // The highest resident size is counted from here.
        std::ofstream("/proc/self/clear_refs") << "5";
        // Taken before the decode, so the file and everything else already resident is not
        // counted. If the start is 100,000 KiB and the high mark 350,000 KiB, the result is
        // 250,000 x 1024 = 256,000,000 bytes.
        const uint64_t start = statusKiB("VmRSS");
        PeakResult result;
        {
            // A budget of 4 GiB. The cast comes before the shift because 4 x 2^30 does not fit in
            // a 32-bit integer.
            vx::rk::ModelBudget budget(uint64_t(4) << 30);
            const vx::rk::RenderImage image = vx::rk::decodeGLBImage(file, budget);
            result.decoded = image.decoded;
            result.texelBytes = image.pixels.size();
            result.chargedBytes = budget.peak();
            result.heldBytes = (statusKiB("VmHWM") - start) * 1024;
        }
        [[maybe_unused]] const ssize_t written = write(fds[1], &result, sizeof result);
        // Leaves without running the exit handlers and static destructors inherited from the
        // parent, and without flushing its copied output buffers, which could print the same text
        // twice.
        _exit(0);
    }
    // The parent must close its write end before reading. Otherwise a child that died without
    // writing would leave the read waiting forever instead of seeing the end of the pipe.
    close(fds[1]);
    PeakResult result;
    // A failed fork or a short read falls back to the defaults, whose `decoded` is false, and the
    // caller then reports an error.
    if (child < 0 || read(fds[0], &result, sizeof result) != ssize_t(sizeof result)) result = {};
    close(fds[0]);
    // Collects the finished child, so that no zombie process remains.
    if (child > 0) waitpid(child, nullptr, 0);
    return result;
}

void BM_Image_peakMemory(benchmark::State& state) {
    static constexpr const char* cNames[kPeakFormats] = {
        "PNG",  "JPEG", "GIF", "TIFF", "WebP lossless", "WebP lossy", "WebP lossy, alpha",
        "HEIF", "JP2",  "BMP"};
    const PeakFormat format = PeakFormat(state.range(0));
    // Made in the parent before the loop, so the large picture and its encoding are no part of the
    // child's measured growth.
    const std::vector<uint8_t> file = peakFile(format);
    PeakResult result;
    for (auto _ : state)
        result = peakInChild(file);
    if (!result.decoded) state.SkipWithError("not decoded");
    state.SetLabel(cNames[format]);
    constexpr double cMiB = 1 << 20;
    state.counters["texels_MiB"] = double(result.texelBytes) / cMiB;
    state.counters["peak_MiB"] = double(result.heldBytes) / cMiB;
    state.counters["charged_MiB"] = double(result.chargedBytes) / cMiB;
    // Guards against dividing by zero when nothing was decoded. A value of 1 means that the peak
    // growth equals the size of the texels.
    state.counters["peak_per_texels"] =
        result.texelBytes ? double(result.heldBytes) / double(result.texelBytes) : 0;
}

// Adobe RGB into sRGB, 1 megapixel, as the loader converts a decoded image.
void BM_Image_convertToSRGB(benchmark::State& state) {
    vx::rk::ColourDescription colour;
    colour.icc = vx::test::adobeRGBProfile();
    const vx::test::Picture picture = benchPicture();
    vx::rk::RGBAImage image{kSide, kSide, {}};
    for (auto _ : state) {
        // The conversion works in place, so each iteration needs the original pixels again;
        // without this copy the second round would convert colours already converted. The clock is
        // stopped meanwhile, so the copy is not timed.
        state.PauseTiming();
        image.pixels = picture.rgba;
        state.ResumeTiming();
        vx::rk::convertToSRGB(image, colour);
        benchmark::DoNotOptimize(image.pixels.data());
    }
    imageCounters(state, kJPEG);
}

void formatArguments(benchmark::internal::Benchmark* b) {
    b->ArgName("format");
    for (int f = 0; f < kFormats; ++f)
        b->Arg(f);
}

BENCHMARK(BM_Image_decodeGLBImage)->Apply(formatArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Image_libraryAlone)->Apply(formatArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
// The upper end is inclusive, hence the minus one. A single iteration suffices because the result
// is a memory size, and each further one would fork and decode the large image again.
BENCHMARK(BM_Image_peakMemory)
    ->DenseRange(0, kPeakFormats - 1)
    ->ArgName("format")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Image_convertToSRGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Json_parseRenderJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_RapidJSONDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Positions_readPositionAccessor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Positions_memcpyAndWiden)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
