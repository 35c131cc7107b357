// Encoding and decoding one 1920x1080 RGBA frame, beside TurboJPEG's own API on the same pixels.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "vx/cJPEG.h"

namespace {

// Fixes the frame and quality that the four benchmarks share, so each wrapper call and its
// TurboJPEG counterpart handle the same pixels or the same JPEG. The frame and its encoded form
// are built once, on first use, and every benchmark fetches its input before its timed loop, which
// keeps that setup out of the figures.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kQuality = 90;

// A frame with smooth areas and some texture, so both codec paths do representative work.
const std::vector<unsigned char>& frame() {
    static const std::vector<unsigned char> pixels = [] {
        std::vector<unsigned char> p(size_t(kWidth) * kHeight * 4);
        uint32_t noise = 12345;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                // Unsigned arithmetic wraps modulo 2^32, and the seed is fixed, so every run gets
                // identical pixels.
                noise = noise * 1664525u + 1013904223u;
                unsigned char* px = &p[(size_t(y) * kWidth + x) * 4];
                px[0] = static_cast<unsigned char>(x * 255 / kWidth);
                px[1] = static_cast<unsigned char>(y * 255 / kHeight);
                // Blue is a checkerboard of 64-pixel squares at 0 or 160, plus the top four bits
                // of the noise (0 to 15). The largest value is 175, so the cast never truncates.
                px[2] = static_cast<unsigned char>(((x / 64 + y / 64) % 2) * 160 + (noise >> 28));
                px[3] = 255;
            }
        return p;
    }();
    return pixels;
}

// Both decoders read this one stream, made by the wrapper's encoder. The bytes are copied into a
// vector so the encoder's buffer can be released with free at once.
const std::vector<unsigned char>& encodedFrame() {
    static const std::vector<unsigned char> jpeg = [] {
        size_t size = 0;
        unsigned char* data =
            vx::cCreateJPEG(const_cast<unsigned char*>(frame().data()), kWidth, kHeight, kQuality, size);
        std::vector<unsigned char> bytes(data, data + size);
        std::free(data);
        return bytes;
    }();
    return jpeg;
}

void BM_Encode_cCreateJPEG(benchmark::State& state) {
    auto* pixels = const_cast<unsigned char*>(frame().data());
    for (auto _ : state) {
        size_t size = 0;
        unsigned char* jpeg = vx::cCreateJPEG(pixels, kWidth, kHeight, kQuality, size);
        benchmark::DoNotOptimize(jpeg);
        std::free(jpeg);
    }
    // One item is one frame, so the reported item rate is frames per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_Encode_tjCompress2(benchmark::State& state) {
    tjhandle handle = tjInitCompress();
    const unsigned char* pixels = frame().data();
    for (auto _ : state) {
        // A null pointer makes TurboJPEG allocate the output itself, so each pass pays for a fresh
        // buffer, which must go back through tjFree.
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(handle, pixels, kWidth, 0, kHeight, TJPF_RGBA, &jpeg, &size, TJSAMP_420, kQuality,
                        0) != 0)
            state.SkipWithError(tjGetErrorStr2(handle));
        benchmark::DoNotOptimize(jpeg);
        tjFree(jpeg);
    }
    tjDestroy(handle);
    state.SetItemsProcessed(state.iterations());
}

void BM_Decode_cReadJPEG(benchmark::State& state) {
    // A copy, because the cached stream is const and data() must yield a mutable pointer here.
    std::vector<unsigned char> jpeg = encodedFrame();
    for (auto _ : state) {
        size_t width = 0, height = 0;
        std::unique_ptr<unsigned char[]> pixels(vx::cReadJPEG(jpeg.data(), jpeg.size(), width, height));
        benchmark::DoNotOptimize(pixels.get());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Decode_tjDecompress2(benchmark::State& state) {
    const std::vector<unsigned char>& jpeg = encodedFrame();
    // Created once outside the loop, so handle setup is not timed.
    tjhandle handle = tjInitDecompress();
    for (auto _ : state) {
        // Allocated per frame like the wrapper's result, so both pay for a fresh buffer.
        std::unique_ptr<unsigned char[]> pixels(new unsigned char[size_t(kWidth) * kHeight * 4]);
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.get(), kWidth, 0, kHeight, TJPF_RGBA, 0) !=
            0)
            state.SkipWithError(tjGetErrorStr2(handle));
        benchmark::DoNotOptimize(pixels.get());
    }
    tjDestroy(handle);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_Encode_cCreateJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_tjCompress2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_cReadJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_tjDecompress2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
