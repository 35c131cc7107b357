/*
 * Tests ray queries on acceleration structures at two levels: primitive structures made from
 * triangle corners, and instance structures that place those models with a transform and a user
 * ID. Helpers encode each build on a command buffer and wait for it, and a test then walks the
 * candidates on the CPU through seen() and compares user ID, primitive and distance. Refits and
 * faulty builds are judged by the status and error text left on the command buffer. The last test
 * runs the same walk inside a compute kernel, with the structure and an output buffer bound to it.
 */
#include <cmath>
#include <cstring>

#include "GpuTestSupport.h"

namespace vx::rk::gpu::test {
namespace {

class RaySceneTest : public GpuTest {
protected:
    // Must stay declared before queue, whose initializer calls into it; members initialize in
    // declaration order.
    std::shared_ptr<Device> device = std::make_shared<Device>(DeviceOptions{});
    std::shared_ptr<CommandQueue> queue = device->newCommandQueue();

    // Runs one acceleration command and returns the command buffer.
    template <class F> std::shared_ptr<CommandBuffer> accelerate(F encode) {
        auto commands = queue->commandBuffer();
        auto encoder = commands->accelerationEncoder();
        encode(*encoder);
        encoder->endEncoding();
        commands->commit();
        // The wait makes status and error text final before a caller reads them, and keeps the
        // scratch buffer local to model() alive until its build has finished.
        commands->waitUntilCompleted();
        return commands;
    }

    // A model from float3 corners, three per triangle.
    std::shared_ptr<AccelerationStructure> model(const std::vector<float>& corners) {
        PrimitiveStructureDescriptor d;
        // Tightly packed corners: 12 bytes per vertex and 9 floats per triangle, so the 18 floats
        // of cTwoTriangles give 72 bytes and a count of 2.
        d.geometries.push_back(
            {device->newBuffer(corners.data(), corners.size() * 4), 0, 12, uint32_t(corners.size() / 9)});
        auto structure =
            device->newAccelerationStructure(device->accelerationStructureSizes(d).accelerationStructureSize);
        auto scratch = device->newBuffer(device->accelerationStructureSizes(d).buildScratchBufferSize,
                                         StorageMode::Private);
        auto commands = accelerate([&](AccelerationEncoder& e) { e.build(structure, d, scratch, 0); });
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // function returns a structure.
        EXPECT_EQ(commands->status(), CommandBufferStatus::Completed) << commands->errorDescription();
        return structure;
    }

    static InstanceDescriptor instance(uint32_t structure, uint32_t userID, float tx, float ty, float tz,
                                       float scale = 1) {
        InstanceDescriptor d{};
        // The first index is the column: the diagonal carries the scale and column 3 the
        // translation. The other entries stay 0 from the value initialization, so there is no
        // rotation or shear.
        d.transform[0][0] = d.transform[1][1] = d.transform[2][2] = scale;
        d.transform[3][0] = tx, d.transform[3][1] = ty, d.transform[3][2] = tz;
        d.mask = 0xFF;
        d.accelerationStructureIndex = structure;
        d.userID = userID;
        return d;
    }

    // Kept apart from build() so that a test can hold on to the descriptor, edit its instance
    // buffer and pass it to a refit. Each instance picks its model by position in this list.
    InstanceStructureDescriptor scene(std::vector<std::shared_ptr<AccelerationStructure>> models,
                                      const std::vector<InstanceDescriptor>& instances) {
        InstanceStructureDescriptor d;
        d.structures = std::move(models);
        d.instanceDescriptorBuffer =
            device->newBuffer(instances.data(), instances.size() * sizeof(InstanceDescriptor));
        d.instanceCount = uint32_t(instances.size());
        return d;
    }

    std::shared_ptr<AccelerationStructure> build(const InstanceStructureDescriptor& d) {
        auto structure =
            device->newAccelerationStructure(device->accelerationStructureSizes(d).accelerationStructureSize);
        auto commands = accelerate([&](AccelerationEncoder& e) { e.build(structure, d, nullptr, 0); });
        EXPECT_EQ(commands->status(), CommandBufferStatus::Completed) << commands->errorDescription();
        return structure;
    }
};

// Two triangles over the unit corner, at z 0 and z 1.
const std::vector<float> cTwoTriangles = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1};

struct Seen {
    uint32_t user, primitive;
    float distance;
    // Distances agree to a few units in the last place (the intersection divides).
    bool operator==(const Seen& o) const {
        return user == o.user && primitive == o.primitive && std::fabs(distance - o.distance) < 1e-5f;
    }
};

std::vector<Seen> seen(const AccelerationStructure& s, const Ray& ray, float tmin = 0, float tmax = 100) {
    std::vector<Seen> out;
    // Returning true asks for the next candidate, so the whole window is collected in the order
    // the walk reports it.
    s.forEachCandidate(ray, tmin, tmax, [&](const Candidate& c) {
        out.push_back({c.instanceUserID, c.primitiveIndex, c.distance});
        return true;
    });
    return out;
}

// Starts at z -1 with a unit direction, so a hit at height z has distance z + 1. The point (0.25,
// 0.5) lies inside the unit corner, since 0.25 + 0.5 is below 1.
const Ray cUp{{0.25f, 0.5f, -1}, {0, 0, 1}};

TEST_F(RaySceneTest, EveryCandidateInAscendingDistance) {
    auto m = model(cTwoTriangles);
    // User 7 has its triangles at z 0 and 1, giving distances 1 and 2; user 3 is raised by 2,
    // giving 3 and 4.
    auto s = build(scene({m}, {instance(0, 7, 0, 0, 0), instance(0, 3, 0, 0, 2)}));
    EXPECT_EQ(seen(*s, cUp), (std::vector<Seen>{{7, 0, 1}, {7, 1, 2}, {3, 0, 3}, {3, 1, 4}}));
    std::vector<Candidate> list;
    s->gather(cUp, 0, 100, list);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_FLOAT_EQ(list[0].b1, 0.25f); // corner 1 lies along x
    EXPECT_FLOAT_EQ(list[0].b2, 0.5f);  // corner 2 along y
    // The index is the position in the descriptor list, while the user ID of this same candidate
    // is 3.
    EXPECT_EQ(list[2].instanceIndex, 1u);
    // Only the distance window counts; a reversed window sees nothing.
    EXPECT_EQ(seen(*s, cUp, 1.5f, 3.5f), (std::vector<Seen>{{7, 1, 2}, {3, 0, 3}}));
    EXPECT_EQ(seen(*s, cUp, 5, 4), std::vector<Seen>{});
    // A ray beside the triangles, and a ray away from them.
    EXPECT_EQ(seen(*s, {{0.75f, 0.75f, -1}, {0, 0, 1}}), std::vector<Seen>{});
    EXPECT_EQ(seen(*s, {{0.25f, 0.5f, -1}, {0, 0, -1}}), std::vector<Seen>{});
    // The model itself, queried as a primitive structure: user ID 0.
    EXPECT_EQ(seen(*m, cUp), (std::vector<Seen>{{0, 0, 1}, {0, 1, 2}}));
}

TEST_F(RaySceneTest, TiesGoByInstanceThenPrimitive) {
    // Two coincident triangles in one model, placed twice at the same spot with user IDs 9 and 4.
    auto m = model({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0});
    auto s = build(scene({m}, {instance(0, 9, 0, 0, 0), instance(0, 4, 0, 0, 0)}));
    // User 9 is instance 0 and still comes second, so equal distances follow the user ID here, not
    // the position in the descriptor list.
    EXPECT_EQ(seen(*s, cUp), (std::vector<Seen>{{4, 0, 1}, {4, 1, 1}, {9, 0, 1}, {9, 1, 1}}));
}

TEST_F(RaySceneTest, VisitorStopsTheWalk) {
    auto s = build(scene({model(cTwoTriangles)}, {instance(0, 1, 0, 0, 0)}));
    int visits = 0;
    // The first visit makes the count 1, and 1 < 1 is false, so the walk ends before the candidate
    // at distance 2.
    s->forEachCandidate(cUp, 0, 100, [&](const Candidate&) { return ++visits < 1; });
    EXPECT_EQ(visits, 1);
    // Queries nest: each candidate of the outer walk asks again.
    std::vector<size_t> inner;
    s->forEachCandidate(cUp, 0, 100, [&](const Candidate& c) {
        inner.push_back(seen(*s, cUp, c.distance + 0.5f, 100).size());
        return true;
    });
    // From distance 1 the inner window starts at 1.5 and still holds the hit at 2; from distance 2
    // it starts at 2.5 and holds nothing.
    EXPECT_EQ(inner, (std::vector<size_t>{1, 0}));
}

TEST_F(RaySceneTest, TransformsScaleAndTwoModels) {
    auto a = model(cTwoTriangles);
    auto b = model({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // Model b scaled by 2 and raised to z 5; its triangle reaches (0.25, 0.5).
    auto s = build(scene({a, b}, {instance(1, 11, 0, 0, 5, 2), instance(0, 12, 0, 0, 0)}));
    // Model b is listed first but hit last: z 5 gives distance 6. Scaling by 2 leaves its flat
    // triangle at z 0 before the translation is added.
    EXPECT_EQ(seen(*s, cUp), (std::vector<Seen>{{12, 0, 1}, {12, 1, 2}, {11, 0, 6}}));
}

TEST_F(RaySceneTest, RefitFollowsMovedInstances) {
    auto m = model(cTwoTriangles);
    auto d = scene({m}, {instance(0, 7, 0, 0, 0), instance(0, 3, 0, 0, 2)});
    auto s = build(d);
    // Move the second instance behind the ray's origin and give it another user ID, in place.
    const InstanceDescriptor moved = instance(0, 5, 0, 0, -5);
    std::memcpy(d.instanceDescriptorBuffer->data() + sizeof(InstanceDescriptor), &moved, sizeof moved);
    auto commands = accelerate([&](AccelerationEncoder& e) { e.refit(s, d, nullptr, 0); });
    ASSERT_EQ(commands->status(), CommandBufferStatus::Completed) << commands->errorDescription();
    EXPECT_EQ(seen(*s, cUp), (std::vector<Seen>{{7, 0, 1}, {7, 1, 2}}));
    EXPECT_EQ(seen(*s, {{0.25f, 0.5f, -10}, {0, 0, 1}}),
              (std::vector<Seen>{{5, 0, 5}, {5, 1, 6}, {7, 0, 10}, {7, 1, 11}}));
    // A refit cannot change the instance count or an instance's model.
    auto fewer = scene({m}, {instance(0, 7, 0, 0, 0)});
    commands = accelerate([&](AccelerationEncoder& e) { e.refit(s, fewer, nullptr, 0); });
    EXPECT_EQ(commands->errorDescription(), "refit changes the instance count");
    // The new model has the same triangles but is a different object, so matching geometry is not
    // enough for a refit.
    auto other = scene({model(cTwoTriangles)}, {instance(0, 7, 0, 0, 0), instance(0, 3, 0, 0, 2)});
    commands = accelerate([&](AccelerationEncoder& e) { e.refit(s, other, nullptr, 0); });
    EXPECT_EQ(commands->errorDescription(), "refit changes an instance's structure");
    // Never built, so there is no earlier result for the refit to update.
    auto unbuilt = device->newAccelerationStructure(64);
    commands = accelerate([&](AccelerationEncoder& e) { e.refit(unbuilt, d, nullptr, 0); });
    EXPECT_EQ(commands->status(), CommandBufferStatus::Error);
}

TEST_F(RaySceneTest, BuildChecksItsInputs) {
    auto m = model(cTwoTriangles);
    struct Case {
        InstanceStructureDescriptor descriptor;
        const char* error;
    } cases[] = {
        {scene({m}, {instance(1, 0, 0, 0, 0)}), "instance names no structure of the descriptor"},
        {scene({device->newAccelerationStructure(64)}, {instance(0, 0, 0, 0, 0)}),
         "instance names a structure that is not a built primitive structure"},
        {scene({m}, {}), nullptr},
    };
    cases[2].descriptor.instanceCount = 2; // no descriptor buffer behind the count
    cases[2].error = "instance descriptors are missing";
    for (Case& c : cases) {
        auto s = device->newAccelerationStructure(64);
        auto commands = accelerate([&](AccelerationEncoder& e) { e.build(s, c.descriptor, nullptr, 0); });
        EXPECT_EQ(commands->status(), CommandBufferStatus::Error);
        EXPECT_EQ(commands->errorDescription(), c.error);
        // A failed build must leave the target unbuilt, besides reporting the error.
        EXPECT_FALSE(s->built());
    }
    // Vertices beyond the buffer.
    PrimitiveStructureDescriptor d;
    // Two triangles need 6 vertices of 12 bytes, 72 in all; 17 floats supply 68, so only the last
    // coordinate is out of range.
    d.geometries.push_back({device->newBuffer(cTwoTriangles.data(), 17 * 4), 0, 12, 2});
    auto s = device->newAccelerationStructure(64);
    auto commands = accelerate([&](AccelerationEncoder& e) { e.build(s, d, nullptr, 0); });
    EXPECT_EQ(commands->errorDescription(), "triangle geometry lies outside its vertex buffer");
    // An empty instance list builds a structure without candidates.
    auto empty = build(scene({m}, {}));
    EXPECT_TRUE(empty->built());
    EXPECT_EQ(seen(*empty, cUp), std::vector<Seen>{});
}

// Kernel of the ray program: the user ID of the first candidate of an upward ray through
// ((x + 0.3) / 4, (y + 0.3) / 4), or 99, into buffer 1.
void firstHitKernel(const KernelThread& t) {
    const AccelerationStructure* s = t.bindings->structure(0);
    auto* out = t.bindings->mutableArray<uint32_t>(1, 16);
    const Ray ray{{(t.position.width + 0.3f) / 4, (t.position.height + 0.3f) / 4, -1}, {0, 0, 1}};
    uint32_t first = 99;
    s->forEachCandidate(ray, 0, 100, [&](const Candidate& c) {
        first = c.instanceUserID;
        // Candidates arrive nearest first, so stopping at once keeps the closest one.
        return false;
    });
    out[t.position.height * 4 + t.position.width] = first;
}
constexpr FunctionEntry cRayFunctions[] = {FunctionEntry::kernel("firstHit", firstHitKernel)};
// Both name strings must match those given to newLibrary and newFunction in the test below.
const ProgramRegistration cRayProgram{{"gpuRayProgram", cRayFunctions}};

TEST_F(RaySceneTest, KernelsQueryTheBoundStructure) {
    // User 6 is listed second but lies nearer, at z 0 against z 3, so a hit must report 6.
    auto s = build(scene({model(cTwoTriangles)}, {instance(0, 8, 0, 0, 3), instance(0, 6, 0, 0, 0)}));
    auto pipeline = device->newComputePipeline(device->newLibrary("gpuRayProgram")->newFunction("firstHit"));
    // Room for 16 uint32_t values, one per thread of the 4 by 4 grid.
    auto out = device->newBuffer(64);
    auto commands = queue->commandBuffer();
    auto encoder = commands->computeEncoder();
    encoder->setComputePipeline(pipeline);
    // Structure slot 0 and buffer slot 1 are the indices the kernel reads.
    encoder->setAccelerationStructure(s, 0);
    encoder->setBuffer(out, 0, 1);
    encoder->dispatchThreads({4, 4, 1}, {2, 2, 1});
    encoder->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();
    ASSERT_EQ(commands->status(), CommandBufferStatus::Completed) << commands->errorDescription();
    const auto* ids = reinterpret_cast<const uint32_t*>(out->data());
    // A ray hits while (x + y + 0.6) / 4 is at most 1. A sum of 3 gives 0.9 and a sum of 4 gives
    // 1.15, so no ray falls on the slanted edge, where rounding could decide.
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(ids[y * 4 + x], x + y <= 3 ? 6u : 99u) << x << " " << y;
}

} // namespace
} // namespace vx::rk::gpu::test
