/*
 * Opens font faces through FreeType, keeps them for the life of the process, and measures and
 * draws their glyphs. Glyphs are loaded in font units and scaled in double, so measuring and
 * drawing share the same unrounded geometry. Loading a glyph overwrites the face's single glyph
 * slot, so methods that load one hold the face's mutex until they have finished reading it. The
 * HarfBuzz font is built from the same file on first request.
 */
#include "text/Face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace vx::rk::text {
namespace {

// Outline points further out than this (pixels) are beyond what the rasteriser's fixed point holds.
constexpr double cMaxGlyphCoordinate = 1 << 22;

// Unscaled loading delivers outlines and metrics in font units; each caller multiplies by size /
// units_per_EM.
constexpr FT_Int32 cLoadFlags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

// Receives the covered runs of one scanline from FreeType. Its y counts up from the bottom while
// rows are stored top first: in a bitmap 10 high, y = 0 is row 9. Coverage 128 over an existing
// 128 gives 128 + 64 = 192, and the sum cannot pass 255.
void compositeSpans(int y, int count, const FT_Span* spans, void* user) {
    const auto& target = *static_cast<const CoverageBitmap*>(user);
    if (y < 0 || uint32_t(y) >= target.height) return;
    uint8_t* row = target.pixels + size_t(target.height - 1 - uint32_t(y)) * target.pitch;
    for (int i = 0; i < count; ++i) {
        const unsigned coverage = spans[i].coverage;
        const int start = std::max(0, int(spans[i].x));
        const int end = std::min(int(target.width), int(spans[i].x) + int(spans[i].len));
        for (int x = start; x < end; ++x)
            row[x] = uint8_t(coverage + (row[x] * (255 - coverage) + 127) / 255);
    }
}

} // namespace

// Each face has its own FreeType library, so the mutex here guards both and different faces do not
// block each other.
struct Face::State {
    FontLocation location;
    std::string family;
    std::string style;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    mutable std::mutex mutex; // FreeType objects are not shared between threads
    mutable std::once_flag harfBuzzOnce;
    mutable hb_font_t* harfBuzz = nullptr;

    // The face must go before the library, because FT_Done_FreeType also destroys the faces still
    // open in it.
    ~State() {
        if (harfBuzz) hb_font_destroy(harfBuzz);
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

Face::Face(std::unique_ptr<State> state) : state_(std::move(state)) {}
Face::~Face() = default;

std::shared_ptr<const Face> Face::open(const FontLocation& location) {
    static std::mutex cacheMutex;
    static std::map<std::pair<std::string, int>, std::shared_ptr<const Face>> cache;
    // Held during the whole opening, so two threads asking for the same face cannot both open it.
    std::lock_guard lock(cacheMutex);
    const auto key = std::make_pair(location.file, location.index);
    if (auto found = cache.find(key); found != cache.end()) return found->second;
    auto state = std::make_unique<State>();
    state->location = location;
    std::shared_ptr<const Face> face;
    // Bitmap-only faces are refused, and so is a zero units_per_EM, which the scaling divides by.
    // On failure the state's destructor releases whatever was opened.
    if (FT_Init_FreeType(&state->library) == 0 &&
        FT_New_Face(state->library, location.file.c_str(), location.index, &state->face) == 0 &&
        FT_IS_SCALABLE(state->face) && state->face->units_per_EM > 0) {
        FT_Select_Charmap(state->face, FT_ENCODING_UNICODE);
        if (state->face->family_name) state->family = state->face->family_name;
        if (state->face->style_name) state->style = state->face->style_name;
        face.reset(new Face(std::move(state)));
    }
    // A failure is stored too, as null, so the same file and index are not tried again.
    cache.emplace(key, face);
    return face;
}

std::shared_ptr<const Face> Face::byName(std::string_view name) {
    const std::optional<FontLocation> location = FontResolver::instance().resolve(name);
    return location ? open(*location) : nullptr;
}

const FontLocation& Face::location() const noexcept {
    return state_->location;
}
const std::string& Face::familyName() const noexcept {
    return state_->family;
}
const std::string& Face::styleName() const noexcept {
    return state_->style;
}
double Face::unitsPerEm() const noexcept {
    return state_->face->units_per_EM;
}

uint32_t Face::glyphIndex(uint32_t code) const {
    std::lock_guard lock(state_->mutex);
    return FT_Get_Char_Index(state_->face, code);
}

// FreeType's descender is negative below the baseline, hence the sign change. With 1000 units per
// em, ascender 800, descender -200, height 1200 and size 20, the results are 16, 4 and 4. Leading
// is cut at 0 for faces whose height is less than ascender to descender.
VerticalMetrics Face::verticalMetrics(double size) const {
    const FT_Face face = state_->face;
    const double scale = size / face->units_per_EM;
    const double ascent = face->ascender * scale;
    const double descent = -face->descender * scale;
    const double leading = std::max(0.0, double(face->height - face->ascender + face->descender) * scale);
    return {ascent, descent, leading};
}

GlyphMetrics Face::glyphMetrics(uint32_t glyph, double size) const {
    std::lock_guard lock(state_->mutex);
    const FT_Face face = state_->face;
    if (FT_Load_Glyph(face, glyph, cLoadFlags) != 0) return {};
    const double scale = size / face->units_per_EM;
    GlyphMetrics metrics;
    metrics.advance = face->glyph->metrics.horiAdvance * scale;
    // A glyph without points, such as a space, keeps its advance and has zero bounds.
    if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face->glyph->outline.n_points > 0) {
        FT_BBox box;
        FT_Outline_Get_BBox(&face->glyph->outline, &box);
        metrics.x = box.xMin * scale;
        metrics.y = box.yMin * scale;
        metrics.width = std::max(0.0, double(box.xMax - box.xMin) * scale);
        metrics.height = std::max(0.0, double(box.yMax - box.yMin) * scale);
    }
    return metrics;
}

void Face::drawGlyph(uint32_t glyph, double size, double originX, double originY,
                     const CoverageBitmap& target) const {
    if (!target.pixels || target.width == 0 || target.height == 0) return;
    std::lock_guard lock(state_->mutex);
    const FT_Face face = state_->face;
    if (FT_Load_Glyph(face, glyph, cLoadFlags) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return;
    const FT_Outline& source = face->glyph->outline;
    if (source.n_points == 0) return;
    // The placed points go into a copy, because the loaded outline belongs to the face's glyph
    // slot.
    FT_Outline outline;
    if (FT_Outline_New(state_->library, source.n_points, source.n_contours, &outline) != 0) return;
    FT_Outline_Copy(&source, &outline);
    const double scale = size / face->units_per_EM;
    bool placeable = true;
    for (int i = 0; i < outline.n_points; ++i) {
        const double x = source.points[i].x * scale + originX;
        const double y = source.points[i].y * scale + originY;
        // The negated test also catches NaN and infinity. One such point drops the whole glyph,
        // since the outline is by then only partly converted.
        if (!(std::fabs(x) < cMaxGlyphCoordinate && std::fabs(y) < cMaxGlyphCoordinate)) {
            placeable = false;
            break;
        }
        // FreeType rasterises in 1/64 pixel: 500 units at scale 0.02 from origin 3.25 lie at
        // 13.25, stored as 848.
        outline.points[i].x = FT_Pos(std::llround(x * 64));
        outline.points[i].y = FT_Pos(std::llround(y * 64));
    }
    if (placeable) {
        FT_Raster_Params params{};
        params.source = &outline;
        // Direct mode hands spans to compositeSpans instead of filling a bitmap, which lets the
        // glyph blend over existing pixels. The clip box is in whole pixels.
        params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
        params.gray_spans = compositeSpans;
        params.user = const_cast<CoverageBitmap*>(&target);
        params.clip_box = {0, 0, FT_Pos(target.width), FT_Pos(target.height)};
        FT_Outline_Render(state_->library, &outline, &params);
    }
    FT_Outline_Done(state_->library, &outline);
}

// Built once, even when several threads ask together. HarfBuzz counts references: the font keeps
// the face and the face keeps the blob, so the local references are dropped at once. Shaping
// results come in font units, which callers scale by size / unitsPerEm().
hb_font_t* Face::harfBuzzFont() const {
    std::call_once(state_->harfBuzzOnce, [this] {
        hb_blob_t* blob = hb_blob_create_from_file(state_->location.file.c_str());
        hb_face_t* face = hb_face_create(blob, unsigned(state_->location.index));
        hb_blob_destroy(blob);
        state_->harfBuzz = hb_font_create(face);
        hb_face_destroy(face);
        const int units = int(state_->face->units_per_EM);
        hb_font_set_scale(state_->harfBuzz, units, units);
    });
    return state_->harfBuzz;
}

} // namespace vx::rk::text
