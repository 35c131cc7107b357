#include <algorithm>
#include <cstring>
#include <iterator>

#include "image/Decoders.h"

namespace vx::rk {
namespace {

constexpr uint8_t cSOI = 0xD8, cSOS = 0xDA, cEOI = 0xD9, cAPP2 = 0xE2;
constexpr char cICCTag[] = "ICC_PROFILE"; // with its terminating zero, then sequence and count
constexpr size_t cICCHeader = sizeof cICCTag + 2;

bool isFrameHeader(uint8_t marker) {
    // SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool standalone(uint8_t marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

bool isProgressive(uint8_t marker) {
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// The decoder's whole-image coefficient arrays: per component, its blocks of 64 two-byte coefficients,
// each side rounded up to whole blocks and then to its sampling factor.
uint64_t coefficientBytes(std::span<const uint8_t> frame) {
    const size_t count = frame[5];
    if (frame.size() < 6 + 3 * count) return 0;
    // A component's horizontal or vertical sampling factor.
    const auto factor = [&](size_t c, bool vertical) {
        const uint8_t both = frame[7 + 3 * c];
        return std::max<uint32_t>(vertical ? both & 15 : both >> 4, 1);
    };
    uint32_t hMax = 1, vMax = 1;
    for (size_t c = 0; c < count; ++c) {
        hMax = std::max(hMax, factor(c, false));
        vMax = std::max(vMax, factor(c, true));
    }
    const uint64_t height = uint64_t(frame[1]) << 8 | frame[2], width = uint64_t(frame[3]) << 8 | frame[4];
    const auto blocks = [](uint64_t side, uint32_t f, uint32_t top) {
        const uint64_t n = (side * f + 8 * top - 1) / (8 * top);
        return (n + f - 1) / f * f;
    };
    uint64_t bytes = 0;
    for (size_t c = 0; c < count; ++c)
        bytes += blocks(width, factor(c, false), hMax) * blocks(height, factor(c, true), vMax) * 64 * 2;
    return bytes;
}

} // namespace

bool readJPEGHeader(ImageBytes bytes, JPEGHeader& header) {
    header = {};
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != cSOI) return false;
    // The profile may be split over APP2 segments numbered from 1; they are joined in their order.
    std::vector<std::span<const uint8_t>> parts;
    std::span<const uint8_t> frame;
    bool progressive = false;
    size_t at = 2;
    while (at + 4 <= bytes.size()) {
        if (bytes[at] != 0xFF) return false;
        const uint8_t marker = bytes[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (standalone(marker)) {
            at += 2;
            continue;
        }
        if (marker == cEOI) return false;
        const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (marker == cSOS) {
            // The decoder makes up the rest of a file cut short; here it is bad data. Entropy-coded
            // bytes never hold FF D9 (an FF there is followed by 00 or a restart number).
            static constexpr uint8_t cEnd[] = {0xFF, cEOI};
            if (std::search(bytes.begin() + long(at), bytes.end(), std::begin(cEnd), std::end(cEnd)) ==
                bytes.end())
                return false;
            // A first scan of fewer than all components makes the decoder keep the whole image too.
            const size_t scanComponents = at + 4 < bytes.size() ? bytes[at + 4] : 0;
            if (frame.size() >= 6 && (progressive || scanComponents < frame[5]))
                header.coefficientBytes = coefficientBytes(frame);
            break;
        }
        if (length < 2 || at + 2 + length > bytes.size()) return false;
        const std::span<const uint8_t> body = bytes.subspan(at + 4, length - 2);
        if (isFrameHeader(marker) && body.size() >= 5) {
            header.height = uint32_t(body[1]) << 8 | body[2];
            header.width = uint32_t(body[3]) << 8 | body[4];
            frame = body;
            progressive = isProgressive(marker);
        } else if (marker == cAPP2 && body.size() > cICCHeader &&
                   std::memcmp(body.data(), cICCTag, sizeof cICCTag) == 0) {
            const size_t sequence = body[sizeof cICCTag], count = body[sizeof cICCTag + 1];
            if (sequence >= 1 && sequence <= count) {
                if (parts.size() < count) parts.resize(count);
                parts[sequence - 1] = body.subspan(cICCHeader);
            }
        }
        at += 2 + length;
    }
    bool whole = !parts.empty();
    for (const std::span<const uint8_t>& part : parts)
        whole = whole && !part.empty();
    if (whole)
        for (const std::span<const uint8_t>& part : parts)
            header.icc.insert(header.icc.end(), part.begin(), part.end());
    return header.width != 0 && header.height != 0;
}

} // namespace vx::rk
