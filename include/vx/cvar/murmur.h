// MurmurHash3 x64-128 with a 64-bit seed: the name hash of function nodes, symbols and object classes.
#pragma once

#include <cstdint>
#include <cstring>

namespace vx {

using cuint128 = unsigned __int128;

namespace detail {
constexpr uint64_t rotl64(uint64_t x, int r) noexcept {
    return (x << r) | (x >> (64 - r));
}
constexpr uint64_t fmix64(uint64_t k) noexcept {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}
inline constexpr uint64_t murmurC1 = 0x87c37b91114253d5ULL, murmurC2 = 0x4cf5ad432745937fULL;
// The mixing of the first and the second lane's 8-byte word.
constexpr uint64_t murmurK1(uint64_t k1) noexcept {
    return rotl64(k1 * murmurC1, 31) * murmurC2;
}
constexpr uint64_t murmurK2(uint64_t k2) noexcept {
    return rotl64(k2 * murmurC2, 33) * murmurC1;
}
// One 16-byte block into the two halves.
constexpr void murmurBlock(uint64_t& h1, uint64_t& h2, uint64_t k1, uint64_t k2) noexcept {
    h1 ^= murmurK1(k1);
    h1 = rotl64(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52dce729;
    h2 ^= murmurK2(k2);
    h2 = rotl64(h2, 31);
    h2 += h1;
    h2 = h2 * 5 + 0x38495ab5;
}
// The halves after the tail, with the length folded in: h1 high, h2 low.
constexpr cuint128 murmurFinish(uint64_t h1, uint64_t h2, uint64_t length) noexcept {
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
inline uint64_t load64le(const uint8_t* p) noexcept {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
} // namespace detail

// The published x64-128 algorithm, except that both halves start as the full 64-bit seed and the
// 64-bit length is folded in. The result's high half is h1, its low half h2.
inline cuint128 cMurmurHash3(const void* data, uint64_t length, uint64_t seed) noexcept {
    using namespace detail;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const uint64_t nblocks = length / 16;
    uint64_t h1 = seed, h2 = seed;
    for (uint64_t i = 0; i < nblocks; ++i)
        murmurBlock(h1, h2, load64le(bytes + i * 16), load64le(bytes + i * 16 + 8));

    const uint8_t* tail = bytes + nblocks * 16;
    uint64_t k1 = 0, k2 = 0;
    switch (length & 15) {
    case 15: k2 ^= uint64_t(tail[14]) << 48; [[fallthrough]];
    case 14: k2 ^= uint64_t(tail[13]) << 40; [[fallthrough]];
    case 13: k2 ^= uint64_t(tail[12]) << 32; [[fallthrough]];
    case 12: k2 ^= uint64_t(tail[11]) << 24; [[fallthrough]];
    case 11: k2 ^= uint64_t(tail[10]) << 16; [[fallthrough]];
    case 10: k2 ^= uint64_t(tail[9]) << 8; [[fallthrough]];
    case 9:
        k2 ^= uint64_t(tail[8]);
        h2 ^= murmurK2(k2);
        [[fallthrough]];
    case 8: k1 ^= uint64_t(tail[7]) << 56; [[fallthrough]];
    case 7: k1 ^= uint64_t(tail[6]) << 48; [[fallthrough]];
    case 6: k1 ^= uint64_t(tail[5]) << 40; [[fallthrough]];
    case 5: k1 ^= uint64_t(tail[4]) << 32; [[fallthrough]];
    case 4: k1 ^= uint64_t(tail[3]) << 24; [[fallthrough]];
    case 3: k1 ^= uint64_t(tail[2]) << 16; [[fallthrough]];
    case 2: k1 ^= uint64_t(tail[1]) << 8; [[fallthrough]];
    case 1:
        k1 ^= uint64_t(tail[0]);
        h1 ^= murmurK1(k1);
        break;
    case 0: break;
    }
    return murmurFinish(h1, h2, length);
}

// Seed of the hash of a function node with `arity` arguments.
constexpr uint64_t cFuncSeed(uint64_t arity) noexcept {
    return arity < 16 ? arity : ~uint64_t(0);
}
// Seed of symbol hashes, class keys and value-set hashes: -2191907.
inline constexpr uint64_t cSymbolSeed = 0xFFFFFFFFFFDE8DDDULL;

} // namespace vx
