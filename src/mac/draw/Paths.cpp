// Path building, stroking and the two hit tests. The current point and the path points are kept in
// user space as given; emitSegment transforms both ends of every segment once.
#include <algorithm>
#include <cmath>

#include "draw/CDraw_.h"

namespace vx {

namespace {

double distance(const Point2& a, const Point2& b) {
    return std::hypot(b[0] - a[0], b[1] - a[1]);
}

// Pieces of a flattened curve: ceil(length x scale) within [low, high]; a NaN length gives low.
unsigned curvePieces(double length, double scale, unsigned low, unsigned high) {
    const double n = std::ceil(length * scale);
    // NaN needs its own test, because it is not less than low and could not be cast to an integer.
    // An infinite length ends at high.
    if (std::isnan(n) || n < low) return low;
    return n > high ? high : unsigned(n);
}

// Squared distance from p to the segment a-b (to a when the segment is shorter than 1e-6).
double squaredDistanceToSegment(const Point2& p, const Point2& a, const Point2& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double len2 = dx * dx + dy * dy;
    double t = 0;
    // t is the projection of p on the segment, clamped to its ends. For a = (0, 0) and b = (10,
    // 0), the point (5, 3) gives t = 0.5 and a result of 9, while (13, 4) is clamped to t = 1 and
    // gives 9 + 16 = 25.
    if (len2 > 1e-12) t = std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2, 0.0, 1.0);
    const double ex = p[0] - (a[0] + dx * t), ey = p[1] - (a[1] + dy * t);
    return ex * ex + ey * ey;
}

} // namespace

void CDraw_::strokePathSegments() {
    if (pathPoints.size() < 2) return;
    for (size_t k = 1; k < pathPoints.size(); ++k)
        emitSegment(pathPoints[k - 1], pathPoints[k], 0);
    // The closing edge is never stored as a point; it is added here from the flag.
    if (pathClosed) emitSegment(pathPoints.back(), pathPoints.front(), 0);
}

// Recording starts here, and from then on lineTo stores its points too, until beginPath.
void CDraw::moveTo(const CPVector<double, 2>& p) {
    CDraw_& d = *impl_;
    d.pathPoints.push_back(p);
    d.currentPoint = p;
    d.hasCurrentPoint = true;
    d.pathRecording = true;
}

void CDraw::lineTo(const CPVector<double, 2>& p) {
    CDraw_& d = *impl_;
    // With no current point there is nothing to draw from, so the call only sets the start.
    if (!d.hasCurrentPoint) return moveTo(p);
    queueAtomically(d, [&] { d.emitSegment(d.currentPoint, p, 0); });
    // After beginPath the current point is still set but recording is off, so a line is then drawn
    // without joining the path. The point and the path are updated only once the segment has been
    // queued.
    if (d.pathRecording) d.pathPoints.push_back(p);
    d.currentPoint = p;
}

void CDraw::curveTo(const CPVector<double, 2>& c1, const CPVector<double, 2>& c2,
                    const CPVector<double, 2>& p) {
    CDraw_& d = *impl_;
    if (d.hasCurrentPoint) {
        const Point2 p0 = d.currentPoint;
        // The control polygon is at least as long as the curve, so its length serves as an upper
        // estimate. At 100 units it gives 20 pieces; below 40 the minimum of 8 applies, and above
        // 1280 the cap of 256.
        const unsigned n = curvePieces(distance(p0, c1) + distance(c1, c2) + distance(c2, p), 0.2, 8, 256);
        queueAtomically(d, [&] {
            Point2 previous = p0;
            for (unsigned k = 1; k <= n; ++k) {
                const double t = double(k) / n, s = 1 - t;
                // The four weights add up to 1. At t = 0.5 they are 1/8, 3/8, 3/8 and 1/8; at k =
                // n, s is 0 and the last piece ends on p.
                const double a = s * s * s, b = 3 * s * s * t, c = 3 * s * t * t, e = t * t * t;
                const Point2 q{a * p0[0] + b * c1[0] + c * c2[0] + e * p[0],
                               a * p0[1] + b * c1[1] + c * c2[1] + e * p[1]};
                d.emitSegment(previous, q, 0);
                previous = q;
            }
        });
    }
    // This also runs without a current point: nothing is drawn then, but the next call has a
    // start.
    d.currentPoint = p;
    d.hasCurrentPoint = true;
}

void CDraw::quadTo(const CPVector<double, 2>& c, const CPVector<double, 2>& p) {
    CDraw_& d = *impl_;
    if (d.hasCurrentPoint) {
        const Point2 p0 = d.currentPoint;
        // A polygon of 100 units gives 25 pieces here, and the cap of 192 is reached by 768 units.
        const unsigned n = curvePieces(distance(p0, c) + distance(c, p), 0.25, 8, 192);
        queueAtomically(d, [&] {
            Point2 previous = p0;
            for (unsigned k = 1; k <= n; ++k) {
                const double t = double(k) / n, s = 1 - t;
                const double a = s * s, b = 2 * s * t, e = t * t;
                const Point2 q{a * p0[0] + b * c[0] + e * p[0], a * p0[1] + b * c[1] + e * p[1]};
                d.emitSegment(previous, q, 0);
                previous = q;
            }
        });
    }
    d.currentPoint = p;
    d.hasCurrentPoint = true;
}

void CDraw::arcTo(const CPVector<double, 2>& p1, const CPVector<double, 2>& p2, double) {
    lineTo(p1);
    lineTo(p2);
}

// The current point is left alone, so a following lineTo still draws from it.
void CDraw::beginPath() {
    impl_->pathPoints.clear();
    impl_->pathRecording = false;
    impl_->pathClosed = false;
}

// No segment is queued here. The flag makes strokePathSegments and hitTestStroke include the edge
// from the last point back to the first.
void CDraw::closePath() {
    impl_->pathClosed = true;
}

void CDraw::strokePath() {
    queueAtomically(*impl_, [&] { impl_->strokePathSegments(); });
}

void CDraw::fillPath() {
    strokePath();
}

// This is the even-odd rule: each edge crossed to the right of p flips the result. The loop starts
// with the edge from the last point to the first, so the outline counts as closed whatever
// pathClosed says.
bool CDraw::hitTestPath(const CPVector<double, 2>& p) const {
    const std::vector<Point2>& pts = impl_->pathPoints;
    if (pts.size() < 3) return false;
    bool inside = false;
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
        const double xi = pts[i][0], yi = pts[i][1], xj = pts[j][0], yj = pts[j][1];
        // The strict comparison on both ends counts a vertex level with p once and skips
        // horizontal edges. In a square from (0, 0) to (10, 10), the point (5, 5) crosses only the
        // edge at x = 10, so it is inside.
        if ((yj > p[1]) != (yi > p[1]) && p[0] < xi + (p[1] - yi) * (xj - xi) / (yj - yi + 1e-12))
            inside = !inside;
    }
    return inside;
}

bool CDraw::hitTestStroke(const CPVector<double, 2>& p) const {
    const CDraw_& d = *impl_;
    const std::vector<Point2>& pts = d.pathPoints;
    if (pts.size() < 2) return false;
    // The reach is half the line width but at least 0.5, so a line of width 0 can still be hit. It
    // is squared below to match the squared distances.
    const double h = std::max(d.lineWidth / 2, 0.5);
    for (size_t k = 1; k < pts.size(); ++k)
        if (squaredDistanceToSegment(p, pts[k - 1], pts[k]) <= h * h) return true;
    // With two points the closing edge is the segment already tested.
    if (pts.size() == 2) return false;
    return d.pathClosed && squaredDistanceToSegment(p, pts.back(), pts.front()) <= h * h;
}

} // namespace vx
