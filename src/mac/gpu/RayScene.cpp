// Acceleration structures over Embree 3. Every triangle geometry rejects each hit in its filter after
// recording it, so traversal runs to the end and the query sees every candidate; the candidates are
// then sorted by distance, instance user ID, instance position and primitive.

#include "gpu/RayScene.h"

#include <embree3/rtcore.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace vx::rk::gpu {

namespace {

// One Embree device for the process, with Embree's own threads off: builds run on the thread that
// executes the command buffer, queries on the device's pool.
RTCDevice embreeDevice() {
    // The static is initialised once even when several threads arrive together. If the lambda
    // throws, it stays uninitialised and the next call tries again.
    static RTCDevice device = [] {
        RTCDevice d = rtcNewDevice("threads=1,set_affinity=0");
        if (!d) throw std::runtime_error("Embree device could not be created");
        return d;
    }();
    return device;
}

// Embree keeps the first error until it is read, and reading clears it. One check after a commit
// therefore covers the calls before it as well.
void checkEmbree(const char* what) {
    if (rtcGetDeviceError(embreeDevice()) != RTC_ERROR_NONE) throw std::runtime_error(what);
}

// Carries one query's state into the filter callback, which Embree hands nothing but the context
// pointer. Both pointers are borrowed for the length of a single gather call.
struct QueryContext {
    RTCIntersectContext context; // first, so Embree's pointer is ours
    std::vector<Candidate>* out;
    const std::vector<uint32_t>* userIDs;
};

void keepNearest(std::vector<Candidate>& list);

// Embree calls this for each potential hit, on packets of N rays. Entries whose valid flag is not
// -1 are inactive and must be left alone.
void recordCandidates(const RTCFilterFunctionNArguments* args) {
    auto* q = reinterpret_cast<QueryContext*>(args->context);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] != -1) continue;
        Candidate c;
        c.primitiveIndex = RTCHitN_primID(args->hit, args->N, i);
        c.b1 = RTCHitN_u(args->hit, args->N, i);
        c.b2 = RTCHitN_v(args->hit, args->N, i);
        // During the callback tfar holds the distance of this hit, not the ray's limit. Embree
        // restores the limit once the hit is rejected.
        c.distance = RTCRayN_tfar(args->ray, args->N, i);
        const unsigned inst = RTCHitN_instID(args->hit, args->N, i, 0);
        // A hit in a primitive structure queried directly has no instance, so the candidate keeps
        // its default instance fields.
        if (inst != RTC_INVALID_GEOMETRY_ID) {
            c.instanceIndex = inst;
            c.instanceUserID = inst < q->userIDs->size() ? (*q->userIDs)[inst] : 0;
        }
        q->out->push_back(c);
        // Trimming only at twice the limit keeps the cost per hit low: after a cut from 2N to N,
        // another N hits must arrive before the next one. Dropping the far half is harmless, since
        // N nearer candidates are already held.
        if (q->out->size() >= 2 * size_t(cMaxRayCandidates)) keepNearest(*q->out);
        args->valid[i] = 0; // rejected: traversal goes on
    }
}

// The tie-breaks after distance make the result independent of the order in which Embree visits
// triangles. Distances 2, 2 and 1 with primitives 5, 3 and 9 sort as 9, 3, 5.
bool before(const Candidate& a, const Candidate& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    if (a.instanceUserID != b.instanceUserID) return a.instanceUserID < b.instanceUserID;
    if (a.instanceIndex != b.instanceIndex) return a.instanceIndex < b.instanceIndex;
    return a.primitiveIndex < b.primitiveIndex;
}

// Partitions rather than sorts, so the survivors are the nearest ones in no particular order. The
// list must hold at least cMaxRayCandidates entries, which both callers check first.
void keepNearest(std::vector<Candidate>& list) {
    std::nth_element(list.begin(), list.begin() + cMaxRayCandidates, list.end(), before);
    list.resize(cMaxRayCandidates);
}

// Owns one reference to an Embree scene, so a build that throws halfway still releases it. Copying
// is deleted because two handles would release the same reference twice.
struct SceneHandle {
    RTCScene scene = nullptr;
    SceneHandle() = default;
    SceneHandle(const SceneHandle&) = delete;
    ~SceneHandle() {
        if (scene) rtcReleaseScene(scene);
    }
};

} // namespace

// Everything a build produces, replaced as a whole when a build succeeds. In an instance
// structure, entry i of instanceChild, userIDs and instances describes the same instance.
struct AccelerationStructure::Impl {
    Kind kind = Kind::Empty;
    SceneHandle scene;
    // Instance structures: the child structures (kept alive), each instance's child and user ID.
    std::vector<std::shared_ptr<AccelerationStructure>> children;
    std::vector<const AccelerationStructure*> instanceChild;
    std::vector<uint32_t> userIDs;
    std::vector<RTCGeometry> instances;
};

AccelerationStructure::AccelerationStructure(uint64_t size) : size_(size), impl_(std::make_unique<Impl>()) {}
AccelerationStructure::~AccelerationStructure() = default;

AccelerationStructure::Kind AccelerationStructure::kind() const {
    return impl_->kind;
}
bool AccelerationStructure::built() const {
    return impl_->kind != Kind::Empty;
}

// Builds into a fresh Impl and installs it last, so a build that throws leaves the previous
// structure in place.
void AccelerationStructure::buildPrimitive(const PrimitiveStructureDescriptor& d) {
    if (d.geometries.size() != 1) throw std::runtime_error("primitive structure needs exactly one geometry");
    const TriangleGeometryDescriptor& g = d.geometries[0];
    if (!g.vertexBuffer || g.vertexStride < 12)
        throw std::runtime_error("triangle geometry has no usable vertices");
    // Widened before multiplying, because three times a large 32-bit triangle count would wrap.
    const uint64_t vertices = uint64_t(g.triangleCount) * 3;
    const uint64_t length = g.vertexBuffer->length();
    // Checks that the last vertex ends inside the buffer, dividing so that no product can
    // overflow. One triangle with stride 16 and offset 0 needs 2 * 16 + 12 = 44 bytes: length 44
    // gives 32 / 16 = 2 and passes, length 43 gives 1 and throws. If fewer than 12 bytes remain,
    // the subtraction wraps, and the last test catches that case.
    if (vertices != 0 &&
        (g.vertexOffset > length || (vertices - 1) > (length - g.vertexOffset - 12) / g.vertexStride ||
         length - g.vertexOffset < 12))
        throw std::runtime_error("triangle geometry lies outside its vertex buffer");
    auto impl = std::make_unique<Impl>();
    RTCDevice device = embreeDevice();
    impl->scene.scene = rtcNewScene(device);
    // Without the context filter flag Embree would ignore the filter that gather sets. Robust mode
    // avoids missing hits along edges shared by triangles.
    rtcSetSceneFlags(impl->scene.scene, RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    rtcSetSceneBuildQuality(impl->scene.scene, RTC_BUILD_QUALITY_MEDIUM);
    // With no triangles the scene is committed empty. The structure still counts as built, and
    // queries on it find nothing.
    if (vertices != 0) {
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* v = static_cast<float*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, vertices));
        auto* index = static_cast<unsigned*>(rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0,
                                                                     RTC_FORMAT_UINT3, 12, g.triangleCount));
        if (!v || !index) {
            rtcReleaseGeometry(geometry);
            throw std::runtime_error("triangle geometry could not be allocated");
        }
        // Vertices are copied tightly packed into Embree's own buffer, so later writes to the
        // source buffer do not reach the built structure. memcpy also copes with offsets and
        // strides that are not float-aligned.
        const uint8_t* src = g.vertexBuffer->data() + g.vertexOffset;
        for (uint64_t k = 0; k < vertices; ++k)
            std::memcpy(v + 3 * k, src + k * g.vertexStride, 12);
        // Vertices are not shared, so triangle n uses vertices 3n to 3n + 2 and Embree's primitive
        // ID equals the triangle's position in the source.
        for (uint64_t k = 0; k < vertices; ++k)
            index[k] = unsigned(k);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(impl->scene.scene, geometry);
        rtcReleaseGeometry(geometry);
    }
    rtcCommitScene(impl->scene.scene);
    checkEmbree("primitive acceleration structure build failed");
    impl->kind = Kind::Primitive;
    impl_ = std::move(impl);
}

namespace {
// Copies and validates all descriptors before the caller changes anything, so build and refit can
// index d.structures without further checks.
std::vector<InstanceDescriptor> readInstances(const InstanceStructureDescriptor& d) {
    std::vector<InstanceDescriptor> list(d.instanceCount);
    // Returning here also keeps instanceCount - 1 below from wrapping.
    if (d.instanceCount == 0) return list;
    const Buffer* b = d.instanceDescriptorBuffer.get();
    if (!b || d.instanceDescriptorStride < sizeof(InstanceDescriptor))
        throw std::runtime_error("instance descriptors are missing");
    const uint64_t length = b->length();
    // The order matters: each test makes the subtraction in the next one safe from wrapping. For
    // three instances the quotient must be at least 2, the index of the last descriptor.
    if (d.instanceDescriptorOffset > length ||
        length - d.instanceDescriptorOffset < sizeof(InstanceDescriptor) ||
        uint64_t(d.instanceCount - 1) >
            (length - d.instanceDescriptorOffset - sizeof(InstanceDescriptor)) / d.instanceDescriptorStride)
        throw std::runtime_error("instance descriptors lie outside their buffer");
    for (uint32_t i = 0; i < d.instanceCount; ++i) {
        std::memcpy(&list[i],
                    b->data() + d.instanceDescriptorOffset + uint64_t(i) * d.instanceDescriptorStride,
                    sizeof(InstanceDescriptor));
        if (list[i].accelerationStructureIndex >= d.structures.size())
            throw std::runtime_error("instance names no structure of the descriptor");
        const AccelerationStructure* child = d.structures[list[i].accelerationStructureIndex].get();
        // Only primitive structures may be instanced, which limits nesting to one level.
        // recordCandidates relies on this when it reads instance ID level 0 alone.
        if (!child || child->kind() != AccelerationStructure::Kind::Primitive)
            throw std::runtime_error("instance names a structure that is not a built primitive structure");
    }
    return list;
}
} // namespace

void AccelerationStructure::buildInstance(const InstanceStructureDescriptor& d) {
    const std::vector<InstanceDescriptor> list = readInstances(d);
    auto impl = std::make_unique<Impl>();
    RTCDevice device = embreeDevice();
    impl->scene.scene = rtcNewScene(device);
    rtcSetSceneFlags(impl->scene.scene, RTC_SCENE_FLAG_ROBUST | RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    rtcSetSceneBuildQuality(impl->scene.scene, RTC_BUILD_QUALITY_MEDIUM);
    // Shared ownership keeps the raw pointers in instanceChild valid for as long as this structure
    // lives.
    impl->children = d.structures;
    for (uint32_t i = 0; i < list.size(); ++i) {
        const AccelerationStructure* child = d.structures[list[i].accelerationStructureIndex].get();
        RTCGeometry inst = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_INSTANCE);
        rtcSetGeometryInstancedScene(inst, child->impl_->scene.scene);
        rtcSetGeometryTimeStepCount(inst, 1);
        // Twelve floats, three per column with the translation last, mapping the child's space
        // into the space of this structure.
        rtcSetGeometryTransform(inst, 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, list[i].transform);
        rtcCommitGeometry(inst);
        // Attaching under ID i makes Embree's instance ID equal the descriptor position, which
        // indexes userIDs. With user IDs 7, 7, 9, a hit in the third instance reports index 2 and
        // user ID 9.
        rtcAttachGeometryByID(impl->scene.scene, inst, i);
        impl->instances.push_back(inst);
        rtcReleaseGeometry(inst); // the scene keeps it
        impl->instanceChild.push_back(child);
        impl->userIDs.push_back(list[i].userID);
    }
    rtcCommitScene(impl->scene.scene);
    checkEmbree("instance acceleration structure build failed");
    impl->kind = Kind::Instance;
    impl_ = std::move(impl);
}

// Updates transforms and user IDs in place, after every check has passed, so a rejected refit
// changes nothing. It takes no lock, so no query may run on this structure meanwhile.
void AccelerationStructure::refitInstance(const InstanceStructureDescriptor& d) {
    Impl& impl = *impl_;
    if (impl.kind != Kind::Instance)
        throw std::runtime_error("refit of a structure that is not a built instance structure");
    const std::vector<InstanceDescriptor> list = readInstances(d);
    if (list.size() != impl.instances.size()) throw std::runtime_error("refit changes the instance count");
    // Compares the structures themselves, not their indices, so the descriptor may list them in a
    // different order.
    for (uint32_t i = 0; i < list.size(); ++i)
        if (d.structures[list[i].accelerationStructureIndex].get() != impl.instanceChild[i])
            throw std::runtime_error("refit changes an instance's structure");
    for (uint32_t i = 0; i < list.size(); ++i) {
        rtcSetGeometryTransform(impl.instances[i], 0, RTC_FORMAT_FLOAT3X4_COLUMN_MAJOR, list[i].transform);
        // A changed transform takes effect only after the geometry is committed, and that must
        // come before the scene commit.
        rtcCommitGeometry(impl.instances[i]);
        impl.userIDs[i] = list[i].userID;
    }
    // Embree rebuilds the instance level on commit; the models below are kept as built.
    rtcCommitScene(impl.scene.scene);
    checkEmbree("instance acceleration structure refit failed");
}

// Fills out with at most cMaxRayCandidates hits, nearest first. The results come from the filter
// alone: as every hit is rejected, the ray-hit record is never read back.
void AccelerationStructure::gather(const Ray& ray, float tmin, float tmax,
                                   std::vector<Candidate>& out) const {
    out.clear();
    // Written as a negation so that a NaN bound also yields an empty result.
    if (impl_->kind == Kind::Empty || !(tmin <= tmax)) return;
    QueryContext q;
    // Must come before the filter is set, because initialising the context clears the filter. It
    // also marks the instance ID as invalid, which recordCandidates tests.
    rtcInitIntersectContext(&q.context);
    q.context.filter = recordCandidates;
    q.out = &out;
    q.userIDs = &impl_->userIDs;
    RTCRayHit rh;
    rh.ray.org_x = ray.origin[0], rh.ray.org_y = ray.origin[1], rh.ray.org_z = ray.origin[2];
    rh.ray.dir_x = ray.direction[0], rh.ray.dir_y = ray.direction[1], rh.ray.dir_z = ray.direction[2];
    rh.ray.tnear = tmin, rh.ray.tfar = tmax;
    rh.ray.time = 0, rh.ray.mask = 0xFFFFFFFFu, rh.ray.id = 0, rh.ray.flags = 0;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID, rh.hit.primID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(impl_->scene.scene, &q.context, &rh);
    if (out.size() > cMaxRayCandidates) keepNearest(out);
    std::sort(out.begin(), out.end(), before);
    // A triangle reported twice at the same distance counts once.
    out.erase(std::unique(out.begin(), out.end(),
                          [](const Candidate& a, const Candidate& b) {
                              // The sort has made such duplicates neighbours, as std::unique
                              // requires. The user ID needs no test because it follows from the
                              // instance index.
                              return a.distance == b.distance && a.instanceIndex == b.instanceIndex &&
                                     a.primitiveIndex == b.primitiveIndex;
                          }),
              out.end());
}

namespace {
// The lists are held by pointer so that growing the outer vector does not move a list that an
// outer query is still using.
thread_local std::vector<std::unique_ptr<std::vector<Candidate>>> tScratch;
thread_local size_t tScratchDepth = 0;
} // namespace

// Hands out this thread's lists like a stack, so a nested query gets its own list and allocations
// are reused. The list may still hold old candidates, which gather clears.
AccelerationStructure::ScratchList::ScratchList() {
    if (tScratchDepth == tScratch.size()) tScratch.push_back(std::make_unique<std::vector<Candidate>>());
    candidates = tScratch[tScratchDepth++].get();
}

// Returns the list by lowering the depth, so scratch lists must be destroyed in reverse order on
// the thread that made them. After two nested lists the inner release drops the depth from 2 to 1,
// and the next request reuses the second list.
AccelerationStructure::ScratchList::~ScratchList() {
    --tScratchDepth;
}

} // namespace vx::rk::gpu
