// The symbol hash (MurmurHash3 x64-128 with the symbol seed, as vx::cMurmurHash3 computes it) at
// compile time, for tables of words whose hashes are fixed when the library is built.
#pragma once

#include <cstdint>
#include <string_view>

#include <vx/cvar.h>

namespace vx::detail {

constexpr uint64_t littleEndian64(std::string_view s, uint64_t at, unsigned count) noexcept {
    uint64_t v = 0;
    for (unsigned i = 0; i < count; ++i)
        v |= uint64_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

constexpr cuint128 murmurHash3(std::string_view s, uint64_t seed) noexcept {
    constexpr uint64_t c1 = 0x87c37b91114253d5ULL, c2 = 0x4cf5ad432745937fULL;
    const uint64_t length = s.size();
    const uint64_t blocks = length / 16;
    uint64_t h1 = seed, h2 = seed;
    for (uint64_t i = 0; i < blocks; ++i) {
        uint64_t k1 = littleEndian64(s, i * 16, 8), k2 = littleEndian64(s, i * 16 + 8, 8);
        k1 *= c1;
        k1 = rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl64(h1, 27);
        h1 += h2;
        h1 = h1 * 5 + 0x52dce729;
        k2 *= c2;
        k2 = rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = rotl64(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495ab5;
    }
    const uint64_t tail = blocks * 16;
    const unsigned rest = unsigned(length & 15);
    if (rest > 8) {
        uint64_t k2 = littleEndian64(s, tail + 8, rest - 8);
        k2 *= c2;
        k2 = rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
    }
    if (rest > 0) {
        uint64_t k1 = littleEndian64(s, tail, rest < 8 ? rest : 8);
        k1 *= c1;
        k1 = rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
    }
    h1 ^= length;
    h2 ^= length;
    h1 += h2;
    h2 += h1;
    h1 = fmix64(h1);
    h2 = fmix64(h2);
    h1 += h2;
    h2 += h1;
    return (cuint128(h1) << 64) | h2;
}

constexpr cuint128 symbolHash(std::string_view s) noexcept {
    return murmurHash3(s, cSymbolSeed);
}

} // namespace vx::detail
