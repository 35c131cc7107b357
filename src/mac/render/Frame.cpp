// One frame: camera basis, posing of changed models, the path, the tone and edge passes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "render/CRender_.h"
#include "render/model/ScenePrep.h"

namespace vx {

namespace {

// v x (1 / |v|); a zero vector stays zero.
rk::double3 unit(const rk::double3& v) {
    const double squared = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (squared == 0.0) return {0, 0, 0};
    const double inverse = 1.0 / std::sqrt(squared);
    return {v[0] * inverse, v[1] * inverse, v[2] * inverse};
}

bool isZero(const rk::double3& v) {
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] == 0.0;
}

// The fraction is dropped, not rounded, so 127.9 gives 127. The negated test sends NaN to 0
// together with negative values, and anything above 255 stops there.
uint8_t truncatedByte(double value) {
    if (!(value > 0)) return 0;
    return uint8_t(std::min(value, 255.0));
}

} // namespace

void CRender_::updateCamera() {
    rk::double3 f = unit({cameraTarget[0] - cameraPosition[0], cameraTarget[1] - cameraPosition[1],
                          cameraTarget[2] - cameraPosition[2]});
    // With the target on the camera position there is no direction to take, so the view looks down
    // -z.
    if (isZero(f)) f = {0, 0, -1};
    cameraForward = f;
    // This is forward crossed with (0, 1, 0), hence horizontal. It is zero when the camera looks
    // straight up or down, and the next line then picks +x.
    rk::double3 r = unit({-f[2], 0, f[0]});
    if (isZero(r)) r = {1, 0, 0};
    cameraRight = r;
    cameraUp = unit({r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]});
    lightDirectionUnit = unit(lightDirection);
}

void CRender_::render() {
    updateCamera();
    for (auto& [id, record] : models)
        if (record.poseDirty) {
            rk::prepareModel(record);
            invalidateModelGpu(record);
        }
    // When rasterAvailable is false, the raster path ends in renderCPU, not in the raytraced path.
    if (renderPath == rk::cRasterPath && rasterAvailable)
        renderRaster();
    else if (renderPath == rk::cRaytracingPath)
        renderRaytraced();
    else
        renderCPU();
    // The hook runs before the tone and edge passes, so the pixels it changes go through both.
    if (afterPathHook) afterPathHook(*this, afterPathContext);
    tonePass();
    edgeSmoothPass();
    drawRequests.clear();
}

void CRender_::reportMetalFallback(std::string_view reason) {
    // The precision bounds the print because a string_view need not end in a zero byte.
    std::fprintf(stderr, "Render Metal fallback: %.*s\n", int(reason.size()), reason.data());
    renderCPU();
}

void CRender_::clear() {
    depth.assign(pixelCount, std::numeric_limits<double>::infinity());
    for (uint64_t p = 0; p < pixelCount; ++p)
        std::copy(background, background + 4, pixels + p * 4);
}

void CRender_::tonePass() {
    if (!pixels || pixelCount == 0) return;
    const double g = 1.0 / gamma;
    // A byte's result depends on the byte alone: one table for the frame.
    uint8_t table[256];
    for (int b = 0; b < 256; ++b) {
        // With exposure 1, gamma 1 and tone mapping on, byte 255 becomes 1, then 1 / 2 = 0.5, then
        // 127.5, and is stored as 127.
        double v = exposure * (b / 255.0);
        if (toneMapping) v = v / (v + 1);
        v = std::pow(v > 0 ? v : 0, g) * 255;
        table[b] = truncatedByte(v);
    }
    for (uint64_t p = 0; p < pixelCount; ++p)
        for (size_t c = 0; c < 3; ++c)
            pixels[p * 4 + c] = table[pixels[p * 4 + c]];
}

void CRender_::edgeSmoothPass() {
    if (!antialiasing || !pixels || width < 3 || height < 3) return;
    // Neighbours are read from this copy, since pixels already smoothed in place would otherwise
    // bleed into the ones after them.
    const std::vector<uint8_t> copy(pixels, pixels + byteCount);
    auto at = [&](uint64_t x, uint64_t y) { return copy.data() + (y * width + x) * 4; };
    auto luma = [&](uint64_t x, uint64_t y) {
        const uint8_t* p = at(x, y);
        return 0.299 * (p[0] / 255.0) + 0.587 * (p[1] / 255.0) + 0.114 * (p[2] / 255.0);
    };
    for (uint64_t y = 1; y + 1 < height; ++y)
        for (uint64_t x = 1; x + 1 < width; ++x) {
            const double c = luma(x, y), n = luma(x, y - 1), s = luma(x, y + 1), w = luma(x - 1, y),
                         e = luma(x + 1, y);
            const double contrast = std::max({c, n, s, w, e}) - std::min({c, n, s, w, e});
            if (contrast < 0.05) continue;
            // The blend runs along the axis with the larger difference, a tie going to left and
            // right. A 255 pixel between two zeros becomes 0.5 * 255, stored as 127.
            const bool vertical = std::fabs(n - s) > std::fabs(w - e);
            const uint8_t* a = vertical ? at(x, y - 1) : at(x - 1, y);
            const uint8_t* b = vertical ? at(x, y + 1) : at(x + 1, y);
            const uint8_t* centre = at(x, y);
            uint8_t* out = pixels + (y * width + x) * 4;
            for (size_t ch = 0; ch < 4; ++ch)
                out[ch] =
                    truncatedByte((centre[ch] / 255.0 * 0.5 + (a[ch] / 255.0 + b[ch] / 255.0) * 0.25) * 255);
        }
}

} // namespace vx
