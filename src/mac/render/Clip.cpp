// Draw grouping, the frustum test and near/far clipping, shared by the rendering paths.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "render/CRender_.h"
#include "render/model/VectorMath.h"

namespace vx {

namespace rk {

// Prepares draw requests and triangles for rendering: it bundles requests by model, orders them
// for blending, rejects whole models outside the view and cuts triangles at the near and far
// depths. Groups follow the first request of each model, and requests keep their given order
// within a group; the map holds indices because growing the vector would invalidate pointers into
// it. Depth is the offset from the camera projected on cameraForward, and insideClipPlanes and
// clipTriangle both take it from viewDepth, so they judge a corner alike.
std::vector<DrawGroup> groupDrawRequests(const std::vector<DrawRequest>& requests) {
    std::vector<DrawGroup> groups;
    std::unordered_map<uint64_t, size_t> positions;
    for (const DrawRequest& request : requests) {
        auto [found, added] = positions.try_emplace(request.modelId, groups.size());
        if (added) groups.push_back({request.modelId, {}});
        groups[found->second].requests.push_back(request);
    }
    return groups;
}

// Takes the quaternion as x, y, z, w in any length and returns the matrix row by row. For (0, 0,
// 1, 1), z and w become 0.7071 and the rows are 0 -1 0, 1 0 0 and 0 0 1, a quarter turn about z.
Matrix3 rotationMatrix(const double4& quaternion) {
    const double length = std::sqrt(quaternion[0] * quaternion[0] + quaternion[1] * quaternion[1] +
                                    quaternion[2] * quaternion[2] + quaternion[3] * quaternion[3]);
    // A zero quaternion has no direction to normalise, so it counts as no rotation instead of
    // dividing by zero.
    if (length == 0.0) return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const double x = quaternion[0] / length, y = quaternion[1] / length, z = quaternion[2] / length,
                 w = quaternion[3] / length;
    return {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
            2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
            2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
}

ClipVertex lerpClipVertex(const ClipVertex& a, const ClipVertex& b, double t) {
    auto mix = [t](const auto& p, const auto& q) {
        auto out = p;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = p[i] + (q[i] - p[i]) * t;
        return out;
    };
    ClipVertex out;
    out.position = mix(a.position, b.position);
    // Mixing unit vectors shortens them: halfway between two perpendicular normals the length is
    // 0.707, hence the new normalisation.
    out.normal = normalised(mix(a.normal, b.normal));
    out.uv = mix(a.uv, b.uv);
    out.occlusionUv = mix(a.occlusionUv, b.occlusionUv);
    out.normalUv = mix(a.normalUv, b.normalUv);
    out.emissiveUv = mix(a.emissiveUv, b.emissiveUv);
    out.metallicRoughnessUv = mix(a.metallicRoughnessUv, b.metallicRoughnessUv);
    return out;
}

} // namespace rk

std::vector<rk::DrawRequest> CRender_::blendOrder() const {
    std::vector<rk::DrawRequest> sorted = drawRequests;
    // Squared distance sorts the same as distance and saves the root. It is measured to the
    // request's position, not to its triangles.
    auto distance = [this](const rk::DrawRequest& request) {
        const rk::double3 d = rk::sub(request.position, cameraPosition);
        return rk::dot(d, d);
    };
    // Farthest first; the stable sort keeps requests at equal distance in submission order.
    std::stable_sort(sorted.begin(), sorted.end(), [&](const rk::DrawRequest& a, const rk::DrawRequest& b) {
        return distance(a) > distance(b);
    });
    return sorted;
}

using rk::dot;
using rk::length;

bool CRender_::isCulled(const rk::DrawRequest& request, const rk::RenderModel& model) const {
    if (!frustumCulling) return false;
    const rk::Matrix3 r = rk::rotationMatrix(request.rotation);
    rk::double3 half, middle;
    for (size_t a = 0; a < 3; ++a) {
        half[a] = (model.boundsMax[a] - model.boundsMin[a]) / 2 * model.fitScale * request.scale[a];
        middle[a] = (((model.boundsMin[a] + model.boundsMax[a]) / 2 - model.centre[a]) * model.fitScale) *
                    request.scale[a];
    }
    // Rotation keeps lengths, so this is the sum of the three half extents, at least the distance
    // from the box centre to a corner. Half extents of 1, 1, 1 give 3, while the corner is 1.73
    // away.
    const double radius = length(rk::rotate(r, {half[0], 0, 0})) + length(rk::rotate(r, {0, half[1], 0})) +
                          length(rk::rotate(r, {0, 0, half[2]}));
    const rk::double3 rotated = rk::rotate(r, middle);
    rk::double3 d;
    for (size_t a = 0; a < 3; ++a)
        d[a] = rotated[a] + request.position[a] - cameraPosition[a];
    const double z = dot(d, cameraForward);
    if (z + radius <= nearClip || z - radius >= farClip) return true;
    // Focal length in pixels from the vertical angle in degrees. With height 600 and 90 degrees it
    // is 300, so at width 800 and depth 10 the horizontal limit below is 400 * 10 / 300 = 13.3.
    const double f = (double(height) / 2) / std::tan(fieldOfView * M_PI / 360);
    if (std::fabs(dot(d, cameraRight)) - radius > (double(width) / 2) * z / f) return true;
    if (std::fabs(dot(d, cameraUp)) - radius > (double(height) / 2) * z / f) return true;
    return false;
}

double CRender_::viewDepth(const rk::double3& position) const {
    const rk::double3 d = {position[0] - cameraPosition[0], position[1] - cameraPosition[1],
                           position[2] - cameraPosition[2]};
    return dot(d, cameraForward);
}

std::vector<rk::ClipVertex> CRender_::clipPolygonAgainstPlane(const std::vector<rk::ClipVertex>& polygon,
                                                              rk::ClipPlane plane, double planeDepth) const {
    std::vector<rk::ClipVertex> out;
    const size_t n = polygon.size();
    auto inside = [&](double depthValue) {
        // A corner exactly on the plane counts as outside, matching the strict tests in
        // insideClipPlanes.
        return plane == rk::ClipPlane::Near ? depthValue > planeDepth : depthValue < planeDepth;
    };
    for (size_t i = 0; i < n; ++i) {
        const rk::ClipVertex& a = polygon[i];
        const rk::ClipVertex& b = polygon[(i + 1) % n];
        const double da = viewDepth(a.position), db = viewDepth(b.position);
        const bool ia = inside(da), ib = inside(db);
        if (ia && ib) {
            out.push_back(b);
        } else if (ia || ib) {
            // Exactly one end is inside, so db - da cannot be zero. With the plane at 1, da 0.5
            // and db 2.5, t is 0.25.
            out.push_back(rk::lerpClipVertex(a, b, (planeDepth - da) / (db - da)));
            if (ib) out.push_back(b);
        }
    }
    return out;
}

bool CRender_::insideClipPlanes(const rk::ClipVertex (&corners)[3]) const {
    for (const rk::ClipVertex& v : corners) {
        const double d = viewDepth(v.position);
        // The negated form also returns false for a NaN depth.
        if (!(d > nearClip && d < farClip)) return false;
    }
    return true;
}

std::vector<rk::ClipVertex> CRender_::clipTriangle(const rk::ClipVertex& a, const rk::ClipVertex& b,
                                                   const rk::ClipVertex& c) const {
    // Each plane can add one corner, so a triangle comes back with up to five, or empty when
    // nothing is left.
    std::vector<rk::ClipVertex> polygon = clipPolygonAgainstPlane({a, b, c}, rk::ClipPlane::Near, nearClip);
    if (polygon.size() >= 3) polygon = clipPolygonAgainstPlane(polygon, rk::ClipPlane::Far, farClip);
    if (polygon.size() < 3) polygon.clear();
    return polygon;
}

} // namespace vx
