// Table objects: the method set, row maps, the change set (insert, update, erase) and what commit makes
// of it, visits over row ids, and the differences of the two row-id widths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TableSupport.h"

namespace vx::test {
namespace {

const char* const kTableSchema = R"({
  rows: {fields: [{a type: "i4"} {f type: "f8"} {s type: "str"}] indices: [a f]}
  ided: {fields: [{id_ type: "i4"} {v type: "i4"}] indices: []}
  big: {fields: [{a type: "i4"}] indices: [a] big: true}
})";

struct Tables : ScriptDatabase {
    cvar db;
    cvar rows;
    Tables() : ScriptDatabase(kTableSchema, {{"rows", false}, {"ided", false}, {"big", true}}) {
        db = open();
        rows = table("rows");
    }
    cvar table(const char* name) const { return db.call(cfunc("table", name)); }
    // Commits rows of a = 1..n, f = a / 2, s = "r<a>".
    void fill(int n) {
        for (int a = 1; a <= n; ++a)
            rows.call(cfunc("insert", row(a)));
        rows.call(cfunc("commit"));
    }
    static cvar row(int a) {
        return rowMap({{"a", a}, {"f", a / 2.0}, {"s", cstr("r" + std::to_string(a))}});
    }
};

TEST(TableObject, AnswersItsTwentyFourMethods) {
    Tables t;
    const cvar x(1), f = oneArgument([](const cvar&) { return cvar::none(); });
    const cfunc served[] = {
        cfunc("get", x),
        cfunc("get", "a", x),
        cfunc("get", "a", x, x),
        cfunc("get", "a", x, x, x),
        cfunc("get", "a", x, x, x, x),
        cfunc("insert", x),
        cfunc("erase", x),
        cfunc("update", x),
        cfunc("commit"),
        cfunc("visit", x, f),
        cfunc("forward", f),
        cfunc("forward", "a", f),
        cfunc("forward", "a", x, f),
        cfunc("forward", "a", x, x, f),
        cfunc("forward", "a", x, x, x, f),
        cfunc("backward", f),
        cfunc("backward", "a", f),
        cfunc("backward", "a", x, f),
        cfunc("backward", "a", x, x, f),
        cfunc("backward", "a", x, x, x, f),
        cfunc("query", "a", x, x, f),
        cfunc("query", "a", x, x, x, f),
        cfunc("query", "a", x, x, x, x, f),
        cfunc("query", "a", x, x, x, x, x, f),
    };
    for (const cfunc& node : served)
        EXPECT_TRUE(answers(t.rows, node)) << node.name << "/" << node.args.size();
    EXPECT_FALSE(answers(t.rows, cfunc("get")));
    EXPECT_FALSE(answers(t.rows, cfunc("query", "a", x, f)));
    EXPECT_EQ(errorOf([&] { t.rows.call(cfunc("get", 1, 2, 3, 4, 5, 6)); }),
              "invalid function: get(1 2 3 4 5 6)");
    EXPECT_EQ(errorOf([&] { t.rows.call(cfunc("commit", 1)); }), "invalid function: commit(1)");
}

TEST(TableObject, ReadsSeeCommittedRowsOnly) {
    Tables t;
    EXPECT_TRUE(t.rows.call(cfunc("get", 1)).isNone());
    EXPECT_TRUE(t.rows.call(cfunc("insert", Tables::row(7))).isNone());
    EXPECT_TRUE(t.rows.call(cfunc("get", 1)).isNone()) << "pending";
    EXPECT_TRUE(t.rows.call(cfunc("commit")).isNone());
    EXPECT_EQ(text(t.rows.call(cfunc("get", 1))), "{a: 7 f: 3.5 id_: 1 s: \"r7\"}");
    // 32-bit tables keep the low 32 bits of a row id; 64-bit ones the whole id.
    EXPECT_EQ(text(t.rows.call(cfunc("get", 4294967297ull))), text(t.rows.call(cfunc("get", 1))));
    const cvar big = t.table("big");
    big.call(cfunc("insert", rowMap({{"a", 1}})));
    big.call(cfunc("commit"));
    EXPECT_TRUE(big.call(cfunc("get", 4294967297ull)).isNone());
    EXPECT_EQ(text(big.call(cfunc("get", 1))), "{a: 1 id_: 1}");
    EXPECT_EQ(errorOf([&] { t.rows.call(cfunc("get", "one")); }), "var holds a non-numeric");
}

TEST(TableObject, InsertTakesEveryFieldByNameAndNothingElse) {
    Tables t;
    EXPECT_EQ(errorOf<COutOfRangeError>([&] {
                  t.rows.call(cfunc("insert", rowMap({{"a", 1}, {"f", 1.0}})));
              }),
              "unordered_map::at: key not found");
    EXPECT_EQ(errorOf([&] { t.rows.call(cfunc("insert", 5)); }), "var holds a non-map");
    // An index that refuses a value leaves no entry in any index and no pending row.
    EXPECT_EQ(errorOf([&] {
                  t.rows.call(cfunc("insert", rowMap({{"a", 1}, {"f", "x"}, {"s", ""}})));
              }),
              "var holds a non-numeric");
    t.rows.call(cfunc("insert", rowMap({{"id_", 77}, {"a", 2}, {"f", 1.0}, {"s", ""}, {"extra", true}})));
    t.rows.call(cfunc("commit"));
    EXPECT_EQ(text(t.rows.call(cfunc("get", 1))), "{a: 2 f: 1.0 id_: 1 s: \"\"}");
    EXPECT_TRUE(t.rows.call(cfunc("get", 2)).isNone());
    EXPECT_TRUE(t.rows.call(cfunc("get", "a", 1)).isNone()) << "no entry for the refused row";
    EXPECT_EQ(text(t.rows.call(cfunc("get", "a", 2))), text(t.rows.call(cfunc("get", 1))));
}

TEST(TableObject, UpdateReplacesWholeRowsAndTheirIndexEntries) {
    Tables t;
    t.fill(3);
    cvar changed = Tables::row(30);
    changed["id_"] = 2;
    EXPECT_TRUE(t.rows.call(cfunc("update", changed)).isNone());
    EXPECT_EQ(text(t.rows.call(cfunc("get", 2))), "{a: 2 f: 1.0 id_: 2 s: \"r2\"}") << "pending";
    t.rows.call(cfunc("commit"));
    // The replacement is stored as a new row; the replaced id reads nothing.
    EXPECT_TRUE(t.rows.call(cfunc("get", 2)).isNone());
    EXPECT_EQ(text(t.rows.call(cfunc("get", "a", 30))), "{a: 30 f: 15.0 id_: 4 s: \"r30\"}");
    EXPECT_TRUE(t.rows.call(cfunc("get", "a", 2)).isNone());
    Collector ids("id_");
    t.rows.call(cfunc("forward", ids.callable()));
    EXPECT_EQ(ids.joined(), "1 3 4");

    cvar zero = Tables::row(1);
    zero["id_"] = 0;
    EXPECT_EQ(errorOf([&] { t.rows.call(cfunc("update", zero)); }), "invalid update row");
    EXPECT_EQ(errorOf<COutOfRangeError>([&] { t.rows.call(cfunc("update", Tables::row(1))); }),
              "unordered_map::at: key not found");
    // A row that is not stored is accepted now and refused by the commit, which empties the change set.
    cvar absent = Tables::row(9);
    absent["id_"] = 9;
    t.rows.call(cfunc("update", absent));
    EXPECT_EQ(errorOf([&] { t.rows.call(cfunc("commit")); }), "invalid update row: 9");
    EXPECT_NO_THROW(t.rows.call(cfunc("commit")));
    EXPECT_EQ(text(t.rows.call(cfunc("get", 3))), "{a: 3 f: 1.5 id_: 3 s: \"r3\"}");
}

TEST(TableObject, EraseByIdOrByRowMap) {
    Tables t;
    t.fill(6);
    EXPECT_TRUE(t.rows.call(cfunc("erase", 5)).isNone());
    t.rows.call(cfunc("erase", t.rows.call(cfunc("get", 2))));
    t.rows.call(cfunc("erase", 99)); // not stored: no effect at commit
    EXPECT_FALSE(t.rows.call(cfunc("get", 5)).isNone()) << "pending";
    t.rows.call(cfunc("commit"));
    Collector ids("id_");
    t.rows.call(cfunc("forward", ids.callable()));
    EXPECT_EQ(ids.joined(), "1 3 4 6");
    // The same row marked twice, by id and by map.
    const cvar map = rowMap({{"id_", 4}});
    t.rows.call(cfunc("erase", 4));
    t.rows.call(cfunc("erase", map));
    t.rows.call(cfunc("commit"));
    EXPECT_TRUE(t.rows.call(cfunc("get", 4)).isNone());
    EXPECT_EQ(errorOf<COutOfRangeError>([&] {
                  t.rows.call(cfunc("erase", rowMap({{"a", 1}})));
              }),
              "unordered_map::at: key not found");
    EXPECT_EQ(errorOf([&] { t.rows.call(cfunc("erase", "x")); }), "var holds a non-map");
}

TEST(TableObject, ANaNInAFloatIndexFailsTheCommitAndLeavesNothingPending) {
    Tables t;
    t.rows.call(
        cfunc("insert", rowMap({{"a", 1}, {"f", std::numeric_limits<double>::quiet_NaN()}, {"s", ""}})));
    EXPECT_EQ(errorOf([&] { t.rows.call(cfunc("commit")); }), "NaN is not a valid index value");
    t.rows.call(cfunc("commit"));
    EXPECT_TRUE(t.rows.call(cfunc("get", 1)).isNone());
    t.rows.call(cfunc("insert", Tables::row(2)));
    t.rows.call(cfunc("commit"));
    EXPECT_FALSE(t.rows.call(cfunc("get", 1)).isNone());
}

TEST(TableObject, PendingChangesDieWithTheirObject) {
    Tables t;
    {
        const cvar other = t.table("rows");
        other.call(cfunc("insert", Tables::row(1)));
    }
    t.rows.call(cfunc("commit"));
    EXPECT_TRUE(t.rows.call(cfunc("get", 1)).isNone());
    EXPECT_TRUE(t.table("rows").call(cfunc("get", 1)).isNone());
}

TEST(TableObject, AFieldNamedIdReplacesTheRowId) {
    Tables t;
    const cvar ided = t.table("ided");
    ided.call(cfunc("insert", rowMap({{"id_", 42}, {"v", 1}})));
    ided.call(cfunc("commit"));
    EXPECT_EQ(text(ided.call(cfunc("get", 1))), "{id_: 42 v: 1}");
}

TEST(TableObject, VisitCallsTheCallbackForEveryIdUntilItStops) {
    Tables t;
    t.fill(4);
    t.rows.call(cfunc("erase", 1));
    t.rows.call(cfunc("erase", 2));
    t.rows.call(cfunc("commit"));
    const struct {
        cvar answer;
        const char* seen;
    } cases[] = {
        {cvar::none(), "3 none 4"},
        {true, "3 none 4"},
        {1, "3 none 4"},
        {cvar(CBuffer()), "3 none 4"},
        {false, "3"},
        {0, "3"},
        {cvar(), "3"},
        {rowMap({{"#", false}}), "3"},
    };
    for (const auto& c : cases) {
        Collector seen("a");
        seen.answer = [&](size_t) { return c.answer; };
        EXPECT_TRUE(t.rows.call(cfunc("visit", vec({3, 99, 4}), seen.callable())).isNone());
        EXPECT_EQ(seen.joined(), c.seen) << text(c.answer);
    }
    cvar ids = vec({4});
    Collector byReference("a");
    t.rows.call(cfunc("visit", cvar::reference(ids), byReference.callable()));
    EXPECT_EQ(byReference.joined(), "4");
    Collector inSet("a");
    t.rows.call(cfunc("visit", cvar(cvar::set_t{cvar(3)}), inSet.callable()));
    EXPECT_EQ(inSet.joined(), "3");

    Collector never("a");
    EXPECT_EQ(errorOf([&] {
                  t.rows.call(cfunc("visit", rowMap({{"a", 1}}), never.callable()));
              }),
              "expected row set or vector");
    EXPECT_TRUE(never.seen.empty());
    Collector floating("a");
    floating.answer = [](size_t) { return cvar(2.5); };
    EXPECT_EQ(errorOf([&] {
                  t.rows.call(cfunc("visit", vec({3, 4}), floating.callable()));
              }),
              "invalid operand");
    EXPECT_EQ(floating.joined(), "3");
    EXPECT_EQ(errorOf([&] { t.rows.call(cfunc("visit", vec({3}), 5)); }), "var holds a non-object");
}

} // namespace
} // namespace vx::test
