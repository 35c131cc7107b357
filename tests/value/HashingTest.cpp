// Hashing of values: fasthash64 against a plain transcription of the published algorithm, the
// layout of each kind, agreement with equality, objects and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "CompareSupport.h"

using namespace comparetest;
using vx::cuint128;

namespace {

// fasthash64 as published (Zilong Tan): 8-byte little-endian blocks, a tail, the mix at the end.
uint64_t referenceMix(uint64_t h) {
    // The arithmetic is unsigned, so the product simply wraps modulo 2^64.
    h ^= h >> 23;
    h *= 0x2127599bf4325c37ULL;
    h ^= h >> 47;
    return h;
}

// The length enters the starting state, so inputs that differ only in trailing zero bytes still
// start differently. With len 11, one 8-byte block goes through the loop and three bytes are left
// for the switch.
uint64_t referenceFasthash64(const void* buf, size_t len, uint64_t seed) {
    const uint64_t m = 0x880355f21e6d1965ULL;
    const unsigned char* pos = static_cast<const unsigned char*>(buf);
    const unsigned char* end = pos + (len / 8) * 8;
    uint64_t h = seed ^ (len * m);
    uint64_t v;
    while (pos != end) {
        v = 0;
        // Building the word from byte 7 down to byte 0 leaves pos[0] in the lowest bits, whatever
        // the byte order or alignment of the host.
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | pos[i];
        pos += 8;
        h ^= referenceMix(v);
        h *= m;
    }
    v = 0;
    // Each case adds one byte and falls into the next lower one. For len 11 the entry is case 3,
    // which places the bytes at bits 16, 8 and 0. When the length is a multiple of 8 no case
    // matches, and no tail word is mixed in.
    switch (len & 7) {
    case 7: v ^= uint64_t(pos[6]) << 48; [[fallthrough]];
    case 6: v ^= uint64_t(pos[5]) << 40; [[fallthrough]];
    case 5: v ^= uint64_t(pos[4]) << 32; [[fallthrough]];
    case 4: v ^= uint64_t(pos[3]) << 24; [[fallthrough]];
    case 3: v ^= uint64_t(pos[2]) << 16; [[fallthrough]];
    case 2: v ^= uint64_t(pos[1]) << 8; [[fallthrough]];
    case 1:
        v ^= uint64_t(pos[0]);
        h ^= referenceMix(v);
        h *= m;
    }
    return referenceMix(h);
}

uint64_t F(const std::string& bytes, uint64_t s) {
    return referenceFasthash64(bytes.data(), bytes.size(), s);
}
uint64_t F1(uint8_t t, uint64_t s) {
    return referenceFasthash64(&t, 1, s);
}
// The bytes are laid out lowest first by hand, so the expected value does not depend on how the
// host stores integers. M8 below hashes the integer as it lies in memory.
uint64_t F8(uint64_t x, uint64_t s) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = (unsigned char)(x >> (8 * i));
    return referenceFasthash64(b, 8, s);
}
cuint128 M(const std::string& bytes, uint64_t s) {
    return vx::cMurmurHash3(bytes.data(), bytes.size(), s);
}
cuint128 M1(uint8_t t, uint64_t s) {
    return vx::cMurmurHash3(&t, 1, s);
}
cuint128 M8(uint64_t x, uint64_t s) {
    return vx::cMurmurHash3(&x, 8, s);
}

uint64_t hashedBitsOf(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

// The last seed is 16 below 2^64, so the offsets that the layout adds to a seed wrap around: s +
// 16 becomes 0 and s + 17 becomes 1.
const uint64_t seeds[] = {0, 1, 77, vx::cSymbolSeed, 0xFFFFFFFFFFFFFFF0ULL};

TEST(Hashing, FastHash64MatchesThePublishedAlgorithm) {
    unsigned char bytes[80];
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (unsigned char& b : bytes) {
        // A fixed xorshift sequence, so the bytes are the same on every run and a failure can be
        // repeated.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        b = (unsigned char)x;
    }
    // Two starts three bytes apart cannot both be aligned to 8 bytes, so unaligned input is
    // covered. The lengths run from 0 to 80, or to 77 from the second start, and so pass through
    // all eight tail sizes several times.
    for (uint64_t seed : seeds)
        for (size_t offset : {0, 3})
            for (size_t n = 0; n + offset <= sizeof bytes; ++n) {
                const uint64_t expected = referenceFasthash64(bytes + offset, n, seed);
                EXPECT_EQ(vx::detail::fastHash64(bytes + offset, n, seed), expected) << n;
                EXPECT_EQ(
                    vx::detail::fastHash64(cstr(reinterpret_cast<const char*>(bytes) + offset, n), seed),
                    expected)
                    << n;
            }
}

TEST(Hashing, WorkedValues) {
    // The transcription is itself held to a literal, so an error shared by it and the library
    // would still show. The integer 0 and both floating zeros must give one hash.
    EXPECT_EQ(referenceFasthash64("abc", 3, 0), 0xD1F267E04CE87BDFULL);
    EXPECT_EQ(cvar::hash(cvar("abc"), 0), 0xD1F267E04CE87BDFULL);
    EXPECT_EQ(cvar::hash(cvar(0), 0), 0x60682BC198151B4FULL);
    EXPECT_EQ(cvar::hash(cvar(0.0), 0), 0x60682BC198151B4FULL);
    EXPECT_EQ(cvar::hash(cvar(-0.0), 0), 0x60682BC198151B4FULL);
    // There are no 128-bit literals, so each constant is put together from a high and a low half.
    const cuint128 abc = (cuint128(0xB4963F3F3FAD7867ULL) << 64) | 0x3BA2744126CA2D52ULL;
    const cuint128 zero = (cuint128(0xA10EA8B22762995AULL) << 64) | 0xBB1575409CFB7DC6ULL;
    EXPECT_TRUE(cvar::hash128(cvar("abc"), 0) == abc);
    EXPECT_TRUE(cvar::hash128(cvar(0), 0) == zero);
    EXPECT_TRUE(cvar::hash128(cvar(-0.0), 0) == zero);
}

// Each kind's hash, built from the byte hashes as the layout says.
TEST(Hashing, LayoutOfEachKind) {
    // Only the address of this variable is used, by the pointer case.
    static int cell;
    auto [object, o] = scripted();
    // An object without a Hash method is hashed by the address of the object behind the value, not
    // by that of the value.
    const uint64_t address = reinterpret_cast<uintptr_t>(object.obj_);
    const std::string text = "a text of more than eight bytes";
    for (uint64_t s : seeds) {
        // Computed ahead because the map case needs it twice: as the key's hash and, added to s,
        // as the seed for the entry's value.
        const uint64_t ka = F("a", s + 12);
        // Ordered kinds give each position its own seed and combine with XOR: in [1, "a"] the 1 is
        // hashed with s + 10 and "a" with s + 11, so swapping them changes the result. Maps and
        // sets start from their size and add the entry hashes, all under the same seeds, so
        // iteration order cannot matter. A float with an integral value that fits int64 takes the
        // integer layout; 2^63 does not fit and is hashed by its bits under s + 6.
        const struct {
            const char* label;
            cvar value;
            uint64_t expected;
        } cases[] = {
            {"none", cvar::none(), F1(1, s + 1)},
            {"null", cvar(), F1(2, s + 2)},
            {"false", cvar(false), F1(3, s + 3)},
            {"true", cvar(true), F1(4, s + 4)},
            {"integer", cvar(-7), F8(uint64_t(-7), s + 5)},
            {"integral float", cvar(-7.0), F8(uint64_t(-7), s + 5)},
            {"float -2^63", cvar(-9223372036854775808.0), F8(uint64_t(1) << 63, s + 5)},
            {"float 2^63", cvar(9223372036854775808.0), F8(hashedBitsOf(9223372036854775808.0), s + 6)},
            {"fraction", cvar(2.5), F8(hashedBitsOf(2.5), s + 6)},
            {"infinity", cvar(HUGE_VAL), F8(hashedBitsOf(HUGE_VAL), s + 6)},
            {"NaN", cvar(fromBits(0xFFF8000000000001ULL)), F8(0x7FF8000000000000ULL, s + 6)},
            {"string", cvar(text.c_str()), F(text, s)},
            {"symbol", sym(text.c_str()), F(text, s)},
            {"empty string", cvar(""), F("", s)},
            {"vector", cvar{1, "a"},
             F1(9, s + 9) ^ cvar::hash(cvar(1), s + 10) ^ cvar::hash(cvar("a"), s + 11)},
            {"empty vector", cvar(cvar::vector_t()), F1(9, s + 9)},
            {"node", cvar(cvar::cfunc("fn", 1, 2)),
             F("fn", s + 10) ^ cvar::hash(cvar(1), s + 11) ^ cvar::hash(cvar(2), s + 12)},
            {"map", mapOf({{"a", 1}}), F8(1, s + 11) + (ka ^ cvar::hash(cvar(1), s + ka))},
            {"empty map", mapOf({}), F8(0, s + 11)},
            {"buffer", bytesOf("xyz"), F("xyz", s + 12)},
            {"packed", bytesOf("xyz", true), F("xyz", s + 13)},
            {"pointer", cvar::pointer(&cell), F8(reinterpret_cast<uintptr_t>(&cell), s + 15)},
            {"set", setOf({1}), F8(1, s + 16) + cvar::hash(cvar(1), s + 17)},
            {"object", object, F8(address, s + 17)},
        };
        for (const auto& c : cases)
            EXPECT_EQ(cvar::hash(c.value, s), c.expected) << c.label << " seed " << s;

        // The 128-bit hash: the same layout over MurmurHash3, with 128-bit XOR and ADD and the map
        // entry's value seed taken from the low half of the key hash.
        const cuint128 mk = M("a", s + 12);
        // The set here has two members, both hashed under s + 17, which shows that a member's seed
        // does not depend on its place.
        const struct {
            const char* label;
            cvar value;
            cuint128 expected;
        } wide[] = {
            {"null", cvar(), M1(2, s + 2)},
            {"true", cvar(true), M1(4, s + 4)},
            {"integer", cvar(-7), M8(uint64_t(-7), s + 5)},
            {"NaN", cvar(std::nan("")), M8(0x7FF8000000000000ULL, s + 6)},
            {"symbol", sym("abc"), M("abc", s)},
            {"vector", cvar{1, "a"},
             M1(9, s + 9) ^ cvar::hash128(cvar(1), s + 10) ^ cvar::hash128(cvar("a"), s + 11)},
            {"node", cvar(cvar::cfunc("fn", 1)), M("fn", s + 10) ^ cvar::hash128(cvar(1), s + 11)},
            {"map", mapOf({{"a", 1}}), M8(1, s + 11) + (mk ^ cvar::hash128(cvar(1), s + uint64_t(mk)))},
            {"buffer", bytesOf("xyz"), M("xyz", s + 12)},
            {"set", setOf({1, 2}),
             M8(2, s + 16) + cvar::hash128(cvar(1), s + 17) + cvar::hash128(cvar(2), s + 17)},
            {"object", object, M8(address, s + 17)},
        };
        for (const auto& c : wide)
            EXPECT_TRUE(cvar::hash128(c.value, s) == c.expected) << c.label << " seed " << s;
    }
}

// A map whose entries are held in another order: inserted backwards into more buckets.
cvar::map_t manyEntries(bool backwards) {
    cvar::map_t m;
    // The rehash precedes the inserts, so the entries go straight into the larger table.
    if (backwards) m.rehash(257);
    for (int i = 0; i < 40; ++i) {
        // Backwards, i = 0 inserts key39 and i = 39 inserts key0; the contents are the same either
        // way.
        const int k = backwards ? 39 - i : i;
        m.emplace(cstr("key") + std::to_string(k), cvar(k));
    }
    return m;
}

TEST(Hashing, AgreesWithEquality) {
    cvar five(5);
    const cvar::map_t forwards = manyEntries(false), backwards = manyEntries(true);
    // If both maps began with the same key, the pair below could pass without showing that the
    // hash ignores order.
    ASSERT_NE(forwards.begin()->first, backwards.begin()->first) << "the two maps should hold another order";
    cvar::set_t bigSet, bigSetBackwards;
    bigSetBackwards.rehash(101);
    for (int i = 0; i < 30; ++i) {
        bigSet.insert(cvar(i));
        // The members go in as floats and in reverse, 29.0 first, so this pair tests number
        // equality inside a set along with order.
        bigSetBackwards.insert(cvar(double(29 - i)));
    }
    // For alike pairs both equality and equal hashes are required at all seeds. For the others
    // only the hashes are compared. That they differ holds for these chosen values and is no
    // general promise, since unequal values may collide.
    const struct {
        const char* label;
        cvar a;
        cvar b;
        bool alike;
    } pairs[] = {
        {"3 3.0", cvar(3), cvar(3.0), true},
        {"0 -0.0", cvar(0), cvar(-0.0), true},
        {"min int -2^63", cvar(std::numeric_limits<int64_t>::min()), cvar(-9223372036854775808.0), true},
        {"NaNs", cvar(std::nan("")), cvar(fromBits(0x7FF0000000000001ULL)), true},
        {"string symbol", cvar("abc"), sym("abc"), true},
        {"reference", cvar::reference(five), cvar(5), true},
        {"maps in other order", cvar(forwards), cvar(backwards), true},
        {"{a: 1} {a: 1.0}", mapOf({{"a", 1}}), mapOf({{"a", cvar(1.0)}}), true},
        {"sets in other order", cvar(bigSet), cvar(bigSetBackwards), true},
        {"{1} {1.0}", setOf({1}), setOf({cvar(1.0)}), true},
        {"f(1) f(1.0)", cvar(cvar::cfunc("f", 1)), cvar(cvar::cfunc("f", cvar(1.0))), true},
        {"3.5 3", cvar(3.5), cvar(3), false},
        {"max int 2^63", cvar(std::numeric_limits<int64_t>::max()), cvar(9223372036854775808.0), false},
        {"NaN infinity", cvar(std::nan("")), cvar(HUGE_VAL), false},
        {"string node", cvar("abc"), cvar(cvar::cfunc("abc")), false},
        {"[1, 2] [2, 1]", cvar{1, 2}, cvar{2, 1}, false},
        {"f(1, 2) f(2, 1)", cvar(cvar::cfunc("f", 1, 2)), cvar(cvar::cfunc("f", 2, 1)), false},
        {"false true", cvar(false), cvar(true), false},
        {"false 0", cvar(false), cvar(0), false},
        {"true 1", cvar(true), cvar(1), false},
        {"none null", cvar::none(), cvar(), false},
        {"buffer packed", bytesOf("ab"), bytesOf("ab", true), false},
        {"{a: 1} {b: 1}", mapOf({{"a", 1}}), mapOf({{"b", 1}}), false},
    };
    for (const auto& p : pairs) {
        if (p.alike) {
            EXPECT_TRUE(p.a == p.b) << p.label;
        }
        for (uint64_t s : seeds) {
            EXPECT_EQ(cvar::hash(p.a, s) == cvar::hash(p.b, s), p.alike) << p.label << " seed " << s;
            EXPECT_EQ(cvar::hash128(p.a, s) == cvar::hash128(p.b, s), p.alike) << p.label << " seed " << s;
        }
    }
}

TEST(Hashing, SetHasherUsesTheSymbolSeed) {
    const cvar v = cvar{1, "x"};
    // The negative number is widened to int64 first and then converted, which gives 2^64 -
    // 2191907.
    EXPECT_EQ(cvar::cset_hash()(v), cvar::hash(v, uint64_t(int64_t(-2191907))));
    EXPECT_EQ(cvar::cset_hash()(cvar(1)), cvar::cset_hash()(cvar(1.0)));
}

TEST(Hashing, ObjectsByIdentity) {
    auto [a, oa] = scripted();
    auto [b, ob] = scripted();
    const cvar sameObject(a);
    EXPECT_EQ(cvar::hash(a, 3), cvar::hash(sameObject, 3));
    EXPECT_TRUE(cvar::hash128(a, 3) == cvar::hash128(sameObject, 3));
    EXPECT_NE(cvar::hash(a, 3), cvar::hash(b, 3));
    // The hashes above have already put questions to this object, so the record is emptied to see
    // one call alone.
    oa->hasAsked.clear();
    EXPECT_EQ(cvar::hash(a, 0), F8(reinterpret_cast<uintptr_t>(a.obj_), 17));
    // Hash is asked about first and EQ second. With neither offered, the hasher falls back to the
    // address, here under seed 0 + 17, and calls no method.
    EXPECT_EQ(oa->hasAsked, (std::vector<std::string>{"Hash", "EQ"}));
    EXPECT_TRUE(oa->calls.empty());
    // One count for a and one for sameObject, so hashing has left no extra reference behind.
    EXPECT_EQ(a.obj_->count_.load(), 2u);
}

TEST(Hashing, ObjectsByTheirHashMethod) {
    auto [seven, o] = scripted();
    // The object's hash becomes the hash of the value it returns, under the caller's own seed, so
    // it equals that of a plain 7.
    o->on("Hash", cvar(7));
    for (uint64_t s : seeds) {
        EXPECT_EQ(cvar::hash(seven, s), cvar::hash(cvar(7), s));
        EXPECT_TRUE(cvar::hash128(seven, s) == cvar::hash128(cvar(7), s));
    }
    // The same holds for an element of a vector, and 7.0 hashes like 7.
    EXPECT_EQ(cvar::hash(cvar{seven}, 0), cvar::hash(cvar{7.0}, 0));
    EXPECT_GE(o->countDuringCall, 2u);

    auto [inner, i] = scripted();
    // Static storage lets the lambdas below use this variable without capturing it.
    static cvar held;
    held = inner;
    auto [returnsObject, r] = scripted();
    r->on("Hash", [](const cvar::cfunc&) { return cvar::reference(held); });
    auto [returnsObjectItself, ri] = scripted();
    ri->on("Hash", [](const cvar::cfunc&) { return held; });
    auto [customEquality, c] = scripted();
    // An object that defines its own equality may equal another at a different address, so hashing
    // by address would break the rule that equal values hash alike. The hasher refuses it instead.
    c->on("EQ", cvar(true));
    auto [failing, f] = scripted();
    f->on("Hash", [](const cvar::cfunc&) -> cvar { throw std::runtime_error("no hash today"); });
    const struct {
        // Held by reference so that the table adds nothing to the object's count, which is
        // expected to be 1 below.
        const cvar& value;
        const char* message;
    } failures[] = {
        {returnsObject, "Hash must return a value, not an object"},
        {returnsObjectItself, "Hash must return a value, not an object"},
        {customEquality, "objects with custom equality must implement Hash"},
        {failing, nullptr},
    };
    for (const auto& e : failures) {
        // The second round uses the 128-bit hash and wraps the value in a vector, so the error
        // also has to pass out through an enclosing hash.
        for (int wide = 0; wide < 2; ++wide) {
            try {
                if (wide)
                    (void)cvar::hash128(cvar{1, e.value}, 0);
                else
                    (void)cvar::hash(e.value, 0);
                ADD_FAILURE() << "no error";
            } catch (const vx::CError& error) {
                // A null message means that only the type is checked: the std::runtime_error
                // thrown inside Hash must arrive as a vx::CError.
                if (e.message) {
                    EXPECT_STREQ(error.what(), e.message);
                }
            }
        }
        EXPECT_EQ(e.value.obj_->count_.load(), 1u) << "released on the error path";
    }
    EXPECT_TRUE(c->calls.empty()) << "EQ is only asked about, never called";
    // The static would otherwise keep the inner object alive after the test.
    held = cvar();
}

TEST(Hashing, BufferViewsRefuse) {
    vx::CBuffer source(4);
    // The view is built on source, so source is declared first and outlives it.
    const cvar view(vx::CBuffer(source, 2));
    for (uint64_t s : {0, 9}) {
        try {
            (void)cvar::hash(view, s);
            ADD_FAILURE() << "no error";
        } catch (const vx::CError& e) {
            EXPECT_STREQ(e.what(), "operation requires an owning buffer");
        }
        EXPECT_THROW((void)cvar::hash128(view, s), vx::CError);
    }
}

} // namespace
