// 2,000 lines of 40 characters of DejaVu Sans at 12 pixels, and a page of 70 lines of 110
// characters, queued and rendered on a 1024 x 1024 surface with every glyph already in the atlas;
// beside Cairo's cairo_show_text with the same FreeType face (image surface, its default grey
// antialiasing).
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

// The values index the sets array in lines(), so a new one needs a larger array there as well as
// its own layout.
enum class Set { Lines, Page };

// Builds a set on its first use and returns the cached one afterwards. An empty vector means "not
// built yet". The returned reference stays valid because a filled set is not changed again.
const std::vector<Line>& lines(Set set) {
    static std::vector<Line> sets[2];
    std::vector<Line>& all = sets[int(set)];
    if (!all.empty()) return all;
    const std::string letters = "The quick brown fox jumps over a lazy dog 0123456789 ,.;:!?";
    const size_t count = set == Set::Lines ? kLines : 70, columns = set == Set::Lines ? kColumns : 110;
    for (size_t i = 0; i < count; ++i) {
        Line l;
        for (size_t k = 0; k < columns; ++k)
            l.text += letters[(i * 7 + k * 3) % letters.size()];
        if (set == Set::Lines) {
            l.x = double(i % 4) * 250 + 3.25;
            l.y = double(i / 4 % 70) * 14.5 + 1.5;
        } else {
            l.x = 3.25;
            l.y = double(i) * 14.5 + 1.5;
        }
        all.push_back(std::move(l));
    }
    return all;
}

// Counts bytes, which equals characters because the letters are all ASCII: 80000 for Lines and
// 7700 for Page.
size_t glyphsOf(Set set) {
    size_t n = 0;
    for (const Line& l : lines(set))
        n += l.text.size();
    return n;
}

// The surface's device has range(0) workers (0: one per hardware thread).
void surfaceText(benchmark::State& state, Set set) {
    // Four bytes per pixel. It is declared before draw, so it is destroyed after it.
    std::vector<unsigned char> buffer(kSide * kSide * 4, 0);
    // The options are process-wide defaults, so they are set just before the surface is
    // constructed and reset straight after. Otherwise this run's thread count would carry over to
    // later users of the defaults.
    vx::rk::gpu::setDefaultDeviceOptions({.threads = uint32_t(state.range(0))});
    vx::CDraw draw(kSide, kSide, buffer.data());
    vx::rk::gpu::setDefaultDeviceOptions({});
    draw.setFont("DejaVu Sans", kSize);
    draw.setFillColor({1, 0.9, 0.4, 0.9});
    const auto queue = [&] {
        for (const Line& l : lines(set))
            draw.text(l.text, {l.x, l.y}, {1e6, 1e6}, {0, 0});
    };
    queue();
    draw.render(); // the glyphs enter the atlas
    for (auto _ : state) {
        queue();
        draw.render();
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * glyphsOf(set)));
}

void cairoText(benchmark::State& state, Set set) {
    const auto location = vx::rk::text::FontResolver::instance().resolve("DejaVu Sans");
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face face;
    // The test of location comes first so that an empty result is never dereferenced. FT_New_Face
    // returns nonzero on failure.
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
    // The extents depend on the face and size, so they are read after both are set.
    cairo_font_extents(cr, &extents);
    for (auto _ : state) {
        for (const Line& l : lines(set)) {
            // Cairo places text by its baseline, while l.y is used as the top of the line, so the
            // ascent is added.
            cairo_move_to(cr, l.x, l.y + extents.ascent);
            cairo_show_text(cr, l.text.c_str());
        }
        // Cairo requires a flush before the pixels of an image surface are read directly, so any
        // pending drawing is finished within the timed loop.
        cairo_surface_flush(surface);
        benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    }
    state.SetItemsProcessed(int64_t(state.iterations() * glyphsOf(set)));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    cairo_font_face_destroy(font);
    // The face is released before its library, because FT_Done_FreeType also destroys the faces
    // the library still owns.
    FT_Done_Face(face);
    FT_Done_FreeType(library);
}

} // namespace

// Rendering may run on worker threads, so wall-clock time sets the iteration count, and the CPU
// time reported covers the whole process instead of the calling thread alone. The Cairo runs use
// the same settings to keep the figures comparable.
BENCHMARK_CAPTURE(surfaceText, lines, Set::Lines)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(cairoText, lines, Set::Lines)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(surfaceText, page, Set::Page)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(cairoText, page, Set::Page)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK_MAIN();
