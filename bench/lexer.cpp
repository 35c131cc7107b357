// The source pass of the dialect parser over a large mixed ASCII and UTF-8 source, side by side with
// a plain UTF-8 validation loop over the same bytes: the floor the pass approaches, since it
// validates every byte and then scans the text once more for identifiers, digraphs and escapes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "kx/KXParser_.h"
#include "kx/lex/CppSourceText.h"

namespace {

// About 8 MB of dialect source: mostly ASCII code, with UTF-8 in comments, strings and
// identifiers, a universal character name and a digraph now and then.
const std::string& mixedSource() {
    static const std::string text = [] {
        const std::string unit =
            "// Berechnung der Größe: für jeden Eintrag\n"
            "namespace geometry {\n"
            "struct Vector3 { double x, y, z; };\n"
            "/* Länge über alle Komponenten — ‖v‖ */\n"
            "double length(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }\n"
            "const char* label = \"Maße in µm, Winkel in °, 温度 in K\";\n"
            "int größe = 1'000'000, café = 0x1F, δt = 3;\n"
            "auto π = 3.14159265358979; auto caf\\u00e9_2 = café + größe;\n"
            "#define SQUARE(a) ((a) * (a))\n"
            "template <class T> T clamp(T v, T lo, T hi) <% return v < lo ? lo : v > hi ? hi : v; %>\n"
            "std::vector<::std::string> names = {\"α\", \"β\", \"γ\"}; char c = 'x';\n"
            "} // namespace geometry\n\n";
        std::string out;
        out.reserve(8u << 20);
        while (out.size() + unit.size() < (8u << 20))
            out += unit;
        return out;
    }();
    return text;
}

// The plain validation loop: one well-formed UTF-8 sequence at a time.
bool validUTF8(const unsigned char* s, uint64_t n) {
    uint64_t p = 0;
    while (p < n) {
        const unsigned char c = s[p];
        if (c < 0x80) {
            ++p;
            continue;
        }
        unsigned length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (n - p < length || s[p + 1] < low || s[p + 1] > high) return false;
        for (unsigned i = 2; i < length; ++i)
            if (s[p + i] < 0x80 || s[p + i] > 0xBF) return false;
        p += length;
    }
    return true;
}

void BM_SourcePass(benchmark::State& state) {
    const std::string& text = mixedSource();
    vx::KXParser_ parser;
    for (auto _ : state) {
        vx::detail::SourceRewrite rewrite;
        vx::detail::CppSourceText pass(rewrite, text.data(), text.size(), parser);
        benchmark::DoNotOptimize(rewrite.replacements.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_SourcePass)->Unit(benchmark::kMillisecond);

void BM_PlainUTF8Validation(benchmark::State& state) {
    const std::string& text = mixedSource();
    for (auto _ : state) {
        bool valid = validUTF8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        benchmark::DoNotOptimize(valid);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_PlainUTF8Validation)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
