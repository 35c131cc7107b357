// Decoding bytes from outside within bounds of memory and time: headers whose counts claim the rest of
// the input at every level, a small packed value of them, and members crafted to share one bucket of
// the decoded hash table. Each decoding runs in a child process under a memory bound and a deadline.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/Child.h"
#include "support/MemoryLimit.h"
#include "vx/cvar.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// The inputs are a few hundred KiB to 8 MiB; the decoder may use a small multiple of that, and the
// code before the bounds used from hundreds of MiB to tens of GiB.
constexpr uint64_t kDecodeBound = uint64_t(64) << 20;
// Against hangs only: a refused input ends at once, the quadratic decoding took seconds.
constexpr unsigned kDecodeDeadlineSeconds = 120;
constexpr uint64_t kNestedInput = uint64_t(1) << 20;
constexpr unsigned kReadLevels = cvar::CReadDepth_::limit;
constexpr uint64_t kCraftedMembers = 60000;

const char* const kNestingError = "serialized value nesting exceeds 256 levels";

void appendLE(Bytes& b, uint64_t n, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
        b.push_back(uint8_t(n >> (8 * i)));
}

CBuffer inputBuffer(const Bytes& bytes) {
    CBuffer in;
    in.write(bytes.data(), bytes.size());
    in.seek(0);
    return in;
}

// What decoding `bytes` ends in, run in a child under the memory bound and the deadline.
test::ChildReport decodeBounded(const Bytes& bytes) {
    return test::runInChildWithReport(kDecodeDeadlineSeconds, [&] {
        test::limitMemory(kDecodeBound);
        return test::outcomeOf([&] {
            CBuffer in = inputBuffer(bytes);
            cvar v;
            v.restore_(in);
        });
    });
}

// ---------------------------------------------------------------- counts that claim the whole input

// One level of a container: the bytes before its 64-bit count, the bytes after it, and the fewest
// bytes an element takes (the count claims every remaining byte the reader's check lets it).
struct Level {
    const char* kind;
    Bytes beforeCount;
    Bytes afterCount;
    unsigned unit;
};
const Level kLevelForms[] = {
    {"vector", {cvar::Vector}, {}, 1},
    {"set", {cvar::Set}, {}, 1},
    {"node arguments", {220 /* node with an empty name */, cvar::Vector}, {}, 1},
    {"map", {cvar::Map}, {0 /* the entry's empty key */}, 2},
};

// `levels` nested headers, each claiming all bytes after it, zero-padded to `total` bytes.
Bytes nestedHeaders(const Level& level, uint64_t total) {
    Bytes b;
    b.reserve(total);
    for (unsigned i = 0; i < kReadLevels; ++i) {
        b.insert(b.end(), level.beforeCount.begin(), level.beforeCount.end());
        const uint64_t after = total - (b.size() + 8);
        appendLE(b, after / level.unit, 8);
        b.insert(b.end(), level.afterCount.begin(), level.afterCount.end());
    }
    b.resize(total, 0);
    return b;
}

TEST(UntrustedInput, NestedCountsReserveOnlyWhatTheInputBacks) {
    for (const Level& level : kLevelForms) {
        SCOPED_TRACE(level.kind);
        const test::ChildReport report = decodeBounded(nestedHeaders(level, kNestedInput));
        EXPECT_EQ(report.ending(), "exit 0");
        EXPECT_EQ(report.text, kNestingError);
    }
}

TEST(UntrustedInput, HonestLargeContainersStillDecode) {
    // A vector of a million one-byte integers inside a map inside a set: every count is backed.
    Bytes b{cvar::Set};
    appendLE(b, 1, 8);
    b.insert(b.end(), {187, 1, 'v', cvar::Vector});
    appendLE(b, 1000000, 8);
    b.resize(b.size() + 1000000, 20);
    const test::ChildReport report = test::runInChildWithReport(kDecodeDeadlineSeconds, [&] {
        test::limitMemory(kDecodeBound);
        std::string size;
        const std::string outcome = test::outcomeOf([&] {
            CBuffer in = inputBuffer(b);
            cvar v;
            v.restore_(in);
            size = std::to_string(v.asSet().begin()->asMap().at("v").asVector().size());
        });
        return outcome + " " + size;
    });
    EXPECT_EQ(report.ending(), "exit 0");
    EXPECT_EQ(report.text, "no error 1000000");
}

// A packed value whose inflated encoding is nested vector headers over zeros: small packed, far inside
// the inflate limit, and each level's count claims the whole inflated rest.
TEST(UntrustedInput, PackedNestedCountsStayWithinTheInflatedSize) {
    const Bytes inflated = nestedHeaders(kLevelForms[0], uint64_t(8) << 20);
    uLongf length = compressBound(uLong(inflated.size()));
    Bytes compressed(length);
    ASSERT_EQ(compress2(compressed.data(), &length, inflated.data(), uLong(inflated.size()), 9), Z_OK);
    compressed.resize(length);
    Bytes packedBytes;
    appendLE(packedBytes, compressed.size(), 8);
    packedBytes.insert(packedBytes.end(), compressed.begin(), compressed.end());
    ASSERT_LT(packedBytes.size(), 16384u);

    const test::ChildReport report = test::runInChildWithReport(kDecodeDeadlineSeconds, [&] {
        cvar packed = cvar::packed(inputBuffer(packedBytes));
        test::limitMemory(kDecodeBound);
        return test::outcomeOf([&] { packed.unpack(); });
    });
    EXPECT_EQ(report.ending(), "exit 0");
    EXPECT_EQ(report.text, kNestingError);
}

// ---------------------------------------------------------------- members crafted to collide

// fasthash64 and the standard library's string hash (MurmurHash2 64A) are built from bijections of
// 64-bit words, so for 8-byte inputs they run backwards: any hash can be given a member.
uint64_t inverseOf(uint64_t odd) {
    uint64_t x = odd; // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 6; ++i)
        x *= 2 - odd * x;
    return x;
}

uint64_t undoXorShift(uint64_t y, unsigned shift) {
    uint64_t x = y;
    for (unsigned done = shift; done < 64; done += shift)
        x = y ^ (x >> shift);
    return x;
}

constexpr uint64_t kFastMixFactor = 0x2127599bf4325c37ULL;
constexpr uint64_t kFastFactor = 0x880355f21e6d1965ULL;

uint64_t undoFastMix(uint64_t h) {
    return undoXorShift(undoXorShift(h, 47) * inverseOf(kFastMixFactor), 23);
}

// The integer whose set hash (fasthash64 of its 8 bytes, with the integer seed) is `hash`.
int64_t integerWithSetHash(uint64_t hash) {
    const uint64_t seed = cSymbolSeed + cvar::Integer;
    const uint64_t mixed = (undoFastMix(hash) * inverseOf(kFastFactor)) ^ (seed ^ (8 * kFastFactor));
    return int64_t(undoFastMix(mixed));
}

constexpr uint64_t kMurmurFactor = 0xc6a4a7935bd1e995ULL;
constexpr uint64_t kMurmurSeed = 0xc70f6907ULL; // libstdc++'s std::hash of strings

// The 8-byte key whose std::hash is `hash`.
cstr keyWithHash(uint64_t hash) {
    const uint64_t inverse = inverseOf(kMurmurFactor);
    const uint64_t loop = undoXorShift(undoXorShift(hash, 47) * inverse, 47) * inverse;
    const uint64_t block = undoXorShift((loop ^ (kMurmurSeed ^ (8 * kMurmurFactor))) * inverse, 47) * inverse;
    cstr key(8, '\0');
    std::memcpy(key.data(), &block, 8);
    return key;
}

// Hashes that all fall into bucket 0 of a table reserved for `count` members, as the decoder reserves
// for an honest count.
template <class Table> std::vector<uint64_t> bucketZeroHashes(uint64_t count) {
    Table probe;
    probe.reserve(count);
    std::vector<uint64_t> hashes;
    for (uint64_t k = 1; k <= count; ++k)
        hashes.push_back(k * probe.bucket_count());
    return hashes;
}

std::vector<int64_t> collidingIntegers(uint64_t count) {
    std::vector<int64_t> members;
    for (const uint64_t hash : bucketZeroHashes<cvar::set_t>(count))
        members.push_back(integerWithSetHash(hash));
    return members;
}

std::vector<cstr> collidingKeys(uint64_t count) {
    std::vector<cstr> keys;
    for (const uint64_t hash : bucketZeroHashes<cvar::map_t>(count))
        keys.push_back(keyWithHash(hash));
    return keys;
}

Bytes packedSetOf(const std::vector<int64_t>& members) {
    Bytes b{cvar::Set};
    appendLE(b, members.size(), 8);
    for (const int64_t m : members) {
        b.push_back(cvar::Integer);
        appendLE(b, uint64_t(m), 8);
    }
    return b;
}

Bytes packedMapOf(const std::vector<cstr>& keys) {
    Bytes b{cvar::Map};
    appendLE(b, keys.size(), 8);
    for (const cstr& key : keys) {
        b.push_back(uint8_t(key.size()));
        b.insert(b.end(), key.begin(), key.end());
        b.push_back(20); // the integer 0
    }
    return b;
}

TEST(UntrustedInput, CraftedMembersCollide) {
    // The fixtures below are what they claim: members in one bucket, distinct and of full hash.
    const std::vector<int64_t> members = collidingIntegers(kCraftedMembers);
    cvar::set_t probeSet;
    probeSet.reserve(kCraftedMembers);
    for (const int64_t m : {members.front(), members[kCraftedMembers / 2], members.back()})
        EXPECT_EQ(probeSet.bucket(cvar(m)), 0u);
    EXPECT_EQ(cvar::cset_hash{}(cvar(members[6])), 7 * probeSet.bucket_count());
    const std::vector<cstr> keys = collidingKeys(kCraftedMembers);
    cvar::map_t probeMap;
    probeMap.reserve(kCraftedMembers);
    for (const cstr& key : {keys.front(), keys[kCraftedMembers / 2], keys.back()})
        EXPECT_EQ(probeMap.bucket(key), 0u);
    EXPECT_EQ(std::hash<cstr>{}(keys[6]), 7 * probeMap.bucket_count());
}

TEST(UntrustedInput, CollidingSetMembersAreRefused) {
    const test::ChildReport report = decodeBounded(packedSetOf(collidingIntegers(kCraftedMembers)));
    EXPECT_EQ(report.ending(), "exit 0");
    EXPECT_EQ(report.text, "too many colliding keys");
}

TEST(UntrustedInput, CollidingMapKeysAreRefused) {
    const test::ChildReport report = decodeBounded(packedMapOf(collidingKeys(kCraftedMembers)));
    EXPECT_EQ(report.ending(), "exit 0");
    EXPECT_EQ(report.text, "too many colliding keys");
}

// `total` set members, `colliding` of them in bucket 0 of the decoded table and the rest elsewhere.
std::vector<int64_t> membersWithChain(uint64_t total, uint64_t colliding) {
    std::vector<int64_t> members = collidingIntegers(total);
    members.resize(colliding);
    cvar::set_t probe;
    probe.reserve(total);
    for (int64_t i = 0; members.size() < total; ++i)
        if (probe.bucket(cvar(i)) != 0) members.push_back(i);
    return members;
}

TEST(UntrustedInput, ChainsUpToTheLimitAndOrdinaryMembersDecode) {
    EXPECT_EQ(decodeBounded(packedSetOf(membersWithChain(2000, detail::cMaxCollidingKeys))).text, "no error");
    EXPECT_EQ(decodeBounded(packedSetOf(membersWithChain(2000, detail::cMaxCollidingKeys + 1))).text,
              "too many colliding keys");

    std::vector<int64_t> ordinary;
    std::vector<cstr> ordinaryKeys;
    for (uint64_t i = 0; i < kCraftedMembers; ++i) {
        ordinary.push_back(int64_t(i * 1000003));
        ordinaryKeys.push_back(cstr("key" + std::to_string(i)));
    }
    EXPECT_EQ(decodeBounded(packedSetOf(ordinary)).text, "no error");
    EXPECT_EQ(decodeBounded(packedMapOf(ordinaryKeys)).text, "no error");
}

TEST(UntrustedInput, ValuesBuiltInCodeAreNotChecked) {
    const std::vector<int64_t> members = collidingIntegers(200);
    cvar::set_t built;
    built.reserve(200); // all of them in one bucket here too
    for (const int64_t m : members)
        built.insert(cvar(m));
    const cvar set(std::move(built));
    EXPECT_EQ(set.asSet().size(), 200u);
    // The same members read back from their encoding are refused.
    CBuffer out;
    set.store_<1, unsigned long>(out, set.h_);
    out.seek(0);
    cvar back;
    EXPECT_EQ(test::outcomeOf([&] { back.restore_(out); }), "too many colliding keys");
}

} // namespace
} // namespace vx
