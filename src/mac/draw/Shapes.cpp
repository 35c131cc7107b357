// Rectangles, arcs, circles and lines as queued commands; segments and their dashes.
#include <cmath>
#include <stdexcept>

#include "draw/CDraw_.h"
#include "draw/DrawLimits.h"

namespace vx {

namespace {

constexpr double kFullTurn = 6.283185307179586;

} // namespace

// Colour, global alpha, line width and antialiasing are copied into the command now, so later
// setters do not affect it. Only the position is transformed; size and rotation are passed on
// unchanged.
void CDraw_::queueShape(uint32_t kind, const Point2& position, const Point2& size, double rotation,
                        const Colour4& c, double start, double end) {
    commands.push_back({kind, transformPoint(position), size, rotation, commandColour(c), lineWidth, start,
                        end, antialiasing});
}

// Both ends are transformed first, and B is then turned about A in surface space. With A at (0, 0)
// and B at (10, 0), a quarter turn moves B to (0, 10).
void CDraw_::emitSegment(const Point2& a, const Point2& b, double rotation) {
    const Point2 A = transformPoint(a);
    Point2 B = transformPoint(b);
    if (rotation != 0) {
        const double dx = B[0] - A[0], dy = B[1] - A[1];
        const double c = std::cos(rotation), s = std::sin(rotation);
        B = {A[0] + dx * c - dy * s, A[1] + dx * s + dy * c};
    }
    if (dashPattern.empty()) {
        // The second point takes the place that holds the size in other shapes. The rotation field
        // is 0 because B has already been turned.
        commands.push_back({kSegment, A, B, 0, commandColour(strokeColour), lineWidth, 0, 0, antialiasing});
        return;
    }
    emitDashed(A, B);
}

// Dashes one segment between surface points. The pattern restarts at the offset for every segment.
void CDraw_::emitDashed(const Point2& A, const Point2& B) {
    const double L = std::hypot(B[0] - A[0], B[1] - A[1]);
    // Without a positive, finite length there is no direction to divide out, so a dashed segment
    // of length zero queues nothing.
    if (!(L > 0) || !std::isfinite(L)) return;
    const double ux = (B[0] - A[0]) / L, uy = (B[1] - A[1]) / L;
    const Colour4 colour = commandColour(strokeColour);
    const std::vector<double>& d = dashPattern;
    const size_t n = d.size();
    const auto at = [&](double t) { return Point2{A[0] + ux * t, A[1] + uy * t}; };
    const auto piece = [&](double from, double to) {
        commands.push_back({kSegment, at(from), at(to), 0, colour, lineWidth, 0, 0, antialiasing});
    };

    // The starting entry: the offset reduced modulo the pattern's period, then walked entry by entry.
    // An odd pattern swaps on and off each round, so its period is two rounds. The reduced offset lies
    // in (0, period], where the walk from the whole offset also ends.
    double total = 0;
    // setDash keeps only positive entries, so the sum is above zero and fmod has a valid divisor.
    for (double e : d)
        total += e;
    const double period = n % 2 == 0 ? total : 2 * total;
    // With pattern {4, 2} and offset 7, the period is 6 and r is 1, so the first dash has 3 units
    // left. A segment of length 10 then gets dashes at 0 to 3 and 5 to 9.
    double r = std::fmod(dashOffset, period);
    if (r == 0 && dashOffset > 0) r = period;
    size_t i = 0;
    // The step bound of two rounds ends the walk even if rounding leaves a remainder in r.
    for (size_t steps = 0; r > d[i] && steps < 2 * n; ++steps) {
        r -= d[i];
        i = (i + 1) % n;
    }

    uint64_t pieces = 1;
    const double first = std::min(L, d[i] - r);
    if (i % 2 == 0 && first > 0) piece(0, first);
    double pos = first;
    // On or off is tracked apart from the index, because an odd pattern returns to entry 0 with
    // its role swapped: {5} at offset 0 on length 12 draws 0 to 5 and 10 to 12.
    size_t parity = i % 2;
    size_t j = (i + 1) % n;
    while (pos < L) {
        // Gaps count as well as dashes, so this bounds the loop itself. Pieces may already be
        // queued when it throws, which is why emitSegment is called inside queueAtomically.
        if (++pieces > rk::cMaxDashPieces) throw std::length_error("Dash pattern produces too many segments");
        // The last entry is cut short at the end of the segment.
        const double len = std::min(L - pos, d[j]);
        parity ^= 1;
        if (parity == 0 && len > 0) piece(pos, pos + len);
        pos += len;
        j = (j + 1) % n;
    }
}

void CDraw::fillRect(const CPVector<double, 2>& pos, const CPVector<double, 2>& size) {
    fillRect(pos, size, 0);
}
void CDraw::fillRect(const CPVector<double, 2>& pos, const CPVector<double, 2>& size, double rotation) {
    impl_->queueShape(kFillRect, pos, size, rotation, impl_->fillColour, 0, 0);
}
void CDraw::strokeRect(const CPVector<double, 2>& pos, const CPVector<double, 2>& size) {
    strokeRect(pos, size, 0);
}
void CDraw::strokeRect(const CPVector<double, 2>& pos, const CPVector<double, 2>& size, double rotation) {
    impl_->queueShape(kStrokeRect, pos, size, rotation, impl_->strokeColour, 0, 0);
}
void CDraw::fillArc(const CPVector<double, 2>& centre, double radius, double start, double end) {
    fillArc(centre, radius, start, end, 0);
}
// An arc has one radius, which travels in the first component of the size; the second is 0.
void CDraw::fillArc(const CPVector<double, 2>& centre, double radius, double start, double end,
                    double rotation) {
    impl_->queueShape(kFillArc, centre, {radius, 0}, rotation, impl_->fillColour, start, end);
}
void CDraw::strokeArc(const CPVector<double, 2>& centre, double radius, double start, double end) {
    strokeArc(centre, radius, start, end, 0);
}
void CDraw::strokeArc(const CPVector<double, 2>& centre, double radius, double start, double end,
                      double rotation) {
    impl_->queueShape(kStrokeArc, centre, {radius, 0}, rotation, impl_->strokeColour, start, end);
}
// A circle is an arc from 0 to a full turn in radians.
void CDraw::fillCircle(const CPVector<double, 2>& centre, double radius) {
    fillArc(centre, radius, 0, kFullTurn, 0);
}
void CDraw::strokeCircle(const CPVector<double, 2>& centre, double radius) {
    strokeArc(centre, radius, 0, kFullTurn, 0);
}

void CDraw::line(const CPVector<double, 2>& p1, const CPVector<double, 2>& p2) {
    line(p1, p2, 0);
}
// The line turns about p1. One line can become many commands when dashed, hence the
// queueAtomically wrapper.
void CDraw::line(const CPVector<double, 2>& p1, const CPVector<double, 2>& p2, double rotation) {
    queueAtomically(*impl_, [&] { impl_->emitSegment(p1, p2, rotation); });
}

// Entries that are zero, negative or NaN are dropped, since emitDashed needs each step to advance.
// Roles follow the remaining positions: {4, 0, 2} is stored as {4, 2}, 4 on and 2 off. If nothing
// remains, lines are solid.
void CDraw::setDash(const CVector<double>& pattern, double offset) {
    impl_->dashPattern.clear();
    for (double e : pattern)
        if (e > 0) impl_->dashPattern.push_back(e);
    // A non-finite offset has no place in the pattern: it stores as 0.
    impl_->dashOffset = offset > 0 && std::isfinite(offset) ? offset : 0.0;
}

// An empty pattern sends emitSegment down its solid branch.
void CDraw::clearDash() {
    impl_->dashPattern.clear();
    impl_->dashOffset = 0;
}

} // namespace vx
