// Packed values and archive files: layout, round trips, refusals, hostile layouts, atomic saves.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "support/ErrorOf.h"
#include "support/PointerPlacements.h"
#include "support/TempDir.h"
#include "vx/cvar.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// Returns a copy, so a snapshot taken before an operation can be compared with the buffer
// afterwards.
Bytes bytesOf(const CBuffer& b) {
    const uint8_t* p = b.data();
    return Bytes(p, p + b.size());
}

// Writing leaves the cursor behind the last byte, and unpacking reads from the cursor; without the
// seek the reader would find nothing.
CBuffer packedBuffer(const Bytes& bytes) {
    CBuffer b;
    b.write(bytes.data(), bytes.size());
    b.seek(0);
    return b;
}

// memcpy is used because the words may lie at unaligned offsets such as 18. It reads in host byte
// order, and the caller must make sure that eight bytes are there from `at` on.
uint64_t word64(const Bytes& b, size_t at) {
    uint64_t w = 0;
    std::memcpy(&w, b.data() + at, 8);
    return w;
}

// Writes the lowest byte first whatever the host order: 1000 is 0x3E8 and becomes E8 03 followed
// by six zero bytes.
void append64(Bytes& b, uint64_t w) {
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(w >> (8 * i)));
}

// The top bit of a length word marks a child record, and the other 63 bits hold its length:
// kChildBit | 10 announces a child of ten bytes. The main record has the bit clear.
constexpr uint64_t kChildBit = uint64_t(1) << 63;

CBuffer payload(const std::string& s) {
    CBuffer b;
    b.write(s.data(), s.size());
    return b;
}

// Holds exactly one buffer, so its packed form has one child record before the main record. Each
// call builds a fresh map, which lets tests compare a changed value with a new one.
cvar sampleMap() {
    return cvar(cvar::map_t{
        {cstr("name"), cvar("table")},
        {cstr("rows"), cvar({cvar(1), cvar(2), cvar(cvar::cfunc("f", 3))})},
        {cstr("blob"), cvar(payload("0123456789"))},
    });
}

// A zlib stream of one fixed-Huffman block: one literal byte, then `matches` copies of 258 bytes at
// distance 1. It inflates to 1 + 258 * matches bytes of 'a'; without `checksum` the trailer is zero.
Bytes zlibBomb(uint64_t matches, bool checksum) {
    Bytes out = {0x78, 0x01};
    uint32_t acc = 0;
    int count = 0;
    // Fills each byte from its lowest bit upwards and emits it once eight bits are collected. The
    // first two calls add 1, then 1 and 0, so the partial byte holds 3.
    auto bits = [&](uint32_t value, int n) {
        for (int i = 0; i < n; ++i) {
            acc |= ((value >> i) & 1u) << count;
            if (++count == 8) {
                out.push_back(uint8_t(acc));
                acc = 0;
                count = 0;
            }
        }
    };
    auto code = [&](uint32_t c, int n) { // Huffman codes go most significant bit first
        for (int i = n - 1; i >= 0; --i)
            bits((c >> i) & 1u, 1);
    };
    bits(1, 1); // last block
    bits(1, 2); // fixed codes
    // 'a' is 0x61, so the literal code is 0x91, sent as the bits 10010001.
    code(0x30 + 'a', 8);
    for (uint64_t i = 0; i < matches; ++i) {
        // Each match costs 8 + 5 = 13 bits and yields 258 bytes, an expansion of about 159 to 1,
        // which is what makes a small input inflate to a huge one.
        code(0xC5, 8); // length 258
        code(0, 5);    // distance 1
    }
    code(0, 7); // end of block
    // Pads the last partial byte with zero bits; without this the end of the block code could be
    // lost.
    if (count) out.push_back(uint8_t(acc));
    uint32_t a = 1, b = 0;
    // Computes the Adler-32 over the inflated bytes without building them. The loop is skipped
    // when no checksum is wanted, which saves the bomb test from walking through its whole output.
    for (uint64_t i = 0; checksum && i < 1 + 258 * matches; ++i) {
        a = (a + 'a') % 65521;
        b = (b + a) % 65521;
    }
    const uint32_t adler = checksum ? (b << 16 | a) : 0;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(adler >> shift));
    return out;
}

// ---------------------------------------------------------------- pack and unpack

TEST(PackingTest, PackedIntegerIsOneMainRecord) {
    cvar v(5);
    v.pack(-1);
    ASSERT_TRUE(v.isPacked());
    const Bytes b = bytesOf(v.asBuffer());
    // The smallest possible size: eight bytes of length word, then two bytes of zlib header and
    // four of trailer. The fixed indexes below rely on it.
    ASSERT_GE(b.size(), 8u + 6u);
    const uint64_t length = word64(b, 0);
    EXPECT_EQ(length & kChildBit, 0u);
    // The length word covers the rest of the buffer exactly, so nothing follows the main record.
    EXPECT_EQ(b.size(), 8 + length);
    // zlib header: deflate with a 32 KiB window, check bits valid, no dictionary.
    EXPECT_EQ(b[8], 0x78);
    EXPECT_EQ((b[8] * 256 + b[9]) % 31, 0);
    EXPECT_EQ(b[9] & 0x20, 0);
    // Adler-32 of the single byte 25, big-endian: a = 26, b = 26.
    EXPECT_EQ(Bytes(b.end() - 4, b.end()), (Bytes{0, 26, 0, 26}));
    // The cursor has to be at the start because unpack reads from it.
    EXPECT_EQ(v.asBuffer().position(), 0u);
    v.unpack();
    EXPECT_EQ(v, cvar(5));
}

TEST(PackingTest, MapWithBufferRoundTrip) {
    const cvar original = sampleMap();
    cvar v = original;
    v.pack(6);
    ASSERT_TRUE(v.isPacked());
    const Bytes b = bytesOf(v.asBuffer());
    // One child record with the buffer's bytes, then the main record.
    EXPECT_EQ(word64(b, 0), kChildBit | 10);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 18), "0123456789");
    // The child takes 8 + 10 = 18 bytes, so the main length word starts at 18 and its stream at
    // 26. The child's bytes are readable as they stand: only the main record is compressed.
    const uint64_t length = word64(b, 18);
    EXPECT_EQ(length & kChildBit, 0u);
    EXPECT_EQ(b.size(), 26 + length);
    v.unpack();
    EXPECT_EQ(v, original);
}

TEST(PackingTest, EveryLevelRoundTrips) {
    // The 5000 equal characters give the levels something to squeeze, and the map brings in a
    // child record at the same time.
    const cvar original = cvar({sampleMap(), cvar(cstr(std::string(5000, 'r')))});
    for (int level = -1; level <= 9; ++level) {
        cvar v = original;
        v.pack(level);
        v.unpack();
        EXPECT_EQ(v, original) << level;
    }
    // Level 0 stores: the compressed record is longer than the repetitive text it holds.
    cvar stored = original, squeezed = original;
    stored.pack(0);
    squeezed.pack(9);
    // The two bounds show that the level really reaches the compressor: at level 0 the text is
    // stored whole, at level 9 it shrinks below a tenth of its size.
    EXPECT_GT(stored.asBuffer().size(), 5000u);
    EXPECT_LT(squeezed.asBuffer().size(), 500u);
}

TEST(PackingTest, PackedValuesStayAsTheyAre) {
    cvar v(7);
    v.pack(1);
    // The address is kept along with the bytes, since packing again at another level must leave
    // the very same buffer in place and not build an equal one.
    const CBuffer* before = &v.asBuffer();
    const Bytes bytes = bytesOf(*before);
    v.pack(9);
    EXPECT_EQ(&v.asBuffer(), before);
    EXPECT_EQ(bytesOf(v.asBuffer()), bytes);
}

TEST(PackingTest, Refusals) {
    cvar buffer(payload("x"));
    EXPECT_EQ(errorOf([&] { buffer.pack(-1); }), "attempt to pack buffer");
    EXPECT_TRUE(buffer.isBuffer());
    cvar text("text");
    EXPECT_EQ(errorOf([&] { text.unpack(); }), "attempt to unpack invalid type");
    EXPECT_EQ(text, cvar("text"));
    cvar number(1);
    // 10 and -2 lie just outside the accepted levels -1 to 9, so both ends of the range are pinned
    // down.
    EXPECT_EQ(errorOf([&] { number.pack(10); }), "invalid compression level: 10");
    EXPECT_EQ(errorOf([&] { number.pack(-2); }), "invalid compression level: -2");
    EXPECT_EQ(number, cvar(1));
}

TEST(PackingTest, ThroughAReference) {
    cvar target = sampleMap();
    cvar ref = cvar::reference(target);
    ref.pack(-1);
    EXPECT_TRUE(ref.isReference());
    // Packing through the reference changes the target, while the reference itself remains one;
    // isPacked on it looks through to the target.
    EXPECT_EQ(target.tag(), cvar::Packed);
    EXPECT_TRUE(ref.isPacked());
    ref.unpack();
    EXPECT_TRUE(ref.isReference());
    EXPECT_EQ(target, sampleMap());
}

// A minimal object whose only use here is to be a value that cannot be serialized.
class SilentObject : public cvar::CObject {
public:
    cvar call(const cvar::cfunc&) override { return cvar(); }
    bool has(const cvar::cfunc&) override { return false; }
};

TEST(PackingTest, FailedPackLeavesTheValue) {
    // The object comes after a value that can be encoded, so the refusal may arrive with work
    // already begun; the vector and both elements must still be there afterwards.
    cvar withObject = cvar({cvar(1), cvar(new SilentObject)});
    EXPECT_EQ(errorOf([&] { withObject.pack(-1); }), "object values cannot be serialized");
    ASSERT_TRUE(withObject.isVector());
    EXPECT_EQ(withObject[size_t(0)], cvar(1));
    EXPECT_TRUE(withObject[1].isObject());

    CBuffer owner = payload("viewed bytes");
    // The view lies inside a map and refers to `owner`, which therefore has to stay in scope.
    cvar withView = cvar(cvar::map_t{{cstr("v"), cvar(CBuffer(owner, 2))}});
    EXPECT_EQ(errorOf([&] { withView.pack(-1); }), "operation requires an owning buffer");
    EXPECT_TRUE(withView.isMap());
}

TEST(PackingTest, UnpacksFromTheCursor) {
    cvar inner = sampleMap();
    inner.pack(-1);
    // Three bytes that belong to no record. Reading from the start instead of the cursor would
    // take them as part of the first length word.
    Bytes prefixed = {0xEE, 0xEE, 0xEE};
    const Bytes packed = bytesOf(inner.asBuffer());
    prefixed.insert(prefixed.end(), packed.begin(), packed.end());
    CBuffer b = packedBuffer(prefixed);
    b.seek(3);
    cvar v = cvar::packed(std::move(b));
    // The move keeps the cursor at 3.
    ASSERT_EQ(v.asBuffer().position(), 3u);
    v.unpack();
    EXPECT_EQ(v, sampleMap());
}

// ---------------------------------------------------------------- hostile packed layouts

std::string restoreError(const Bytes& layout) {
    return errorOf([&] {
        CBuffer b = packedBuffer(layout);
        cvar::restorePacked_(b);
    });
}

// Puts a matching length word before the stream and does not look at the stream itself, so damaged
// streams can be wrapped with correct framing.
Bytes mainRecord(const Bytes& stream) {
    Bytes b;
    append64(b, stream.size());
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

// Takes the value by copy because pack works in place; the caller's value stays unpacked.
Bytes packedBytesOf(cvar v) {
    v.pack(-1);
    return bytesOf(v.asBuffer());
}

TEST(PackingTest, HostileLayoutsAreRefused) {
    const Bytes good = packedBytesOf(cvar({cvar(1), cvar("two")}));
    Bytes childTooLong;
    // Announces 1000 bytes but supplies one, so the length has to be checked against what is left
    // before it is used.
    append64(childTooLong, kChildBit | 1000);
    childTooLong.push_back(1);
    Bytes childSizeMax;
    // All bits set means a child of 2^63 - 1 bytes. Adding that to a position in signed 64-bit
    // arithmetic would overflow, so the bounds check must not be fooled by the sum.
    append64(childSizeMax, ~uint64_t(0));
    Bytes mainTooLong;
    append64(mainTooLong, 1000);
    mainTooLong.push_back(0x78);
    Bytes badTrailer = good;
    // Flips the last checksum byte; the compressed data before it stays intact, so only the
    // trailer check can notice.
    badTrailer.back() ^= 0xff;
    Bytes badHeader = good;
    badHeader[8] = 0x12;
    // Drops the old length word and the four trailer bytes, then frames the rest anew, so the
    // length is right and only the trailer is missing.
    Bytes cut = mainRecord(Bytes(good.begin() + 8, good.end() - 4));
    // A valid stream whose encoding names child 0, with no child record.
    const Bytes childless = packedBytesOf(cvar({cvar(payload("data"))}));
    // The child "data" occupies 8 + 4 = 12 bytes. Skipping them leaves a sound main record whose
    // reference to child 0 leads nowhere.
    const Bytes namesChild(childless.begin() + 12, childless.end());

    struct Case {
        const char* what;
        Bytes layout;
        // Null stands for a zlib failure, where only the start of the message is compared because
        // the rest depends on the number zlib reports.
        const char* error;
    } cases[] = {
        {"empty", {}, "truncated buffer"},
        {"short length word", {1, 0, 0}, "truncated buffer"},
        {"only child records", Bytes(childless.begin(), childless.begin() + 12), "truncated buffer"},
        {"child longer than the input", childTooLong, "truncated buffer"},
        {"child of 2^63 - 1 bytes", childSizeMax, "truncated buffer"},
        {"main record longer than the input", mainTooLong, "truncated buffer"},
        {"child named without a record", namesChild, "invalid child buffer id"},
        {"damaged trailer", badTrailer, nullptr},
        {"damaged header", badHeader, nullptr},
        {"stream cut before its trailer", cut, nullptr},
        {"no zlib stream at all", mainRecord({1, 2, 3, 4, 5}), nullptr},
    };
    for (const Case& c : cases) {
        const std::string error = restoreError(c.layout);
        if (c.error)
            EXPECT_EQ(error, c.error) << c.what;
        else
            EXPECT_EQ(error.rfind("invalid packed value: zlib error ", 0), 0u) << c.what << ": " << error;
    }
    // The unchanged layout must restore, which shows that the refusals above come from the edits
    // and not from the starting bytes.
    EXPECT_EQ(restoreError(good), "<no error>");
}

// A zlib stream of one stored block holding `data` (at most 65535 bytes).
Bytes storedZlib(const Bytes& data) {
    Bytes out = {0x78, 0x01, 0x01};
    const uint16_t length = uint16_t(data.size());
    // The length is followed by its complement, both low byte first: one byte of data gives 01 00
    // FE FF. A size above 65535 would be cut by the 16-bit type.
    for (uint16_t half : {length, uint16_t(~length)}) {
        out.push_back(uint8_t(half));
        out.push_back(uint8_t(half >> 8));
    }
    out.insert(out.end(), data.begin(), data.end());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t((b << 16 | a) >> shift));
    return out;
}

TEST(PackingTest, PackedPointersAreOutsideInput) {
    int target = 0;
    Bytes pointer = {15};
    // The address belongs to a live variable, so the refusal cannot be put down to a bad address:
    // pointers are turned away as a kind.
    append64(pointer, uint64_t(reinterpret_cast<uintptr_t>(&target)));
    // The same wrapping with a plain integer restores, so the refusal in the next check is due to
    // the pointer and not to the hand-made stream.
    EXPECT_EQ(restoreError(mainRecord(storedZlib({25}))), "<no error>");
    EXPECT_EQ(restoreError(mainRecord(storedZlib(pointer))), "pointer values cannot be deserialized");
}

TEST(PackingTest, PointersAnywhereAreRefusedBeforePackingOrSaving) {
    test::TempDir dir;
    const cstr path = dir.file("meta.cvar");
    // Puts a known archive at the path first, so a refused save that touched the file would show
    // up as a difference.
    cvar("kept").save(path, -1);
    const std::string kept = test::readFile(path);
    int target = 0;
    test::PointerPlacements placements(&target);
    for (const auto& c : placements.cases()) {
        SCOPED_TRACE(c.where);
        // A copy, because pack works in place and `c.value` is needed afterwards to check that the
        // refusal changed neither tag nor content.
        cvar value = c.value;
        EXPECT_EQ(errorOf([&] { value.pack(-1); }), test::kPointerRefused);
        EXPECT_EQ(value.tag(), c.value.tag());
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(errorOf([&] { c.value.save(path, -1); }), test::kPointerRefused);
        // Wraps the placement in one more map, so the search for pointers also has to go a level
        // deeper than the case itself.
        EXPECT_EQ(errorOf([&] {
                      cvar(cvar::map_t{{cstr("inside"), c.value}}).save(path, -1);
                  }),
                  test::kPointerRefused);
        EXPECT_EQ(test::readFile(path), kept);
    }
    // No temporary file is left beside the archive.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
        1);
    cvar back;
    back.open(path);
    EXPECT_EQ(back, cvar("kept"));
}

TEST(PackingTest, InflateLimitStopsBombs) {
    // The division gives roughly the matches that fill the limit; 65536 more add about 16.9
    // million bytes, so the output is sure to exceed it.
    const uint64_t matches = detail::cInflateLimit / 258 + 65536;
    const Bytes layout = mainRecord(zlibBomb(matches, false));
    // Keeps the premise honest: the input stays under 2 MiB, so it is the inflated size and not
    // the packed size that must cause the refusal.
    EXPECT_LT(layout.size(), 2u << 20);
    cvar v = cvar::packed(packedBuffer(layout));
    EXPECT_EQ(errorOf([&] { v.unpack(); }), "packed value exceeds the inflate limit");
    // The failed unpack leaves the value packed instead of half restored.
    EXPECT_TRUE(v.isPacked());
}

TEST(PackingTest, HandMadeStreamIsSound) {
    // The same stream, short and with its checksum, inflates to 'a' bytes: the lead byte of the integer
    // 77, and bytes after the value that nobody reads.
    CBuffer b = packedBuffer(mainRecord(zlibBomb(3, true)));
    // Three matches give 1 + 258 * 3 = 775 bytes, of which the integer uses the first. Success
    // here shows that zlibBomb writes a valid stream, so the bomb above is stopped by the limit
    // and not by a malformed block.
    EXPECT_EQ(cvar::restorePacked_(b), cvar(77));
}

// ---------------------------------------------------------------- archives

TEST(PackingTest, ArchiveRoundTripAndLayout) {
    test::TempDir dir;
    const cstr path = dir.file("meta.cvar");
    const cvar original = cvar({cvar("table"), cvar(payload("0123456789"))});
    original.save(path, -1);
    const std::string file = test::readFile(path);
    // Four leading bytes, a child record of 8 + 10 and the main length word; the reads below stay
    // within that minimum.
    ASSERT_GE(file.size(), 4u + 8 + 10 + 8);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x9F, 0x71, 0xF3, 0x73}));
    const Bytes rest(file.begin() + 4, file.end());
    EXPECT_EQ(word64(rest, 0), kChildBit | 10);
    // Counted without the four leading bytes, the main length stands at 18 and its stream runs
    // from 26 to the end of the file.
    EXPECT_EQ(word64(rest, 18) + 26, rest.size());
    // The same layout as a packed value.
    EXPECT_EQ(rest, packedBytesOf(original));

    cvar back;
    back.open(path);
    EXPECT_EQ(back, original);
}

TEST(PackingTest, ArchiveOfNull) {
    test::TempDir dir;
    const cstr path = dir.file("null.cvar");
    cvar().save(path, 9);
    const std::string file = test::readFile(path);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{0x9F, 0x71, 0xF3, 0x73}));
    // Starts as 1 so that a null result can only come from the archive.
    cvar back(1);
    back.open(path);
    EXPECT_TRUE(back.isNull());
}

TEST(PackingTest, OpenRefusals) {
    test::TempDir dir;
    const std::string shortFile = dir.file("short"), otherMagic = dir.file("other"),
                      missing = dir.file("none");
    test::writeFile(shortFile, "\x9F\x71\xF3");
    // Twenty more bytes make the file long enough, so the wrong first byte is the reason for the
    // refusal and not a short read.
    test::writeFile(otherMagic, std::string("\x9E\x71\xF3\x73", 4) + std::string(20, '\0'));
    cvar v("kept");
    EXPECT_EQ(errorOf([&] { v.open(shortFile); }), "truncated buffer");
    EXPECT_EQ(errorOf([&] { v.open(otherMagic); }), "invalid archive: " + otherMagic);
    EXPECT_EQ(errorOf([&] { v.open(missing); }), "failed to open input file: " + missing);
    // Now the leading bytes are right but only one byte of the length word follows, which moves
    // the failure on to reading the records.
    test::writeFile(otherMagic, std::string("\x9F\x71\xF3\x73", 4) + "\x05");
    EXPECT_EQ(errorOf([&] { v.open(otherMagic); }), "truncated buffer");
    // Four failed opens later the old value is still there, so open must not assign before the
    // whole archive has been read.
    EXPECT_EQ(v, cvar("kept"));
}

TEST(PackingTest, TrailingBytesAreIgnored) {
    test::TempDir dir;
    const cstr path = dir.file("a.cvar");
    cvar(42).save(path, -1);
    // The main record's own length marks the end of the archive, so what comes after it is not
    // read.
    test::writeFile(path, test::readFile(path) + "trailing garbage");
    cvar v;
    v.open(path);
    EXPECT_EQ(v, cvar(42));
}

TEST(PackingTest, SaveRefusals) {
    test::TempDir dir;
    const std::string inMissingDir = dir.file("no/such/dir/a.cvar");
    EXPECT_EQ(errorOf([&] { cvar(1).save(inMissingDir, -1); }),
              "failed to open output file: " + inMissingDir);
    test::writeFile(dir.file("plain"), "x");
    // "plain" is a regular file, so a path below it cannot be opened even though each part before
    // the last exists.
    const std::string belowFile = dir.file("plain/a.cvar");
    EXPECT_EQ(errorOf([&] { cvar(1).save(belowFile, -1); }), "failed to open output file: " + belowFile);
    EXPECT_EQ(errorOf([&] { cvar(1).save(dir.file("x.cvar"), 11); }), "invalid compression level: 11");
    // The refused level must leave no file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.cvar")));
}

// A failed save leaves the old archive whole and no temporary file behind.
TEST(PackingTest, FailedSaveKeepsTheOldArchive) {
    test::TempDir dir;
    const cstr path = dir.file("meta.cvar");
    sampleMap().save(path, -1);
    const std::string before = test::readFile(path);

    CBuffer owner = payload("viewed bytes");
    // The view follows an ordinary value, and `owner` has to live until the save has been tried.
    const cvar withView = cvar({cvar(1), cvar(CBuffer(owner, 3))});
    EXPECT_EQ(errorOf([&] { withView.save(path, -1); }), "operation requires an owning buffer");
    auto withObject = cvar({cvar(new SilentObject)});
    EXPECT_EQ(errorOf([&] { withObject.save(path, -1); }), "object values cannot be serialized");

    EXPECT_EQ(test::readFile(path), before);
    int entries = 0;
    // Counts whatever lies in the directory: a single entry is the archive itself, so neither
    // failed save left a file beside it.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);

    // A successful save replaces the file.
    cvar(7).save(path, -1);
    cvar v;
    v.open(path);
    EXPECT_EQ(v, cvar(7));
}

TEST(PackingTest, ArchiveWithManyChildren) {
    test::TempDir dir;
    const cstr path = dir.file("many.cvar");
    cvar::vector_t buffers;
    // Lengths run from 0 to 19 and each buffer has its own letter, so children restored in the
    // wrong order would not compare equal. The first one also covers a child record without bytes.
    for (int i = 0; i < 20; ++i)
        buffers.push_back(cvar(payload(std::string(size_t(i), char('a' + i)))));
    const cvar original(std::move(buffers));
    original.save(path, 1);
    cvar back;
    back.open(path);
    EXPECT_EQ(back, original);
}

} // namespace
} // namespace vx
