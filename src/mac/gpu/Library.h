#pragma once
// Programs of the CPU device: C++ entry points compiled into the library, registered under the name
// of the shader text they stand for, and looked up as a Library and its Functions.
//
// Registering a program (one translation unit; the registration runs when the library loads):
//
//     namespace {
//     void vsMain(const gpu::Bindings& b, uint32_t vertexId, gpu::VertexOut& out) {
//         static constexpr float xy[3][2] = {{-1, -1}, {3, -1}, {-1, 3}};
//         out.position = {xy[vertexId][0], xy[vertexId][1], 0, 1};
//     }
//     void fsMain(const gpu::Bindings& b, const gpu::FragmentSpan& span, gpu::FragmentOut& out) {
//         const auto& u = b.bytes<DrawUniforms>(0);        // fragment bytes at index 0
//         for (uint32_t i = 0; i < span.count; ++i) {
//             float px = span.x0 + i + 0.5f, py = span.y + 0.5f; // pixel centre
//             out.keep[i] = covers(u, px, py);                // 0 discards the fragment
//         }
//         out.uniformColor = true;                            // one colour for the whole run
//         out.color[0] = {u.color[0], u.color[1], u.color[2], u.color[3]};
//     }
//     constexpr gpu::FunctionEntry cDrawFunctions[] = {
//         gpu::FunctionEntry::vertex("vsMain", vsMain),
//         gpu::FunctionEntry::fragment("fsMain", fsMain),
//     };
//     const gpu::ProgramRegistration cDrawProgram{{"drawShaderSource", cDrawFunctions}};
//     } // namespace
//
// Drawing with it (see Commands.h): device->newLibrary("drawShaderSource"), library->newFunction("vsMain")
// and ("fsMain") into a RenderPipelineDescriptor, then on a RenderEncoder:
//
//     enc->setRenderPipeline(pipeline);
//     enc->setFragmentBytes(&uniforms, sizeof uniforms, 0);   // bytes are copied when set
//     enc->setVertexBuffer(vertices, 0, 0);                   // a Buffer at offset 0, index 0
//     enc->setFragmentTexture(texture, 0);
//     enc->setFragmentSampler(sampler, 0);
//     enc->drawPrimitives(gpu::PrimitiveType::Triangle, 0, 3, gpu::DrawBounds{x0, y0, x1, y1});
//
// The bounds are a conservative box in pixels: the program promises to discard every fragment whose
// centre lies outside it, so the device skips those pixels and every tile the box misses.
//
// A vertex function writes the clip position and `varyingCount` floats of varyings; the fragment
// function receives them interpolated (perspective-correct) at the pixel centres of a run of covered
// pixels of one row, and writes a colour and a keep flag per pixel. A kernel runs once per grid
// thread. Entry points may throw: the command buffer then ends with status Error and the exception's
// text as its description.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gpu/GpuLimits.h"
#include "gpu/Resources.h"

namespace vx::rk::gpu {

class AccelerationStructure;

struct Float4 {
    float x = 0, y = 0, z = 0, w = 0;
};

// What one stage sees at its binding indices. A buffer slot holds either a buffer (from its offset)
// or bytes set on the encoder, or an acceleration structure.
struct BufferSlot {
    uint8_t* data = nullptr;
    uint64_t length = 0;
    const AccelerationStructure* structure = nullptr;
};

struct Bindings {
    BufferSlot buffers[cMaxBufferBindings];
    Texture* textures[cMaxTextureBindings] = {};
    const Sampler* samplers[cMaxSamplerBindings] = {};

    // The record at buffer index `index`; throws std::out_of_range when the slot is empty or shorter.
    template <class T> const T& bytes(uint32_t index) const {
        return *static_cast<const T*>(slot(index, 1, sizeof(T)));
    }
    // `count` records at buffer index `index`, checked the same way.
    template <class T> const T* array(uint32_t index, uint64_t count) const {
        return static_cast<const T*>(slot(index, count, sizeof(T)));
    }
    template <class T> T* mutableArray(uint32_t index, uint64_t count) const {
        return static_cast<T*>(slot(index, count, sizeof(T)));
    }
    // Records that fit in the slot at `index` (0 when empty).
    template <class T> uint64_t count(uint32_t index) const {
        return index < cMaxBufferBindings ? buffers[index].length / sizeof(T) : 0;
    }
    Texture* texture(uint32_t index) const { return index < cMaxTextureBindings ? textures[index] : nullptr; }
    const Sampler* sampler(uint32_t index) const {
        return index < cMaxSamplerBindings ? samplers[index] : nullptr;
    }
    const AccelerationStructure* structure(uint32_t index) const {
        return index < cMaxBufferBindings ? buffers[index].structure : nullptr;
    }

    // The slot's bytes when it holds `count` records of `size` bytes.
    void* slot(uint32_t index, uint64_t count, uint64_t size) const {
        if (index >= cMaxBufferBindings) throwBadSlot();
        const BufferSlot& s = buffers[index];
        if (!s.data || count > s.length / size) throwBadSlot();
        return s.data;
    }
    [[noreturn]] static void throwBadSlot();
};

struct VertexOut {
    Float4 position; // clip space
    float varyings[cMaxVaryings] = {};
};

// A run of `count` covered pixels of row `y`, starting at column `x0`; positions are pixel centres
// (x0 + i + 0.5, y + 0.5). `varyings` holds count x varyingCount floats, pixel after pixel.
struct FragmentSpan {
    int32_t y = 0;
    int32_t x0 = 0;
    uint32_t count = 0;
    bool frontFacing = true;
    const float* varyings = nullptr;
    uint32_t varyingCount = 0;
};

// The fragment function's results, one entry per pixel of the span: colour, and keep (0 discards).
// Every keep starts at 1. A function whose colour is the same for the whole span may set
// `uniformColor` and write color[0] only.
struct FragmentOut {
    Float4* color = nullptr;
    uint8_t* keep = nullptr;
    bool uniformColor = false;
};

// One grid thread of a compute dispatch.
struct KernelThread {
    Size3 position;      // in the grid
    Size3 threadInGroup; // within its thread group
    Size3 group;         // position of its thread group
    Size3 gridSize;
    Size3 groupSize;
    const Bindings* bindings = nullptr;
    const void* context = nullptr; // the function entry's context
};

using VertexFunction = void (*)(const Bindings& bindings, uint32_t vertexId, VertexOut& out);
using FragmentFunction = void (*)(const Bindings& bindings, const FragmentSpan& span, FragmentOut& out);
using KernelFunction = void (*)(const KernelThread& thread);

enum class FunctionKind : uint32_t { Vertex, Fragment, Kernel };

// One entry point of a program.
struct FunctionEntry {
    std::string_view name;
    FunctionKind kind = FunctionKind::Vertex;
    VertexFunction vertexEntry = nullptr;
    FragmentFunction fragmentEntry = nullptr;
    KernelFunction kernelEntry = nullptr;
    uint32_t varyingCount = 0; // vertex and fragment functions: floats passed between
    // Vertex functions: when nonzero, a vertex's output depends on nothing of the vertex but its
    // record of this many bytes at buffer 0 (record vertexId), so that vertices with equal records
    // have equal outputs.
    uint32_t vertexRecord = 0;
    uint32_t maxTotalThreadsPerThreadgroup = 0; // kernels: 0 means the device's limit
    const void* context = nullptr;              // kernels: handed to every thread
    // Fragment functions: the colour is the first four varyings and every fragment is kept, so the
    // device may interpolate straight into the colours without calling the function.
    bool colorIsVaryings = false;
    // Fragment functions: a coverage fragment, computed by the device itself where it can give the
    // same bytes: alpha = the red channel of texture 0 sampled linearly with clamped normalised
    // coordinates at varyings 0 and 1, times varying 5; colour = varyings 2 to 4 with that alpha;
    // discarded when alpha is at most `discardAlpha`.
    bool coverageFragment = false;
    float discardAlpha = 0;

    static constexpr FunctionEntry vertex(std::string_view name, VertexFunction f, uint32_t varyings = 0,
                                          uint32_t record = 0) {
        return {name, FunctionKind::Vertex, f, nullptr, nullptr, varyings, record};
    }
    static constexpr FunctionEntry fragment(std::string_view name, FragmentFunction f,
                                            uint32_t varyings = 0) {
        return {name, FunctionKind::Fragment, nullptr, f, nullptr, varyings};
    }
    static constexpr FunctionEntry varyingColor(std::string_view name, FragmentFunction f,
                                                uint32_t varyings) {
        FunctionEntry e{name, FunctionKind::Fragment, nullptr, f, nullptr, varyings};
        e.colorIsVaryings = true;
        return e;
    }
    static constexpr FunctionEntry coverage(std::string_view name, FragmentFunction f, float discardAlpha) {
        FunctionEntry e{name, FunctionKind::Fragment, nullptr, f, nullptr, 6};
        e.coverageFragment = true;
        e.discardAlpha = discardAlpha;
        return e;
    }
    static constexpr FunctionEntry kernel(std::string_view name, KernelFunction f, uint32_t maxThreads = 0) {
        FunctionEntry e{name, FunctionKind::Kernel, nullptr, nullptr, f};
        e.maxTotalThreadsPerThreadgroup = maxThreads;
        return e;
    }
};

// A program: the name of the shader text it stands for and its entry points.
struct Program {
    std::string_view name;
    std::span<const FunctionEntry> functions;
};

// Registers a program for the lifetime of the object (static objects register at load). A later
// registration of the same name hides an earlier one while it lives.
class ProgramRegistration {
public:
    explicit ProgramRegistration(const Program& program);
    ~ProgramRegistration();
    ProgramRegistration(const ProgramRegistration&) = delete;
    ProgramRegistration& operator=(const ProgramRegistration&) = delete;

    const Program program;
    ProgramRegistration* next = nullptr;
};

// The registered program of that name, or null.
const Program* findProgram(std::string_view name);

class Function {
public:
    explicit Function(const FunctionEntry& entry) : entry_(entry) {}
    std::string_view name() const { return entry_.name; }
    FunctionKind kind() const { return entry_.kind; }
    const FunctionEntry& entry() const { return entry_; }

private:
    FunctionEntry entry_;
};

class Library {
public:
    explicit Library(const Program& program) : program_(program) {}
    std::string_view name() const { return program_.name; }
    // The entry point of exactly that name, or null (also when the failure seam says "function").
    std::shared_ptr<Function> newFunction(std::string_view name) const;

private:
    Program program_;
};

} // namespace vx::rk::gpu
