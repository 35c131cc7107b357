// vx::CDraw: a 2D drawing surface over an RGBA8 pixel buffer (part of libtessarinmac).
// Drawing calls queue commands; render() (or flush()) draws the queue and copies the result into the
// buffer. Coordinates are pixels, origin top-left, y down; angles are radians (clockwise on screen).
// Failures are standard exceptions with capitalised messages.
#pragma once

#include <cstdint>

#include "vx/CPVector.h"
#include "vx/cstr.h"
#include "vx/cvar/containers.h"

namespace vx {

class CDraw_;

class CDraw {
public:
    enum class BlendMode : uint32_t { SourceOver = 0 };
    // Values other than the named ones behave like 0.
    enum class TextAlign : uint32_t { Left = 0, Center = 1, Right = 2 };
    enum class TextBaseline : uint32_t { Top = 0, Middle = 1, Bottom = 2 };

    // A null buffer makes the surface allocate and own a zero-filled one; a caller buffer of
    // width x height x 4 bytes is used as it is and never freed.
    CDraw(unsigned long width, unsigned long height, unsigned char* buffer);
    ~CDraw();
    CDraw(const CDraw&) = delete;
    CDraw& operator=(const CDraw&) = delete;

    unsigned long width() const;
    unsigned long height() const;
    unsigned char* buffer();

    void render();
    void flush();
    // Every pixel to the fill colour (no clip, transform or global alpha); drops the queue.
    void clear();
    void resize(unsigned long width, unsigned long height, unsigned char* buffer);

    // ---- drawing state
    void setFillColor(const CPVector<double, 4>& rgba);
    void setStrokeColor(const CPVector<double, 4>& rgba);
    void setFillHSVA(const CPVector<double, 4>& hsva);
    void setStrokeHSVA(const CPVector<double, 4>& hsva);
    static CPVector<double, 4> toRGBA(const CPVector<double, 4>& hsva);
    static CPVector<double, 4> toHSVA(const CPVector<double, 4>& rgba);
    void setLineWidth(double width);
    void setGlobalAlpha(double alpha);
    void setBlendMode(BlendMode mode);
    void setTextAlign(TextAlign align);
    void setTextBaseline(TextBaseline baseline);
    void setAntialiasing(bool on);
    void setImageSmoothing(bool on);
    void setClipRect(const CPVector<double, 2>& origin, const CPVector<double, 2>& size);
    void clearClip();
    void setTransform(const CPVector<double, 9>& m);
    void resetTransform();
    void saveState();
    void restoreState();

    // ---- shapes
    void fillRect(const CPVector<double, 2>& pos, const CPVector<double, 2>& size);
    void fillRect(const CPVector<double, 2>& pos, const CPVector<double, 2>& size, double rotation);
    void strokeRect(const CPVector<double, 2>& pos, const CPVector<double, 2>& size);
    void strokeRect(const CPVector<double, 2>& pos, const CPVector<double, 2>& size, double rotation);
    void fillArc(const CPVector<double, 2>& centre, double radius, double start, double end);
    void fillArc(const CPVector<double, 2>& centre, double radius, double start, double end, double rotation);
    void strokeArc(const CPVector<double, 2>& centre, double radius, double start, double end);
    void strokeArc(const CPVector<double, 2>& centre, double radius, double start, double end,
                   double rotation);
    void fillCircle(const CPVector<double, 2>& centre, double radius);
    void strokeCircle(const CPVector<double, 2>& centre, double radius);
    void line(const CPVector<double, 2>& p1, const CPVector<double, 2>& p2);
    void line(const CPVector<double, 2>& p1, const CPVector<double, 2>& p2, double rotation);
    // Positive entries alternate drawn and skipped lengths; no positive entry means solid lines.
    void setDash(const CVector<double>& pattern, double offset);
    void clearDash();

    // ---- paths
    void moveTo(const CPVector<double, 2>& p);
    void lineTo(const CPVector<double, 2>& p);
    void curveTo(const CPVector<double, 2>& c1, const CPVector<double, 2>& c2, const CPVector<double, 2>& p);
    void quadTo(const CPVector<double, 2>& c, const CPVector<double, 2>& p);
    void arcTo(const CPVector<double, 2>& p1, const CPVector<double, 2>& p2, double radius);
    void beginPath();
    void closePath();
    void strokePath();
    // Queues what strokePath queues: the surface has no polygon fill.
    void fillPath();
    bool hitTestPath(const CPVector<double, 2>& p) const;
    bool hitTestStroke(const CPVector<double, 2>& p) const;

    // ---- text (queued in order with the other drawing)
    void setFont(const cstr& name, double size);
    void text(const cstr& s, const CPVector<double, 2>& position, const CPVector<double, 2>& box,
              const CPVector<double, 2>& origin);
    void text(const cstr& s, const CPVector<double, 2>& position, const CPVector<double, 2>& box,
              const CPVector<double, 2>& origin, double rotation);
    // The measurement calls lay the text out with the current font, alignment and baseline and
    // answer in the layout frame: relative to `position`, which they do not use, without transform.
    // Bytes are character codes; a byte without a glyph takes no room. An unknown font lays out
    // nothing.
    void textBounds(const cstr& s, const CPVector<double, 2>& position, const CPVector<double, 2>& box,
                    const CPVector<double, 2>& origin, CPVector<double, 2>& outOrigin,
                    CPVector<double, 2>& outSize);
    // The bounds of the ink turned by `rotation` about the origin.
    void textBounds(const cstr& s, const CPVector<double, 2>& position, const CPVector<double, 2>& box,
                    const CPVector<double, 2>& origin, CPVector<double, 2>& outOrigin,
                    CPVector<double, 2>& outSize, double rotation);
    // The box of the first glyph of byte `index`; false (outputs untouched) when there is none.
    bool glyphPosition(const cstr& s, const CPVector<double, 2>& position, const CPVector<double, 2>& box,
                       const CPVector<double, 2>& origin, unsigned long index,
                       CPVector<double, 2>& outPosition, CPVector<double, 2>& outSize);
    // The byte index of the glyph nearest `point` (layout origin (0, 0)); -1 when nothing is laid out.
    int32_t glyphIndex(const cstr& s, const CPVector<double, 2>& position, const CPVector<double, 2>& box,
                       const CPVector<double, 2>& point);
    // Glyphs per line and each line's top-left start.
    void lineInfo(const cstr& s, const CPVector<double, 2>& position, const CPVector<double, 2>& box,
                  const CPVector<double, 2>& origin, CVector<unsigned long>& counts,
                  CVector<CPVector<double, 2>>& starts);
    // One advance per byte, 0 for a byte without a glyph; empty for an unknown font.
    void measureGlyphAdvances(const cstr& s, CVector<double>& advances);
    // Installed font families in ascending byte order; with styles, each family is followed by its
    // sorted entries "family style".
    CVector<cstr> getFonts(bool withStyles);

    // ---- images: the region from srcOrigin to the image's lower-right corner, stretched over the
    // destination; the pixels are copied at the call.
    void drawImage(unsigned char* data, const CPVector<double, 2>& srcOrigin,
                   const CPVector<double, 2>& imageSize, const CPVector<double, 2>& dstPosition,
                   const CPVector<double, 2>& dstSize);

private:
    friend struct CDrawAccess; // the library's own inspection of the record (tests)
    CDraw_* impl_;
};

} // namespace vx
