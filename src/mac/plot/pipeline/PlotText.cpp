/*
 * Measures text and draws it as small coloured squares in a vertex list, so labels need no
 * texture. Text is split at line feeds, each line is shaped with the plot's face and rasterised to
 * a trimmed coverage bitmap, and each pixel with enough coverage becomes two triangles. When a
 * line yields no bitmap, a built-in font of 5 by 7 dots is drawn instead. The measuring side makes
 * a similar choice, falling back to the dot font's spacing when shaping fails.
 */
#include "plot/pipeline/PlotText.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "text/Face.h"
#include "text/LineShaper.h"

namespace vx::rk::detail {
namespace {

constexpr const char* cPlotFont = "Helvetica Neue";
// Pixels of coverage below this are not drawn.
constexpr uint8_t cMinCoverage = 9;

// Rows run from top to bottom. In each, bit 4 is the leftmost of the five columns and bit 0 the
// rightmost, as drawFallbackText reads them.
struct GlyphRows {
    char c;
    std::array<uint8_t, 7> rows;
};

constexpr std::array<uint8_t, 7> cBoxGlyph{0x1f, 0x11, 0x15, 0x15, 0x15, 0x11, 0x1f};

// Each character must lie between space and Z, because the table below is indexed by its distance
// from space. Lower case needs no entry, as lookups convert it first.
constexpr GlyphRows cDotGlyphs[] = {
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, {'%', {0x19, 0x19, 0x02, 0x04, 0x08, 0x13, 0x13}},
    {'+', {0x00, 0x04, 0x04, 0x1f, 0x04, 0x04, 0x00}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0c, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}}, {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
    {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}}, {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'3', {0x1e, 0x01, 0x01, 0x0e, 0x01, 0x01, 0x1e}}, {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {'5', {0x1f, 0x10, 0x10, 0x1e, 0x01, 0x01, 0x1e}}, {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
    {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}}, {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
    {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}}, {':', {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00}},
    {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}}, {'B', {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e}},
    {'C', {0x0f, 0x10, 0x10, 0x10, 0x10, 0x10, 0x0f}}, {'D', {0x1e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1e}},
    {'E', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f}}, {'F', {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10}},
    {'G', {0x0f, 0x10, 0x10, 0x13, 0x11, 0x11, 0x0f}}, {'H', {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'I', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x1f}}, {'J', {0x01, 0x01, 0x01, 0x01, 0x11, 0x11, 0x0e}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f}},
    {'M', {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}}, {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
    {'Q', {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d}}, {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
    {'S', {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e}}, {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a}}, {'X', {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x0a, 0x04, 0x04, 0x04, 0x04}}, {'Z', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f}},
};

// Codes 0 to 58 (space to Z); the codes without a row of their own hold the box glyph.
constexpr size_t cDotFontRows = 59;
// Built at compile time: every slot starts as the box, then the known glyphs overwrite theirs. 'A'
// (65) goes to slot 65 - 32 = 33.
constexpr auto cDotFont = [] {
    std::array<std::array<uint8_t, 7>, cDotFontRows> font{};
    for (auto& rows : font)
        rows = cBoxGlyph;
    for (const GlyphRows& glyph : cDotGlyphs)
        font[size_t(glyph.c - ' ')] = glyph.rows;
    return font;
}();

constexpr char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The plot's face, resolved once per process.
const text::Face* plotFace() {
    // The static keeps the face alive, so the raw pointer stays valid for callers. A null result
    // is kept too, and the lookup is not tried again.
    static const std::shared_ptr<const text::Face> face = text::Face::byName(cPlotFont);
    return face.get();
}

// The lines of a text: split at line feeds, a trailing line feed giving a last, empty line.
template <class F> void forEachLine(std::string_view text, F&& f) {
    // An empty text still gives one call with an empty line, and "a\n" gives "a" and then an empty
    // line.
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        f(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // Must return before start is advanced: npos + 1 wraps to 0 and the loop would begin
        // again.
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

void addSquare(VertexList& vertices, uint32_t width, uint32_t height, float left, float top, float right,
               float bottom, std::array<float, 4> color) {
    addTriangle(vertices, width, height, left, top, right, top, right, bottom, color);
    addTriangle(vertices, width, height, left, top, right, bottom, left, bottom, color);
}

} // namespace

// Expects a single line, as textWidth passes it. Gives nothing when the face is absent or shaping
// fails, which callers must tell apart from a width of 0.
std::optional<TextLine> makeTextLine(std::string_view text, float size) {
    const text::Face* face = plotFace();
    if (!face) return std::nullopt;
    const std::optional<text::ShapedLine> line = text::shapeLine(*face, textPointSize(size), text);
    if (!line) return std::nullopt;
    return TextLine{line->width, line->metrics.ascent, line->metrics.descent, line->metrics.leading};
}

// Draws the line into a padded bitmap, finds the box around its ink and returns that box with a
// small margin. An empty raster can mean empty text, no face, failed shaping or no ink at all, and
// the caller cannot tell which.
TextRaster rasterizeTextLine(std::string_view text, float size) {
    if (text.empty()) return {};
    const text::Face* face = plotFace();
    if (!face) return {};
    const double points = textPointSize(size);
    const std::optional<text::ShapedLine> line = text::shapeLine(*face, points, text);
    if (!line) return {};
    // Room on each side for ink that reaches outside the measured box. At 12 points this is 9
    // pixels; at 10 points 7.5 rounds up to 8, which is also the minimum.
    const double pad = std::max(std::ceil(points * 0.75), 8.0);
    const text::VerticalMetrics& m = line->metrics;
    // With pad 9 and a width of 30.2 the bitmap is 18 + 31 = 49 pixels wide.
    const int64_t bw = std::max<int64_t>(int64_t(2 * pad + std::ceil(line->width)), 1);
    const int64_t bh = std::max<int64_t>(int64_t(2 * pad + std::ceil(m.ascent + m.descent + m.leading)), 1);
    std::vector<uint8_t> bitmap(size_t(bw * bh), 0);
    const text::CoverageBitmap target{bitmap.data(), uint32_t(bw), uint32_t(bh), size_t(bw)};
    text::drawLine(*face, points, *line, pad, pad + m.descent, target);
    // The bounds start inside out, so the first inked pixel sets all four, and maxX still at -1
    // means there was no ink.
    int64_t minX = bw, minY = bh, maxX = -1, maxY = -1;
    for (int64_t y = 0; y < bh; ++y)
        for (int64_t x = 0; x < bw; ++x)
            if (bitmap[size_t(y * bw + x)]) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    if (maxX < 0) return {};
    // Widens the box by one pixel on each side without leaving the bitmap: minX 9 gives 8, while
    // minX 0 stays 0.
    const int64_t x0 = std::max<int64_t>(minX, 1) - 1;
    const int64_t y0 = std::max<int64_t>(minY, 1) - 1;
    const int64_t x1 = std::min(maxX + 1, bw - 1);
    const int64_t y1 = std::min(maxY + 1, bh - 1);
    TextRaster raster;
    raster.width = int32_t(x1 - x0 + 1);
    raster.height = int32_t(y1 - y0 + 1);
    // Takes the padding off again, so drawText can add its own x. With x0 8 and pad 9 the offset
    // is -1. No vertical offset is stored: the first kept row is drawn at the top of the line.
    raster.offsetX = float(double(x0) - pad);
    raster.coverage.reserve(size_t(raster.width) * size_t(raster.height));
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x)
            raster.coverage.push_back(bitmap[size_t(y * bw + x)]);
    return raster;
}

// Here x is the left of the text and y the top of its first line. A covered pixel costs six
// vertices, so long or large text grows the list quickly.
void drawText(VertexList& vertices, std::string_view text, uint32_t width, uint32_t height, float x, float y,
              float size, std::array<float, 4> color) {
    const float hl = lineHeight(size);
    float top = y;
    forEachLine(text, [&](std::string_view line) {
        const TextRaster raster = rasterizeTextLine(line, size);
        // A line of spaces also arrives here, since it leaves no ink; the fallback then draws
        // nothing, as its space glyph is blank.
        if (raster.coverage.empty() && !line.empty()) {
            drawFallbackText(vertices, line, width, height, x, top, size, color);
        } else {
            for (int32_t i = 0; i < raster.height; ++i)
                for (int32_t j = 0; j < raster.width; ++j) {
                    const uint8_t b = raster.coverage[size_t(i) * size_t(raster.width) + size_t(j)];
                    if (b < cMinCoverage) continue;
                    // Squares are one pixel wide and start at x plus the offset, so a fractional x
                    // shifts the whole raster off the pixel grid.
                    const float left = x + raster.offsetX + float(j);
                    const float pixelTop = top + float(i);
                    // Coverage scales only the alpha: a colour alpha of 0.5 with coverage 51 gives
                    // 0.1.
                    addSquare(vertices, width, height, left, pixelTop, left + 1, pixelTop + 1,
                              {color[0], color[1], color[2], color[3] * float(b) / 255.0f});
                }
        }
        // Advances for empty lines too, so a blank line keeps its height.
        top += hl;
    });
}

std::array<uint8_t, 7> fallbackGlyph(char c) {
    // The signed cast makes bytes from 0x80 up negative whether or not char is signed, so they
    // fail the range test and give the box. 'a' becomes 'A' and then 33. A UTF-8 character of two
    // bytes shows as two boxes.
    const int code = int(static_cast<signed char>(asciiUpper(c))) - ' ';
    return code >= 0 && code < int(cDotFontRows) ? cDotFont[size_t(code)] : cBoxGlyph;
}

void drawFallbackText(VertexList& vertices, std::string_view text, uint32_t width, uint32_t height, float x,
                      float y, float cell, std::array<float, 4> color) {
    float penX = x, penY = y;
    for (char c : text) {
        // Matters only to direct callers, as drawText passes lines that are already split.
        if (c == '\n') {
            penX = x;
            penY += 8 * cell;
            continue;
        }
        const std::array<uint8_t, 7> rows = fallbackGlyph(c);
        for (int r = 0; r < 7; ++r)
            for (int k = 0; k < 5; ++k)
                if (rows[size_t(r)] & (1u << (4 - k)))
                    addSquare(vertices, width, height, penX + float(k) * cell, penY + float(r) * cell,
                              penX + float(k + 1) * cell, penY + float(r + 1) * cell, color);
        penX += 6 * cell;
    }
}

// Gives the width of the widest line, or 0 for empty text.
float textWidth(std::string_view text, float size) {
    float widest = 0;
    forEachLine(text, [&](std::string_view line) {
        if (line.empty()) return;
        const std::optional<TextLine> laid = makeTextLine(line, size);
        // The fallback counts bytes at 6 cells each, matching the pen advance in drawFallbackText:
        // four bytes at size 2 give 48, the gap after the last one included.
        const float w = laid ? float(std::ceil(laid->width)) : size * 6 * float(line.size());
        widest = std::max(widest, w);
    });
    return widest;
}

} // namespace vx::rk::detail
