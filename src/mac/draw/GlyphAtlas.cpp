// The glyph atlas of a surface: each glyph, once seen, is rasterised into a cell of the 2048 x 2048
// coverage image (shelf packing, never evicted), and queued texts become six vertices per glyph.
#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

#include "draw/CDraw_.h"
#include "draw/DrawLimits.h"
#include "draw/DrawProgram.h"
#include "draw/TextLayout.h"
#include "text/Face.h"

namespace vx {

namespace {

// size x 64, rounded half away from zero, saturated at the ends of the 32-bit range.
int32_t sizeKey(double size) {
    const double scaled = std::round(size * 64);
    if (!(scaled > double(INT32_MIN))) return INT32_MIN;
    if (!(scaled < double(INT32_MAX))) return INT32_MAX;
    return int32_t(scaled);
}

float atlasCoordinate(double pixels) {
    return float(pixels / double(rk::cAtlasSide));
}

} // namespace

size_t GlyphKeyHash::operator()(const GlyphKey& k) const noexcept {
    return std::hash<std::string>{}(k.fontName) ^ (size_t(uint32_t(k.size)) << 1) ^
           (size_t(k.character) << 2);
}

GlyphEntry CDraw_::lookupGlyph(const cstr& font, uint32_t character, double size) {
    GlyphKey key{font, sizeKey(size), character};
    if (auto hit = glyphCache.find(key); hit != glyphCache.end()) return hit->second;
    const std::shared_ptr<const rk::text::Face> face = rk::text::Face::byName(font);
    if (!face) throw std::runtime_error("Failed to create CTFont for glyph");
    GlyphEntry entry;
    const uint32_t glyph = face->glyphIndex(character);
    if (glyph != 0) {
        const rk::text::GlyphMetrics m = face->glyphMetrics(glyph, size);
        entry.advance = m.advance;
        entry.x = m.x;
        entry.y = m.y;
        entry.width = std::max(m.width, 0.0);
        entry.height = std::max(m.height, 0.0);
    }
    if (entry.width > 0 && entry.height > 0) {
        constexpr uint64_t side = rk::cAtlasSide;
        // A cell wider or taller than the atlas (or not finite) can never be placed.
        if (!(entry.width <= double(side - 2)) || !(entry.height <= double(side - 2)))
            throw std::runtime_error("Glyph atlas is full");
        const uint64_t cw = uint64_t(std::ceil(entry.width)) + 2, ch = uint64_t(std::ceil(entry.height)) + 2;
        if (atlasCursorX + cw > side) {
            atlasCursorX = 0;
            atlasShelfTop += atlasShelfHeight;
            atlasShelfHeight = 0;
        }
        if (atlasShelfTop + ch > side) throw std::runtime_error("Glyph atlas is full");
        const uint64_t cx = atlasCursorX, cy = atlasShelfTop;
        atlasCursorX += cw;
        atlasShelfHeight = std::max(atlasShelfHeight, ch);
        // The cell is still zero: the glyph is drawn into it in place, its ink box from (1, 1) of the
        // cell's top-left corner, so the texture window below holds exactly the ink.
        const rk::text::CoverageBitmap cell{atlasPixels.data() + cy * side + cx, uint32_t(cw), uint32_t(ch),
                                            size_t(side)};
        face->drawGlyph(glyph, size, 1 - entry.x, 1 + std::ceil(entry.height) - entry.height - entry.y, cell);
        entry.uMin = atlasCoordinate(double(cx + 1));
        entry.vMin = atlasCoordinate(double(cy + 1));
        entry.uMax = atlasCoordinate(double(cx + 1) + entry.width);
        entry.vMax = atlasCoordinate(double(cy + 1) + entry.height);
        atlasDirty = true;
    }
    glyphCache.emplace(std::move(key), entry);
    return entry;
}

bool CDraw_::buildTextVertices() {
    textVertexBytes = 0;
    textVertexCounts.clear();
    uint64_t bytes = 0;
    for (const TextItem& item : textItems)
        bytes += item.text.size();
    // Room for six vertices per byte, up to a bound: a long text that lays out few glyphs reserves
    // no more than that. The buffer is asked for with the first glyph, and grows as glyphs come.
    const uint64_t reserve = std::min(bytes, rk::cTextVertexReserveBytes) * 6 * sizeof(rk::TextVertex);
    uint8_t* vertices = nullptr;
    uint64_t used = 0, capacity = 0;
    bool failed = false; // no buffer: the texts are still laid out, for the glyph cache's errors
    textVertexCounts.reserve(textItems.size());
    // The entries of the font of the items just built, by character code: a run of texts in one font
    // finds each glyph in the cache once.
    struct FontGlyphs {
        cstr font;
        int32_t size = 0;
        std::array<GlyphEntry, 256> entry;
        std::bitset<256> known;
    };
    auto memo = std::make_unique<FontGlyphs>();
    for (const TextItem& item : textItems) {
        const uint64_t before = used;
        LineWalk walk;
        if (item.colour[3] > 0 &&
            startWalk(*this, item.text, item.fontName, item.fontSize, item.box, item.origin, walk)) {
            const double px = item.position[0] + item.origin[0], py = item.position[1] + item.origin[1];
            const double c = std::cos(item.rotation), s = std::sin(item.rotation);
            const rk::float4 colour{
                float(std::clamp(item.colour[0], 0.0, 1.0)), float(std::clamp(item.colour[1], 0.0, 1.0)),
                float(std::clamp(item.colour[2], 0.0, 1.0)), float(std::clamp(item.colour[3], 0.0, 1.0))};
            const auto turned = [&](double x, double y) {
                return rk::float2{float(px + (x - px) * c - (y - py) * s),
                                  float(py + (x - px) * s + (y - py) * c)};
            };
            if (memo->size != sizeKey(item.fontSize) || memo->font != item.fontName) {
                memo->font = item.fontName;
                memo->size = sizeKey(item.fontSize);
                memo->known.reset();
            }
            walkLines(
                walk, item.text, item.box, [] {}, [](double) {},
                [&](uint64_t, uint32_t code, double x, double lineTop, const rk::text::GlyphMetrics& m) {
                    if (!memo->known[code]) {
                        memo->entry[code] = lookupGlyph(item.fontName, code, item.fontSize);
                        memo->known[code] = true;
                    }
                    const GlyphEntry& e = memo->entry[code];
                    if (!(e.width > 0 && e.height > 0)) return;
                    constexpr uint64_t quadBytes = 6 * sizeof(rk::TextVertex);
                    if (used + quadBytes > capacity && !failed) {
                        vertices = textVertexRoom(used, std::max(used + quadBytes, reserve), capacity);
                        failed = !vertices;
                    }
                    if (!failed) {
                        const GlyphBox b = glyphBox(walk, x, lineTop, m);
                        const double x0 = item.position[0] + b.x, y0 = item.position[1] + b.y;
                        const double x1 = x0 + b.width, y1 = y0 + b.height;
                        const rk::float2 p00 = turned(x0, y0), p10 = turned(x1, y0), p01 = turned(x0, y1),
                                         p11 = turned(x1, y1);
                        rk::TextVertex* quad = reinterpret_cast<rk::TextVertex*>(vertices + used);
                        quad[0] = {p00, {e.uMin, e.vMin}, colour};
                        quad[1] = {p10, {e.uMax, e.vMin}, colour};
                        quad[2] = {p01, {e.uMin, e.vMax}, colour};
                        quad[3] = quad[2];
                        quad[4] = quad[1];
                        quad[5] = {p11, {e.uMax, e.vMax}, colour};
                    }
                    used += quadBytes;
                });
        }
        textVertexCounts.push_back((used - before) / sizeof(rk::TextVertex));
    }
    textVertexBytes = failed ? 0 : used;
    return !failed;
}

} // namespace vx
