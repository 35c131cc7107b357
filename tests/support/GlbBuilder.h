// Test support: GLB files, glTF documents over a binary chunk, and PNG images, all made at test
// time.
#pragma once

#include <png.h>

#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vx::test {

inline constexpr uint32_t cGlbMagic = 0x46546C67;
inline constexpr uint32_t cJsonChunk = 0x4E4F534A;
inline constexpr uint32_t cBinChunk = 0x004E4942;

struct GlbChunk {
    uint32_t type;
    std::vector<uint8_t> data;
    std::optional<uint32_t> length; // a length field other than the data's size
};

inline void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

inline std::vector<uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// A GLB file of these chunks as given (no padding is added). `length` replaces the header's length
// field; `truncate` drops bytes from the end after the length is computed.
struct GlbFile {
    GlbFile() = default;
    GlbFile(std::vector<GlbChunk> list) : chunks(std::move(list)) {}

    std::vector<GlbChunk> chunks;
    uint32_t magic = cGlbMagic;
    uint32_t version = 2;
    std::optional<int64_t> lengthDelta;
    size_t truncate = 0;

    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        putU32(out, magic);
        putU32(out, version);
        putU32(out, 0);
        for (const GlbChunk& chunk : chunks) {
            putU32(out, chunk.length.value_or(uint32_t(chunk.data.size())));
            putU32(out, chunk.type);
            out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        }
        const uint32_t length = uint32_t(int64_t(out.size()) + lengthDelta.value_or(0));
        std::memcpy(out.data() + 8, &length, 4);
        out.resize(out.size() - std::min(truncate, out.size()));
        return out;
    }
};

// A JSON chunk and, when given, a BIN chunk.
inline std::vector<uint8_t> glbBytes(std::string_view json, const std::vector<uint8_t>& binary = {}) {
    GlbFile file;
    file.chunks.push_back({cJsonChunk, bytesOf(json), {}});
    if (!binary.empty()) file.chunks.push_back({cBinChunk, binary, {}});
    return file.bytes();
}

// Little-endian data of a binary chunk.
class BinaryData {
public:
    size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    void align(size_t n = 4) {
        while (bytes_.size() % n)
            bytes_.push_back(0);
    }
    template <class T> size_t add(std::initializer_list<T> values) { return add(std::vector<T>(values)); }
    template <class T> size_t add(const std::vector<T>& values) {
        const size_t offset = bytes_.size();
        for (T v : values) {
            uint8_t raw[sizeof(T)];
            std::memcpy(raw, &v, sizeof(T));
            bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
        }
        return offset;
    }
    size_t addBytes(const std::vector<uint8_t>& data) {
        const size_t offset = bytes_.size();
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return offset;
    }

private:
    std::vector<uint8_t> bytes_;
};

// A glTF document whose bufferViews and accessors describe data added here; the other sections are
// JSON text given by the test.
class GltfBuilder {
public:
    BinaryData data;

    // A bufferView over [offset, offset + length) with an optional stride; its index.
    size_t view(size_t offset, size_t length, uint64_t stride = 0) {
        std::string v = "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
                        ",\"byteLength\":" + std::to_string(length);
        if (stride) v += ",\"byteStride\":" + std::to_string(stride);
        views_.push_back(v + "}");
        return views_.size() - 1;
    }
    // An accessor given as JSON text; its index.
    size_t accessor(const std::string& json) {
        accessors_.push_back(json);
        return accessors_.size() - 1;
    }
    // Values of type T in a view of their own, then an accessor over them; its index.
    template <class T>
    size_t values(const std::vector<T>& values, uint32_t componentType, std::string_view type, size_t count,
                  std::string_view extra = "") {
        data.align();
        const size_t offset = data.add(values);
        const size_t v = view(offset, values.size() * sizeof(T));
        return accessor("{\"bufferView\":" + std::to_string(v) + ",\"componentType\":" +
                        std::to_string(componentType) + ",\"count\":" + std::to_string(count) +
                        ",\"type\":\"" + std::string(type) + "\"" + std::string(extra) + "}");
    }
    size_t floats(const std::vector<float>& v, std::string_view type, size_t components) {
        return values(v, 5126, type, v.size() / components);
    }
    // The whole document: bufferViews, accessors and the given members (text after a comma).
    std::string json(const std::string& members) const {
        return "{\"bufferViews\":[" + join(views_) + "],\"accessors\":[" + join(accessors_) + "]" +
               (members.empty() ? "" : "," + members) + "}";
    }
    std::vector<uint8_t> glb(const std::string& members) const {
        return glbBytes(json(members), paddedData());
    }
    std::vector<uint8_t> paddedData() const {
        std::vector<uint8_t> bytes = data.bytes();
        while (bytes.size() % 4)
            bytes.push_back(0);
        return bytes;
    }

private:
    static std::string join(const std::vector<std::string>& items) {
        std::string out;
        for (const std::string& item : items)
            out += (out.empty() ? "" : ",") + item;
        return out;
    }
    std::vector<std::string> views_;
    std::vector<std::string> accessors_;
};

// A PNG through libpng's classic write interface. `colourType` is a PNG_COLOR_TYPE_*; `rows` hold
// the raw samples of each row (big-endian for 16-bit); `palette` is RGB triples for palette images.
inline std::vector<uint8_t> writeTestPNG(uint32_t width, uint32_t height, int bitDepth, int colourType,
                                         const std::vector<std::vector<uint8_t>>& rows,
                                         const std::vector<uint8_t>& palette = {}) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    std::vector<png_bytep> pointers;
    for (const std::vector<uint8_t>& row : rows)
        pointers.push_back(const_cast<png_bytep>(row.data()));
    std::vector<png_color> colours;
    for (size_t i = 0; i + 2 < palette.size(); i += 3)
        colours.push_back({palette[i], palette[i + 1], palette[i + 2]});
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("test PNG could not be written");
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, width, height, bitDepth, colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!colours.empty()) png_set_PLTE(png, info, colours.data(), int(colours.size()));
    png_write_info(png, info);
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace vx::test
