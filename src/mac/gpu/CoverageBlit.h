#pragma once
// Coverage fragments (a glyph quad's: colour from the varyings, alpha from an atlas sample) of two
// small triangles that share an edge, shaded eight pixels at a time through the pair's box in
// row-major order, then blended straight into the target rows, with the arithmetic of the general
// path: the same edge functions and top-left rule, perspective-correct varyings, bilinear sample,
// discard and source-over blend.

#include <cstdint>

#include "gpu/Blend.h"
#include "gpu/Resources.h"

namespace vx::rk::gpu {

// One triangle as the rasteriser set it up, with the pixels of the tile it may shade.
struct CoverageTriangle {
    const int32_t* x; // three vertices in subpixels
    const int32_t* y;
    const float* invW;
    const float* varyings; // three vertices of cCoverageVaryings floats, each divided by its w
    const bool* topLeft;
    int64_t area2;
    int32_t x0, y0, x1, y1; // pixels [x0, x1) x [y0, y1), inside the tile; empty when x0 >= x1
};

// Texture coordinates (0, 1), colour (2 to 5).
inline constexpr uint32_t cCoverageVaryings = 6;

struct CoverageDraw {
    const Texture* atlas; // sampled linearly, clamped, at normalised coordinates
    const SampleBlend* blend;
    float discardAlpha; // fragments whose alpha is at most this are discarded
    Texture* target;    // single-sample RGBA8
    int32_t tileX1;     // the end of the columns of the tile that runs the pair
};

// What the blit finds of a pair before any tile: whether the colour is flat, whether the second
// triangle's first edge is the first's second run the other way, and whether both map pixels to
// texels by a translation.
struct CoveragePairShape {
    bool colourFlat = false, shared = false, translated = false;
};

// Whether the blit serves the pair (two small triangles of one draw with a shared edge, as the
// rasteriser pairs them) and, when it does, its shape; false when it needs the general path: no
// eight-lane processor, the switch or vector shading off, a texture or blend of another kind,
// vertices with w other than 1, texture coordinates at the texture's last texels or past them.
// The triangles' pixel boxes are not read.
bool checkCoveragePair(const Texture* atlas, const SampleBlend& blend, const CoverageTriangle& t,
                       const CoverageTriangle& u, CoveragePairShape& shape);

// What checkCoveragePair asks of a draw (the processor, the switches, the atlas and the blend), for
// checkCoverageQuad to take as given.
bool coverageBlitServes(const Texture* atlas, const SampleBlend& blend);
// checkCoveragePair for a draw coverageBlitServes accepts and a quad's triangles (a, b, c) and
// (c, b, d), every w 1.
bool checkCoverageQuad(const Texture& atlas, const CoverageTriangle& t, const CoverageTriangle& u,
                       CoveragePairShape& shape);

// Shades and blends a pair checkCoveragePair accepted, with the shape it found.
void blitCheckedCoveragePair(const CoverageDraw& draw, const CoverageTriangle& t, const CoverageTriangle& u,
                             const CoveragePairShape& shape);

// Both of the above; false, with nothing written, where the check declines the pair.
bool blitCoveragePair(const CoverageDraw& draw, const CoverageTriangle& t, const CoverageTriangle& u);

// Whether the pass above is taken (the default) or every pair runs the general path; process-wide,
// for tests that compare the two.
void setCoverageBlit(bool on);
bool coverageBlit();
// Whether the processor has the eight lanes the blit runs on.
bool coverageBlitLanes();
// Pairs blitted so far in this process (counted once a tile), so that tests see that it ran.
uint64_t coverageBlits();
void countCoverageBlits(uint64_t pairs);

} // namespace vx::rk::gpu
