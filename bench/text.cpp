// 2,000 lines of 40 characters of DejaVu Sans at 12 pixels, queued and rendered on a 1024 x 1024
// surface with every glyph already in the atlas; beside Cairo's cairo_show_text with the same
// FreeType face (image surface, its default grey antialiasing).
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <string>
#include <vector>

#include "gpu/Device.h"
#include "text/FontResolver.h"
#include "vx/CDraw.h"

namespace {

constexpr unsigned long kSide = 1024;
constexpr size_t kLines = 2000;
constexpr size_t kColumns = 40;
constexpr double kSize = 12;

struct Line {
    std::string text;
    double x, y;
};

const std::vector<Line>& lines() {
    static std::vector<Line> all;
    if (!all.empty()) return all;
    const std::string letters = "The quick brown fox jumps over a lazy dog 0123456789 ,.;:!?";
    for (size_t i = 0; i < kLines; ++i) {
        Line l;
        for (size_t k = 0; k < kColumns; ++k)
            l.text += letters[(i * 7 + k * 3) % letters.size()];
        l.x = double(i % 4) * 250 + 3.25;
        l.y = double(i / 4 % 70) * 14.5 + 1.5;
        all.push_back(std::move(l));
    }
    return all;
}

// The surface's device has range(0) workers (0: one per hardware thread).
void surfaceText(benchmark::State& state) {
    std::vector<unsigned char> buffer(kSide * kSide * 4, 0);
    vx::rk::gpu::setDefaultDeviceOptions({.threads = uint32_t(state.range(0))});
    vx::CDraw draw(kSide, kSide, buffer.data());
    vx::rk::gpu::setDefaultDeviceOptions({});
    draw.setFont("DejaVu Sans", kSize);
    draw.setFillColor({1, 0.9, 0.4, 0.9});
    const auto queue = [&] {
        for (const Line& l : lines())
            draw.text(l.text, {l.x, l.y}, {1e6, 1e6}, {0, 0});
    };
    queue();
    draw.render(); // the glyphs enter the atlas
    for (auto _ : state) {
        queue();
        draw.render();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kLines * kColumns));
}

void cairoText(benchmark::State& state) {
    const auto location = vx::rk::text::FontResolver::instance().resolve("DejaVu Sans");
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    if (!location || FT_New_Face(library, location->file.c_str(), location->index, &face)) {
        state.SkipWithError("no DejaVu Sans");
        return;
    }
    cairo_font_face_t* font = cairo_ft_font_face_create_for_ft_face(face, 0);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t* cr = cairo_create(surface);
    cairo_set_font_face(cr, font);
    cairo_set_font_size(cr, kSize);
    cairo_set_source_rgba(cr, 1, 0.9, 0.4, 0.9);
    cairo_font_extents_t extents;
    cairo_font_extents(cr, &extents);
    for (auto _ : state) {
        for (const Line& l : lines()) {
            cairo_move_to(cr, l.x, l.y + extents.ascent);
            cairo_show_text(cr, l.text.c_str());
        }
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * kLines * kColumns));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_font_face_destroy(font);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

} // namespace

BENCHMARK(surfaceText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(cairoText)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK_MAIN();
