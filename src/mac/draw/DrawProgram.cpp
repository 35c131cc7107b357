// The per-pixel maths of the 2D program, in float.
#include "draw/DrawProgram.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "gpu/Library.h"
#include "gpu/Sample.h"

namespace vx::rk {

namespace {

float length(float2 v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}

} // namespace

// The remainder of fmod keeps the sign of a, so a negative one is lifted by a turn: -1 becomes
// about 5.283. A tiny negative angle can round up to kProgramTurn itself, so the result lies in
// [0, turn] with both ends possible. A non-finite angle gives NaN, which fails the later
// comparisons.
float normalizeAngle(float a) {
    float r = std::fmod(a, kProgramTurn);
    if (r < 0) r += kProgramTurn;
    return r;
}

// Measures how far a lies past s in the direction of growing angles, so an arc may cross angle 0.
// With s = 6, span = 1 and a = 0.5 the difference is -5.5, a turn more makes 0.783, and that is
// inside. A negative span matches no angle.
bool angleInArc(float a, float s, float span) {
    if (span >= kProgramTurn - 0.000001f) return true;
    float o = normalizeAngle(a) - normalizeAngle(s);
    if (o < 0) o += kProgramTurn;
    return o <= span;
}

// Projects p onto the line and clamps the parameter to the segment, so beyond an end the distance
// is to that end. For a = (0, 0), b = (10, 0), p = (13, 4), t is clamped from 1.3 to 1 and the
// result is 5.
float distanceToSegment(float2 p, float2 a, float2 b) {
    const float2 ab{b.x - a.x, b.y - a.y};
    const float len2 = ab.x * ab.x + ab.y * ab.y;
    // A segment of almost no length would divide by zero below, so it counts as the point a.
    if (len2 <= 0.0000001f) return length({p.x - a.x, p.y - a.y});
    const float t = std::clamp(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / len2, 0.0f, 1.0f);
    return length({p.x - (a.x + ab.x * t), p.y - (a.y + ab.y * t)});
}

// In pixel coordinates, where y grows downwards, a positive angle turns clockwise on screen: (1,
// 0) by a quarter turn becomes (0, 1).
float2 rotatePoint(float2 p, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {p.x * c - p.y * s, p.x * s + p.y * c};
}

// The long side of the triangle runs along x + y = 2 and so touches the corner (1, 1), which puts
// the whole clip square inside. The shape itself is cut out per pixel by ShapeTest, not by
// geometry.
float4 shapeVertex(uint32_t vertexId) {
    static constexpr float2 corners[3] = {{-1, -1}, {3, -1}, {-1, 3}};
    const float2 c = corners[vertexId % 3];
    return {c.x, c.y, 0, 1};
}

// Types 1 and 2 are the filled and outlined rectangle, 3 and 4 the filled and outlined arc, 5 the
// segment. A type outside these is marked empty, and covers relies on that for its default branch.
ShapeTest::ShapeTest(const DrawUniforms& u) : type_(u.shapeType), hs_(std::max(u.lineWidth / 2, 0.0f)) {
    switch (type_) {
    case 1:
    case 2: {
        const float2 size{std::max(u.size.x, 0.0f), std::max(u.size.y, 0.0f)};
        // Written as a negated comparison so that a NaN size also counts as empty; std::max with
        // the NaN first passes it through.
        empty_ = !(size.x > 0) || !(size.y > 0);
        b_ = {size.x / 2, size.y / 2};
        a_ = {u.topLeft.x + b_.x, u.topLeft.y + b_.y};
        // The angle is negated because the pixel is turned back into the rectangle's own frame,
        // where the test is a plain comparison with half sizes.
        cos_ = std::cos(-u.rotation);
        sin_ = std::sin(-u.rotation);
        // With cos 1 and sin 0 the turn gives back its input exactly.
        turned_ = !(cos_ == 1 && sin_ == 0);
        // The outline straddles the edge: half size 5 with hs_ 2 gives outer 7 and inner 3, a band
        // 4 wide. At line width 0 both boxes are equal and the outline covers nothing.
        outer_ = {b_.x + hs_, b_.y + hs_};
        inner_ = {std::max(b_.x - hs_, 0.0f), std::max(b_.y - hs_, 0.0f)};
        break;
    }
    case 3:
    case 4:
        // For arcs size.x is the radius and topLeft the centre; size.y is not read.
        radius_ = std::max(u.size.x, 0.0f);
        empty_ = !(radius_ > 0);
        a_ = u.topLeft;
        rotation_ = u.rotation;
        start_ = u.startAngle;
        span_ = u.spanAngle;
        wholeTurn_ = span_ >= kProgramTurn - 0.000001f;
        startNorm_ = normalizeAngle(start_);
        ringLow_ = std::max(radius_ - hs_, 0.0f);
        ringHigh_ = radius_ + hs_;
        break;
    case 5:
        a_ = u.topLeft;
        b_ = u.size;
        // The rotation swings the end b about a, which stays fixed. Everything after this uses the
        // turned end.
        if (std::fabs(u.rotation) > 0.0000001f) {
            const float2 r = rotatePoint({b_.x - a_.x, b_.y - a_.y}, u.rotation);
            b_ = {a_.x + r.x, a_.y + r.y};
        }
        ab_ = {b_.x - a_.x, b_.y - a_.y};
        len2_ = ab_.x * ab_.x + ab_.y * ab_.y;
        break;
    default: empty_ = true;
    }
}

// Edges are inclusive throughout. Any change to the arithmetic here has to be repeated in
// coverRow, whose fast path must decide each pixel in the same way.
bool ShapeTest::covers(float2 p) const {
    if (empty_) return false;
    switch (type_) {
    case 1:
    case 2: {
        float lx = p.x - a_.x, ly = p.y - a_.y;
        if (turned_) {
            const float x = lx * cos_ - ly * sin_, y = lx * sin_ + ly * cos_;
            lx = x, ly = y;
        }
        const float dx = std::fabs(lx), dy = std::fabs(ly);
        if (type_ == 1) return dx <= b_.x && dy <= b_.y;
        return dx <= outer_.x && dy <= outer_.y && !(dx <= inner_.x && dy <= inner_.y);
    }
    case 3:
    case 4: {
        const float2 local{p.x - a_.x, p.y - a_.y};
        const float dist = length(local);
        // Both tests must hold; the distance is the cheaper one.
        const bool near = type_ == 3 ? dist <= radius_ : ringLow_ <= dist && dist <= ringHigh_;
        if (!near) return false;
        if (wholeTurn_) return true;
        // angleInArc with the start's normalisation done once.
        float o = normalizeAngle(std::atan2(local.y, local.x) - rotation_) - startNorm_;
        if (o < 0) o += kProgramTurn;
        return o <= span_;
    }
    default: {
        const float2 ap{p.x - a_.x, p.y - a_.y};
        // A segment without length becomes a round dot of radius hs_, matching the round ends that
        // the clamped projection gives to longer ones.
        if (len2_ <= 0.0000001f) return length(ap) <= hs_;
        const float t = std::clamp((ap.x * ab_.x + ap.y * ab_.y) / len2_, 0.0f, 1.0f);
        return length({p.x - (a_.x + ab_.x * t), p.y - (a_.y + ab_.y * t)}) <= hs_;
    }
    }
}

void ShapeTest::coverRow(float x0, float y, uint32_t n, uint8_t* keep) const {
    if (empty_) {
        std::fill(keep, keep + n, uint8_t(0));
        return;
    }
    if ((type_ == 1 || type_ == 2) && !turned_) {
        // Without a turn the row's distance is the same for every pixel of the row.
        const float dy = std::fabs(y - a_.y);
        const bool rowIn = type_ == 1 ? dy <= b_.y : dy <= outer_.y;
        if (!rowIn) {
            std::fill(keep, keep + n, uint8_t(0));
            return;
        }
        const bool rowInner = dy <= inner_.y;
        // Pixel centres are formed from x0 and i for each pixel instead of by adding 1 repeatedly,
        // so no rounding error builds up along the row and both paths test the same x.
        for (uint32_t i = 0; i < n; ++i) {
            const float dx = std::fabs(x0 + float(i) + 0.5f - a_.x);
            keep[i] = type_ == 1 ? dx <= b_.x : dx <= outer_.x && !(dx <= inner_.x && rowInner);
        }
        return;
    }
    for (uint32_t i = 0; i < n; ++i)
        keep[i] = covers({x0 + float(i) + 0.5f, y});
}

bool shapeCovers(const DrawUniforms& u, float2 p) {
    return ShapeTest(u).covers(p);
}

// The box may be larger than the shape but must not be smaller, since render uses it to limit the
// pixels that are drawn at all.
bool shapeBounds(const DrawUniforms& u, long long box[4]) {
    constexpr double kTurn = 6.283185307179586;
    // Double arithmetic with a margin of two pixels stays outside every float rounding of the test.
    const double hs = std::max(double(u.lineWidth) / 2, 0.0);
    double x0, y0, x1, y1;
    switch (u.shapeType) {
    case 1:
    case 2: {
        const double hx = std::max(double(u.size.x), 0.0) / 2, hy = std::max(double(u.size.y), 0.0) / 2;
        const double cx = double(u.topLeft.x) + hx, cy = double(u.topLeft.y) + hy;
        const double grow = u.shapeType == 2 ? hs : 0;
        // Absolute values make the extents independent of the quadrant: half sizes 10 and 2 turned
        // by a quarter give ex = 2 and ey = 10.
        const double c = std::fabs(std::cos(double(u.rotation))), s = std::fabs(std::sin(double(u.rotation)));
        // The turned box's extents, widened for the float turn of the test.
        const double ex = (hx + grow) * c + (hy + grow) * s, ey = (hx + grow) * s + (hy + grow) * c;
        const double slack = 1e-5 * (ex + ey);
        x0 = cx - ex - slack, x1 = cx + ex + slack, y0 = cy - ey - slack, y1 = cy + ey + slack;
        break;
    }
    case 3:
    case 4: {
        const double reach = std::max(double(u.size.x), 0.0) + (u.shapeType == 4 ? hs : 0);
        const double cx = u.topLeft.x, cy = u.topLeft.y;
        x0 = cx - reach, x1 = cx + reach, y0 = cy - reach, y1 = cy + reach;
        const double span = u.spanAngle;
        const double a0 = double(u.startAngle) + double(u.rotation) - 0.001;
        // Past 1024 radians the test's float angles are coarser than the margin below (a non-finite
        // turn covers nothing): the whole disc bounds those.
        if (span < kTurn - 0.01 && reach < 1e6 && std::fabs(a0) < 1024) {
            // A part of the disc: the box of the sector, its angles widened by 0.001 on each side.
            const double a1 = a0 + std::max(span, 0.0) + 0.002;
            // The box starts at the centre, which belongs to a filled sector. For an outlined arc
            // this only makes the box larger than needed.
            x0 = x1 = cx, y0 = y1 = cy;
            const auto add = [&](double a) {
                const double x = cx + reach * std::cos(a), y = cy + reach * std::sin(a);
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            };
            add(a0);
            add(a1);
            // A circle reaches its extremes at multiples of a quarter turn, which the two end
            // angles can miss. An arc from 1 to 2 radians has end heights 0.84 and 0.91 of the
            // reach, but k = 1 adds the point at 1.571 with the full reach.
            for (double k = std::ceil(a0 / (kTurn / 4)); k * (kTurn / 4) <= a1; ++k)
                add(k * (kTurn / 4));
        }
        break;
    }
    case 5: {
        const double len = std::hypot(double(u.size.x) - u.topLeft.x, double(u.size.y) - u.topLeft.y);
        // A rotated segment may end anywhere on the circle of radius len about its first point, so
        // the box grows by that length instead of computing the turned end.
        const double reach = (std::fabs(u.rotation) > 0.0000001f ? len : 0) + hs;
        x0 = std::min(double(u.topLeft.x), double(u.size.x)) - reach;
        x1 = std::max(double(u.topLeft.x), double(u.size.x)) + reach;
        y0 = std::min(double(u.topLeft.y), double(u.size.y)) - reach;
        y1 = std::max(double(u.topLeft.y), double(u.size.y)) + reach;
        if (std::fabs(u.rotation) > 0.0000001f) {
            x0 = std::min(x0, u.topLeft.x - reach), x1 = std::max(x1, u.topLeft.x + reach);
            y0 = std::min(y0, u.topLeft.y - reach), y1 = std::max(y1, u.topLeft.y + reach);
        }
        break;
    }
    // An empty box with true means that nothing is drawn, in line with ShapeTest marking unknown
    // types empty.
    default: box[0] = box[1] = box[2] = box[3] = 0; return true;
    }
    const double v[4] = {x0 - 2, y0 - 2, x1 + 2, y1 + 2};
    // Must come before the casts: converting a NaN or an out-of-range double to long long is
    // undefined.
    for (double c : v)
        if (!std::isfinite(c) || std::fabs(c) > 1e15) return false;
    for (size_t i = 0; i < 4; ++i)
        box[i] = (long long)(i < 2 ? std::floor(v[i]) : std::ceil(v[i]));
    return true;
}

namespace {
// textFragment, inlined into the span loop (a public function of the library is not).
inline bool textFragmentAt(float red, float4 color, float4& out) {
    // out is written only when the result is true, so a caller that uses it regardless has to
    // initialise it.
    const float alpha = red * color.w;
    if (alpha <= kTextDiscardAlpha) return false;
    out = {color.x, color.y, color.z, alpha};
    return true;
}
} // namespace

bool textFragment(float red, float4 color, float4& out) {
    return textFragmentAt(red, color, out);
}

// ---- the entry points, registered under the program's name
namespace {

void vsMain(const gpu::Bindings&, uint32_t vertexId, gpu::VertexOut& out) {
    const float4 p = shapeVertex(vertexId);
    out.position = {p.x, p.y, p.z, p.w};
}

void fsMain(const gpu::Bindings& b, const gpu::FragmentSpan& span, gpu::FragmentOut& out) {
    const DrawUniforms& u = b.bytes<DrawUniforms>(0);
    // The half pixel moves y to the pixel centre; coverRow adds the same half to x itself.
    ShapeTest(u).coverRow(float(span.x0), float(span.y) + 0.5f, span.count, out.keep);
    for (uint32_t i = 0; i < span.count; ++i)
        out.color[i] = {u.color.x, u.color.y, u.color.z, u.color.w};
}

// Position from a vertex of `V` at buffer 0 and the target size at buffer 1; the uv as the first two
// varyings, then (text) the colour.
template <class V> void quadVertex(const gpu::Bindings& b, uint32_t vertexId, gpu::VertexOut& out) {
    // The id is widened before adding 1, so the largest 32-bit id does not wrap to a count of 0.
    const V& v = b.array<V>(0, uint64_t(vertexId) + 1)[vertexId];
    const float2 fb = b.bytes<float2>(1);
    const float4 p = pixelToClip(v.position, fb);
    out.position = {p.x, p.y, p.z, p.w};
    out.varyings[0] = v.uv.x;
    out.varyings[1] = v.uv.y;
    // textFsMain reads the colour back as v[2] to v[5], so this order and the 6 in cDrawFunctions
    // have to change together.
    if constexpr (std::is_same_v<V, TextVertex>) {
        out.varyings[2] = v.color.x;
        out.varyings[3] = v.color.y;
        out.varyings[4] = v.color.z;
        out.varyings[5] = v.color.w;
    }
}

constexpr gpu::Sampler kLinearClamp{
    gpu::SamplerDescriptor{gpu::SamplerFilter::Linear, gpu::SamplerFilter::Linear,
                           gpu::AddressMode::ClampToEdge, gpu::AddressMode::ClampToEdge, true}};

void textFsMain(const gpu::Bindings& b, const gpu::FragmentSpan& span, gpu::FragmentOut& out) {
    const gpu::Texture* atlas = b.texture(0);
    float reds[gpu::cMaxFragmentSpan];
    // Without an atlas the coverage is 0, so textFragmentAt discards every pixel.
    if (!atlas) std::fill(reds, reds + span.count, 0.0f);
    if (atlas) gpu::sampleRedRun(*atlas, kLinearClamp, span.varyings, span.varyingCount, span.count, reds);
    for (uint32_t i = 0; i < span.count; ++i) {
        // The varyings of one pixel lie together, and the next pixel's follow varyingCount floats
        // later.
        const float* v = span.varyings + size_t(i) * span.varyingCount;
        float4 colour{};
        out.keep[i] = textFragmentAt(reds[i], {v[2], v[3], v[4], v[5]}, colour);
        out.color[i] = {colour.x, colour.y, colour.z, colour.w};
    }
}

void imageFsMain(const gpu::Bindings& b, const gpu::FragmentSpan& span, gpu::FragmentOut& out) {
    const gpu::Texture* image = b.texture(0);
    for (uint32_t i = 0; i < span.count; ++i) {
        const float* v = span.varyings + size_t(i) * span.varyingCount;
        out.keep[i] = image != nullptr;
        if (image) out.color[i] = gpu::sample(*image, kLinearClamp, v[0], v[1]);
    }
}

// The names must match those in kPipelines, which are looked up by string. The 6 and 2 are the
// numbers of varyings that quadVertex writes for each vertex type.
constexpr gpu::FunctionEntry cDrawFunctions[] = {
    gpu::FunctionEntry::vertex("vsMain", vsMain),
    gpu::FunctionEntry::fragment("fsMain", fsMain),
    gpu::FunctionEntry::vertex("textVsMain", quadVertex<TextVertex>, 6, sizeof(TextVertex)),
    gpu::FunctionEntry::coverage("textFsMain", textFsMain, kTextDiscardAlpha),
    gpu::FunctionEntry::vertex("imageVsMain", quadVertex<ImageVertex>, 2, sizeof(ImageVertex)),
    gpu::FunctionEntry::fragment("imageFsMain", imageFsMain, 2),
};
const gpu::ProgramRegistration cDrawProgram{{drawShaderSource, cDrawFunctions}};

} // namespace

} // namespace vx::rk
