// Reference text raster for plot_golden.py, written apart from the library: one line of text shaped
// by HarfBuzz (default features) in the face "Helvetica Neue" resolves to (DejaVu Sans, regular,
// upright), laid out unhinted in font units scaled to pixels, and rendered by FreeType's grey
// rasteriser into a padded bitmap, glyph by glyph, white over black, then cropped to the ink with a
// one-pixel margin.
//
// Input, one request a line: the text size (a float), a tab, then the text. Output, one line per
// request: points, typographic width, ascent, descent, leading, raster width, height, offsetX, then the
// raster's coverage bytes row by row. An empty raster gives width and height 0.
//
//     c++ -std=c++20 -O1 plot_text.cpp $(pkg-config --cflags --libs freetype2 harfbuzz fontconfig)

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* cFamily = "DejaVu Sans";

std::string resolveFont() {
    FcInit();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(cFamily));
    FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string file;
    FcChar8* family = nullptr;
    FcChar8* path = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
        std::string(reinterpret_cast<char*>(family)) == cFamily &&
        FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
        file = reinterpret_cast<char*>(path);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return file;
}

struct Font {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr;
};

struct Result {
    double points = 0, width = 0, ascent = 0, descent = 0, leading = 0;
    int rw = 0, rh = 0;
    double offsetX = 0;
    std::vector<int> coverage;
};

// One glyph's outline at `scale` pixels per font unit with its origin at (ox, oy), y up from the
// bitmap's bottom row, composited over the bitmap as white of the rendered coverage.
void drawGlyph(const Font& font, unsigned glyph, double scale, double ox, double oy, int bw, int bh,
               std::vector<double>& alpha) {
    if (FT_Load_Glyph(font.face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) return;
    if (font.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return;
    FT_Outline* outline = &font.face->glyph->outline;
    if (outline->n_points == 0) return;
    for (int i = 0; i < outline->n_points; ++i) {
        outline->points[i].x = FT_Pos(std::llround((outline->points[i].x * scale + ox) * 64));
        outline->points[i].y = FT_Pos(std::llround((outline->points[i].y * scale + oy) * 64));
    }
    std::vector<unsigned char> cells(size_t(bw) * size_t(bh), 0);
    FT_Bitmap bitmap{};
    bitmap.rows = unsigned(bh);
    bitmap.width = unsigned(bw);
    bitmap.pitch = bw;
    bitmap.buffer = cells.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Outline_Get_Bitmap(font.library, outline, &bitmap);
    for (size_t i = 0; i < cells.size(); ++i) {
        const double a = cells[i] / 255.0;
        alpha[i] = a + alpha[i] * (1 - a);
    }
}

Result render(const Font& font, float size, const std::string& text) {
    Result r;
    r.points = double(std::max(10.0f * size, 6.0f));
    const double units = font.face->units_per_EM;
    const double scale = r.points / units;
    r.ascent = font.face->ascender * scale;
    r.descent = -font.face->descender * scale;
    r.leading = std::max(0.0, (font.face->height - font.face->ascender + font.face->descender) * scale);
    hb_buffer_t* buffer = hb_buffer_create();
    hb_buffer_add_utf8(buffer, text.data(), int(text.size()), 0, int(text.size()));
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font.shaper, buffer, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
    for (unsigned i = 0; i < n; ++i)
        r.width += pos[i].x_advance * scale;
    if (!text.empty()) {
        const double pad = std::max(std::ceil(r.points * 0.75), 8.0);
        const int bw = std::max(int(2 * pad + std::ceil(r.width)), 1);
        const int bh = std::max(int(2 * pad + std::ceil(r.ascent + r.descent + r.leading)), 1);
        std::vector<double> alpha(size_t(bw) * size_t(bh), 0.0);
        double pen = 0;
        for (unsigned i = 0; i < n; ++i) {
            drawGlyph(font, info[i].codepoint, scale, pad + pen + pos[i].x_offset * scale,
                      pad + r.descent + pos[i].y_offset * scale, bw, bh, alpha);
            pen += pos[i].x_advance * scale;
        }
        std::vector<int> bytes(alpha.size());
        int minX = bw, minY = bh, maxX = -1, maxY = -1;
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                const int b = int(std::lround(alpha[size_t(y) * bw + x] * 255));
                bytes[size_t(y) * bw + x] = b;
                if (b) {
                    minX = std::min(minX, x), maxX = std::max(maxX, x);
                    minY = std::min(minY, y), maxY = std::max(maxY, y);
                }
            }
        if (maxX >= 0) {
            const int x0 = std::max(minX, 1) - 1, y0 = std::max(minY, 1) - 1;
            const int x1 = std::min(maxX + 1, bw - 1), y1 = std::min(maxY + 1, bh - 1);
            r.rw = x1 - x0 + 1;
            r.rh = y1 - y0 + 1;
            r.offsetX = x0 - pad;
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                    r.coverage.push_back(bytes[size_t(y) * bw + x]);
        }
    }
    hb_buffer_destroy(buffer);
    return r;
}

} // namespace

int main() {
    const std::string file = resolveFont();
    Font font;
    if (file.empty() || FT_Init_FreeType(&font.library) ||
        FT_New_Face(font.library, file.c_str(), 0, &font.face)) {
        std::fprintf(stderr, "plot_text: no face for %s\n", cFamily);
        return 1;
    }
    hb_blob_t* blob = hb_blob_create_from_file(file.c_str());
    hb_face_t* hbFace = hb_face_create(blob, 0);
    font.shaper = hb_font_create(hbFace);
    hb_font_set_scale(font.shaper, int(font.face->units_per_EM), int(font.face->units_per_EM));
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t tab = line.find('\t');
        const float size = std::strtof(line.substr(0, tab).c_str(), nullptr);
        const Result r = render(font, size, tab == std::string::npos ? "" : line.substr(tab + 1));
        std::printf("%.17g %.17g %.17g %.17g %.17g %d %d %.17g", r.points, r.width, r.ascent, r.descent,
                    r.leading, r.rw, r.rh, r.offsetX);
        for (int b : r.coverage)
            std::printf(" %d", b);
        std::printf("\n");
        std::fflush(stdout);
    }
    hb_font_destroy(font.shaper);
    hb_face_destroy(hbFace);
    hb_blob_destroy(blob);
    FT_Done_Face(font.face);
    FT_Done_FreeType(font.library);
}
