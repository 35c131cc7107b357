// The walk of a text through the lines of a box, shared by the layout, the measurement calls and the
// text vertices, and the memo of font metrics it reads.
#pragma once

#include <array>
#include <bitset>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "draw/CDraw_.h"
#include "text/Face.h"

namespace vx {

// The face of a font name at one size with the metrics of its 256 character codes, read once.
struct SurfaceFontMetrics {
    std::shared_ptr<const rk::text::Face> face; // null: the name has no font
    double size = 0;
    rk::text::VerticalMetrics vertical;
    std::array<uint32_t, 256> glyph{}; // glyph index of each code, 0 for none
    std::array<rk::text::GlyphMetrics, 256> metrics{};
    std::bitset<256> known;

    // The glyph of `code` (0 for none) and its metrics.
    uint32_t lookup(unsigned char code, const rk::text::GlyphMetrics*& m) {
        if (!known[code]) {
            glyph[code] = face->glyphIndex(code);
            if (glyph[code] != 0) metrics[code] = face->glyphMetrics(glyph[code], size);
            known[code] = true;
        }
        m = &metrics[code];
        return glyph[code];
    }
};

struct TextMetricsCache {
    using Fonts = std::map<std::pair<std::string, double>, SurfaceFontMetrics>;
    Fonts fonts;
    Fonts::iterator last = fonts.end(); // the entry found last: a run of texts in one font
};

// The font `name` at `size`, from the surface's memo; null when the name has no font.
SurfaceFontMetrics* fontMetrics(const CDraw_& d, const cstr& name, double size);

// A walk's font and where its lines start.
struct LineWalk {
    SurfaceFontMetrics* font;
    double lineHeight;
    double ascent;
    double startX;
    double firstTop;
};

// False when nothing of the text can be laid out: empty text or box, or a name without a font.
bool startWalk(const CDraw_& d, const cstr& s, const cstr& font, double size, const Point2& box,
               const Point2& origin, LineWalk& walk);

// `lineEnd()` is told when a line feed or a wrap ends a line, `lineStart(top)` of every line after the
// first that fits the box, before its first glyph, and `glyph(index, code, x, top, metrics)` of every
// character with a glyph.
template <class LineEnd, class LineStart, class Glyph>
void walkLines(const LineWalk& w, const cstr& s, const Point2& box, LineEnd&& lineEnd, LineStart&& lineStart,
               Glyph&& glyph) {
    constexpr unsigned char lineFeed = 10;
    double x = w.startX, lineTop = w.firstTop;
    // A new line below the current one; false when it passes the box's bottom.
    const auto advanceLine = [&] {
        lineEnd();
        lineTop += w.lineHeight;
        x = w.startX;
        if (lineTop + w.lineHeight > box[1]) return false;
        lineStart(lineTop);
        return true;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char code = static_cast<unsigned char>(s[i]);
        if (code == lineFeed) {
            if (!advanceLine()) return;
            continue;
        }
        const rk::text::GlyphMetrics* m = nullptr;
        if (w.font->lookup(code, m) == 0) continue;
        if (x > w.startX && x + m->advance > box[0] && !advanceLine()) return;
        glyph(uint64_t(i), uint32_t(code), x, lineTop, *m);
        x += m->advance;
    }
}

// The top-left corner and size of a laid glyph's box, from the pen's x, the line's top and the
// glyph's metrics.
struct GlyphBox {
    double x, y, width, height;
};
inline GlyphBox glyphBox(const LineWalk& w, double x, double lineTop, const rk::text::GlyphMetrics& m) {
    const double width = std::max(m.width, 0.0), height = std::max(m.height, 0.0);
    return {x + m.x, lineTop + w.ascent - m.y - height, width, height};
}

} // namespace vx
