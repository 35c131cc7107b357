// The font of the drawing state, queued texts, the layout of a text in a box and the measurement
// calls built on it, and the list of installed fonts. Texts keep their place in the queue; their
// glyphs are laid out and drawn at render time.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

#include "draw/CDraw_.h"
#include "draw/DrawLimits.h"
#include "draw/TextLayout.h"
#include "text/Face.h"

namespace vx {

// Names without a font are stored too, with a null face, so they are not resolved again for each
// text. The returned pointer survives the adding of other fonts, since map nodes do not move, but
// not the clearing of a full map, so don't keep it across a call for another font.
SurfaceFontMetrics* fontMetrics(const CDraw_& d, const cstr& name, double size) {
    if (!d.textMetrics) d.textMetrics = std::make_shared<TextMetricsCache>();
    TextMetricsCache& cache = *d.textMetrics;
    auto found = cache.last;
    if (found == cache.fonts.end() || found->first.second != size || found->first.first != name) {
        auto key = std::make_pair(std::string(name), size);
        found = cache.fonts.find(key);
        if (found == cache.fonts.end()) {
            // The clear leaves `last` dangling until it is set again below.
            if (cache.fonts.size() >= rk::cMaxTextMetricTables) cache.fonts.clear();
            SurfaceFontMetrics f;
            f.face = rk::text::Face::byName(name);
            f.size = size;
            if (f.face) f.vertical = f.face->verticalMetrics(size);
            found = cache.fonts.emplace(std::move(key), std::move(f)).first;
        }
        cache.last = found;
    }
    return found->second.face ? &found->second : nullptr;
}

bool startWalk(const CDraw_& d, const cstr& s, const cstr& font, double size, const Point2& box,
               const Point2& origin, LineWalk& walk) {
    // The comparisons are negated so that a NaN side is refused as well.
    if (s.empty() || !(box[0] > 0) || !(box[1] > 0)) return false;
    walk.font = fontMetrics(d, font, size);
    if (!walk.font) return false;
    const rk::text::VerticalMetrics& m = walk.font->vertical;
    walk.ascent = m.ascent;
    // At least 1, so that each new line moves down even when the face's metrics add up to zero or
    // less.
    walk.lineHeight = std::max(m.ascent + m.descent + m.leading, 1.0);
    walk.startX = origin[0];
    if (d.textAlign == CDraw::TextAlign::Right)
        walk.startX -= box[0];
    else if (d.textAlign == CDraw::TextAlign::Center)
        walk.startX -= box[0] / 2;
    walk.firstTop = origin[1];
    if (d.textBaseline == CDraw::TextBaseline::Bottom)
        walk.firstTop -= walk.lineHeight;
    else if (d.textBaseline == CDraw::TextBaseline::Middle)
        walk.firstTop -= walk.lineHeight / 2;
    return true;
}

namespace {

std::vector<LaidGlyph> layOut(const CDraw_& d, const cstr& s, const Point2& box, const Point2& origin) {
    return d.layoutText(s, d.fontName, d.fontSize, box, origin);
}

} // namespace

std::vector<LaidGlyph> CDraw_::layoutText(const cstr& s, const cstr& font, double size, const Point2& box,
                                          const Point2& origin) const {
    std::vector<LaidGlyph> glyphs;
    LineWalk walk;
    if (!startWalk(*this, s, font, size, box, origin, walk)) return glyphs;
    // A byte gives at most one glyph, so this is enough room.
    glyphs.reserve(s.size());
    walkLines(
        walk, s, box, [] {}, [](double) {},
        [&](uint64_t index, uint32_t code, double x, double lineTop, const rk::text::GlyphMetrics& m) {
            const GlyphBox b = glyphBox(walk, x, lineTop, m);
            glyphs.push_back({index, code, b.x, b.y, b.width, b.height, m.advance});
        });
    return glyphs;
}

// Both arguments are checked before either is stored, so a refused call leaves the previous font
// in place. The negated size test refuses NaN too.
void CDraw::setFont(const cstr& name, double size) {
    if (name.empty()) throw std::invalid_argument("Font name must not be empty");
    if (!(size > 0)) throw std::invalid_argument("Font size must be greater than zero");
    impl_->fontName = name;
    impl_->fontSize = size;
}

void CDraw::text(const cstr& s, const CPVector<double, 2>& position, const CPVector<double, 2>& box,
                 const CPVector<double, 2>& origin) {
    text(s, position, box, origin, 0);
}

void CDraw::text(const cstr& s, const CPVector<double, 2>& position, const CPVector<double, 2>& box,
                 const CPVector<double, 2>& origin, double rotation) {
    CDraw_& d = *impl_;
    // The origin is an offset in the layout frame and is not transformed.
    d.textItems.emplace_back(s, d.transformPoint(position), box, origin, rotation,
                             d.commandColour(d.fillColour), d.fontName, d.fontSize);
    try {
        d.commands.push_back({kText, {}, {}, 0, {1, 1, 1, 1}, 0, 0, 0, true});
    } catch (...) {
        // The item and its command are queued as a pair; when the command cannot be added, the
        // item must go again.
        d.textItems.pop_back();
        throw;
    }
}

void CDraw::textBounds(const cstr& s, const CPVector<double, 2>& position, const CPVector<double, 2>& box,
                       const CPVector<double, 2>& origin, CPVector<double, 2>& outOrigin,
                       CPVector<double, 2>& outSize) {
    textBounds(s, position, box, origin, outOrigin, outSize, 0);
}

// Turns the corners of the union of the glyph boxes about `origin` and returns the upright box
// around them, in the layout frame, so the position plays no part. With origin (0, 0), a union
// from (0, 0) to (10, 4) turned by a quarter circle spans (-4, 0) to (0, 10), which gives
// outOrigin (-4, 0) and outSize (4, 10).
void CDraw::textBounds(const cstr& s, const CPVector<double, 2>&, const CPVector<double, 2>& box,
                       const CPVector<double, 2>& origin, CPVector<double, 2>& outOrigin,
                       CPVector<double, 2>& outSize, double rotation) {
    const std::vector<LaidGlyph> glyphs = layOut(*impl_, s, box, origin);
    // Without glyphs the bounds below would stay infinite.
    if (glyphs.empty()) {
        outOrigin = origin;
        outSize = {0, 0};
        return;
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    double x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
    for (const LaidGlyph& g : glyphs) {
        x0 = std::min(x0, g.x), y0 = std::min(y0, g.y);
        x1 = std::max(x1, g.x + g.width), y1 = std::max(y1, g.y + g.height);
    }
    const double c = std::cos(rotation), sn = std::sin(rotation), ox = origin[0], oy = origin[1];
    double minX = inf, minY = inf, maxX = -inf, maxY = -inf;
    for (const auto& [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}}) {
        const double tx = ox + (x - ox) * c - (y - oy) * sn, ty = oy + (x - ox) * sn + (y - oy) * c;
        minX = std::min(minX, tx), minY = std::min(minY, ty);
        maxX = std::max(maxX, tx), maxY = std::max(maxY, ty);
    }
    outOrigin = {minX, minY};
    outSize = {maxX - minX, maxY - minY};
}

// `index` is a byte offset into the text, not a count of glyphs. The result is false, with the
// outputs untouched, for a line feed, a character without a glyph or one beyond the last line that
// fits.
bool CDraw::glyphPosition(const cstr& s, const CPVector<double, 2>&, const CPVector<double, 2>& box,
                          const CPVector<double, 2>& origin, unsigned long index,
                          CPVector<double, 2>& outPosition, CPVector<double, 2>& outSize) {
    if (s.empty()) return false;
    for (const LaidGlyph& g : layOut(*impl_, s, box, origin)) {
        if (g.byteIndex != index) continue;
        outPosition = {g.x, g.y};
        outSize = {g.width, g.height};
        return true;
    }
    return false;
}

// Returns the byte offset of the glyph whose box is nearest to the point, which is taken relative
// to the layout origin, or -1 when nothing is laid out. The distance is squared and zero inside a
// box: a point 3 right of a box and level with it scores 9. On a tie the earlier glyph wins.
int32_t CDraw::glyphIndex(const cstr& s, const CPVector<double, 2>&, const CPVector<double, 2>& box,
                          const CPVector<double, 2>& point) {
    if (s.empty()) return -1;
    int32_t best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const LaidGlyph& g : layOut(*impl_, s, box, {0, 0})) {
        const double dx = point[0] - std::clamp(point[0], g.x, g.x + g.width);
        const double dy = point[1] - std::clamp(point[1], g.y, g.y + g.height);
        const double distance = dx * dx + dy * dy;
        if (best < 0 || distance < bestDistance) {
            best = int32_t(g.byteIndex);
            bestDistance = distance;
        }
    }
    return best;
}

void CDraw::lineInfo(const cstr& s, const CPVector<double, 2>&, const CPVector<double, 2>& box,
                     const CPVector<double, 2>& origin, CVector<unsigned long>& counts,
                     CVector<CPVector<double, 2>>& starts) {
    counts.clear();
    starts.clear();
    LineWalk walk;
    if (!startWalk(*impl_, s, impl_->fontName, impl_->fontSize, box, origin, walk)) return;
    if (walk.firstTop <= box[1]) starts.push_back({walk.startX, walk.firstTop});
    unsigned long counter = 0;
    walkLines(
        walk, s, box,
        [&] {
            counts.push_back(counter);
            counter = 0;
        },
        [&](double lineTop) {
            starts.push_back({walk.startX, lineTop});
        },
        [&](uint64_t, uint32_t, double, double, const rk::text::GlyphMetrics&) { ++counter; });
    // The last line ends with the text, not with a line feed or wrap, so its count is still
    // pending here.
    if (starts.size() > counts.size()) counts.push_back(counter);
    if (starts.size() > counts.size()) starts.resize(counts.size());
}

// Gives one advance per byte, so `advances[i]` belongs to `s[i]`; a byte without a glyph gets 0 to
// keep the two aligned. The list stays empty when the font name has no face.
void CDraw::measureGlyphAdvances(const cstr& s, CVector<double>& advances) {
    advances.clear();
    if (s.empty()) return;
    SurfaceFontMetrics* font = fontMetrics(*impl_, impl_->fontName, impl_->fontSize);
    if (!font) return;
    advances.reserve(s.size());
    for (const char c : s) {
        const rk::text::GlyphMetrics* m = nullptr;
        // The cast keeps codes above 127 from turning into negative indexes where char is signed.
        advances.push_back(font->lookup(static_cast<unsigned char>(c), m) == 0 ? 0.0 : m->advance);
    }
}

// Families keep the resolver's order. With styles, each family is followed by its sorted "family
// style" names, such as "Sans", "Sans Bold", "Sans Italic"; faces sharing a name are listed once.
CVector<cstr> CDraw::getFonts(bool withStyles) {
    const rk::text::FontResolver& fonts = rk::text::FontResolver::instance();
    std::map<std::string, std::vector<std::string>> styles;
    if (withStyles)
        for (const rk::text::InstalledFace& face : fonts.faces()) {
            if (face.family.empty() || face.style.empty()) continue;
            std::vector<std::string>& list = styles[face.family];
            std::string entry = face.family + " " + face.style;
            if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
        }
    CVector<cstr> out;
    for (const std::string& family : fonts.families()) {
        out.push_back(family);
        auto found = styles.find(family);
        if (found == styles.end()) continue;
        std::sort(found->second.begin(), found->second.end());
        for (const std::string& entry : found->second)
            out.push_back(entry);
    }
    return out;
}

} // namespace vx
