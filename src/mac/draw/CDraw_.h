// The implementation record of vx::CDraw and the records it queues.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "vx/CDraw.h"

namespace vx {

using Point2 = CPVector<double, 2>;
using Colour4 = CPVector<double, 4>;
using Matrix9 = CPVector<double, 9>;

enum DrawKind : uint32_t {
    kFillRect = 1,
    kStrokeRect = 2,
    kFillArc = 3,
    kStrokeArc = 4,
    kSegment = 5,
    kText = 6,
    kImage = 7,
};

struct DrawCommand {
    uint32_t kind = 0;
    Point2 position{}; // transformed top-left, centre or segment start
    Point2 size{};     // rectangle size, (radius, 0), or transformed segment end
    double rotation = 0;
    Colour4 colour{}; // alpha already multiplied by the global alpha
    double lineWidth = 0;
    double startAngle = 0;
    double endAngle = 0;
    bool antialiasing = true;
};

struct TextItem {
    cstr text;
    Point2 position{}; // transformed
    Point2 box{};
    Point2 origin{};
    double rotation = 0;
    Colour4 colour{};
    cstr fontName;
    double fontSize = 0;
};

// One character placed by the layout, in the layout frame (y down).
struct LaidGlyph {
    uint64_t byteIndex = 0;
    uint32_t character = 0;
    double x = 0; // top-left corner of the glyph's bounding box
    double y = 0;
    double width = 0;
    double height = 0;
    double advance = 0;
};

// A glyph of the atlas: font name, size x 64 rounded half away from zero, character code.
struct GlyphKey {
    cstr fontName;
    int32_t size = 0;
    uint32_t character = 0;
    bool operator==(const GlyphKey&) const = default;
};
struct GlyphKeyHash {
    size_t operator()(const GlyphKey& k) const noexcept;
};

// A cached glyph: metrics (bounds y up from the baseline) and its window of the atlas; zeros for a
// character without a glyph, texture coordinates zero for a glyph without ink.
struct GlyphEntry {
    double advance = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    float uMin = 0, vMin = 0, uMax = 0, vMax = 0;
};

struct ImageItem {
    std::vector<uint8_t> pixels;      // rows of width x 4 bytes, top row first
    const uint8_t* address = nullptr; // first byte of the copy: the texture cache key
    uint64_t width = 0;
    uint64_t height = 0;
    Point2 position{}; // transformed
    Point2 size{};
};

struct SavedState {
    Colour4 fillColour;
    Colour4 strokeColour;
    double lineWidth;
    cstr fontName;
    double fontSize;
    Point2 currentPoint;
    bool hasCurrentPoint;
    double globalAlpha;
    CDraw::BlendMode blendMode;
    CDraw::TextAlign textAlign;
    CDraw::TextBaseline textBaseline;
    std::vector<double> dashPattern;
    double dashOffset;
    Matrix9 transform;
    bool clipEnabled;
    Point2 clipOrigin;
    Point2 clipSize;
    bool imageSmoothing;
    bool antialiasing;
};

namespace rk {
struct DrawUniforms;
namespace gpu {
class Texture;
class RenderEncoder;
struct ScissorRect;
} // namespace gpu
} // namespace rk

struct DrawDevice;       // the device objects of a surface (DrawRender.cpp)
struct TextMetricsCache; // faces and glyph metrics by font name and size (Text.cpp)
using TextureHandle = std::shared_ptr<rk::gpu::Texture>;

class alignas(32) CDraw_ {
public:
    CDraw_(unsigned long width, unsigned long height);
    ~CDraw_();
    CDraw_(const CDraw_&) = delete;
    CDraw_& operator=(const CDraw_&) = delete;

    unsigned long width;
    unsigned long height;
    unsigned char* pixels = nullptr;
    std::unique_ptr<unsigned char[]> ownedBuffer;
    Colour4 fillColour{1, 1, 1, 1};
    Colour4 strokeColour{1, 1, 1, 1};
    double lineWidth = 1.0;
    double globalAlpha = 1.0;
    CDraw::BlendMode blendMode = CDraw::BlendMode::SourceOver;
    CDraw::TextAlign textAlign = CDraw::TextAlign::Left;
    CDraw::TextBaseline textBaseline = CDraw::TextBaseline::Top;
    std::vector<double> dashPattern;
    double dashOffset = 0;
    Matrix9 transform{1, 0, 0, 0, 1, 0, 0, 0, 1};
    bool clipEnabled = false;
    Point2 clipOrigin{0, 0};
    Point2 clipSize{0, 0};
    bool imageSmoothing = true;
    bool antialiasing = true;
    Point2 currentPoint{0, 0};
    bool hasCurrentPoint = false;
    bool pathRecording = false;
    bool pathClosed = false;
    std::vector<Point2> pathPoints;
    std::vector<SavedState> savedStates;
    std::vector<DrawCommand> commands;
    std::vector<TextItem> textItems;
    std::vector<ImageItem> imageItems;
    uint64_t textVertexBytes = 0; // of the last built text vertices, at the start of the device's buffer
    bool bufferDirty = false;
    cstr fontName = "Helvetica";
    double fontSize = 12.0;
    std::vector<uint8_t> atlasPixels;
    uint64_t atlasCursorX = 0;
    uint64_t atlasShelfTop = 0;
    uint64_t atlasShelfHeight = 0;
    bool atlasDirty = false;
    std::unordered_map<GlyphKey, GlyphEntry, GlyphKeyHash> glyphCache;
    std::vector<uint64_t> textVertexCounts;                // per text item, of the last built text vertices
    mutable std::shared_ptr<TextMetricsCache> textMetrics; // a memo of the layouts
    std::unique_ptr<DrawDevice> device; // device, queue, library, pipelines, textures, buffers
    bool boundedDraws = true;           // shapes drawn over their bounding boxes (tests turn it off)

    // ---- state (DrawState.cpp)
    // Fails with "<label> components must be in range [0.0, 1.0]" unless every component is in [0, 1].
    static void checkColour(const Colour4& c, const char* label);
    static Colour4 hsvaToRGBA(const Colour4& hsva);
    static Colour4 rgbaToHSVA(const Colour4& rgba);
    Point2 transformPoint(const Point2& p) const;
    // The colour a command keeps: alpha times the global alpha, clamped to [0, 1].
    Colour4 commandColour(const Colour4& c) const;

    // ---- shapes and paths (Shapes.cpp, Paths.cpp)
    void queueShape(uint32_t kind, const Point2& position, const Point2& size, double rotation,
                    const Colour4& c, double start, double end);
    void emitSegment(const Point2& a, const Point2& b, double rotation);
    void emitDashed(const Point2& a, const Point2& b);
    void strokePathSegments();

    // ---- text (Text.cpp, GlyphAtlas.cpp)
    // Places the bytes of `s` into lines inside `box`, with the current alignment and baseline.
    std::vector<LaidGlyph> layoutText(const cstr& s, const cstr& font, double size, const Point2& box,
                                      const Point2& origin) const;
    // The cached glyph, rasterised into the atlas on first use.
    GlyphEntry lookupGlyph(const cstr& font, uint32_t character, double size);
    // The vertices of every queued text into the device's text vertex buffer (textVertexBytes of
    // them), their counts into textVertexCounts. False when the buffer could not be made; the texts
    // are laid out to the end all the same.
    bool buildTextVertices();
    // The last built text vertices as the device reads them (empty when there are none).
    std::span<const uint8_t> builtTextVertices() const;

    // ---- device (DrawRender.cpp)
    // The largest texture side of the device.
    unsigned long textureLimit() const;
    void setUpDevice();
    void tearDownDevice() noexcept;
    // A new offscreen texture: "Invalid Metal image dimensions" unless both sides are in 1 to the limit.
    TextureHandle makeOffscreenTexture(unsigned long w, unsigned long h) const;
    void installOffscreenTexture(TextureHandle texture);
    void releaseImageTextures() noexcept;
    // Copies width x height pixels of `bytes` into the texture.
    static void uploadInto(rk::gpu::Texture& texture, const unsigned char* bytes, unsigned long w,
                           unsigned long h);
    void uploadBuffer();
    void readBack();
    static rk::DrawUniforms uniformsFor(const DrawCommand& c);
    // The host bytes of the text vertex buffer with room for `needed` bytes, its first `kept` bytes
    // kept, and its capacity; null when no buffer (or none of its host bytes) could be had.
    uint8_t* textVertexRoom(uint64_t kept, uint64_t needed, uint64_t& capacity);
    TextureHandle imageTexture(const ImageItem& item);
    void drawImageItem(rk::gpu::RenderEncoder& encoder, const ImageItem& item, const TextureHandle& texture);
    bool scissor(rk::gpu::ScissorRect& rect) const;
    void render();
};

// Fails with "Draw buffer size overflow" when width x height overflows or reaches 2^62.
void checkDrawSize(unsigned long width, unsigned long height);

// Runs `f`; when it throws, the command list is cut back to its length before the call.
template <class F> void queueAtomically(CDraw_& d, F&& f) {
    const size_t before = d.commands.size();
    try {
        f();
    } catch (...) {
        d.commands.resize(before);
        throw;
    }
}

// Read access to a surface's record, for the library's tests.
struct CDrawAccess {
    static const CDraw_& record(const CDraw& d) { return *d.impl_; }
    static CDraw_& record(CDraw& d) { return *d.impl_; }
};

} // namespace vx
