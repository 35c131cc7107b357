// Reference images of the drawing surface: every <name>.kvon in the given folder is a list of calls,
// computed here with plain double loops over the surface's formulas (no device, no library drawing
// code) and written as <name>.png. The surface's tests compare their renders with these images.
//
//   tessarin_golden_draw tests/mac/draw/golden
//
// Calls: size(w, h), background(r, g, b, a) (bytes), fill(r, g, b, a), stroke(r, g, b, a),
// lineWidth(w), alpha(a), transform(m0, ..., m8), clip(x, y, w, h), fillRect(x, y, w, h[, rot]),
// strokeRect(x, y, w, h[, rot]), fillArc(x, y, r, start, end[, rot]), strokeArc(...),
// fillCircle(x, y, r), line(x0, y0, x1, y1), image(w, h, x, y, dw, dh, bytes...),
// text(x, y, size, codes...): one line of DejaVu Sans (the font file of fonts-dejavu-core, or the
// file TESSARIN_GOLDEN_FONT names) at pen (x, y), top-left aligned, in the fill colour.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include "SceneFolder.h"
#include "image/Png.h"
#include "vx/KXParser.h"
#include "vx/cvar.h"

namespace {

constexpr double kPi2 = 6.283185307179586;
constexpr int kAtlas = 2048;

struct Shape {
    int kind = 0; // 1 to 5 as the surface's commands, 6 a glyph quad, 7 an image
    double x = 0, y = 0, w = 0, h = 0, rotation = 0, lineWidth = 0, start = 0, end = 0;
    double colour[4] = {};
    std::vector<uint8_t> pixels; // image: iw x ih RGBA; glyph: cw x ch coverage
    int iw = 0, ih = 0;
    double u0 = 0, v0 = 0, u1 = 0, v1 = 0; // glyph: window in the atlas
    int cellX = 0, cellY = 0;              // glyph: cell corner in the atlas
};

// A face read with FreeType: unscaled outlines scaled here in double, no hinting.
struct Font {
    FT_Library library{};
    FT_Face face{};
    Font() {
        const char* file = std::getenv("TESSARIN_GOLDEN_FONT");
        FT_Init_FreeType(&library);
        if (FT_New_Face(library, file ? file : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face))
            throw std::runtime_error("cannot open the golden font");
    }
    ~Font() {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
};

void coverageSpans(int y, int count, const FT_Span* spans, void* user) {
    Shape& g = *static_cast<Shape*>(user);
    if (y < 0 || y >= g.ih) return;
    for (int i = 0; i < count; ++i)
        for (int x = spans[i].x; x < spans[i].x + spans[i].len; ++x)
            if (x >= 0 && x < g.iw) g.pixels[size_t(g.ih - 1 - y) * g.iw + x] = spans[i].coverage;
}

// The quads of one line of text: each glyph's ink box at the pen, its coverage rasterised into a
// cell with one empty pixel around the ink, cells packed left to right from the atlas's corner.
void addText(std::vector<Shape>& shapes, int& atlasX, double penX, double top, double size,
             const std::vector<int>& codes, const double colour[4]) {
    static Font font;
    const double scale = size / font.face->units_per_EM;
    const double ascent = font.face->ascender * scale;
    for (int code : codes) {
        const FT_UInt index = FT_Get_Char_Index(font.face, FT_ULong(code));
        if (index == 0 || FT_Load_Glyph(font.face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING)) continue;
        FT_Outline& outline = font.face->glyph->outline;
        const double advance = font.face->glyph->metrics.horiAdvance * scale;
        FT_BBox box{};
        if (outline.n_points > 0) FT_Outline_Get_BBox(&outline, &box);
        const double bx = box.xMin * scale, by = box.yMin * scale;
        const double w = (box.xMax - box.xMin) * scale, h = (box.yMax - box.yMin) * scale;
        if (w > 0 && h > 0) {
            Shape g;
            g.kind = 6;
            std::copy(colour, colour + 4, g.colour);
            g.x = penX + bx, g.y = top + ascent - by - h, g.w = w, g.h = h;
            g.iw = int(std::ceil(w)) + 2, g.ih = int(std::ceil(h)) + 2;
            g.pixels.assign(size_t(g.iw) * g.ih, 0);
            g.cellX = atlasX, g.cellY = 0;
            atlasX += g.iw;
            // The ink's top at row 1 of the cell, its left at column 1 (y up from the cell's bottom).
            const double ox = 1 - bx, oy = 1 + std::ceil(h) - h - by;
            for (int i = 0; i < outline.n_points; ++i) {
                outline.points[i].x = FT_Pos(std::llround((outline.points[i].x * scale + ox) * 64));
                outline.points[i].y = FT_Pos(std::llround((outline.points[i].y * scale + oy) * 64));
            }
            FT_Raster_Params params{};
            params.source = &outline;
            params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
            params.gray_spans = coverageSpans;
            params.user = &g;
            params.clip_box = {0, 0, g.iw, g.ih};
            FT_Outline_Render(font.library, &outline, &params);
            g.u0 = (g.cellX + 1) / double(kAtlas), g.v0 = (g.cellY + 1) / double(kAtlas);
            g.u1 = (g.cellX + 1 + w) / double(kAtlas), g.v1 = (g.cellY + 1 + h) / double(kAtlas);
            shapes.push_back(std::move(g));
        }
        penX += advance;
    }
}

// The atlas's coverage at (u, v), bilinear with texel centres at (i + 0.5) / 2048: texels outside
// the glyph's cell are empty.
double sampleGlyph(const Shape& g, double u, double v) {
    const double tx = u * kAtlas - 0.5, ty = v * kAtlas - 0.5;
    const double fx = std::floor(tx), fy = std::floor(ty);
    const double ax = tx - fx, ay = ty - fy;
    const auto texel = [&](double x, double y) {
        const int cx = int(x) - g.cellX, cy = int(y) - g.cellY;
        if (cx < 0 || cy < 0 || cx >= g.iw || cy >= g.ih) return 0.0;
        return g.pixels[size_t(cy) * g.iw + cx] / 255.0;
    };
    return (1 - ax) * (1 - ay) * texel(fx, fy) + ax * (1 - ay) * texel(fx + 1, fy) +
           (1 - ax) * ay * texel(fx, fy + 1) + ax * ay * texel(fx + 1, fy + 1);
}

// A quad corner as the device places it: a float, snapped to 1/256 pixel.
double snapped(double v) {
    return std::nearbyint(double(float(v)) * 256) / 256;
}

struct Scene {
    int width = 16, height = 16;
    std::vector<uint8_t> buffer;
    double fill[4] = {1, 1, 1, 1}, stroke[4] = {1, 1, 1, 1};
    double lineWidth = 1, alpha = 1;
    double m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool clip = false;
    double clipRect[4] = {};
    std::vector<Shape> shapes;

    void map(double& x, double& y) const {
        const double w = m[6] * x + m[7] * y + m[8];
        double X = m[0] * x + m[1] * y + m[2], Y = m[3] * x + m[4] * y + m[5];
        if (std::fabs(w) > 1e-12) X /= w, Y /= w;
        x = X, y = Y;
    }
    Shape shape(int kind, const double* colour) const {
        Shape s;
        s.kind = kind;
        s.lineWidth = lineWidth;
        for (int i = 0; i < 3; ++i)
            s.colour[i] = colour[i];
        s.colour[3] = std::clamp(colour[3] * alpha, 0.0, 1.0);
        return s;
    }
};

double angleNorm(double a) {
    double r = std::fmod(a, kPi2);
    return r < 0 ? r + kPi2 : r;
}

bool covers(const Shape& s, double px, double py) {
    const double hs = std::max(s.lineWidth / 2, 0.0);
    if (s.kind == 1 || s.kind == 2) {
        const double w = std::max(s.w, 0.0), h = std::max(s.h, 0.0);
        if (w <= 0 || h <= 0) return false;
        const double cx = s.x + w / 2, cy = s.y + h / 2;
        const double c = std::cos(-s.rotation), n = std::sin(-s.rotation);
        const double lx = (px - cx) * c - (py - cy) * n, ly = (px - cx) * n + (py - cy) * c;
        const double dx = std::fabs(lx), dy = std::fabs(ly);
        if (s.kind == 1) return dx <= w / 2 && dy <= h / 2;
        const bool outer = dx <= w / 2 + hs && dy <= h / 2 + hs;
        const bool inner = dx <= std::max(w / 2 - hs, 0.0) && dy <= std::max(h / 2 - hs, 0.0);
        return outer && !inner;
    }
    if (s.kind == 3 || s.kind == 4) {
        const double r = std::max(s.w, 0.0);
        if (r <= 0) return false;
        const double lx = px - s.x, ly = py - s.y;
        const double dist = std::sqrt(lx * lx + ly * ly);
        const double start = angleNorm(s.start);
        double span = std::fabs(s.end - s.start) >= kPi2 ? kPi2 : angleNorm(s.end) - start;
        if (span < 0) span += kPi2;
        if (span < kPi2 - 1e-6) {
            double o = angleNorm(std::atan2(ly, lx) - s.rotation) - start;
            if (o < 0) o += kPi2;
            if (o > span) return false;
        }
        return s.kind == 3 ? dist <= r : std::max(r - hs, 0.0) <= dist && dist <= r + hs;
    }
    if (s.kind == 5) {
        const double ax = s.x, ay = s.y, bx = s.w, by = s.h;
        const double l2 = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
        double t =
            l2 <= 1e-7 ? 0 : std::clamp(((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / l2, 0.0, 1.0);
        const double ex = px - (ax + (bx - ax) * t), ey = py - (ay + (by - ay) * t);
        return std::sqrt(ex * ex + ey * ey) <= hs;
    }
    return false;
}

// Bilinear, clamp to edge, texel centres at (i + 0.5) / n.
void sampleImage(const Shape& s, double u, double v, double out[4]) {
    const double tx = u * s.iw - 0.5, ty = v * s.ih - 0.5;
    const double fx = std::floor(tx), fy = std::floor(ty);
    const double ax = tx - fx, ay = ty - fy;
    const auto texel = [&](double x, double y, int c) {
        const int ix = std::clamp(int(x), 0, s.iw - 1), iy = std::clamp(int(y), 0, s.ih - 1);
        return s.pixels[(size_t(iy) * s.iw + ix) * 4 + c] / 255.0;
    };
    for (int c = 0; c < 4; ++c)
        out[c] = (1 - ax) * (1 - ay) * texel(fx, fy, c) + ax * (1 - ay) * texel(fx + 1, fy, c) +
                 (1 - ax) * ay * texel(fx, fy + 1, c) + ax * ay * texel(fx + 1, fy + 1, c);
}

uint8_t toByte(double v) {
    v = std::clamp(v, 0.0, 1.0) * 255.0;
    return uint8_t(std::nearbyint(v)); // the default rounding mode: half to even
}

void blend(uint8_t* p, const double src[4]) {
    const double a = src[3];
    for (int c = 0; c < 4; ++c) {
        const double s = c < 3 ? src[c] : a;
        p[c] = toByte(s * a + p[c] / 255.0 * (1 - a));
    }
}

std::vector<uint8_t> render(Scene& scene) {
    std::vector<uint8_t> out = scene.buffer;
    long x0 = 0, y0 = 0, x1 = scene.width, y1 = scene.height;
    if (scene.clip && scene.clipRect[2] > 0 && scene.clipRect[3] > 0) {
        const double cx = std::floor(scene.clipRect[0]), cy = std::floor(scene.clipRect[1]);
        x0 = long(std::clamp(cx, 0.0, double(scene.width)));
        y0 = long(std::clamp(cy, 0.0, double(scene.height)));
        x1 = long(std::clamp(cx + std::ceil(scene.clipRect[2]), 0.0, double(scene.width)));
        y1 = long(std::clamp(cy + std::ceil(scene.clipRect[3]), 0.0, double(scene.height)));
    }
    for (long y = y0; y < y1; ++y)
        for (long x = x0; x < x1; ++x) {
            uint8_t* p = out.data() + (size_t(y) * scene.width + x) * 4;
            const double px = x + 0.5, py = y + 0.5;
            for (const Shape& s : scene.shapes) {
                if (s.kind == 6) {
                    // Pixel centres on the left and top edges belong to the quad, those on the
                    // right and bottom edges do not.
                    const double x0 = snapped(s.x), y0 = snapped(s.y);
                    const double x1 = snapped(s.x + s.w), y1 = snapped(s.y + s.h);
                    if (px < x0 || px >= x1 || py < y0 || py >= y1) continue;
                    const double u = s.u0 + (px - x0) / (x1 - x0) * (s.u1 - s.u0);
                    const double v = s.v0 + (py - y0) / (y1 - y0) * (s.v1 - s.v0);
                    const double alpha = sampleGlyph(s, u, v) * s.colour[3];
                    if (alpha <= 0.0001) continue;
                    const double c[4] = {s.colour[0], s.colour[1], s.colour[2], alpha};
                    blend(p, c);
                } else if (s.kind == 7) {
                    if (px < s.x || px >= s.x + s.w || py < s.y || py >= s.y + s.h) continue;
                    double c[4];
                    sampleImage(s, (px - s.x) / s.w, (py - s.y) / s.h, c);
                    blend(p, c);
                } else if (s.colour[3] > 0 && covers(s, px, py)) {
                    blend(p, s.colour);
                }
            }
        }
    return out;
}

Scene build(const vx::cvar& calls) {
    Scene scene;
    int atlasX = 0;
    std::vector<double> a;
    for (uint64_t i = 0; i < calls.size(); ++i) {
        const vx::cvar& call = calls[i];
        const std::string name = static_cast<const vx::cstr&>(call);
        a.clear();
        for (uint64_t j = 0; j < call.size(); ++j)
            a.push_back(double(call[j]));
        const auto arg = [&](size_t k, double otherwise = 0) { return k < a.size() ? a[k] : otherwise; };
        if (name == "size") {
            scene.width = int(a[0]), scene.height = int(a[1]);
            scene.buffer.assign(size_t(scene.width) * scene.height * 4, 0);
        } else if (name == "background") {
            for (size_t p = 0; p < scene.buffer.size(); ++p)
                scene.buffer[p] = uint8_t(a[p % 4]);
        } else if (name == "fill" || name == "stroke") {
            std::copy(a.begin(), a.begin() + 4, name == "fill" ? scene.fill : scene.stroke);
        } else if (name == "lineWidth") {
            scene.lineWidth = a[0];
        } else if (name == "alpha") {
            scene.alpha = std::clamp(a[0], 0.0, 1.0);
        } else if (name == "transform") {
            std::copy(a.begin(), a.begin() + 9, scene.m);
        } else if (name == "clip") {
            scene.clip = true;
            std::copy(a.begin(), a.begin() + 4, scene.clipRect);
        } else if (name == "fillRect" || name == "strokeRect") {
            const bool filled = name == "fillRect";
            Shape s = scene.shape(filled ? 1 : 2, filled ? scene.fill : scene.stroke);
            s.x = a[0], s.y = a[1], s.w = a[2], s.h = a[3], s.rotation = arg(4);
            scene.map(s.x, s.y);
            scene.shapes.push_back(s);
        } else if (name == "fillArc" || name == "strokeArc" || name == "fillCircle") {
            const bool filled = name != "strokeArc";
            Shape s = scene.shape(filled ? 3 : 4, filled ? scene.fill : scene.stroke);
            s.x = a[0], s.y = a[1], s.w = a[2];
            s.start = name == "fillCircle" ? 0 : a[3];
            s.end = name == "fillCircle" ? kPi2 : a[4];
            s.rotation = arg(5);
            scene.map(s.x, s.y);
            scene.shapes.push_back(s);
        } else if (name == "line") {
            Shape s = scene.shape(5, scene.stroke);
            s.x = a[0], s.y = a[1], s.w = a[2], s.h = a[3];
            scene.map(s.x, s.y);
            scene.map(s.w, s.h);
            scene.shapes.push_back(s);
        } else if (name == "text") {
            double x = a[0], y = a[1];
            scene.map(x, y);
            const std::vector<int> codes(a.begin() + 3, a.end());
            double colour[4];
            std::copy(scene.fill, scene.fill + 4, colour);
            colour[3] = std::clamp(colour[3] * scene.alpha, 0.0, 1.0);
            addText(scene.shapes, atlasX, x, y, a[2], codes, colour);
        } else if (name == "image") {
            Shape s;
            s.kind = 7;
            s.iw = int(a[0]), s.ih = int(a[1]);
            s.x = a[2], s.y = a[3], s.w = a[4], s.h = a[5];
            scene.map(s.x, s.y);
            for (size_t k = 6; k < a.size(); ++k)
                s.pixels.push_back(uint8_t(a[k]));
            scene.shapes.push_back(s);
        } else {
            throw std::runtime_error("unknown call " + name);
        }
    }
    return scene;
}

} // namespace

int main(int argc, char** argv) {
    return vx::rk::golden::renderSceneFolder(argc, argv, [](const vx::cvar& calls) {
        Scene scene = build(calls);
        return vx::rk::RGBAImage{uint32_t(scene.width), uint32_t(scene.height), render(scene)};
    });
}
