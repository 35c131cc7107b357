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

} // namespace

bool readJPEGHeader(ImageBytes bytes, uint32_t& width, uint32_t& height, std::vector<uint8_t>& icc) {
    width = height = 0;
    icc.clear();
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != cSOI) return false;
    // The profile may be split over APP2 segments numbered from 1; they are joined in their order.
    std::vector<std::span<const uint8_t>> parts;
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
        if (marker == cSOS) {
            // The decoder makes up the rest of a file cut short; here it is bad data. Entropy-coded
            // bytes never hold FF D9 (an FF there is followed by 00 or a restart number).
            static constexpr uint8_t cEnd[] = {0xFF, cEOI};
            if (std::search(bytes.begin() + long(at), bytes.end(), std::begin(cEnd), std::end(cEnd)) ==
                bytes.end())
                return false;
            break;
        }
        const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (length < 2 || at + 2 + length > bytes.size()) return false;
        const std::span<const uint8_t> body = bytes.subspan(at + 4, length - 2);
        if (isFrameHeader(marker) && body.size() >= 5) {
            height = uint32_t(body[1]) << 8 | body[2];
            width = uint32_t(body[3]) << 8 | body[4];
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
            icc.insert(icc.end(), part.begin(), part.end());
    return width != 0 && height != 0;
}

} // namespace vx::rk
