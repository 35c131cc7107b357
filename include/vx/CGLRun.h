// vx::CGLRun (libtessarinmac): runs one kernel of a kernel library over a grid of threads, with
// host memory blocks copied in before each run and back after it, and per-thread scratch memory and
// text log. One run at a time; `start` returns while the kernel runs, `await` joins it.
#pragma once

#include <memory>

#include "vx/cstr.h"

namespace vx {

struct CGLRun_;

class CGLRun {
public:
    // Opens the kernel `function` of the library at `path` (".metallib" is appended unless present; a
    // relative path is taken from the working directory). A library that does not load is refused with
    // the loader's reason: "CGL: failed to load library: <file>: <reason>".
    CGLRun(const cstr& path, const cstr& function);
    // Waits for a run in flight (nothing is copied back).
    ~CGLRun();
    CGLRun(const CGLRun&) = delete;
    CGLRun& operator=(const CGLRun&) = delete;

    // Appends an argument block of `size` bytes at `host` (null only with size 0); it is bound at the
    // next index, copied in at each start and out at each await.
    void add(void* host, unsigned long size);
    // Drops every argument block.
    void clear();
    void setGrid(unsigned long width, unsigned long height, unsigned long depth);
    // A width of 0 lets the runner choose (the grid width, up to maxThreads(), by 1 by 1).
    void setThreadGroup(unsigned long width, unsigned long height, unsigned long depth);
    void setMemory(unsigned long bytesPerThread);
    void setLog(unsigned long bytesPerThread);

    void start();
    void await();
    void run();
    // Writes thread `thread`'s log text (up to its first NUL) to standard output.
    void outputLog(unsigned long thread);
    unsigned long maxThreads() const;

private:
    std::unique_ptr<CGLRun_> d_;
};

} // namespace vx
