// The seeded 64-bit byte hash: its fold structure at the block and tail boundaries, byte order, and the
// value hash of buffers and packed values built on it.
#include <gtest/gtest.h>

#include <cstring>

#include "ScriptSupport.h"

namespace vx::test {
namespace {

constexpr uint64_t m = 0x880355f21e6d1965ULL;

uint64_t mixed(uint64_t x) {
    x ^= x >> 23;
    x *= 0x2127599bf4325c37ULL;
    return x ^ (x >> 47);
}
uint64_t folded(uint64_t h, uint64_t word) {
    return (h ^ mixed(word)) * m;
}
uint64_t start(uint64_t seed, uint64_t length) {
    return seed ^ (length * m);
}

TEST(ByteHash, FoldsAtTheBlockAndTailBoundaries) {
    const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (uint64_t seed : {uint64_t(0), uint64_t(5), ~uint64_t(0)}) {
        EXPECT_EQ(detail::fastHash64(nullptr, 0, seed), mixed(seed)) << "no byte is read";
        EXPECT_EQ(detail::fastHash64(bytes, 7, seed), mixed(folded(start(seed, 7), 0x07060504030201ULL)));
        EXPECT_EQ(detail::fastHash64(bytes, 8, seed), mixed(folded(start(seed, 8), 0x0807060504030201ULL)))
            << "no zero tail word after a whole block";
        EXPECT_EQ(detail::fastHash64(bytes, 9, seed),
                  mixed(folded(folded(start(seed, 9), 0x0807060504030201ULL), 9)));
    }
    EXPECT_EQ(detail::fastHash64(nullptr, 0, 0), 0u);
    // The first byte is the least significant, in blocks and in tails.
    const uint8_t one[8] = {1};
    EXPECT_EQ(detail::fastHash64(one, 8, 3), mixed(folded(start(3, 8), 1)));
    EXPECT_EQ(detail::fastHash64(one, 1, 3), mixed(folded(start(3, 1), 1)));
    // Zero tails differ only by the length in the start value.
    const uint8_t zeros[2] = {};
    EXPECT_NE(detail::fastHash64(zeros, 1, 0), detail::fastHash64(zeros, 2, 0));
}

TEST(ByteHash, BuffersAndPackedValuesHashTheirOwnedBytes) {
    CBuffer bytes(13);
    for (size_t i = 0; i < 13; ++i)
        bytes.data()[i] = uint8_t(i * 37);
    const uint64_t seed = 1234;
    const uint64_t plain = detail::fastHash64(bytes.data(), 13, seed + 12);
    const uint64_t packed = detail::fastHash64(bytes.data(), 13, seed + 13);
    EXPECT_EQ(cvar::hash(cvar(CBuffer(bytes)), seed), plain);
    EXPECT_EQ(cvar::hash(cvar::packed(CBuffer(bytes)), seed), packed);
    // Strings run the same routine over their bytes.
    const cstr textBytes(reinterpret_cast<const char*>(bytes.data()), 13);
    EXPECT_EQ(detail::fastHash64(textBytes, seed + 12), plain);
    const cvar view(CBuffer(bytes, 4));
    EXPECT_EQ(errorOf([&] { (void)cvar::hash(view, seed); }), "operation requires an owning buffer");
}

} // namespace
} // namespace vx::test
