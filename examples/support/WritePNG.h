// Writes width x height RGBA8 pixels (top row first) as a PNG file: the examples' one image writer,
// since the library hands pictures over as pixel buffers. Each row is stored with filter 0 and the
// image data is one zlib stream.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace example {

inline void writePNG(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgba) {
    std::vector<uint8_t> rows;
    rows.reserve(size_t(height) * (size_t(width) * 4 + 1));
    for (uint32_t y = 0; y < height; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), rgba + size_t(y) * width * 4, rgba + size_t(y + 1) * width * 4);
    }
    uLongf packedSize = compressBound(uLong(rows.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, rows.data(), uLong(rows.size()), 6) != Z_OK)
        throw std::runtime_error("PNG: compression failed");
    packed.resize(packedSize);

    std::ofstream out(path, std::ios::binary);
    auto u32 = [](std::string& s, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            s.push_back(char((v >> shift) & 0xFF));
    };
    auto chunk = [&](const char* type, const std::string& data) {
        std::string bytes(type, 4);
        bytes += data;
        std::string length;
        u32(length, uint32_t(data.size()));
        std::string crc;
        u32(crc, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))));
        out << length << bytes << crc;
    };
    out << "\x89PNG\r\n\x1a\n";
    std::string header;
    u32(header, width);
    u32(header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5); // 8 bits, RGBA, deflate, filter set 0, no interlace
    chunk("IHDR", header);
    chunk("IDAT", std::string(packed.begin(), packed.end()));
    chunk("IEND", "");
    if (!out.flush()) throw std::runtime_error("PNG: cannot write " + path);
}

} // namespace example
