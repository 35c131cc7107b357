#pragma once
// Raster vertex records kept between frames. The records of one request's primitive depend on the
// model's geometry, materials and fit, on the request's transform and on the view (camera position
// and direction, clip planes, back-face culling); they are kept while all of these stay the same,
// compared bit for bit. When only the view changed, every record list is built again into the
// buffer it had where that buffer is long enough, from the list's view-free form after the first time.
// Records a frame does not draw are dropped at its end; their buffers serve the next frame's new records
// before they are released.
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "gpu/Resources.h"
#include "render/Program3D.h"
#include "render/model/Records.h"

namespace vx::rk {

// A primitive's records before the view's culling and clipping: three per triangle in the order
// they are drawn, with what the view's tests read. They serve while the records' other inputs stay.
struct ViewFreeRecords {
    struct Triangle {
        double3 world[3];
        double3 faceNormal, centroid;
        uint32_t index; // the triangle's number in the primitive
        bool cullable;  // its material culls back faces
    };
    // What a view does with each triangle.
    enum Fate : uint8_t { Culled = 0, Whole = 1, Clipped = 2 };

    std::vector<Triangle> triangles;
    std::vector<VertexIn> vertices;
    bool built = false;
    // The fates of the last build, and those of the records the buffer holds (when `stored`), with
    // their vertex count: the same fates with none clipped give the same records again.
    std::vector<uint8_t> decided, stored;
    bool storedValid = false;
    uint64_t storedCount = 0;
};

struct RasterView {
    double3 cameraPosition = {0, 0, 0};
    double3 cameraForward = {0, 0, 0};
    double nearClip = 0;
    double farClip = 0;
    bool backfaceCulling = false;
};

class RasterRecordCache {
public:
    // The records of one request's primitive; `built` false until they are filled in (the buffer
    // may then be one to build them into).
    struct Records {
        std::shared_ptr<gpu::Buffer> buffer; // built, null: no triangle left
        uint64_t vertexCount = 0;
        bool built = false;
        bool viewMoved = false; // dropped once for another view: worth keeping the view-free form
        ViewFreeRecords viewFree;
    };

    // Starts a frame; everything is dropped when the view differs from the last frame's.
    void beginFrame(const RasterView& view);
    // The slot of primitive `primitive` of `model` drawn with this transform. The model's records are
    // dropped first when its inputs changed since they were built.
    Records& slot(const RenderModel& model, const double3& position, const double3& scale,
                  const double4& rotation, size_t primitive);
    // Ends a frame: drops the records it did not ask for.
    void endFrame();
    // A buffer of at least `length` bytes from records dropped since the last frame, or null.
    std::shared_ptr<gpu::Buffer> takeSpare(uint64_t length);
    // Keeps a buffer no records hold any more for takeSpare until the frame ends.
    void spare(std::shared_ptr<gpu::Buffer> buffer);
    void erase(uint64_t modelId);
    void clear();
    // Record lists kept now, over all models and transforms.
    size_t size() const;

private:
    struct Transform {
        double values[10];
        bool operator==(const Transform& other) const;
    };
    struct TransformHash {
        size_t operator()(const Transform& t) const;
    };
    struct Entry {
        std::vector<Records> primitives;
        uint64_t frame = 0;
    };
    struct ModelRecords {
        // The inputs the records were built from.
        std::vector<RenderPrimitive> primitives;
        std::vector<RenderMaterial> materials;
        double3 centre = {0, 0, 0};
        double fitScale = 0;
        uint64_t checkedFrame = 0;
        std::unordered_map<Transform, Entry, TransformHash> entries;
    };
    static bool sameInputs(const ModelRecords& kept, const RenderModel& model);
    void spareBuffersOf(Entry& entry);
    void spareBuffersOf(ModelRecords& model);
    static void keepInputs(ModelRecords& kept, const RenderModel& model);

    RasterView view_;
    bool haveView_ = false;
    uint64_t frame_ = 0;
    std::unordered_map<uint64_t, ModelRecords> models_;
    std::multimap<uint64_t, std::shared_ptr<gpu::Buffer>> spare_; // by length
};

} // namespace vx::rk
