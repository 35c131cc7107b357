/*
 * Checks how shapes, lines, paths, curves and dashes turn into queued draw commands, and how hit
 * tests read the current path. Shape calls queue a command with the state of that moment. Path
 * calls work on two things kept apart: the list of path points, which strokePath and the hit tests
 * use, and the current point, from which lineTo and the curves continue. A lineTo queues its
 * segment at once, so a later strokePath queues the same segment again. The tests read the queue
 * through recordOf, or as "x0,y0>x1,y1" strings through segmentsOf, and render nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DrawSupport.h"
#include "draw/DrawLimits.h"

namespace vx {
namespace {

using test::failureOf;
using test::kInf;
using test::kNaN;
using test::recordOf;
using test::segmentsOf;
using test::Strings;

TEST(Shapes, CommandsKeepTheStateOfTheirCall) {
    CDraw d(16, 16, nullptr);
    d.setFillColor({1, 0, 0, 1});
    d.setStrokeColor({0, 1, 0, 0.5});
    d.setLineWidth(3);
    d.setAntialiasing(false);
    d.setTransform({1, 0, 2, 0, 1, 3, 0, 0, 1});
    d.fillRect({1, 1}, {4, 5}, 0.5);
    d.strokeRect({1, 1}, {4, 5});
    d.fillArc({8, 8}, 3, 1, 2, 0.25);
    d.strokeArc({8, 8}, 3, 1, 2);
    d.fillCircle({4, 4}, 0);
    d.strokeCircle({4, 4}, 2);
    // Changes made after the calls must not reach commands already queued, so the loop below still
    // expects width 3 and the red fill.
    d.setLineWidth(1);
    d.setFillColor({0, 0, 1, 1});
    const std::vector<DrawCommand>& c = recordOf(d).commands;
    ASSERT_EQ(c.size(), 6u);
    // Circles reuse the arc kinds 3 and 4, with an end angle of 2 pi. Fills sit at even indices
    // and strokes at odd ones, which the colour check relies on.
    const uint32_t kinds[] = {1, 2, 3, 4, 3, 4};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(c[i].kind, kinds[i]);
        EXPECT_EQ(c[i].lineWidth, 3);
        EXPECT_FALSE(c[i].antialiasing);
        EXPECT_EQ(c[i].colour, i % 2 ? (Colour4{0, 1, 0, 0.5}) : (Colour4{1, 0, 0, 1}));
    }
    // The translation by (2, 3) moves the position (1, 1) to (3, 4) and leaves the size alone.
    EXPECT_EQ(c[0].position, (Point2{3, 4}));
    EXPECT_EQ(c[0].size, (Point2{4, 5}));
    EXPECT_EQ(c[0].rotation, 0.5);
    EXPECT_EQ(c[1].rotation, 0);
    EXPECT_EQ(c[2].position, (Point2{10, 11}));
    // An arc keeps its radius in the first component of size.
    EXPECT_EQ(c[2].size, (Point2{3, 0}));
    EXPECT_EQ(c[2].startAngle, 1);
    EXPECT_EQ(c[2].endAngle, 2);
    EXPECT_EQ(c[2].rotation, 0.25);
    EXPECT_EQ(c[4].size, (Point2{0, 0}));
    EXPECT_EQ(c[5].endAngle, 6.283185307179586);
}

TEST(Shapes, LinesTransformAndTurnTheirEnd) {
    CDraw d(16, 16, nullptr);
    d.line({1, 1}, {4, 1});
    d.line({1, 1}, {4, 1}, M_PI / 2);
    d.setTransform({2, 0, 0, 0, 2, 0, 0, 0, 1});
    d.line({1, 1}, {2, 1});
    const std::vector<DrawCommand>& c = recordOf(d).commands;
    ASSERT_EQ(c.size(), 3u);
    // For a line, size holds the end point and not an extent.
    EXPECT_EQ(c[0].size, (Point2{4, 1}));
    // The end turns about the start: the offset (3, 0) becomes (0, 3), which gives (1, 4). The
    // tolerance is needed because the cosine of the rounded pi / 2 is not exactly 0.
    EXPECT_NEAR(c[1].size[0], 1, 1e-12);
    EXPECT_NEAR(c[1].size[1], 4, 1e-12);
    EXPECT_EQ(c[2].position, (Point2{2, 2}));
    EXPECT_EQ(c[2].size, (Point2{4, 2}));
    EXPECT_FALSE(recordOf(d).hasCurrentPoint);
}

TEST(Paths, BuildingAndStroking) {
    CDraw d(16, 16, nullptr);
    // Without a current point, lineTo acts as a moveTo: it records the point and queues no
    // segment.
    d.lineTo({1, 1});
    EXPECT_TRUE(segmentsOf(d).empty());
    EXPECT_EQ(recordOf(d).pathPoints, (std::vector<Point2>{{1, 1}}));
    d.beginPath();
    d.moveTo({0, 0});
    d.lineTo({4, 0});
    d.lineTo({4, 3});
    EXPECT_EQ(segmentsOf(d), (Strings{"0,0>4,0", "4,0>4,3"}));
    d.strokePath();
    EXPECT_EQ(segmentsOf(d), (Strings{"0,0>4,0", "4,0>4,3", "0,0>4,0", "4,0>4,3"}));
    d.closePath();
    d.fillPath();
    // closePath and fillPath together add three segments to the four before: the two sides and the
    // closing one. The current point stays at the last lineTo and does not return to the start.
    EXPECT_EQ(segmentsOf(d).size(), 7u);
    EXPECT_EQ(segmentsOf(d).back(), "4,3>0,0");
    EXPECT_EQ(recordOf(d).currentPoint, (Point2{4, 3}));

    // After beginPath the current point stays: lineTo draws but records nothing.
    d.beginPath();
    d.lineTo({9, 9});
    EXPECT_EQ(segmentsOf(d).back(), "4,3>9,9");
    EXPECT_TRUE(recordOf(d).pathPoints.empty());
    // With no recorded points, stroking and closing have nothing to join, even though a current
    // point exists.
    const size_t before = segmentsOf(d).size();
    d.strokePath();
    d.closePath();
    d.strokePath();
    EXPECT_EQ(segmentsOf(d).size(), before);

    // arcTo joins its two points with straight segments.
    d.moveTo({0, 0});
    d.arcTo({2, 0}, {2, 2}, 5);
    EXPECT_EQ(segmentsOf(d).back(), "2,0>2,2");
    EXPECT_EQ(recordOf(d).pathPoints.size(), 3u);
}

TEST(Paths, PointsStayInUserSpaceAndSegmentsAreTransformedOnce) {
    CDraw d(16, 16, nullptr);
    d.setTransform({1, 0, 10, 0, 1, 0, 0, 0, 1});
    d.moveTo({0, 0});
    d.lineTo({1, 0});
    d.strokePath();
    EXPECT_EQ(recordOf(d).pathPoints, (std::vector<Point2>{{0, 0}, {1, 0}}));
    // If the points were stored transformed, strokePath would shift them a second time, to
    // 20,0>21,0. The hit tests below take user space points for the same reason.
    EXPECT_EQ(segmentsOf(d), (Strings{"10,0>11,0", "10,0>11,0"}));
    EXPECT_TRUE(d.hitTestStroke({0.5, 0}));
    EXPECT_FALSE(d.hitTestStroke({10.5, 0}));
}

TEST(Paths, CurvesFlattenIntoBoundedPieces) {
    struct Row {
        Point2 p0, c1, c2, p;
        size_t cubic, quad;
    };
    // The piece count is the length of the control polygon times 0.2 for a cubic and 0.25 for a
    // quadratic, rounded up (60.36 gives 61). It is held to 8 to 256 pieces for a cubic and 8 to
    // 192 for a quadratic. A NaN length takes the lower bound and an infinite one the upper.
    const Row rows[] = {
        {{1, 1}, {1, 1}, {1, 1}, {1, 1}, 8, 8},
        {{0, 0}, {100, 0}, {100, 100}, {0, 100}, 60, 61}, // 300 x 0.2; (100 + 141.42) x 0.25
        {{0, 0}, {1e6, 0}, {0, 0}, {0, 0}, 256, 192},
        {{0, 0}, {kNaN, 0}, {0, 0}, {0, 0}, 8, 8},
        {{0, 0}, {kInf, 0}, {0, 0}, {0, 0}, 256, 192},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.c1.dump());
        CDraw d(16, 16, nullptr);
        d.moveTo(row.p0);
        d.curveTo(row.c1, row.c2, row.p);
        EXPECT_EQ(recordOf(d).commands.size(), row.cubic);
        d.moveTo(row.p0);
        d.quadTo(row.c1, row.p);
        // The queue still holds the cubic's pieces, so they are subtracted.
        EXPECT_EQ(recordOf(d).commands.size() - row.cubic, row.quad);
        EXPECT_EQ(recordOf(d).currentPoint, row.p);
        EXPECT_EQ(recordOf(d).pathPoints.size(), 2u); // the curves append nothing
    }
    // The flattened points lie on the curve, the last one on its end.
    CDraw d(16, 16, nullptr);
    d.moveTo({0, 0});
    // The control polygon is 24 long, which gives 4.8 and is raised to 8 pieces. Piece 3 therefore
    // ends at t = 4/8.
    d.curveTo({0, 8}, {8, 8}, {8, 0});
    const std::vector<DrawCommand>& c = recordOf(d).commands;
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[3].size, (Point2{4, 6})); // t = 1/2: (0 + 3 * 0 + 3 * 8 + 8) / 8, (3 * 8 + 3 * 8) / 8
    EXPECT_EQ(c[7].size, (Point2{8, 0}));
    // Without a current point the end point becomes it and nothing is queued.
    for (bool cubic : {false, true}) {
        CDraw e(16, 16, nullptr);
        if (cubic)
            e.curveTo({1, 1}, {2, 2}, {3, 3});
        else
            e.quadTo({1, 1}, {3, 3});
        EXPECT_TRUE(recordOf(e).commands.empty());
        EXPECT_EQ(recordOf(e).currentPoint, (Point2{3, 3}));
        EXPECT_TRUE(recordOf(e).hasCurrentPoint);
        EXPECT_TRUE(recordOf(e).pathPoints.empty());
    }
}

TEST(Paths, Dashes) {
    struct Row {
        std::vector<double> pattern;
        double offset;
        double length;
        Strings pieces;
    };
    // Entries alternate between on and off, and the offset says how far into the pattern the line
    // starts. With {5, 5} and offset 3, the first dash has 2 left, the gap runs to 7 and the next
    // dash to 12. Entries that are zero, negative or NaN are dropped, so {3, NaN, 0, 2} acts as
    // {3, 2}, and a pattern with nothing left draws a solid line.
    const Row rows[] = {
        {{5}, 0, 12, {"0,0>5,0", "10,0>12,0"}},
        {{5, 5}, 3, 12, {"0,0>2,0", "7,0>12,0"}},
        {{0, -2}, 1, 12, {"0,0>12,0"}},
        {{2, 1}, 0, 7, {"0,0>2,0", "3,0>5,0", "6,0>7,0"}},
        {{2, 1}, 2.5, 4, {"0.5,0>2.5,0", "3.5,0>4,0"}}, // the offset falls in a gap
        {{5, 5}, 23, 12, {"0,0>2,0", "7,0>12,0"}},      // reduced modulo the pattern length
        // An odd pattern repeats after twice its total: on and off swap each round.
        {{5}, 5, 12, {"5,0>10,0"}},
        {{5}, 10, 12, {"5,0>10,0"}},
        {{5}, 7, 12, {"0,0>3,0", "8,0>12,0"}},
        {{5}, 1e6, 12, {"5,0>10,0"}},
        {{2, 1, 3}, 6, 12, {"2,0>3,0", "6,0>8,0", "9,0>12,0"}},
        {{2, 1, 3}, 18, 12, {"2,0>3,0", "6,0>8,0", "9,0>12,0"}},
        {{5, 5}, 10, 12, {"0,0>5,0", "10,0>12,0"}},
        {{5}, kInf, 12, {"0,0>5,0", "10,0>12,0"}}, // a non-finite offset counts 0
        {{5}, kNaN, 12, {"0,0>5,0", "10,0>12,0"}},
        {{3, kNaN, 0, 2}, 0, 6, {"0,0>3,0", "5,0>6,0"}},
        {{5}, 0, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.pattern) + " " + std::to_string(row.offset));
        CDraw d(16, 16, nullptr);
        d.setDash(CVector<double>(row.pattern.begin(), row.pattern.end()), row.offset);
        d.line({0, 0}, {row.length, 0});
        EXPECT_EQ(segmentsOf(d), row.pieces);
    }
    CDraw d(16, 16, nullptr);
    d.setDash({0, -2}, 1);
    EXPECT_TRUE(recordOf(d).dashPattern.empty());
    // The offset is kept even when no pattern remains, while a negative offset is stored as 0.
    EXPECT_EQ(recordOf(d).dashOffset, 1);
    d.setDash({4}, -3);
    EXPECT_EQ(recordOf(d).dashOffset, 0);
    // Each side of a stroked path restarts the pattern.
    d.setDash({3}, 0);
    d.moveTo({0, 0});
    d.lineTo({4, 0});
    EXPECT_EQ(segmentsOf(d), (Strings{"0,0>3,0"}));
    d.clearDash();
    d.line({0, 0}, {4, 0});
    EXPECT_EQ(segmentsOf(d).back(), "0,0>4,0");
}

TEST(Paths, DashingEndsAtItsLimit) {
    CDraw d(16, 16, nullptr);
    // This pattern would need about 1e306 pieces, so the call has to fail instead of looping
    // through them.
    d.setDash({1e-300}, 0);
    d.moveTo({0, 0});
    EXPECT_EQ(failureOf([&] {
                  d.line({0, 0}, {1e6, 0});
              }),
              "length: Dash pattern produces too many segments");
    EXPECT_EQ(failureOf([&] { d.lineTo({1e6, 0}); }), "length: Dash pattern produces too many segments");
    // Nothing of a failed call stays queued; the path and pen did not move.
    EXPECT_TRUE(recordOf(d).commands.empty());
    EXPECT_EQ(recordOf(d).currentPoint, (Point2{0, 0}));
    EXPECT_EQ(recordOf(d).pathPoints.size(), 1u);
    // A pattern at the limit passes: 2 x 524288 pieces.
    d.setDash({1, 1}, 0);
    // Gaps count towards the limit as well as dashes: the pattern uses up cMaxDashPieces steps,
    // and half of them are drawn. Another 0.5 of length starts one step too many.
    d.line({0, 0}, {double(rk::cMaxDashPieces), 0});
    EXPECT_EQ(recordOf(d).commands.size(), rk::cMaxDashPieces / 2);
    EXPECT_EQ(failureOf([&] {
                  d.line({0, 0}, {double(rk::cMaxDashPieces) + 0.5, 0});
              }),
              "length: Dash pattern produces too many segments");
    EXPECT_EQ(recordOf(d).commands.size(), rk::cMaxDashPieces / 2);
    // A segment of infinite length queues nothing.
    d.line({0, 0}, {kInf, 0});
    EXPECT_EQ(recordOf(d).commands.size(), rk::cMaxDashPieces / 2);
}

TEST(Paths, HitTests) {
    CDraw d(16, 16, nullptr);
    d.moveTo({0, 0});
    d.lineTo({10, 0});
    // Two points enclose no area, so there is no interior to hit.
    EXPECT_FALSE(d.hitTestPath({5, 0.5}));
    d.lineTo({10, 10});
    d.lineTo({0, 10});
    // The interior test joins the last point to the first by itself, so closing the path must not
    // change the answers.
    for (bool closed : {false, true}) {
        if (closed) d.closePath();
        EXPECT_TRUE(d.hitTestPath({5, 5}));
        EXPECT_FALSE(d.hitTestPath({15, 5}));
        EXPECT_FALSE(d.hitTestPath({5, -1}));
    }
    d.beginPath();
    d.moveTo({0, 0});
    d.lineTo({10, 0});
    d.lineTo({10, 10});
    d.lineTo({0, 10});
    // Even at width 0 a stroke can be hit up to 0.5 away: 0.5 hits and 0.51 misses. Wider lines
    // use half their width, so width 4 reaches 2.
    d.setLineWidth(0);
    struct Row {
        Point2 p;
        bool open, closed;
    };
    // The points at x = 0 and x = -0.5 lie near the left side, which exists once the path is
    // closed. (10.3, 10.3) is about 0.42 from the corner and hits.
    const Row rows[] = {
        {{5, 0.5}, true, true}, {{5, -0.5}, true, true},  {{5, 0.51}, false, false},  {{10.5, 5}, true, true},
        {{0, 5}, false, true},  {{-0.5, 5}, false, true}, {{10.3, 10.3}, true, true}, {{5, 5}, false, false},
    };
    for (bool closed : {false, true}) {
        if (closed) d.closePath();
        for (const Row& row : rows)
            EXPECT_EQ(d.hitTestStroke(row.p), closed ? row.closed : row.open) << row.p.dump() << closed;
    }
    d.setLineWidth(4);
    EXPECT_TRUE(d.hitTestStroke({5, 2}));
    EXPECT_FALSE(d.hitTestStroke({5, 2.01}));
    // Two points: one segment and never a closing one; one point: nothing.
    d.beginPath();
    d.moveTo({0, 0});
    d.lineTo({10, 0});
    d.closePath();
    EXPECT_TRUE(d.hitTestStroke({5, 1}));
    d.beginPath();
    d.moveTo({0, 0});
    // A lone point forms no segment, so even distance 0 misses.
    EXPECT_FALSE(d.hitTestStroke({0, 0}));
}

} // namespace
} // namespace vx
