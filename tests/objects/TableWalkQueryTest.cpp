// Table objects walking rows in row-id and index order, querying single and composite indexes between
// two bounds and looking rows up by index key: order, direction, conversion of bounds to the index's
// kind, group keys, stopping, and the refusals in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "TableSupport.h"

namespace vx::test {
namespace {

const char* const kWalkSchema = R"({
  walk: {
    fields: [{u type: "u1"} {k type: "i4"} {price type: "i4"} {shop type: "var"} {day type: "i4"}
             {x type: "f8"} {lone type: "i4"}]
    indices: [u k x [price shop] [price shop day] [lone] [lone shop day u k]]
  }
  empty: {fields: [{k type: "i4"}] indices: [k]}
  big: {fields: [{k type: "i8"} {g type: "i4"}] indices: [k [k g]] big: true}
  hashed: {fields: [{name type: "str"} {tag type: "var"} {n type: "i4"}] indices: [name tag [tag name]]}
})";

struct Rows : ScriptDatabase {
    cvar db;
    cvar walk;
    Rows()
        : ScriptDatabase(kWalkSchema, {{"walk", false}, {"empty", false}, {"big", true}, {"hashed", false}}) {
        db = open();
        walk = db.call(cfunc("table", "walk"));
        const struct {
            int u, k, price;
            cvar shop;
            int day;
        } rows[] = {
            {7, -4, 10, "a", 1}, {3, -3, 20, "b", 1},  {9, -2, 15, "a", 2},
            {0, -1, 30, "a", 1}, {44, 0, 12, "1", 2},  {255, 1, 25, "b", 2},
            {10, 2, 18, 1, 1},   {100, 3, 11, "a", 2}, {200, 4, 19, 1.0, 2},
        };
        int i = 0;
        for (const auto& r : rows)
            walk.call(cfunc("insert", rowMap({{"u", r.u},
                                              {"k", r.k},
                                              {"price", r.price},
                                              {"shop", r.shop},
                                              {"day", r.day},
                                              {"x", ++i * 0.5},
                                              {"lone", i}})));
        walk.call(cfunc("commit"));
    }
    // The values of `field` in the rows that the call hands its callback (appended as the last argument).
    std::string seen(const char* field, cfunc node) {
        Collector c(field);
        node.args.push_back(c.callable());
        node.rehash();
        EXPECT_TRUE(walk.call(node).isNone());
        return c.joined();
    }
};

TEST(TableWalk, AllRowsInRowIdOrder) {
    Rows r;
    EXPECT_EQ(r.seen("id_", cfunc("forward")), "1 2 3 4 5 6 7 8 9");
    EXPECT_EQ(r.seen("id_", cfunc("backward")), "9 8 7 6 5 4 3 2 1");
    Collector second("id_");
    second.answer = [](size_t n) { return cvar(n < 2); };
    r.walk.call(cfunc("forward", second.callable()));
    EXPECT_EQ(second.joined(), "1 2");
    Collector floating("id_");
    floating.answer = [](size_t) { return cvar(2.5); };
    EXPECT_EQ(errorOf([&] { r.walk.call(cfunc("backward", floating.callable())); }),
              "var holds a non-boolean");
    EXPECT_EQ(floating.joined(), "9");
    // Nothing to walk: the callback is never examined.
    const cvar empty = r.db.call(cfunc("table", "empty"));
    EXPECT_TRUE(empty.call(cfunc("forward", 5)).isNone());
    EXPECT_TRUE(empty.call(cfunc("backward", "k", 5)).isNone());
    EXPECT_EQ(errorOf([&] { r.walk.call(cfunc("forward", 5)); }), "var holds a non-object");
}

TEST(TableWalk, PendingRowsAreNotWalked) {
    Rows r;
    r.walk.call(cfunc(
        "insert",
        rowMap({{"u", 1}, {"k", 50}, {"price", 1}, {"shop", "a"}, {"day", 1}, {"x", 0.0}, {"lone", 0}})));
    EXPECT_EQ(r.seen("id_", cfunc("backward")), "9 8 7 6 5 4 3 2 1");
    EXPECT_EQ(r.seen("k", cfunc("forward", "k")), "-4 -3 -2 -1 0 1 2 3 4");
    r.walk.call(cfunc("commit"));
    EXPECT_EQ(r.seen("k", cfunc("backward", "k")), "50 4 3 2 1 0 -1 -2 -3 -4");
}

TEST(TableWalk, AlongASingleIndex) {
    Rows r;
    EXPECT_EQ(r.seen("u", cfunc("forward", "u")), "0 3 7 9 10 44 100 200 255");
    EXPECT_EQ(r.seen("u", cfunc("backward", "u")), "255 200 100 44 10 9 7 3 0");
    EXPECT_EQ(r.seen("id_", cfunc("forward", "x")), "1 2 3 4 5 6 7 8 9");
}

TEST(TableWalk, OneGroupOfACompositeIndex) {
    Rows r;
    EXPECT_EQ(r.seen("price", cfunc("forward", "priceShop", "a")), "10 11 15 30");
    EXPECT_EQ(r.seen("price", cfunc("backward", "priceShop", "a")), "30 15 11 10");
    // Group values are hashed as they are: 1 and 1.0 are one group, the text "1" another.
    EXPECT_EQ(r.seen("price", cfunc("forward", "priceShop", 1)), "18 19");
    EXPECT_EQ(r.seen("price", cfunc("forward", "priceShop", 1.0)), "18 19");
    EXPECT_EQ(r.seen("price", cfunc("forward", "priceShop", "1")), "12");
    EXPECT_EQ(r.seen("price", cfunc("forward", "priceShopDay", "a", 2)), "11 15");
    EXPECT_EQ(r.seen("price", cfunc("forward", "priceShopDay", 2, "a")), "")
        << "the order of the group values counts";
}

TEST(TableWalk, RefusalsNameTheMismatch) {
    Rows r;
    const cvar f = oneArgument([](const cvar&) { return cvar::none(); });
    const struct {
        cfunc node;
        const char* message;
    } cases[] = {
        {cfunc("forward", "nope", f), "invalid index: nope"},
        {cfunc("backward", 5, f), "var holds a non-string"},
        {cfunc("forward", "priceShop", f), "index kind mismatch"},
        {cfunc("forward", "priceShop", "a", 1, f), "size mismatch"},
        {cfunc("backward", "u", 1, f), "size mismatch"},
        {cfunc("forward", "lone", f), "index kind mismatch"},
        {cfunc("forward", "loneShopDayUK", "a", 1, 2, f), "size mismatch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { r.walk.call(c.node); }), c.message)
            << c.node.name << "/" << c.node.args.size();
}

TEST(TableQuery, RangesOfASingleIndexInBothDirections) {
    Rows r;
    const struct {
        const char* index;
        cvar from, to;
        const char* field;
        const char* seen;
    } cases[] = {
        {"k", -1, 2, "k", "-1 0 1 2"},
        {"k", 2, -1, "k", "2 1 0 -1"},
        {"k", 0, 0, "k", "0"},
        {"k", 2.9, 4, "k", "2 3 4"}, // toward zero
        {"k", -2.9, 0, "k", "-2 -1 0"},
        {"k", 5, 9, "k", ""},
        {"u", 0, 300, "u", "0 3 7 9 10 44"},     // 300 keeps its low bits: 44
        {"u", -1, 10, "u", "255 200 100 44 10"}, // -1 is 255: downwards
        {"x", 1, 2.0, "id_", "2 3 4"},
        {"x", true, 1, "id_", "2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.seen(c.field, cfunc("query", c.index, c.from, c.to)), c.seen)
            << c.index << " " << text(c.from) << " " << text(c.to);
}

TEST(TableQuery, TheCallbackStopsOrFailsTheWalk) {
    Rows r;
    Collector first("k");
    first.answer = [](size_t) { return cvar(false); };
    r.walk.call(cfunc("query", "k", -4, 4, first.callable()));
    EXPECT_EQ(first.joined(), "-4");
    Collector always("k");
    always.answer = [](size_t) { return cvar(true); };
    r.walk.call(cfunc("query", "k", -4, 4, always.callable()));
    EXPECT_EQ(always.joined(), "-4 -3 -2 -1 0 1 2 3 4");
    Collector floating("k");
    floating.answer = [](size_t) { return cvar(2.5); };
    EXPECT_EQ(errorOf([&] { r.walk.call(cfunc("query", "k", -4, 4, floating.callable())); }),
              "var holds a non-boolean");
    EXPECT_EQ(floating.joined(), "-4");
    // An empty range never examines the callback.
    EXPECT_TRUE(r.walk.call(cfunc("query", "k", 10, 20, 5)).isNone());
    EXPECT_TRUE(r.walk.call(cfunc("query", "priceShop", 0, 100, "zz", 5)).isNone());
    // A callback that throws ends the walk with its error, and the table stays usable.
    const cvar throwing = oneArgument([](const cvar&) -> cvar { throw CError("stop here"); });
    EXPECT_EQ(errorOf([&] { r.walk.call(cfunc("query", "k", -4, 4, throwing)); }), "stop here");
    r.walk.call(cfunc(
        "insert",
        rowMap({{"u", 1}, {"k", 60}, {"price", 1}, {"shop", "a"}, {"day", 1}, {"x", 0.0}, {"lone", 0}})));
    r.walk.call(cfunc("commit"));
    EXPECT_EQ(r.seen("k", cfunc("query", "k", 60, 60)), "60");
}

TEST(TableQuery, RangesWithinOneGroup) {
    Rows r;
    EXPECT_EQ(r.seen("id_", cfunc("query", "priceShop", 10, 20, "a")), "1 8 3");
    EXPECT_EQ(r.seen("id_", cfunc("query", "priceShop", 20, 10, "a")), "3 8 1");
    EXPECT_EQ(r.seen("id_", cfunc("query", "priceShop", 10, 20, 1.0)), "7 9");
    EXPECT_EQ(r.seen("id_", cfunc("query", "priceShop", 10, 20, "1")), "5");
    EXPECT_EQ(r.seen("id_", cfunc("query", "priceShopDay", 0, 100, "a", 2)), "8 3");
    EXPECT_EQ(r.seen("id_", cfunc("query", "priceShopDay", 0, 100, 2, "a")), "");
}

TEST(TableQuery, NaNBoundsAndKeysAreRefusedBeforeAnyRow) {
    Rows r;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Collector never("id_");
    EXPECT_EQ(errorOf([&] { r.walk.call(cfunc("query", "x", nan, 1, never.callable())); }),
              "NaN is not a valid index value");
    EXPECT_EQ(errorOf([&] { r.walk.call(cfunc("query", "x", 1, nan, never.callable())); }),
              "NaN is not a valid index value");
    EXPECT_TRUE(never.seen.empty());
    EXPECT_EQ(errorOf([&] { r.walk.call(cfunc("get", "x", nan)); }), "NaN is not a valid index value");
}

TEST(TableQuery, RefusalsComeInTheirOrder) {
    Rows r;
    const cvar f = oneArgument([](const cvar&) { return cvar::none(); });
    const struct {
        cfunc node;
        const char* message;
    } cases[] = {
        {cfunc("query", "nope", 1, 2, f), "invalid index: nope"},
        {cfunc("query", "priceShop", 1, 2, f), "index kind mismatch"},
        {cfunc("query", "k", 1, 2, "a", f), "size mismatch"},
        {cfunc("query", "priceShop", 1, 2, "a", 1, f), "size mismatch"},
        {cfunc("query", "k", "low", 2, f), "var holds a non-numeric"},
        {cfunc("query", "k", 1, rowMap({{"a", 1}}), f), "unordered_map::at: key not found"},
        {cfunc("query", "lone", 1, 2, f), "index kind mismatch"},
        {cfunc("query", "lone", 1, 2, "a", f), "size mismatch"},
        {cfunc("query", "loneShopDayUK", 1, 2, "a", 1, 2, f), "size mismatch"},
        {cfunc("get", "nope", 1), "invalid index: nope"},
        {cfunc("get", "k", 1, "a"), "size mismatch"},
        {cfunc("get", "priceShop", 1), "index kind mismatch"},
        {cfunc("get", "k", "x"), "var holds a non-numeric"},
        {cfunc("get", "loneShopDayUK", 1), "index kind mismatch"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { r.walk.call(c.node); }), c.message)
            << c.node.name << "/" << c.node.args.size();
}

TEST(TableQuery, GetFindsTheFirstCommittedRowWithTheKey) {
    Rows r;
    EXPECT_EQ(text(r.walk.call(cfunc("get", "k", 2)).at(cstr("id_"))), "7");
    EXPECT_EQ(text(r.walk.call(cfunc("get", "k", 2.5)).at(cstr("id_"))), "7");
    EXPECT_TRUE(r.walk.call(cfunc("get", "k", 99)).isNone());
    EXPECT_EQ(text(r.walk.call(cfunc("get", "priceShop", 15, "a")).at(cstr("id_"))), "3");
    EXPECT_TRUE(r.walk.call(cfunc("get", "priceShop", 15, "b")).isNone());
    EXPECT_EQ(text(r.walk.call(cfunc("get", "priceShopDay", 11, "a", 2)).at(cstr("id_"))), "8");
    r.walk.call(cfunc(
        "insert",
        rowMap({{"u", 1}, {"k", 70}, {"price", 1}, {"shop", "a"}, {"day", 1}, {"x", 0.0}, {"lone", 0}})));
    EXPECT_TRUE(r.walk.call(cfunc("get", "k", 70)).isNone()) << "pending";
    r.walk.call(cfunc("commit"));
    EXPECT_EQ(text(r.walk.call(cfunc("get", "k", 70)).at(cstr("id_"))), "10");
}

TEST(TableQuery, SixtyFourBitTables) {
    Rows r;
    const cvar big = r.db.call(cfunc("table", "big"));
    for (long long k : {5000000000ll, -3ll, 7ll})
        big.call(cfunc("insert", rowMap({{"k", k}, {"g", k % 2}})));
    big.call(cfunc("commit"));
    Collector c("k");
    big.call(cfunc("query", "k", 10000000000ll, -10, c.callable()));
    EXPECT_EQ(c.joined(), "5000000000 7 -3");
    Collector odd("id_");
    big.call(cfunc("backward", "kG", 1, odd.callable()));
    EXPECT_EQ(odd.joined(), "3");
    EXPECT_EQ(text(big.call(cfunc("get", "kG", -3, -1))), "{g: -1 id_: 2 k: -3}");
}

TEST(TableQuery, HashedIndexesFindValuesByHash) {
    Rows r;
    const cvar hashed = r.db.call(cfunc("table", "hashed"));
    const struct {
        const char* name;
        cvar tag;
    } rows[] = {{"bob", vec({1, 2})}, {"ann", "x"}, {"bob", "y"}, {"cy", vec({1, 2})}, {"ann", 1}};
    int n = 0;
    for (const auto& row : rows)
        hashed.call(cfunc("insert", rowMap({{"name", row.name}, {"tag", row.tag}, {"n", ++n}})));
    hashed.call(cfunc("commit"));
    const auto seen = [&](cfunc node) {
        Collector c("n");
        node.args.push_back(c.callable());
        node.rehash();
        hashed.call(node);
        return c.joined();
    };
    EXPECT_EQ(seen(cfunc("query", "name", "bob", "bob")), "1 3");
    EXPECT_EQ(seen(cfunc("query", "tag", vec({1, 2}), vec({1, 2}))), "1 4");
    EXPECT_EQ(seen(cfunc("query", "name", "nobody", "nobody")), "");
    EXPECT_EQ(seen(cfunc("query", "tagName", "x", "x", "ann")), "2");
    EXPECT_EQ(seen(cfunc("query", "tagName", 1, 1, "ann")), "5");
    // A walk goes in hash order, which says nothing of the values' order; it still meets every row once.
    Collector all("n");
    hashed.call(cfunc("forward", "name", all.callable()));
    std::sort(all.seen.begin(), all.seen.end());
    EXPECT_EQ(all.joined(), "1 2 3 4 5");
    EXPECT_EQ(text(hashed.call(cfunc("get", "name", "ann")).at(cstr("n"))), "2");
    EXPECT_EQ(text(hashed.call(cfunc("get", "tag", "y")).at(cstr("n"))), "3");
    EXPECT_EQ(text(hashed.call(cfunc("get", "tagName", vec({1, 2}), "cy")).at(cstr("n"))), "4");
    EXPECT_TRUE(hashed.call(cfunc("get", "tagName", vec({1, 2}), "ann")).isNone());
    EXPECT_TRUE(hashed.call(cfunc("get", "name", "zed")).isNone());
}

} // namespace
} // namespace vx::test
