/*
 * Loads a binary glTF file into memory and splits it into its JSON text and binary payload.
 * readModelFile returns the raw bytes, and parseGLBContainer walks them: a 12-byte file header,
 * then chunks that each have an 8-byte header and a payload. Offsets are computed in 64 bits and
 * checked against the byte count before anything is read through them. The container owns copies
 * of both parts, so the input bytes need not outlive it.
 */
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "render/model/Glb.h"
#include "render/model/ModelFailure.h"
#include "render/model/ModelLimits.h"

namespace vx::rk {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t cGLBMagic = 0x46546C67; // "glTF"
constexpr uint32_t cGLBVersion = 2;
constexpr uint32_t cJSONChunk = 0x4E4F534A; // "JSON"
constexpr uint32_t cBINChunk = 0x004E4942;  // "BIN\0"
constexpr uint64_t cHeaderBytes = 12;
constexpr uint64_t cChunkHeaderBytes = 8;

// Builds the little-endian value byte by byte, so host byte order and alignment do not matter. The
// caller must have checked that four bytes remain at the offset.
uint32_t load32At(std::span<const uint8_t> bytes, uint64_t offset) {
    const uint8_t* p = bytes.data() + offset;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

using model::fail;

} // namespace

std::vector<uint8_t> readModelFile(const std::string& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // Tested before the error code, so a missing path gets this message and not a
    // filesystem_error.
    if (status.type() == fs::file_type::not_found || status.type() == fs::file_type::none)
        throw std::runtime_error("Model file does not exist: " + path);
    if (error) throw fs::filesystem_error("status", path, error);
    const uintmax_t size = fs::file_size(path);
    if (size < cHeaderBytes) throw std::runtime_error("GLB file is too small: " + path);
    // No GLB length field can describe a larger file.
    if (size > cMaxGLBFileSize) fail("GLB length does not match file size");
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error("Failed to open model file: " + path);
    std::vector<uint8_t> bytes(size);
    stream.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    // A file that shrank after its size was taken ends the read early, which sets the fail bit.
    if (stream.fail() || stream.bad()) throw std::runtime_error("Failed to read model file: " + path);
    return bytes;
}

GLBContainer parseGLBContainer(std::span<const uint8_t> bytes) {
    const uint64_t n = bytes.size();
    if (n < cHeaderBytes) fail("GLB file is too small");
    if (load32At(bytes, 0) != cGLBMagic) fail("File is not a GLB asset");
    if (load32At(bytes, 4) != cGLBVersion) fail("Unsupported GLB version");
    if (load32At(bytes, 8) != n) fail("GLB length does not match file size");
    GLBContainer container;
    bool haveJSON = false;
    uint64_t offset = cHeaderBytes;
    while (offset < n) {
        if (offset + cChunkHeaderBytes > n) fail("GLB chunk header exceeds file size");
        const uint64_t length = load32At(bytes, offset);
        const uint32_t type = load32At(bytes, offset + 4);
        const uint64_t data = offset + cChunkHeaderBytes;
        // Cannot wrap: the length field has 32 bits and the data offset is at most n.
        const uint64_t end = data + length;
        if (end > n) fail("GLB chunk exceeds file size");
        if (type == cBINChunk) {
            if (container.binaryData.empty())
                container.binaryData.assign(bytes.begin() + data, bytes.begin() + end);
        } else if (type == cJSONChunk) {
            uint64_t kept = end;
            while (kept > data && bytes[kept - 1] == ' ')
                --kept;
            container.jsonText.assign(reinterpret_cast<const char*>(bytes.data() + data), kept - data);
            haveJSON = true;
        }
        // Chunks of other types are skipped here. A chunk at 12 with length 20 has its data at 20
        // and the next header at 40.
        offset = end;
    }
    if (!haveJSON) fail("GLB file does not contain a JSON chunk");
    return container;
}

} // namespace vx::rk
