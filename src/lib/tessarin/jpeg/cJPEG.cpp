// JPEG images through libjpeg-turbo's libjpeg interface, one scanline per codec call, straight
// between the caller's pixels and the codec.
#include "vx/cJPEG.h"

#include "jpeg/cJPEGInto.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "vx/CError.h"
#include "vx/cLimits.h"

namespace vx {

namespace {

// Decoding refuses larger images before anything is allocated, so a small file that claims a huge
// image cannot exhaust memory.
constexpr uint64_t kDecodeLimit = cJPEGDecodeLimit;
constexpr size_t kMaxEncodeSide = cJPEGMaxSide;
constexpr size_t kFirstOutputSize = 65536;

uint64_t imageBytes(uint64_t width, uint64_t height) {
    // Below 2^62 the row size, width x 4, cannot overflow 64 bits. The zero check that follows
    // keeps the division from dividing by 0. For 640 x 480 the row is 2560 and the result 1228800.
    if (width >= (uint64_t(1) << 62)) throw CError(cstr("image dimensions overflow"));
    if (width == 0) return 0;
    const uint64_t row = width * 4;
    if (height > UINT64_MAX / row) throw CError(cstr("image dimensions overflow"));
    return row * height;
}

unsigned char* allocatedBytes(size_t count) {
    try {
        // The trailing parentheses zero the bytes. The block comes from new[], so its owner must
        // use delete[].
        return new unsigned char[count]();
    } catch (...) {
        translateCurrentException();
    }
}

template <class Record> std::unique_ptr<Record> newRecord() {
    try {
        return std::make_unique<Record>();
    } catch (...) {
        translateCurrentException();
    }
}

// What every codec call owns: the error manager, the recovery point and the message buffer.
struct CodecRecord {
    jpeg_error_mgr errors;
    std::jmp_buf recovery;
    char message[JMSG_LENGTH_MAX] = {};
};

// The codec's fatal errors come back here and jump to the recovery point in the calling
// function, so no exception ever unwinds through the codec's own frames.
void onFatalError(j_common_ptr codec) {
    // client_data was stored as a CodecRecord pointer, so it must be cast back to exactly that
    // type.
    auto* record = static_cast<CodecRecord*>(codec->client_data);
    (*codec->err->format_message)(codec, record->message);
    // The codec requires that error_exit does not return. The jump runs no destructors, so the
    // functions it skips must hold no object that needs one.
    std::longjmp(record->recovery, 1);
}

// The codec's warnings (corrupt but decodable data) go to the host's error stream when one is set and
// nowhere otherwise; the codec's own handler would print them on standard error.
void onWarning(j_common_ptr codec) {
    std::ostream* stream = _xv_error_stream;
    if (!stream) return;
    char message[JMSG_LENGTH_MAX] = {};
    (*codec->err->format_message)(codec, message);
    // An exception from the stream must stop here, because the caller is the codec's C code.
    try {
        *stream << message << std::endl;
    } catch (...) {
    }
}

template <class Codec> void installErrors(CodecRecord& record, Codec& codec) {
    // Fills in the default handlers, so the two replacements have to come after it. All of this
    // must precede the jpeg_create call, which can already report errors.
    codec.err = jpeg_std_error(&record.errors);
    record.errors.error_exit = onFatalError;
    record.errors.output_message = onWarning;
    codec.client_data = &record;
}

struct DecodeRecord : CodecRecord {
    jpeg_decompress_struct codec{};
    // Set only once creation has returned, so a failure inside it does not lead to destroying an
    // unfinished codec.
    bool created = false;

    ~DecodeRecord() {
        if (created) jpeg_destroy_decompress(&codec);
    }
};

// The encoder writes into a malloc buffer that this record owns at every moment, so a failure at
// any point frees exactly what was produced.
struct EncodeRecord : CodecRecord {
    jpeg_compress_struct codec{};
    jpeg_destination_mgr destination{};
    bool created = false;
    unsigned char* output = nullptr;
    size_t capacity = 0;
    size_t size = 0;

    // After success output is null, because encode gave the buffer away, and free does nothing.
    ~EncodeRecord() {
        if (created) jpeg_destroy_compress(&codec);
        std::free(output);
    }
};

EncodeRecord& encoderOf(j_compress_ptr codec) {
    // The cast goes through CodecRecord because that is the pointer type installErrors stored;
    // only from there is the step to the derived record valid.
    return *static_cast<EncodeRecord*>(static_cast<CodecRecord*>(codec->client_data));
}

void growOutput(j_compress_ptr codec, size_t capacity) {
    EncodeRecord& record = encoderOf(codec);
    // The result goes into a separate pointer: when realloc fails the old block stays valid and in
    // the record, whose destructor frees it.
    auto* grown = static_cast<unsigned char*>(std::realloc(record.output, capacity));
    if (!grown) {
        codec->err->msg_code = JERR_OUT_OF_MEMORY;
        codec->err->msg_parm.i[0] = 10;
        (*codec->err->error_exit)(reinterpret_cast<j_common_ptr>(codec));
    }
    // The old capacity is the amount written, as this runs either with no buffer yet or with a
    // full one. Growing from 65536 to 131072 continues at offset 65536 with 65536 bytes free.
    const size_t used = record.capacity;
    record.output = grown;
    record.capacity = capacity;
    record.destination.next_output_byte = grown + used;
    record.destination.free_in_buffer = capacity - used;
}

void startOutput(j_compress_ptr codec) {
    growOutput(codec, kFirstOutputSize);
}

// The codec calls this when the whole buffer is used, whatever free_in_buffer says. Doubling keeps
// all earlier bytes in one block, and TRUE tells the codec to go on instead of suspending.
boolean outputFull(j_compress_ptr codec) {
    growOutput(codec, encoderOf(codec).capacity * 2);
    return TRUE;
}

void endOutput(j_compress_ptr codec) {
    EncodeRecord& record = encoderOf(codec);
    // The last block is rarely full: capacity 131072 with 31072 bytes free gives a size of 100000.
    record.size = record.capacity - record.destination.free_in_buffer;
}

// The one encoder behind both channel orders.
unsigned char* encode(unsigned char* pixels, size_t width, size_t height, int quality, size_t& size,
                      J_COLOR_SPACE space) {
    // Cleared first, so the size is 0 after any failure.
    size = 0;
    if (quality < 0 || quality > 100 || width < 1 || width > kMaxEncodeSide || height < 1 ||
        height > kMaxEncodeSide || !pixels)
        throw CError(cstr("invalid JPEG image or quality"));
    // Called only for its overflow check; the result is not needed.
    imageBytes(width, height);

    // Kept on the heap behind a pointer that does not change after setjmp. Locals modified between
    // setjmp and longjmp would have indeterminate values, while the record's fields keep theirs
    // for the destructor.
    const std::unique_ptr<EncodeRecord> owner = newRecord<EncodeRecord>();
    EncodeRecord& record = *owner;
    installErrors(record, record.codec);
    // Returns 0 on the first pass and 1 when onFatalError jumps back. The exception then starts in
    // this function, and unwinding releases the record.
    if (setjmp(record.recovery)) throw CError(cstr("JPEG encoding failed: ") + record.message);
    jpeg_create_compress(&record.codec);
    record.created = true;
    record.destination.init_destination = startOutput;
    record.destination.empty_output_buffer = outputFull;
    record.destination.term_destination = endOutput;
    record.codec.dest = &record.destination;

    record.codec.image_width = JDIMENSION(width);
    record.codec.image_height = JDIMENSION(height);
    record.codec.input_components = 4;
    record.codec.in_color_space = space;
    // Picks the JPEG's own colour space from in_color_space, so the input fields must be set
    // before it, and the quality after it.
    jpeg_set_defaults(&record.codec);
    jpeg_set_quality(&record.codec, quality, TRUE);
    jpeg_start_compress(&record.codec, TRUE);
    const size_t stride = width * 4;
    while (record.codec.next_scanline < record.codec.image_height) {
        // The codec advances next_scanline itself. At width 640 the stride is 2560, so row 2
        // starts at byte 5120.
        JSAMPROW row = pixels + stride * record.codec.next_scanline;
        jpeg_write_scanlines(&record.codec, &row, 1);
    }
    // Flushes the remaining data and calls endOutput, which sets record.size; the size is not
    // valid earlier.
    jpeg_finish_compress(&record.codec);

    unsigned char* result = record.output;
    // Hands the malloc buffer to the caller; without this the record's destructor would free it
    // too.
    record.output = nullptr;
    size = record.size;
    return result;
}

// The one decoder behind both: `pixelsFor(width, height)` gives where the pixels go once decompression
// has started; the rows are decoded straight into them.
template <class PixelsFor>
void decode(void* data, size_t size, size_t& width, size_t& height, PixelsFor pixelsFor) {
    // Both stay 0 until the last row is decoded, so a failed call reports no dimensions.
    width = 0;
    height = 0;
    if (!data || size == 0) throw CError(cstr("invalid JPEG data"));
    const std::unique_ptr<DecodeRecord> owner = newRecord<DecodeRecord>();
    DecodeRecord& record = *owner;
    installErrors(record, record.codec);
    if (setjmp(record.recovery)) throw CError(cstr("JPEG decoding failed: ") + record.message);
    jpeg_create_decompress(&record.codec);
    record.created = true;
    jpeg_mem_src(&record.codec, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));

    jpeg_read_header(&record.codec, TRUE);
    // Must follow jpeg_read_header, which sets the default output colour space. JPEG carries no
    // alpha, so the codec fills the fourth byte with 255.
    record.codec.out_color_space = JCS_EXT_RGBA;
    // Gives the output size before decompression starts, so the limit is checked before the pixels
    // are allocated.
    jpeg_calc_output_dimensions(&record.codec);
    const uint64_t bytes = imageBytes(record.codec.output_width, record.codec.output_height);
    if (bytes > kDecodeLimit)
        throw CError("JPEG decoding failed: image is larger than " + std::to_string(cJPEGDecodeLimitGiB) +
                     " GiB");
    jpeg_start_decompress(&record.codec);
    // An exception from the callback passes only through C++ functions here, so it may leave
    // directly without the jump.
    unsigned char* const pixels =
        pixelsFor(size_t(record.codec.output_width), size_t(record.codec.output_height));

    const size_t stride = size_t(record.codec.output_width) * 4;
    while (record.codec.output_scanline < record.codec.output_height) {
        JSAMPROW row = pixels + stride * record.codec.output_scanline;
        jpeg_read_scanlines(&record.codec, &row, 1);
    }
    jpeg_finish_decompress(&record.codec);

    width = record.codec.output_width;
    height = record.codec.output_height;
}

} // namespace

unsigned char* cReadJPEG(void* data, size_t size, size_t& width, size_t& height) {
    // Declared outside decode, so the pixels are freed when decoding fails halfway. On success the
    // caller gets them and must use delete[].
    std::unique_ptr<unsigned char[]> pixels;
    decode(data, size, width, height, [&](size_t w, size_t h) {
        pixels.reset(allocatedBytes(w * h * 4));
        return pixels.get();
    });
    return pixels.release();
}

void cReadJPEGInto(void* data, size_t size, unsigned char* pixels, size_t width, size_t height) {
    size_t decodedWidth = 0, decodedHeight = 0;
    decode(data, size, decodedWidth, decodedHeight, [&](size_t w, size_t h) {
        // Checked before the first row is written, so a wrong size leaves the buffer untouched. A
        // codec error in a later row can leave it partly filled.
        if (w != width || h != height || !pixels)
            throw CError(cstr("JPEG decoding failed: image size does not match its buffer"));
        return pixels;
    });
}

// The result is a malloc buffer of size bytes that the caller releases with std::free, unlike the
// pixels of cReadJPEG.
unsigned char* cCreateJPEG(unsigned char* pixels, size_t width, size_t height, int quality, size_t& size) {
    return encode(pixels, width, height, quality, size, JCS_EXT_RGBA);
}

unsigned char* cCreateJPEG_BGRA(unsigned char* pixels, size_t width, size_t height, int quality,
                                size_t& size) {
    return encode(pixels, width, height, quality, size, JCS_EXT_BGRA);
}

void cAddImage(unsigned char* destination, unsigned char* source, size_t destinationWidth,
               size_t destinationHeight, size_t x, size_t y, size_t sourceWidth, size_t sourceHeight) {
    // Compares with the space left instead of adding, since x + sourceWidth could wrap. At
    // destination width 100 and x 90, a source 20 wide exceeds the 10 left and is refused.
    if (x > destinationWidth || y > destinationHeight || sourceWidth > destinationWidth - x ||
        sourceHeight > destinationHeight - y)
        throw CError(cstr("image placement is outside the destination"));
    const uint64_t destinationBytes = imageBytes(destinationWidth, destinationHeight);
    const uint64_t sourceBytes = imageBytes(sourceWidth, sourceHeight);
    // An empty source is accepted before the null check, so its pointers may be null.
    if (sourceBytes == 0) return;
    if (!destination || !source) throw CError(cstr("null image buffer"));

    // A source inside the destination's own bytes would be overwritten while it is read.
    const auto from = reinterpret_cast<uintptr_t>(source);
    const auto to = reinterpret_cast<uintptr_t>(destination);
    // Compares the distance between the starts with the length of whichever block begins first.
    // Source at 1000 with 400 bytes and destination at 1100: 100 is less than 400, so they
    // overlap.
    const bool overlap = from < to ? to - from < sourceBytes : from - to < destinationBytes;
    std::unique_ptr<unsigned char[]> copy;
    const unsigned char* rows = source;
    if (overlap) {
        copy.reset(allocatedBytes(sourceBytes));
        std::memcpy(copy.get(), source, sourceBytes);
        rows = copy.get();
    }
    const size_t rowBytes = sourceWidth * 4;
    // Rows replace the destination's pixels, alpha included, without blending. With destination
    // width 100, x 10 and y 5, row 2 goes to byte (7 x 100 + 10) x 4 = 2840.
    for (size_t r = 0; r < sourceHeight; ++r)
        std::memcpy(destination + ((y + r) * destinationWidth + x) * 4, rows + r * rowBytes, rowBytes);
}

void cAddJPEG(unsigned char* destination, unsigned char* jpeg, size_t destinationWidth,
              size_t destinationHeight, size_t jpegSize, size_t x, size_t y) {
    size_t width = 0;
    size_t height = 0;
    // Decoded completely before the destination is touched, so a corrupt JPEG or one that does not
    // fit changes nothing there.
    const std::unique_ptr<unsigned char[]> image(cReadJPEG(jpeg, jpegSize, width, height));
    cAddImage(destination, image.get(), destinationWidth, destinationHeight, x, y, width, height);
}

} // namespace vx
