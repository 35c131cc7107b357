// Storage of the payload boxes of values (strings, symbols, vectors, nodes, maps, sets): blocks of a
// few size classes, kept on a free list per thread. A decoding or a parse makes and drops thousands
// of boxes; the general allocator's per-thread cache holds only a handful of blocks per size, so most
// of them would otherwise take its slower paths.
//
// A thread keeps at most kLocalLimit free blocks of a class; past that it hands a batch of them to
// the class's shared store, where threads that run short take them from, so blocks freed on another
// thread than the one that made them come back into use. Blocks are carved from chunks of the C++
// allocator and never returned to it; a failed chunk allocation throws std::bad_alloc, which the
// callers translate as any failed allocation. A thread that ends hands its free blocks to the store.
//
// Under AddressSanitizer a free block is poisoned while it waits on a list, so that a use of a box
// after its value dropped it is reported until the block is handed out again. The links of a free
// block are read and written with its poison lifted only around the access. The first block of each
// chunk, which links the chunks, stays unpoisoned: the leak checker disregards pointers in poisoned
// memory and would otherwise count the older chunks as leaked.
#include <pthread.h>

#include <cstddef>
#include <mutex>
#include <new>

#include "vx/cvar.h"

#if defined(__SANITIZE_ADDRESS__)
#define VX_BOXES_POISONED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_BOXES_POISONED 1
#endif
#endif

#ifdef VX_BOXES_POISONED
#include <sanitizer/asan_interface.h>
#endif

namespace vx::detail {

namespace {

// Marks memory as not to be touched (free) or as usable again; nothing without AddressSanitizer.
inline void poison([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) noexcept {
#ifdef VX_BOXES_POISONED
    ASAN_POISON_MEMORY_REGION(p, bytes);
#endif
}

inline void unpoison([[maybe_unused]] void* p, [[maybe_unused]] size_t bytes) noexcept {
#ifdef VX_BOXES_POISONED
    ASAN_UNPOISON_MEMORY_REGION(p, bytes);
#endif
}

constexpr size_t kChunkBlocks = 256; // blocks per chunk, the first of which links the chunks
constexpr uint32_t kBatch = 128;     // blocks handed between a thread and the store at once
constexpr uint32_t kLocalLimit = 2 * kBatch;

// A free block; the first of a batch also links the batches and counts its blocks.
struct FreeBlock {
    FreeBlock* next;
    FreeBlock* nextBatch;
    uint32_t count;
};

// Access to the links of a poisoned free block for the length of one expression:
// `Opened(block)->next = head;`.
class Opened {
public:
    explicit Opened(FreeBlock* block) noexcept : block_(block) { unpoison(block_, sizeof(FreeBlock)); }
    ~Opened() { poison(block_, sizeof(FreeBlock)); }
    Opened(const Opened&) = delete;
    Opened& operator=(const Opened&) = delete;
    FreeBlock* operator->() const noexcept { return block_; }

private:
    FreeBlock* block_;
};

// The blocks of one size class that no thread holds, as batches, and the chunks ever made.
struct Store {
    std::mutex mutex;
    FreeBlock* batches = nullptr;
    void* chunks = nullptr; // each chunk's first word holds the previous chunk
};

template <size_t Size> Store& store() {
    // Never destroyed: boxes may be dropped by static destructors of any order.
    static Store* const made = new Store;
    return *made;
}

// One thread's free blocks of a class. Constant-initialized, so reaching it costs no guard; in the
// static TLS block (a few dozen bytes), so reaching it from the shared library costs no call either.
struct Cache {
    FreeBlock* head;
    uint32_t count;
    bool registered; // the thread's ending hands the blocks back
    bool ended;      // the thread is ending: blocks go to the store one by one
};

template <size_t Size> [[gnu::tls_model("initial-exec")]] thread_local Cache cache{nullptr, 0, false, false};

template <size_t Size> void giveBatch(FreeBlock* first, uint32_t count) noexcept {
    Store& s = store<Size>();
    Opened(first)->count = count;
    std::lock_guard lock(s.mutex);
    Opened(first)->nextBatch = s.batches;
    s.batches = first;
}

template <size_t Size> void giveAll(Cache& c) noexcept {
    if (c.head) giveBatch<Size>(c.head, c.count);
    c.head = nullptr;
    c.count = 0;
}

// Hands every free block of the thread back when the thread ends.
struct CacheReturn {
    ~CacheReturn();
};

// The size classes, in the order of their explicit instantiations below.
template <size_t... Sizes> struct Classes {
    static void endThread() noexcept { ((giveAll<Sizes>(cache<Sizes>), cache<Sizes>.ended = true), ...); }
    static void lockStores() noexcept { (store<Sizes>().mutex.lock(), ...); }
    static void unlockStores() noexcept { (store<Sizes>().mutex.unlock(), ...); }
};
using AllClasses = Classes<32, 48, 64, 80>;

// A child forked while another thread holds a store's lock would wait for it forever: forking waits
// for the stores.
[[maybe_unused]] const int forkGuard = [] {
    return ::pthread_atfork(&AllClasses::lockStores, &AllClasses::unlockStores, &AllClasses::unlockStores);
}();

CacheReturn::~CacheReturn() {
    AllClasses::endThread();
}

thread_local CacheReturn cacheReturn;

// A batch from the store, or a new chunk carved into blocks; returns one block and keeps the rest.
template <size_t Size> [[gnu::noinline]] void* refill(Cache& c) {
    if (!c.registered && !c.ended) {
        // Reaching it constructs it, so that its destructor runs at the thread's end.
        CacheReturn* volatile reached = &cacheReturn;
        (void)reached;
        c.registered = true;
    }
    Store& s = store<Size>();
    FreeBlock* batch = nullptr;
    {
        std::lock_guard lock(s.mutex);
        if ((batch = s.batches)) s.batches = Opened(batch)->nextBatch;
    }
    if (batch) {
        unpoison(batch, Size);
        if (c.ended) {
            // A thread that is ending takes one block and gives the rest straight back.
            if (batch->next) giveBatch<Size>(batch->next, batch->count - 1);
            return batch;
        }
        c.head = batch->next;
        c.count = batch->count - 1;
        return batch;
    }
    constexpr size_t chunkBytes = kChunkBlocks * Size;
    auto* chunk = static_cast<unsigned char*>(::operator new(chunkBytes));
    {
        std::lock_guard lock(s.mutex);
        *reinterpret_cast<void**>(chunk) = s.chunks;
        s.chunks = chunk;
    }
    FreeBlock* head = nullptr;
    for (size_t i = kChunkBlocks - 1; i >= 2; --i) {
        auto* block = reinterpret_cast<FreeBlock*>(chunk + i * Size);
        block->next = head;
        head = block;
    }
    poison(chunk + 2 * Size, chunkBytes - 2 * Size);
    if (c.ended) {
        giveBatch<Size>(head, uint32_t(kChunkBlocks - 2));
    } else {
        c.head = head;
        c.count = uint32_t(kChunkBlocks - 2);
    }
    return chunk + Size;
}

} // namespace

template <size_t Size> void* boxAllocate() {
    static_assert(Size % 16 == 0 && Size >= sizeof(FreeBlock));
    Cache& c = cache<Size>;
    if (FreeBlock* block = c.head) {
        unpoison(block, Size);
        c.head = block->next;
        --c.count;
        // The list is walked one allocation at a time: the next block's link is fetched meanwhile.
        __builtin_prefetch(c.head);
        return block;
    }
    return refill<Size>(c);
}

template <size_t Size> void boxRelease(void* p) noexcept {
    auto* block = static_cast<FreeBlock*>(p);
    Cache& c = cache<Size>;
    block->next = c.ended ? nullptr : c.head;
    poison(block, Size);
    if (c.ended) return giveBatch<Size>(block, 1);
    c.head = block;
    if (++c.count <= kLocalLimit) return;
    // The first kBatch blocks go to the store; the rest stay.
    FreeBlock* last = c.head;
    for (uint32_t i = 1; i < kBatch; ++i)
        last = Opened(last)->next;
    FreeBlock* first = c.head;
    c.head = Opened(last)->next;
    c.count -= kBatch;
    Opened(last)->next = nullptr;
    giveBatch<Size>(first, kBatch);
}

template void* boxAllocate<32>();
template void* boxAllocate<48>();
template void* boxAllocate<64>();
template void* boxAllocate<80>();
template void boxRelease<32>(void*) noexcept;
template void boxRelease<48>(void*) noexcept;
template void boxRelease<64>(void*) noexcept;
template void boxRelease<80>(void*) noexcept;

} // namespace vx::detail
