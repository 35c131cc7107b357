#pragma once
// Acceleration structures over Embree: a primitive structure holds one model's triangles, an instance
// structure places primitive structures with 4 x 3 transforms and user IDs. Queries hand every
// candidate triangle to a visitor in ascending distance, ties by instance user ID then primitive.

#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/GpuLimits.h"
#include "gpu/Resources.h"

namespace vx::rk::gpu {

// Triangles as float3 corners (three per triangle, no index buffer), read from a buffer.
struct TriangleGeometryDescriptor {
    std::shared_ptr<Buffer> vertexBuffer;
    uint64_t vertexOffset = 0;
    uint32_t vertexStride = 12;
    uint32_t triangleCount = 0;
};

struct PrimitiveStructureDescriptor {
    std::vector<TriangleGeometryDescriptor> geometries; // exactly one geometry is supported
};

// One instance in the user-ID descriptor layout of 68 bytes: the transform as four packed float3
// columns (the fourth the translation), options, mask, intersection function table offset, the index
// of the primitive structure in the descriptor's list, and the user ID a query reports.
struct InstanceDescriptor {
    float transform[4][3];
    uint32_t options;
    uint32_t mask;
    uint32_t intersectionFunctionTableOffset;
    uint32_t accelerationStructureIndex;
    uint32_t userID;
};
static_assert(sizeof(InstanceDescriptor) == 68);

class AccelerationStructure;

struct InstanceStructureDescriptor {
    std::vector<std::shared_ptr<AccelerationStructure>> structures;
    std::shared_ptr<Buffer> instanceDescriptorBuffer;
    uint64_t instanceDescriptorOffset = 0;
    uint32_t instanceDescriptorStride = sizeof(InstanceDescriptor);
    uint32_t instanceCount = 0;
};

// What the device asks of memory for a structure (nominal figures; the CPU device allocates inside).
struct AccelerationStructureSizes {
    uint64_t accelerationStructureSize = 0;
    uint64_t buildScratchBufferSize = 0;
    uint64_t refitScratchBufferSize = 0;
};

struct Ray {
    float origin[3] = {0, 0, 0};
    float direction[3] = {0, 0, 1};
};

// One candidate intersection: the instance's user ID and its position in the instance list, the
// triangle's index within its model, the barycentrics of corners 1 and 2, and the distance along the
// ray (in units of its direction).
struct Candidate {
    uint32_t instanceUserID = 0;
    uint32_t instanceIndex = 0;
    uint32_t primitiveIndex = 0;
    float b1 = 0, b2 = 0;
    float distance = 0;
};

class AccelerationStructure {
public:
    enum class Kind { Empty, Primitive, Instance };

    explicit AccelerationStructure(uint64_t size);
    ~AccelerationStructure();
    AccelerationStructure(const AccelerationStructure&) = delete;
    AccelerationStructure& operator=(const AccelerationStructure&) = delete;

    uint64_t size() const { return size_; }
    Kind kind() const;
    bool built() const;

    // Builds from a descriptor (what AccelerationEncoder::build runs). Throws std::runtime_error with a
    // description when the descriptor cannot be built (bad buffer ranges, unbuilt child structures).
    void buildPrimitive(const PrimitiveStructureDescriptor& descriptor);
    void buildInstance(const InstanceStructureDescriptor& descriptor);
    // Rereads the transforms and user IDs of a built instance structure (the instances must name the
    // same child structures as at the build) and refits.
    void refitInstance(const InstanceStructureDescriptor& descriptor);

    // Visits every candidate with tmin <= distance <= tmax in ascending distance, ties by instance
    // user ID, then instance position, then primitive index, until the visitor (bool(const Candidate&))
    // returns false. On a primitive structure the user ID is 0. An empty or unbuilt structure has no
    // candidates. Queries may nest (a visitor may query again).
    template <class Visit>
    void forEachCandidate(const Ray& ray, float tmin, float tmax, Visit&& visit) const {
        ScratchList list;
        gather(ray, tmin, tmax, *list.candidates);
        for (const Candidate& c : *list.candidates)
            if (!visit(c)) return;
    }
    // The sorted candidates into `out` (replacing its contents).
    void gather(const Ray& ray, float tmin, float tmax, std::vector<Candidate>& out) const;

    // A per-thread candidate list for one query level, reused between queries.
    struct ScratchList {
        ScratchList();
        ~ScratchList();
        std::vector<Candidate>* candidates;
    };

    struct Impl;

private:
    uint64_t size_;
    std::unique_ptr<Impl> impl_;
};

} // namespace vx::rk::gpu
