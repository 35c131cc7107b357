// The value calls: making, reading and changing values through handles, with their refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "CApiSupport.h"
#include "support/ValueBuilders.h"

namespace vx {
namespace {

using test::bind;
using test::made;
using test::outcome;
using test::unbind;
using test::Var;

// The five accepted type numbers and the thirteen refused ones together cover 0 to 17 without a
// gap, so a type that changes sides fails in one of the two loops.
TEST(ValuesTest, CreateMakesEmptyKindsAndRefusesTheRest) {
    const std::pair<int, cvar> made_[] = {{1, cvar::none()},
                                          {2, cvar()},
                                          {9, cvar(cvar::vector_t())},
                                          {11, cvar(cvar::map_t())},
                                          {16, cvar(cvar::set_t())}};
    for (const auto& [type, expected] : made_) {
        auto [handle, result] = made([&](CVarHandle** out) { return cVarCreate(type, out); });
        ASSERT_EQ(result, "ok") << type;
        // Tags are compared on their own, so types 1 and 2, which both hold nothing, are told
        // apart whatever equality makes of them.
        EXPECT_EQ(unbind(handle).tag(), expected.tag());
        EXPECT_EQ(unbind(handle), expected);
    }
    for (int type : {0, 3, 4, 5, 6, 7, 8, 10, 12, 13, 14, 15, 17}) {
        auto [handle, result] = made([&](CVarHandle** out) { return cVarCreate(type, out); });
        EXPECT_EQ(result, "CError: type requires a value constructor") << type;
        EXPECT_EQ(handle, nullptr) << type;
    }
    // Type 2 is accepted above, so only the missing output pointer can cause this refusal.
    EXPECT_EQ(outcome(cVarCreate(2, nullptr)), "CError: null output pointer");
}

TEST(ValuesTest, ScalarsReadBackOnlyAsTheirOwnKind) {
    auto [integer, r1] = made([](CVarHandle** out) { return cVarInteger(-7, out); });
    auto [real, r2] = made([](CVarHandle** out) { return cVarFloat(2.5, out); });
    // The flag goes in as 42 and must read back as 1: a Bool keeps the truth of the number, not
    // the number.
    auto [flag, r3] = made([](CVarHandle** out) { return cVarBool(42, out); });
    int64_t i = 0;
    double d = 0;
    int b = 0;
    EXPECT_EQ(outcome(cVarGetInteger(integer.get(), &i)), "ok");
    EXPECT_EQ(i, -7);
    EXPECT_EQ(outcome(cVarGetFloat(real.get(), &d)), "ok");
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(outcome(cVarGetBool(flag.get(), &b)), "ok");
    EXPECT_EQ(b, 1);

    // Neither handle holds 9, so a failing read that still wrote its output would show up in the
    // check after it.
    d = 9;
    // Not even the widening from -7 to -7.0 is done for the caller; a getter accepts its own kind
    // and converts nothing.
    EXPECT_EQ(outcome(cVarGetFloat(integer.get(), &d)), "CError: expected Float");
    EXPECT_EQ(d, 9); // written only on success
    EXPECT_EQ(outcome(cVarGetInteger(real.get(), &i)), "CError: expected Integer");
    EXPECT_EQ(outcome(cVarGetBool(integer.get(), &b)), "CError: expected Bool");
    EXPECT_EQ(outcome(cVarGetInteger(nullptr, &i)), "CError: null value or output pointer");
    EXPECT_EQ(outcome(cVarGetInteger(integer.get(), nullptr)), "CError: null value or output pointer");
}

// The order of checks shows in the message. Type 9 with a null pointer and length 2 reports the
// pointer, and the same type with real text reports the type. Type 12 has its own wording for a
// null pointer, since it takes bytes rather than text.
TEST(ValuesTest, BytesJudgeTheTextBeforeTheType) {
    EXPECT_EQ(made([](CVarHandle** out) { return cVarBytes(9, nullptr, 2, out); }).second,
              "CError: null text pointer");
    EXPECT_EQ(made([](CVarHandle** out) { return cVarBytes(9, "ab", 2, out); }).second,
              "CError: expected String, Symbol or Buffer");
    EXPECT_EQ(made([](CVarHandle** out) { return cVarBytes(12, nullptr, 3, out); }).second,
              "CError: null byte pointer");

    // A null pointer is refused only when the length claims bytes behind it; with length 0 it
    // makes an empty Buffer.
    auto [empty, r1] = made([](CVarHandle** out) { return cVarBytes(12, nullptr, 0, out); });
    ASSERT_EQ(r1, "ok");
    EXPECT_TRUE(unbind(empty).isBuffer());
    EXPECT_EQ(unbind(empty).asBuffer().size(), 0u);

    // The length decides where the text ends. A reader that stopped at the zero byte would keep
    // "a" instead of all three bytes.
    auto [text, r2] = made([](CVarHandle** out) { return cVarBytes(7, "a\0b", 3, out); });
    EXPECT_EQ(unbind(text), cvar(cstr("a\0b", 3)));
    auto [symbol, r3] = made([](CVarHandle** out) { return cVarBytes(8, "name", 4, out); });
    ASSERT_TRUE(unbind(symbol).isSymbol());
    EXPECT_EQ(unbind(symbol), cvar(cvar::csym("name")));
    // The hash is compared separately, so a symbol made through the handle call must carry the
    // same one as a symbol built directly.
    EXPECT_EQ(static_cast<const cvar::csym&>(unbind(symbol)).hash, cvar::csym("name").hash);
}

TEST(ValuesTest, SizeCountsEachKindInItsOwnUnit) {
    // Strings count bytes, not characters: the first one has five characters, but its second takes
    // two bytes, which gives 6. A function node counts its arguments and leaves out its name, so
    // f(1, 2, 3) gives 3.
    const std::pair<cvar, size_t> sized[] = {
        {cvar("h\xc3\xa9llo"), 6},
        {cvar({1, 2}), 2},
        {cvar(cvar::cfunc("f", 1, 2, 3)), 3},
        {test::mapOf({{"a", 1}, {"b", 2}, {"c", 3}}), 3},
        {test::setOf({1}), 1},
        {cvar(CBuffer(4)), 4},
    };
    for (const auto& [value, expected] : sized) {
        size_t size = 0;
        EXPECT_EQ(outcome(cVarSize(bind(value).get(), &size)), "ok") << value.toString();
        EXPECT_EQ(size, expected) << value.toString();
    }
    size_t size = 0;
    // A packed value has no size even though it is built from a buffer of 2 bytes, so callers
    // can't treat it like a Buffer.
    for (const cvar& unsized : {cvar(cvar::csym("s")), cvar(5), cvar::packed(CBuffer(2)), cvar()})
        EXPECT_EQ(outcome(cVarSize(bind(unsized).get(), &size)), "CError: value has no size");
}

TEST(ValuesTest, GetBytesCopiesTextNamesAndBuffers) {
    CBuffer raw;
    raw.write("xyz", 3);
    // Only the name of a function node is copied: fn(1) gives "fn" and the argument is left out.
    const std::pair<cvar, std::string> texts[] = {
        {cvar("str"), "str"},
        {cvar(cvar::csym("sym")), "sym"},
        {cvar(cvar::cfunc("fn", 1)), "fn"},
        {cvar(raw), "xyz"},
    };
    for (const auto& [value, expected] : texts) {
        auto [bytes, result] = made([&](CVarHandle** out) { return cVarGetBytes(bind(value).get(), out); });
        ASSERT_EQ(result, "ok");
        // This local value keeps the buffer alive while `copy` refers into it on the lines below.
        const cvar held = unbind(bytes);
        const CBuffer& copy = held.asBuffer();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(copy.data()), copy.size()), expected);
    }
    EXPECT_EQ(made([](CVarHandle** out) { return cVarGetBytes(bind(cvar(1)).get(), out); }).second,
              "CError: expected text or Buffer");
}

TEST(ValuesTest, CopyBytesNeedsRoomForAll) {
    CBuffer raw;
    raw.write("abcd", 4);
    Var buffer = bind(cvar(raw));
    char out[8] = {};
    EXPECT_EQ(outcome(cVarCopyBytes(buffer.get(), out, 4)), "ok");
    EXPECT_EQ(std::string(out, 4), "abcd");
    // Four bytes don't fit in three, and the call refuses instead of cutting the copy short.
    EXPECT_EQ(outcome(cVarCopyBytes(buffer.get(), out, 3)), "CError: output buffer too small");
    // A null output counts as no room whatever capacity is claimed for it, and it shares the
    // message for a small buffer.
    EXPECT_EQ(outcome(cVarCopyBytes(buffer.get(), nullptr, 8)), "CError: output buffer too small");
    // An empty buffer has nothing to write, so null with capacity 0 is enough.
    EXPECT_EQ(outcome(cVarCopyBytes(bind(cvar(CBuffer())).get(), nullptr, 0)), "ok");
    // The room would do here; the kind is what is refused. Text has to go through cVarGetBytes
    // first, which yields a Buffer.
    EXPECT_EQ(outcome(cVarCopyBytes(bind(cvar("abcd")).get(), out, 8)), "CError: expected Buffer");
}

TEST(ValuesTest, IndexReadsVectorsAndNodeArguments) {
    Var node = bind(cvar(cvar::cfunc("f", 10, 20)));
    // Arguments count from 0 and the name isn't one of them, so index 1 of f(10, 20) is 20 and
    // index 2 is already past the end.
    auto [second, result] = made([&](CVarHandle** out) { return cVarGetIndex(node.get(), 1, out); });
    EXPECT_EQ(unbind(second), cvar(20));
    EXPECT_EQ(made([&](CVarHandle** out) { return cVarGetIndex(node.get(), 2, out); }).second,
              "COutOfRangeError: vector");
    EXPECT_EQ(made([](CVarHandle** out) { return cVarGetIndex(bind(cvar("s")).get(), 0, out); }).second,
              "CError: expected Vector or Function");

    Var vector = bind(cvar({1, 2}));
    EXPECT_EQ(outcome(cVarSetIndex(vector.get(), 0, bind(cvar("x")).get())), "ok");
    EXPECT_EQ(unbind(vector), cvar({"x", 2}));
    // An index equal to the size is refused too: setting replaces an element and does not grow the
    // vector.
    EXPECT_EQ(outcome(cVarSetIndex(vector.get(), 2, bind(cvar(1)).get())), "COutOfRangeError: vector");
    EXPECT_EQ(outcome(cVarSetIndex(node.get(), 0, bind(cvar(5)).get())), "ok");
    // A node carries its hash with it, so replacing an argument has to renew it. A stale hash
    // would still be that of f(10, 20).
    EXPECT_EQ(unbind(node).asFunction().hash, cvar::cfunc("f", 5, 20).hash);
}

TEST(ValuesTest, MapEntries) {
    Var map;
    // `release` hands the handle over from the returned pair to `map`, so exactly one of them
    // releases it in the end.
    map.reset(made([](CVarHandle** out) { return cVarCreate(11, out); }).first.release());
    EXPECT_EQ(unbind(map).asMap().max_load_factor(), 1.0f);
    // An empty map yields an empty vector of keys, not an error.
    auto [noKeys, r0] = made([&](CVarHandle** out) { return cVarElements(map.get(), out); });
    EXPECT_EQ(unbind(noKeys), cvar(cvar::vector_t()));

    EXPECT_EQ(outcome(cVarSetKey(map.get(), "k", 1, bind(cvar(1)).get())), "ok");
    // Setting an existing key replaces its value. A plain emplace would keep the 1, and the read
    // below expects 2.
    EXPECT_EQ(outcome(cVarSetKey(map.get(), "k", 1, bind(cvar(2)).get())), "ok");
    EXPECT_EQ(outcome(cVarSetKey(map.get(), "a\0b", 3, bind(cvar(3)).get())), "ok");
    auto [entry, r1] = made([&](CVarHandle** out) { return cVarGetKey(map.get(), "k", 1, out); });
    EXPECT_EQ(unbind(entry), cvar(2));
    // Starting at 7 proves that the call writes both answers, 1 for a key that is there and 0 for
    // one that isn't.
    int has = 7;
    EXPECT_EQ(outcome(cVarHasKey(map.get(), "a\0b", 3, &has)), "ok");
    EXPECT_EQ(has, 1);
    // Only the three-byte key starting with "a" is in the map. If keys were cut at the zero byte,
    // this lookup would find it.
    EXPECT_EQ(outcome(cVarHasKey(map.get(), "a", 1, &has)), "ok");
    EXPECT_EQ(has, 0);
    EXPECT_EQ(made([&](CVarHandle** out) { return cVarGetKey(map.get(), "zz", 2, out); }).second,
              "COutOfRangeError: unordered_map::at: key not found");

    auto [keys, r2] = made([&](CVarHandle** out) { return cVarElements(map.get(), out); });
    // Three calls set a key, but "k" came twice, so two keys remain.
    EXPECT_EQ(unbind(keys).size(), 2u);
    EXPECT_EQ(outcome(cVarRemoveKey(map.get(), "k", 1)), "ok");
    EXPECT_EQ(outcome(cVarRemoveKey(map.get(), "k", 1)), "ok"); // a missing key is no error
    cvar::map_t left;
    // The expected key is built with its length as well, because a bare literal would end at the
    // zero byte.
    left.emplace(cstr("a\0b", 3), 3);
    EXPECT_EQ(unbind(map), cvar(std::move(left)));

    Var vector = bind(cvar({1}));
    EXPECT_EQ(outcome(cVarSetKey(vector.get(), "k", 1, bind(cvar(1)).get())), "CError: expected Map");
    EXPECT_EQ(outcome(cVarRemoveKey(vector.get(), "k", 1)), "CError: expected Map");
    EXPECT_EQ(outcome(cVarHasKey(vector.get(), "k", 1, &has)), "CError: expected Map");
    // The map itself is fine here; a null key with a length of 1 is what gets refused.
    EXPECT_EQ(outcome(cVarSetKey(map.get(), nullptr, 1, bind(cvar(1)).get())), "CError: null text pointer");
    EXPECT_EQ(made([&](CVarHandle** out) { return cVarElements(vector.get(), out); }).second,
              "CError: expected Map or Set");
}

TEST(ValuesTest, AppendInsertsIntoSetsAndRehashesNodes) {
    Var set = bind(test::setOf({1}));
    // Appending an element the set already holds succeeds and changes nothing, so the set ends
    // with two elements after two appends to one.
    EXPECT_EQ(outcome(cVarAppend(set.get(), bind(cvar(1)).get())), "ok");
    EXPECT_EQ(outcome(cVarAppend(set.get(), bind(cvar(2)).get())), "ok");
    EXPECT_EQ(unbind(set), test::setOf({1, 2}));

    // The third input of hashOf_ is 15 for fifteen zero arguments but all ones for sixteen. The
    // append crosses that step, so a hash left as it was, or renewed by just counting one up,
    // would fail.
    cvar::vector_t fifteen(15, cvar(0));
    Var node = bind(cvar(cvar::cfunc("f", std::move(fifteen))));
    EXPECT_EQ(unbind(node).asFunction().hash, cvar::cfunc::hashOf_("f", 1, 15));
    EXPECT_EQ(outcome(cVarAppend(node.get(), bind(cvar(0)).get())), "ok");
    EXPECT_EQ(unbind(node).asFunction().hash, cvar::cfunc::hashOf_("f", 1, ~uint64_t(0)));
    EXPECT_EQ(unbind(node).size(), 16u);

    // Appending a vector to itself appends the vector as it was.
    Var vector = bind(cvar({1}));
    EXPECT_EQ(outcome(cVarAppend(vector.get(), vector.get())), "ok");
    EXPECT_EQ(unbind(vector), cvar({1, cvar({1})}));
    // An empty value is not turned into a vector by the first append; the caller must create the
    // container beforehand.
    EXPECT_EQ(outcome(cVarAppend(bind(cvar()).get(), vector.get())),
              "CError: expected Vector, Set or Function");
    EXPECT_EQ(outcome(cVarAppend(nullptr, vector.get())), "CError: null value handle");
    EXPECT_EQ(outcome(cVarAppend(vector.get(), nullptr)), "CError: null value handle");
}

TEST(ValuesTest, FunctionNodesHashAsTheValueModelDoes) {
    Var args = bind(cvar({1, "two"}));
    auto [node, result] = made([&](CVarHandle** out) { return cVarFunction("Add", 3, args.get(), out); });
    ASSERT_EQ(result, "ok");
    EXPECT_EQ(unbind(node), cvar(cvar::cfunc("Add", 1, "two")));
    // The hash has to match that of a node built in C++, or nodes from the two sides would differ
    // wherever hashes are compared.
    EXPECT_EQ(unbind(node).asFunction().hash, cvar::cfunc("Add", 1, "two").hash);
    // A single value is not wrapped into an argument list; even one argument must come inside a
    // vector.
    EXPECT_EQ(made([](CVarHandle** out) { return cVarFunction("f", 1, bind(cvar(1)).get(), out); }).second,
              "CError: function arguments must be a vector");
    EXPECT_EQ(made([](CVarHandle** out) { return cVarFunction("f", 1, nullptr, out); }).second,
              "CError: null value handle");
    EXPECT_EQ(made([&](CVarHandle** out) { return cVarFunction(nullptr, 1, args.get(), out); }).second,
              "CError: null text pointer");
}

TEST(ValuesTest, EraseRangeClipsTheCountAndRefusesPositionsPastTheEnd) {
    // `after` is checked for refused rows as well, where it repeats `value`: a refused call must
    // leave the value untouched.
    struct Case {
        cvar value;
        size_t position, count;
        std::string result;
        cvar after;
    };
    // From position 2 of "abcdef" four bytes are left, so a count of 100 is clipped to 4 and "ab"
    // stays. Position 6 equals the size and erases nothing, while 7 is refused even with a count
    // of 0. Vectors and function arguments follow the same bounds.
    const Case cases[] = {
        {cvar("abcdef"), 2, 100, "ok", cvar("ab")},
        {cvar("abcdef"), 6, 1, "ok", cvar("abcdef")},
        {cvar("abcdef"), 7, 0, "CError: range position is out of bounds", cvar("abcdef")},
        {cvar("abcdef"), 1, 2, "ok", cvar("adef")},
        {cvar({1, 2, 3, 4}), 1, 2, "ok", cvar({1, 4})},
        {cvar({1, 2}), 3, 0, "CError: range position is out of bounds", cvar({1, 2})},
        {cvar(cvar::cfunc("f", 1, 2, 3)), 0, 2, "ok", cvar(cvar::cfunc("f", 3))},
        {test::mapOf({{"a", 1}}), 0, 1, "CError: range erasure requires String, Vector or Function",
         test::mapOf({{"a", 1}})},
    };
    for (const Case& c : cases) {
        Var handle = bind(c.value);
        EXPECT_EQ(outcome(cVarEraseRange(handle.get(), c.position, c.count)), c.result) << c.value.toString();
        EXPECT_EQ(unbind(handle), c.after) << c.value.toString();
        // Erasing arguments must renew the node's hash: f(1, 2, 3) without its first two has to
        // hash like a fresh f(3).
        if (c.after.isFunction()) {
            EXPECT_EQ(unbind(handle).asFunction().hash, c.after.asFunction().hash);
        }
    }
}

TEST(ValuesTest, TagsKeepTheTypeAndCarryFileAndLine) {
    Var value = bind(cvar("s"));
    // The value is a String, type 7, so a tag whose type is 5 would relabel the text as another
    // kind.
    EXPECT_EQ(outcome(cVarSetTag(value.get(), 5)), "CError: cannot change a value's type via its tag");
    EXPECT_EQ(unbind(value).h_, uint64_t(cvar::String));
    // The type sits in the lowest bits, the file starts at bit 16 and the line at bit 32.
    // Repeating the value's own type 7 is what lets this tag through.
    EXPECT_EQ(outcome(cVarSetTag(value.get(), uint64_t(7) | uint64_t(3) << 16 | uint64_t(42) << 32)), "ok");
    cVarTag tag{};
    EXPECT_EQ(outcome(cVarGetTag(value.get(), &tag)), "ok");
    EXPECT_EQ(tag.type, 7);
    EXPECT_EQ(tag.flags, 0);
    EXPECT_EQ(tag.file, 3);
    EXPECT_EQ(tag.line, 42u);
}

TEST(ValuesTest, StoreAndRestoreRoundTripSelfContained) {
    CBuffer raw;
    raw.write("bytes", 5);
    cvar value = test::mapOf({{"list", cvar({1, 2.5, "x", cvar(cvar::csym("s"))})}, {"raw", cvar(raw)}});
    auto [stored, r1] = made([&](CVarHandle** out) { return cVarStore(bind(value).get(), out); });
    ASSERT_EQ(r1, "ok");
    // The stored bytes are read until the end of the test, so a named value has to own them.
    const cvar held = unbind(stored);
    const CBuffer& bytes = held.asBuffer();
    // Restoring gets only a pointer and a length. Anything kept in child buffers would not travel
    // with the bytes, so there must be none, even with a Buffer inside the map.
    EXPECT_EQ(bytes.childCount(), 0u);
    auto [restored, r2] =
        made([&](CVarHandle** out) { return cVarRestore(bytes.data(), size_t(bytes.size()), out); });
    ASSERT_EQ(r2, "ok");
    EXPECT_EQ(unbind(restored), value);

    // One extra byte after a complete value is enough for a refusal; restoring must use up exactly
    // the bytes it is given.
    std::vector<uint8_t> longer(bytes.data(), bytes.data() + bytes.size());
    longer.push_back(2);
    EXPECT_EQ(made([&](CVarHandle** out) { return cVarRestore(longer.data(), longer.size(), out); }).second,
              "CError: trailing serialized bytes");
    EXPECT_EQ(made([](CVarHandle** out) { return cVarRestore(nullptr, 1, out); }).second,
              "CError: null byte pointer");
    // A pointer value (lead byte 15 and an address) is refused in bytes from outside.
    const uint8_t pointer[9] = {15, 1, 2, 3, 4, 5, 6, 7, 8};
    auto [none, r3] = made([&](CVarHandle** out) { return cVarRestore(pointer, sizeof pointer, out); });
    EXPECT_EQ(none, nullptr);
    // Only the refusal is required here, not its wording.
    EXPECT_NE(r3, "ok");
}

TEST(ValuesTest, ParseReadsPlainKVONOnly) {
    const char text[] = "{a: [1, 2.5, \"x\"], b: \"$(HOME)\"}";
    // `sizeof` counts the literal's closing zero byte, which is not part of the text, hence the
    // minus 1.
    auto [parsed, result] = made([&](CVarHandle** out) { return cVarParse(text, sizeof text - 1, out); });
    ASSERT_EQ(result, "ok");
    EXPECT_EQ(unbind(parsed)["a"], cvar({1, 2.5, "x"}));
    EXPECT_EQ(unbind(parsed)["b"], cvar("$(HOME)")); // never expanded
    std::string bad = made([](CVarHandle** out) { return cVarParse("[1,", 3, out); }).second;
    // `rfind` from position 0 can only match at the very start, so this checks the prefix and
    // leaves the rest of the message open.
    EXPECT_EQ(bad.rfind("CParseError: ", 0), 0u) << bad;
    EXPECT_EQ(made([](CVarHandle** out) { return cVarParse(nullptr, 2, out); }).second,
              "CError: null text pointer");

    auto [kvon, r2] = made([&](CVarHandle** out) { return cVarKVON(parsed.get(), out); });
    ASSERT_EQ(r2, "ok");
    // The copy keeps the written text alive while its pointer is handed to the parser below.
    const cstr written = static_cast<const cstr&>(unbind(kvon));
    auto [again, r3] = made([&](CVarHandle** out) { return cVarParse(written.data(), written.size(), out); });
    ASSERT_EQ(r3, "ok") << written;
    // Values are compared rather than texts, since the writer may lay out the same map differently
    // from the input.
    EXPECT_EQ(unbind(again), unbind(parsed));
}

TEST(ValuesTest, AssignCopiesAndSelfAssignmentKeepsTheValue) {
    Var target = bind(cvar(1));
    Var source = bind(cvar({1, 2}));
    EXPECT_EQ(outcome(cVarAssign(target.get(), source.get())), "ok");
    // The source grows after the assignment, and the target must still be {1, 2}: the two handles
    // don't share the vector.
    EXPECT_EQ(outcome(cVarAppend(source.get(), bind(cvar(3)).get())), "ok");
    EXPECT_EQ(unbind(target), cvar({1, 2}));
    EXPECT_EQ(outcome(cVarAssign(target.get(), target.get())), "ok");
    EXPECT_EQ(unbind(target), cvar({1, 2}));
    // The copy is taken after the append, so it holds three elements.
    auto [copy, r] = made([&](CVarHandle** out) { return cVarCopy(source.get(), out); });
    EXPECT_EQ(unbind(copy), cvar({1, 2, 3}));
}

TEST(ValuesTest, RetainKeepsTheHandleUntilTheLastRelease) {
    // A raw pointer is used instead of Var so that the references can be counted by hand: binding
    // gives one, retaining makes two, the first release leaves one and the handle is still
    // readable. The release after the check drops the last, and the handle may not be used from
    // there on.
    CVarHandle* handle = cBindValue(cvar("kept"));
    cVarRetain(handle);
    cVarRelease(handle);
    EXPECT_EQ(cUnbindValue(handle), cvar("kept")); // ASan reports a use after free otherwise
    cVarRelease(handle);
    // Both calls accept null and do nothing, so callers need no check before cleaning up.
    cVarRetain(nullptr);
    cVarRelease(nullptr);
}

TEST(ValuesTest, HandlesChangeUnderTheirLockFromManyThreads) {
    Var vector = bind(cvar(cvar::vector_t()));
    constexpr int threads = 4, appends = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&] {
            // Each round retains and releases the shared handle around the append, which works its
            // reference count from four threads at once. The reference held by `vector` keeps the
            // count from reaching zero in between.
            for (int i = 0; i < appends; ++i) {
                Var element = bind(cvar(i));
                cVarRetain(vector.get());
                EXPECT_EQ(outcome(cVarAppend(vector.get(), element.get())), "ok");
                cVarRelease(vector.get());
            }
        });
    // The threads use `vector` by reference, so they must end before it is read for the total and
    // before it goes out of scope.
    for (std::thread& w : writers)
        w.join();
    size_t size = 0;
    EXPECT_EQ(outcome(cVarSize(vector.get(), &size)), "ok");
    // 4 threads times 200 appends make 800, and a lost append would leave fewer. The order of
    // elements depends on scheduling and is not checked.
    EXPECT_EQ(size, size_t(threads * appends));
}

} // namespace
} // namespace vx
