// The byte buffer of the whole system: owning or a view, with one cursor and owned child buffers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vx/cstr.h"

namespace vx {

// Numbers are read and written as the host stores them, which must be little-endian.
static_assert(std::endian::native == std::endian::little);

namespace detail {

// Storage of buffers' byte arrays: large arrays come back through a bounded cache of freed ones.
void* allocateByteArray(size_t bytes);
void freeByteArray(void* array, size_t bytes) noexcept;

// The allocator of a buffer's byte array. Elements it constructs without a value are left unfilled;
// the buffer's operations fill every byte they add, unless a caller writes them at once.
template <class T> struct ByteArrayAllocator {
    using value_type = T;
    ByteArrayAllocator() noexcept = default;
    template <class U> ByteArrayAllocator(const ByteArrayAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(allocateByteArray(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { freeByteArray(p, n * sizeof(T)); }
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <class U> bool operator==(const ByteArrayAllocator<U>&) const noexcept { return true; }
};

} // namespace detail

class CBuffer {
public:
    // Empty owning buffer.
    CBuffer();
    // Owning buffer of `size` zero bytes.
    explicit CBuffer(uint64_t size);
    // View of `source` from `offset` to its end; a view at the very end is an empty owning buffer.
    CBuffer(const CBuffer& source, uint64_t offset);
    // A view copies as a view (same cursor, no children); an owning buffer copies bytes and children.
    CBuffer(const CBuffer& other);
    // Takes over the bytes, cursor and children of `other`, which is left an empty owning buffer.
    CBuffer(CBuffer&& other) noexcept;
    CBuffer& operator=(const CBuffer&) = delete;
    CBuffer& operator=(CBuffer&&) = delete;
    ~CBuffer();

    bool isView() const noexcept { return viewLength_ != 0; }
    uint64_t size() const noexcept { return viewLength_ ? viewLength_ : bytes_.size(); }
    // Bytes the owning array holds room for; 0 for a view.
    uint64_t capacity() const noexcept { return viewLength_ ? 0 : bytes_.capacity(); }
    const uint8_t* data() const;
    uint8_t* data();
    uint64_t position() const;
    // Sets the cursor to `offset` bytes after the start; returns the start.
    uint8_t* seek(uint64_t offset);
    // Returns the position when `count` bytes remain after the cursor; else raises "truncated buffer".
    uint64_t require(uint64_t count) const;
    void read(void* destination, uint64_t count);
    template <class T> T readNumber() {
        static_assert(std::is_arithmetic_v<T>);
        require(sizeof(T));
        T v;
        std::memcpy(&v, cursor_, sizeof(T));
        cursor_ += sizeof(T);
        return v;
    }
    uint8_t readByte() { return readNumber<uint8_t>(); }

    CBuffer& requireOwning_();
    void write(const void* source, uint64_t count);
    template <class T> void writeNumber(T v) {
        static_assert(std::is_arithmetic_v<T>);
        write(&v, sizeof(T));
    }
    void writeByte(uint8_t b) { write(&b, 1); }
    void grow_(uint64_t count);
    // Makes room for `count` more bytes after the end without passing `bound` bytes in all, for
    // writers that know the largest size the buffer may reach; the size stays.
    void reserveWithin_(uint64_t count, uint64_t bound);
    void resize(uint64_t size);
    // As resize, but the bytes beyond the old size are left unfilled, for a caller that writes them all
    // before anything reads them.
    void resizeForOverwrite_(uint64_t size);
    void readFile(const cstr& path);

    // Takes ownership of a heap-allocated child and returns its id.
    uint32_t addChild_(CBuffer* child);
    CBuffer& child(uint32_t id) const;
    // The child slot itself, for readers that take a child away (they set the slot to null).
    CBuffer*& childSlot_(uint32_t id);
    size_t childCount() const noexcept { return children_.size(); }

    // Detaches the buffer from the view table and destroys its children; bytes and cursor stay.
    void release_();

    // Process-wide table from the address of each live view to the first byte it views.
    struct PeekCache {
        std::mutex mutex;
        std::unordered_map<const CBuffer*, uint8_t*> starts;
    };
    static PeekCache& peekCache_();

private:
    uint8_t* start_() const;
    // Makes room for `length` bytes: the capacity grows to the next power of two, never beyond `bound`.
    void reserveFor_(uint64_t length, uint64_t bound);
    // Sets the size; new bytes are zero with `fill`, else left for the caller to write.
    void resizeTo_(uint64_t size, bool fill);

    uint64_t viewLength_ = 0;
    std::vector<uint8_t, detail::ByteArrayAllocator<uint8_t>> bytes_;

public:
    // The cursor itself, for readers and writers that work on it directly.
    uint8_t* cursor_ = nullptr;

private:
    std::vector<CBuffer*> children_;
};

} // namespace vx
