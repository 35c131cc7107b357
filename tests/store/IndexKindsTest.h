// The tests of every stored kind of the paged index for both row-id widths, from the one list of kinds:
// record sizes, chunk limits and split points, lowest values, the conversion of metadata keys on
// read-back, value texts, the bytes of a page file holding one record, and the NaN and signed-zero rules
// of the floating kinds. The instances are run in slices, one source each (IndexKindsTest<slice>.cpp),
// so that no source compiles them all.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>

#include "store/IndexAccess.h"
#include "store/StoreSupport.h"

namespace vx {
namespace {

// Expands the list of index kinds into pairs of a row-id width and a stored type, deals the pairs
// into slices and runs one typed test suite over them. The fixture gives each test a new database
// and table in a temporary directory and looks up the expected figures by the kind's own name, so
// a kind in the list needs a row in that table. The tests build keys with keyWith and sampleKey,
// feed them to an index under the table's path, and check its answers and the files it writes.
// Keys are compared as text, which serves integer, floating and composite kinds alike.
template <class K, class X> struct Instance {
    using RowId = K;
    using Stored = X;
};

// Each use starts with a comma, so the list can only follow something; the void in AllInstances is
// that first element.
#define VX_BOTH_WIDTHS(X) , Instance<unsigned int, X>, Instance<unsigned long long, X>
using AllInstances = std::tuple<void VX_INDEX_KINDS(VX_BOTH_WIDTHS)>;
#undef VX_BOTH_WIDTHS
// One less than the tuple holds, because the leading void is not an instance.
constexpr size_t kInstanceCount = std::tuple_size_v<AllInstances> - 1;

// The number of slices; the instance at position p of the list runs in slice p % kInstanceSlices.
constexpr size_t kInstanceSlices = 8;

// Walks the list with a running position and gathers the instances of one slice in Taken. Slice 1
// takes positions 1, 9, 17 and so on. The two widths of a kind are neighbours and the slice count
// is even, so an even slice holds only 32-bit row ids and an odd one only 64-bit ones.
template <size_t Slice, size_t Position, class Taken, class Rest> struct SliceOf;
// The list is used up: the gathered types become the type list that the test framework takes.
template <size_t Slice, size_t Position, class... Taken>
struct SliceOf<Slice, Position, std::tuple<Taken...>, std::tuple<>> {
    using type = ::testing::Types<Taken...>;
};
// Moves the first instance to Taken if its position falls in this slice, drops it otherwise, and
// goes on with the rest. Order is kept.
template <size_t Slice, size_t Position, class... Taken, class First, class... Rest>
struct SliceOf<Slice, Position, std::tuple<Taken...>, std::tuple<First, Rest...>> {
    using type = typename SliceOf<Slice, Position + 1,
                                  std::conditional_t<Position % kInstanceSlices == Slice,
                                                     std::tuple<Taken..., First>, std::tuple<Taken...>>,
                                  std::tuple<Rest...>>::type;
};

// Declared without a body, so that anything but a tuple with at least one element fails to
// compile.
template <class T> struct WithoutFirst;
template <class First, class... Rest> struct WithoutFirst<std::tuple<First, Rest...>> {
    using type = std::tuple<Rest...>;
};

// No position modulo 8 equals 8 or more, so without the constraint a slice number out of range
// would quietly select no instances.
template <size_t Slice>
requires(Slice < kInstanceSlices) using InstanceSlice =
    typename SliceOf<Slice, 0, std::tuple<>, WithoutFirst<AllInstances>::type>::type;

struct InstanceName {
    // Builds the readable part of a test name from the kind and the width: "unsigned char" over
    // 32-bit row ids gives "unsigned_char_rows32". The int, the type's place in its list, is not
    // used.
    template <class T> static std::string GetName(int) {
        std::string name = IndexKind<typename T::Stored>::name();
        // Test names may hold only letters, digits and underscores, while kind names contain
        // spaces, colons and angle brackets.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        // Both widths of a kind share its name, so the suffix is what keeps the two tests apart.
        return name + (sizeof(typename T::RowId) == 4 ? "_rows32" : "_rows64");
    }
};

// Tells keys that carry a group beside their value from plain ones; the helpers below branch on it
// at compile time.
template <class T> struct IsComposite : std::false_type {};
template <class T> struct IsComposite<CMultiIndexValue_<T>> : std::true_type {};
// The type of the value part: the member's type for a composite key, the key type itself for a
// plain one.
template <class T> struct PartOf { using type = T; };
template <class T> struct PartOf<CMultiIndexValue_<T>> { using type = T; };

// The figures of one kind. Sizes, chunk limits and kept chunks per row-id width; the text of the lowest
// value; a metadata key form and the text of the key it reads back as; the text of the sample value and
// its bytes in a record (after the row id).
struct Figures {
    // Must equal IndexKind's name for the type exactly, since figuresOf finds the row by it.
    const char* kind;
    // Row id plus key without padding: "unsigned char" takes 4 + 1 = 5 bytes, and its composite 4
    // + 16 + 1 = 21.
    size_t size32;
    // In every row the limit is 8192 divided by the record size, rounded down, and the kept count
    // is half the limit, rounded down: 8192 / 20 gives 409, then 204. A change of record size
    // moves all three.
    uint32_t limit32, kept32;
    size_t size64;
    uint32_t limit64, kept64;
    const char* lowest;
    // Often out of the kind's range on purpose, to pin how it wraps: 300 read as "unsigned char"
    // is 300 - 256 = 44.
    cvar readForm;
    const char* readsBackAs;
    // The value part alone; for composite kinds the test puts the group text in front.
    const char* sampleText;
    // The value's bytes with the lowest first, again without the group: -2.5 as a float is
    // c0200000, written 000020c0.
    const char* sampleHex;
};

// The sample group of keyWith as stored, low half first and each half from its lowest byte.
constexpr const char* kGroupHex = "48474645444342413837363534333231";
// The same group as text: two decimal numbers, here with the high half first.
constexpr const char* kGroupText = "3544952156018063160 4702394921427289928";

// Unsigned 64-bit values show as signed in these texts, so the largest but one reads "-2", whereas
// "unsigned int" shows 4294967294.
const std::vector<Figures>& figures() {
    // Built on the first call and kept until the program ends, so the references that fixtures
    // hold stay valid.
    static const std::vector<Figures> table = {
        {"unsigned __int128", 20, 409, 204, 24, 341, 170, "[0 0]", cvar{1, -1}, "[1 -1]",
         "[1230066625199609624 2387509390608836392]", "28272625242322211817161514131211"},
        {"vx::CMultiIndexValue_<unsigned long long>", 28, 292, 146, 32, 256, 128, "[0 0 0]", cvar{-1, -2, -3},
         "[-1 -2 -3]", "-2", "feffffffffffffff"},
        {"unsigned char", 5, 1638, 819, 9, 910, 455, "0", cvar(300), "44", "254", "fe"},
        {"vx::CMultiIndexValue_<unsigned char>", 21, 390, 195, 25, 327, 163, "[0 0 0]", cvar{0, 0, 300},
         "[0 0 44]", "254", "fe"},
        {"signed char", 5, 1638, 819, 9, 910, 455, "-128", cvar(255), "-1", "-2", "fe"},
        {"vx::CMultiIndexValue_<signed char>", 21, 390, 195, 25, 327, 163, "[0 0 -128]", cvar{0, 0, 128},
         "[0 0 -128]", "-2", "fe"},
        {"unsigned short", 6, 1365, 682, 10, 819, 409, "0", cvar(70000), "4464", "65534", "feff"},
        {"vx::CMultiIndexValue_<unsigned short>", 22, 372, 186, 26, 315, 157, "[0 0 0]", cvar{0, 0, 70000},
         "[0 0 4464]", "65534", "feff"},
        {"short", 6, 1365, 682, 10, 819, 409, "-32768", cvar(32768), "-32768", "-2", "feff"},
        {"vx::CMultiIndexValue_<short>", 22, 372, 186, 26, 315, 157, "[0 0 -32768]", cvar{0, 0, -32769},
         "[0 0 32767]", "-2", "feff"},
        {"unsigned int", 8, 1024, 512, 12, 682, 341, "0", cvar(int64_t(4294967296)), "0", "4294967294",
         "feffffff"},
        {"vx::CMultiIndexValue_<unsigned int>", 24, 341, 170, 28, 292, 146, "[0 0 0]", cvar{0, 0, -1},
         "[0 0 4294967295]", "4294967294", "feffffff"},
        {"int", 8, 1024, 512, 12, 682, 341, "-2147483648", cvar(int64_t(4294967295)), "-1", "-2", "feffffff"},
        {"vx::CMultiIndexValue_<int>", 24, 341, 170, 28, 292, 146, "[0 0 -2147483648]",
         cvar{0, 0, int64_t(2147483648)}, "[0 0 -2147483648]", "-2", "feffffff"},
        {"unsigned long long", 12, 682, 341, 16, 512, 256, "0", cvar(-1), "-1", "-2", "feffffffffffffff"},
        {"long long", 12, 682, 341, 16, 512, 256, "-9223372036854775808", cvar(-5), "-5", "-2",
         "feffffffffffffff"},
        {"vx::CMultiIndexValue_<long long>", 28, 292, 146, 32, 256, 128, "[0 0 -9223372036854775808]",
         cvar{1, 2, -3}, "[1 2 -3]", "-2", "feffffffffffffff"},
        {"float", 8, 1024, 512, 12, 682, 341, "-inf", cvar(3), "3.0", "-2.5", "000020c0"},
        {"vx::CMultiIndexValue_<float>", 24, 341, 170, 28, 292, 146, "[0 0 -inf]", cvar{0, 0, 2}, "[0 0 2.0]",
         "-2.5", "000020c0"},
        {"double", 12, 682, 341, 16, 512, 256, "-inf", cvar(-7), "-7.0", "-2.5", "00000000000004c0"},
        {"vx::CMultiIndexValue_<double>", 28, 292, 146, 32, 256, 128, "[0 0 -inf]", cvar{5, 6, 0.5},
         "[5 6 0.5]", "-2.5", "00000000000004c0"},
    };
    return table;
}

const Figures& figuresOf(const std::string& kind) {
    for (const Figures& f : figures())
        if (kind == f.kind) return f;
    // A kind without a row fails here, while its fixture is being built, rather than going
    // untested.
    throw std::runtime_error("no figures for " + kind);
}

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Taken as unsigned: a byte such as fe held in a signed char would be negative and index
    // outside the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

template <class K> std::string rowIdHex() {
    // The bytes of sampleRowId from the lowest up; the two functions must change together.
    return sizeof(K) == 4 ? "0d0c0b0a" : "0d0c0b0a04030201";
}

// Every byte differs, so a swapped or cut row id shows in the page file. The narrow id is the low
// half of the wide one.
template <class K> K sampleRowId() {
    return K(sizeof(K) == 4 ? 0x0A0B0C0DULL : 0x010203040A0B0C0DULL);
}

// A stored key of kind X whose value part is `value`; composite keys under the sample group.
template <class X> X keyWith(double value) {
    const cuint128 group = (cuint128(0x3132333435363738ULL) << 64) | 0x4142434445464748ULL;
    if constexpr (IsComposite<X>::value) {
        X key{};
        key.group = group;
        // The number must fit the part's type: negative ones are passed only for signed kinds,
        // infinities and NaN only for floating ones.
        key.value = static_cast<typename PartOf<X>::type>(value);
        return key;
    } else if constexpr (std::is_same_v<X, cuint128>) {
        // The plain 128-bit kind ignores `value` and has one fixed key with sixteen different
        // bytes.
        return (cuint128(0x1112131415161718ULL) << 64) | 0x2122232425262728ULL;
    } else {
        return static_cast<X>(value);
    }
}

template <class X> X sampleKey() {
    using Part = typename PartOf<X>::type;
    // Floating types come first because std::is_signed_v holds for them too, and they would
    // otherwise get -2 instead of -2.5.
    if constexpr (std::is_floating_point_v<Part>)
        return keyWith<X>(-2.5);
    else if constexpr (std::is_signed_v<Part>)
        return keyWith<X>(-2);
    else if constexpr (std::is_same_v<X, cuint128>)
        return keyWith<X>(0);
    else {
        X key = keyWith<X>(0);
        // Set directly, not through keyWith: a double cannot hold 2^64 - 2 exactly and would round
        // it to 2^64, which is out of range.
        Part value = std::numeric_limits<Part>::max() - 1;
        if constexpr (IsComposite<X>::value)
            key.value = value;
        else
            key = value;
        return key;
    }
}

template <class T> class IndexKindsTest : public ::testing::Test {
protected:
    using K = typename T::RowId;
    using X = typename T::Stored;
    using Table = CTable_<K>;
    using Num = typename Table::template NumIndex<X>;
    using Record = typename Table::template NumRecord<X>;
    using Entries = CVector<std::pair<X, K>>;

    // The order of these members matters: the database lies in the directory, the table comes from
    // the database and the path from the table. Destruction runs the other way, so the database
    // goes before its directory.
    test::TempDir dir;
    CDatabase_ db{cstr(dir.file("db")), true};
    Table* table = db.template createTable_<K>(cstr("t"));
    std::string path = table->path_ + "/1.index";
    const Figures& f = figuresOf(IndexKind<X>::name());

    // Some tests append row ids that the table never gave out, such as the sample one, so the
    // bound is raised to the largest id before any index is made.
    IndexKindsTest() { table->openedNextRowId_ = std::numeric_limits<K>::max(); }

    static std::string text(const X& key) { return std::string(IndexKind<X>::toVar(key).toString()); }
    // Appends entries with consecutive row ids from `first`.
    static void append(Num& index, std::initializer_list<X> keys, K first = 1) {
        Entries entries;
        // Entries number their rows from 0 and `first` is handed over beside them: with first = 1,
        // five keys become rows 1 to 5.
        for (const X& key : keys)
            entries.push_back({key, K(entries.size())});
        index.append(CHashMap<K, K>(), entries, first);
    }
    // The row ids of a walk of the index from `from` to `to`.
    std::vector<K> walk(Num& index, X from, X to) {
        std::vector<K> ids;
        // Both bounds are included, and a `from` above `to` walks downwards. The callback returns
        // true after each id so that the walk goes on.
        detail::IndexAccess<K, X>::query(table, &index, from, to,
                                         [&](K id) { return ids.push_back(id), true; });
        return ids;
    }
};

// Only declares the pattern: nothing runs until a source instantiates the suite with a slice of
// types.
TYPED_TEST_SUITE_P(IndexKindsTest);

TYPED_TEST_P(IndexKindsTest, SizesLimitsLowestValuesAndTexts) {
    using K = typename TestFixture::K;
    using X = typename TestFixture::X;
    using Page = typename TestFixture::Table::template Page<typename TestFixture::Record>;
    const Figures& f = this->f;
    const bool narrow = sizeof(K) == 4;
    EXPECT_EQ(sizeof(typename TestFixture::Record), narrow ? f.size32 : f.size64);
    EXPECT_EQ(Page::kChunkLimit, narrow ? f.limit32 : f.limit64);
    EXPECT_EQ(Page::kKeptChunks, narrow ? f.kept32 : f.kept64);
    EXPECT_EQ(this->text(IndexKind<X>::minimum()), f.lowest);

    // The conversion must succeed even where the number does not fit; the text then shows what was
    // kept.
    X key{};
    ASSERT_TRUE(IndexKind<X>::fromVar(f.readForm, key));
    EXPECT_EQ(this->text(key), f.readsBackAs);
    const std::string sample = this->text(sampleKey<X>());
    EXPECT_EQ(sample, IsComposite<X>::value ? "[" + std::string(kGroupText) + " " + f.sampleText + "]"
                                            : std::string(f.sampleText));

    // A new index: one page under the lowest value, recorded so in its metadata with its kind.
    typename TestFixture::Num index(this->table, this->path, true);
    // An index without records already has a page, numbered 0 and keyed by the lowest value.
    ASSERT_EQ(index.pageMap.size(), 1u);
    EXPECT_EQ(this->text(index.pageMap.begin()->first), f.lowest);
    // Read with no save call before it, so creating the index must itself have written the
    // metadata.
    const cvar meta = test::readArchive(this->path + "/meta.cvar");
    EXPECT_EQ(std::string(meta.at(cstr("pageMap")).toString()), "[[0 " + std::string(f.lowest) + "]]");
    EXPECT_EQ(static_cast<const cstr&>(meta.at(cstr("kind"))), IndexKind<X>::name());
}

// One record in a page file: chunk count 1, record count 1, then the row id and the value, packed and
// little-endian; it reads back as written.
TYPED_TEST_P(IndexKindsTest, PageFileBytesOfOneRecord) {
    using K = typename TestFixture::K;
    using X = typename TestFixture::X;
    const Figures& f = this->f;
    {
        // The inner scope closes this index before its file is read and a second one is opened on
        // the same path.
        typename TestFixture::Num index(this->table, this->path, true);
        this->append(index, {sampleKey<X>()}, sampleRowId<K>());
        index.savePages();
    }
    // For "unsigned char" over 32-bit row ids this is 0100000001000000, 0d0c0b0a and fe, 13 bytes
    // in all. A composite key has its group before its value.
    const std::string golden = "0100000001000000" + rowIdHex<K>() +
                               (IsComposite<X>::value ? std::string(kGroupHex) : std::string()) + f.sampleHex;
    EXPECT_EQ(hexOf(test::readFile(this->path + "/0")), golden);

    typename TestFixture::Num reopened(this->table, this->path, false);
    std::vector<std::pair<K, std::string>> seen;
    // Starting at the lowest value visits the whole index, so a surplus record would show as well.
    reopened.visitFrom(IndexKind<X>::minimum(), [&](K id, const X& key) {
        seen.emplace_back(id, this->text(key));
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::pair<K, std::string>>{{sampleRowId<K>(), this->text(sampleKey<X>())}}));
}

// Floating kinds: NaN enters nowhere, the two zeros are one value, the infinities are ordinary values.
TYPED_TEST_P(IndexKindsTest, FloatingKindsRefuseNaNAndTakeBothZerosAsOne) {
    using X = typename TestFixture::X;
    using K = typename TestFixture::K;
    // The other branch is not compiled for the remaining kinds, whose types could not hold NaN or
    // infinity.
    if constexpr (!std::is_floating_point_v<typename PartOf<X>::type>) {
        GTEST_SKIP() << "not a floating kind";
    } else {
        const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
        const std::string kNaN = "NaN is not a valid index value";
        // Live rows 1 to 5 for the records below, so that they count for uniqueness.
        test::putRows(*this->table, {"a", "b", "c", "d", "e"});
        typename TestFixture::Num index(this->table, this->path, true);
        // The valid key comes first, so this also shows that a batch is refused as a whole and not
        // from the NaN onwards.
        EXPECT_EQ(errorOf([&] { this->append(index, {keyWith<X>(1), keyWith<X>(nan)}); }), kNaN);
        EXPECT_EQ(index.pageMap.begin()->second->chunks_.size(), 0u) << "nothing merged";

        // Rows 1 to 5 in this order: -inf, -0.0, 0.0, 5, inf. The cases below name them by these
        // ids.
        this->append(index,
                     {keyWith<X>(-inf), keyWith<X>(-0.0), keyWith<X>(0.0), keyWith<X>(5), keyWith<X>(inf)});
        bool visited = false;
        // The assignment yields true, so the callback both notes that it was called and asks for
        // more.
        auto any = [&](K, const X&) { return visited = true; };
        EXPECT_EQ(errorOf([&] { index.visitFrom(keyWith<X>(nan), any); }), kNaN);
        EXPECT_EQ(errorOf([&] { index.visitBackFrom(keyWith<X>(nan), any); }), kNaN);
        EXPECT_EQ(errorOf([&] { this->walk(index, keyWith<X>(0), keyWith<X>(nan)); }), kNaN);
        EXPECT_EQ(errorOf([&] { this->walk(index, keyWith<X>(nan), keyWith<X>(0)); }), kNaN);
        EXPECT_FALSE(visited);

        struct Case {
            double from, to;
            std::vector<K> ids;
        };
        // Rows with equal keys come in row-id order going up and reversed going down: from 5 to
        // 0.0 gives 4, 3, 2, with both zeros included.
        const Case cases[] = {
            {0.0, 0.0, {2, 3}},           {-0.0, -0.0, {2, 3}},         {-0.0, 0.0, {2, 3}}, {inf, inf, {5}},
            {-inf, inf, {1, 2, 3, 4, 5}}, {inf, -inf, {5, 4, 3, 2, 1}}, {5, 0.0, {4, 3, 2}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
            EXPECT_EQ(this->walk(index, keyWith<X>(c.from), keyWith<X>(c.to)), c.ids);
        }

        // A unique index holds one of the zeros at most.
        index.setUnique(true);
        // Row 10 brings a zero while rows 2 and 3 hold one already. Those two went in before the
        // index became unique.
        EXPECT_EQ(errorOf([&] { this->append(index, {keyWith<X>(0.0)}, 10); }),
                  "non-unique value: " + this->text(keyWith<X>(0.0)));
        // A second index with a path of its own, to have both zeros clash within one batch rather
        // than with stored entries.
        typename TestFixture::Num other(this->table, this->table->path_ + "/2.index", true);
        other.setUnique(true);
        EXPECT_EQ(errorOf([&] {
                      this->append(other, {keyWith<X>(-0.0), keyWith<X>(0.0)});
                  }),
                  "non-unique value: " + this->text(keyWith<X>(0.0)));

        // A NaN page key in the metadata.
        index.saveMeta();
        cvar meta = test::readArchive(this->path + "/meta.cvar");
        cvar key = IndexKind<X>::toVar(keyWith<X>(nan));
        // Page 0 keeps its proper lowest key, and the next page id is set to 2 to cover page 1,
        // which leaves the NaN key as the odd entry.
        meta[cstr("pageMap")] = cvar{cvar{0, IndexKind<X>::toVar(IndexKind<X>::minimum())}, cvar{1, key}};
        meta[cstr("nextPageId_")] = 2;
        test::writeArchive(meta, this->path + "/meta.cvar");
        // Opening must throw from the constructor, with a message that names the metadata file.
        EXPECT_EQ(errorOf([&] { typename TestFixture::Num opened(this->table, this->path, false); }),
                  "invalid page metadata: " + this->path + "/meta.cvar");
    }
}

// A test added to the suite has to be named here too, or the framework reports it as unregistered.
REGISTER_TYPED_TEST_SUITE_P(IndexKindsTest, SizesLimitsLowestValuesAndTexts, PageFileBytesOfOneRecord,
                            FloatingKindsRefuseNaNAndTakeBothZerosAsOne);

} // namespace
} // namespace vx
