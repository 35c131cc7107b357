// The byte string that passes between all components, and the small text helpers of the value model.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace vx {

template <class T, class Alloc> class CVector;

// A std::string under the framework's name: same layout, same operations, any bytes.
class cstr : public std::string {
public:
    using std::string::string;
    cstr() noexcept = default;
    cstr(const std::string& s) : std::string(s) {}
    cstr(std::string&& s) noexcept : std::string(std::move(s)) {}
    explicit cstr(std::string_view s) : std::string(s) {}
    cstr(const cstr&) = default;
    cstr(cstr&&) noexcept = default;
    cstr& operator=(const cstr&) = default;
    cstr& operator=(cstr&&) noexcept = default;
    using std::string::operator=;
};

// Pieces of `text` between occurrences of `separator`; empty pieces are kept.
CVector<cstr, std::allocator<cstr>> cSplit(const cstr& text, const cstr& separator);
// Copy with every byte upper-cased in the C locale (ASCII letters only).
cstr cToUpper(const cstr& s);
// Copy with only the first byte upper-cased.
cstr cCapitalize(const cstr& s);
// UTF-8 encoding of one code point; surrogates and values above U+10FFFF are refused.
cstr cEncodeUTF8(uint32_t codePoint);
// Decimal text of an unsigned number.
cstr cStr(const uint32_t& n);

// Locale-free ASCII character classes; never undefined for bytes of 0x80 and above.
namespace detail {
constexpr bool asciiIsUpper(unsigned char c) noexcept {
    return c >= 'A' && c <= 'Z';
}
constexpr bool asciiIsLower(unsigned char c) noexcept {
    return c >= 'a' && c <= 'z';
}
constexpr bool asciiIsAlpha(unsigned char c) noexcept {
    return asciiIsUpper(c) || asciiIsLower(c);
}
constexpr bool asciiIsDigit(unsigned char c) noexcept {
    return c >= '0' && c <= '9';
}
constexpr bool asciiIsAlnum(unsigned char c) noexcept {
    return asciiIsAlpha(c) || asciiIsDigit(c);
}
constexpr char asciiToUpper(unsigned char c) noexcept {
    return char(asciiIsLower(c) ? c - 'a' + 'A' : c);
}
constexpr char asciiToLower(unsigned char c) noexcept {
    return char(asciiIsUpper(c) ? c - 'A' + 'a' : c);
}
} // namespace detail

inline std::ostream& operator<<(std::ostream& os, const cstr& s) {
    return os << static_cast<const std::string&>(s);
}

} // namespace vx

template <> struct std::hash<vx::cstr> {
    size_t operator()(const vx::cstr& s) const noexcept { return std::hash<std::string>{}(s); }
};

#if defined(__GLIBCXX__)
// libstdc++ treats string hashes as slow: its tables then keep each key's hash in the node and scan
// small tables without hashing. A specialisation of std::hash would otherwise count as fast and lose
// both, rehashing a key at every step of a bucket walk. The hash values, and so the order of
// entries, stay those of std::string.
template <> struct std::__is_fast_hash<std::hash<vx::cstr>> : std::false_type {};
#endif
