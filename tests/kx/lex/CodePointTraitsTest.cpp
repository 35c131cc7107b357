// The one-lookup traits of a code point agree with the table searches they stand for, over every
// code point: the identifier classes and the settled test of the normalization check.
#include <gtest/gtest.h>

#include <cstdint>

#include "kx/lex/Unicode.h"

namespace u = vx::detail::cppUnicode;

namespace {

TEST(CodePointTraitsTest, AgreeWithTheTableSearchesOverEveryCodePoint) {
    for (std::uint32_t c = 0; c < 0x110000; ++c) {
        const std::uint8_t traits = u::codePointTraits(c);
        ASSERT_EQ((traits & u::identifierStart) != 0, u::inRanges(u::starts, c)) << std::hex << c;
        ASSERT_EQ((traits & u::identifierContinue) != 0, u::inRanges(u::continues, c)) << std::hex << c;
        const bool settled =
            u::rangeValue(u::combiningClasses, c) == 0 && u::rangeValue(u::quickChecks, c) == 0;
        ASSERT_EQ((traits & u::settledForNFC) != 0, settled) << std::hex << c;
    }
}

TEST(CodePointTraitsTest, SettledSequencesAreInNormalizationFormC) {
    // A sequence of settled code points is in normalization form C: the pass skips the test for it.
    const std::uint32_t samples[][3] = {
        {0x61, 0xE9, 0x62}, {0x3B4, 0x3C0, 0x5F}, {0x6E29, 0x5EA6, 0x31}, {0xB7, 0x78, 0xAC00}};
    for (const auto& sample : samples) {
        vx::CVector<std::uint32_t> sequence(std::begin(sample), std::end(sample));
        for (std::uint32_t c : sequence)
            ASSERT_NE(u::codePointTraits(c) & u::settledForNFC, 0) << std::hex << c;
        EXPECT_TRUE(u::isNFC(sequence));
    }
    // And the unsettled ones are left to the test, which refuses this one.
    const vx::CVector<std::uint32_t> decomposed = {0x65, 0x301};
    EXPECT_EQ(u::codePointTraits(0x301) & u::settledForNFC, 0);
    EXPECT_FALSE(u::isNFC(decomposed));
}

} // namespace
