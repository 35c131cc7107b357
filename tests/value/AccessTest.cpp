// Typed access: truth values, numeric conversions, reference accessors, element access and push.
#include <cmath>
#include <limits>
#include <set>
#include <typeinfo>

#include "AccessSupport.h"

using namespace access_test;

namespace {

// Carries the target types as a pack. It has no members, so passing `NumericTargets{}` costs
// nothing and lets the compiler deduce the pack for the fold in `forEachTarget`.
template <class... T> struct TypeList {};
using NumericTargets = TypeList<unsigned long long, unsigned long, long long, long, unsigned int, int,
                                unsigned short, short, unsigned char, signed char, float, double>;

// Calls f.template operator()<T>() for every numeric target type.
template <class F, class... T> void forEachTarget(TypeList<T...>, F&& f) {
    (f.template operator()<T>(), ...);
}

// NaN compares unequal to itself, so `expectNumeric` checks a NaN expectation apart from the
// ordinary comparison.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// A value with the name of its kind. The names in `AccessorRow::accepts` are matched against
// `kind` as text, so renaming a kind here means renaming it in the rows too, or an accepted kind
// is suddenly expected to fail.
struct Sample {
    const char* kind;
    cvar value;
};

// One value of every kind that answers without a "#" entry or an object method.
std::vector<Sample> plainSamples() {
    // Static because the pointer sample keeps this address after the function has returned.
    static int pointee;
    cvar::set_t set;
    set.insert(cvar(1));
    std::vector<Sample> s;
    // `none()` and a default-built value are two different kinds. Both read as false, yet `push`
    // refuses the first and turns the second into a vector.
    s.push_back({"none", cvar::none()});
    s.push_back({"null", cvar()});
    s.push_back({"bool", cvar(true)});
    s.push_back({"integer", cvar(7)});
    s.push_back({"float", cvar(0.0)});
    s.push_back({"string", cvar("")});
    s.push_back({"symbol", cvar(cvar::csym("Point"))});
    s.push_back({"vector", cvar(cvar::vector_t(cvar(1)))});
    // A node with a name and two arguments. It answers the string accessor with its name and the
    // vector accessors with its arguments, which is why "function" appears in several accept
    // lists.
    s.push_back({"function", cvar(cvar::cfunc("Add", 1, 2))});
    s.push_back({"buffer", cvar(vx::CBuffer())});
    s.push_back({"packed", cvar::packed(vx::CBuffer(3))});
    s.push_back({"pointer", cvar::pointer(&pointee)});
    s.push_back({"set", cvar(std::move(set))});
    return s;
}

// One accessor with the kinds it answers for. A sample whose kind is missing from `accepts` must
// fail with `message`, so a new entry in `plainSamples` is expected to be refused until it is
// listed here.
struct AccessorRow {
    const char* name;
    std::function<void(const cvar&)> apply;
    std::set<std::string> accepts;
    const char* message;
};

// The rows for maps and objects have an empty accept list because `plainSamples` holds neither
// kind; they prove the refusals, while later tests cover the successful answers.
const std::vector<AccessorRow>& accessorRows() {
    static const std::vector<AccessorRow> rows = {
        {"bool",
         [](const cvar& v) { (void)bool(v); },
         {"none", "null", "bool", "integer", "buffer", "pointer"},
         "var holds a non-boolean"},
        {"int64",
         [](const cvar& v) { (void)int64_t(v); },
         {"bool", "integer", "float"},
         "var holds a non-numeric"},
        {"double",
         [](const cvar& v) { (void)double(v); },
         {"bool", "integer", "float"},
         "var holds a non-numeric"},
        {"string",
         [](const cvar& v) { (void)static_cast<const cstr&>(v); },
         {"string", "symbol", "function"},
         "var holds a non-string"},
        {"symbol",
         [](const cvar& v) { (void)static_cast<const cvar::csym&>(v); },
         {"symbol"},
         "var holds a non-symbol"},
        {"vector",
         [](const cvar& v) { (void)static_cast<const cvar::vector_t&>(v); },
         {"vector", "function"},
         "var holds a non-vector"},
        {"asVector",
         [](const cvar& v) { (void)v.asVector(); },
         {"vector", "function"},
         "var holds a non-vector"},
        {"asFunction", [](const cvar& v) { (void)v.asFunction(); }, {"function"}, "var holds a non-function"},
        {"map", [](const cvar& v) { (void)static_cast<const cvar::map_t&>(v); }, {}, "var holds a non-map"},
        {"asMap", [](const cvar& v) { (void)v.asMap(); }, {}, "var holds a non-map"},
        {"asSet", [](const cvar& v) { (void)v.asSet(); }, {"set"}, "var holds a non-set"},
        {"asBuffer",
         [](const cvar& v) { (void)v.asBuffer(); },
         {"buffer", "packed"},
         "var holds a non-buffer"},
        {"asPointer", [](const cvar& v) { (void)v.asPointer(); }, {"pointer"}, "var holds a non-pointer"},
        {"asObject", [](const cvar& v) { (void)v.asObject(); }, {}, "var holds a non-object"},
        {"elementsBegin",
         [](const cvar& v) { (void)v.elementsBegin(); },
         {"vector", "function"},
         "var holds a non-vector"},
        {"elementsEnd",
         [](const cvar& v) { (void)v.elementsEnd(); },
         {"vector", "function"},
         "var holds a non-vector"},
        {"position", [](const cvar& v) { (void)v[0]; }, {"vector", "function"}, "invalid operand"},
    };
    return rows;
}

// Crosses 17 accessors with 13 samples and applies each pair twice, once directly and once through
// a reference, which makes 442 checks. A reference must change neither the answer nor the text of
// the error.
TEST(AccessTest, EveryKindAcceptedOrRefusedWithItsMessage) {
    for (const AccessorRow& row : accessorRows()) {
        for (const Sample& sample : plainSamples()) {
            SCOPED_TRACE(std::string(row.name) + " of " + sample.kind);
            // A separate copy for the reference to point at. It is declared before `viaReferences`
            // and so is destroyed after it.
            const cvar target(sample.value);
            // The cast only drops the const of the local copy so that it can be referred to; the
            // accessors in the rows read and do not assign.
            const cvar viaReferences = cvar::reference(const_cast<cvar&>(target));
            if (row.accepts.count(sample.kind)) {
                EXPECT_NO_THROW(row.apply(sample.value));
                EXPECT_NO_THROW(row.apply(viaReferences));
            } else {
                expectFailure([&] { row.apply(sample.value); }, row.message);
                expectFailure([&] { row.apply(viaReferences); }, row.message);
            }
        }
    }
}

// Integers and pointers are false only when zero or null, and a buffer is true even when it has no
// bytes. A tagged map takes the truth of its "#" entry, so the map holding x = 0 under a true tag
// is true.
TEST(AccessTest, TruthValues) {
    static int pointee;
    const struct {
        const char* what;
        cvar value;
        bool expected;
    } cases[] = {
        {"none", cvar::none(), false},
        {"null", cvar(), false},
        {"false", cvar(false), false},
        {"true", cvar(true), true},
        {"integer 0", cvar(0), false},
        {"integer -3", cvar(-3), true},
        {"null pointer", cvar::pointer(nullptr), false},
        {"pointer", cvar::pointer(&pointee), true},
        {"empty buffer", cvar(vx::CBuffer()), true},
        {"map tagged true", mapOf({{"#", cvar(true)}, {"x", cvar(0)}}), true},
        {"map tagged 0", mapOf({{"#", cvar(0)}}), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bool(c.value), c.expected) << c.what;
    // A float is never a truth value, not even 1.0.
    expectFailure([] { (void)bool(cvar(1.0)); }, "var holds a non-boolean");
    // An empty vector is refused as well; emptiness does not count as false.
    expectFailure([] { (void)bool(cvar(cvar::vector_t())); }, "var holds a non-boolean");
}

// The expected result is stored in the target type itself, so the comparison in `expectNumeric`
// involves no further conversion that could hide a wrong value.
template <class T> struct NumericCase {
    cvar input;
    T expected;
};

// Callers must name `T` explicitly, because the nested braces of the case lists give the compiler
// nothing to deduce it from.
template <class T> void expectNumeric(std::initializer_list<NumericCase<T>> cases) {
    for (const auto& c : cases) {
        const T got = static_cast<T>(c.input);
        // The NaN branch is compiled for the floating targets alone. An integer target turns NaN
        // into 0 and is compared like any other result.
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(got)) << c.input.toString();
                continue;
            }
        }
        EXPECT_EQ(got, c.expected) << "from " << c.input.toString() << " to " << typeid(T).name();
    }
}

// Two rules run through the table. An integer source keeps its low bits, so -1 becomes the largest
// unsigned value. A floating source is cut towards zero and held to the range of the target, so
// -1.0 becomes 0 for the 32- and 64-bit unsigned types. NaN gives 0 for integer targets.
TEST(AccessTest, NumericConversionTable) {
    using u64 = unsigned long long;
    using i64 = long long;
    constexpr u64 u64max = std::numeric_limits<u64>::max();
    constexpr i64 i64min = std::numeric_limits<i64>::min(), i64max = std::numeric_limits<i64>::max();
    constexpr int32_t i32min = std::numeric_limits<int32_t>::min(),
                      i32max = std::numeric_limits<int32_t>::max();

    // 18446744073709551616.0 is 2^64, one past the largest value, and is held at the maximum. The
    // last input loses its final digit before any conversion: 2^53 + 1 has no double of its own,
    // so the literal already means 9007199254740992.
    expectNumeric<u64>({{cvar(-1), u64max},
                        {cvar(true), 1},
                        {cvar(-1.0), 0},
                        {cvar(3.99), 3},
                        {cvar(18446744073709551616.0), u64max},
                        {cvar(1e30), u64max},
                        {cvar(inf), u64max},
                        {cvar(-inf), 0},
                        {cvar(nan), 0},
                        {cvar(9007199254740993.0), 9007199254740992ULL}});
    // `~0UL` is the largest unsigned long whatever its width on the platform, so the row does not
    // depend on long having 64 bits.
    expectNumeric<unsigned long>({{cvar(-1), ~0UL}, {cvar(-0.5), 0}, {cvar(1e20), ~0UL}, {cvar(nan), 0}});
    // -2^63 is exactly representable as a double and is the lowest valid input. 2^63 is one past
    // the maximum and is held there, although the two literals differ only in sign.
    expectNumeric<i64>({{cvar(i64min), i64min},
                        {cvar(-2.9), -2},
                        {cvar(9.3e18), i64max},
                        {cvar(-9.3e18), i64min},
                        {cvar(-9223372036854775808.0), i64min},
                        {cvar(9223372036854775808.0), i64max},
                        {cvar(nan), 0},
                        {cvar(false), 0}});
    expectNumeric<long>({{cvar(-5), -5L}, {cvar(-inf), std::numeric_limits<long>::min()}, {cvar(nan), 0L}});
    // 0x100000005 has more than 32 bits and keeps the low ones, giving 5. 4294967295.5 exceeds the
    // maximum only by its fraction, which is cut off, while 4294967296.0 is really out of range
    // and is held at the same result.
    expectNumeric<unsigned int>({{cvar(int64_t(0x100000005)), 5u},
                                 {cvar(-1), 0xFFFFFFFFu},
                                 {cvar(4294967296.0), 0xFFFFFFFFu},
                                 {cvar(4294967295.5), 4294967295u},
                                 {cvar(-0.5), 0u},
                                 {cvar(-7.0), 0u},
                                 {cvar(nan), 0u}});
    // As integers, 0x80000000 becomes the lowest int because its top bit turns into the sign, and
    // 0x17FFFFFFF loses bit 32 and leaves 0x7FFFFFFF. The floating 3e9 does not wrap like that; it
    // stops at the maximum.
    expectNumeric<int>({{cvar(int64_t(0x80000000)), i32min},
                        {cvar(int64_t(0x17FFFFFFF)), i32max},
                        {cvar(3e9), i32max},
                        {cvar(-3e9), i32min},
                        {cvar(-7.9), -7},
                        {cvar(nan), 0}});
    // 16- and 8-bit targets keep the low bits; a float passes through signed 32 bit first.
    expectNumeric<unsigned short>({{cvar(65537), 1},
                                   {cvar(-1), 65535},
                                   {cvar(70000.0), 4464},
                                   {cvar(-1.0), 65535},
                                   {cvar(1e10), 65535},
                                   {cvar(-1e10), 0},
                                   {cvar(nan), 0}});
    // The same low bits read as signed: 40000 - 65536 = -25536, and the 0xFFFF left over from 1e10
    // is -1.
    expectNumeric<short>({{cvar(32768), -32768}, {cvar(40000.0), -25536}, {cvar(1e10), -1}, {cvar(nan), 0}});
    // With eight bits kept, 300 - 256 = 44. -1.0 gives 255 here, not the 0 that the wider unsigned
    // targets give, because it passes through a signed -1 first.
    expectNumeric<unsigned char>({{cvar(256), 0},
                                  {cvar(-1), 255},
                                  {cvar(300.0), 44},
                                  {cvar(-1.0), 255},
                                  {cvar(1e10), 255},
                                  {cvar(-1e10), 0},
                                  {cvar(nan), 0},
                                  {cvar(true), 1}});
    // 200 - 256 = -56, and 128 is the first value whose top bit becomes the sign.
    expectNumeric<signed char>({{cvar(128), -128}, {cvar(200.0), -56}, {cvar(1e10), -1}, {cvar(-1e10), 0}});
    // 16777217 is 2^24 + 1, which a float cannot hold, so it rounds to 2^24. Magnitudes beyond the
    // range turn into infinity here, whereas the integer targets stop at their limit.
    expectNumeric<float>({{cvar(16777217), 16777216.0f},
                          {cvar(1e300), std::numeric_limits<float>::infinity()},
                          {cvar(-1e300), -std::numeric_limits<float>::infinity()},
                          {cvar(nan), float(nan)},
                          {cvar(0.1), 0.1f},
                          {cvar(true), 1.0f}});
    // Large integers round to the nearest double: 2^53 + 1 becomes 2^53, and the largest 64-bit
    // integer becomes 2^63, one more than the source.
    expectNumeric<double>({{cvar(int64_t(9007199254740993)), 9007199254740992.0},
                           {cvar(2.5), 2.5},
                           {cvar(nan), nan},
                           {cvar(-inf), -inf},
                           {cvar(i64max), 9223372036854775808.0}});
}

TEST(AccessTest, NumericRefusalsForEveryTarget) {
    for (const Sample& sample : plainSamples()) {
        const std::string kind = sample.kind;
        // These three kinds convert to a number. The ten remaining samples are tried against all
        // twelve targets, since each target type has its own conversion that could miss the check.
        if (kind == "bool" || kind == "integer" || kind == "float") continue;
        forEachTarget(NumericTargets{}, [&]<class T>() {
            expectFailure([&] { (void)static_cast<T>(sample.value); }, "var holds a non-numeric");
        });
    }
}

// `twice` refers to `once`, which refers to `seven`, so a conversion has to follow two links.
// Stopping after one would find a reference instead of a number.
TEST(AccessTest, ReferenceChainsReachTheValue) {
    cvar seven(7);
    cvar once = cvar::reference(seven);
    const cvar twice = cvar::reference(once);
    // 7 fits each of the target types exactly, so `T(7)` is the right expectation without regard
    // to wrapping or rounding.
    forEachTarget(NumericTargets{}, [&]<class T>() { EXPECT_EQ(static_cast<T>(twice), T(7)); });
    EXPECT_TRUE(bool(twice));

    cvar text("referred text");
    cvar r1 = cvar::reference(text);
    const cvar r2 = cvar::reference(r1);
    // Comparing addresses shows that the accessor hands out the string stored in `text` and not a
    // copy; equal contents alone would not prove that.
    EXPECT_EQ(&static_cast<const cstr&>(r2), text.s_);
    EXPECT_EQ(r2.asText(), "referred text");
}

// A map with a "#" entry converts as that entry does. The other entries play no part, so the map
// tagged 5 gives 5 for each numeric target although it also holds x = 1.
TEST(AccessTest, TaggedMapsConvertLikeTheirTag) {
    const cvar five = mapOf({{"#", cvar(5)}, {"x", cvar(1)}});
    forEachTarget(NumericTargets{}, [&]<class T>() { EXPECT_EQ(static_cast<T>(five), T(5)); });
    EXPECT_TRUE(bool(five));

    const cvar point = mapOf({{"#", cvar(cvar::csym("Point"))}});
    const cvar& tag = point.m_->at("#");
    // Two steps: the map leads to its tag, and the tag is a symbol, which answers the string
    // accessor with its name.
    EXPECT_EQ(static_cast<const cstr&>(point), "Point");
    EXPECT_EQ(&static_cast<const cvar::csym&>(point), tag.sym_);

    // The tag may itself be a reference to a tagged map.
    cvar inner = mapOf({{"#", cvar(cvar::vector_t(cvar(1), cvar(2)))}});
    const cvar outer = mapOf({{"#", cvar::reference(inner)}});
    // The path is outer map, "#" entry, reference, inner map, its "#" entry and then the vector.
    // The address must be that of the vector stored in `inner`, so none of the steps may copy.
    EXPECT_EQ(&outer.asVector(), inner.m_->at("#").v_);
}

// Without a "#" entry these accessors fail on the missing key, not with their usual message about
// the kind, because they look up the tag before they can judge what it holds.
TEST(AccessTest, UntaggedMapsFailWhereTheTagIsRead) {
    const cvar plain = mapOf({{"x", cvar(1)}});
    // The readers capture `plain` by reference and run within this test, so the map outlives them.
    const std::vector<std::pair<const char*, std::function<void()>>> readers = {
        {"bool", [&] { (void)bool(plain); }},
        {"int", [&] { (void)int(plain); }},
        {"double", [&] { (void)double(plain); }},
        {"string", [&] { (void)static_cast<const cstr&>(plain); }},
        {"symbol", [&] { (void)static_cast<const cvar::csym&>(plain); }},
        {"vector", [&] { (void)plain.asVector(); }},
        {"function", [&] { (void)plain.asFunction(); }},
        {"set", [&] { (void)plain.asSet(); }},
        {"buffer", [&] { (void)plain.asBuffer(); }},
    };
    for (const auto& [name, read] : readers) {
        SCOPED_TRACE(name);
        expectKeyNotFound(read);
    }
    // The map accessors return the map itself and need no tag, which is why an untagged map
    // answers them.
    EXPECT_EQ(&plain.asMap(), plain.m_);
    EXPECT_EQ(&static_cast<const cvar::map_t&>(plain), plain.m_);
    // Maps answer neither element ranges, positions, pointers nor objects, with or without a tag.
    const cvar tagged = mapOf({{"#", cvar(cvar::vector_t(cvar(1)))}});
    // The tag is a vector, and `asVector` would follow it, but the element range does not.
    expectFailure([&] { (void)tagged.elementsBegin(); }, "var holds a non-vector");
    expectFailure([&] { (void)tagged[0]; }, "invalid operand");
    expectFailure([&] { (void)tagged.asPointer(); }, "var holds a non-pointer");
    expectFailure([&] { (void)tagged.asObject(); }, "var holds a non-object");
}

// Accessors return references or pointers into the stored payload. The address comparisons fix
// this: code that keeps such a reference, or writes through it, works on the value itself.
TEST(AccessTest, AccessorsReturnThePayloadInPlace) {
    const cvar node(cvar::cfunc("Add", 1, 2));
    EXPECT_EQ(static_cast<const cstr&>(node), "Add");
    EXPECT_EQ(&static_cast<const cstr&>(node), &node.f_->name);
    EXPECT_EQ(&node.asVector(), &node.f_->args);
    EXPECT_EQ(node.asVector().size(), 2u);
    EXPECT_EQ(&node.asFunction(), node.f_);
    EXPECT_EQ(node.elementsBegin(), node.f_->args.data());
    EXPECT_EQ(node.elementsEnd() - node.elementsBegin(), 2);
    EXPECT_EQ(&node[1], &node.f_->args[1]);

    const cvar symbol(cvar::csym("Name"));
    EXPECT_EQ(&static_cast<const cstr&>(symbol), &symbol.sym_->name);

    const cvar vec(cvar::vector_t(cvar(10), cvar(20), cvar(30)));
    // Walks the range through the mutable element pointers of a const vector; 10 + 20 + 30 gives
    // 60.
    int64_t sum = 0;
    for (cvar* e = vec.vecBegin_(); e != vec.vecEnd_(); ++e)
        sum += int64_t(*e);
    EXPECT_EQ(sum, 60);
    // The const of a `cvar` covers the handle and not its elements: indexing a const value still
    // yields an assignable element, and the change shows in the stored vector.
    vec[2] = cvar("changed");
    EXPECT_EQ(*(*vec.v_)[2].s_, "changed");

    const cvar buffer(vx::CBuffer(4));
    EXPECT_EQ(&buffer.asBuffer(), buffer.buf_);
    const cvar packed = cvar::packed(vx::CBuffer(2));
    EXPECT_EQ(&packed.asBuffer(), packed.buf_);
    int pointee = 0;
    // The accessor returns the stored address, so the answer remains usable after the temporary
    // `cvar` is gone.
    EXPECT_EQ(cvar::pointer(&pointee).asPointer(), &pointee);
}

// With one element, position 1 is the first invalid one. It raises the out-of-range type, whereas
// indexing a kind without positions is an ordinary failure about the operand.
TEST(AccessTest, PositionPastTheEndIsAnError) {
    const cvar vec(cvar::vector_t(cvar(1)));
    expectFailure<vx::COutOfRangeError>([&] { (void)vec[1]; }, "vector");
    expectFailure([] { (void)cvar("text")[0]; }, "invalid operand");
}

// `asText` gives the bare characters for strings and symbols and the printed form for the other
// samples. It differs here from the string accessor, which would refuse an integer and answer a
// node with just its name.
TEST(AccessTest, TextByCopy) {
    EXPECT_EQ(cvar(cvar::csym("Sym")).asText(), "Sym");
    EXPECT_EQ(cvar("plain").asText(), "plain");
    for (const Sample& sample : plainSamples()) {
        const std::string kind = sample.kind;
        if (kind == "symbol" || kind == "string") continue;
        EXPECT_EQ(sample.value.asText(), sample.value.toString()) << kind;
    }
    const cvar tagged = mapOf({{"#", cvar("tag")}});
    // The string accessor reads a map through its tag, but `asText` has to agree with the printed
    // form of the map.
    EXPECT_EQ(tagged.asText(), tagged.toString());
}

// `push` acts on the value in place and returns the one that took the element. A null becomes a
// vector of one, a reference passes the element on to what it refers to, a node gains an argument
// and a set gains a member.
TEST(AccessTest, PushByKind) {
    cvar null;
    cvar& received = null.push(cvar::cfunc("F", 1));
    EXPECT_EQ(&received, &null);
    ASSERT_EQ(null.t_, cvar::Vector);
    ASSERT_EQ(null.v_->size(), 1u);
    EXPECT_TRUE((*null.v_)[0].isFunc("F", 1));

    cvar vec(cvar::vector_t(cvar(1)));
    cvar ref = cvar::reference(vec);
    // The result is `vec` and not `ref`, so chained pushes go straight to the referred value.
    EXPECT_EQ(&ref.push(cvar::cfunc("G")), &vec);
    ASSERT_EQ(vec.v_->size(), 2u);
    EXPECT_TRUE((*vec.v_)[1].isFunc("G", 0));

    cvar node(cvar::cfunc("Call", 1));
    // Kept to show that growing the arguments leaves the stored hash of the node as it was.
    const vx::cuint128 hashBefore = node.f_->hash;
    node.push(cvar::cfunc("Arg"));
    ASSERT_EQ(node.f_->args.size(), 2u);
    EXPECT_TRUE(node.f_->args[1].isFunc("Arg", 0));
    EXPECT_EQ(node.f_->hash, hashBefore);
    // The node now has two arguments and still answers true for 1, so the number given to `isFunc`
    // is not an exact count of the current arguments.
    EXPECT_TRUE(node.isFunc("Call", 1));

    cvar set = cvar::set_t();
    set.push(cvar::cfunc("Member"));
    EXPECT_EQ(set.set_->size(), 1u);
    EXPECT_TRUE(set.set_->begin()->isFunc("Member", 0));

    // The loop variable is a copy because the elements of an initializer list are const and `push`
    // needs a value it may change.
    for (cvar refused : {cvar::none(), cvar(3), cvar("s"), mapOf({})}) {
        // Remembered so that a refused push can be seen to leave the kind alone, unlike the push
        // on null, which changes it.
        const uint8_t tag = refused.t_;
        expectFailure([&] { refused.push(cvar::cfunc("F")); }, "var contains a non-vector");
        EXPECT_EQ(refused.t_, tag);
    }
}

// The moving push takes the value over where it is stored, and leaves it alone where nothing changes.
TEST(AccessTest, PushMovesTheValueIn) {
    // Builds a fresh [1 2] on each call, so the later comparisons do not rest on the value that
    // was moved away.
    const auto item = [] { return cvar(cvar::vector_t(cvar(1), cvar(2))); };
    struct Row {
        const char* kind;
        cvar target;
        size_t size;
    };
    // `size` is the element count after the push: the null starts from nothing and ends with 1,
    // the other two start with one element and end with 2.
    Row rows[] = {
        {"null", cvar(), 1},
        {"vector", cvar(cvar::vector_t(cvar(0))), 2},
        {"function", cvar(cvar::cfunc("Block", 0)), 2},
    };
    for (Row& row : rows) {
        cvar value = item();
        cvar& target = row.target.push(std::move(value));
        EXPECT_EQ(&target, &row.target) << row.kind;
        // The source is left null, which tells a real takeover from a copy.
        EXPECT_TRUE(value.isNull()) << row.kind;
        // Nodes keep their elements in `f_->args`, the other rows in `v_`. The null row can be
        // read through `v_` because the push has already made it a vector.
        const cvar& last = row.target.isFunction() ? row.target.f_->args.back() : row.target.v_->back();
        EXPECT_EQ(last, item()) << row.kind;
        EXPECT_EQ(row.target.isFunction() ? row.target.f_->args.size() : row.target.v_->size(), row.size);
    }
    // Through a reference the referred value receives it.
    cvar vec(cvar::vector_t(cvar(0)));
    cvar ref = cvar::reference(vec);
    cvar value = item();
    EXPECT_EQ(&ref.push(std::move(value)), &vec);
    EXPECT_TRUE(value.isNull());
    EXPECT_EQ(vec.v_->size(), 2u);
    // A set that holds an equal member, and a kind that takes no elements, leave the value as it was.
    cvar set = cvar::set_t();
    set.push(item());
    cvar duplicate = item();
    // The set already holds an equal member, so nothing is taken and `duplicate` keeps its
    // contents in spite of the `std::move`.
    set.push(std::move(duplicate));
    EXPECT_EQ(set.set_->size(), 1u);
    EXPECT_EQ(duplicate, item());
    cvar text("s");
    cvar refused = item();
    // The kind is refused before the value is taken, so a caller can still use `refused` after
    // catching the error.
    expectFailure([&] { text.push(std::move(refused)); }, "var contains a non-vector");
    EXPECT_EQ(refused, item());
    EXPECT_EQ(text.asText(), "s");
}

// An object answers an accessor through a method named after what is wanted, and the result is the
// payload that the method refers to. The locals registered below must therefore outlive the calls
// made on `value`.
TEST(AccessTest, ObjectsAnswerThroughTheirMethods) {
    ScriptedObject* object;
    const cvar value = scripted(object);
    cvar text("object text"), symbol(cvar::csym("S")), vec(cvar::vector_t(cvar(1), cvar(2)));
    cvar node(cvar::cfunc("N")), map = mapOf({{"k", cvar(1)}}), set = cvar::set_t();
    object->referTo("String", text)
        .referTo("Symbol", symbol)
        .referTo("Vector", vec)
        .referTo("Function", node)
        .referTo("Map", map)
        .referTo("Set", set)
        .on("Numeric", [](const cvar::cfunc&) { return cvar(3); })
        .on("Bool", [](const cvar::cfunc&) { return cvar(0); })
        .on("Idx", [&vec](const cvar::cfunc& m) { return cvar::reference((*vec.v_)[int64_t(m.args[0])]); })
        .on("Push", [](const cvar::cfunc&) { return cvar("dropped"); });

    EXPECT_EQ(&static_cast<const cstr&>(value), text.s_);
    EXPECT_EQ(&static_cast<const cvar::csym&>(value), symbol.sym_);
    EXPECT_EQ(&value.asVector(), vec.v_);
    EXPECT_EQ(&value.asFunction(), node.f_);
    EXPECT_EQ(&value.asMap(), map.m_);
    EXPECT_EQ(&value.asSet(), set.set_);
    forEachTarget(NumericTargets{}, [&]<class T>() { EXPECT_EQ(static_cast<T>(value), T(3)); });
    // Truth comes from the "Bool" method, which answers 0, and not from "Numeric", which answers
    // 3.
    EXPECT_FALSE(bool(value));
    EXPECT_EQ(value.asObject(), object);

    // Clears the record of earlier conversions so that the count below covers the indexing alone.
    object->calls.clear();
    // "Idx" returns a reference to the element, and the index operator follows it to the element
    // itself instead of handing back the reference.
    EXPECT_EQ(&value[1], &(*vec.v_)[1]);
    ASSERT_EQ(object->calls.size(), 1u);
    EXPECT_TRUE(object->calls[0].name == "Idx" && object->calls[0].args.size() == 1);
    EXPECT_EQ(object->calls[0].args[0].t_, cvar::Integer);

    // The copy still reports to the same `object`, as the recorded "Push" call below shows.
    cvar pushed(value);
    // The answer of the "Push" method is dropped; the caller gets back the value it pushed on.
    EXPECT_EQ(&pushed.push(cvar::cfunc("Item", 5)), &pushed);
    EXPECT_EQ(object->calls.back().name, "Push");
    ASSERT_EQ(object->calls.back().args.size(), 1u);
    EXPECT_TRUE(object->calls.back().args[0].isFunc("Item", 1));

    // Buffers, pointers and element ranges never ask an object.
    object->calls.clear();
    expectFailure([&] { (void)value.asBuffer(); }, "var holds a non-buffer");
    expectFailure([&] { (void)value.asPointer(); }, "var holds a non-pointer");
    expectFailure([&] { (void)value.elementsBegin(); }, "var holds a non-vector");
    EXPECT_TRUE(object->calls.empty());
}

// What a method returns is converted again as if it had been the value itself, so references, tags
// and narrowing apply to answers as well.
TEST(AccessTest, ObjectAnswersAreConvertedByTheSameRules) {
    ScriptedObject* object;
    const cvar value = scripted(object);
    cvar inner = mapOf({{"#", cvar(true)}});
    object->on("String", [](const cvar::cfunc&) { return cvar("not a reference"); })
        .on("Bool", [&inner](const cvar::cfunc&) { return cvar::reference(inner); })
        .on("Numeric", [](const cvar::cfunc&) { return cvar(300.0); });
    // A string accessor returns a reference, so an answer given by value is refused: there would
    // be no lasting string to refer to.
    expectFailure([&] { (void)static_cast<const cstr&>(value); },
                  "object method must return a reference: String");
    // The "Bool" answer is a reference to a map whose tag is true, so three steps lie between the
    // object and the truth value.
    EXPECT_TRUE(bool(value));
    // 300.0 from the "Numeric" method narrows like a plain float, 300 - 256 = 44.
    EXPECT_EQ(static_cast<unsigned char>(value), 44);
    EXPECT_EQ(static_cast<double>(value), 300.0);

    // A method the object lacks reaches callUnknown.
    const cstr unknown = "invalid function: " + cvar(cvar::cfunc("Set")).toString();
    expectFailure([&] { (void)value.asSet(); }, unknown);

    // A tagged map whose tag refers to an object: every step of the loop in one conversion.
    cvar symbol(cvar::csym("Deep"));
    object->referTo("Symbol", symbol);
    cvar objectRef = cvar::reference(const_cast<cvar&>(value));
    const cvar record = mapOf({{"#", objectRef}});
    // The path runs from the map to its tag, over the reference to the object, and through its
    // "Symbol" method to `symbol`, ending at the stored symbol without a copy.
    EXPECT_EQ(&static_cast<const cvar::csym&>(record), symbol.sym_);
}

} // namespace
