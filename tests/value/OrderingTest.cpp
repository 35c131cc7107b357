// Ordering of values: the kind-pair table, none, objects, the 32-bit overloads and the safe sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "CompareSupport.h"

using namespace comparetest;

namespace {

// The four answers are listed separately because a pair may have no order at all: for none against
// 0 even le and ge are expected false, so le cannot be derived as the negation of gt.
struct OrderCase {
    const char* label;
    cvar a;
    cvar b;
    bool lt, gt, le, ge;
};

// Builds the rows in one place so that the test can check each pair in both directions. Mixed
// numbers must be compared exactly: 2^53+1 turned into a double would round to 2^53 and look
// equal, yet the row expects greater. NaN ranks above infinity and below strings. Sets and maps
// are ordered by size first, so set {5} is below {1, 2}, while vectors go element by element, so
// [2] is above [1, 9, 9].
std::vector<OrderCase> orderCases() {
    // Static, because the reference row refers to this variable after the function has returned; a
    // local would leave that row dangling.
    static cvar one(1);
    // Both pointer operands point into one array, where the language guarantees that the address
    // of cells[0] is below that of cells[1].
    static int cells[2];
    const bool T = true, F = false;
    return {
        {"1 1.5", cvar(1), cvar(1.5), T, F, T, F},
        {"1.5 2", cvar(1.5), cvar(2), T, F, T, F},
        {"2 2.0", cvar(2), cvar(2.0), F, F, T, T},
        {"-2 -2.5", cvar(-2), cvar(-2.5), F, T, F, T},
        {"-3 -2.5", cvar(-3), cvar(-2.5), T, F, T, F},
        {"2^53+1 float 2^53", cvar(int64_t(9007199254740993)), cvar(two53), F, T, F, T},
        {"max int float 2^63", cvar(maxInt), cvar(two63), T, F, T, F},
        {"float -2^63 min int", cvar(-two63), cvar(minInt), F, F, T, T},
        {"min int -infinity", cvar(minInt), cvar(-HUGE_VAL), F, T, F, T},
        {"NaN 1e300", cvar(std::nan("")), cvar(1e300), F, T, F, T},
        {"NaN max int", cvar(std::nan("")), cvar(maxInt), F, T, F, T},
        {"NaN infinity", cvar(std::nan("")), cvar(HUGE_VAL), F, T, F, T},
        {"NaN string", cvar(std::nan("")), cvar(""), T, F, T, F},
        {"NaN NaN", cvar(std::nan("")), cvar(-std::nan("")), F, F, T, T},
        {"0.0 -0.0", cvar(0.0), cvar(-0.0), F, F, T, T},
        {"true false", cvar(true), cvar(false), F, T, F, T},
        {"false 0", cvar(false), cvar(0), T, F, T, F},
        {"5 string a", cvar(5), cvar("a"), T, F, T, F},
        {"symbol b string a", sym("b"), cvar("a"), F, T, F, T},
        {"ab abc", cvar("ab"), cvar("abc"), T, F, T, F},
        {"abc symbol b", cvar("abc"), sym("b"), T, F, T, F},
        {"abc symbol abc", cvar("abc"), sym("abc"), F, F, T, T},
        {"bytes are unsigned", cvar("\x80"), cvar("a"), F, T, F, T},
        {"empty text", cvar(""), sym("a"), T, F, T, F},
        {"[1, 2] [1, 3]", cvar{1, 2}, cvar{1, 3}, T, F, T, F},
        {"[1, 2] [1, 2, 0]", cvar{1, 2}, cvar{1, 2, 0}, T, F, T, F},
        {"[2] [1, 9, 9]", cvar{2}, cvar{1, 9, 9}, F, T, F, T},
        {"[1, 2] [1.0, 2]", cvar{1, 2}, cvar{cvar(1.0), cvar(2)}, F, F, T, T},
        {"[none] [0] pass over", cvar{cvar::none()}, cvar{0}, F, F, T, T},
        {"f(1) f(2)", cvar(cvar::cfunc("f", 1)), cvar(cvar::cfunc("f", 2)), T, F, T, F},
        {"f(9) g(0)", cvar(cvar::cfunc("f", 9)), cvar(cvar::cfunc("g", 0)), T, F, T, F},
        {"fa() f(9, 9)", cvar(cvar::cfunc("fa")), cvar(cvar::cfunc("f", 9, 9)), F, T, F, T},
        {"f(1) f(1.0)", cvar(cvar::cfunc("f", 1)), cvar(cvar::cfunc("f", cvar(1.0))), F, F, T, T},
        {"f() f(0)", cvar(cvar::cfunc("f")), cvar(cvar::cfunc("f", 0)), T, F, T, F},
        {"{a: 1} {a: 1, b: 2}", mapOf({{"a", 1}}), mapOf({{"a", 1}, {"b", 2}}), T, F, T, F},
        {"{a: 1} {b: 2}", mapOf({{"a", 1}}), mapOf({{"b", 2}}), F, F, F, F},
        {"{a: 1} {a: 1.0}", mapOf({{"a", 1}}), mapOf({{"a", cvar(1.0)}}), F, F, T, T},
        {"{z: 9, y: 9} {a: 1}", mapOf({{"z", 9}, {"y", 9}}), mapOf({{"a", 1}}), F, T, F, T},
        {"set {3, 1} {2, 3}", setOf({3, 1}), setOf({2, 3}), T, F, T, F},
        {"set {5} {1, 2}", setOf({5}), setOf({1, 2}), T, F, T, F},
        {"set {1, 2} {2.0, 1}", setOf({1, 2}), setOf({cvar(2.0), 1}), F, F, T, T},
        {"set {1, 9} {2, 3}", setOf({1, 9}), setOf({2, 3}), T, F, T, F},
        {"empty sets", setOf({}), setOf({}), F, F, T, T},
        {"null null", cvar(), cvar(), F, F, T, T},
        {"none null", cvar::none(), cvar(), T, F, T, F},
        {"none 0", cvar::none(), cvar(0), F, F, F, F},
        {"none string", cvar::none(), cvar("a"), F, F, F, F},
        {"none set", cvar::none(), setOf({}), F, F, F, F},
        {"none none", cvar::none(), cvar::none(), F, F, T, T},
        {"none buffer", cvar::none(), bytesOf("z"), T, F, T, F},
        {"none packed", cvar::none(), bytesOf("", true), T, F, T, F},
        {"null 5", cvar(), cvar(5), T, F, T, F},
        {"true -5", cvar(true), cvar(-5), T, F, T, F},
        {"symbol z [0]", sym("z"), cvar{0}, T, F, T, F},
        {"vector node", cvar{9}, cvar(cvar::cfunc("a")), T, F, T, F},
        {"node map", cvar(cvar::cfunc("z")), mapOf({}), T, F, T, F},
        {"map buffer", mapOf({{"a", 1}}), bytesOf(""), T, F, T, F},
        {"buffer packed", bytesOf("z"), bytesOf("a", true), T, F, T, F},
        {"packed pointer", bytesOf("z", true), cvar::pointer(nullptr), T, F, T, F},
        {"pointer set", cvar::pointer(&cells[1]), setOf({}), T, F, T, F},
        {"buffers ab abc", bytesOf("ab"), bytesOf("abc"), T, F, T, F},
        {"buffers b abc", bytesOf("b"), bytesOf("abc"), F, T, F, T},
        {"buffers unsigned", bytesOf("\xff"), bytesOf("\x01\x02"), F, T, F, T},
        {"packed equal", bytesOf("ab", true), bytesOf("ab", true), F, F, T, T},
        {"pointers", cvar::pointer(&cells[0]), cvar::pointer(&cells[1]), T, F, T, F},
        {"reference to 1 and 2", cvar::reference(one), cvar(2), T, F, T, F},
    };
}

TEST(Ordering, KindPairTableAndMirror) {
    // Each row is checked with eight comparisons, and the label is printed with a failure since
    // the values alone would not tell which row broke.
    for (const OrderCase& c : orderCases()) {
        EXPECT_EQ(c.a < c.b, c.lt) << c.label;
        EXPECT_EQ(c.a > c.b, c.gt) << c.label;
        EXPECT_EQ(c.a <= c.b, c.le) << c.label;
        EXPECT_EQ(c.a >= c.b, c.ge) << c.label;
        // Swapping the operands must swap the operator as well: when 1 < 1.5 holds, 1.5 > 1 has to
        // hold. Unordered pairs stay false in both directions.
        EXPECT_EQ(c.b > c.a, c.lt) << c.label << " (swapped)";
        EXPECT_EQ(c.b < c.a, c.gt) << c.label << " (swapped)";
        EXPECT_EQ(c.b >= c.a, c.le) << c.label << " (swapped)";
        EXPECT_EQ(c.b <= c.a, c.ge) << c.label << " (swapped)";
    }
}

// An object on the right cannot be asked the operator as written, so the question is turned round:
// five < object becomes GT on the object with five as its argument.
TEST(Ordering, ObjectsAreAskedTheMirroredMethod) {
    auto [object, o] = scripted();
    // All four methods need an answer here, because a comparison whose method is not answered
    // throws.
    for (const char* m : {"LT", "GT", "LE", "GE"})
        o->on(m, cvar(1));
    const cvar five(5);
    (void)(object < five);
    (void)(object > five);
    (void)(object <= five);
    (void)(object >= five);
    (void)(five < object);
    (void)(five > object);
    (void)(five <= object);
    (void)(five >= object);
    // The first four names come from the object on the left and match the operators; the last four
    // come from it on the right, where LT and GT trade places and so do LE and GE.
    EXPECT_EQ(o->calls, (std::vector<std::string>{"LT", "GT", "LE", "GE", "GT", "LT", "GE", "LE"}));
    EXPECT_TRUE(o->lastArgument == five);
    // The variable `object` accounts for one reference, so a count of two or more means another
    // one is held while the method runs, which keeps the object alive through the call.
    EXPECT_GE(o->countDuringCall, 2u);

    // The log is emptied first so that the later check sees only calls made by the comparisons
    // with none, which must be settled without asking the object.
    o->calls.clear();
    const cvar none = cvar::none();
    EXPECT_FALSE(object < none || object > none || object <= none || object >= none);
    EXPECT_FALSE(none < object || none > object || none <= object || none >= object);
    EXPECT_TRUE(o->calls.empty());
    // Back to one reference: those taken during the calls were released, and `o` does not hold a
    // counted one.
    EXPECT_EQ(object.obj_->count_.load(), 1u);
}

TEST(Ordering, AnswerOfTheObjectIsItsTruthValue) {
    auto [object, o] = scripted();
    // LT answers a plain 0, which has to be read as false. GT answers from its argument: for "x"
    // the equality with "y" is false, so the negation gives true; for "y" it gives false.
    o->on("LT", cvar(0)).on("GT", [](const cvar::cfunc& node) { return cvar(!(node.args[0] == cvar("y"))); });
    EXPECT_FALSE(object < cvar(1));
    EXPECT_FALSE(cvar(1) > object) << "the right operand is asked LT, which answers 0";
    EXPECT_TRUE(cvar(1) < object) << "GT answers from its argument";
    EXPECT_TRUE(cvar("x") < object);
    EXPECT_FALSE(cvar("y") < object);
}

TEST(Ordering, FailuresLeaveAsErrorFamily) {
    auto [object, o] = scripted();
    // The script throws a standard exception, while the expectations below ask for vx::CError, so
    // the comparison has to convert what leaves the object.
    o->on("LT", [](const cvar::cfunc&) -> cvar { throw std::runtime_error("broken LT"); });
    EXPECT_THROW((void)(object < cvar(1)), vx::CError);
    // Here the object sits inside a vector, so the error has to travel out through the element by
    // element comparison too.
    EXPECT_THROW((void)(cvar{object} < cvar{1}), vx::CError);
    EXPECT_THROW((void)(cvar(1) > object), vx::CError);
    EXPECT_THROW((void)(object > cvar(1)), vx::CError) << "GT is not answered";

    vx::CBuffer source(3);
    // A view onto `source`, which stays in scope as long as the view is compared.
    const cvar view(vx::CBuffer(source, 1));
    // An empty buffer offers no byte to compare, so both directions get an answer without an
    // error; one byte on the other side is enough to make the view throw.
    EXPECT_FALSE(view < bytesOf(""));
    EXPECT_TRUE(bytesOf("") < view);
    try {
        (void)(view < bytesOf("a"));
        // Reached only if the comparison returned; the try block is used instead of EXPECT_THROW
        // because the message text is checked as well.
        ADD_FAILURE() << "no error";
    } catch (const vx::CError& e) {
        EXPECT_STREQ(e.what(), "operation requires an owning buffer");
    }
}

TEST(Ordering, AgainstBuiltInIntegers) {
    struct Below {
        cvar value;
        // The exact type matters: int32_t selects the built-in integer overload instead of a
        // comparison between two cvars.
        int32_t n;
        bool expected;
    };
    cvar one(1);
    // Fractions and range ends are where a careless conversion shows. Cutting -2.5 to -2 would
    // make -2.5 < -2 false, and -3e9 does not fit in 32 bits, yet it must still count as below the
    // smallest int32_t.
    const Below below[] = {
        {cvar(2.5), 3, true},
        {cvar(-2.5), -2, true},
        {cvar(2.5), 2, false},
        {cvar(2.0), 2, false},
        {cvar(-2.0), -2, false},
        {cvar(-2.5), -3, false},
        {cvar(std::nan("")), 0, false},
        {cvar(-3e9), std::numeric_limits<int32_t>::min(), true},
        {cvar(-2147483648.0), std::numeric_limits<int32_t>::min(), false},
        {cvar(3e9), std::numeric_limits<int32_t>::max(), false},
        {cvar(HUGE_VAL), 0, false},
        {cvar(-HUGE_VAL), 0, true},
        {cvar(5), 6, true},
        {cvar(5), 5, false},
        {cvar(int64_t(-5000000000)), std::numeric_limits<int32_t>::min(), true},
        {cvar("a"), 5, false},
        {cvar(), 5, true},
        {cvar(true), 0, true},
        {cvar::none(), 5, false},
        {cvar::reference(one), 2, true},
    };
    for (const Below& c : below)
        EXPECT_EQ(c.value < c.n, c.expected) << c.value.toString() << " < " << c.n;

    struct Above {
        cvar value;
        uint32_t n;
        bool expected;
    };
    // The unsigned side has its own traps. Converting -1 to uint32_t would give 4294967295 and
    // wrongly make it greater than 0, and cutting 4294967295.5 would make it equal to the largest
    // uint32_t although it is greater.
    const Above above[] = {
        {cvar(2.5), 2u, true},
        {cvar(-0.5), 0u, false},
        {cvar(-0.0), 0u, false},
        {cvar(std::nan("")), 4294967295u, true},
        {cvar(-1), 0u, false},
        {cvar(int64_t(-5000000000)), 0u, false},
        {cvar(5), 4u, true},
        {cvar(4), 4u, false},
        {cvar(int64_t(4294967296)), 4294967295u, true},
        {cvar(4294967296.0), 4294967295u, true},
        {cvar(4294967295.5), 4294967295u, true},
        {cvar(4294967295.0), 4294967295u, false},
        {cvar(3.0), 3u, false},
        {cvar(3.25), 4u, false},
        {cvar("a"), 5u, true},
        {cvar(), 0u, false},
        {cvar::none(), 0u, false},
        {cvar::reference(one), 0u, true},
    };
    for (const Above& c : above)
        EXPECT_EQ(c.value > c.n, c.expected) << c.value.toString() << " > " << c.n;
}

// A fixed pseudo-random sequence for shuffles and for the answers of erratic objects.
struct Lcg {
    uint64_t state;
    // Unsigned overflow wraps, so the step is well defined. The shift drops the low 33 bits and
    // returns a number below 2^31; with an odd multiplier and an odd increment the lowest bit of
    // the state merely alternates, which would make `next() % 2` predictable.
    uint64_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return state >> 33;
    }
};

// The pointers refer to the elements of `values`, so that vector must outlive the result and must
// not grow while the pointers are in use.
std::vector<const cvar*> pointersTo(const std::vector<cvar>& values) {
    std::vector<const cvar*> p;
    for (const cvar& v : values)
        p.push_back(&v);
    return p;
}

// Takes the half-open range of the vector; for an empty one both ends are the same pointer.
void sortAll(std::vector<const cvar*>& p) {
    vx::detail::sortValues(p.data(), p.data() + p.size());
}

TEST(Ordering, SortValuesSortsConsistentValues) {
    // The values are chosen to have one consistent order, so none and scripted objects are left
    // out. Equal elements are not needed here; the stability test covers those.
    std::vector<cvar> values = {cvar(3),
                                cvar(1.5),
                                cvar("b"),
                                sym("a"),
                                cvar(),
                                cvar(false),
                                cvar{1, 2},
                                cvar{1},
                                setOf({2}),
                                setOf({1, 2}),
                                bytesOf("x"),
                                cvar(-7),
                                cvar(std::nan("")),
                                cvar(2),
                                cvar(cvar::cfunc("f", 1)),
                                cvar(true),
                                cvar(1e300),
                                cvar(""),
                                cvar{0, 9},
                                bytesOf("a", true)};
    // The fixed seed makes each run shuffle in the same way, so a failing round can be repeated.
    Lcg rng{7};
    for (int round = 0; round < 20; ++round) {
        std::vector<const cvar*> p = pointersTo(values);
        // Fisher-Yates shuffle: with 20 values, i runs from 20 down to 2 and position i - 1 is
        // swapped with one picked from 0 to i - 1.
        for (size_t i = p.size(); i > 1; --i)
            std::swap(p[i - 1], p[rng.next() % i]);
        sortAll(p);
        // Only neighbours are compared, which is enough when the order is transitive. The check is
        // "not below" rather than "above", so equivalent neighbours would pass.
        for (size_t i = 1; i < p.size(); ++i)
            EXPECT_FALSE(*p[i] < *p[i - 1]) << i;
        std::vector<const cvar*> expected = pointersTo(values);
        // These sorts order by address, not by value. Equal address lists prove that no pointer
        // was lost or duplicated, which the neighbour check alone would miss.
        std::sort(expected.begin(), expected.end());
        std::vector<const cvar*> got = p;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected) << "a permutation of the input";
    }
}

TEST(Ordering, SortValuesIsStable) {
    const std::vector<cvar> values = {cvar(1.0), cvar(2), cvar(1), sym("a"), cvar("a"), cvar(true)};
    std::vector<const cvar*> p = pointersTo(values);
    sortAll(p);
    // true comes first, then 1.0 before 1, then 2, then the symbol before the string, each equal
    // pair in its input order. Addresses are compared since comparing the values would not reveal
    // a swap of 1.0 and 1.
    const std::vector<const cvar*> expected = {&values[5], &values[0], &values[2],
                                               &values[1], &values[3], &values[4]};
    EXPECT_EQ(p, expected);
}

// With such answers std::sort would have undefined behaviour and could run past the range. No
// final order can be expected, so the test asks only that sorting ends and keeps the same
// pointers.
TEST(Ordering, SortValuesStaysInBoundsWhateverTheAnswers) {
    // none is equivalent to 0 and below null while null is below 0; these objects claim to be
    // below and above everything at once, or answer at random.
    auto [liar, l] = scripted();
    for (const char* m : {"LT", "GT", "LE", "GE"})
        l->on(m, cvar(true));
    Lcg rng{11};
    auto [erratic, e] = scripted();
    // The lambda captures `rng` by reference and draws a fresh number for each question, so the
    // same pair can get different answers; `rng` is declared first and outlives the object.
    for (const char* m : {"LT", "GT", "LE", "GE"})
        e->on(m, [&rng](const cvar::cfunc&) { return cvar(rng.next() % 2 == 0); });
    std::vector<cvar> values;
    for (int i = 0; i < 300; ++i) {
        switch (rng.next() % 6) {
        case 0: values.push_back(cvar::none()); break;
        case 1: values.push_back(cvar()); break;
        case 2: values.push_back(cvar(int64_t(rng.next() % 3))); break;
        case 3: values.push_back(bytesOf("b")); break;
        case 4: values.push_back(liar); break;
        default: values.push_back(erratic); break;
        }
    }
    // Covers the empty range, the shortest ones, an odd middle length and the full 300; no size
    // exceeds the vector, so resize only cuts.
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(17), values.size()}) {
        std::vector<const cvar*> p = pointersTo(values);
        p.resize(n);
        std::vector<const cvar*> expected = p;
        sortAll(p);
        std::sort(p.begin(), p.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(p, expected) << n;
    }
    // Every comparison true, or every one false but none's, in long runs.
    std::vector<cvar> liars(100, liar);
    // The pattern none, null, 0 repeats 100 elements long, so the cycle described above runs
    // through the whole range and not just one spot.
    std::vector<cvar> noneAndNull;
    for (int i = 0; i < 100; ++i)
        noneAndNull.push_back(i % 3 == 0 ? cvar::none() : (i % 3 == 1 ? cvar() : cvar(0)));
    for (const std::vector<cvar>* run : {&liars, &noneAndNull}) {
        std::vector<const cvar*> p = pointersTo(*run);
        std::vector<const cvar*> expected = p;
        sortAll(p);
        std::sort(p.begin(), p.end());
        EXPECT_EQ(p, expected);
    }
    // Set ordering sorts members the same way.
    const cvar a = setOf({cvar::none(), cvar(), cvar(0), bytesOf("b"), liar, erratic});
    const cvar b = setOf({cvar::none(), cvar(), cvar(1), bytesOf("c"), erratic, liar});
    (void)(a < b);
    (void)(a >= b);
}

TEST(Ordering, SortValuesKeepsAPermutationWhenAComparisonFails) {
    auto [object, o] = scripted();
    // Shared by both handlers, so the twentieth answer throws whichever method it is asked of, and
    // the failure lands in the middle of the sort.
    int answered = 0;
    o->on("LT", [&answered](const cvar::cfunc&) -> cvar {
        if (++answered == 20) throw std::runtime_error("enough");
        return cvar(false);
    });
    // GT answers true and LT false, which agree with each other: numbers rank below the object
    // until the exception comes.
    o->on("GT", [&answered](const cvar::cfunc&) -> cvar {
        if (++answered == 20) throw std::runtime_error("enough");
        return cvar(true);
    });
    std::vector<cvar> values;
    // Numbers at even positions fall from 40 to 2 with the object between them, so the sort has
    // real moves to make before it fails.
    for (int i = 0; i < 40; ++i)
        values.push_back(i % 2 ? object : cvar(40 - i));
    std::vector<const cvar*> p = pointersTo(values);
    EXPECT_THROW(sortAll(p), vx::CError);
    std::vector<const cvar*> expected = pointersTo(values);
    // Ordering by address calls no handler, so this check cannot throw. It shows that the
    // interrupted sort left each pointer in place exactly once.
    std::sort(p.begin(), p.end());
    EXPECT_EQ(p, expected);
}

TEST(Ordering, SortedMembersOfASet) {
    const cvar s = setOf({cvar(5), cvar("x"), cvar(-1.5), cvar(), cvar{1}});
    // The result holds pointers to members, not copies, so `s` has to stay alive while they are
    // read.
    const vx::CVector<const cvar*> members = vx::detail::sortedMembers(*s.set_);
    // ASSERT stops the test here on a wrong size, because the loop below indexes five entries.
    ASSERT_EQ(members.size(), 5u);
    const cvar expected[] = {cvar(), cvar(-1.5), cvar(5), cvar("x"), cvar{1}};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_TRUE(*members[i] == expected[i]) << i;
}

} // namespace
