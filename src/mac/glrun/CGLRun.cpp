/*
 * Runs one kernel of a library file over a grid of threads, exchanging data with the host through
 * copies. The constructor builds everything up to the pipeline, and the setters just store sizes
 * and mark the preparation stale. start() prepares if needed, copies the host blocks into device
 * buffers, binds them and commits; await() waits and copies them back. A non-null `command` marks
 * a run in flight, during which changes to the arguments and sizes are refused, so each start()
 * needs its await() before the next.
 */
#include "vx/CGLRun.h"

#include <cstdio>
#include <cstring>

#include "glrun/CGLRun_.h"
#include "gpu/WorkPool.h"
#include "vx/CError.h"

namespace vx {
namespace {

using rk::gpu::Size3;

// Threads of one dispatch: at least one and fewer than 2^32.
constexpr uint64_t cMaxGridThreads = 4294967295u;
constexpr char cLibraryExtension[] = ".metallib";

// Throws instead of wrapping: 2^32 x 2^32 would otherwise become 0 and pass for a small size.
uint64_t guardedProduct(uint64_t a, uint64_t b) {
    uint64_t product;
    if (__builtin_mul_overflow(a, b, &product)) throw CError("Metal dimensions overflow");
    return product;
}

// Adds the extension unless the path already ends with it: "kernels/add" becomes
// "kernels/add.metallib".
std::string libraryPath(const cstr& path) {
    const size_t n = sizeof(cLibraryExtension) - 1;
    if (path.size() >= n && path.compare(path.size() - n, n, cLibraryExtension) == 0) return path;
    return path + cLibraryExtension;
}

void writeValue(rk::gpu::Buffer& buffer, uint64_t value) {
    std::memcpy(buffer.data(), &value, sizeof value);
}

// Blocks at least this large are copied in slices on the device's workers.
constexpr uint64_t cParallelCopyBytes = uint64_t(4) << 20;
constexpr uint64_t cCopySliceBytes = uint64_t(1) << 20;

// Slices don't overlap, so workers need no lock, and the last one is cut to what remains: 5 MiB
// and 1 byte make 6 slices, the last of 1 byte. The references captured here rely on parallelFor
// returning after the last slice.
void copyBlock(rk::gpu::WorkPool& pool, void* to, const void* from, uint64_t size) {
    if (size < cParallelCopyBytes || pool.threads() < 2) {
        std::memcpy(to, from, size);
        return;
    }
    const uint64_t slices = (size + cCopySliceBytes - 1) / cCopySliceBytes;
    pool.parallelFor(size_t(slices), [&](size_t slice) {
        const uint64_t first = slice * cCopySliceBytes, length = std::min(cCopySliceBytes, size - first);
        std::memcpy(static_cast<char*>(to) + first, static_cast<const char*>(from) + first, length);
    });
}

} // namespace

// A run counts as in progress until await() takes the command, even if the device has already
// finished it.
void CGLRun_::refuseWhileRunning() const {
    if (command) throw CError("Metal command already in progress");
}

std::shared_ptr<rk::gpu::Buffer> CGLRun_::newBuffer(uint64_t size) const {
    if (size > device->limits().maxBufferLength) throw CError("Metal buffer is too large");
    // An empty block still gets one byte, so that there is a buffer to bind at its index.
    auto buffer = device->newBuffer(size == 0 ? 1 : size);
    if (!buffer) throw CError("failed to allocate Metal buffer");
    return buffer;
}

// Turns the wanted sizes into checked dispatch sizes and buffers. All sizes are checked before the
// record changes, and `prepared` is set last, so a failed allocation makes the next start() do it
// all again.
void CGLRun_::prepare() {
    const uint64_t count = guardedProduct(guardedProduct(grid.width, grid.height), grid.depth);
    if (count < 1 || count > cMaxGridThreads) throw CError("invalid Metal grid");
    const uint64_t maxTotal = pipeline->maxTotalThreadsPerThreadgroup();
    // A group width of 0 means no choice was made: a grid 1000 wide with a limit of 512 threads
    // gets groups of 512 x 1 x 1.
    const Size3 group = threadGroup.width != 0 ? threadGroup : Size3{std::min(grid.width, maxTotal), 1, 1};
    const uint64_t groupThreads = guardedProduct(guardedProduct(group.width, group.height), group.depth);
    const Size3& perDimension = device->limits().maxThreadsPerThreadgroup;
    if (groupThreads < 1 || groupThreads > maxTotal || group.width > perDimension.width ||
        group.height > perDimension.height || group.depth > perDimension.depth)
        throw CError("invalid Metal thread group");
    const uint64_t memory = guardedProduct(count, memoryPerThread);
    const uint64_t log = guardedProduct(count, logPerThread);
    threads = count;
    dispatchGrid = grid;
    dispatchThreadGroup = group;
    memoryBytes = memory;
    logBytes = log;
    memoryBuffer = newBuffer(memoryBytes);
    logBuffer = newBuffer(logBytes);
    memorySizeBuffer = newBuffer(8);
    logSizeBuffer = newBuffer(8);
    threadCountBuffer = newBuffer(8);
    writeValue(*memorySizeBuffer, memoryBytes);
    writeValue(*logSizeBuffer, logBytes);
    writeValue(*threadCountBuffer, threads);
    prepared = true;
}

// Waits first, because a running kernel still uses these buffers and the library's code. The
// library goes after the pipeline and function made from it. It also serves a half-built object,
// whose members may be null.
void CGLRun_::release() noexcept {
    if (command) command->waitUntilCompleted();
    threadCountBuffer.reset();
    logSizeBuffer.reset();
    logBuffer.reset();
    memorySizeBuffer.reset();
    memoryBuffer.reset();
    command.reset();
    pipeline.reset();
    function.reset();
    library.reset();
    queue.reset();
    device.reset();
    arguments.clear();
}

CGLRun::CGLRun(const cstr& path, const cstr& function) : d_(std::make_unique<CGLRun_>()) {
    CGLRun_& d = *d_;
    d.owner = this;
    try {
        d.device = rk::gpu::defaultDevice();
        if (!d.device) throw CError("CGL: failed to initialize device");
        d.queue = d.device->newCommandQueue();
        if (!d.queue) throw CError("CGL: failed to initialize command queue");
        const std::string file = libraryPath(path);
        std::string reason;
        d.library = rk::glrun::KernelFile::open(file, reason);
        if (!d.library)
            throw CError(cstr("CGL: failed to load library: ") + file +
                         (reason.empty() ? "" : ": " + reason));
        // The function keeps a pointer to `d.call`, so the record must stay at its address while
        // the function lives.
        d.function = d.library->newFunction(function, d.call);
        if (!d.function) throw CError(cstr("CGL: failed to find function: ") + function);
        d.pipeline = d.device->newComputePipeline(d.function);
        if (!d.pipeline) throw CError(cstr("CGL: failed to create pipeline: ") + function);
    } catch (...) {
        // The destructor does not run when the constructor throws.
        d.release();
        throw;
    }
}

// Waits for a pending run but does not copy its results back to the host.
CGLRun::~CGLRun() {
    d_->release();
}

// The pointer is kept, so the host block must stay valid until await() has written to it. The
// order of the calls gives the binding indexes. The preparation does not depend on the arguments
// and stays valid.
void CGLRun::add(void* host, unsigned long size) {
    d_->refuseWhileRunning();
    if (!host && size != 0) throw CError("null Metal argument buffer");
    auto buffer = d_->newBuffer(size);
    d_->arguments.push_back({host, size, std::move(buffer)});
}

void CGLRun::clear() {
    d_->refuseWhileRunning();
    while (!d_->arguments.empty())
        d_->arguments.pop_back();
}

// The sizes are checked at the next start(), not here. Until then outputLog() refuses to read, as
// the log no longer matches the settings.
void CGLRun::setGrid(unsigned long width, unsigned long height, unsigned long depth) {
    d_->refuseWhileRunning();
    d_->grid = {width, height, depth};
    d_->prepared = false;
}

void CGLRun::setThreadGroup(unsigned long width, unsigned long height, unsigned long depth) {
    d_->refuseWhileRunning();
    d_->threadGroup = {width, height, depth};
    d_->prepared = false;
}

void CGLRun::setMemory(unsigned long bytesPerThread) {
    d_->refuseWhileRunning();
    d_->memoryPerThread = bytesPerThread;
    d_->prepared = false;
}

void CGLRun::setLog(unsigned long bytesPerThread) {
    d_->refuseWhileRunning();
    d_->logPerThread = bytesPerThread;
    d_->prepared = false;
}

void CGLRun::start() {
    CGLRun_& d = *d_;
    d.refuseWhileRunning();
    if (!d.prepared) d.prepare();
    auto command = d.queue->commandBuffer();
    if (!command) throw CError("failed to create Metal command buffer");
    auto encoder = command->computeEncoder();
    if (!encoder) throw CError("failed to create Metal command encoder");
    encoder->setComputePipeline(d.pipeline);
    // The pointer to this list is handed to the kernel only after the last push, since growth can
    // move it.
    d.boundBuffers.clear();
    uint32_t index = 0;
    for (const CGLRun_::Argument& argument : d.arguments) {
        if (argument.size != 0)
            copyBlock(d.device->pool(), argument.buffer->data(), argument.host, argument.size);
        encoder->setBuffer(argument.buffer, 0, index++);
        d.boundBuffers.push_back({argument.buffer->data(), argument.buffer->length()});
    }
    // Zeroed for each run so that no text of an earlier run is left behind a shorter message.
    if (d.logBytes != 0) std::memset(d.logBuffer->data(), 0, d.logBytes);
    // These follow the arguments: with two arguments at 0 and 1, they take indexes 2 to 6 in this
    // order, which the kernel must match.
    for (const auto* buffer :
         {&d.memoryBuffer, &d.memorySizeBuffer, &d.logBuffer, &d.logSizeBuffer, &d.threadCountBuffer}) {
        encoder->setBuffer(*buffer, 0, index++);
        d.boundBuffers.push_back({(*buffer)->data(), (*buffer)->length()});
    }
    d.call.buffers = d.boundBuffers.data();
    d.call.bufferCount = uint32_t(d.boundBuffers.size());
    encoder->dispatchThreads(d.dispatchGrid, d.dispatchThreadGroup);
    encoder->endEncoding();
    command->commit();
    // Set last, so that a failure above leaves the object idle.
    d.command = std::move(command);
}

void CGLRun::await() {
    CGLRun_& d = *d_;
    if (!d.command) throw CError("no Metal command in progress");
    // Taken out before the wait, so a failed run also leaves the object ready for another start().
    // After an error the host blocks are not written.
    std::shared_ptr<rk::gpu::CommandBuffer> command = std::move(d.command);
    command->waitUntilCompleted();
    if (command->status() == rk::gpu::CommandBufferStatus::Error)
        throw CError(cstr("Metal command failed") + command->errorDescription());
    // Every non-empty argument is copied back, even one the kernel only read, which overwrites
    // host changes made during the run.
    for (const CGLRun_::Argument& argument : d.arguments)
        if (argument.size != 0)
            copyBlock(d.device->pool(), argument.host, argument.buffer->data(), argument.size);
}

void CGLRun::run() {
    start();
    await();
}

// Each thread owns a slot of `logPerThread` bytes: with 64, thread 3 starts at byte 192. The text
// ends at the first zero byte or, when it fills the slot, at the slot's end.
void CGLRun::outputLog(unsigned long thread) {
    const CGLRun_& d = *d_;
    d.refuseWhileRunning();
    if (!d.prepared || thread >= d.threads) throw CError("invalid Metal log thread");
    if (d.logPerThread == 0) return;
    const auto* slot = reinterpret_cast<const char*>(d.logBuffer->data()) + thread * d.logPerThread;
    const void* end = std::memchr(slot, 0, d.logPerThread);
    const size_t length = end ? size_t(static_cast<const char*>(end) - slot) : size_t(d.logPerThread);
    std::fwrite(slot, 1, length, stdout);
    std::fflush(stdout);
}

unsigned long CGLRun::maxThreads() const {
    return d_->pipeline->maxTotalThreadsPerThreadgroup();
}

} // namespace vx
