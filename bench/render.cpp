// The 3D renderer on a 640 x 480 frame of a field of icospheres (about 100,000 triangles): the
// raytracing path with no bounces beside Embree's own closest-hit loop over the same triangles and
// primary rays, and the device raster path beside the renderer on the CPU and beside Mesa's llvmpipe
// (OpenGL ES 3 through EGL without a window: the same world-space triangles, depth test, back faces
// culled, one directional light, read back each frame), camera still and moving.

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <string>
#include <vector>

#include "gpu/Device.h"
#include "render/CRender_.h"
#include "render/model/Generators.h"

namespace {

using namespace vx;

constexpr uint64_t cWidth = 640, cHeight = 480;
// The triangle total follows from these: 10 * 8 * 1280 = 102,400. The grid offsets are computed
// from the same two constants, so changing them keeps the field centred but alters the load of
// every benchmark here.
constexpr int cColumns = 10, cRows = 8; // 80 icospheres of 1280 triangles

// A renderer with the field queued; its device has `threads` workers (0: one per hardware thread).
struct Field {
    explicit Field(uint32_t threads) {
        // The thread count reaches the device through a default shared by the whole process, so it
        // has to be set before the renderer is constructed. It is put back straight afterwards so
        // that this count does not carry over to devices made later.
        rk::gpu::setDefaultDeviceOptions({.threads = threads});
        renderer = std::make_unique<CRender_>(cWidth, cHeight, nullptr);
        rk::gpu::setDefaultDeviceOptions({});
        renderer->cameraPosition = {0, 0, 12};
        model = renderer->registerModel(rk::buildIcosphereModel({0.7, 0.6, 0.5, 1}, 0.45, 3));
    }
    // Centres the grid on the origin: columns 0 to 9 land at x = -4.95 to 4.95 and rows 0 to 7 at
    // y = -3.85 to 3.85. The Embree benchmark and fieldVertices() repeat this formula, so a change
    // to the spacing must be made in all three places or the paths no longer draw the same scene.
    void queue() {
        for (int r = 0; r < cRows; ++r)
            for (int c = 0; c < cColumns; ++c)
                renderer->draw(model, {(c - (cColumns - 1) / 2.0) * 1.1, (r - (cRows - 1) / 2.0) * 1.1, 0},
                               {1, 1, 1}, rk::cIdentityQuaternion);
    }
    std::unique_ptr<CRender_> renderer;
    uint64_t model = 0;
};

// Counts the triangles of the one registered model, three indices each, and multiplies by the
// number of grid places, because all instances share that model.
uint64_t fieldTriangles(const Field& field) {
    const rk::RenderModel& m = field.renderer->models.at(field.model);
    uint64_t count = 0;
    for (const rk::RenderPrimitive& p : m.posedPrimitives)
        count += p.indices.size() / 3;
    return count * cColumns * cRows;
}

// Frames of one path; with `moveCamera` the camera steps back and forth along its axis between
// frames, so that no frame can reuse the previous frame's vertex records.
void frames(benchmark::State& state, Field& field, uint32_t path, bool moveCamera = false) {
    field.renderer->renderPath = path;
    uint64_t frame = 0;
    for (auto _ : state) {
        // The position alternates between z = 12 and z = 12.001, a step large enough to change the
        // camera but small enough to leave the amount of visible work nearly the same as in the
        // still case.
        if (moveCamera) field.renderer->cameraPosition = {0, 0, 12 + 0.001 * double(frame++ % 2)};
        // The instances are queued again for each frame, so the cost of the 80 draw calls is part
        // of the measured time.
        field.queue();
        field.renderer->render();
        benchmark::DoNotOptimize(field.renderer->pixels[0]);
    }
    // The library divides a rate counter by the elapsed time: 50 iterations in 2 seconds are shown
    // as 25.
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = double(fieldTriangles(field));
}

void BM_Raytraced(benchmark::State& state) {
    Field field(uint32_t(state.range(0)));
    frames(state, field, rk::cRaytracingPath);
}
// The argument is the worker count handed to Field. Wall time is used because the work may run on
// the device's workers, where the calling thread's CPU time would not show it.
BENCHMARK(BM_Raytraced)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Raster(benchmark::State& state) {
    Field field(uint32_t(state.range(0)));
    frames(state, field, rk::cRasterPath);
}
// One worker, two, and one per hardware thread; the CPU time is the whole process's, the workers' too.
void rasterRuns(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
}
BENCHMARK(BM_Raster)->Apply(rasterRuns);

void BM_RasterMovingCamera(benchmark::State& state) {
    Field field(uint32_t(state.range(0)));
    frames(state, field, rk::cRasterPath, true);
}
BENCHMARK(BM_RasterMovingCamera)->Apply(rasterRuns);

void BM_CpuRenderer(benchmark::State& state) {
    Field field(1);
    frames(state, field, 3);
}
BENCHMARK(BM_CpuRenderer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Embree's closest hit over the same world-space triangles and the kernel's primary rays, one thread.
void BM_EmbreeClosestHit(benchmark::State& state) {
    Field field(1);
    CRender_& r = *field.renderer;
    // Nothing in this benchmark calls render(), so the camera is brought up to date explicitly
    // before its right, up and forward vectors are read for the rays.
    r.updateCamera();
    const rk::RenderModel& m = r.models.at(field.model);
    std::vector<float> vertices;
    std::vector<uint32_t> indices;
    for (int row = 0; row < cRows; ++row)
        for (int c = 0; c < cColumns; ++c) {
            const double ox = (c - (cColumns - 1) / 2.0) * 1.1, oy = (row - (cRows - 1) / 2.0) * 1.1;
            for (const rk::RenderPrimitive& p : m.posedPrimitives) {
                // Indices are relative to their primitive, so each copy is shifted by the vertices
                // already stored. If 642 vertices came before, index 5 of the next copy becomes
                // 647.
                const uint32_t base = uint32_t(vertices.size() / 3);
                for (const rk::double3& v : p.positions) {
                    // Model to world: subtract the model's centre, scale by fitScale, then add the
                    // grid offset. With centre 0, fitScale 2 and ox 1.1, a coordinate of 0.25
                    // becomes 1.6. No rotation is applied, matching the identity quaternion used
                    // in queue().
                    vertices.push_back(float((v[0] - m.centre[0]) * m.fitScale + ox));
                    vertices.push_back(float((v[1] - m.centre[1]) * m.fitScale + oy));
                    vertices.push_back(float((v[2] - m.centre[2]) * m.fitScale));
                }
                for (uint32_t i : p.indices)
                    indices.push_back(base + i);
            }
        }
    // Limits Embree to one thread. The rays are traced in a plain loop on the calling thread, and
    // the scene is built before the timing starts.
    RTCDevice device = rtcNewDevice("threads=1");
    RTCScene scene = rtcNewScene(device);
    RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
    // Embree allocates and owns this buffer, and the pointer is only for filling it. The data must
    // be in place before the geometry is committed.
    float* v = static_cast<float*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), vertices.size() / 3));
    std::copy(vertices.begin(), vertices.end(), v);
    uint32_t* ix = static_cast<uint32_t*>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), indices.size() / 3));
    std::copy(indices.begin(), indices.end(), ix);
    // The order matters: the geometry is committed with its buffers filled, then attached, which
    // gives the scene its own reference so that the local one can be released. Committing the
    // scene builds the structure that the ray queries need.
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(scene);
    // The focal length in pixels. Dividing by 360 both halves the angle and converts it from
    // degrees: a field of view of 90 would give 240 / tan(45 degrees) = 240.
    const double f = (double(cHeight) / 2) / std::tan(r.fieldOfView * M_PI / 360);
    uint64_t hits = 0;
    for (auto _ : state) {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (uint64_t y = 0; y < cHeight; ++y)
            for (uint64_t x = 0; x < cWidth; ++x) {
                // Rays pass through pixel centres: x = 0 gives -319.5 / f and x = 639 gives 319.5
                // / f, while y = 0 gives +239.5 / f, so the first row is the top one. The local vx
                // hides the namespace of that name in this block, which is why types below are
                // written with rk:: alone.
                const float vx = float((x + 0.5 - cWidth * 0.5) / f),
                            vy = float((cHeight * 0.5 - (y + 0.5)) / f);
                rk::double3 d;
                for (size_t a = 0; a < 3; ++a)
                    d[a] = r.cameraRight[a] * vx + r.cameraUp[a] * vy + r.cameraForward[a];
                // With a unit direction, Embree's ray parameter is a distance in world units, so
                // nearClip and farClip can be used directly as its limits.
                d = rk::normalised(d);
                RTCRayHit ray{};
                ray.ray.org_x = float(r.cameraPosition[0]);
                ray.ray.org_y = float(r.cameraPosition[1]);
                ray.ray.org_z = float(r.cameraPosition[2]);
                ray.ray.dir_x = float(d[0]);
                ray.ray.dir_y = float(d[1]);
                ray.ray.dir_z = float(d[2]);
                ray.ray.tnear = float(r.nearClip);
                ray.ray.tfar = float(r.farClip);
                ray.ray.mask = ~0u;
                // Embree writes the hit fields only when something is hit. The zeros from the
                // initialiser would read as geometry 0, a valid id, and each miss would then be
                // counted as a hit.
                ray.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(scene, &context, &ray);
                hits += ray.hit.geomID != RTC_INVALID_GEOMETRY_ID;
            }
    }
    // The count runs on over all iterations and is consumed once here, which keeps the compiler
    // from dropping the queries' results.
    benchmark::DoNotOptimize(hits);
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmbreeClosestHit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The field's world-space triangles as position and normal per vertex, three vertices per triangle.
std::vector<float> fieldVertices(const Field& field) {
    const rk::RenderModel& m = field.renderer->models.at(field.model);
    std::vector<float> out;
    for (int row = 0; row < cRows; ++row)
        for (int c = 0; c < cColumns; ++c) {
            const double ox = (c - (cColumns - 1) / 2.0) * 1.1, oy = (row - (cRows - 1) / 2.0) * 1.1;
            for (const rk::RenderPrimitive& p : m.posedPrimitives)
                for (uint32_t i : p.indices) {
                    const rk::double3& v = p.positions[i];
                    out.push_back(float((v[0] - m.centre[0]) * m.fitScale + ox));
                    out.push_back(float((v[1] - m.centre[1]) * m.fitScale + oy));
                    out.push_back(float((v[2] - m.centre[2]) * m.fitScale));
                    // A primitive without one normal per position gets +z for all its vertices.
                    // Normals are copied unchanged because the instances are only moved and scaled
                    // equally on all axes, which leaves their directions as they were.
                    const rk::double3 n =
                        p.normals.size() == p.positions.size() ? p.normals[i] : rk::double3{0, 0, 1};
                    out.insert(out.end(), {float(n[0]), float(n[1]), float(n[2])});
                }
        }
    return out;
}

// Mesa's llvmpipe through an EGL display without a window, drawing into a framebuffer object.
class MesaPeer {
public:
    // Does the whole set-up and leaves the context current on the calling thread, which the later
    // calls to frame() rely on. Any failure records a text in error_ and returns with ok_ still
    // false, so callers must check ok() before drawing.
    explicit MesaPeer(const Field& field) {
        // This entry point belongs to an EGL extension, so it is looked up at run time and may be
        // absent.
        const auto platformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!platformDisplay) {
            error_ = "no eglGetPlatformDisplayEXT";
            return;
        }
        display_ = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &major, &minor)) {
            error_ = "no EGL display";
            return;
        }
        eglBindAPI(EGL_OPENGL_ES_API);
        const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
        // No EGL config or surface is needed because nothing is drawn to a window. That also means
        // there is no default framebuffer, so the framebuffer object below has to supply both
        // colour and depth.
        context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, contextAttributes);
        if (context_ == EGL_NO_CONTEXT ||
            !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
            error_ = "no OpenGL ES 3 context";
            return;
        }
        renderer_ = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        GLuint targets[2];
        glGenRenderbuffers(2, targets);
        glBindRenderbuffer(GL_RENDERBUFFER, targets[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, cWidth, cHeight);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, targets[0]);
        glBindRenderbuffer(GL_RENDERBUFFER, targets[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, cWidth, cHeight);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, targets[1]);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            error_ = "incomplete framebuffer";
            return;
        }
        // The attribute locations 0 and 1 are the ones enabled for the vertex buffer below. The
        // light uniform is the direction in which light travels, hence its negation in the
        // fragment shader. A cosine of 0.5 gives 0.2 + 0.8 * 0.5 = 0.6 of the base colour.
        program_ = link(R"(#version 300 es
            layout(location = 0) in vec3 position;
            layout(location = 1) in vec3 normal;
            uniform mat4 viewProjection;
            out vec3 worldNormal;
            void main() { worldNormal = normal; gl_Position = viewProjection * vec4(position, 1.0); })",
                        R"(#version 300 es
            precision highp float;
            in vec3 worldNormal;
            uniform vec3 light;
            out vec4 colour;
            void main() {
                float d = max(dot(normalize(worldNormal), -light), 0.0);
                colour = vec4(vec3(0.7, 0.6, 0.5) * (0.2 + 0.8 * d), 1.0);
            })");
        if (!program_) {
            error_ = "shaders do not link";
            return;
        }
        const std::vector<float> vertices = fieldVertices(field);
        vertexCount_ = GLsizei(vertices.size() / 6);
        GLuint buffer;
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(),
                     GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        // With a buffer bound to GL_ARRAY_BUFFER, the last argument is an offset in bytes:
        // positions start at 0 and normals at 12, with 24 bytes from one vertex to the next.
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float),
                              reinterpret_cast<const void*>(3 * sizeof(float)));
        glUseProgram(program_);
        glEnable(GL_DEPTH_TEST);
        // OpenGL's defaults apply: back faces are culled, and counter-clockwise triangles are
        // front faces. The model's triangles must therefore wind counter-clockwise seen from
        // outside, or the near side of each sphere would vanish.
        glEnable(GL_CULL_FACE);
        glViewport(0, 0, cWidth, cHeight);
        pixels_.resize(cWidth * cHeight * 4);
        ok_ = glGetError() == GL_NO_ERROR;
        if (!ok_) error_ = "OpenGL error during set-up";
    }
    // The handles keep their EGL_NO_ values when the constructor stops before making them, so the
    // checks skip what never existed. The OpenGL objects are not deleted one by one, as they
    // belong to the context.
    ~MesaPeer() {
        if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
        if (display_ != EGL_NO_DISPLAY) eglTerminate(display_);
    }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& renderer() const { return renderer_; }

    // One frame from the renderer's camera, read back.
    void frame(const CRender_& r) {
        // Here f is the cotangent of half the vertical field of view, without the pixel scale used
        // for the Embree rays. At 90 degrees it is 1, and the horizontal factor f / aspect is 0.75
        // for 640 by 480.
        const double f = 1 / std::tan(r.fieldOfView * M_PI / 360), aspect = double(cWidth) / cHeight;
        const double n = r.nearClip, fa = r.farClip;
        const rk::double3 &x = r.cameraRight, &y = r.cameraUp, &z = r.cameraForward, &e = r.cameraPosition;
        // Rows of the view (right, up, -forward) and of the projection, multiplied into column order.
        const double view[3][4] = {{x[0], x[1], x[2], -(x[0] * e[0] + x[1] * e[1] + x[2] * e[2])},
                                   {y[0], y[1], y[2], -(y[0] * e[0] + y[1] * e[1] + y[2] * e[2])},
                                   {-z[0], -z[1], -z[2], z[0] * e[0] + z[1] * e[1] + z[2] * e[2]}};
        float m[16] = {};
        for (int c = 0; c < 4; ++c) {
            // OpenGL expects columns one after another, so element 4 * c + r holds row r of column
            // c, and the upload below passes GL_FALSE for no transposition.
            m[4 * c + 0] = float(f / aspect * view[0][c]);
            m[4 * c + 1] = float(f * view[1][c]);
            // Maps the near plane to depth -1 and the far plane to +1 after division by w. With n
            // = 1 and fa = 3, a point 1 ahead gives 2 - 3 = -1 over w = 1, and a point 3 ahead
            // gives 6 - 3 = 3 over w = 3. The constant belongs to the translation column alone,
            // hence the test for c == 3.
            m[4 * c + 2] = float((fa + n) / (n - fa) * view[2][c] + (c == 3 ? 2 * fa * n / (n - fa) : 0));
            // The view's third row is negated forward, so this makes w the distance ahead of the
            // camera, which the perspective division needs.
            m[4 * c + 3] = float(-view[2][c]);
        }
        glUniformMatrix4fv(glGetUniformLocation(program_, "viewProjection"), 1, GL_FALSE, m);
        const rk::double3& l = r.lightDirectionUnit;
        glUniform3f(glGetUniformLocation(program_, "light"), float(l[0]), float(l[1]), float(l[2]));
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDrawArrays(GL_TRIANGLES, 0, vertexCount_);
        // Reading into client memory has to wait until the drawing is finished, so the frame's
        // time includes the rasterisation and not just the submission of commands. The rows arrive
        // bottom first.
        glReadPixels(0, 0, cWidth, cHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    }
    uint8_t firstByte() const { return pixels_[0]; }

private:
    // Returns 0 when compilation fails. OpenGL never uses 0 for a real shader, so link() can test
    // for it and pass the failure on as a program of 0.
    static GLuint compile(GLenum kind, const char* text) {
        const GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        GLint done = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &done);
        return done ? shader : 0;
    }
    static GLuint link(const char* vertex, const char* fragment) {
        const GLuint vs = compile(GL_VERTEX_SHADER, vertex), fs = compile(GL_FRAGMENT_SHADER, fragment);
        if (!vs || !fs) return 0;
        const GLuint program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, fs);
        glLinkProgram(program);
        GLint done = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &done);
        return done ? program : 0;
    }

    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    GLuint framebuffer_ = 0, program_ = 0;
    GLsizei vertexCount_ = 0;
    // Four bytes per pixel, 640 * 480 * 4 = 1,228,800 in all. It is sized in the last steps of the
    // constructor, so firstByte() has nothing to read unless ok() is true.
    std::vector<uint8_t> pixels_;
    std::string error_, renderer_;
    bool ok_ = false;
};

// llvmpipe with its own threads (LP_NUM_THREADS, else one per hardware thread); arg 1 moves the
// camera between frames as the raster benchmark does. On one core (taskset) it stands beside the
// raster's one worker with LP_NUM_THREADS=0, which draws on the calling thread alone.
void BM_MesaLlvmpipe(benchmark::State& state) {
    Field field(1);
    CRender_& r = *field.renderer;
    r.updateCamera();
    MesaPeer peer(field);
    // Leaving before the loop reports the case as an error with the constructor's message and
    // keeps frame() from running without a usable context.
    if (!peer.ok()) return state.SkipWithError(peer.error().c_str());
    state.SetLabel(peer.renderer());
    uint64_t frame = 0;
    for (auto _ : state) {
        if (state.range(0)) {
            r.cameraPosition = {0, 0, 12 + 0.001 * double(frame++ % 2)};
            // frame() takes the camera's vectors as they stand, so they are refreshed after each
            // change of position. The Field serves here only as the source of geometry and camera,
            // and its own renderer draws nothing.
            r.updateCamera();
        }
        peer.frame(r);
        benchmark::DoNotOptimize(peer.firstByte());
    }
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = double(fieldTriangles(field));
}
BENCHMARK(BM_MesaLlvmpipe)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
