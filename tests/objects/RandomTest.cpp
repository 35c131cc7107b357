// "Random_drv": the MT19937-64 sequence, the distributions against draws of a twin object seeded
// alike, reproducibility after seeding, and the parameter checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "ScriptSupport.h"
#include "objects/UnitDraw.h"

namespace vx::test {
namespace {

// The seed travels as a signed integer with the same 64 bits, so UINT64_MAX arrives as -1.
cvar seeded(uint64_t seed) {
    return makeObject("Random_drv", {cvar(int64_t(seed))});
}

// One draw from [0, 1), used on a twin object to predict what the tested one returns.
double uniform(const cvar& random) {
    return double(random.call(cfunc("uniform")));
}

// Ties the generator to known outputs, each scaled by 2^-64 into a unit draw.
TEST(RandomObject, Seed5489GivesThePublishedSequence) {
    const cvar random = seeded(5489);
    EXPECT_EQ(int64_t(random.call(cfunc("seed"))), 5489);
    // The first output and the 10000th, the generator's standard check value.
    EXPECT_EQ(uniform(random), double(14514284786278117030ULL) * 0x1p-64);
    // Discards draws 2 to 9999, so that the next one is number 10000.
    for (int i = 2; i < 10000; ++i)
        (void)uniform(random);
    EXPECT_EQ(uniform(random), double(9981545732273789042ULL) * 0x1p-64);
}

// Checks the conversion near the top, where doubles below 2^64 are 2048 apart.
TEST(RandomObject, UnitDrawsStayBelowOne) {
    EXPECT_EQ(rk::unitDraw(0), 0.0);
    EXPECT_EQ(rk::unitDraw(uint64_t(1) << 63), 0.5);
    // This is 2^64 - 4097, which rounds to 2^64 - 4096; divided by 2^64 that gives 1 - 2^-52.
    EXPECT_EQ(rk::unitDraw(UINT64_MAX - 4096), 1.0 - 0x1p-52);
    EXPECT_EQ(rk::unitDraw(UINT64_MAX - 2047), 1.0 - 0x1p-53);
    // These round up to 2^64; as draws they would put `integer` past its upper bound.
    EXPECT_EQ(rk::unitDraw(UINT64_MAX), 1.0 - 0x1p-53);
    EXPECT_EQ(rk::unitDraw(UINT64_MAX - 1000), 1.0 - 0x1p-53);
}

// Both objects start alike, and each method called here uses one draw, so the twin's u is the very
// draw behind the result.
TEST(RandomObject, DistributionsFollowFromTheUnitDraws) {
    const cvar random = seeded(77), twin = seeded(77);
    for (int round = 0; round < 200; ++round) {
        const double u = uniform(twin);
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        switch (round % 5) {
        case 0: EXPECT_EQ(double(random.call(cfunc("uniform"))), u); break;
        // The comparison is exact, so the rounding has to match too: fma rounds once, where a
        // separate product and sum could differ in the last bit.
        case 1: EXPECT_EQ(double(random.call(cfunc("uniform", -2.0, 6))), std::fma(8.0, u, -2.0)); break;
        case 2:
            // The span is 3 - (-3) + 1 = 7. With u = 0.5, 3.5 is cut to 3 and the result is 0.
            EXPECT_EQ(int64_t(random.call(cfunc("integer", -3, 3))), -3 + int64_t(std::trunc(u * 7)));
            break;
        case 3: EXPECT_EQ(bool(random.call(cfunc("bernoulli", 0.5))), u < 0.5); break;
        case 4:
            // Inverts the exponential distribution. As u stays below 1, 1 - u is above 0 and the
            // logarithm is finite.
            EXPECT_EQ(double(random.call(cfunc("exponential", 2.0))), (-1 / 2.0) * std::log(1 - u));
            break;
        }
    }
}

// Repeats the method's steps on the twin, rejected attempts included, to keep both in step.
TEST(RandomObject, NormalUsesThePolarMethodAndKeepsNoSecondValue) {
    const cvar random = seeded(3), twin = seeded(3);
    for (int round = 0; round < 50; ++round) {
        double x, y, r;
        do {
            x = std::fma(2.0, uniform(twin), -1.0);
            y = std::fma(2.0, uniform(twin), -1.0);
            r = std::fma(x, x, y * y);
        } while (r > 1 || r == 0);
        // Only x goes into the result. Were a second value kept from y, the next call would draw
        // nothing and the twin would fall out of step.
        const double expected = std::fma(2.0, x * std::sqrt(-2 * std::log(r) / r), 10.0);
        EXPECT_EQ(double(random.call(cfunc("normal", 10.0, 2.0))), expected);
    }
    // A deviation of 0 gives the mean, after the draws of the same attempts.
    const cvar a = seeded(9), b = seeded(9);
    EXPECT_EQ(double(a.call(cfunc("normal", 4.5, 0))), 4.5);
    double r;
    do {
        const double u = std::fma(2.0, uniform(b), -1.0), v = std::fma(2.0, uniform(b), -1.0);
        r = std::fma(u, u, v * v);
    } while (r > 1 || r == 0);
    // Equal next draws show that the call with deviation 0 used up as many numbers as a full one.
    EXPECT_EQ(uniform(a), uniform(b));
}

// The twin draws by hand as often as each call should, and a later comparison shows any miscount.
TEST(RandomObject, CountedDrawsAndParameterChecks) {
    const cvar random = seeded(11), twin = seeded(11);
    // integer(5, 5) draws once; poisson(0) draws once; binomial(n, p) n times; binomial(0, p) never.
    EXPECT_EQ(int64_t(random.call(cfunc("integer", 5, 5))), 5);
    (void)uniform(twin);
    EXPECT_EQ(int64_t(random.call(cfunc("poisson", 0))), 0);
    (void)uniform(twin);
    EXPECT_EQ(int64_t(random.call(cfunc("binomial", 0, 0.5))), 0);
    // Negative zero passes as a probability of 0, and still takes three draws.
    EXPECT_EQ(int64_t(random.call(cfunc("binomial", 3, -0.0))), 0);
    for (int i = 0; i < 3; ++i)
        (void)uniform(twin);
    // Each draw is below 1.0, so all four trials succeed.
    EXPECT_EQ(int64_t(random.call(cfunc("binomial", 4, 1.0))), 4);
    for (int i = 0; i < 4; ++i)
        (void)uniform(twin);
    // Agrees only if the calls above used 1 + 1 + 0 + 3 + 4 = 9 draws.
    EXPECT_EQ(uniform(random), uniform(twin));

    struct Refusal {
        cfunc call;
        const char* message;
    };
    // NaN needs care in a range check, because comparisons such as p < 0 and p > 1 are both false
    // for it. For "skewed", a positive but tiny 1e-320 is refused just like 0.
    const Refusal refusals[] = {
        {cfunc("binomial", -1, 0.5), "invalid binomial parameters"},
        {cfunc("binomial", 3, 1.5), "invalid binomial parameters"},
        {cfunc("binomial", 3, -0.25), "invalid binomial parameters"},
        {cfunc("binomial", 3, std::numeric_limits<double>::quiet_NaN()), "invalid binomial parameters"},
        {cfunc("binomial", 3, std::numeric_limits<double>::infinity()), "invalid binomial parameters"},
        {cfunc("poisson", 710.0), "invalid poisson parameters"},
        {cfunc("skewed", 99, 0.0), "invalid skewed parameters"},
        {cfunc("skewed", 99, 1e-320), "invalid skewed parameters"},
        {cfunc("integer", "a", 1), "var holds a non-numeric"},
        {cfunc("uniform", 1), "invalid function: uniform(1)"},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(errorOf([&] { random.call(r.call); }), r.message) << r.call.name;
    EXPECT_EQ(uniform(random), uniform(twin)) << "refused calls draw nothing";
}

// Checks limits on every draw and the averages over all rounds. The seed is fixed, so the averages
// do not vary from run to run.
TEST(RandomObject, BoundsAndShapes) {
    const cvar random = seeded(2024);
    double skewedSum = 0;
    int64_t poissonSum = 0;
    const int rounds = 4000;
    for (int i = 0; i < rounds; ++i) {
        const int64_t k = random.call(cfunc("integer", 10, 12));
        EXPECT_TRUE(k >= 10 && k <= 12) << k;
        // A draw lies in [0, 1), so it is never below 0 and is below 1 every time.
        EXPECT_FALSE(bool(random.call(cfunc("bernoulli", 0))));
        EXPECT_TRUE(bool(random.call(cfunc("bernoulli", 1))));
        const uint64_t s = (unsigned long)(random.call(cfunc("skewed", 99, 1.0)));
        EXPECT_LE(s, 99u);
        skewedSum += double(s);
        poissonSum += int64_t(random.call(cfunc("poisson", 3.0)));
        // A negative second argument is accepted here and gives 0.
        EXPECT_EQ(int64_t(random.call(cfunc("skewed", 99, -1.0))), 0);
    }
    EXPECT_NEAR(skewedSum / rounds, 9.5, 1.0);
    EXPECT_NEAR(double(poissonSum) / rounds, 3.0, 0.2);
}

// Spans this wide overflow signed arithmetic, so the expected values are worked out in uint64_t.
TEST(RandomObject, IntegersOfSpansBeyond2To63StayInRange) {
    const cvar random = seeded(5), twin = seeded(5);
    bool negative = false, positive = false;
    for (int i = 0; i < 200; ++i) {
        // The whole range: its span, 2^64, does not fit the 64-bit count.
        const int64_t whole = random.call(cfunc("integer", INT64_MIN, INT64_MAX));
        // The unsigned sum wraps as wanted: for u = 0.5 the offset is 2^63, and added to the bits
        // of INT64_MIN it gives 0.
        EXPECT_EQ(whole, int64_t(uint64_t(INT64_MIN) + uint64_t(uniform(twin) * 0x1p64)));
        negative |= whole < 0;
        positive |= whole > 0;
        const int64_t low = random.call(cfunc("integer", INT64_MIN, 1));
        EXPECT_LE(low, 1);
        // The span is 1 + 2^63 + 1. As a double it rounds to 2^63, so the offset still fits.
        EXPECT_EQ(low, int64_t(uint64_t(INT64_MIN) + uint64_t(uniform(twin) * (0x1p63 + 2))));
    }
    EXPECT_TRUE(negative && positive);
    // hi below lo counts n below zero: the results lie in (lo + n, lo].
    for (int i = 0; i < 50; ++i) {
        // Here n = 5 - 10 + 1 = -4. A draw times -4, cut toward zero, gives 0 to -3, hence results
        // from 10 down to 7.
        const int64_t down = random.call(cfunc("integer", 10, 5));
        EXPECT_TRUE(down > 10 - 4 && down <= 10) << down;
    }
}

// Compares a reseeded object with a new one of the same seed.
TEST(RandomObject, SeedingRestartsTheSequence) {
    const cvar random = seeded(1);
    (void)uniform(random);
    // With an argument "seed" sets and returns none; without one it reports the current seed.
    EXPECT_TRUE(random.call(cfunc("seed", 42)).isNone());
    EXPECT_EQ(int64_t(random.call(cfunc("seed"))), 42);
    const cvar fresh = seeded(42);
    // Both objects make these calls in the same order. The calls use different numbers of draws,
    // so one that drew too often would also upset those after it.
    const cfunc sequence[] = {cfunc("uniform"),       cfunc("integer", 0, 1000), cfunc("normal", 0, 1),
                              cfunc("poisson", 4.0),  cfunc("skewed", 50, 2.0),  cfunc("binomial", 10, 0.3),
                              cfunc("exponential", 1)};
    for (const cfunc& call : sequence)
        EXPECT_EQ(text(random.call(call)), text(fresh.call(call))) << call.name;

    // "reseed" returns the seed it chose, which is enough to rebuild the same sequence in another
    // object.
    const int64_t reseeded = random.call(cfunc("reseed"));
    EXPECT_EQ(int64_t(random.call(cfunc("seed"))), reseeded);
    EXPECT_EQ(uniform(random), uniform(seeded(uint64_t(reseeded))));
    const cvar unseeded = makeObject("Random_drv");
    EXPECT_NE(int64_t(unseeded.call(cfunc("seed"))), 0);
    // The seed's 64 bits come back as a signed integer.
    EXPECT_EQ(int64_t(seeded(UINT64_MAX).call(cfunc("seed"))), -1);
}

} // namespace
} // namespace vx::test
