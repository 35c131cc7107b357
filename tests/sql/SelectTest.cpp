// SELECT over stored tables, derived tables, CTEs and VALUES: joins of every kind, USING and NATURAL,
// WHERE, ORDER BY, DISTINCT, LIMIT and set operations, delivered to the delegate and to nested results.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "SQLSupport.h"

namespace vx::test {
namespace {

// The ids overlap in 1 and 3, while t alone has 2 and 4 and u alone has 5, so every kind of join
// gives a different result. In v, 10 occurs twice and one value is null, for DISTINCT, the ALL set
// operations and the null order. Changing a row here changes expected rows throughout the tests
// below.
struct SelectFixture : EngineFixture {
    SelectFixture() {
        addTable("t", {{"id", "i8"}, {"v", "i8"}, {"s", "str"}},
                 {{1, 10, "a"}, {2, cvar(), "b"}, {3, 30, cvar()}, {4, 10, "d"}});
        addTable("u", {{"id", "i8"}, {"w", "str"}}, {{1, "x"}, {3, "y"}, {5, "z"}}, true);
    }
};

TEST(SelectTest, QueriesGiveTheirRows) {
    SelectFixture f;
    // Expected rows are written with | between columns and ; between rows, in delivery order.
    // Nulls sort last ascending and first descending unless NULLS FIRST says otherwise. EXCEPT ALL
    // takes away one 10 per matching row, so one of the two stays. INTERSECT binds tighter than
    // UNION: 1 UNION (2 INTERSECT 2) gives 1;2, where working from left to right would give just
    // 2.
    const struct {
        const char* sql;
        const char* rows;
    } cases[] = {
        {"SELECT * FROM t ORDER BY id", "1|10|a;2|null|b;3|30|null;4|10|d"},
        {"SELECT id FROM t WHERE v = 10 ORDER BY id DESC", "4;1"},
        {"SELECT id FROM t WHERE v IS NULL", "2"},
        {"SELECT id FROM t WHERE NOT v = 10 ORDER BY 1", "3"},
        {"SELECT id, v FROM t ORDER BY v NULLS FIRST, id", "2|null;1|10;4|10;3|30"},
        {"SELECT id FROM t ORDER BY v DESC, id", "2;3;1;4"},
        {"SELECT DISTINCT v FROM t ORDER BY v", "10;30;null"},
        {"SELECT id FROM t ORDER BY id LIMIT 2 OFFSET 1", "2;3"},
        {"SELECT id * 2 AS d FROM t ORDER BY d DESC LIMIT 1", "8"},
        {"SELECT t.id, w FROM t JOIN u ON t.id = u.id ORDER BY 1", "1|x;3|y"},
        {"SELECT t.id, w FROM t LEFT JOIN u ON t.id = u.id ORDER BY 1", "1|x;2|null;3|y;4|null"},
        {"SELECT t.id, u.id FROM t RIGHT JOIN u ON t.id = u.id ORDER BY 2", "1|1;3|3;null|5"},
        {"SELECT t.id, u.id FROM t FULL JOIN u ON t.id = u.id ORDER BY t.id, u.id",
         "1|1;2|null;3|3;4|null;null|5"},
        {"SELECT * FROM t JOIN u USING (id) ORDER BY id", "1|10|a|x;3|30|null|y"},
        {"SELECT id FROM t FULL JOIN u USING (id) ORDER BY id", "1;2;3;4;5"},
        {"SELECT * FROM t NATURAL JOIN u", "1|10|a|x;3|30|null|y"},
        {"SELECT count FROM (SELECT id AS count FROM t) AS x WHERE count > 3", "4"},
        {"SELECT a.id, b.id FROM t a, t b WHERE a.id + 1 = b.id ORDER BY a.id", "1|2;2|3;3|4"},
        {"SELECT t.id FROM t CROSS JOIN u WHERE u.w = 'z' ORDER BY t.id DESC", "4;3;2;1"},
        {"SELECT * FROM (VALUES (1, 'one'), (2, 'two')) AS n(k, name) ORDER BY k DESC", "2|two;1|one"},
        {"WITH c AS (SELECT id FROM t WHERE id < 3) SELECT * FROM c JOIN u USING (id)", "1|x"},
        {"SELECT id FROM t UNION SELECT id FROM u ORDER BY id", "1;2;3;4;5"},
        {"SELECT v FROM t UNION ALL SELECT 10 ORDER BY 1 LIMIT 3", "10;10;10"},
        {"SELECT id FROM t INTERSECT SELECT id FROM u ORDER BY 1", "1;3"},
        {"SELECT id FROM t EXCEPT SELECT id FROM u ORDER BY 1", "2;4"},
        {"SELECT v FROM t EXCEPT ALL SELECT 10 ORDER BY 1", "10;30;null"},
        {"VALUES (2), (1) ORDER BY column1", "1;2"},
        {"SELECT 1 UNION SELECT 2 INTERSECT SELECT 2 ORDER BY 1", "1;2"},
        {"SELECT s FROM t WHERE s LIKE '_' AND id BETWEEN 2 AND 4 ORDER BY s", "b;d"},
        {"SELECT id FROM t WHERE v IN (30, 40) OR s = 'a' ORDER BY id", "1;3"},
        {"SELECT u.* FROM t JOIN u ON u.id = t.id WHERE t.v > 10", "3|y"},
    };
    // The whole text is compared, so a query without ORDER BY, such as the NATURAL JOIN, also pins
    // the order in which the rows arrive.
    for (const auto& c : cases)
        EXPECT_EQ(f.rowsOf(c.sql), c.rows) << c.sql;
}

// WHERE conjuncts over the first source run before the join; the rows outer joins add still meet them.
// A predicate's value in the select list decides the rows WHERE keeps, and NOT keeps the false ones.
TEST(SelectTest, BetweenWithANullBoundAgreesInWhereAndSelectList) {
    SelectFixture f;
    // BETWEEN is two comparisons joined by AND, where false outweighs null. With v BETWEEN NULL
    // AND 20, v = 10 gives null AND true, which is null, but v = 30 gives null AND false, which is
    // false. NOT turns that false into true and leaves null as null.
    const struct {
        const char* predicate;
        // Per id 1 to 4 (v is 10, null, 30, 10).
        const char* values;
    } cases[] = {
        {"v BETWEEN NULL AND 20", "null;null;false;null"},
        {"v NOT BETWEEN NULL AND 20", "null;null;true;null"},
        {"v BETWEEN 20 AND NULL", "false;null;null;false"},
        {"v NOT BETWEEN 20 AND NULL", "true;null;null;true"},
        {"v BETWEEN NULL AND 5", "false;null;false;false"},
        {"v NOT BETWEEN 40 AND NULL", "true;null;true;true"},
        {"id BETWEEN v AND 3", "false;null;false;false"},
        {"id NOT BETWEEN 2 AND v", "true;null;false;false"},
    };
    for (const auto& c : cases) {
        const std::string p = c.predicate;
        EXPECT_EQ(f.rowsOf("SELECT " + p + " FROM t ORDER BY id"), c.values) << p;
        // The ids expected from WHERE and from WHERE NOT are derived from the listed values, so
        // the select list and the filter cannot be given contradictory expectations. For
        // null;null;false;null, kept stays empty and dropped becomes 3.
        std::string kept, dropped;
        const std::string values = c.values;
        // The id advances in the loop header, so a skipped null still counts as a row.
        for (size_t at = 0, id = 1; at <= values.size(); ++id) {
            // After the last value find returns npos, which min cuts to the length; at then
            // becomes length + 1 and ends the loop.
            const size_t end = std::min(values.find(';', at), values.size());
            const std::string value = values.substr(at, end - at);
            at = end + 1;
            // A null predicate is neither true nor false, so its row appears in neither list:
            // WHERE rejects it with and without NOT.
            if (value == "null") continue;
            std::string& list = value == "true" ? kept : dropped;
            list += (list.empty() ? "" : ";") + std::to_string(id);
        }
        EXPECT_EQ(f.rowsOf("SELECT id FROM t WHERE " + p + " ORDER BY id"), kept) << p;
        // The parentheses make NOT apply to the whole predicate, including one that already
        // contains NOT BETWEEN.
        EXPECT_EQ(f.rowsOf("SELECT id FROM t WHERE NOT (" + p + ") ORDER BY id"), dropped) << p;
    }
}

TEST(SelectTest, WhereKeepsItsMeaningAcrossOuterJoins) {
    SelectFixture f;
    // Filtering a source before an outer join can change which rows find a partner. In the RIGHT
    // JOIN case, reducing t to its null v first would leave only id 2, and u's rows 1 and 3 would
    // come out as unmatched next to 5. In the LEFT JOIN case u.id IS NULL has a meaning only after
    // the join: of ids 1 and 4 with v = 10, just 4 has no partner.
    const struct {
        const char* sql;
        const char* rows;
    } cases[] = {
        {"SELECT t.id FROM t LEFT JOIN u ON t.id = u.id WHERE u.id IS NULL AND t.v = 10", "4"},
        {"SELECT u.id FROM t RIGHT JOIN u ON t.id = u.id WHERE t.v IS NULL", "5"},
        {"SELECT t.id, u.id FROM t FULL JOIN u ON t.id = u.id WHERE t.id IS NULL OR t.v = 30 ORDER BY 2",
         "3|3;null|5"},
        {"SELECT t.id, w FROM t JOIN u ON t.id = u.id WHERE t.v > 10 AND w = 'y'", "3|y"},
        {"SELECT t.id FROM t, u WHERE t.id = u.id AND (t.v = 10 OR u.w = 'y') ORDER BY 1", "1;3"},
        {"SELECT t.id FROM t JOIN u ON true WHERE t.id < 3 AND u.id = 5 ORDER BY 1", "1;2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f.rowsOf(c.sql), c.rows) << c.sql;
}

TEST(SelectTest, BadReferencesFail) {
    SelectFixture f;
    // An alias replaces the table's name, so t.id is unknown once t is called x. The two USING
    // cases differ in the side that lacks the column: s exists only in t, w only in u.
    const struct {
        const char* sql;
        const char* message;
    } cases[] = {
        {"SELECT nope FROM t", "SQL error: unknown column: nope"},
        {"SELECT id FROM t, u", "SQL error: ambiguous column: id"},
        {"SELECT t.id FROM t AS x", "SQL error: unknown column: t.id"},
        {"SELECT * FROM missing", "SQL error: unknown table: missing"},
        {"SELECT * FROM t, t", "SQL error: duplicate table alias: t"},
        {"SELECT * FROM (SELECT 1)", "SQL error: derived table requires an alias"},
        {"SELECT * FROM t JOIN u USING (s)", "SQL error: USING column is not present on right side: s"},
        {"SELECT * FROM t JOIN u USING (w)", "SQL error: USING column is not present on left side: w"},
        {"SELECT id FROM t UNION SELECT id, w FROM u",
         "SQL error: set operation branches must return the same number of columns"},
        {"VALUES (1), (1, 2)", "SQL error: VALUES rows must have the same column count"},
        {"SELECT id FROM t ORDER BY 4", "SQL error: ORDER BY position 4 is not in select list"},
        {"SELECT * FROM (VALUES (1, 2)) AS x(a, a)", "SQL error: duplicate derived table column alias: a"},
    };
    // The message is compared in full, including the name or position it quotes, so rewording an
    // error in the engine means changing this table too.
    for (const auto& c : cases)
        EXPECT_EQ(errorOf<CError>([&] { f.rowsOf(c.sql); }), c.message) << c.sql;
}

TEST(SelectTest, NestedResultsAndMappedRowsCarryNamesAndTypes) {
    SelectFixture f;
    SQL::ResultSet nested = f.nestedRun("SELECT t.id, w AS word FROM t JOIN u USING (id)");
    ASSERT_EQ(nested.rows.size(), 2u);
    // The names are those a caller sees: the qualifier of t.id is dropped, and w goes by its alias
    // word. The types use the stored spelling, i8 and str.
    EXPECT_EQ(nested.names, (std::vector<cstr>{"id", "word"}));
    EXPECT_EQ(nested.types, (std::vector<cstr>{"i8", "str"}));
    // With mapped set, the delegate receives a row as a map from column name to value, collected
    // in maps, where the values are then looked up by name.
    f.engine->mapped = true;
    f.engine->executeScript("SELECT id, s FROM t WHERE id = 2");
    ASSERT_EQ(f.delegate.maps.size(), 1u);
    EXPECT_EQ(int(f.delegate.maps[0]["id"]), 2);
    EXPECT_EQ(static_cast<const cstr&>(f.delegate.maps[0]["s"]), cstr("b"));
}

TEST(SelectTest, TablesSurviveReopeningAndEmptyTablesGiveNoRows) {
    TempDir dir;
    RecordingDelegate delegate;
    // The path lies in a directory declared outside the block below, so the database outlives the
    // fixture that fills it.
    const std::string path = dir.file("db");
    {
        EngineFixture f;
        // The fixture's own engine is closed and replaced by one on the lasting path. It keeps the
        // fixture's delegate, which lets addTable and rowsOf go on working.
        f.engine.reset();
        f.engine = std::make_unique<SQL>(&f.delegate, cstr(path), true);
        f.addTable("e", {{"a", "i8"}}, {});
        f.addTable("k", {{"a", "i8"}, {"b", "f8"}}, {{1, 1.5}, {2, 2.5}}, true);
        // No rows read as the empty text, which is also what the BETWEEN test expects when no id
        // is kept.
        EXPECT_EQ(f.rowsOf("SELECT * FROM e"), "");
        EXPECT_EQ(f.rowsOf("SELECT a FROM e UNION ALL SELECT a FROM k ORDER BY a"), "1;2");
    }
    // The first engine was destroyed at the end of the block, so these rows come from the files.
    // This engine needs the outer delegate because the fixture's went with it.
    SQL engine(&delegate, cstr(path), false);
    engine.executeScript("SELECT b FROM k WHERE a = 2");
    ASSERT_EQ(delegate.rows.size(), 1u);
    // 2.5 has an exact binary form, so plain equality is enough.
    EXPECT_EQ(double(delegate.rows[0][0]), 2.5);
}

TEST(SelectTest, StoredTableDescriptionIsChecked) {
    EngineFixture f;
    f.addTable("g", {{"a", "i8"}}, {{1}});
    cvar entry = f.engine->schema.at(cstr("g"));
    // The stored spelling of the type is i8; int is accepted in SQL text but not in a table's
    // entry.
    entry.at(cstr("fields"))[uint64_t(0)]["type"] = cstr("int");
    EXPECT_EQ(errorOf<CError>([&] {
                  CTable_<unsigned int>* table = f.engine->database.getTable_<unsigned int>(cstr("g"));
                  CVarTable<unsigned int> view(table, entry);
              }),
              "invalid type: int");
    // The valid type is put back first, so that the later checks depend on the index list alone.
    entry.at(cstr("fields"))[uint64_t(0)]["type"] = cstr("i8");
    entry["indices"] = cvar(cvar::vector_t{
        cvar(cstr("a")), cvar(cvar::vector_t{cvar(cstr("a")), cvar(cstr("a"))}), cvar(cstr("a"))});
    CVarTable<unsigned int> view(f.engine->database.getTable_<unsigned int>(cstr("g")), entry);
    // All three indices are kept, although two are the same. The composite one is listed second in
    // the entry but found at position 2, after both single-column ones. Its name joins the columns
    // with the later one capitalized: a and a give aA.
    ASSERT_EQ(view.indices().size(), 3u);
    EXPECT_EQ(view.indices()[2].name, cstr("aA"));
    EXPECT_TRUE(view.indices()[2].composite);
    // An index may name only columns among the fields, and zz is not one of them.
    entry["indices"] = cvar(cvar::vector_t{cvar(cstr("zz"))});
    EXPECT_EQ(errorOf<CError>([&] {
                  CVarTable<unsigned int> bad(f.engine->database.getTable_<unsigned int>(cstr("g")), entry);
              }),
              "invalid field: zz");
    // Table g has 32-bit row IDs, so opening it with the 64-bit type has to fail instead of
    // reading its rows at the wrong width.
    EXPECT_EQ(errorOf<CError>([&] {
                  CVarTable<unsigned long long>::open(f.engine->database, f.engine->schema, cstr("g"));
              }),
              "table row-ID width mismatch: g");
}

} // namespace
} // namespace vx::test
