// The 2D program of the drawing surface: its records and the per-pixel maths of its entry points,
// in float as the program computes them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx::rk {

struct float2 {
    float x, y;
};
struct float4 {
    float x, y, z, w;
};

struct DrawUniforms {
    float4 color;
    float2 topLeft;
    float2 size;
    float rotation;
    float lineWidth;
    float startAngle;
    float spanAngle;
    uint32_t shapeType;
    uint32_t _pad0; // 1 when the command was queued with antialiasing on
    uint32_t _pad1;
    uint32_t _pad2;
};
struct TextVertex {
    float2 position; // pixels
    float2 uv;       // atlas coordinates in [0, 1]
    float4 color;
};
struct TextUniforms {
    float2 framebufferSize;
};
struct ImageVertex {
    float2 position;
    float2 uv;
};
struct ImageUniforms {
    float2 framebufferSize;
};
static_assert(sizeof(DrawUniforms) == 64 && sizeof(TextVertex) == 32 && sizeof(ImageVertex) == 16);

// The program's name in the device's program registry, and its entry points.
inline constexpr const char* drawShaderSource = "drawShaderSource";
struct ProgramRecord {
    const char* name;
    size_t bytes;
};
inline constexpr ProgramRecord drawProgramRecords[] = {
    {"DrawUniforms", sizeof(DrawUniforms)},   {"TextVertex", sizeof(TextVertex)},
    {"TextUniforms", sizeof(TextUniforms)},   {"ImageVertex", sizeof(ImageVertex)},
    {"ImageUniforms", sizeof(ImageUniforms)},
};
inline constexpr const char* drawEntryPoints[] = {"vsMain",     "fsMain",      "textVsMain",
                                                  "textFsMain", "imageVsMain", "imageFsMain"};

// The program's constants: its own 2 pi and tolerances.
inline constexpr float kProgramTurn = 6.28318530718f;

float normalizeAngle(float a);
bool angleInArc(float a, float s, float span);
float distanceToSegment(float2 p, float2 a, float2 b);
float2 rotatePoint(float2 p, float angle);

// vsMain: the clip-space corner of the one triangle that covers the target, for vertex 0, 1 or 2.
float4 shapeVertex(uint32_t vertexId);
// fsMain's test of one shape: the per-draw values computed once, by the same float expressions the
// per-pixel test would use, then `covers` for each fragment at pixel position p (a pixel centre).
class ShapeTest {
public:
    explicit ShapeTest(const DrawUniforms& u);
    bool covers(float2 p) const;
    // Writes keep[i] for the n pixel centres (x0 + i + 0.5, y), i = 0 .. n - 1.
    void coverRow(float x0, float y, uint32_t n, uint8_t* keep) const;

private:
    uint32_t type_;
    bool empty_ = false;     // covers nothing
    bool turned_ = false;    // a rotation to undo (rectangles)
    bool wholeTurn_ = false; // arcs: every angle is inside
    float hs_;
    float2 a_{}, b_{}, ab_{}; // rectangle: centre and half size; arc: centre; segment: ends and b - a
    float2 outer_{}, inner_{};
    float cos_ = 1, sin_ = 0, len2_ = 0;
    float radius_ = 0, ringLow_ = 0, ringHigh_ = 0;
    float rotation_ = 0, start_ = 0, startNorm_ = 0, span_ = 0;
};
// fsMain's coverage of one fragment: ShapeTest(u).covers(p).
bool shapeCovers(const DrawUniforms& u, float2 p);
// Pixels (x0, y0) to (x1, y1), exclusive, outside which the shape of `u` covers nothing; false when
// no such box can be given (the whole target then).
bool shapeBounds(const DrawUniforms& u, long long box[4]);
// textVsMain and imageVsMain: a pixel position to clip space over a target of size fb.
inline float4 pixelToClip(float2 position, float2 fb) {
    return {position.x / fb.x * 2 - 1, 1 - position.y / fb.y * 2, 0, 1};
}
// textFsMain: the atlas coverage `red` times the colour's alpha; discarded (false) at kTextDiscardAlpha
// or less.
inline constexpr float kTextDiscardAlpha = 0.0001f;
bool textFragment(float red, float4 color, float4& out);

} // namespace vx::rk
