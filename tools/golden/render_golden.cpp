// Reference images of the 3D renderer: every <name>.kvon in the given folder describes a scene,
// drawn here with plain double loops over the renderer's formulas (its own triangle setup, edge
// functions, depth and perspective-correct interpolation for the raster path, its own ray-triangle
// test for the raytracing path; no device, no library render code) and written as <name>.png.
// The renderer's tests draw the same scenes and compare.
//
//   tessarin_golden_render tests/mac/render/golden
//
// Calls (one scene, in order):
//   size(w, h)                       image size
//   camera(x, y, z), target(x, y, z) camera position and the point it looks at
//   projection(fov, near, far)       vertical field of view in degrees and clip distances
//   lightDirection(x, y, z)          direction towards the light
//   light(ambient, diffuse)
//   wrap(s, t), filter(f)            renderer's wrap codes (1 clamp, 0 repeat) and filter (1 linear)
//   culling(backface, frustum)       0 or 1 each; the tool itself never culls a request
//   raytrace(bounces)                draw with the raytracing path
//   model()                          starts a model; the calls below add to the latest one
//   image(w, h, bytes...)            RGBA8 rows from the top
//   texture(image, wrapS, wrapT)
//   material(r, g, b, a, metallic, roughness, mode, cutoff[, doubleSided])  mode: 0 opaque, 1 mask,
//                                    2 blend
//   emissive(r, g, b)                of the latest material
//   baseTexture(t), normalTexture(t, scale), occlusionTexture(t, strength)  slots of the latest material
//   primitive()                      starts a primitive of the latest material
//   vertex(px, py, pz, nx, ny, nz, u, v), triangle(a, b, c)
//   sphere(radius, rings, segments)  a primitive of the latest material: a latitude-longitude sphere
//   draw(x, y, z[, sx, sy, sz])      one draw of the latest model
//   tone(on, exposure, gamma), antialiasing(on)  the passes over the finished frame; without tone()
//                                    tone mapping is off and exposure and gamma are 1 (no change)
// Models
// are drawn at their own size (no fit), unrotated.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SceneFolder.h"
#include "image/Png.h"
#include "vx/KXParser.h"
#include "vx/cvar.h"

namespace {

// Angles reach the scene in degrees only for the field of view, which derive() converts; the
// trigonometry elsewhere works in radians.
constexpr double kPi = 3.141592653589793;

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(V3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
V3 mul(V3 a, V3 b) {
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}
double dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector comes back as zero instead of dividing by zero. derive() relies on this: it tests
// the squared length of the result to notice a direction that does not exist.
V3 unit(V3 a) {
    const double s = dot(a, a);
    return s == 0 ? V3{} : a * (1 / std::sqrt(s));
}
// The weight t is not clamped, so callers pass one already within 0 to 1 when they must not
// extrapolate.
double mix(double a, double b, double t) {
    return a + (b - a) * t;
}
V3 mix(V3 a, V3 b, double t) {
    return {mix(a.x, b.x, t), mix(a.y, b.y, t), mix(a.z, b.z, t)};
}
double saturate(double v) {
    return std::clamp(v, 0.0, 1.0);
}

struct Colour {
    double r = 0, g = 0, b = 0, a = 0;
};

struct Vertex {
    V3 p, n;
    double u = 0, v = 0;
};
// Four bytes per pixel, row 0 at the top. texel() does not check its arguments, so the samplers
// wrap or clamp each index first; build() has already checked that the byte count equals w * h *
// 4.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    Colour texel(int x, int y) const {
        const uint8_t* t = &px[(size_t(y) * w + x) * 4];
        return {t[0] / 255.0, t[1] / 255.0, t[2] / 255.0, t[3] / 255.0};
    }
};
// The image is an index into the same model's images. A wrap code of 1 clamps and every other
// value repeats.
struct Texture {
    int image = 0, wrapS = 0, wrapT = 0;
};
// The texture slots are indices into the model's textures, with -1 for an empty slot. A mode other
// than 1 or 2 is handled as opaque.
struct Material {
    Colour colour{1, 1, 1, 1};
    double metallic = 1, roughness = 1, cutoff = 0.5, normalScale = 1, occlusionStrength = 1;
    int mode = 0; // 1 mask, 2 blend
    bool doubleSided = false;
    int base = -1, normal = -1, occlusion = -1;
    V3 emissive;
};
// The material of a primitive that names none: light grey, not metallic, fully rough.
Material plainMaterial() {
    Material m;
    m.colour = {0.8, 0.8, 0.8, 1};
    m.metallic = 0;
    m.roughness = 1;
    return m;
}
// Each three consecutive indices form one triangle, and both renderers ignore an incomplete triple
// at the end. A material of -1 selects plainMaterial().
struct Primitive {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
    int material = -1;
};
struct Model {
    std::vector<Image> images;
    std::vector<Texture> textures;
    std::vector<Material> materials;
    std::vector<Primitive> primitives;
};
struct Draw {
    int model = 0;
    V3 position, scale{1, 1, 1};
};

// build() fills the inputs in whatever order the calls come and then runs derive(). The derived
// vectors and focal are stale after any later change to camera, target, height, field of view or
// light direction.
struct Scene {
    int width = 0, height = 0;
    V3 camera{0, 0, 5}, target;
    double fov = 90, nearClip = 0.0001, farClip = 10000;
    V3 lightDirection{-0.4, 0.8, 0.5};
    double ambient = 0.25, diffuse = 0.75;
    int wrapS = 0, wrapT = 0, filter = 0;
    bool raytrace = false;
    int bounces = 0;
    bool toneMapping = false, antialiasing = false;
    double exposure = 1, gamma = 1;
    std::vector<Model> models;
    std::vector<Draw> draws;
    // Derived.
    V3 forward, right, up, light;
    // Distance from the eye to the image plane, measured in pixels. Both renderers use it, which
    // keeps their projections aligned.
    double focal = 0;

    // The order matters: right is built from forward, and up from both. The result is an
    // orthonormal camera frame with y as the world's upward axis.
    void derive() {
        forward = unit(target - camera);
        // A camera placed exactly on its target has no viewing direction, so it looks down
        // negative z.
        if (dot(forward, forward) == 0) forward = {0, 0, -1};
        // This is forward crossed with (0, 1, 0). Looking along negative z it gives (1, 0, 0);
        // looking straight up or down it is zero, and the next line supplies the x axis.
        right = unit({-forward.z, 0, forward.x});
        if (dot(right, right) == 0) right = {1, 0, 0};
        up = unit(cross(right, forward));
        light = unit(lightDirection);
        // fov * kPi / 360 is half the field of view in radians. With a height of 100 and 90
        // degrees, focal is 50 / tan(45 degrees) = 50 pixels.
        focal = (height / 2.0) / std::tan(fov * kPi / 360);
    }
};

uint8_t toByte(double v) {
    // Rounds to nearest, with halves going to the even byte in the default rounding mode: 0.5
    // becomes 127.5 and is stored as 128. The passes over the finished frame truncate instead.
    return uint8_t(std::nearbyint(saturate(v) * 255));
}

// ---- Textures ------------------------------------------------------------------------------------

int wrapIndex(int i, int size, bool clamp) {
    // The remainder of a negative number is negative in C++, hence the added size and second
    // remainder. For i = -1 and size 4, repeating gives (-1 + 4) % 4 = 3, while clamping gives 0.
    return clamp ? std::clamp(i, 0, size - 1) : ((i % size) + size) % size;
}

// The raster path's samplers: texel centres at (i + 0.5) / size; one wrap for both axes.
Colour sampleRaster(const Image& image, double u, double v, bool clamp, bool linear) {
    const double x = u * image.w, y = v * image.h;
    // Nearest filtering takes the texel whose square holds the point, so no half-texel shift is
    // applied here.
    if (!linear)
        return image.texel(wrapIndex(int(std::floor(x)), image.w, clamp),
                           wrapIndex(int(std::floor(y)), image.h, clamp));
    // Subtracting half a texel puts integer positions on texel centres. For u = 0.5 on a width of
    // 4, x is 2 and fx is 1.5, so texels 1 and 2 are blended equally.
    const double fx = x - 0.5, fy = y - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    Colour out;
    // The four weights sum to 1. Each neighbour is wrapped separately, so a repeating texture
    // blends its last column with its first across the seam.
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            const Colour c =
                image.texel(wrapIndex(x0 + i, image.w, clamp), wrapIndex(y0 + j, image.h, clamp));
            const double w = (i ? tx : 1 - tx) * (j ? ty : 1 - ty);
            out.r += c.r * w, out.g += c.g * w, out.b += c.b * w, out.a += c.a * w;
        }
    return out;
}

// The raytracing kernel's sampling: wrap per axis, then nearest or bilinear by the wrapped texel.
Colour sampleTraced(const Image& image, double u, double v, bool clampU, bool clampV, bool linear) {
    // Repeating keeps the fractional part, so -0.25 becomes 0.75; clamping limits the coordinate
    // to 0 to 1.
    const auto wrapCoord = [](double t, bool clamp) { return clamp ? saturate(t) : t - std::floor(t); };
    u = wrapCoord(u, clampU), v = wrapCoord(v, clampV);
    // A clamped coordinate of exactly 1 would index one past the end: on a width of 4, floor(1 *
    // 4) is 4 and the minimum brings it back to 3.
    if (!linear)
        return image.texel(std::min(image.w - 1, int(std::floor(u * image.w))),
                           std::min(image.h - 1, int(std::floor(v * image.h))));
    const double fx = u * image.w - 0.5, fy = v * image.h - 0.5;
    const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    const double tx = fx - x0, ty = fy - y0;
    Colour c[2][2];
    // The neighbours need wrapping again even though the coordinate is already in range: at u = 0
    // the left neighbour is -1, which is the last texel when repeating and texel 0 when clamping.
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            c[j][i] = image.texel(wrapIndex(x0 + i, image.w, clampU), wrapIndex(y0 + j, image.h, clampV));
    const auto lerp = [](Colour a, Colour b, double t) {
        return Colour{mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t), mix(a.a, b.a, t)};
    };
    return lerp(lerp(c[0][0], c[0][1], tx), lerp(c[1][0], c[1][1], tx), ty);
}

// ---- Raster path ---------------------------------------------------------------------------------

struct Fragment {
    // Values interpolated over the triangle, except the tangent pair, which is constant per
    // triangle. The normal is not unit length until shadeFragment() normalises it.
    V3 world, normal, tangent, bitangent;
    double u = 0, v = 0;
};

// The fragment stage; false when the fragment is discarded.
bool shadeFragment(const Scene& s, const Model& m, const Material* mat, const Fragment& f, Colour& out) {
    // Kept as a local because the reference q may be bound to it for the rest of the function.
    const Material plain = plainMaterial();
    const Material& q = mat ? *mat : plain;
    const auto sample = [&](int texture) {
        const Texture& t = m.textures[size_t(texture)];
        // Clamping on either axis clamps both here, while the raytracing path wraps each axis on
        // its own. The filter is a setting of the scene, not of the texture.
        return sampleRaster(m.images[size_t(t.image)], f.u, f.v, t.wrapS == 1 || t.wrapT == 1, s.filter == 1);
    };
    Colour base = q.colour;
    if (q.base >= 0) {
        const Colour t = sample(q.base);
        base = {base.r * t.r, base.g * t.g, base.b * t.b, base.a * t.a};
    }
    // The cutoff is compared with the alpha after the base texture is applied. Returning here
    // makes the caller write neither colour nor depth, so surfaces behind the hole stay visible.
    if (q.mode == 1 && base.a < q.cutoff) return false;
    const double metallic = saturate(q.metallic), roughness = saturate(q.roughness);
    double occlusion = 1;
    // The red channel alone carries occlusion. A strength of 0 yields 1, which leaves the light
    // unchanged, and a strength of 1 yields the full texel value.
    if (q.occlusion >= 0) occlusion = mix(1, sample(q.occlusion).r, saturate(q.occlusionStrength));
    V3 n = unit(f.normal);
    if (q.normal >= 0) {
        const Colour t = sample(q.normal);
        const double k = q.normalScale;
        // Texel channels map from 0..1 to -1..1 and are combined along tangent, bitangent and
        // normal. The scale k bends the two sideways parts only, so a texel of (0.5, 0.5, 1)
        // leaves n as it was at any scale.
        n = unit(unit(f.tangent) * ((t.r * 2 - 1) * k) + unit(f.bitangent) * ((t.g * 2 - 1) * k) +
                 n * (t.b * 2 - 1));
    }
    const V3 l = unit(s.light), view = unit(s.camera - f.world);
    const double nl = std::max(0.0, dot(n, l));
    const V3 h = unit(l + view);
    // A surface turned away from the light gets no highlight, even when the half vector happens to
    // lie near its normal.
    const double nh = nl > 0 ? std::max(0.0, dot(n, h)) : 0;
    // Roughness 0 gives an exponent of 128, a small sharp highlight; roughness 1 gives 4, a wide
    // one.
    const double shininess = mix(4.0, 128.0, 1 - roughness);
    // The highlight strength runs from 0.04 for a non-metal to 1 for a full metal, while the
    // diffuse term below falls to half over the same range.
    const double specular = std::pow(nh, shininess) * s.diffuse * (0.04 + 0.96 * metallic);
    const double diffuseTerm = nl * s.diffuse * (1 - 0.5 * metallic);
    const V3 rgb{base.r, base.g, base.b};
    // Metals colour their highlight with the base colour; non-metals keep it white.
    const V3 tint = mix(V3{1, 1, 1}, rgb, metallic);
    // Occlusion darkens the ambient, diffuse and highlight parts but not the emitted light, which
    // is added afterwards. The sum can exceed 1, and rasterTriangle() clamps it before writing.
    const V3 c = (rgb * (s.ambient + diffuseTerm) + tint * specular) * occlusion + q.emissive;
    out = {c.x, c.y, c.z, q.mode == 2 ? base.a : 1.0};
    return true;
}

struct Corner {
    double x = 0, y = 0, z = 0, w = 0; // window x, y (y down), depth z/w, clip w
    Vertex vertex;                     // world position and normal, uv
};

// Walks the pixel centres of the bounding box, turns three edge values into weights, tests depth,
// and then shades. Blended triangles are tested against depth but leave it unchanged, so they are
// hidden by opaque surfaces without hiding one another.
void rasterTriangle(const Scene& s, const Model& m, const Material* mat, bool cullBack, const Corner (&c)[3],
                    V3 tangent, V3 bitangent, bool blend, std::vector<double>& depth,
                    std::vector<uint8_t>& px) {
    // Orientation in window coordinates (y down): a triangle counter-clockwise seen from the camera
    // has a negative area here.
    const double area = (c[1].x - c[0].x) * (c[2].y - c[0].y) - (c[2].x - c[0].x) * (c[1].y - c[0].y);
    // Rejecting a zero area also protects the later division by it.
    if (area == 0 || (cullBack && area > 0)) return;
    // Order the corners so that every edge function is positive inside.
    const int order[3] = {0, area > 0 ? 1 : 2, area > 0 ? 2 : 1};
    // Swapping corners 1 and 2 for a negative area lets both windings share one inside test. The k
    // order applies to positions, depths and attributes alike, so weights and corners stay
    // matched.
    const Corner* k[3] = {&c[order[0]], &c[order[1]], &c[order[2]]};
    // Twice the triangle's area. Dividing each edge value by it gives weights that sum to 1 inside
    // the triangle.
    const double a = std::fabs(area);
    const auto edge = [](const Corner& p, const Corner& q, double x, double y) {
        return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
    };
    // Top-left rule: a centre on a top edge (horizontal, interior below) or a left edge counts.
    const auto topLeft = [](const Corner& p, const Corner& q) {
        // With the corners reordered, the interior lies to the right of each edge on screen, so a
        // left edge runs upwards (dy < 0) and a top edge runs rightwards. Two triangles sharing an
        // edge therefore do not both draw a centre lying on it, which would blend that pixel
        // twice.
        const double dx = q.x - p.x, dy = q.y - p.y;
        return (dy == 0 && dx > 0) || dy < 0;
    };
    // The box is widened to whole pixels and cut to the image. It may hold centres outside the
    // triangle, which the edge test below rejects.
    const int x0 = std::max(0, int(std::floor(std::min({c[0].x, c[1].x, c[2].x}))));
    const int x1 = std::min(s.width - 1, int(std::ceil(std::max({c[0].x, c[1].x, c[2].x}))));
    const int y0 = std::max(0, int(std::floor(std::min({c[0].y, c[1].y, c[2].y}))));
    const int y1 = std::min(s.height - 1, int(std::ceil(std::max({c[0].y, c[1].y, c[2].y}))));
    for (int py = y0; py <= y1; ++py)
        for (int pxl = x0; pxl <= x1; ++pxl) {
            const double sx = pxl + 0.5, sy = py + 0.5;
            double b[3];
            bool inside = true;
            for (int e = 0; e < 3; ++e) {
                // Weight e comes from the edge opposite corner e: for e = 0 that is the edge from
                // corner 1 to corner 2, and the weight reaches 1 at corner 0.
                const Corner& p = *k[(e + 1) % 3];
                const Corner& q = *k[(e + 2) % 3];
                const double v = edge(p, q, sx, sy);
                inside = inside && (v > 0 || (v == 0 && topLeft(p, q)));
                b[e] = v / a;
            }
            if (!inside) continue;
            // Depth is already divided by w, and that quotient varies linearly across the window,
            // so the plain weights are right here though not for the attributes below.
            const double z = b[0] * k[0]->z + b[1] * k[1]->z + b[2] * k[2]->z;
            const size_t at = size_t(py) * s.width + pxl;
            // The test is strict: at equal depth the earlier triangle keeps the pixel, which makes
            // draw order matter for coplanar surfaces.
            if (!(z < depth[at])) continue;
            // Perspective-correct weights.
            double pw[3], sum = 0;
            // Attributes vary linearly in the world, not on screen, so each weight is divided by
            // its corner's w and renormalised. Halfway between corners with w of 1 and 3, the
            // parts 0.5 and 0.1667 become weights 0.75 and 0.25, favouring the nearer corner.
            for (int e = 0; e < 3; ++e)
                sum += pw[e] = b[e] / k[e]->w;
            Fragment f;
            f.tangent = tangent, f.bitangent = bitangent;
            for (int e = 0; e < 3; ++e) {
                const double w = pw[e] / sum;
                f.world = f.world + k[e]->vertex.p * w;
                f.normal = f.normal + k[e]->vertex.n * w;
                f.u += k[e]->vertex.u * w, f.v += k[e]->vertex.v * w;
            }
            Colour out;
            // A discarded fragment must leave before any write, or an invisible part of a masked
            // surface would block what is behind it.
            if (!shadeFragment(s, m, mat, f, out)) continue;
            uint8_t* dst = &px[at * 4];
            const double src[4] = {saturate(out.r), saturate(out.g), saturate(out.b), saturate(out.a)};
            if (blend) {
                // The destination is read back from bytes, so each blended layer is rounded before
                // the next covers it, as in an 8-bit render target.
                for (int ch = 0; ch < 3; ++ch)
                    dst[ch] = toByte(src[ch] * src[3] + dst[ch] / 255.0 * (1 - src[3]));
                // Alpha accumulates as coverage, without multiplying the source alpha by itself.
                // The frame starts at 255, so blending keeps it opaque.
                dst[3] = toByte(src[3] + dst[3] / 255.0 * (1 - src[3]));
            } else {
                for (int ch = 0; ch < 4; ++ch)
                    dst[ch] = toByte(src[ch]);
                depth[at] = z;
            }
        }
}

// One clip plane (Sutherland-Hodgman): inside is beyond the near plane or before the far plane, by view
// depth; new vertices interpolate linearly, the normal renormalised.
std::vector<Vertex> clipAgainst(const Scene& s, const std::vector<Vertex>& in, double plane, bool nearPlane) {
    // Depth is measured along the viewing direction, not as distance from the camera, so the
    // planes are perpendicular to forward.
    const auto depthOf = [&](const Vertex& q) { return dot(q.p - s.camera, s.forward); };
    // Both comparisons are strict, so a vertex lying exactly on the plane counts as outside.
    const auto inside = [&](const Vertex& q) { return nearPlane ? depthOf(q) > plane : depthOf(q) < plane; };
    const auto cut = [&](const Vertex& a, const Vertex& b) {
        // cut() is called with one end inside and the other not, so the two depths differ and the
        // division is defined. With the plane at 1 and depths of 0.5 and 2.5, t is 0.5 / 2 = 0.25.
        const double t = (plane - depthOf(a)) / (depthOf(b) - depthOf(a));
        return Vertex{a.p + (b.p - a.p) * t, unit(a.n + (b.n - a.n) * t), mix(a.u, b.u, t), mix(a.v, b.v, t)};
    };
    std::vector<Vertex> out;
    // Each edge emits its end point, or the crossing, or both, which keeps the polygon's order and
    // winding. A triangle can grow to four vertices at the first plane and five after the second.
    for (size_t i = 0; i < in.size(); ++i) {
        const Vertex& a = in[i];
        const Vertex& b = in[(i + 1) % in.size()];
        if (inside(a) && inside(b))
            out.push_back(b);
        else if (inside(a))
            out.push_back(cut(a, b));
        else if (inside(b))
            out.push_back(cut(a, b)), out.push_back(b);
    }
    return out;
}

void rasterDraw(const Scene& s, const Draw& d, int pass, std::vector<double>& depth, std::vector<uint8_t>& px,
                bool backfaceCulling) {
    const Model& m = s.models[size_t(d.model)];
    for (const Primitive& prim : m.primitives) {
        const Material* mat = prim.material >= 0 ? &m.materials[size_t(prim.material)] : nullptr;
        // Pass 0 takes opaque and masked primitives, including those without a material, and pass
        // 1 takes blended ones. renderRaster() runs them in that order so the blended pass sees
        // the finished depth.
        if ((mat && mat->mode == 2 ? 1 : 0) != pass) continue;
        const bool cullBack = backfaceCulling && !(mat && mat->doubleSided);
        for (size_t t = 0; t + 2 < prim.indices.size(); t += 3) {
            Vertex v[3];
            for (int e = 0; e < 3; ++e) {
                v[e] = prim.vertices[prim.indices[t + e]];
                v[e].p = mul(v[e].p, d.scale) + d.position;
                V3 n = v[e].n;
                // Normals scale by the inverse of the positions' scale, or they would lean off the
                // surface. Under a scale of (2, 1, 1), the normal (1, 1, 0) becomes (0.5, 1, 0)
                // before normalising. A zero scale leaves its component undivided.
                n.x = d.scale.x != 0 ? n.x / d.scale.x : n.x;
                n.y = d.scale.y != 0 ? n.y / d.scale.y : n.y;
                n.z = d.scale.z != 0 ? n.z / d.scale.z : n.z;
                v[e].n = unit(n);
            }
            const V3 e1 = v[1].p - v[0].p, e2 = v[2].p - v[0].p;
            const V3 face = unit(cross(e1, e2));
            // A world-space test made before clipping, comparing the face normal with the
            // direction to the camera. Primitives without a material skip it and depend on the
            // window-area test in rasterTriangle().
            if (mat && cullBack) {
                const V3 centroid = (v[0].p + v[1].p + v[2].p) * (1.0 / 3);
                if (dot(face, unit(s.camera - centroid)) <= 0) continue;
            }
            // Tangent frame from the texture coordinates, or the default one.
            V3 tangent, bitangent;
            const double du1 = v[1].u - v[0].u, dv1 = v[1].v - v[0].v;
            const double du2 = v[2].u - v[0].u, dv2 = v[2].v - v[0].v;
            // The determinant is near zero when the texture coordinates do not span an area, as on
            // the sphere, whose coordinates are all 0. No direction of increasing u exists then,
            // and dividing would blow up.
            const double det = du1 * dv2 - dv1 * du2;
            if (std::fabs(det) <= 1e-12) {
                // The helper axis switches to x when the face points almost along y, since
                // crossing two nearly parallel vectors would give an unusable tangent.
                const V3 axis = std::fabs(face.y) < 0.999 ? V3{0, 1, 0} : V3{1, 0, 0};
                tangent = unit(cross(axis, face));
                bitangent = unit(cross(face, tangent));
            } else {
                // Solves the two edges for the world directions in which u and v grow. Normalising
                // drops the length but keeps the sign of the determinant, so mirrored texture
                // coordinates give a mirrored frame.
                tangent = unit((e1 * dv2 - e2 * dv1) * (1 / det));
                bitangent = unit((e2 * du1 - e1 * du2) * (1 / det));
            }
            // Keep the part strictly between the clip planes, drawn as a fan from its first vertex.
            std::vector<Vertex> polygon(v, v + 3);
            // Clipping at the near plane must come before projection: a vertex at or behind the
            // eye would otherwise be divided by a zero or negative depth.
            polygon = clipAgainst(s, polygon, s.nearClip, true);
            if (polygon.size() >= 3) polygon = clipAgainst(s, polygon, s.farClip, false);
            if (polygon.size() < 3) continue;
            // Projection: depth 0 at the near plane, 1 at the far plane.
            const double fa = s.farClip / (s.farClip - s.nearClip),
                         fb = -s.farClip * s.nearClip / (s.farClip - s.nearClip);
            std::vector<Corner> corners;
            for (const Vertex& q : polygon) {
                const V3 r = q.p - s.camera;
                const double vz = dot(r, s.forward);
                // Dividing focal by half the width and later multiplying by the width cancels out,
                // which keeps pixels square at any aspect ratio. With focal 50 and width 200, an
                // offset of 1 at depth 1 lands at x = 150, 50 pixels right of the centre.
                const double cx = dot(r, s.right) * (s.focal / (s.width / 2.0));
                const double cy = dot(r, s.up) * (s.focal / (s.height / 2.0));
                // Window y grows downwards, hence the minus sign on cy. The view depth is stored
                // as w for the perspective-correct weights.
                corners.push_back({(cx / vz * 0.5 + 0.5) * s.width, (0.5 - cy / vz * 0.5) * s.height,
                                   (fa * vz + fb) / vz, vz, q});
            }
            // The clipped polygon is convex, so a fan covers it without overlap: five corners give
            // (0, 1, 2), (0, 2, 3) and (0, 3, 4). The tangent frame of the uncut triangle serves
            // them all.
            for (size_t k = 2; k < corners.size(); ++k) {
                const Corner c[3] = {corners[0], corners[k - 1], corners[k]};
                rasterTriangle(s, m, mat, cullBack, c, tangent, bitangent, pass == 1, depth, px);
            }
        }
    }
}

// Starts from opaque black and a depth of 1, the far plane, then draws all opaque and masked
// primitives before any blended one.
std::vector<uint8_t> renderRaster(const Scene& s, bool backfaceCulling) {
    std::vector<uint8_t> px(size_t(s.width) * s.height * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = i % 4 == 3 ? 255 : 0;
    std::vector<double> depth(size_t(s.width) * s.height, 1.0);
    // Requests of one model are drawn together, at the place of the model's first (opaque) or
    // farthest (blended) request.
    const auto grouped = [](std::vector<Draw> list) {
        // Order inside a model's group is preserved: requests for models A, B, A come out as A, A,
        // B.
        std::vector<Draw> out;
        while (!list.empty()) {
            // Taken as a copy because the front element is erased further down while the number is
            // still needed.
            const int model = list.front().model;
            for (const Draw& d : list)
                if (d.model == model) out.push_back(d);
            std::erase_if(list, [model](const Draw& d) { return d.model == model; });
        }
        return out;
    };
    for (const Draw& d : grouped(s.draws))
        rasterDraw(s, d, 0, depth, px, backfaceCulling);
    std::vector<Draw> sorted = s.draws;
    // Sorts farthest first by squared distance, which ranks the same as distance. The measure is
    // the draw's position, not its triangles, and ties keep scene order. Grouping follows, so for
    // A at 9, B at 5 and A at 2 both A draws are blended before B.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const Draw& a, const Draw& b) {
        return dot(a.position - s.camera, a.position - s.camera) >
               dot(b.position - s.camera, b.position - s.camera);
    });
    for (const Draw& d : grouped(sorted))
        rasterDraw(s, d, 1, depth, px, backfaceCulling);
    return px;
}

// ---- Raytracing path -----------------------------------------------------------------------------

struct Triangle {
    // One triangle of one draw, already placed in the world, so rays need no transformation per
    // instance. The model and material pointers lead into the scene, whose vectors must not change
    // while the tracer exists.
    V3 corner[3];      // world
    V3 normal[3];      // model space, as stored
    double uv[3][2]{}; // base-colour pairs
    const Model* model = nullptr;
    const Material* material = nullptr;
    V3 scale;
};

// b1 and b2 are the weights of corners 1 and 2; corner 0 has the remainder, 1 - b1 - b2.
struct Candidate {
    double t = 0, b1 = 0, b2 = 0;
    size_t triangle = 0; // instance-major order, so ties fall to instance then primitive
};

// What one ray sees after blending. With hit false the other fields are meaningless, and render()
// uses the sky instead.
struct Surface {
    bool hit = false;
    V3 colour, position, normal, baseNormal;
    double alpha = 0, metallic = 0, roughness = 1;
};

// Flattens every draw into world triangles once, then tests each ray against all of them. trace()
// shades a ray's hits and calls shadow() for each, and render() follows reflections by calling
// trace() again. It holds a reference to the scene, which must outlive it.
struct Tracer {
    const Scene& s;
    std::vector<Triangle> triangles;
    double bias = 0;

    // The bias lifts secondary rays off the surface they start from, so that rounding does not
    // make it hit itself. It grows with the near distance: 0.0001 gives 0.0032, and very small
    // values stop at 0.001.
    explicit Tracer(const Scene& scene) : s(scene), bias(std::max(0.001, scene.nearClip * 32)) {
        for (const Draw& d : s.draws) {
            const Model& m = s.models[size_t(d.model)];
            for (const Primitive& prim : m.primitives)
                for (size_t t = 0; t + 2 < prim.indices.size(); t += 3) {
                    Triangle tri;
                    tri.model = &m;
                    tri.material = prim.material >= 0 ? &m.materials[size_t(prim.material)] : nullptr;
                    tri.scale = d.scale;
                    for (int e = 0; e < 3; ++e) {
                        const Vertex& v = prim.vertices[prim.indices[t + e]];
                        tri.corner[e] = mul(v.p, d.scale) + d.position;
                        // The normal stays unscaled here because trace() interpolates first and
                        // applies the inverse scale afterwards.
                        tri.normal[e] = v.n;
                        tri.uv[e][0] = v.u, tri.uv[e][1] = v.v;
                    }
                    triangles.push_back(tri);
                }
        }
    }

    // Every triangle the ray crosses within [tmin, tmax], nearest first (Moller-Trumbore, both sides).
    std::vector<Candidate> candidates(V3 o, V3 d, double tmin, double tmax) const {
        std::vector<Candidate> out;
        for (size_t i = 0; i < triangles.size(); ++i) {
            const Triangle& tri = triangles[i];
            const V3 e1 = tri.corner[1] - tri.corner[0], e2 = tri.corner[2] - tri.corner[0];
            const V3 p = cross(d, e2);
            const double det = dot(e1, p);
            // A zero determinant means the ray runs parallel to the plane or the triangle has no
            // area; either way there is no single crossing. Negative values are kept, which is
            // what makes both sides visible.
            if (det == 0) continue;
            const V3 q = o - tri.corner[0];
            const double b1 = dot(q, p) / det;
            const V3 r = cross(q, e1);
            const double b2 = dot(d, r) / det;
            const double t = dot(e2, r) / det;
            if (b1 < 0 || b2 < 0 || b1 + b2 > 1 || t < tmin || t > tmax) continue;
            out.push_back({t, b1, b2, i});
        }
        // The list was filled in triangle order and the sort is stable, so crossings at equal
        // distance keep that order and the result is repeatable.
        std::stable_sort(out.begin(), out.end(),
                         [](const Candidate& a, const Candidate& b) { return a.t < b.t; });
        return out;
    }

    // The weights come from the crossing in the world, so texture coordinates interpolate
    // directly, without the perspective correction of the raster path.
    Colour baseColour(const Triangle& tri, const Candidate& c) const {
        const Material plain = plainMaterial();
        const Material& q = tri.material ? *tri.material : plain;
        Colour base = q.colour;
        if (q.base >= 0) {
            const double b0 = 1 - c.b1 - c.b2;
            const double u = b0 * tri.uv[0][0] + c.b1 * tri.uv[1][0] + c.b2 * tri.uv[2][0];
            const double v = b0 * tri.uv[0][1] + c.b1 * tri.uv[1][1] + c.b2 * tri.uv[2][1];
            const Texture& t = tri.model->textures[size_t(q.base)];
            const Colour x = sampleTraced(tri.model->images[size_t(t.image)], u, v, t.wrapS == 1,
                                          t.wrapT == 1, s.filter == 1);
            base = {base.r * x.r, base.g * x.g, base.b * x.b, base.a * x.a};
        }
        return base;
    }

    // Returns the share of light that reaches the point, from 1 for unobstructed to 0 for fully
    // shadowed.
    double shadow(V3 p, V3 n) const {
        double visibility = 1;
        // The start is lifted along the normal, and the lower limit skips crossings right beside
        // it. The far distance bounds the search, so an occluder beyond it casts no shadow.
        for (const Candidate& c :
             candidates(p + unit(n) * bias, unit(s.light), std::max(s.nearClip, bias * 0.5), s.farClip)) {
            const Triangle& tri = triangles[c.triangle];
            const Colour base = baseColour(tri, c);
            const int mode = tri.material ? tri.material->mode : 0;
            // Holes of a masked surface let the light through, by the same alpha test that makes
            // them invisible to trace(). A primitive without a material has mode 0, so the
            // material pointer is valid here.
            if (mode == 1 && base.a < tri.material->cutoff) continue;
            if (mode != 2) return 0;
            // Blended surfaces dim the light in proportion to their alpha: two layers of 0.5 leave
            // 0.5 * 0.5 = 0.25. Their colour does not tint it.
            visibility *= 1 - base.a;
            if (visibility <= 0.001) return 0;
        }
        return visibility;
    }

    // Goes through the crossings nearest first, gathering blended layers front to back in one
    // surface and the nearest opaque hit in another, then joins the two after the loop.
    Surface trace(V3 o, V3 d, double tmin) const {
        Surface a, opaque;
        double nearest = s.farClip;
        for (const Candidate& c : candidates(o, d, tmin, s.farClip)) {
            const Triangle& tri = triangles[c.triangle];
            const Material plain = plainMaterial();
            const Material& q = tri.material ? *tri.material : plain;
            // Stops the run rather than write a reference image without these maps. The loop
            // visits every crossing up to the far distance, so a surface hidden behind an opaque
            // one also triggers it.
            if (q.normal >= 0 || q.occlusion >= 0)
                throw std::runtime_error("traced normal and occlusion maps are not drawn here");
            const double b0 = 1 - c.b1 - c.b2;
            const V3 local = unit(tri.normal[0] * b0 + tri.normal[1] * c.b1 + tri.normal[2] * c.b2);
            const auto inverse = [](double v) { return v != 0 ? 1 / v : 0.0; };
            V3 baseNormal =
                unit(mul(local, {inverse(tri.scale.x), inverse(tri.scale.y), inverse(tri.scale.z)}));
            // The normal is turned to face the incoming ray, so a surface seen from behind is lit
            // as if that side were the front, and the bias moves secondary rays to the visible
            // side.
            if (dot(baseNormal, d) > 0) baseNormal = baseNormal * -1;
            const V3 normal = baseNormal;
            const double metallic = saturate(q.metallic), roughness = saturate(q.roughness);
            const Colour base = baseColour(tri, c);
            if (q.mode == 1 && base.a < q.cutoff) continue;
            const V3 p = o + d * c.t;
            const double visibility = shadow(p, baseNormal);
            // A single brightness clamped to 1, without a highlight term; metal shows through
            // reflections in render() instead. The emitted colour is added outside the clamp.
            const double lighting =
                saturate(s.ambient + std::max(0.0, dot(normal, s.light)) * s.diffuse * visibility);
            const V3 shaded = V3{base.r, base.g, base.b} * lighting + q.emissive;
            if (q.mode == 2) {
                // Layers behind the nearest opaque hit are skipped, since nearest has already
                // moved to that hit.
                if (c.t < nearest) {
                    a.hit = true;
                    // Each layer gets the share of view the layers before it left open. Two layers
                    // of alpha 0.5 contribute 0.5 and 0.25, for a total alpha of 0.75. The colour
                    // is thus already weighted by alpha.
                    a.colour = a.colour + shaded * ((1 - a.alpha) * base.a);
                    a.alpha += (1 - a.alpha) * base.a;
                    // The position and normal end up being those of the farthest blended layer.
                    // Metallic is set to 0 so that a ray meeting nothing opaque starts no
                    // reflection.
                    a.position = p, a.normal = normal, a.baseNormal = baseNormal, a.metallic = 0,
                    a.roughness = roughness;
                }
                continue;
            }
            if (!(c.t < nearest)) continue;
            nearest = c.t;
            opaque = {true, shaded, p, normal, baseNormal, 1, metallic, roughness};
        }
        if (opaque.hit) {
            a.hit = true;
            // The opaque surface fills what the layers in front left open, and its position,
            // normal and material then decide the reflection, even when seen through blended
            // layers.
            a.colour = a.colour + opaque.colour * (1 - a.alpha);
            a.alpha = 1;
            a.position = opaque.position, a.normal = opaque.normal, a.baseNormal = opaque.baseNormal;
            a.metallic = opaque.metallic, a.roughness = opaque.roughness;
        }
        return a;
    }

    V3 sky(V3 d) const {
        const V3 skyColour{0.3, 0.52, 0.9}, horizon{0.85, 0.92, 1.0}, ground{0.1, 0.1, 0.12};
        const double glowStrength = 0.0, glowFactor = 1.0, intensity = 1.0;
        // The square root makes the colour change fastest at the horizon: a direction with y =
        // 0.25 is already halfway to the upper colour. The glow is multiplied by a strength of 0,
        // so the light's position leaves no mark on the sky.
        if (d.y >= 0) {
            const V3 c = mix(horizon, skyColour, std::sqrt(saturate(d.y))) +
                         V3{1, 1, 1} * (std::pow(std::max(0.0, dot(unit(d), unit(s.light))), 256) *
                                        glowStrength * glowFactor);
            return c * intensity;
        }
        return mix(horizon, ground, std::sqrt(saturate(-d.y))) * intensity;
    }

    // Expects n to be of unit length; i may have any length, and the result keeps it.
    static V3 reflect(V3 i, V3 n) { return i - n * (2 * dot(n, i)); }

    std::vector<uint8_t> render() const {
        std::vector<uint8_t> px(size_t(s.width) * s.height * 4);
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                // Offsets of the pixel centre from the image centre, divided by focal to fit a
                // forward vector of length 1. This inverts the raster path's projection, so both
                // see the same geometry at the same pixel.
                const double vx = (x + 0.5 - s.width * 0.5) / s.focal,
                             vy = (s.height * 0.5 - (y + 0.5)) / s.focal;
                const V3 d = unit(s.right * vx + s.up * vy + s.forward);
                const Surface hit = trace(s.camera, d, s.nearClip);
                V3 rgb;
                double alpha = 1; // the background's alpha on a miss
                if (!hit.hit) {
                    rgb = sky(d);
                } else {
                    // When only blended surfaces were met, the alpha below 1 is kept and no sky is
                    // added behind them.
                    rgb = hit.colour, alpha = hit.alpha;
                    // The weight of the reflection: full metal with roughness 0.25 reflects 0.75,
                    // while a non-metal or a fully rough surface gives 0 and skips the loop.
                    double throughput = saturate(hit.metallic * (1 - hit.roughness));
                    V3 origin = hit.position + unit(hit.baseNormal) * bias,
                       ray = unit(reflect(d, hit.normal));
                    // Ends after the set number of bounces, when the weight is too small to
                    // matter, or when a ray reaches the sky.
                    for (int b = 0; b < s.bounces && throughput > 0.001; ++b) {
                        const Surface h = trace(origin, ray, std::max(s.nearClip, bias * 0.5));
                        if (!h.hit) {
                            rgb = rgb + sky(ray) * throughput;
                            break;
                        }
                        // The reflected light is added to the surface's own colour rather than
                        // replacing part of it, so the sum can pass 1 and is clamped by toByte().
                        rgb = rgb + h.colour * throughput;
                        // Each further bounce is weakened by the surface just hit: 0.75 followed
                        // by another 0.75 leaves 0.5625.
                        throughput *= saturate(h.metallic * (1 - h.roughness));
                        origin = h.position + unit(h.baseNormal) * bias, ray = unit(reflect(ray, h.normal));
                    }
                }
                uint8_t* p = &px[(size_t(y) * s.width + x) * 4];
                p[0] = toByte(rgb.x), p[1] = toByte(rgb.y), p[2] = toByte(rgb.z), p[3] = toByte(alpha);
            }
        return px;
    }
};

// ---- Passes over the finished frame -------------------------------------------------------------

void tonePass(const Scene& s, std::vector<uint8_t>& px) {
    const double g = 1 / s.gamma;
    for (size_t i = 0; i < px.size(); ++i) {
        // Alpha is coverage, not light, and keeps its value.
        if (i % 4 == 3) continue;
        double v = s.exposure * (px[i] / 255.0);
        // Compresses brightness into a range below 1: 1 becomes 0.5 and 3 becomes 0.75. It runs
        // after exposure and before gamma, and changing that order changes the picture.
        if (s.toneMapping) v = v / (v + 1);
        v = std::pow(v > 0 ? v : 0, g) * 255;
        // The conversion truncates, so 127.5 is stored as 127, where toByte() would give 128.
        px[i] = uint8_t(std::clamp(v, 0.0, 255.0));
    }
}

void edgeSmoothPass(const Scene& s, std::vector<uint8_t>& px) {
    // An image under three pixels on a side has no pixel with all four neighbours. The border row
    // and column of larger images are likewise left as they are.
    if (!s.antialiasing || s.width < 3 || s.height < 3) return;
    // Neighbours are read from a copy; working in place would feed already smoothed pixels into
    // the next ones and smear the result along the scan.
    const std::vector<uint8_t> in = px;
    const auto at = [&](int x, int y) { return &in[(size_t(y) * s.width + x) * 4]; };
    const auto luma = [&](int x, int y) {
        const uint8_t* p = at(x, y);
        return 0.299 * (p[0] / 255.0) + 0.587 * (p[1] / 255.0) + 0.114 * (p[2] / 255.0);
    };
    for (int y = 1; y < s.height - 1; ++y)
        for (int x = 1; x < s.width - 1; ++x) {
            const double c = luma(x, y), n = luma(x, y - 1), so = luma(x, y + 1), w = luma(x - 1, y),
                         e = luma(x + 1, y);
            // Flat areas, where brightness varies by less than 0.05 among the five pixels, are
            // left untouched to keep texture detail.
            if (std::max({c, n, so, w, e}) - std::min({c, n, so, w, e}) < 0.05) continue;
            // Picks the axis with the stronger brightness step, so the averaging goes across the
            // edge. A tie goes to the left and right neighbours.
            const bool vertical = std::fabs(n - so) > std::fabs(w - e);
            const uint8_t* a = vertical ? at(x, y - 1) : at(x - 1, y);
            const uint8_t* b = vertical ? at(x, y + 1) : at(x + 1, y);
            for (int ch = 0; ch < 4; ++ch) {
                // Weights are one half for the pixel and one quarter for each neighbour: 200
                // between 0 and 200 gives 100 + 0 + 50 = 150 before truncation. Alpha is averaged
                // too.
                const double v = (at(x, y)[ch] / 255.0 * 0.5 + (a[ch] / 255.0 + b[ch] / 255.0) * 0.25) * 255;
                px[(size_t(y) * s.width + x) * 4 + ch] = uint8_t(std::clamp(v, 0.0, 255.0));
            }
        }
}

// ---- Scenes --------------------------------------------------------------------------------------

void addSphere(Primitive& prim, double radius, int rings, int segments) {
    // Makes rings + 1 rows from the bottom pole to the top, each with segments + 1 vertices
    // because the first column is repeated at the seam. Rings 2 and segments 4 give 15 vertices
    // and 16 triangles.
    for (int i = 0; i <= rings; ++i) {
        const double phi = i * kPi / rings - kPi / 2;
        const double y = radius * std::sin(phi), rho = radius * std::cos(phi);
        for (int j = 0; j <= segments; ++j) {
            const double theta = (2.0 * j) * kPi / segments;
            const V3 p{rho * std::cos(theta), y, rho * std::sin(theta)};
            prim.vertices.push_back({p, unit(p)});
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int c = 0; c < segments; ++c) {
            // Vertex a lies in row r and b directly above it. The order a, b, b + 1 is
            // counter-clockwise seen from outside, which back-face culling requires; reversing it
            // would show the inside of the sphere.
            const uint32_t a = uint32_t(r * (segments + 1) + c), b = a + uint32_t(segments) + 1;
            prim.indices.insert(prim.indices.end(), {a, b, b + 1, a, b + 1, a + 1});
        }
}

struct Built {
    Scene scene;
    bool backfaceCulling = true;
};

// Replays the calls in order. Scene settings overwrite earlier ones, while model parts attach to
// the latest model, material or primitive, so a part called before its owner throws. Unknown names
// throw as well, which catches misspelt scenes.
Built build(const vx::cvar& calls) {
    Built out;
    Scene& s = out.scene;
    std::vector<double> a;
    for (uint64_t i = 0; i < calls.size(); ++i) {
        const vx::cvar& call = calls[i];
        const std::string name = static_cast<const vx::cstr&>(call);
        a.clear();
        for (uint64_t j = 0; j < call.size(); ++j)
            a.push_back(double(call[j]));
        // Guards the direct indexing of a that follows; surplus arguments are accepted and
        // ignored.
        const auto need = [&](size_t n) {
            if (a.size() < n) throw std::runtime_error(name + " needs " + std::to_string(n) + " arguments");
        };
        const auto latestModel = [&]() -> Model& {
            if (s.models.empty()) throw std::runtime_error(name + " before model()");
            return s.models.back();
        };
        const auto latestMaterial = [&]() -> Material& {
            if (latestModel().materials.empty()) throw std::runtime_error(name + " before material()");
            return latestModel().materials.back();
        };
        const auto latestPrimitive = [&]() -> Primitive& {
            if (latestModel().primitives.empty()) throw std::runtime_error(name + " before primitive()");
            return latestModel().primitives.back();
        };
        if (name == "size") {
            need(2), s.width = int(a[0]), s.height = int(a[1]);
        } else if (name == "camera") {
            need(3), s.camera = {a[0], a[1], a[2]};
        } else if (name == "target") {
            need(3), s.target = {a[0], a[1], a[2]};
        } else if (name == "projection") {
            need(3), s.fov = a[0], s.nearClip = a[1], s.farClip = a[2];
        } else if (name == "lightDirection") {
            need(3), s.lightDirection = {a[0], a[1], a[2]};
        } else if (name == "light") {
            need(2), s.ambient = saturate(a[0]), s.diffuse = saturate(a[1]);
        } else if (name == "wrap") {
            need(2), s.wrapS = int(a[0]), s.wrapT = int(a[1]);
        } else if (name == "filter") {
            need(1), s.filter = int(a[0]);
        } else if (name == "culling") {
            need(2), out.backfaceCulling = a[0] != 0;
        } else if (name == "raytrace") {
            need(1), s.raytrace = true, s.bounces = int(a[0]);
        } else if (name == "model") {
            s.models.emplace_back();
        } else if (name == "image") {
            need(2);
            Image image{int(a[0]), int(a[1]), {}};
            for (size_t k = 2; k < a.size(); ++k)
                image.px.push_back(uint8_t(a[k]));
            // Catches a miscounted byte list here, since Image::texel() would otherwise read past
            // the end.
            if (image.px.size() != size_t(image.w) * image.h * 4) throw std::runtime_error("image size");
            latestModel().images.push_back(std::move(image));
        } else if (name == "texture") {
            need(3), latestModel().textures.push_back({int(a[0]), int(a[1]), int(a[2])});
        } else if (name == "material") {
            need(8);
            Material m;
            m.colour = {a[0], a[1], a[2], a[3]};
            m.metallic = a[4], m.roughness = a[5], m.mode = int(a[6]), m.cutoff = a[7];
            m.doubleSided = a.size() > 8 && a[8] != 0;
            latestModel().materials.push_back(m);
        } else if (name == "emissive") {
            need(3), latestMaterial().emissive = {a[0], a[1], a[2]};
        } else if (name == "baseTexture") {
            need(1), latestMaterial().base = int(a[0]);
        } else if (name == "normalTexture") {
            need(2), latestMaterial().normal = int(a[0]), latestMaterial().normalScale = a[1];
        } else if (name == "occlusionTexture") {
            need(2), latestMaterial().occlusion = int(a[0]), latestMaterial().occlusionStrength = a[1];
        } else if (name == "primitive" || name == "sphere") {
            Primitive prim;
            // Binds the latest material at this moment, so a later material() does not affect this
            // primitive. With no material yet, 0 - 1 gives -1, the marker for the plain one.
            prim.material = int(latestModel().materials.size()) - 1;
            // The argument check comes before addSphere() in the comma expression, so a short call
            // throws before a[0] to a[2] are read.
            if (name == "sphere") need(3), addSphere(prim, a[0], int(a[1]), int(a[2]));
            latestModel().primitives.push_back(std::move(prim));
        } else if (name == "vertex") {
            need(8),
                latestPrimitive().vertices.push_back({{a[0], a[1], a[2]}, {a[3], a[4], a[5]}, a[6], a[7]});
        } else if (name == "triangle") {
            need(3);
            // Indices count from 0 within the primitive, in the order of its vertex() calls.
            for (int k = 0; k < 3; ++k)
                latestPrimitive().indices.push_back(uint32_t(a[size_t(k)]));
        } else if (name == "tone") {
            need(3), s.toneMapping = a[0] != 0, s.exposure = a[1], s.gamma = a[2];
        } else if (name == "antialiasing") {
            need(1), s.antialiasing = a[0] != 0;
        } else if (name == "draw") {
            need(3);
            // Called for its exception alone: without a model, the index below would be -1.
            latestModel();
            Draw d{int(s.models.size()) - 1, {a[0], a[1], a[2]}};
            // A scale is taken when all three factors are given; otherwise it stays at 1.
            if (a.size() >= 6) d.scale = {a[3], a[4], a[5]};
            s.draws.push_back(d);
        } else {
            throw std::runtime_error("unknown call " + name);
        }
    }
    // Runs after the last call because size, camera, target and light may come in any order, even
    // after the draws.
    s.derive();
    return out;
}

} // namespace

int main(int argc, char** argv) {
    return vx::rk::golden::renderSceneFolder(argc, argv, [](const vx::cvar& calls) {
        const Built built = build(calls);
        const Scene& s = built.scene;
        // Back-face culling applies to the raster path alone, as rays hit both sides of a
        // triangle. The pixels are returned by value, so they outlive the temporary tracer.
        std::vector<uint8_t> px = s.raytrace ? Tracer(s).render() : renderRaster(s, built.backfaceCulling);
        // Tone mapping goes first so that the edge threshold is measured on the brightness the
        // image will finally have.
        tonePass(s, px);
        edgeSmoothPass(s, px);
        return vx::rk::RGBAImage{uint32_t(s.width), uint32_t(s.height), px};
    });
}
