/*
 * Strokes a polyline by giving it a left and a right outline point at each input point and filling
 * the strip between them with two triangles per segment. Neighbouring segments share their outline
 * points, so joins leave no gaps. Width and colour travel with the StrokePoint into the vertices,
 * which lets the colour blend along a segment. Coordinates are scene pixels until appendTriangle
 * hands them to sceneVertex.
 */
#include "plot/pipeline/Stroke.h"

#include <algorithm>
#include <cmath>

namespace vx::rk::detail {
namespace {

// Lengths up to this count as zero, which guards the divisions below.
constexpr float cEpsilon = 0.0001f;
// The miter floor of the cosine term: a join reaches at most four half widths out.
constexpr float cMiterFloor = 0.25f;
// The same bound as the floor, since 1 / 0.25 is 4; change the two together.
constexpr float cMiterLimit = 4.0f;

struct Vec {
    float x, y;
};

// Unit vector from a to b. Coincident points have no direction and get (1, 0) instead of a
// division by zero.
Vec direction(const StrokePoint& a, const StrokePoint& b) {
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (length <= cEpsilon) return {1, 0};
    return {dx / length, dy / length};
}

// A quarter turn: (1, 0) becomes (0, 1). The input's length is kept.
Vec normal(Vec d) {
    return {-d.y, d.x};
}

} // namespace

void appendTriangle(VertexList& vertices, const StrokePoint& p0, const StrokePoint& p1, const StrokePoint& p2,
                    uint32_t width, uint32_t height) {
    reserveVertices(vertices, 3);
    const float w = float(width);
    const float h = float(height);
    Vertex* v = vertices.append(3);
    for (const StrokePoint* p : {&p0, &p1, &p2})
        *v++ = sceneVertex(w, h, p->x, p->y, {p->r, p->g, p->b, p->a});
}

void strokePolyline(VertexList& vertices, const std::vector<StrokePoint>& points, uint32_t width,
                    uint32_t height) {
    const size_t n = points.size();
    if (n < 2) return;
    // Six vertices per segment, reserved once for the whole line.
    reserveVertices(vertices, 6 * (n - 1));
    std::vector<StrokePoint> left(n), right(n);
    for (size_t i = 0; i < n; ++i) {
        const StrokePoint& p = points[i];
        Vec anchor{p.x, p.y};
        Vec m;
        float offset = p.halfWidth;
        if (i == 0) {
            const Vec d = direction(points[0], points[1]);
            // The square cap pushes the end out by half a width: a line from (0, 0) to (10, 0)
            // with halfWidth 2 starts at x = -2, with corners at y = 2 and y = -2.
            anchor = {p.x - d.x * p.halfWidth, p.y - d.y * p.halfWidth};
            m = normal(d);
        } else if (i == n - 1) {
            const Vec d = direction(points[n - 2], points[n - 1]);
            anchor = {p.x + d.x * p.halfWidth, p.y + d.y * p.halfWidth};
            m = normal(d);
        } else {
            const Vec nin = normal(direction(points[i - 1], p));
            const Vec nout = normal(direction(p, points[i + 1]));
            const Vec s{nin.x + nout.x, nin.y + nout.y};
            const float length = std::sqrt(s.x * s.x + s.y * s.y);
            // When the line doubles back, the two normals cancel and their sum has no direction,
            // so the outgoing normal is used.
            m = length <= cEpsilon ? nout : Vec{s.x / length, s.y / length};
            // Dividing by the cosine of half the turn keeps the width constant through the join: a
            // right angle gives 1 / 0.707, about 1.41 half widths. Sharper turns stop at 4 instead
            // of growing into a long spike.
            offset = std::min(p.halfWidth / std::max(m.x * nout.x + m.y * nout.y, cMiterFloor),
                              cMiterLimit * p.halfWidth);
        }
        left[i] = {anchor.x + m.x * offset, anchor.y + m.y * offset, p.halfWidth, p.r, p.g, p.b, p.a};
        right[i] = {anchor.x - m.x * offset, anchor.y - m.y * offset, p.halfWidth, p.r, p.g, p.b, p.a};
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        appendTriangle(vertices, left[i], left[i + 1], right[i + 1], width, height);
        appendTriangle(vertices, left[i], right[i + 1], right[i], width, height);
    }
}

} // namespace vx::rk::detail
