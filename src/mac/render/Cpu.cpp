// The renderer on the CPU: depth buffer, back-face culling, near/far clipping, pixel-centre sampling,
// perspective-correct attributes, Lambert light, alpha mask and back-to-front blending, in doubles.
#include <algorithm>
#include <cmath>
#include <limits>

#include "render/CRender_.h"
#include "render/VectorNames.h"

namespace vx {

namespace {

// Clamped to [0, 1], times 255, truncated; NaN gives 0.
uint8_t toByte(double value) {
    // Comparisons with NaN are false, so the negated test catches it before the integer
    // conversion, which would be undefined for it.
    if (!(value > 0)) return 0;
    // Truncation sends 0.5 to 127, not 128.
    return uint8_t(std::min(value, 1.0) * 255);
}

double clampUnit(double value) {
    return value < 0 ? 0 : value > 1 ? 1 : value;
}

// Rows are packed without padding, four bytes per texel: at width 4, column 1 of row 2 starts at
// byte 36. The caller must keep x and y in range and have checked the buffer size.
double4 fetchTexel(const rk::RenderImage& image, uint64_t x, uint64_t y) {
    const uint8_t* texel = image.pixels.data() + (y * image.width + x) * 4;
    return {texel[0] / 255.0, texel[1] / 255.0, texel[2] / 255.0, texel[3] / 255.0};
}

double wrapCoordinate(double c, uint32_t code) {
    if (code == uint32_t(CRender::WrapMode::Clamp)) return c < 0 ? 0 : c > 1 ? 1 : c;
    // Every code except Clamp repeats: -0.25 becomes 0.75 and 1.0 becomes 0.
    return c - std::floor(c);
}

// The texel column or row of a nearest sample: c x size truncated, at most size - 1.
uint64_t nearestIndex(double c, uint64_t size) {
    const double scaled = c * double(size);
    const uint64_t index = scaled > 0 ? uint64_t(scaled) : 0;
    // A clamped coordinate of exactly 1 would land one past the end; at size 4 it gives 4 and is
    // held to 3. The size must not be 0, or size - 1 would wrap.
    return std::min(size - 1, index);
}

double4 mix(const double4& a, const double4& b, double t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t,
            a[3] + (b[3] - a[3]) * t};
}

} // namespace

void CRender_::renderCPU() {
    // Infinity lets the first fragment at any finite depth pass the strict comparison in
    // rasterizeTriangle.
    depth.assign(pixelCount, std::numeric_limits<double>::infinity());
    for (uint64_t p = 0; p < pixelCount; ++p)
        std::copy(background, background + 4, pixels + p * 4);
    // Both passes walk all requests, and drawRequestCPU picks the primitives that belong to the
    // pass, so a model with opaque and blended parts is drawn in two stages. Opaque parts go first
    // because blending needs their colour and depth in place.
    for (const rk::DrawGroup& group : rk::groupDrawRequests(drawRequests))
        for (const rk::DrawRequest& request : group.requests)
            drawRequestCPU(request, 0);
    for (const rk::DrawGroup& group : rk::groupDrawRequests(blendOrder()))
        for (const rk::DrawRequest& request : group.requests)
            drawRequestCPU(request, 1);
}

// Maps a world point to pixels with y growing downwards, and keeps its depth. At height 600 and 90
// degrees f is 300, so a point 1 above the axis at depth 2 lands at y = 300 - 150 = 150. The depth
// must not be zero, which is why triangles are clipped before they get here.
CRender_::ScreenVertex CRender_::project(const double3& world) const {
    const double3 d = sub(world, cameraPosition);
    const double z = dot(d, cameraForward);
    const double f = (double(height) / 2) / std::tan(fieldOfView * M_PI / 360);
    return {double(width) / 2 + f * dot(d, cameraRight) / z, double(height) / 2 - f * dot(d, cameraUp) / z,
            z};
}

void CRender_::drawRequestCPU(const rk::DrawRequest& request, uint32_t pass) {
    auto found = models.find(request.modelId);
    if (found == models.end()) return;
    const rk::RenderModel& model = found->second;
    if (isCulled(request, model)) return;
    const rk::Matrix3 r = rk::rotationMatrix(request.rotation);
    for (const rk::RenderPrimitive& primitive : model.posedPrimitives) {
        const rk::RenderMaterial* material = rk::primitiveMaterial(model, primitive);
        // A primitive without a material counts as opaque.
        const uint32_t primitivePass = material && material->blend ? 1 : 0;
        if (primitivePass != pass) continue;
        const size_t positionCount = primitive.positions.size();
        // Normals are used only when there is one per position; otherwise the flat face normal
        // stands in.
        const bool vertexNormals = primitive.normals.size() == positionCount;
        const std::vector<double2>* uvs = rk::texCoordSets(primitive, material).base;
        // The bound drops an incomplete triangle at the end: seven indices give two triangles.
        for (size_t t = 0; 3 * t + 2 < primitive.indices.size(); ++t) {
            const uint32_t index[3] = {primitive.indices[3 * t], primitive.indices[3 * t + 1],
                                       primitive.indices[3 * t + 2]};
            // One index out of range skips the whole triangle before any position is read.
            if (index[0] >= positionCount || index[1] >= positionCount || index[2] >= positionCount) continue;
            double3 world[3];
            for (size_t k = 0; k < 3; ++k) {
                const double3& p = primitive.positions[index[k]];
                double3 local;
                // The order is centre, fit, scale, then rotate and translate, the same as in
                // isCulled, so the culling bounds follow the drawn shape. With position 3, centre
                // 1, fit 0.5 and scale 2 the result is 2.
                for (size_t a = 0; a < 3; ++a)
                    local[a] = request.scale[a] * (model.fitScale * (p[a] - model.centre[a]));
                const double3 turned = rk::rotate(r, local);
                for (size_t a = 0; a < 3; ++a)
                    world[k][a] = request.position[a] + turned[a];
            }
            // The winding of the indices decides which way this normal points, and so which side
            // is the front.
            const double3 faceNormal =
                rk::normalised(cross(sub(world[1], world[0]), sub(world[2], world[0])));
            if (material && backfaceCulling && !material->doubleSided) {
                double3 centre;
                for (size_t a = 0; a < 3; ++a)
                    centre[a] = (world[0][a] + world[1][a] + world[2][a]) * 0.3333333333333333;
                // Zero means the triangle is seen edge-on, and it is skipped along with those
                // facing away.
                if (dot(faceNormal, rk::normalised(sub(cameraPosition, centre))) <= 0) continue;
            }
            rk::ClipVertex corners[3];
            for (size_t k = 0; k < 3; ++k) {
                corners[k].position = world[k];
                if (vertexNormals) {
                    double3 n = primitive.normals[index[k]];
                    // Normals are divided by the scale where positions are multiplied, which keeps
                    // them perpendicular under uneven scaling. Scale (2, 1, 1) turns (1, 1, 0)
                    // into (0.5, 1, 0), leaning away from the stretched axis. A zero scale leaves
                    // the component as it is to avoid dividing by zero.
                    for (size_t a = 0; a < 3; ++a)
                        if (request.scale[a] != 0) n[a] /= request.scale[a];
                    corners[k].normal = rk::normalised(rk::rotate(r, n));
                } else {
                    corners[k].normal = faceNormal;
                }
                corners[k].uv = uvs ? (*uvs)[index[k]] : double2{0, 0};
            }
            // A triangle inside both planes comes back from the clipper as (c, a, b).
            const bool inside = insideClipPlanes(corners);
            const std::vector<rk::ClipVertex> polygon =
                inside ? std::vector<rk::ClipVertex>{} : clipTriangle(corners[0], corners[1], corners[2]);
            const size_t count = inside ? 3 : polygon.size();
            // Splits the convex polygon into a fan around its first corner: five corners give
            // 0-1-2, 0-2-3 and 0-3-4. An empty polygon never enters the loop. The unclipped case
            // uses the clipper's corner order, so both routes hand over the same triangle.
            for (size_t k = 2; k < count; ++k) {
                const rk::ClipVertex* fan[3] = {inside ? &corners[2] : &polygon[0],
                                                inside ? &corners[0] : &polygon[k - 1],
                                                inside ? &corners[1] : &polygon[k]};
                ScreenVertex screen[3];
                double3 normals[3];
                double2 coords[3];
                for (size_t v = 0; v < 3; ++v) {
                    screen[v] = project(fan[v]->position);
                    normals[v] = fan[v]->normal;
                    coords[v] = fan[v]->uv;
                }
                rasterizeTriangle(screen, normals, coords, material, model, pass);
            }
        }
    }
}

void CRender_::rasterizeTriangle(const ScreenVertex (&s)[3], const double3 (&normals)[3],
                                 const double2 (&uvs)[3], const rk::RenderMaterial* material,
                                 const rk::RenderModel& model, uint32_t pass) {
    // Twice the signed area. Either winding works, because the weights below are divided by it and
    // the signs cancel. For (0,0), (4,0), (0,4) it is 16, and the centre (0.5, 0.5) gets weights
    // 0.75, 0.125 and 0.125.
    const double area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[2].x - s[0].x) * (s[1].y - s[0].y);
    // Rejects slivers that would make the division unstable, and NaN as well, through the negated
    // comparison.
    if (!(std::fabs(area) >= 1e-9)) return;
    const double minX = std::min({s[0].x, s[1].x, s[2].x}), maxX = std::max({s[0].x, s[1].x, s[2].x});
    const double minY = std::min({s[0].y, s[1].y, s[2].y}), maxY = std::max({s[0].y, s[1].y, s[2].y});
    // Bounds in doubles first, so that far-off vertices cannot overflow the integer conversion.
    const double x0 = std::max(std::floor(minX), 0.0), x1 = std::min(std::ceil(maxX), double(width) - 1);
    const double y0 = std::max(std::floor(minY), 0.0), y1 = std::min(std::ceil(maxY), double(height) - 1);
    // Empty when the triangle lies off the image: x from -50 to -3 gives x0 = 0 and x1 = -3. A NaN
    // bound must also stop here, before the conversion to integers.
    if (!(x0 <= x1) || !(y0 <= y1)) return;
    const double3 light = lightDirectionUnit;
    for (int64_t py = int64_t(y0); py <= int64_t(y1); ++py) {
        for (int64_t px = int64_t(x0); px <= int64_t(x1); ++px) {
            const double sx = double(px) + 0.5, sy = double(py) + 0.5;
            const double b0 = ((s[1].x - sx) * (s[2].y - sy) - (s[2].x - sx) * (s[1].y - sy)) / area;
            const double b1 = ((s[2].x - sx) * (s[0].y - sy) - (s[0].x - sx) * (s[2].y - sy)) / area;
            // The third weight from its own edge, not as 1 - b0 - b1: a centre exactly on an edge
            // then gives an exact 0 whichever corner is opposite, and the two triangles of a shared
            // edge test it with the same products, so no centre falls between them.
            const double b2 = ((s[0].x - sx) * (s[1].y - sy) - (s[1].x - sx) * (s[0].y - sy)) / area;
            // A weight of exactly zero counts as inside, so centres on an edge are covered.
            if (b0 < 0 || b1 < 0 || b2 < 0) continue;
            // The reciprocal of depth, not depth itself, varies linearly across the screen. Midway
            // between depths 1 and 3, q is 0.5 + 0.167 = 0.667, so z is 1.5 and not 2.
            const double q = b0 / s[0].depth + b1 / s[1].depth + b2 / s[2].depth;
            if (!(q > 0)) continue;
            const double z = 1 / q;
            const double w0 = b0 / s[0].depth, w1 = b1 / s[1].depth, w2 = b2 / s[2].depth;
            // Each attribute is weighted by its corner's reciprocal depth and scaled back by z. In
            // the same midway case, uv values 0 and 1 give 0.25, pulled towards the nearer corner.
            const double2 uv = {z * (w0 * uvs[0][0] + w1 * uvs[1][0] + w2 * uvs[2][0]),
                                z * (w0 * uvs[0][1] + w1 * uvs[1][1] + w2 * uvs[2][1])};
            double3 n;
            for (size_t a = 0; a < 3; ++a)
                n[a] = z * (w0 * normals[0][a] + w1 * normals[1][a] + w2 * normals[2][a]);
            n = rk::normalised(n);
            // Surfaces turned away from the light get the ambient part alone. With ambient 0.2,
            // diffuse 0.7 and a dot product of 0.5 the result is 0.55.
            const double lit = clampUnit(ambient + std::max(dot(n, light), 0.0) * diffuse);
            // Plain opaque grey, used as it stands when there is no material.
            double4 colour = {0.8 * lit, 0.8 * lit, 0.8 * lit, 1};
            if (material) {
                const double4 texel = sampleTexture(model, material->baseColorTexture.texture, uv);
                double4 base;
                for (size_t c = 0; c < 4; ++c)
                    base[c] = material->baseColorFactor[c] * texel[c];
                // Only the red channel counts, and the strength fades its effect: red 0.5 at
                // strength 0.8 gives 0.6, while strength 0 gives 1.
                const double occlusion =
                    1 + (sampleTexture(model, material->occlusionTexture.texture, uv)[0] - 1) *
                            clampUnit(material->occlusionStrength);
                const double4 emissive = sampleTexture(model, material->emissiveTexture.texture, uv);
                for (size_t c = 0; c < 3; ++c)
                    colour[c] = lit * base[c] * occlusion + material->emissiveFactor[c] * emissive[c];
                colour[3] = base[3];
            }
            const uint8_t bytes[4] = {toByte(colour[0]), toByte(colour[1]), toByte(colour[2]),
                                      toByte(colour[3])};
            // Discarding before the depth write lets surfaces behind a cut-out part still show.
            if (material && material->mask && bytes[3] / 255.0 < material->alphaCutoff) continue;
            const uint64_t at = uint64_t(py) * width + uint64_t(px);
            // The strict test means that at equal depth the opaque surface drawn first stays.
            if (!(z < depth[at])) continue;
            if (pass == 0) {
                depth[at] = z;
                std::copy(bytes, bytes + 4, pixels + at * 4);
            } else {
                // Blended fragments are tested against opaque depth but write none, so they do not
                // hide one another and the drawing order decides the result.
                blendPixel(px, py, bytes[0], bytes[1], bytes[2], bytes[3]);
            }
        }
    }
}

void CRender_::blendPixel(int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    if (x < 0 || y < 0 || uint64_t(x) >= width || uint64_t(y) >= height) return;
    uint8_t* pixel = pixels + (uint64_t(y) * width + uint64_t(x)) * 4;
    const double alpha = a / 255.0;
    const uint8_t colour[3] = {r, g, b};
    // Truncates the mix: 200 at alpha byte 128 over 100 is 150.2, stored as 150.
    for (size_t c = 0; c < 3; ++c)
        pixel[c] = uint8_t(std::min(std::max(pixel[c] * (1 - alpha) + colour[c] * alpha, 0.0), 255.0));
    // The target stays fully opaque whatever was blended in.
    pixel[3] = 255;
}

// White stands in whenever there is nothing usable to sample, so multiplying by the result leaves
// the material's factors unchanged.
double4 CRender_::sampleTexture(const rk::RenderModel& model, uint32_t textureIndex, double2 uv) const {
    constexpr double4 cWhite = {1, 1, 1, 1};
    if (textureIndex == rk::cNoTexture || textureIndex >= model.textures.size()) return cWhite;
    const rk::RenderTexture& texture = model.textures[textureIndex];
    if (texture.image < 0 || size_t(texture.image) >= model.images.size()) return cWhite;
    const rk::RenderImage& image = model.images[size_t(texture.image)];
    // The zero tests must come before the division by width. Dividing the buffer size avoids
    // overflow in width * height * 4: a 4 x 4 image with 60 bytes gives 15 / 4 = 3 rows, fewer
    // than 4, and so white.
    if (!image.decoded || image.width == 0 || image.height == 0 || image.pixels.empty() ||
        image.pixels.size() / 4 / image.width < image.height)
        return cWhite;
    // Code 0 in the texture means it sets no mode of its own, and the renderer's setting applies.
    const double u = wrapCoordinate(uv[0], texture.wrapS != 0 ? texture.wrapS : uint32_t(wrapS));
    const double v = wrapCoordinate(uv[1], texture.wrapT != 0 ? texture.wrapT : uint32_t(wrapT));
    if (filter == CRender::FilterMode::Nearest)
        return fetchTexel(image, nearestIndex(u, image.width), nearestIndex(v, image.height));
    // Coordinates 0 and 1 fall exactly on the first and last texel. At width 5, u = 0.3 gives 1.2:
    // texels 1 and 2, with 0.2 of the second.
    const double fx = u * double(image.width - 1), fy = v * double(image.height - 1);
    const double fx0 = std::floor(fx), fy0 = std::floor(fy);
    const uint64_t x0 = fx0 > 0 ? uint64_t(fx0) : 0, y0 = fy0 > 0 ? uint64_t(fy0) : 0;
    // The neighbour stops at the last texel, so the last column or row mixes with itself, as does
    // an image one texel wide.
    const uint64_t x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
    const double tx = fx - fx0, ty = fy - fy0;
    return mix(mix(fetchTexel(image, x0, y0), fetchTexel(image, x1, y0), tx),
               mix(fetchTexel(image, x0, y1), fetchTexel(image, x1, y1), tx), ty);
}

} // namespace vx
