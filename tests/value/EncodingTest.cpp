// The byte encoding: lead bytes and boundaries of both flavours, refusals, hostile input, depth, round trips.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/PointerPlacements.h"
#include "value/Transferable.h"
#include "vx/cvar.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// Writes one value and returns the bytes of the main stream. Buffers written with Flags 0 go to
// child buffers, which are not part of the result, so a value that holds buffers needs Flags 1 to
// be decodable from these bytes alone.
template <unsigned char Flags> Bytes encode(const cvar& v) {
    CBuffer out;
    v.store_<Flags, unsigned long>(out, v.h_);
    const uint8_t* p = out.data();
    return Bytes(p, p + out.size());
}

// Writing leaves the cursor at the end, so it is set back to 0; otherwise a reader would find
// nothing left to read.
CBuffer encodedBuffer(const Bytes& bytes) {
    CBuffer in;
    in.write(bytes.data(), bytes.size());
    in.seek(0);
    return in;
}

// Reads one value from the start of the bytes. Bytes left over after that value are not reported,
// so a test that cares about them has to check the buffer's position itself.
cvar decode(const Bytes& bytes) {
    CBuffer in = encodedBuffer(bytes);
    cvar v;
    v.restore_(in);
    return v;
}

// The message of the error that decoding `bytes` raises, or "" when it succeeds.
std::string decodeError(const Bytes& bytes) {
    // Only CError is turned into text. Any other exception leaves the helper and fails the calling
    // test.
    try {
        decode(bytes);
    } catch (const CError& e) {
        return e.message();
    }
    return "";
}

// The counterpart of decodeError for writing: the refusal's message, or "" when the value was
// written.
template <unsigned char Flags> std::string encodeError(const cvar& v) {
    try {
        encode<Flags>(v);
    } catch (const CError& e) {
        return e.message();
    }
    return "";
}

// Puts the lowest byte first, so le(256, 8) gives 0, 1 and six zeros. The width may be at most 8,
// since a shift by 64 or more is undefined for a 64-bit number.
Bytes le(uint64_t n, unsigned width) {
    Bytes b;
    for (unsigned i = 0; i < width; ++i)
        b.push_back(uint8_t(n >> (8 * i)));
    return b;
}

// Joins pieces of an expected encoding. In the calls a braced {5} is one byte of value 5, while
// Bytes(15, 20) in parentheses is fifteen bytes of value 20.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Copies the representation, so zeros of either sign and NaNs keep their exact bits. The float
// overload below returns 32 bits, which makes the argument's type decide between the two:
// bitsOf(1.0f) belongs with le(..., 4), bitsOf(1.0) with le(..., 8).
uint64_t bitsOf(double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return b;
}
uint32_t bitsOf(float x) {
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

cvar symbol(const std::string& name) {
    return cvar(cvar::csym(cstr(name)));
}

// Each element is the integer 0, which encodes as the single byte 20, so the expected bytes after
// the header are simply `count` times 20.
cvar::vector_t integers(int64_t count) {
    cvar::vector_t v;
    for (int64_t i = 0; i < count; ++i)
        v.push_back(cvar(int64_t(0)));
    return v;
}

// The keys k0, k1 and so on are distinct, so the map really has `count` entries and reaches the
// header form under test.
cvar::map_t mapOfSize(int count) {
    cvar::map_t m;
    for (int i = 0; i < count; ++i)
        m.emplace(cstr("k" + std::to_string(i)), cvar(int64_t(0)));
    return m;
}

// The members have to differ, because a set drops duplicates and would end up smaller than
// `count`.
cvar::set_t setOfSize(int count) {
    cvar::set_t s;
    for (int i = 0; i < count; ++i)
        s.insert(cvar(int64_t(i)));
    return s;
}

// A value nested `levels` deep: vectors of one element, the innermost empty.
cvar nestedVectors(int levels) {
    // The empty vector is level 1 and the loop adds the rest, so 3 levels give [[[]]]. Each step
    // moves the value so far into its new parent instead of copying the growing tree.
    cvar v = cvar::vector_t{};
    for (int i = 1; i < levels; ++i) {
        cvar::vector_t outer;
        outer.push_back(std::move(v));
        v = cvar(std::move(outer));
    }
    return v;
}

// Sets the file id and line in the value's header. A nonzero position makes the writer put a byte
// 19 and the header word in front of the value's own encoding.
cvar positioned(cvar v, uint16_t fileId, uint32_t line) {
    v.fileId_ = fileId;
    v.line_ = line;
    return v;
}

// A minimal object for the refusal tests. Its methods only satisfy the interface; the encoding is
// expected to fail as soon as it meets the object.
class TestObject : public cvar::CObject {
public:
    cvar call(const cvar::cfunc&) override { return cvar(); }
    bool has(const cvar::cfunc&) override { return false; }
};

// ---------------------------------------------------------------- the writer's forms

struct WriteCase {
    // Names the case in a failure message, since the byte vectors alone would not tell which value
    // went wrong.
    const char* what;
    cvar value;
    Bytes bytes;
};

// Every case is written identically by both flavours (no buffers among them).
std::vector<WriteCase> writeCases() {
    // The lengths sit on both sides of each change of form. Up to 15 the length is part of the
    // lead byte (152 + 15 = 167 for a string), 16 to 255 take a length byte, and from 256 on the
    // length takes eight bytes.
    const std::string s15(15, 'x'), s16(16, 'x'), s255(255, 'x'), s256(256, 'x');
    return {
        {"none", cvar::none(), {1}},
        {"null", cvar(), {2}},
        {"false", cvar(false), {3}},
        {"true", cvar(true), {4}},
        {"0", cvar(0), {20}},
        {"1", cvar(1), {21}},
        {"127", cvar(127), {147}},
        {"128", cvar(128), {149, 128, 0}},
        {"255", cvar(255), {149, 255, 0}},
        {"32767", cvar(32767), {149, 255, 127}},
        {"32768", cvar(32768), {150, 0, 128, 0, 0}},
        {"-1", cvar(-1), {148, 255}},
        {"-128", cvar(-128), {148, 128}},
        {"-129", cvar(-129), {149, 127, 255}},
        {"-32768", cvar(-32768), {149, 0, 128}},
        {"-32769", cvar(-32769), {150, 255, 127, 255, 255}},
        {"2147483647", cvar(2147483647), {150, 255, 255, 255, 127}},
        {"-2147483648", cvar(int64_t(-2147483648LL)), {150, 0, 0, 0, 128}},
        {"2147483648", cvar(int64_t(2147483648LL)), cat({{5}, le(2147483648ULL, 8)})},
        {"-2147483649", cvar(int64_t(-2147483649LL)), cat({{5}, le(uint64_t(-2147483649LL), 8)})},
        {"int64 min", cvar(std::numeric_limits<int64_t>::min()), cat({{5}, le(uint64_t(1) << 63, 8)})},
        {"1.0", cvar(1.0), cat({{151}, le(bitsOf(1.0f), 4)})},
        {"1.5", cvar(1.5), cat({{151}, le(bitsOf(1.5f), 4)})},
        {"0.0", cvar(0.0), {151, 0, 0, 0, 0}},
        {"-0.0", cvar(-0.0), {151, 0, 0, 0, 0x80}},
        {"inf", cvar(INFINITY), cat({{151}, le(bitsOf(float(INFINITY)), 4)})},
        {"-inf", cvar(-INFINITY), cat({{151}, le(bitsOf(-float(INFINITY)), 4)})},
        {"largest binary32", cvar(double(std::numeric_limits<float>::max())),
         cat({{151}, le(bitsOf(std::numeric_limits<float>::max()), 4)})},
        {"0.1", cvar(0.1), cat({{6}, le(bitsOf(0.1), 8)})},
        {"1e300", cvar(1e300), cat({{6}, le(bitsOf(1e300), 8)})},
        {"smallest double", cvar(5e-324), cat({{6}, le(bitsOf(5e-324), 8)})},
        {"empty string", cvar(""), {152}},
        {"string 'ab'", cvar("ab"), {154, 'a', 'b'}},
        {"string of 15", cvar(cstr(s15)), cat({{167}, text(s15)})},
        {"string of 16", cvar(cstr(s16)), cat({{168, 16}, text(s16)})},
        {"string of 255", cvar(cstr(s255)), cat({{168, 255}, text(s255)})},
        {"string of 256", cvar(cstr(s256)), cat({{7}, le(256, 8), text(s256)})},
        {"empty symbol", symbol(""), {203}},
        {"symbol of 15", symbol(s15), cat({{218}, text(s15)})},
        {"symbol of 16", symbol(s16), cat({{219, 16}, text(s16)})},
        {"symbol of 256", symbol(s256), cat({{8}, le(256, 8), text(s256)})},
        {"empty vector", cvar(cvar::vector_t{}), {169}},
        {"vector true null -2", cvar({cvar(true), cvar(), cvar(-2)}), {172, 4, 2, 148, 254}},
        {"vector of 15", cvar(integers(15)), cat({{184}, Bytes(15, 20)})},
        {"vector of 16", cvar(integers(16)), cat({{185, 16}, Bytes(16, 20)})},
        {"vector of 255", cvar(integers(255)), cat({{185, 255}, Bytes(255, 20)})},
        {"vector of 256", cvar(integers(256)), cat({{9}, le(256, 8), Bytes(256, 20)})},
        {"empty map", cvar(cvar::map_t{}), {186}},
        {"map a:1", cvar(cvar::map_t{{cstr("a"), cvar(1)}}), {187, 1, 'a', 21}},
        {"map key of 254", cvar(cvar::map_t{{cstr(std::string(254, 'k')), cvar(1)}}),
         cat({{187, 254}, text(std::string(254, 'k')), {21}})},
        {"map key of 255", cvar(cvar::map_t{{cstr(std::string(255, 'k')), cvar(1)}}),
         cat({{187, 255, 255, 0, 0, 0}, text(std::string(255, 'k')), {21}})},
        {"map key of 70000", cvar(cvar::map_t{{cstr(std::string(70000, 'k')), cvar(1)}}),
         cat({{187, 255}, le(70000, 4), text(std::string(70000, 'k')), {21}})},
        {"empty set", cvar(cvar::set_t{}), {239, 0}},
        {"set of 1", cvar(cvar::set_t{cvar(7)}), {239, 1, 27}},
        {"node f()", cvar(cvar::cfunc("f")), {221, 'f', 169}},
        {"node f(1, \"a\")", cvar(cvar::cfunc("f", 1, "a")), {221, 'f', 171, 21, 153, 'a'}},
        {"node with empty name", cvar(cvar::cfunc("")), {220, 169}},
        {"node name of 16", cvar(cvar::cfunc(cstr(s16))), cat({{236, 16}, text(s16), {169}})},
        {"node name of 256", cvar(cvar::cfunc(cstr(s256))), cat({{10}, le(256, 8), text(s256), {169}})},
        {"node of 16 arguments", cvar(cvar::cfunc("g", integers(16))),
         cat({{221, 'g', 185, 16}, Bytes(16, 20)})},
        {"node of 256 arguments", cvar(cvar::cfunc("g", integers(256))),
         cat({{221, 'g', 9}, le(256, 8), Bytes(256, 20)})},
        {"pointer", cvar::pointer(reinterpret_cast<void*>(uintptr_t(0x1122334455667788ULL))),
         cat({{15}, le(0x1122334455667788ULL, 8)})},
        {"positioned integer", positioned(cvar(5), 3, 42),
         cat({{19}, le(5 | (3ULL << 16) | (42ULL << 32), 8), {25}})},
        {"operator marker", cOperatorMarker{2}.value(), cat({{19}, le(1 | (2ULL << 16), 8), {1}})},
        {"positioned node", positioned(cvar(cvar::cfunc("f")), 1, 7),
         cat({{19}, le(10 | (1ULL << 16) | (7ULL << 32), 8), {221, 'f', 169}})},
    };
}

TEST(EncodingTest, WriterFormsInBothFlavours) {
    for (const WriteCase& c : writeCases()) {
        // Both flavours are held against the same bytes, which works because they differ only in
        // how buffers are written and no case holds one.
        EXPECT_EQ(encode<0>(c.value), c.bytes) << c.what;
        EXPECT_EQ(encode<1>(c.value), c.bytes) << c.what;
    }
}

// Containers past the short forms: the header is checked, and the length shows every element was written.
TEST(EncodingTest, LargeContainerHeaders) {
    struct Case {
        const char* what;
        cvar value;
        // Only the bytes before the first element: the order in which a map or set writes its
        // entries is not fixed by this test.
        Bytes header;
    } cases[] = {
        {"map of 15", cvar(mapOfSize(15)), {201}},
        {"map of 16", cvar(mapOfSize(16)), {202, 16}},
        {"map of 255", cvar(mapOfSize(255)), {202, 255}},
        {"map of 256", cvar(mapOfSize(256)), cat({{11}, le(256, 8)})},
        {"set of 255", cvar(setOfSize(255)), {239, 255}},
        {"set of 256", cvar(setOfSize(256)), cat({{16}, le(256, 8)})},
    };
    for (const Case& c : cases) {
        const Bytes bytes = encode<0>(c.value);
        // Checked first and fatally, because the next line takes that many bytes from the front
        // and would run past the end of a shorter result.
        ASSERT_GE(bytes.size(), c.header.size()) << c.what;
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + long(c.header.size())), c.header) << c.what;
        // Decoding the full bytes proves that the header's count matches the elements that follow
        // it.
        EXPECT_EQ(decode(bytes), c.value) << c.what;
    }
}

TEST(EncodingTest, ReferenceWritesItsTarget) {
    cvar five(5);
    cvar chain = cvar::reference(five);
    // A reference to a reference: the writer has to follow both steps to reach the 5, which it
    // writes as 20 + 5 = 25.
    cvar chain2 = cvar::reference(chain);
    EXPECT_EQ(encode<0>(chain2), Bytes{25});
    cvar vec = cvar({cvar::reference(five), cvar(1)});
    // 171 is a vector of two (169 + 2); the reference inside leaves no trace, only its target's
    // byte 25, followed by 21 for the 1.
    EXPECT_EQ(encode<1>(vec), (Bytes{171, 25, 21}));
}

TEST(EncodingTest, ObjectsAnywhereAreRefused) {
    auto* object = new TestObject;
    cvar obj(object);
    // The object sits in a node's argument, inside a vector, inside a map, so the refusal has to
    // come from deep within the walk and not only from the top value.
    cvar tree = cvar::map_t{{cstr("a"), cvar({cvar(1), cvar(cvar::cfunc("f", obj))})}};
    EXPECT_EQ(encodeError<0>(obj), "object values cannot be serialized");
    EXPECT_EQ(encodeError<0>(tree), "object values cannot be serialized");
    EXPECT_EQ(encodeError<1>(tree), "object values cannot be serialized");
}

// With Flags 0 the stream holds only a four-byte child number for each buffer, and the contents
// travel as children of the output buffer.
TEST(EncodingTest, BufferInChildFlavour) {
    CBuffer bytes;
    bytes.write("xyz", 3);
    cvar v = cvar({cvar(bytes), cvar(CBuffer()), cvar::packed(CBuffer(2))});
    CBuffer out;
    v.store_<0, unsigned long>(out, v.h_);
    ASSERT_EQ(out.childCount(), 3u);
    EXPECT_EQ(out.child(0).size(), 3u);
    EXPECT_EQ(std::memcmp(out.child(0).data(), "xyz", 3), 0);
    EXPECT_EQ(out.child(1).size(), 0u);
    EXPECT_EQ(out.child(2).size(), 2u);
    const uint8_t* p = out.data();
    // 172 opens a vector of three. Lead byte 12 marks a plain buffer and 13 a packed one, each
    // followed by its child number: 0, 1 and 2, in the order they were written. An empty buffer
    // takes a child of its own too.
    EXPECT_EQ(Bytes(p, p + out.size()), (Bytes{172, 12, 0, 0, 0, 0, 12, 1, 0, 0, 0, 13, 2, 0, 0, 0}));

    // The reader takes the children from the buffer it reads.
    out.seek(0);
    cvar back;
    back.restore_(out);
    // The comparison covers the contents as well, though they were not in the main stream.
    EXPECT_EQ(back, v);
    EXPECT_TRUE(back[size_t(0)].isBuffer());
    EXPECT_TRUE(back[2].isPacked());
    EXPECT_THROW(out.child(0), CError); // taken
}

TEST(EncodingTest, BufferInSelfContainedFlavour) {
    CBuffer bytes;
    bytes.write("xyz", 3);
    cvar v = cvar({cvar(bytes), cvar::packed(CBuffer(2)), cvar(CBuffer())});
    CBuffer out;
    v.store_<1, unsigned long>(out, v.h_);
    // With Flags 1 nothing is left to children, so the bytes alone are enough to rebuild the
    // value.
    EXPECT_EQ(out.childCount(), 0u);
    const uint8_t* p = out.data();
    // Each buffer is written in place: 237 for plain or 238 for packed, a four-byte size, then the
    // contents. The packed buffer of size 2 ends in two zero bytes, and the empty one has a size
    // of 0 and nothing after it.
    EXPECT_EQ(Bytes(p, p + out.size()),
              (Bytes{172, 237, 3, 0, 0, 0, 'x', 'y', 'z', 238, 2, 0, 0, 0, 0, 0, 237, 0, 0, 0, 0}));
    out.seek(0);
    cvar back;
    back.restore_(out);
    EXPECT_EQ(back, v);
    const CBuffer& b = back[size_t(0)].asBuffer();
    // The restored buffer owns its bytes instead of pointing into `out`, and its cursor is at 0,
    // ready to be read from the beginning.
    EXPECT_FALSE(b.isView());
    EXPECT_EQ(b.position(), 0u);
    EXPECT_TRUE(back[1].isPacked());
}

TEST(EncodingTest, BufferCursorDoesNotMatter) {
    CBuffer bytes;
    bytes.write("abcd", 4); // cursor at the end: the whole contents are written anyway
    cvar v(std::move(bytes));
    // 237, the size 4 in four bytes, then all four characters.
    EXPECT_EQ(encode<1>(v), (Bytes{237, 4, 0, 0, 0, 'a', 'b', 'c', 'd'}));
}

TEST(EncodingTest, InvalidTagWritesNothingAndReportsIt) {
    struct Case {
        unsigned char tag;
        std::string expected;
    } cases[] = {{0, "'\\x00'"}, {3, "'\\x00'"}, {18, "'\\x00'"}};
    for (const Case& c : cases) {
        // The value itself is an ordinary null; only the tag passed to store_ is invalid. The
        // writer chooses its form by that argument.
        cvar v;
        CBuffer out;
        testing::internal::CaptureStdout();
        v.store_<0, unsigned char>(out, c.tag);
        // The whole diagnostic is matched, including the position in the header and the template
        // arguments, so a change that moves or re-declares store_ means changing this text too.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "include/vx/cvar:4588: void vx::cvar::store_(CBuffer &, I) const [Flags = (unsigned char)" +
                      c.expected + ", I = unsigned char]: int(t_) = " + std::to_string(c.tag) + "\n");
        // An unknown tag raises no exception; the printed line is the only sign of it, and the
        // output buffer stays empty.
        EXPECT_EQ(out.size(), 0u);
    }
    cvar v;
    CBuffer out;
    testing::internal::CaptureStdout();
    // A tag far outside the valid range, with the other flavour, whose Flags value shows up in the
    // text as '\x01'.
    v.store_<1, unsigned char>(out, 200);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "include/vx/cvar:4588: void vx::cvar::store_(CBuffer "
                                                      "&, I) const [Flags = (unsigned char)'\\x01', I = "
                                                      "unsigned char]: int(t_) = 200\n");
}

// ---------------------------------------------------------------- the reader's forms

TEST(EncodingTest, ReaderReadsWhatTheWriterWrites) {
    // The table of writer forms is used in the other direction, so a new case there is covered on
    // reading without further work.
    for (const WriteCase& c : writeCases()) {
        if (c.value.isPointer()) continue; // refused on reading, see below
        const cvar back = decode(c.bytes);
        EXPECT_EQ(back, c.value) << c.what;
        // The header word is compared separately, so that the tag, file id and line are checked
        // whatever the comparison of the values takes into account.
        EXPECT_EQ(back.h_, c.value.h_) << c.what;
    }
}

// Forms the writer never chooses are read all the same.
TEST(EncodingTest, ReaderAcceptsEveryForm) {
    struct Case {
        const char* what;
        Bytes bytes;
        cvar value;
    } cases[] = {
        {"64-bit small integer", cat({{5}, le(7, 8)}), cvar(7)},
        {"32-bit small integer", {150, 7, 0, 0, 0}, cvar(7)},
        {"16-bit small integer", {149, 7, 0}, cvar(7)},
        {"8-bit positive integer", {148, 100}, cvar(100)},
        {"64-bit float 1.0", cat({{6}, le(bitsOf(1.0), 8)}), cvar(1.0)},
        {"64-bit string", cat({{7}, le(2, 8), text("hi")}), cvar("hi")},
        {"8-bit string", {168, 2, 'h', 'i'}, cvar("hi")},
        {"64-bit symbol", cat({{8}, le(1, 8), text("s")}), symbol("s")},
        {"8-bit symbol", {219, 1, 's'}, symbol("s")},
        {"64-bit vector", cat({{9}, le(1, 8), {21}}), cvar({cvar(1)})},
        {"8-bit vector", {185, 1, 21}, cvar({cvar(1)})},
        {"64-bit map", cat({{11}, le(1, 8), {1, 'a', 21}}), cvar(cvar::map_t{{cstr("a"), cvar(1)}})},
        {"8-bit map", {202, 1, 1, 'a', 21}, cvar(cvar::map_t{{cstr("a"), cvar(1)}})},
        {"wide short key", {187, 255, 1, 0, 0, 0, 'a', 21}, cvar(cvar::map_t{{cstr("a"), cvar(1)}})},
        {"64-bit set", cat({{16}, le(1, 8), {21}}), cvar(cvar::set_t{cvar(1)})},
        {"64-bit node name", cat({{10}, le(1, 8), text("f"), {169}}), cvar(cvar::cfunc("f"))},
        {"8-bit node name", {236, 1, 'f', 169}, cvar(cvar::cfunc("f"))},
        {"node with 8-bit arguments", {221, 'f', 185, 1, 21}, cvar(cvar::cfunc("f", 1))},
        {"node with 64-bit arguments", cat({{221, 'f', 9}, le(1, 8), {21}}), cvar(cvar::cfunc("f", 1))},
        {"duplicate key keeps the first",
         {188, 1, 'a', 21, 1, 'a', 22},
         cvar(cvar::map_t{{cstr("a"), cvar(1)}})},
        {"duplicate member is dropped", {239, 3, 21, 21, 22}, cvar(cvar::set_t{cvar(1), cvar(2)})},
        {"positioned inside positioned", cat({{19}, le(1ULL << 32, 8), {19}, le(5, 8), {25}}),
         positioned(cvar(5), 0, 1)},
    };
    for (const Case& c : cases) {
        const cvar back = decode(c.bytes);
        EXPECT_EQ(back, c.value) << c.what;
        EXPECT_EQ(back.h_, c.value.h_) << c.what;
    }
}

TEST(EncodingTest, NodesAndSymbolsGetTheirHashes) {
    // 223 is a node with a name of three letters (220 + 3), and 171 opens its two arguments, 1 and
    // 2.
    const cvar node = decode({223, 'a', 'd', 'd', 171, 21, 22});
    EXPECT_TRUE(node.isFunc("add", 2));
    EXPECT_FALSE(node.isFunc("add", 0));
    // The hash is not in the bytes, so the reader has to compute it, and it must equal the one a
    // node built in code gets.
    EXPECT_EQ(node.asFunction().hash, cvar::cfunc("add", 1, 2).hash);
    const cvar sym = decode({204, 'x'});
    EXPECT_TRUE(sym.isSym("x"));
}

TEST(EncodingTest, FloatSpecials) {
    const cvar nan = cvar(std::nan(""));
    const Bytes bytes = encode<0>(nan);
    // One lead byte and eight bytes of the double: a NaN is kept in the wide form. It is tested
    // with isnan because a NaN does not compare equal even to itself.
    ASSERT_EQ(bytes.size(), 9u);
    EXPECT_EQ(bytes[0], 6);
    EXPECT_TRUE(std::isnan(double(decode(bytes))));
    const double negativeZero = double(decode(encode<1>(cvar(-0.0))));
    EXPECT_EQ(negativeZero, 0.0);
    // -0.0 == 0.0 holds, so the line above cannot see a lost sign; only the sign bit shows it.
    EXPECT_TRUE(std::signbit(negativeZero));
    EXPECT_TRUE(std::isnan(double(decode({151, 0, 0, 0xc0, 0x7f})))); // a binary32 NaN widens to a NaN
}

TEST(EncodingTest, PositionedHeaderSurvives) {
    // Bits 8 to 15 travel too; the low byte of the word is ignored in favour of the inner tag.
    const uint64_t word = 0xABCDEF01'2345'77'99ULL;
    const cvar v = decode(cat({{19}, le(word, 8), {21}}));
    EXPECT_EQ(v.t_, cvar::Integer);
    EXPECT_EQ(v.h_, (word & ~uint64_t(0xff)) | cvar::Integer);
    // Writing it again gives the same word except for the low byte, which now holds the real tag
    // instead of 0x99.
    EXPECT_EQ(encode<0>(v), cat({{19}, le(v.h_, 8), {21}}));
}

// The outcome of each lone lead byte, from the table of lead bytes: a complete value, a refusal of the
// invalid ones, or a truncation where the lead byte calls for more.
TEST(EncodingTest, EveryLeadByteAlone) {
    // Works out the expected message for one byte with nothing after it. The order matters:
    // invalid bytes and the pointer are sorted out first, so only forms that are complete or need
    // more input remain below.
    auto expected = [](int lead) -> std::string {
        if (lead == 0 || lead == 14 || lead == 17 || lead == 18 || lead >= 240)
            return "invalid type: " + std::to_string(lead);
        if (lead == 15) return "pointer values cannot be deserialized";
        // These need nothing more: the four constants, the integers 0 to 127, and the empty
        // string, vector, map and symbol. A node with an empty name is not among them, because its
        // argument list must still follow.
        const bool complete = (lead >= 1 && lead <= 4) || (lead >= 20 && lead <= 147) || lead == 152 ||
                              lead == 169 || lead == 186 || lead == 203;
        if (complete) return "";
        // A short map claims more entries than half of the nothing that follows.
        return lead >= 187 && lead <= 201 ? "truncated map" : "truncated buffer";
    };
    // The counter is an int: an 8-bit one would wrap from 255 to 0 and the loop would not end.
    for (int lead = 0; lead < 256; ++lead)
        EXPECT_EQ(decodeError({uint8_t(lead)}), expected(lead)) << lead;
}

// Each lead byte of a kind with a count or length, with exactly the bytes it needs but one: always cut.
TEST(EncodingTest, EveryTruncationPoint) {
    CBuffer big;
    big.write("abcdefgh", 8);
    // Together these cover the forms with a payload: integers of each width, both float sizes,
    // short and long texts, containers, a position, and both kinds of buffer. A cut inside any of
    // them has to be noticed.
    const cvar samples[] = {
        cvar(-1),
        cvar(300),
        cvar(70000),
        cvar(int64_t(1) << 40),
        cvar(1.5),
        cvar(0.1),
        cvar("hello"),
        cvar(cstr(std::string(20, 's'))),
        cvar(cstr(std::string(300, 's'))),
        symbol("sym"),
        cvar({cvar(1), cvar("two"), cvar(cvar::cfunc("f", 3))}),
        cvar(cvar::map_t{{cstr("key"), cvar(1)}}),
        cvar(cvar::set_t{cvar(1), cvar(2)}),
        cvar(cvar::cfunc("node", 1, 2)),
        positioned(cvar(1), 1, 1),
        cvar(big),
        cvar::packed(CBuffer(big)),
    };
    for (const cvar& v : samples) {
        // Flags 1 keeps buffer contents in the stream, so a cut can fall inside them as well.
        const Bytes bytes = encode<1>(v);
        // The full encoding has to decode first; only then does an error below come from the
        // missing bytes.
        ASSERT_EQ(decode(bytes), v);
        // Starts at 0, the empty input, and stops one byte short of the full length.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            const std::string error = decodeError(Bytes(bytes.begin(), bytes.begin() + long(cut)));
            // Which message appears depends on where the cut falls: a map compares its entry count
            // with the bytes left before reading entries, while other reads fail when their own
            // bytes run out.
            EXPECT_TRUE(error == "truncated buffer" || error == "truncated map")
                << v.toString() << " cut " << cut << ": " << error;
        }
    }
}

// ---------------------------------------------------------------- hostile input

TEST(EncodingTest, HostileInputIsRefused) {
    // The largest 64-bit count. Adding to it or multiplying it overflows, so a careless bounds
    // check would let it through.
    const Bytes huge = le(~uint64_t(0), 8);
    struct Case {
        const char* what;
        Bytes bytes;
        // The exact message counts, since it shows which check stopped the input. A map entry
        // needs at least two bytes, a key length and a value: a count of 3 with four bytes left is
        // a truncated map, while {187, 1, 'a'} passes that check with two bytes left and fails
        // later, when the value is missing.
        const char* error;
    } cases[] = {
        {"vector count beyond the input", cat({{9}, huge}), "truncated buffer"},
        {"vector count 2^63", cat({{9}, le(uint64_t(1) << 63, 8), {20}}), "truncated buffer"},
        {"8-bit vector count beyond the input", {185, 200, 20, 20}, "truncated buffer"},
        {"short vector missing an element", {171, 20}, "truncated buffer"},
        {"string length beyond the input", cat({{7}, huge}), "truncated buffer"},
        {"8-bit string cut", {168, 10, 'a'}, "truncated buffer"},
        {"symbol length beyond the input", cat({{8}, huge}), "truncated buffer"},
        {"node name beyond the input", cat({{10}, huge}), "truncated buffer"},
        {"set count beyond the input", cat({{16}, huge}), "truncated buffer"},
        {"8-bit set count beyond the input", {239, 5, 20}, "truncated buffer"},
        {"map count beyond half the input", {202, 3, 1, 'a', 21, 0}, "truncated map"},
        {"map count of 2^64 - 1", cat({{11}, huge}), "truncated map"},
        {"short map with nothing after it", {187}, "truncated map"},
        {"map key beyond the input", {187, 200, 'a'}, "truncated buffer"},
        {"wide map key beyond the input", {187, 255, 255, 255, 255, 255, 'a', 'b'}, "truncated buffer"},
        {"map value missing", {187, 1, 'a'}, "truncated buffer"},
        {"node argument list is an integer", {221, 'f', 20}, "invalid function argument encoding"},
        {"node argument list is a map", {221, 'f', 186}, "invalid function argument encoding"},
        {"node argument list is a set", {221, 'f', 239, 0}, "invalid function argument encoding"},
        {"node argument list is positioned", cat({{221, 'f', 19}, le(9, 8), {169}}),
         "invalid function argument encoding"},
        {"node argument count beyond the input", cat({{221, 'f', 9}, huge}), "truncated buffer"},
        {"node without argument list", {221, 'f'}, "truncated buffer"},
        {"child buffer without children", {12, 0, 0, 0, 0}, "invalid child buffer id"},
        {"child packed without children", {13, 255, 255, 255, 255}, "invalid child buffer id"},
        {"inline buffer beyond the input", {237, 10, 0, 0, 0, 1, 2}, "truncated buffer"},
        {"inline buffer of 4 GiB", {237, 255, 255, 255, 255}, "truncated buffer"},
        {"inline packed beyond the input", {238, 1, 0, 0, 0}, "truncated buffer"},
        {"pointer", cat({{15}, le(0x1234, 8)}), "pointer values cannot be deserialized"},
        {"pointer inside a map", cat({{187, 1, 'p', 15}, le(0x1234, 8)}),
         "pointer values cannot be deserialized"},
        {"positioned without its value", cat({{19}, le(5, 8)}), "truncated buffer"},
        {"positioned cut", {19, 5, 0, 0}, "truncated buffer"},
        {"invalid byte inside a vector", {170, 0}, "invalid type: 0"},
        {"invalid byte as a map value", {187, 1, 'a', 14}, "invalid type: 14"},
        {"invalid byte as a node argument", {221, 'f', 170, 240}, "invalid type: 240"},
        {"invalid byte inside a positioned value", cat({{19}, le(5, 8), {255}}), "invalid type: 255"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeError(c.bytes), c.error) << c.what;
}

TEST(EncodingTest, ChildIdsServeOnce) {
    CBuffer in;
    // Fills the child list by hand, since the bytes below are not produced by the writer.
    in.addChild_(new CBuffer(4));
    // A vector of two plain buffers that both name child 0. The first takes it, so the second
    // finds nothing there.
    const Bytes twice = {171, 12, 0, 0, 0, 0, 12, 0, 0, 0, 0};
    in.write(twice.data(), twice.size());
    in.seek(0);
    cvar v;
    try {
        v.restore_(in);
        FAIL() << "a second use of child 0 was accepted";
    } catch (const CError& e) {
        EXPECT_EQ(e.message(), "invalid child buffer id");
    }
    // The first element had already been read, yet no half-filled vector may remain in the
    // destination.
    EXPECT_TRUE(v.isNull());

    CBuffer other;
    other.addChild_(new CBuffer(1));
    // Names child 1 while the buffer has only child 0, so the number is out of range.
    const Bytes wrongId = {12, 1, 0, 0, 0};
    other.write(wrongId.data(), wrongId.size());
    other.seek(0);
    cvar w;
    EXPECT_THROW(w.restore_(other), CError);
    EXPECT_EQ(other.child(0).size(), 1u); // untouched
}

TEST(EncodingTest, FailedReadLeavesDestinationNull) {
    cvar v;
    // A vector of three: the string "abc" and the map {k: 1} are complete, and the third element
    // is the invalid byte 0. The failure therefore comes after two good elements have been built.
    CBuffer in = encodedBuffer({172, 168, 3, 'a', 'b', 'c', 187, 1, 'k', 21, 0});
    EXPECT_THROW(v.restore_(in), CError);
    EXPECT_TRUE(v.isNull());
    // The whole header is compared, so no position or other leftover from the failed read may
    // remain beside the Null tag.
    EXPECT_EQ(v.h_, cvar::Null);
}

TEST(EncodingTest, PointersOnlyWhenTheReaderOptsIn) {
    int target = 0;
    const cvar p = cvar::pointer(&target);
    const Bytes bytes = encode<0>(p);
    EXPECT_EQ(decodeError(bytes), "pointer values cannot be deserialized");
    {
        // Pointers are accepted only while this guard exists. The inner block ends its life, and
        // the check after the block shows that the refusal is back.
        detail::CAcceptPointers accept;
        const cvar back = decode(bytes);
        EXPECT_TRUE(back.isPointer());
        // The address comes back as it was written, which has a meaning only within the same
        // process.
        EXPECT_EQ(back.p_, &target);
    }
    EXPECT_EQ(decodeError(bytes), "pointer values cannot be deserialized");
}

TEST(EncodingTest, WritersForOtherProcessesRefusePointersAnywhere) {
    int target = 0;
    test::PointerPlacements placements(&target);
    for (const auto& c : placements.cases()) {
        SCOPED_TRACE(c.where);
        // The refusing flavours fail with exactly what the reader says of the plain flavours' bytes.
        EXPECT_EQ(decodeError(encode<0>(c.value)), test::kPointerRefused);
        EXPECT_EQ(encodeError<detail::cRefusePointers>(c.value), test::kPointerRefused);
        // The refusal is a separate bit, so it combines with either way of writing buffers.
        EXPECT_EQ(encodeError<1 | detail::cRefusePointers>(c.value), test::kPointerRefused);
    }
}

// ---------------------------------------------------------------- depth, both ways

Bytes nestedVectorBytes(int levels) {
    // 170 is a vector of one element and 169 an empty vector, so 3 levels are 170, 170, 169.
    // `levels` must be at least 1; with 0 the size would wrap to a huge number.
    Bytes b(size_t(levels - 1), 170);
    b.push_back(169);
    return b;
}

TEST(EncodingTest, ReaderDepthLimit) {
    // 256 levels are the last accepted depth, and 257 the first refused one.
    EXPECT_EQ(decodeError(nestedVectorBytes(256)), "");
    EXPECT_EQ(decodeError(nestedVectorBytes(257)), "serialized value nesting exceeds 256 levels");
    // The counter is back at 0 after the failure.
    EXPECT_EQ(cvar::CReadDepth_::depth_, 0u);
    // Reads at full depth once more: levels still counted from the failure would make this one
    // exceed the limit.
    EXPECT_EQ(decode(nestedVectorBytes(256)), nestedVectors(256));

    // A positioned value counts two levels.
    Bytes positionedInside(254, 170);
    const Bytes inner = cat({{19}, le(9ULL | (1ULL << 32), 8), {169}});
    // 254 vectors, the position and the vector behind it make exactly 256. One more outer vector
    // makes 257 and is refused.
    EXPECT_EQ(decodeError(cat({positionedInside, inner})), "");
    positionedInside.push_back(170);
    EXPECT_EQ(decodeError(cat({positionedInside, inner})), "serialized value nesting exceeds 256 levels");
}

TEST(EncodingTest, ReaderDepthThroughEveryContainer) {
    // One level per map value, node argument and set member.
    struct Case {
        const char* what;
        // The bytes that open one level and lead up to its content. For a node that includes its
        // argument list 170, which adds no level of its own.
        Bytes opener;
    } cases[] = {{"maps", {187, 1, 'k'}}, {"nodes", {221, 'f', 170}}, {"sets", {239, 1}}};
    for (const Case& c : cases) {
        Bytes ok, deep;
        // 255 openers and the integer at the bottom make 256 levels; `deep` gets one opener more
        // and so reaches 257.
        for (int i = 0; i < 255; ++i)
            ok.insert(ok.end(), c.opener.begin(), c.opener.end());
        deep = ok;
        deep.insert(deep.end(), c.opener.begin(), c.opener.end());
        ok.push_back(20);
        deep.push_back(20);
        EXPECT_EQ(decodeError(ok), "") << c.what;
        EXPECT_EQ(decodeError(deep), "serialized value nesting exceeds 256 levels") << c.what;
    }
}

TEST(EncodingTest, CReadDepthGuard) {
    EXPECT_EQ(cvar::CReadDepth_::depth_, 0u);
    {
        // Holds one level for as long as it lives, as the nested reads do.
        cvar::CReadDepth_ outer;
        EXPECT_EQ(cvar::CReadDepth_::depth_, 1u);
        // Levels held by a caller (the row decoder) count against the same limit.
        EXPECT_EQ(decodeError(nestedVectorBytes(256)), "serialized value nesting exceeds 256 levels");
        // One level held here and 255 in the input make 256, which still fits; the 256 levels
        // tried just before came to 257.
        EXPECT_EQ(decodeError(nestedVectorBytes(255)), "");
    }
    EXPECT_EQ(cvar::CReadDepth_::depth_, 0u);
}

TEST(EncodingTest, WriterRefusesWhatCannotBeReadBack) {
    // The same checks run for both flavours through function pointers, which share a type because
    // Flags appears only as a template argument.
    for (const auto& flavour : {&encodeError<0>, &encodeError<1>}) {
        EXPECT_EQ(flavour(nestedVectors(256)), "");
        EXPECT_EQ(flavour(nestedVectors(257)), "serialized value nesting exceeds 256 levels");
        // The refused write in between must have given back its levels, or this one would now
        // fail.
        EXPECT_EQ(flavour(nestedVectors(256)), ""); // back at depth 0
    }
    // Both directions agree exactly, positioned values included.
    cvar deepest = positioned(cvar(cvar::vector_t{}), 1, 1);
    // The positioned empty vector already counts two levels, so 254 wrappers bring it to exactly
    // 256.
    for (int i = 0; i < 254; ++i)
        deepest = cvar({std::move(deepest)});
    EXPECT_EQ(decode(encode<0>(deepest)), deepest);
    cvar tooDeep = cvar({deepest});
    EXPECT_EQ(encodeError<0>(tooDeep), "serialized value nesting exceeds 256 levels");

    // References add no level of their own.
    cvar target = nestedVectors(255);
    // The target has 255 levels and this vector adds one. The references, here and around the
    // whole, add none, so the value still fits and decodes as plain vectors.
    cvar viaReferences = cvar({cvar::reference(target)});
    cvar outer = cvar::reference(viaReferences);
    EXPECT_EQ(decode(encode<0>(outer)), nestedVectors(256));
}

TEST(EncodingTest, WriterEndsReferenceCycles) {
    cvar loop = cvar::vector_t{};
    cvar::vector_t& elements = const_cast<cvar::vector_t&>(loop.asVector());
    // The vector now holds a reference to the value that contains it, so following references has
    // no natural end; only the depth limit stops the writer.
    elements.push_back(cvar::reference(loop));
    EXPECT_EQ(encodeError<0>(loop), "serialized value nesting exceeds 256 levels");
    EXPECT_EQ(encodeError<1>(loop), "serialized value nesting exceeds 256 levels");
    // Breaks the cycle before `loop` is destroyed.
    elements.clear();
}

// What writing `v` into a message and reading it back in another process meets, or "" when it arrives.
std::string travelError(const cvar& v) {
    // Uses the child flavour and reads from the same buffer, so buffer contents arrive as well. An
    // error can come from either side: objects fail while writing, pointers while reading.
    try {
        CBuffer message;
        v.store_<0, unsigned long>(message, v.h_);
        message.seek(0);
        cvar arrived;
        arrived.restore_(message);
    } catch (const CError& e) {
        return e.message();
    }
    return "";
}

std::string transferCheckError(const cvar& v) {
    try {
        // Asks for the verdict in advance, without writing anything here; the test below holds it
        // against what travelError reports.
        rk::requireTransferable(v);
    } catch (const CError& e) {
        return e.message();
    }
    return "";
}

cvar everyKind();

TEST(EncodingTest, TransferCheckRefusesExactlyWhatCannotTravel) {
    int x = 0;
    cvar pointer = cvar::pointer(&x);
    cvar positionedDeepest = positioned(cvar(cvar::vector_t{}), 1, 1);
    // Two levels from the positioned vector and 254 around it: the deepest value that may still
    // travel.
    for (int i = 0; i < 254; ++i)
        positionedDeepest = cvar({std::move(positionedDeepest)});
    cvar loop = cvar::vector_t{};
    const_cast<cvar::vector_t&>(loop.asVector()).push_back(cvar::reference(loop));
    const struct {
        const char* what;
        cvar value;
        const char* expected;
    } cases[] = {
        {"every kind", everyKind(), ""},
        {"256 levels", nestedVectors(256), ""},
        {"257 levels", nestedVectors(257), "serialized value nesting exceeds 256 levels"},
        {"positioned at the limit", positionedDeepest, ""},
        {"positioned past it", cvar({positionedDeepest}), "serialized value nesting exceeds 256 levels"},
        {"reference cycle", loop, "serialized value nesting exceeds 256 levels"},
        {"pointer", pointer, "pointer values cannot be deserialized"},
        {"pointer deep inside", cvar::map_t{{cstr("a"), cvar({cvar(1), cvar(cvar::cfunc("f", pointer))})}},
         "pointer values cannot be deserialized"},
        {"pointer through a reference", cvar({cvar::reference(pointer)}),
         "pointer values cannot be deserialized"},
        {"object", cvar(new TestObject), "object values cannot be serialized"},
    };
    // Both helpers are held against one expected text. A new refusal in the encoding therefore
    // needs the same refusal, in the same words, in requireTransferable.
    for (const auto& c : cases) {
        EXPECT_EQ(transferCheckError(c.value), c.expected) << c.what;
        EXPECT_EQ(travelError(c.value), c.expected) << c.what;
    }
    // Done only after both checks have run, because the reference cycle case needs the cycle
    // intact.
    const_cast<cvar::vector_t&>(loop.asVector()).clear();
}

// ---------------------------------------------------------------- round trips

cvar everyKind() {
    // Builds one map that holds every kind the encoding can carry, with sizes on both sides of the
    // limits between forms. Pointers and objects are left out, since they are refused. Other tests
    // rely on the keys "node" and "marker" and on there being exactly two buffers.
    CBuffer bytes;
    // 300 bytes run through all 256 byte values and then start again with 0 to 43.
    for (int i = 0; i < 300; ++i)
        bytes.writeByte(uint8_t(i));
    cvar::map_t m;
    m.emplace(cstr("none"), cvar::none());
    m.emplace(cstr("null"), cvar());
    m.emplace(cstr("bools"), cvar({cvar(true), cvar(false)}));
    cvar::vector_t ints;
    for (int64_t n : {0LL, 1LL, 127LL, 128LL, -1LL, -128LL, -129LL, 32767LL, -32768LL, 32768LL, 2147483647LL,
                      -2147483648LL, 2147483648LL, -2147483649LL, 9223372036854775807LL})
        ints.push_back(cvar(n));
    m.emplace(cstr("integers"), cvar(std::move(ints)));
    m.emplace(cstr("floats"), cvar({cvar(0.0), cvar(1.5), cvar(0.1), cvar(-1e-300), cvar(INFINITY)}));
    cvar::vector_t strings;
    for (size_t n : {0, 15, 16, 255, 256, 70000})
        strings.push_back(cvar(cstr(std::string(n, 'z'))));
    // The length is given because a plain C string would end at the embedded zero: 3 letters, the
    // zero and 6 more make 10.
    strings.push_back(cvar(cstr(std::string("nul\0inside", 10))));
    m.emplace(cstr("strings"), cvar(std::move(strings)));
    m.emplace(cstr("symbols"), cvar({symbol(""), symbol("name"), symbol(std::string(300, 'y'))}));
    // 255 is the first key length that needs the four-byte form; the next key is well inside it.
    m.emplace(cstr(std::string(255, 'K')), cvar(1));
    m.emplace(cstr(std::string(1000, 'L')), cvar(2));
    m.emplace(cstr(""), cvar("empty key"));
    // A position on a node that has another node among its arguments, so header and nesting are
    // checked together.
    m.emplace(cstr("node"),
              positioned(cvar(cvar::cfunc("Call", symbol("f"), cvar::cfunc("Arg", 1, 2.5))), 2, 99));
    m.emplace(cstr("marker"), cOperatorMarker{44, 12}.value());
    m.emplace(cstr("set"), cvar(cvar::set_t{cvar(1), cvar("one"), cvar({cvar(1)})}));
    m.emplace(cstr("buffer"), cvar(bytes));
    m.emplace(cstr("packed"), cvar::packed(CBuffer(bytes)));
    m.emplace(cstr("nested"),
              cvar(cvar::map_t{{cstr("inner"), cvar(cvar::map_t{{cstr("x"), cvar::none()}})}}));
    return cvar(std::move(m));
}

// Writes, reads and writes again with one flavour. It expects a value from everyKind: the child
// count and the keys looked up below depend on it.
template <unsigned char Flags> void expectRoundTrip(const cvar& v) {
    CBuffer out;
    v.store_<Flags, unsigned long>(out, v.h_);
    // The two are the entries "buffer" and "packed"; adding a buffer to everyKind changes this
    // number.
    EXPECT_EQ(out.childCount(), Flags == 0 ? 2u : 0u);
    const uint64_t end = out.size();
    out.seek(0);
    cvar back;
    back.restore_(out);
    // The reader must stop exactly where the writer did, neither leaving bytes behind nor running
    // over.
    EXPECT_EQ(out.position(), end);
    EXPECT_EQ(back, v);
    EXPECT_EQ(back.at("node").h_, v.at("node").h_);
    EXPECT_EQ(back.at("marker").h_, v.at("marker").h_);
    EXPECT_TRUE(back.at("node").isFunc("Call", 2));
    EXPECT_TRUE(back.at("node")[1].isFunc("Arg", 2));
    // The same value encodes to the same bytes again.
    CBuffer again;
    back.store_<Flags, unsigned long>(again, back.h_);
    EXPECT_EQ(again.size(), end);
}

TEST(EncodingTest, RoundTripOfEveryKind) {
    const cvar v = everyKind();
    expectRoundTrip<0>(v);
    expectRoundTrip<1>(v);
}

TEST(EncodingTest, RefusingFlavoursWriteEverythingElseAsThePlainOnes) {
    const cvar v = everyKind();
    // With the self-contained flavour the bytes hold everything, so comparing them is enough. The
    // child flavour below needs its number of children compared as well.
    EXPECT_EQ(encode<1 | detail::cRefusePointers>(v), encode<1>(v));
    CBuffer plain, refusing;
    v.store_<0, unsigned long>(plain, v.h_);
    v.store_<detail::cRefusePointers, unsigned long>(refusing, v.h_);
    EXPECT_EQ(refusing.childCount(), plain.childCount());
    // Fatal on a mismatch, because memcmp below reads plain.size() bytes from both buffers.
    ASSERT_EQ(refusing.size(), plain.size());
    EXPECT_EQ(std::memcmp(refusing.data(), plain.data(), plain.size()), 0);
}

TEST(EncodingTest, MixedFlavoursInOneInput) {
    // A self-contained value and a child-form value side by side in one stream.
    CBuffer payload;
    payload.write("pq", 2);
    const cvar a = cvar({cvar(payload)});
    CBuffer out;
    // The flavour belongs to each call and is not recorded for the stream: the lead byte of a
    // buffer, 237 or 12, tells the reader where its contents are.
    a.store_<1, unsigned long>(out, a.h_);
    a.store_<0, unsigned long>(out, a.h_);
    out.seek(0);
    cvar first, second;
    // Each read leaves the cursor right behind its value, which is where the second one begins.
    first.restore_(out);
    second.restore_(out);
    EXPECT_EQ(first, a);
    EXPECT_EQ(second, a);
    EXPECT_EQ(out.position(), out.size());
}

TEST(EncodingTest, ReadsFromAView) {
    // Two filler bytes stand in front of the value. The view starts behind them, at offset 2, so
    // the reader must not go back to the start of the owner's data.
    const Bytes bytes = {0xEE, 0xEE, 172, 4, 2, 148, 254};
    CBuffer owner = encodedBuffer(bytes);
    CBuffer view(owner, 2);
    cvar v;
    v.restore_(view);
    EXPECT_EQ(v, cvar({cvar(true), cvar(), cvar(-2)}));
    // The position counts from the start of the view: five bytes were read, although they end at
    // offset 7 of the owner.
    EXPECT_EQ(view.position(), 5u);
}

TEST(EncodingTest, DecodingOnManyThreadsKeepsSeparateDepths) {
    // Exactly at the limit, so a depth counter shared between threads would pass it as soon as two
    // of them were reading at once.
    const Bytes deep = nestedVectorBytes(256);
    std::vector<std::thread> threads;
    // The threads only count their failures; the expectation is checked once, after all of them
    // have been joined.
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (decodeError(deep) != "") ++failures;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
} // namespace vx
