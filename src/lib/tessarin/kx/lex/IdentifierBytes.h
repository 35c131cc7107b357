// The ASCII identifier bytes of the source pass ('A'-'Z', 'a'-'z', '0'-'9', '_'), one at a time
// and eight at a time.
#pragma once

#include <array>
#include <cstdint>

#include <vx/cstr.h>

namespace vx::detail {

inline constexpr std::array<bool, 256> asciiIdentifierBytes = [] {
    std::array<bool, 256> t{};
    for (unsigned c = 0; c < 128; ++c)
        t[c] = asciiIsAlnum(static_cast<unsigned char>(c)) || c == '_';
    return t;
}();

namespace identifierWords {

inline constexpr uint64_t eachByte = 0x0101010101010101ull;
inline constexpr uint64_t highBits = 0x80 * eachByte;
inline constexpr uint64_t lowBits = 0x7F * eachByte;

// The 0x80 bit of each byte of `bytes` that lies in [low, high]. The bytes and both bounds are
// below 0x80, so that no sum carries into the next byte.
constexpr uint64_t bytesIn(uint64_t bytes, unsigned char low, unsigned char high) noexcept {
    const uint64_t atLeastLow = bytes + (0x80u - low) * eachByte;
    const uint64_t aboveHigh = bytes + (0x7Fu - high) * eachByte;
    return atLeastLow & ~aboveHigh & highBits;
}

} // namespace identifierWords

// The 0x80 bit of each byte of the word (in memory order, least significant first) that
// asciiIdentifierBytes holds.
constexpr uint64_t identifierBytesIn(uint64_t word) noexcept {
    using namespace identifierWords;
    const uint64_t low = word & lowBits;
    const uint64_t letters = bytesIn(low | 0x20 * eachByte, 'a', 'z');
    const uint64_t digits = bytesIn(low, '0', '9');
    const uint64_t underscores = bytesIn(low, '_', '_');
    return (letters | digits | underscores) & ~word & highBits;
}

} // namespace vx::detail
