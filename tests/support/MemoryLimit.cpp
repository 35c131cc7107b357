/*
 * Caps the heap of the running process and turns the way a call ended into text that a test can
 * compare. The replaced operator new serves the whole program and just forwards while heapBound is
 * kUnbounded. Once limitMemory has stored a bound, each request through it is first weighed
 * against the live heap.
 */
#include "support/MemoryLimit.h"

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "vx/CError.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_TEST_ASAN 1
#endif
#endif

#ifdef VX_TEST_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace {

// Bytes of heap the process holds, as its allocator counts them.
uint64_t liveHeap() {
#ifdef VX_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    // Large blocks are mapped on their own and counted in hblkhd, outside uordblks, so both are
    // needed.
    return info.uordblks + info.hblkhd;
#endif
}

constexpr uint64_t kUnbounded = ~uint64_t(0);
std::atomic<uint64_t> heapBound{kUnbounded};

using OperatorNew = void* (*)(std::size_t);

// The operator new this one stands in front of (ASan's or the C++ library's), which still does and
// checks every allocation.
OperatorNew nextOperatorNew() {
    // _Znwm is the mangled name of operator new(unsigned long). RTLD_NEXT skips this definition,
    // which would otherwise call itself.
    static const auto next = reinterpret_cast<OperatorNew>(::dlsym(RTLD_NEXT, "_Znwm"));
    return next;
}

} // namespace

void* operator new(std::size_t size) {
    const uint64_t bound = heapBound.load(std::memory_order_relaxed);
    // Testing size > bound first keeps bound - size from wrapping around. With a bound of 1000, a
    // request for 300 fails once more than 700 bytes are live.
    if (bound != kUnbounded && (size > bound || liveHeap() > bound - size)) throw std::bad_alloc();
    return nextOperatorNew()(size);
}

namespace vx::test {

void limitMemory(uint64_t bytes) {
    heapBound = liveHeap() + bytes;
#ifndef VX_TEST_ASAN
    unsigned long long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) throw std::runtime_error("cannot read /proc/self/statm");
    const int read = std::fscanf(statm, "%llu", &pages);
    std::fclose(statm);
    if (read != 1) throw std::runtime_error("cannot read /proc/self/statm");
    // The first field of statm is the address space in pages: 1000 pages of 4096 bytes and a
    // `bytes` of 4096 give a limit of 4100096.
    const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + rlim_t(bytes);
    const rlimit bound{limit, limit};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) throw std::runtime_error("setrlimit failed");
#endif
}

std::string outcomeOf(const std::function<void()>& f) {
    try {
        f();
        return "no error";
    } catch (const CAllocationError& e) {
        try {
            // The type of a stored exception shows only when it is rethrown. A missing cause, or
            // one of another type, falls through to the return below.
            if (e.cause()) std::rethrow_exception(e.cause());
        } catch (const std::bad_alloc&) {
            return "allocation failed";
        } catch (...) {
        }
        return "allocation failed without a std::bad_alloc cause";
    } catch (const CError& e) {
        return e.message();
    } catch (const std::bad_alloc&) {
        return "raw std::bad_alloc";
    } catch (const std::exception& e) {
        return std::string("foreign exception: ") + e.what();
    }
}

} // namespace vx::test
