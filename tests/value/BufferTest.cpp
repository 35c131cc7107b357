// Byte buffers: views, cursor rules, writes, children, file reading and the shared view table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"
#include "vx/CBuffer.h"
#include "vx/CError.h"

using vx::CBuffer;

namespace {

// Runs `f` and checks that it raises a vx::CError with exactly `message`.
void expectError(const std::function<void()>& f, const std::string& message) {
    // Reaching the line after the call means nothing was raised, which is recorded as a failure.
    // An exception of a type not derived from `vx::CError` is not caught here and goes on to the
    // test framework.
    try {
        f();
        ADD_FAILURE() << "no error, expected \"" << message << "\"";
    } catch (const vx::CError& e) {
        EXPECT_EQ(e.message(), message);
    }
}

// Owning buffer holding `text`, cursor at 0.
CBuffer filled(const std::string& text) {
    CBuffer b;
    b.write(text.data(), text.size());
    // Writing leaves the cursor behind the last byte, so it is set back for tests that read from
    // the start.
    b.seek(0);
    return b;
}

// Takes the whole array whatever the cursor says, and passes the size so that zero bytes are kept.
// It leaves the cursor alone, unlike `rest`.
std::string contents(const CBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The bytes from the cursor to the end, read through `read`.
std::string rest(CBuffer& b) {
    // Sized from the cursor, so the read asks for exactly what is left. Afterwards the cursor
    // stands at the end and a second call would give an empty string.
    std::string out(b.size() - b.position(), '\0');
    b.read(out.data(), out.size());
    return out;
}

// The table is keyed by the address of the buffer object, not by the bytes it shows. The lock is
// needed because views on other threads enter and leave the same table.
bool inViewTable(const CBuffer* b) {
    auto& cache = CBuffer::peekCache_();
    std::lock_guard lock(cache.mutex);
    return cache.starts.count(b) != 0;
}

} // namespace

TEST(BufferTest, SizedBufferIsZeroedWithCursorAtStart) {
    CBuffer b(5);
    EXPECT_EQ(b.size(), 5u);
    EXPECT_EQ(b.position(), 0u);
    EXPECT_EQ(contents(b), std::string(5, '\0'));
    EXPECT_FALSE(b.isView());
}

// A view made from a view must behave like one made from the owner at the summed offset: for 2 and
// 3 both show "fgh". The offsets stay below 8 in total, since a view at the very end follows
// another rule.
TEST(BufferTest, ViewsReadFromOffsetToEndAndLiveInTheTable) {
    const CBuffer owner = filled("abcdefgh");
    struct Case {
        uint64_t outer, inner;
    };
    for (Case c : {Case{0, 0}, Case{0, 3}, Case{2, 0}, Case{2, 3}, Case{1, 6}, Case{7, 0}}) {
        SCOPED_TRACE(testing::Message() << c.outer << "+" << c.inner);
        CBuffer outer(owner, c.outer);
        CBuffer nested(outer, c.inner);
        CBuffer direct(owner, c.outer + c.inner);
        EXPECT_TRUE(nested.isView());
        EXPECT_TRUE(inViewTable(&nested));
        // Reading `nested` does not pass through `outer`, so its data pointer is the owner's plus
        // both offsets.
        EXPECT_EQ(nested.data(), owner.data() + c.outer + c.inner); // straight into the owner's memory
        EXPECT_EQ(nested.position(), 0u);
        EXPECT_EQ(rest(nested), rest(direct));
        // `outer` still reads from its own start, because reading the nested view moved only the
        // nested cursor.
        EXPECT_EQ(rest(outer), std::string("abcdefgh").substr(c.outer));
    }
}

// An offset equal to the size is allowed but leaves nothing to look at. The result is an ordinary
// empty buffer that can be written to and has no entry in the table.
TEST(BufferTest, ViewAtTheEndIsAnEmptyOwningBuffer) {
    const CBuffer owner = filled("abc");
    CBuffer end(owner, 3);
    EXPECT_FALSE(end.isView());
    EXPECT_EQ(end.size(), 0u);
    EXPECT_FALSE(inViewTable(&end));
    end.write("xy", 2);
    EXPECT_EQ(contents(end), "xy");
    EXPECT_EQ(contents(owner), "abc");

    // The view on "abc" from 1 has two bytes, so offset 2 is its end and the same rule applies to
    // a view of a view.
    CBuffer endOfView(CBuffer(owner, 1), 2);
    EXPECT_FALSE(endOfView.isView());
    EXPECT_FALSE(inViewTable(&endOfView));
}

TEST(BufferTest, ViewBeyondTheEndIsRefused) {
    const CBuffer owner = filled("abc");
    expectError([&] { CBuffer v(owner, 4); }, "invalid buffer offset");
    const CBuffer view(owner, 1);
    // `view` shows two bytes, so offset 3 is past its end.
    expectError([&] { CBuffer v(view, 3); }, "invalid buffer offset");
    expectError([&] { CBuffer v(CBuffer(), 1); }, "invalid buffer offset");
}

TEST(BufferTest, DestroyedViewLeavesTheTable) {
    const CBuffer owner = filled("abc");
    // Used purely as a key for the lookup after the view is gone; it is not dereferenced.
    const CBuffer* address = nullptr;
    {
        CBuffer view(owner, 1);
        address = &view;
        EXPECT_TRUE(inViewTable(address));
    }
    EXPECT_FALSE(inViewTable(address));
}

// Ownership is checked before the arguments. Even writing zero bytes, or reading a file that does
// not exist, reports the view and not the other problem.
TEST(BufferTest, ChangesOnAViewAreRefused) {
    const CBuffer owner = filled("abcdef");
    CBuffer view(owner, 2);
    view.seek(1);
    struct Case {
        const char* name;
        std::function<void(CBuffer&)> change;
    };
    const Case cases[] = {
        {"write 0", [](CBuffer& b) { b.write("x", 0); }},
        {"write 1", [](CBuffer& b) { b.write("x", 1); }},
        {"write null 0", [](CBuffer& b) { b.write(nullptr, 0); }},
        {"writeByte", [](CBuffer& b) { b.writeByte(7); }},
        {"grow_", [](CBuffer& b) { b.grow_(1); }},
        {"resize", [](CBuffer& b) { b.resize(2); }},
        {"readFile", [](CBuffer& b) { b.readFile("/nonexistent"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectError([&] { c.change(view); }, "operation requires an owning buffer");
        // The refused change must leave the view as it was: four bytes from offset 2 and the
        // cursor at 1.
        EXPECT_EQ(view.size(), 4u);
        EXPECT_EQ(view.position(), 1u);
    }
    EXPECT_EQ(contents(owner), "abcdef");
}

// Writing replaces bytes at the cursor and lengthens the buffer by whatever runs over. With
// "abcdef" and the cursor at 4, "xyz" replaces "ef" and adds one byte, giving "abcdxyz".
TEST(BufferTest, WriteOverwritesInPlaceAndGrowsOnlyPastTheEnd) {
    struct Case {
        std::string initial;
        uint64_t cursor;
        std::string written;
        std::string expected;
    };
    const Case cases[] = {
        {"", 0, "xyz", "xyz"},          {"abcdef", 0, "xyz", "xyzdef"},  {"abcdef", 2, "xyz", "abxyzf"},
        {"abcdef", 3, "xyz", "abcxyz"}, {"abcdef", 4, "xyz", "abcdxyz"}, {"abcdef", 6, "xyz", "abcdefxyz"},
        {"abcdef", 1, "", "abcdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.initial + " @" + std::to_string(c.cursor) + " <- " + c.written);
        CBuffer b = filled(c.initial);
        b.seek(c.cursor);
        b.write(c.written.data(), c.written.size());
        EXPECT_EQ(contents(b), c.expected);
        // The cursor ends right behind the written bytes, even when older bytes follow them.
        EXPECT_EQ(b.position(), c.cursor + c.written.size());
    }
}

TEST(BufferTest, WriteFromOwnBytesSurvivesReallocation) {
    CBuffer b(4); // capacity equals size, so the next growth must move the array
    for (uint8_t i = 0; i < 4; ++i)
        b.data()[i] = uint8_t('a' + i);
    b.seek(4);
    const uint8_t* before = b.data();
    // The source lies inside the array that this write has to replace. The bytes "bcd" must still
    // be copied correctly once the array has moved, so the old address cannot simply be read after
    // the growth.
    b.write(b.data() + 1, 3);
    EXPECT_NE(b.data(), before);
    EXPECT_EQ(contents(b), "abcdbcd");
    EXPECT_EQ(b.position(), 7u);

    // Overlapping overwrite that also runs past the end.
    b.seek(5);
    // The source covers positions 2 to 6, "cdbcd", and the destination starts at 5, so the two
    // share positions 5 and 6 while three more bytes have to be added.
    b.write(b.data() + 2, 5);
    EXPECT_EQ(contents(b), "abcdbcdbcd");
}

TEST(BufferTest, GrowthStaysWithinTheBoundItsWriterStates) {
    // Pieces of an odd size, as a network reader hands them over: the room grows in powers of two and
    // never passes the stated bound, which is no power of two.
    const std::string piece(16384 - 60, 'p');
    // 3 MiB and 777 bytes, so the last growth cannot end on a power of two and must stop at the
    // bound itself.
    constexpr uint64_t bound = (uint64_t(3) << 20) + 777;
    CBuffer b;
    uint64_t grown = 0;
    while (b.size() + piece.size() <= bound) {
        const uint64_t before = b.capacity();
        b.reserveWithin_(piece.size(), bound);
        // The array changes exactly when the next piece does not fit, neither earlier nor later.
        EXPECT_EQ(b.size() + piece.size() <= before, b.capacity() == before);
        b.write(piece.data(), piece.size());
        if (b.capacity() != before) {
            ++grown;
            EXPECT_TRUE(b.capacity() == bound || std::has_single_bit(b.capacity())) << b.capacity();
        }
    }
    EXPECT_LE(b.capacity(), bound);
    // The allowed capacities are the eight powers of two from 2^14 to 2^21 and the bound, so at
    // most nine growths. Growing by one piece at a time would need far more, as 192 pieces go in.
    EXPECT_LT(grown, 12u);
    // Writes without a stated bound grow in powers of two as well.
    CBuffer unbounded;
    for (int i = 0; i < 100; ++i)
        unbounded.write(piece.data(), piece.size());
    // 100 pieces of 16324 bytes are 1632400 bytes, for which the next power of two is 2097152.
    EXPECT_EQ(unbounded.capacity(), std::bit_ceil(unbounded.size()));
    // Filled to a power of two and one byte more, as an answer and its terminator fill their bound:
    // past half the bound the array moves only once, straight to the bound.
    constexpr uint64_t terminated = (uint64_t(1) << 20) + 1;
    CBuffer answer;
    int lateMoves = 0;
    while (answer.size() < terminated) {
        // The last piece is cut so that the buffer ends exactly at the bound.
        const uint64_t count = std::min<uint64_t>(piece.size(), terminated - answer.size());
        const uint64_t before = answer.capacity();
        answer.reserveWithin_(count, terminated);
        answer.write(piece.data(), count);
        // Counts the moves that end above half the bound. Going to 2^20 first would need a second
        // move for the one byte beyond it and give 2; going from 2^19 straight to the bound gives
        // 1.
        lateMoves += answer.capacity() != before && answer.capacity() > terminated / 2;
    }
    EXPECT_EQ(answer.capacity(), terminated);
    EXPECT_EQ(lateMoves, 1);
    // A bound below the needed size gives exactly the room needed; the size stays.
    CBuffer tight = filled("abc");
    tight.seek(1);
    tight.reserveWithin_(10, 5);
    // The room is counted from the size and not from the cursor: 3 bytes present and 10 requested
    // make 13, though the bound says 5 and the cursor stands at 1.
    EXPECT_EQ(tight.capacity(), 13u);
    EXPECT_EQ(contents(tight), "abc");
    EXPECT_EQ(tight.position(), 1u);
    // A view has no array of its own to grow and so reports no capacity.
    EXPECT_EQ(CBuffer(filled("abc"), 1).capacity(), 0u);
}

TEST(BufferTest, WriteSourceRunningPastOwnEndIsRefused) {
    CBuffer b = filled("abcd");
    b.seek(4);
    // The source starts inside the buffer at 2 but three bytes from there would end at 5, past the
    // four it holds.
    expectError([&] { b.write(b.data() + 2, 3); }, "invalid write source");
    expectError([&] { b.write(nullptr, 1); }, "null write source");
    EXPECT_EQ(contents(b), "abcd");
    EXPECT_EQ(b.position(), 4u);
}

// The limit is 2^63 - 1. Growing the two bytes by limit - 1 goes one over it, and so does writing
// limit bytes from cursor 1. The checks come before any copying, which matters since the source
// "x" is far shorter than the stated length.
TEST(BufferTest, GrowthBeyondTheSizeLimitIsRefused) {
    CBuffer b = filled("ab");
    b.seek(1);
    const uint64_t limit = 9223372036854775807ull;
    expectError([&] { b.grow_(limit - 1); }, "buffer size overflow");
    expectError([&] { b.write("x", limit); }, "buffer size overflow");
    expectError([&] { b.resize(limit + 1); }, "buffer size overflow");
    EXPECT_EQ(contents(b), "ab");
    EXPECT_EQ(b.position(), 1u);
}

TEST(BufferTest, GrowAndResizeKeepTheCursor) {
    CBuffer b = filled("abcdef");
    b.seek(4);
    b.grow_(3);
    EXPECT_EQ(b.position(), 4u);
    // The length is passed explicitly because a plain literal would stop at the first added zero.
    EXPECT_EQ(contents(b), std::string("abcdef\0\0\0", 9));

    struct Case {
        uint64_t size, position;
    };
    // Shrinking below the cursor pulls it back to the new end, so a size of 2 moves it from 4 to
    // 2. Sizes of 4 and 20 leave it where it was.
    for (Case c : {Case{2, 2}, Case{4, 4}, Case{20, 4}, Case{0, 0}}) {
        CBuffer r = filled("abcdef");
        r.seek(4);
        r.resize(c.size);
        EXPECT_EQ(r.size(), c.size);
        EXPECT_EQ(r.position(), c.position) << "resize to " << c.size;
    }
    CBuffer up = filled("ab");
    up.resize(5);
    EXPECT_EQ(contents(up), std::string("ab\0\0\0", 5));
}

// Large arrays are reused after their buffers are gone: whatever bytes the last owner left there,
// every operation that adds bytes still adds zeros, and a copy holds exactly its source's bytes.
TEST(BufferTest, BytesAddedToReusedLargeArraysAreZero) {
    // Starts at `from` so that the bytes kept from before, such as "ab", are left out of the
    // check.
    const auto allZero = [](const CBuffer& b, uint64_t from) {
        for (uint64_t at = from; at < b.size(); ++at)
            if (b.data()[at] != 0) return false;
        return true;
    };
    // Each buffer is filled with a nonzero pattern and destroyed before the next one is made, so
    // arrays that are handed out again carry bytes that would show up if an operation forgot to
    // clear them.
    const auto spoilArrays = [](uint64_t size) {
        for (int i = 0; i < 4; ++i) {
            CBuffer spoiled(size);
            std::memset(spoiled.data(), 0xAB, size);
        }
    };
    for (const uint64_t size : {uint64_t(300) << 10, uint64_t(1) << 20, (uint64_t(16) << 20) - 5}) {
        SCOPED_TRACE(size);
        spoilArrays(size);
        EXPECT_TRUE(allZero(CBuffer(size), 0));
        // The arrays are spoiled anew before each operation, because the one before may have
        // cleared the array that is reused.
        spoilArrays(size);
        CBuffer resized = filled("ab");
        resized.resize(size);
        EXPECT_TRUE(allZero(resized, 2));
        spoilArrays(size);
        CBuffer grown = filled("ab");
        grown.grow_(size);
        EXPECT_TRUE(allZero(grown, 2));
        spoilArrays(size);
        CBuffer source(size);
        // One nonzero byte in the middle, so that a copy that merely came out zeroed would not
        // pass.
        source.data()[size / 2] = 7;
        const CBuffer copy(source);
        EXPECT_EQ(std::memcmp(copy.data(), source.data(), size), 0);
    }
}

// Resizing for overwrite keeps the bytes and follows resize's cursor rule; the bytes it adds are the
// caller's to write.
TEST(BufferTest, ResizeForOverwriteKeepsTheBytesAndTheCursorRule) {
    CBuffer b = filled("abcdef");
    b.seek(4);
    b.resizeForOverwrite_(uint64_t(1) << 20);
    EXPECT_EQ(b.size(), uint64_t(1) << 20);
    EXPECT_EQ(b.position(), 4u);
    // Only the first six bytes are compared; what follows them has no promised value until the
    // caller writes it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 6), "abcdef");
    b.resizeForOverwrite_(3);
    EXPECT_EQ(contents(b), "abc");
    EXPECT_EQ(b.position(), 3u);
    CBuffer source = filled("abc");
    CBuffer view(source, 1);
    expectError([&] { view.resizeForOverwrite_(8); }, "operation requires an owning buffer");
}

// `require` returns the cursor position when enough bytes remain and moves nothing, as two calls
// in a row give the same answer.
TEST(BufferTest, RequireChecksTheRemainingBytes) {
    CBuffer b = filled("abcd");
    b.seek(1);
    EXPECT_EQ(b.require(0), 1u);
    EXPECT_EQ(b.require(3), 1u);
    expectError([&] { b.require(4); }, "truncated buffer");
    // The largest count would wrap to 0 if it were added to the cursor at 1, so the check must
    // hold even where that sum overflows.
    expectError([&] { b.require(~uint64_t(0)); }, "truncated buffer");
    b.seek(4);
    EXPECT_EQ(b.require(0), 4u);

    const CBuffer view(b, 2);
    // The view starts with its own cursor at 0, although that of `b` stands at the end.
    EXPECT_EQ(view.require(2), 0u);
    expectError([&] { view.require(3); }, "truncated buffer");
}

// A null destination is fine for zero bytes. When both the length and the destination are wrong,
// the length is reported, and neither failure moves the cursor.
TEST(BufferTest, ReadChecksLengthBeforeDestination) {
    CBuffer b = filled("ab");
    b.seek(1);
    b.read(nullptr, 0);
    expectError([&] { b.read(nullptr, 2); }, "truncated buffer");
    expectError([&] { b.read(nullptr, 1); }, "null read destination");
    EXPECT_EQ(b.position(), 1u);
    char c = 0;
    b.read(&c, 1);
    EXPECT_EQ(c, 'b');
    expectError([&] { b.read(&c, 1); }, "truncated buffer");
    expectError([&] { b.readByte(); }, "truncated buffer");
}

TEST(BufferTest, NumbersAreLittleEndian) {
    CBuffer b;
    b.writeNumber<uint16_t>(0x0102);
    b.writeNumber<uint32_t>(0x03040506);
    b.writeNumber<uint64_t>(0x0708090a0b0c0d0e);
    b.writeByte(0xff);
    // The lowest byte comes first, so 0x0102 is stored as 02 01. The sizes 2 + 4 + 8 + 1 give the
    // 15 bytes.
    EXPECT_EQ(contents(b), std::string("\x02\x01\x06\x05\x04\x03\x0e\x0d\x0c\x0b\x0a\x09\x08\x07\xff", 15));
    b.seek(0);
    EXPECT_EQ(b.readNumber<uint16_t>(), 0x0102);
    EXPECT_EQ(b.readNumber<uint32_t>(), 0x03040506u);
    EXPECT_EQ(b.readNumber<uint64_t>(), 0x0708090a0b0c0d0eu);
    // One byte is left for a two-byte number. The failed read takes nothing, so that byte can
    // still be read afterwards.
    expectError([&] { b.readNumber<uint16_t>(); }, "truncated buffer");
    EXPECT_EQ(b.position(), 14u);
    EXPECT_EQ(b.readByte(), 0xff);
}

TEST(BufferTest, SeekAndPositionCheckTheCursor) {
    CBuffer b = filled("abc");
    // `seek` returns the start of the data and not the new cursor. Moving to the end is allowed,
    // one further is not.
    EXPECT_EQ(b.seek(3), b.data());
    EXPECT_EQ(b.position(), 3u);
    expectError([&] { b.seek(4); }, "invalid buffer offset");
    EXPECT_EQ(b.position(), 3u);

    const uint8_t* start = b.data();
    // Sets the cursor directly to one past the end, which `seek` would refuse, to show that later
    // operations check it instead of relying on it.
    b.cursor_ = const_cast<uint8_t*>(start) + 4;
    expectError([&] { b.position(); }, "invalid buffer cursor");
    expectError([&] { b.require(0); }, "invalid buffer cursor");
    b.cursor_ = nullptr;
    expectError([&] { b.position(); }, "invalid buffer cursor");

    CBuffer view(b, 1);
    // The address lies in the owner's memory but before the first byte of the view, so it is
    // invalid for the view.
    view.cursor_ = const_cast<uint8_t*>(start);
    expectError([&] { view.position(); }, "invalid buffer cursor");
    // `seek` works from the start of the data and so repairs a bad cursor.
    EXPECT_EQ(view.seek(2), start + 1);
    EXPECT_EQ(view.position(), 2u);
}

TEST(BufferTest, CopyOfOwningBufferCopiesBytesWithCursorAtStart) {
    CBuffer b = filled("abcdef");
    b.seek(3);
    CBuffer copy(b);
    EXPECT_FALSE(copy.isView());
    EXPECT_NE(copy.data(), b.data());
    EXPECT_EQ(copy.position(), 0u);
    EXPECT_EQ(contents(copy), "abcdef");
    // The copy has its own bytes, so overwriting its first one leaves the original alone.
    copy.write("X", 1);
    EXPECT_EQ(contents(b), "abcdef");
}

// Copying a view gives a second view on the same bytes, entered in the table under its own
// address. It keeps the cursor, while a copy of an owning buffer starts at 0, and it leaves the
// children behind, which an owning copy duplicates.
TEST(BufferTest, CopyOfViewKeepsViewAndCursorButNotChildren) {
    const CBuffer owner = filled("abcdef");
    CBuffer view(owner, 2);
    view.seek(1);
    view.addChild_(new CBuffer(1));
    CBuffer copy(view);
    EXPECT_TRUE(copy.isView());
    EXPECT_TRUE(inViewTable(&copy));
    EXPECT_EQ(copy.data(), view.data());
    EXPECT_EQ(copy.position(), 1u);
    EXPECT_EQ(copy.childCount(), 0u);
    EXPECT_EQ(rest(copy), "def");
    // The two cursors are independent: reading the copy to its end did not move the original.
    EXPECT_EQ(view.position(), 1u);
}

TEST(BufferTest, CopyDuplicatesChildrenAndKeepsNullSlots) {
    CBuffer parent = filled("p");
    parent.addChild_(new CBuffer(filled("zero")));
    parent.addChild_(new CBuffer(filled("one")));
    CBuffer* grand = new CBuffer(filled("two"));
    grand->addChild_(new CBuffer(filled("grandchild")));
    parent.addChild_(grand);
    // The slot must be cleared right after the delete, or the parent would later reach a destroyed
    // child.
    delete parent.childSlot_(1);
    parent.childSlot_(1) = nullptr;

    CBuffer copy(parent);
    ASSERT_EQ(copy.childCount(), 3u);
    // The empty slot is kept so that the ids of the children after it stay the same; child 2 is
    // still 2 in the copy.
    EXPECT_EQ(copy.childSlot_(1), nullptr);
    expectError([&] { copy.child(1); }, "invalid child buffer id");
    EXPECT_NE(&copy.child(0), &parent.child(0));
    EXPECT_EQ(contents(copy.child(0)), "zero");
    EXPECT_EQ(contents(copy.child(2)), "two");
    ASSERT_EQ(copy.child(2).childCount(), 1u);
    // Children of children are copied too, so the original and its copy share no buffer at any
    // depth shown here.
    EXPECT_NE(&copy.child(2).child(0), &parent.child(2).child(0));
    EXPECT_EQ(contents(copy.child(2).child(0)), "grandchild");
}

TEST(BufferTest, ChildrenGetIdsInOrderAndBadIdsAreRefused) {
    CBuffer b;
    EXPECT_EQ(b.addChild_(new CBuffer(1)), 0u);
    EXPECT_EQ(b.addChild_(new CBuffer(2)), 1u);
    EXPECT_EQ(b.addChild_(new CBuffer(3)), 2u);
    EXPECT_EQ(b.child(2).size(), 3u);
    // A buffer cannot be its own child. The refused calls use up no id, as the count below is
    // still 3.
    expectError([&] { b.addChild_(&b); }, "invalid child buffer");
    expectError([&] { b.addChild_(nullptr); }, "invalid child buffer");
    EXPECT_EQ(b.childCount(), 3u);
    expectError([&] { b.child(3); }, "invalid child buffer id");
    expectError([&] { b.child(~uint32_t(0)); }, "invalid child buffer id");

    // A reader takes child 1 away; its slot is then empty.
    CBuffer* taken = &b.child(1);
    // Clearing the slot takes the child out of the parent's hands, so from here on the test has to
    // delete it.
    b.childSlot_(1) = nullptr;
    expectError([&] { b.child(1); }, "invalid child buffer id");
    delete taken;
}

// Releasing gives up the children only; the bytes and the cursor of the buffer stay.
TEST(BufferTest, ReleaseDestroysChildrenButKeepsBytes) {
    CBuffer b = filled("abc");
    b.seek(2);
    b.addChild_(new CBuffer(1));
    b.addChild_(new CBuffer(2));
    b.release_();
    EXPECT_EQ(b.childCount(), 0u);
    EXPECT_EQ(contents(b), "abc");
    EXPECT_EQ(b.position(), 2u);
}

// The table is keyed by address, so moving a view must enter the new object and remove the old
// one. The source is left as an empty owning buffer in both cases.
TEST(BufferTest, MoveTakesOverViewsAndOwningBuffers) {
    const CBuffer owner = filled("abcdef");
    CBuffer view(owner, 2);
    view.seek(1);
    CBuffer movedView(std::move(view));
    EXPECT_TRUE(movedView.isView());
    EXPECT_TRUE(inViewTable(&movedView));
    EXPECT_FALSE(inViewTable(&view));
    EXPECT_FALSE(view.isView());
    EXPECT_EQ(view.size(), 0u);
    EXPECT_EQ(movedView.position(), 1u);
    EXPECT_EQ(rest(movedView), "def");

    CBuffer b = filled("xyz");
    b.seek(1);
    b.addChild_(new CBuffer(1));
    CBuffer moved(std::move(b));
    EXPECT_EQ(moved.position(), 1u);
    EXPECT_EQ(moved.childCount(), 1u);
    EXPECT_EQ(contents(moved), "xyz");
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.childCount(), 0u);
    EXPECT_EQ(b.position(), 0u);
    b.write("q", 1); // the moved-from buffer is a usable empty buffer
    EXPECT_EQ(contents(b), "q");
}

// Gives the file tests a buffer with something to lose in each part that a read replaces: bytes,
// cursor and children.
class BufferFileTest : public testing::Test {
protected:
    // A buffer with bytes, a cursor in the middle and a child, to show what a failed read keeps.
    void SetUp() override {
        buffer_.write("old", 3);
        buffer_.seek(1);
        buffer_.addChild_(new CBuffer(filled("child")));
    }
    void expectUnchanged() {
        EXPECT_EQ(contents(buffer_), "old");
        EXPECT_EQ(buffer_.position(), 1u);
        // An assertion that ends this helper when the child is gone, so the next line does not ask
        // for a child that is not there.
        ASSERT_EQ(buffer_.childCount(), 1u);
        EXPECT_EQ(contents(buffer_.child(0)), "child");
    }
    vx::test::TempDir dir_;
    CBuffer buffer_;
};

TEST_F(BufferFileTest, ReadsWholeFileAndDropsChildren) {
    // The explicit length of 8 keeps the zero byte and what follows it; the last byte is outside
    // ASCII.
    const std::string bytes("bin\0ary\xff", 8);
    vx::test::writeFile(dir_.file("data"), bytes);
    buffer_.readFile(dir_.file("data"));
    EXPECT_EQ(contents(buffer_), bytes);
    EXPECT_EQ(buffer_.position(), 0u);
    EXPECT_EQ(buffer_.childCount(), 0u);
}

// An empty file is a successful read: the old bytes, cursor and child are dropped, just as with a
// file that has contents.
TEST_F(BufferFileTest, EmptyFileGivesEmptyBuffer) {
    vx::test::writeFile(dir_.file("empty"), "");
    buffer_.readFile(dir_.file("empty"));
    EXPECT_EQ(buffer_.size(), 0u);
    EXPECT_EQ(buffer_.position(), 0u);
    EXPECT_EQ(buffer_.childCount(), 0u);
}

// Three stages can fail with a message of their own: opening, finding the size and reading. In
// each case the old contents must survive, so they may be replaced only after the read has
// succeeded.
TEST_F(BufferFileTest, FailuresLeaveTheBufferUnchanged) {
    struct Case {
        std::string path, message;
    };
    // A pipe opens like a file (its write end stays open here) but cannot be sought to its end.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string missing = dir_.file("missing");
    const std::string directory = dir_.path().string();
    // Opening this Linux path gives the reading end of the pipe by name, so it can be passed where
    // a file name is expected.
    const std::string pipe = "/proc/self/fd/" + std::to_string(ends[0]);
    const Case cases[] = {
        {missing, "failed to open input file: " + missing},
        {directory, "failed to read input file: " + directory},
        {pipe, "failed to determine input size: " + pipe},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        expectError([&] { buffer_.readFile(c.path); }, c.message);
        expectUnchanged();
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

// Four threads create, copy, move and destroy views at the same time, each on an owner of its own,
// so the view table is what they share.
TEST(BufferTest, ViewsOnManyThreadsShareTheTable) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> wrong{0};
    // One slot per thread, so the threads write to different elements and need no lock; the main
    // thread reads them after joining.
    std::vector<const CBuffer*> seen[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string text = "thread-" + std::to_string(t) + "-bytes";
            const CBuffer owner = filled(text);
            for (int i = 0; i < kRounds; ++i) {
                // The text has 14 bytes, so the offset runs from 0 to 13 and at least one byte
                // remains to be seen.
                const uint64_t offset = uint64_t(i) % text.size();
                CBuffer view(owner, offset);
                // One byte further in, except when a single byte is left: 1 % 1 is 0, so the
                // nested view does not fall on the end, where it would be an owning buffer.
                CBuffer nested(view, 1 % view.size());
                CBuffer copy(nested);
                CBuffer moved(std::move(copy));
                if (rest(view) != text.substr(offset)) ++wrong;
                if (rest(moved) != text.substr(offset + 1 % view.size())) ++wrong;
                // Keeps the addresses from the last round for the check after the join. The views
                // are destroyed at the end of this round, so the pointers serve as lookup keys
                // only.
                if (i == kRounds - 1) seen[t] = {&view, &nested, &copy, &moved};
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
    for (const auto& addresses : seen)
        for (const CBuffer* b : addresses)
            EXPECT_FALSE(inViewTable(b));
}
