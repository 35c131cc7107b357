/*
 * Turns text into glyphs with pixel positions and draws them later from that result. shapeLine
 * validates the bytes, lets HarfBuzz shape them with the face's font and adds up the advances to
 * place each glyph. drawLine only shifts the stored positions by the origin, so it needs the face
 * and size the line was shaped with: glyph ids belong to the face and the positions are already
 * scaled.
 */
#include "text/LineShaper.h"

#include <hb.h>

#include <memory>

namespace vx::rk::text {
namespace {

struct BufferDeleter {
    void operator()(hb_buffer_t* b) const { hb_buffer_destroy(b); }
};

} // namespace

bool isValidUTF8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        uint32_t code = 0;
        uint32_t least = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xe0) == 0xc0) {
            length = 2, code = lead & 0x1f, least = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            length = 3, code = lead & 0x0f, least = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            length = 4, code = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // Checked before the continuation bytes are read, so a sequence cut off at the end is
        // rejected without reading past it.
        if (bytes.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        // C0 80 decodes to 0, below the least value 0x80 of two bytes, and is rejected as
        // overlong. ED A0 80 gives the surrogate 0xD800, while E2 82 AC gives 0x20AC and passes.
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        i += length;
    }
    return true;
}

std::optional<ShapedLine> shapeLine(const Face& face, double size, std::string_view utf8) {
    if (!isValidUTF8(utf8)) return std::nullopt;
    ShapedLine line;
    line.metrics = face.verticalMetrics(size);
    // An empty line still has its metrics, with no glyphs and zero width.
    if (utf8.empty()) return line;
    std::unique_ptr<hb_buffer_t, BufferDeleter> buffer(hb_buffer_create());
    hb_buffer_add_utf8(buffer.get(), utf8.data(), int(utf8.size()), 0, int(utf8.size()));
    // HarfBuzz needs a direction and script before shaping; they are taken from the text itself.
    hb_buffer_guess_segment_properties(buffer.get());
    hb_shape(face.harfBuzzFont(), buffer.get(), nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);
    // Font units to pixels: at size 16 with 2048 units per em, an advance of 1024 becomes 8
    // pixels.
    const double scale = size / face.unitsPerEm();
    double pen = 0;
    line.glyphs.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        const double advance = positions[i].x_advance * scale;
        // After shaping, codepoint holds a glyph id, not a character. The offsets move this glyph
        // alone; the pen moves by the advance.
        line.glyphs.push_back({infos[i].codepoint, pen + positions[i].x_offset * scale,
                               positions[i].y_offset * scale, advance});
        pen += advance;
    }
    line.width = pen;
    return line;
}

void drawLine(const Face& face, double size, const ShapedLine& line, double originX, double originY,
              const CoverageBitmap& target) {
    for (const ShapedGlyph& glyph : line.glyphs)
        face.drawGlyph(glyph.glyph, size, originX + glyph.x, originY + glyph.y, target);
}

} // namespace vx::rk::text
