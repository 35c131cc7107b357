// Helpers of the text tests: a font's metrics read from its file with FreeType directly, beside the
// library's own face, and small vector shorthands.
#pragma once

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <algorithm>
#include <string>

#include "text/FontResolver.h"
#include "vx/CDraw.h"

namespace vx::test {

// The font family the text tests draw with.
constexpr const char* cFamily = "DejaVu Sans";

// Unhinted metrics of one face at one size, in pixels, y up from the baseline for glyph bounds.
class FontReference {
public:
    struct Glyph {
        bool present = false;
        double advance = 0, xMin = 0, yMin = 0, xMax = 0, yMax = 0;
        double width() const { return xMax - xMin; }
        double height() const { return yMax - yMin; }
    };

    FontReference(const std::string& family, double size) : size_(size) {
        const auto location = rk::text::FontResolver::instance().resolve(family);
        EXPECT_TRUE(location) << family;
        FT_Init_FreeType(&library_);
        if (location) FT_New_Face(library_, location->file.c_str(), location->index, &face_);
        EXPECT_TRUE(face_);
    }
    ~FontReference() {
        if (face_) FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    FontReference(const FontReference&) = delete;
    FontReference& operator=(const FontReference&) = delete;

    double scale() const { return size_ / face_->units_per_EM; }
    double ascent() const { return face_->ascender * scale(); }
    double descent() const { return -face_->descender * scale(); }
    // Ascent, descent and the face's line gap (never negative), at least one pixel.
    double lineHeight() const {
        return std::max(std::max(ascent() + descent(), face_->height * scale()), 1.0);
    }

    Glyph glyph(unsigned char code) const {
        Glyph g;
        const FT_UInt index = FT_Get_Char_Index(face_, code);
        if (index == 0 || FT_Load_Glyph(face_, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return g;
        g.present = true;
        g.advance = face_->glyph->metrics.horiAdvance * scale();
        if (face_->glyph->outline.n_points > 0) {
            FT_BBox box;
            FT_Outline_Get_BBox(&face_->glyph->outline, &box);
            g.xMin = box.xMin * scale(), g.yMin = box.yMin * scale();
            g.xMax = box.xMax * scale(), g.yMax = box.yMax * scale();
        }
        return g;
    }
    // The layout frame's top-left corner of a glyph placed at pen x on a line whose top is `top`.
    CPVector<double, 2> corner(unsigned char code, double penX, double top) const {
        const Glyph g = glyph(code);
        return {penX + g.xMin, top + ascent() - g.yMax};
    }

private:
    double size_;
    FT_Library library_{};
    FT_Face face_{};
};

using P2 = CPVector<double, 2>;

} // namespace vx::test
