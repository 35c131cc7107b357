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

// cMurmurHash3 over the bytes of `s`, with the block, tail and finish steps of the run-time hash.
constexpr cuint128 murmurHash3(std::string_view s, uint64_t seed) noexcept {
    const uint64_t length = s.size();
    const uint64_t blocks = length / 16;
    uint64_t h1 = seed, h2 = seed;
    for (uint64_t i = 0; i < blocks; ++i)
        murmurBlock(h1, h2, littleEndian64(s, i * 16, 8), littleEndian64(s, i * 16 + 8, 8));
    const uint64_t tail = blocks * 16;
    const unsigned rest = unsigned(length & 15);
    if (rest > 8) h2 ^= murmurK2(littleEndian64(s, tail + 8, rest - 8));
    if (rest > 0) h1 ^= murmurK1(littleEndian64(s, tail, rest < 8 ? rest : 8));
    return murmurFinish(h1, h2, length);
}

constexpr cuint128 symbolHash(std::string_view s) noexcept {
    return murmurHash3(s, cSymbolSeed);
}

} // namespace vx::detail
