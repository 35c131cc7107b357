// Byte classes and surrogate handling shared by the readers of quoted literals and KVON strings.
#pragma once

#include <cstdint>
#include <cstring>

namespace vx::detail::escapes {

constexpr bool isOctal(unsigned char c) noexcept {
    return c >= '0' && c <= '7';
}
constexpr bool isHighSurrogate(uint32_t c) noexcept {
    return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool isLowSurrogate(uint32_t c) noexcept {
    return c >= 0xDC00 && c <= 0xDFFF;
}
constexpr bool isSurrogate(uint32_t c) noexcept {
    return c >= 0xD800 && c <= 0xDFFF;
}

// After a backslash these bytes stay escaped in the dialect's plain strings, so that a regular
// expression written in a string reaches the consumer of the tree intact.
inline bool isRegexEscape(unsigned char c) noexcept {
    static constexpr char set[] = "wWdDbBsS.*+?|(){}[]";
    return c != 0 && std::memchr(set, c, sizeof set - 1) != nullptr;
}

// The code point of a high surrogate and the escape at `offset`, which must be `\u` and a low
// surrogate; `readLow` consumes that escape in the caller's way and returns its value.
template <class Parser, class ReadLow>
uint32_t pairSurrogates(const Parser& parser, uint64_t offset, uint32_t high, ReadLow&& readLow) {
    if (parser.at(offset) != '\\' || parser.at(offset + 1) != 'u')
        parser.error("expected low Unicode surrogate");
    const uint32_t low = readLow();
    if (!isLowSurrogate(low)) parser.error("invalid low Unicode surrogate");
    return 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00);
}

} // namespace vx::detail::escapes
