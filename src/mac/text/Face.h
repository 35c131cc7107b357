#pragma once
// One installed font face over FreeType: glyph lookup, metrics scaled in double from font units (no
// hinting, no rounding to whole pixels; a size in points is a size in pixels) and coverage
// rasterisation of a glyph's outline at any sub-pixel position.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "text/FontResolver.h"

struct hb_font_t;

namespace vx::rk::text {

// An 8-bit coverage image, rows top first, `pitch` bytes a row.
struct CoverageBitmap {
    uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    size_t pitch = 0;
};

struct VerticalMetrics {
    double ascent = 0;  // above the baseline, positive
    double descent = 0; // below the baseline, positive
    double leading = 0;
};

// The glyph's advance and the exact bounds of its outline, y up from the baseline.
struct GlyphMetrics {
    double advance = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

class Face {
public:
    // The face at `location`, opened once per process; null when FreeType cannot read it.
    static std::shared_ptr<const Face> open(const FontLocation& location);
    // The face a font name stands for (FontResolver), or null.
    static std::shared_ptr<const Face> byName(std::string_view name);

    ~Face();
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    const FontLocation& location() const noexcept;
    const std::string& familyName() const noexcept;
    const std::string& styleName() const noexcept;
    double unitsPerEm() const noexcept;

    // Glyph of a character code, 0 when the face has none.
    uint32_t glyphIndex(uint32_t code) const;
    VerticalMetrics verticalMetrics(double size) const;
    // Zeros for a glyph the face cannot load.
    GlyphMetrics glyphMetrics(uint32_t glyph, double size) const;
    // Draws the glyph in white over `target` (coverage composited source-over), its origin at
    // (originX, originY) pixels from the bitmap's bottom-left corner, y up. Parts outside are cut.
    void drawGlyph(uint32_t glyph, double size, double originX, double originY,
                   const CoverageBitmap& target) const;

    // The HarfBuzz font of this face, scaled to font units; owned by the face.
    hb_font_t* harfBuzzFont() const;

    struct State;

private:
    explicit Face(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

} // namespace vx::rk::text
