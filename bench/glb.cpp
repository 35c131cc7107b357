// The GLB loader's own JSON reader on a 4 MB glTF text (20,000 accessors and 20,000 nodes), beside
// RapidJSON's DOM parse of the same text; and reading 1 M float VEC3 positions with the accessor
// reader, beside a plain memcpy-and-widen loop over the same bytes.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "render/model/Accessors.h"
#include "render/model/Json.h"

namespace {

constexpr int kEntries = 20000;
constexpr size_t kPositions = 1000000;

const std::string& gltfText() {
    static const std::string text = [] {
        std::string s = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"bench\"},\"accessors\":[";
        for (int i = 0; i < kEntries; ++i) {
            if (i) s += ',';
            s += "{\"bufferView\":" + std::to_string(i % 97) + ",\"byteOffset\":" + std::to_string(i * 12) +
                 ",\"componentType\":5126,\"count\":" + std::to_string(100 + i % 1000) +
                 ",\"type\":\"VEC3\",\"max\":[1.25," + std::to_string(i) + ".75,3.0625]}";
        }
        s += "],\"nodes\":[";
        for (int i = 0; i < kEntries; ++i) {
            if (i) s += ',';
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
        if (document.HasParseError()) state.SkipWithError("RapidJSON refused the text");
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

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

BENCHMARK(BM_Json_parseRenderJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Json_RapidJSONDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Positions_readPositionAccessor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Positions_memcpyAndWiden)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
