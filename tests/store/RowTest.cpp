// Row encoding in data pages, and the reading of rows with a field selection.
#include <gtest/gtest.h>

#include "store/RowEncoding.h"
#include "store/StoreSupport.h"

namespace vx {
namespace {

using Row = CVector<cvar>;

// Encodes one row into a fresh buffer and copies the bytes out, so that tests can compare them as
// plain vectors. Encoding throws if a value in the row is a pointer, even a nested one.
std::vector<uint8_t> bytesOf(const Row& row) {
    CBuffer out;
    detail::encodeRow(row, out);
    return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

// Reads one row back from a page that holds just these bytes, into a new Row, so nothing carries
// over between calls. The last argument, "page", is the text that ends errors such as "invalid row
// size: page".
Row decode(const std::vector<uint8_t>& bytes, const CFields& selection, uint64_t offset = 0) {
    CBuffer page;
    page.write(bytes.data(), bytes.size());
    Row row;
    detail::decodeRow(page, page.size(), offset, selection, row, "page");
    return row;
}

// Element i holds i, so element 0 is already the 0 that decoding gives back and the whole row can
// be compared after a round trip.
Row rowOfElements(uint64_t elements) {
    Row row(elements);
    for (uint64_t i = 0; i < elements; ++i)
        row[i] = cvar(int64_t(i));
    return row;
}

TEST(RowTest, HeaderForms) {
    struct Case {
        uint64_t elements;
        std::vector<uint8_t> header;
    };
    // The header counts stored elements, one fewer than the row has. Up to 15 it is 169 plus the
    // count, so 16 elements give 169 + 15 = 184. From 16 to 255 it is 185 and a count byte. Above
    // that it is 9 and eight bytes, lowest first: 257 elements store 256, written 0, 1, 0 and so
    // on.
    const Case cases[] = {
        {1, {169}}, {16, {184}}, {17, {185, 16}}, {256, {185, 255}}, {257, {9, 0, 1, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elements);
        const Row row = rowOfElements(c.elements);
        const std::vector<uint8_t> bytes = bytesOf(row);
        // Must stop the test here, since the next line would otherwise build a range past the end
        // of the bytes.
        ASSERT_GE(bytes.size(), c.header.size());
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.header.size()), c.header);
        EXPECT_EQ(decode(bytes, CFields::allFields()), row);
    }
    // Two stored elements give 169 + 2 = 171; then 25 is the integer 5, and 153 starts a
    // one-character string, followed by 'a'.
    EXPECT_EQ(bytesOf(Row{cvar(0), cvar(5), cvar("a")}), (std::vector<uint8_t>{171, 25, 153, 97}));
    // Element 0 is never stored and reads back as 0.
    EXPECT_EQ(decode(bytesOf(Row{cvar("ignored"), cvar(7)}), CFields::allFields()), (Row{cvar(0), cvar(7)}));
}

TEST(RowTest, EveryKindReadsBackSelectedAndIsSkippedUnselected) {
    // The last string can be found only if each value before it was stepped over by its exact
    // length.
    const Row row{cvar(0),
                  cvar(),
                  cvar(true),
                  cvar(-3),
                  cvar(int64_t(1) << 40),
                  cvar(300),
                  cvar(2.5),
                  cvar(float(1.5)),
                  cvar("short"),
                  cvar(cstr(300, 'x')),
                  cvar{cvar(1), cvar{cvar("nested")}},
                  cvar(cvar::map_t{{cstr("k"), cvar{cvar(1), cvar(2)}}}),
                  cvar(cvar::set_t{cvar(1), cvar("two")}),
                  cvar(CBuffer(5)),
                  cvar("after")};
    const std::vector<uint8_t> bytes = bytesOf(row);
    EXPECT_EQ(decode(bytes, CFields::allFields()), row);
    for (uint64_t field = 1; field < row.size(); ++field) {
        SCOPED_TRACE(field);
        CFields one;
        // The selection ends at the chosen field, so later fields of the row lie beyond it and
        // must count as unselected.
        one.fields.assign(field + 1, 0);
        one.fields[field] = 1;
        const Row got = decode(bytes, one);
        ASSERT_EQ(got.size(), row.size());
        for (uint64_t i = 0; i < row.size(); ++i)
            EXPECT_EQ(got[i], i == field ? row[i] : i == 0 ? cvar(0) : cvar());
    }
    // Nothing selected: n + 1 elements, all null but element 0.
    Row none(row.size());
    none[0] = cvar(0);
    EXPECT_EQ(decode(bytes, CFields{}), none);
}

// A row read into again holds exactly the next row's values, whatever kinds and lengths its elements had,
// and a copy taken of the first row keeps its own.
TEST(RowTest, RowReadIntoAgainTakesTheNextRowsValues) {
    const std::string longText(100, 'x');
    const Row rows[] = {
        {cvar(0), cvar(cstr(longText)), cvar(5), cvar("short"), cvar("dropped")},
        {cvar(0), cvar("a"), cvar(cstr(longText + "y")), cvar(""), cvar(2.5)},
        {cvar(0), cvar(7), cvar(cstr(longText)), cvar()},
        {cvar(0), cvar(cstr(std::string(3000, 'z')))},
    };
    CFields second;
    second.fields = {0, 0, 1};
    Row row;
    Row kept;
    for (const Row& next : rows) {
        SCOPED_TRACE(next.size());
        const std::vector<uint8_t> bytes = bytesOf(next);
        CBuffer page;
        page.write(bytes.data(), bytes.size());
        detail::decodeRow(page, page.size(), 0, CFields::allFields(), row, "page");
        EXPECT_EQ(row, next);
        // Taken on the first pass only, while `kept` is still empty.
        if (kept.empty()) kept = row;
        // Reads into the row that was just filled, so values of unselected elements must be
        // cleared to null. The last row has no element 2 and comes back as 0 and null.
        detail::decodeRow(page, page.size(), 0, second, row, "page");
        EXPECT_EQ(row, decode(bytes, second));
    }
    EXPECT_EQ(kept, rows[0]);
}

TEST(RowTest, DamagedRowsAreRefused) {
    const CFields all = CFields::allFields();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint64_t offset;
        std::string error;
    };
    // For example, {173, 20} announces 173 - 169 = 4 stored elements with only one byte left, and
    // 155 announces three characters where one follows.
    const Case cases[] = {
        {"offset at the end", {169}, 1, "invalid buffer offset"},
        {"unknown header", {200}, 0, "invalid row encoding: page"},
        {"count beyond the page", {173, 20}, 0, "invalid row size: page"},
        {"truncated count", {9, 1}, 0, "truncated buffer"},
        {"truncated element", {170, 5, 1}, 0, "truncated buffer"},
        {"truncated string", {170, 155, 'a'}, 0, "truncated buffer"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { decode(c.bytes, all, c.offset); }), c.error) << c.what;
    // Stepping over damaged values of kinds the fast reader leaves to the general one.
    const CFields second{CVector<uint8_t>{0, 0, 1}, false};
    // Only field 2 is selected, so the error comes from stepping over field 1, not from reading
    // it.
    EXPECT_EQ(errorOf([&] { decode({171, 255, 20}, second); }), "invalid type: 255");
    EXPECT_EQ(errorOf([&] { decode({171, 190, 1, 20}, second); }), "truncated map");
    EXPECT_EQ(errorOf([&] { decode({171, 221, 'f', 1, 20}, second); }), "invalid function argument encoding");
}

TEST(RowTest, APointerStoredByAnEarlierWriterIsRefusedOnlyWhereItIsRead) {
    // [pointer, [pointer], "x"]: the table's files stay readable around such values.
    std::vector<uint8_t> bytes = {172, 15, 1, 2, 3, 4, 5, 6, 7, 8, 170, 15, 1, 2, 3, 4, 5, 6, 7, 8, 153, 'x'};
    // Selecting field 3 steps over both pointers, each a 15 and eight bytes, including the one
    // inside the nested vector.
    EXPECT_EQ(decode(bytes, CFields{CVector<uint8_t>{0, 0, 0, 1}, false}),
              (Row{cvar(0), cvar(), cvar(), cvar("x")}));
    EXPECT_EQ(errorOf([&] { decode(bytes, CFields::allFields()); }), "pointer values cannot be deserialized");
    EXPECT_EQ(errorOf([&] {
                  decode(bytes, CFields{CVector<uint8_t>{0, 0, 1}, false});
              }),
              "pointer values cannot be deserialized");
    // Writing refuses a pointer too, here one inside a vector, with the same message as reading.
    EXPECT_EQ(errorOf([&] {
                  bytesOf(Row{cvar(0), cvar(1), cvar({cvar::pointer(&bytes)})});
              }),
              "pointer values cannot be deserialized");
}

TEST(RowTest, FlatReaderLeavesOtherKindsUnread) {
    const uint8_t vector[] = {169};
    const uint8_t* cursor = vector;
    cvar out;
    // A refused value must leave the cursor in place, so that another reader can start at the same
    // byte.
    EXPECT_FALSE(detail::readFlat(cursor, vector + 1, &out));
    EXPECT_EQ(cursor, vector);
    // 148 is followed by one signed byte, and 0xfe is -2; the cursor then ends after both bytes.
    const uint8_t negative[] = {148, 0xfe};
    cursor = negative;
    EXPECT_TRUE(detail::readFlat(cursor, negative + 2, &out));
    EXPECT_EQ(out, cvar(-2));
    EXPECT_EQ(cursor, negative + 2);
}

} // namespace
} // namespace vx
