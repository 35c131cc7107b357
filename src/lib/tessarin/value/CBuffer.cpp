// Byte buffers: owning arrays and views into them, one shared cursor, owned child buffers.
#include "vx/CBuffer.h"

#include <algorithm>
#include <memory>

#include "platform/File.h"
#include "value/Translated.h"
#include "vx/CError.h"
#include "vx/cLimits.h"

namespace vx {

namespace {

constexpr uint64_t kMaxSize = cMaxBufferSize;
constexpr uint64_t kMaxChildren = cMaxChildBuffers;

[[noreturn]] void fail(const char* message) {
    throw CError(cstr(message));
}

// Freed byte arrays of 256 KiB to 16 MiB wait here for the next array of their size class (a power of
// two), up to 64 MiB in all, so that a stream of large messages does not take fresh pages from the
// system for each. Smaller arrays are the general allocator's own business, larger ones are rare.
// Constant-initialised and never destroyed: buffers freed during the process's exit still find it.
class ByteArrayCache {
public:
    static constexpr unsigned kSmallestClass = 18;
    static constexpr unsigned kLargestClass = 24;
    static constexpr size_t kBound = size_t(64) << 20;
    static constexpr size_t kSlots = 32;

    // The size class of an array of `bytes`, or 0 when it is not cached.
    static unsigned classOf(size_t bytes) noexcept {
        if (bytes == 0) return 0;
        const unsigned c = unsigned(std::bit_width(bytes - 1));
        return c >= kSmallestClass && c <= kLargestClass ? c : 0;
    }
    void* take(unsigned c) noexcept {
        std::lock_guard lock(mutex_);
        Class& kept = classes_[c - kSmallestClass];
        if (kept.count == 0) return nullptr;
        held_ -= size_t(1) << c;
        return kept.arrays[--kept.count];
    }
    bool keep(void* array, unsigned c) noexcept {
        std::lock_guard lock(mutex_);
        Class& kept = classes_[c - kSmallestClass];
        const size_t size = size_t(1) << c;
        if (kept.count == kSlots || held_ + size > kBound) return false;
        kept.arrays[kept.count++] = array;
        held_ += size;
        return true;
    }

private:
    struct Class {
        void* arrays[kSlots];
        size_t count;
    };
    std::mutex mutex_;
    size_t held_ = 0;
    Class classes_[kLargestClass - kSmallestClass + 1] = {};
};

static_assert(std::is_trivially_destructible_v<ByteArrayCache>);
constinit ByteArrayCache byteArrayCache;

// The allocator constructs bytes one at a time, so the array's own copies and moves would go byte by
// byte: these go through memcpy and memset.
using ByteArray = std::vector<uint8_t, detail::ByteArrayAllocator<uint8_t>>;

// Sets the length within the capacity; the bytes added are zero with `fill`, else left unfilled.
void setLength(ByteArray& bytes, size_t length, bool fill) {
    const size_t old = bytes.size();
    bytes.resize(length);
    if (fill && length > old) std::memset(bytes.data() + old, 0, length - old);
}

// Moves the bytes to an array of `capacity`.
void reallocate(ByteArray& bytes, size_t capacity) {
    ByteArray moved;
    moved.reserve(capacity);
    setLength(moved, bytes.size(), false);
    if (!bytes.empty()) std::memcpy(moved.data(), bytes.data(), bytes.size());
    bytes.swap(moved);
}

void recordView(const CBuffer* view, uint8_t* start) {
    CBuffer::PeekCache& cache = CBuffer::peekCache_();
    std::lock_guard lock(cache.mutex);
    rk::translated([&] { cache.starts[view] = start; });
}

} // namespace

namespace detail {

void* allocateByteArray(size_t bytes) {
    const unsigned c = ByteArrayCache::classOf(bytes);
    if (c == 0) return ::operator new(bytes);
    if (void* kept = byteArrayCache.take(c)) return kept;
    return ::operator new(size_t(1) << c);
}

void freeByteArray(void* array, size_t bytes) noexcept {
    const unsigned c = ByteArrayCache::classOf(bytes);
    if (c != 0 && byteArrayCache.keep(array, c)) return;
    ::operator delete(array);
}

} // namespace detail

CBuffer::PeekCache& CBuffer::peekCache_() {
    static PeekCache cache;
    return cache;
}

// Building the table here makes it outlive every buffer, static ones included.
CBuffer::CBuffer() {
    peekCache_();
}

CBuffer::CBuffer(uint64_t size) : CBuffer() {
    if (size > kMaxSize) fail("buffer size overflow");
    rk::translated([&] { setLength(bytes_, size, true); });
    cursor_ = bytes_.data();
}

CBuffer::CBuffer(const CBuffer& source, uint64_t offset) : CBuffer() {
    const uint64_t sourceSize = source.size();
    if (offset > sourceSize) fail("invalid buffer offset");
    if (offset == sourceSize) return; // nothing to view: an empty owning buffer
    uint8_t* start = source.start_() + offset;
    recordView(this, start);
    viewLength_ = sourceSize - offset;
    cursor_ = start;
}

// Delegating to the default constructor makes the destructor clean up children copied before a throw.
CBuffer::CBuffer(const CBuffer& other) : CBuffer() {
    if (other.isView()) {
        recordView(this, other.start_());
        viewLength_ = other.viewLength_;
        cursor_ = other.cursor_;
        return;
    }
    rk::translated([&] {
        setLength(bytes_, other.bytes_.size(), false);
        if (!bytes_.empty()) std::memcpy(bytes_.data(), other.bytes_.data(), bytes_.size());
        cursor_ = bytes_.data();
        children_.reserve(other.children_.size());
        for (const CBuffer* c : other.children_) {
            children_.push_back(nullptr);
            if (c) children_.back() = new CBuffer(*c);
        }
    });
}

CBuffer::CBuffer(CBuffer&& other) noexcept
    : viewLength_(other.viewLength_), bytes_(std::move(other.bytes_)), cursor_(other.cursor_),
      children_(std::move(other.children_)) {
    if (viewLength_) {
        // Re-keys the existing node: nothing is allocated, so the move does not throw.
        PeekCache& cache = peekCache_();
        std::lock_guard lock(cache.mutex);
        auto node = cache.starts.extract(&other);
        if (!node.empty()) {
            node.key() = this;
            cache.starts.insert(std::move(node));
        }
    }
    other.viewLength_ = 0;
    other.bytes_.clear();
    other.children_.clear();
    other.cursor_ = nullptr;
}

CBuffer::~CBuffer() {
    release_();
}

void CBuffer::release_() {
    if (viewLength_) {
        PeekCache& cache = peekCache_();
        std::lock_guard lock(cache.mutex);
        cache.starts.erase(this);
    }
    for (CBuffer* c : children_)
        delete c; // each child releases its own children
    children_.clear();
}

uint8_t* CBuffer::start_() const {
    if (!viewLength_) return const_cast<uint8_t*>(bytes_.data());
    PeekCache& cache = peekCache_();
    std::lock_guard lock(cache.mutex);
    auto it = cache.starts.find(this);
    return it == cache.starts.end() ? nullptr : it->second;
}

const uint8_t* CBuffer::data() const {
    return start_();
}

uint8_t* CBuffer::data() {
    return start_();
}

uint64_t CBuffer::position() const {
    // Compared as integers: the cursor may be anywhere, and a null start is valid for an empty buffer.
    const auto start = reinterpret_cast<uintptr_t>(start_());
    const auto cursor = reinterpret_cast<uintptr_t>(cursor_);
    if (cursor < start || cursor - start > size()) fail("invalid buffer cursor");
    return cursor - start;
}

uint8_t* CBuffer::seek(uint64_t offset) {
    if (offset > size()) fail("invalid buffer offset");
    uint8_t* start = start_();
    cursor_ = start + offset;
    return start;
}

uint64_t CBuffer::require(uint64_t count) const {
    const uint64_t pos = position();
    if (count > size() - pos) fail("truncated buffer");
    return pos;
}

void CBuffer::read(void* destination, uint64_t count) {
    require(count);
    if (!count) return;
    if (!destination) fail("null read destination");
    std::memcpy(destination, cursor_, count);
    cursor_ += count;
}

CBuffer& CBuffer::requireOwning_() {
    if (viewLength_) fail("operation requires an owning buffer");
    return *this;
}

void CBuffer::write(const void* source, uint64_t count) {
    requireOwning_();
    if (!count) return;
    if (!source) fail("null write source");
    const auto src = reinterpret_cast<uintptr_t>(source);
    const auto begin = reinterpret_cast<uintptr_t>(bytes_.data());
    const uint64_t length = bytes_.size();
    const bool inside = length && src >= begin && src - begin < length;
    if (inside && count > length - (src - begin)) fail("invalid write source");
    // Only the part of the write that runs past the end lengthens the array; the rest overwrites.
    const uint64_t remaining = length - position();
    if (count > remaining) grow_(count - remaining);
    const uint8_t* from = inside ? bytes_.data() + (src - begin) : static_cast<const uint8_t*>(source);
    std::memmove(cursor_, from, count);
    cursor_ += count;
}

// Powers of two at least double every step; a growth that started from an odd size would otherwise
// double that size and could end almost twice beyond a caller's bound. A power of two within a quarter
// of the bound gives way to the bound itself, so that a buffer filled to its bound moves only once
// more.
void CBuffer::reserveFor_(uint64_t length, uint64_t bound) {
    if (length <= bytes_.capacity()) return;
    bound = std::min(bound, kMaxSize);
    uint64_t room = std::bit_ceil(length);
    if (room > bound - bound / 4) room = bound;
    reallocate(bytes_, std::max(length, room));
}

void CBuffer::grow_(uint64_t count) {
    requireOwning_();
    const uint64_t pos = position();
    if (count > kMaxSize - bytes_.size()) fail("buffer size overflow");
    const uint64_t length = bytes_.size() + count;
    rk::translated([&] {
        reserveFor_(length, kMaxSize);
        setLength(bytes_, length, true);
    });
    cursor_ = bytes_.data() + pos;
}

void CBuffer::reserveWithin_(uint64_t count, uint64_t bound) {
    requireOwning_();
    const uint64_t pos = position();
    if (count > kMaxSize - bytes_.size()) fail("buffer size overflow");
    rk::translated([&] { reserveFor_(bytes_.size() + count, bound); });
    cursor_ = bytes_.data() + pos;
}

void CBuffer::resize(uint64_t size) {
    resizeTo_(size, true);
}

void CBuffer::resizeForOverwrite_(uint64_t size) {
    resizeTo_(size, false);
}

void CBuffer::resizeTo_(uint64_t size, bool fill) {
    requireOwning_();
    const uint64_t pos = position();
    if (size > kMaxSize) fail("buffer size overflow");
    rk::translated([&] {
        reserveFor_(size, kMaxSize);
        setLength(bytes_, size, fill);
    });
    cursor_ = bytes_.data() + std::min(size, pos);
}

void CBuffer::readFile(const cstr& path) {
    requireOwning_();
    // The file's own failures keep their messages; running out of memory becomes CAllocationError.
    ByteArray bytes;
    rk::translated([&] {
        try {
            rk::readAllInto(path, UINT64_MAX, [&](uint64_t size) {
                setLength(bytes, size_t(size), false);
                return bytes.data();
            });
        } catch (const rk::FileError& e) {
            switch (e.step()) {
            case rk::FileStep::open: throw CError("failed to open input file: " + path);
            case rk::FileStep::size: throw CError("failed to determine input size: " + path);
            default: throw CError("failed to read input file: " + path);
            }
        }
    });
    release_();
    bytes_.swap(bytes);
    cursor_ = bytes_.data();
}

uint32_t CBuffer::addChild_(CBuffer* child) {
    if (!child || child == this) fail("invalid child buffer");
    if (children_.size() >= kMaxChildren) fail("too many child buffers");
    rk::translated([&] { children_.push_back(child); });
    return static_cast<uint32_t>(children_.size() - 1);
}

CBuffer& CBuffer::child(uint32_t id) const {
    if (id >= children_.size() || !children_[id]) fail("invalid child buffer id");
    return *children_[id];
}

CBuffer*& CBuffer::childSlot_(uint32_t id) {
    if (id >= children_.size()) fail("invalid child buffer id");
    return children_[id];
}

} // namespace vx
