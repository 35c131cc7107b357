// Packed values and archive files: the Flags 0 encoding compressed with zlib, the child buffers beside it.
#include <memory>
#include <vector>

#include <boost/iostreams/device/array.hpp>
#include <boost/iostreams/filter/zlib.hpp>
#include <boost/iostreams/filtering_streambuf.hpp>

#include "platform/File.h"
#include "value/Archive.h"
#include "value/Translated.h"
#include "vx/cvar.h"

namespace vx {

namespace {

namespace io = boost::iostreams;

constexpr uint32_t kArchiveMagic = 0x73f3719f;
constexpr uint64_t kChildRecord = uint64_t(1) << 63;
constexpr std::streamsize kFilterBuffer = 4096;

io::zlib_params zlibParams(int level) {
    return io::zlib_params(level, io::zlib::deflated, 15, 8, io::zlib::default_strategy, false);
}

// Pushes `size` bytes through `filter` and hands the output to `emit` chunk by chunk. Both filters
// report damage and bad parameters as zlib errors; they become `failure` here. The chain is read rather
// than written, because an output chain swallows what its sink throws.
template <class Filter, class Emit>
void runFilter(const uint8_t* data, uint64_t size, Filter&& filter, Emit&& emit, const char* failure) {
    try {
        io::filtering_streambuf<io::input> chain;
        chain.push(std::forward<Filter>(filter), kFilterBuffer);
        chain.push(io::array_source(reinterpret_cast<const char*>(data), size));
        char chunk[kFilterBuffer];
        for (std::streamsize n; (n = io::read(chain, chunk, kFilterBuffer)) > 0;)
            emit(chunk, uint64_t(n));
    } catch (const io::zlib_error& e) {
        throw CError(cstr(failure) + ": zlib error " + std::to_string(e.error()));
    }
}

// The value's Flags 0 encoding, compressed at `level`; byte buffers inside the value become children of
// `encoding`, which keeps the uncompressed bytes. Packed values and archives are read back without
// pointers, so a pointer anywhere in the value fails here with the reader's error.
std::vector<char> encodeCompressed(const cvar& value, int level, CBuffer& encoding) {
    return rk::translated([&] {
        if (level < -1 || level > 9) throw CError("invalid compression level: " + std::to_string(level));
        value.store_<detail::cRefusePointers, unsigned long>(encoding, value.h_);
        std::vector<char> compressed;
        runFilter(
            encoding.data(), encoding.size(), io::zlib_compressor(zlibParams(level), kFilterBuffer),
            [&](const char* chunk, uint64_t n) { compressed.insert(compressed.end(), chunk, chunk + n); },
            "failed to compress value");
        return compressed;
    });
}

io::zlib_decompressor decompressor() {
    return io::zlib_decompressor(zlibParams(io::zlib::default_compression), kFilterBuffer);
}

// Inflates a zlib stream into an empty owning buffer. A first pass only measures, so that a stream
// inflating past the limit is refused before anything is allocated for it, and the second pass fills
// a buffer of the exact size.
void inflateInto(const uint8_t* data, uint64_t size, CBuffer& out) {
    uint64_t total = 0;
    runFilter(
        data, size, decompressor(),
        [&](const char*, uint64_t n) {
            if (n > detail::cInflateLimit - total) throw CError("packed value exceeds the inflate limit");
            total += n;
        },
        "invalid packed value");
    out.resize(total);
    uint8_t* at = out.data();
    runFilter(
        data, size, decompressor(),
        [&](const char* chunk, uint64_t n) {
            std::memcpy(at, chunk, n);
            at += n;
        },
        "invalid packed value");
    out.seek(0);
}

} // namespace

void cvar::pack(int level) {
    rk::translated([&] {
        if (t_ == Packed) return;
        if (t_ == Reference) return ref_->pack(level);
        if (t_ == Buffer) throw CError("attempt to pack buffer");
        CBuffer encoding;
        const std::vector<char> compressed = encodeCompressed(*this, level, encoding);
        auto packed = std::make_unique<CBuffer>();
        for (uint32_t id = 0; id < encoding.childCount(); ++id) {
            CBuffer& child = encoding.child(id);
            packed->writeNumber<uint64_t>(child.size() | kChildRecord);
            child.requireOwning_();
            packed->write(child.data(), child.size());
        }
        packed->writeNumber<uint64_t>(compressed.size());
        packed->write(compressed.data(), compressed.size());
        packed->seek(0);
        release_();
        h_ = Packed;
        buf_ = packed.release();
    });
}

void cvar::unpack() {
    rk::translated([&] {
        if (t_ == Reference) return ref_->unpack();
        if (t_ != Packed) throw CError("attempt to unpack invalid type");
        cvar value;
        {
            CBuffer view(*buf_, buf_->position());
            value = restorePacked_(view);
        }
        *this = std::move(value);
    });
}

cvar cvar::restorePacked_(CBuffer& buffer) {
    return rk::translated([&] {
        CBuffer encoding;
        for (;;) {
            const uint64_t word = buffer.readNumber<uint64_t>();
            const uint64_t size = word & ~kChildRecord;
            buffer.require(size);
            if (!(word & kChildRecord)) {
                // The main record inflates straight from the input's bytes.
                inflateInto(buffer.cursor_, size, encoding);
                buffer.cursor_ += size;
                break;
            }
            auto child = std::make_unique<CBuffer>(size);
            buffer.read(child->data(), size);
            encoding.addChild_(child.get());
            child.release();
        }
        cvar value;
        value.restore_(encoding);
        return value;
    });
}

namespace rk {

ArchiveImage::ArchiveImage(const cvar& value, int level)
    : compressed_(encodeCompressed(value, level, encoding_)) {}

void ArchiveImage::writeTo(Replacement& file) {
    file.write(&kArchiveMagic, 4);
    for (uint32_t id = 0; id < encoding_.childCount(); ++id) {
        std::unique_ptr<CBuffer> child(&encoding_.child(id));
        encoding_.childSlot_(id) = nullptr;
        const uint64_t header = child->size() | kChildRecord;
        file.write(&header, 8);
        child->requireOwning_();
        file.write(child->data(), child->size());
    }
    const uint64_t length = compressed_.size();
    file.write(&length, 8);
    file.write(compressed_.data(), length);
}

} // namespace rk

// Written under a numbered temporary name beside the path, flushed and renamed, so that a failed save
// leaves the old file in place.
void cvar::save(const cstr& path, int level) const {
    rk::ArchiveImage image = rk::translated([&] { return rk::ArchiveImage(*this, level); });
    try {
        rk::Replacement file(path, rk::TempNaming::numbered(".tmp-"));
        image.writeTo(file);
        file.commit();
    } catch (const rk::FileError& e) {
        if (e.step() == rk::FileStep::open) throw CError("failed to open output file: " + path);
        throw CError("failed to write output file: " + path);
    }
}

void cvar::open(const cstr& path) {
    rk::translated([&] {
        CBuffer file;
        file.readFile(path);
        if (file.readNumber<uint32_t>() != kArchiveMagic) throw CError("invalid archive: " + path);
        cvar value = restorePacked_(file);
        *this = std::move(value);
    });
}

} // namespace vx
