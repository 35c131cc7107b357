// Tables from value schemas, the catalog read back, and dropping tables and indices.
#include <cstring>

#include "PgSupport.h"
#include "pg/SqlValues.h"

namespace vx::test {
namespace {

// Runs schema operations of CDB on a PostgreSQL server and compares what comes back with what was
// sent. Small builders nest maps into schema values, and with() derives a variant by replacing one
// entry, so a case can start from a valid value and differ in one place. Tests pass such values to
// createTable or createIndex, then read the catalog back through schema(). Tables, comments and
// views that createTable would not produce are made with plain SQL. Refusals are turned into text
// by errorOf() and compared with the expected message.
cvar map(std::initializer_list<std::pair<const cstr, cvar>> entries) {
    return cvar(cvar::map_t(entries));
}

// The nullable entry is written even when it is true, because the read-back states it for each
// column and the tests compare whole maps.
cvar schemaColumn(const char* name, const char* type, bool nullable = true) {
    return map({{"name", cvar(name)}, {"type", cvar(type)}, {"nullable", cvar(nullable)}});
}

// Works on its own copy of the map, so the value passed in keeps its entries and one base can
// serve many cases. An existing key is overwritten: with(ok, "columns", x) replaces the columns
// rather than adding to them.
cvar with(cvar value, const char* key, cvar entry) {
    cvar::map_t m = value.asMap();
    m.insert_or_assign(cstr(key), std::move(entry));
    return cvar(std::move(m));
}

// Values from base() name the test's own schema, which is also the prefix used in the raw SQL.
// everything() builds a fresh value on each call, so a test can call it again to get an unmodified
// list of expected defaults.
class CDBSchemaTest : public PgTest {
protected:
    cvar base(const char* name, cvar columns) {
        return map({{"schema", cvar(cstr(schema))}, {"name", cvar(name)}, {"columns", std::move(columns)}});
    }
    // A schema value that uses every column type and option.
    cvar everything() {
        CBuffer bytes(3);
        // The length is given explicitly because the first byte is zero, and anything that treats
        // the literal as a C string would see it as empty.
        std::memcpy(bytes.data(), "\x00\x01\xff", 3);
        const cvar vectorDefault{cvar(1), cvar("two"), cvar::none()};
        cvar::set_t members;
        members.insert(cvar(1));
        // Order matters here: EveryColumnTypeAndOptionRoundTrips reaches the last column, stamp,
        // as index 14. The packed, nothing and address columns have no default, and stamp has
        // defaultSql instead, so the loop over defaults in the row test skips these four.
        cvar columns{
            with(schemaColumn("id", "integer", false), "identity", cvar(true)),
            with(schemaColumn("flag", "bool", false), "default", cvar(true)),
            with(schemaColumn("score", "float"), "default", cvar(0.1)),
            with(schemaColumn("name", "string", false), "default", cvar("it's")),
            with(schemaColumn("bytes", "buffer"), "default", cvar(std::move(bytes))),
            with(schemaColumn("sym", "symbol"), "default", cvar(cvar::csym("s"))),
            with(schemaColumn("node", "function"), "default", cvar(cvar::cfunc("f", cvar(1)))),
            with(schemaColumn("list", "vector"), "default", vectorDefault),
            with(schemaColumn("dict", "map"), "default", map({{"k", cvar(1)}})),
            with(schemaColumn("members", "set"), "default", cvar(std::move(members))),
            schemaColumn("packed", "packed"),
            schemaColumn("nothing", "none"),
            schemaColumn("address", "pointer"),
            with(schemaColumn("any", "cvar"), "default", cvar()),
            with(schemaColumn("stamp", "string"), "defaultSql", cvar("'a' || 'b'")),
        };
        cvar schemaValue = base("every", std::move(columns));
        // Both key columns are declared not nullable, which is what PostgreSQL makes of primary
        // key columns in any case. Their types are native ones; a map column in a key is refused,
        // as the validation test shows.
        schemaValue = with(schemaValue, "primaryKey", cvar{cvar("id"), cvar("name")});
        // The entries give method and unique in full and stand in name order, the form in which
        // the read-back lists them. The index behind the primary key does not appear there, so two
        // entries are expected, not three.
        return with(schemaValue, "indices",
                    cvar{map({{"name", cvar("every_flag")},
                              {"method", cvar("btree")},
                              {"unique", cvar(false)},
                              {"columns", cvar{cvar("flag"), cvar("score")}}}),
                         map({{"name", cvar("every_name")},
                              {"method", cvar("hash")},
                              {"unique", cvar(false)},
                              {"columns", cvar{cvar("name")}}})});
    }
};

TEST_F(CDBSchemaTest, EveryColumnTypeAndOptionRoundTrips) {
    const cvar schemaValue = everything();
    db->createTable(schemaValue);
    cvar back = db->schema(table("every"));
    ASSERT_TRUE(back.isMap()) << back.toString();
    // The server writes the SQL default its own way.
    EXPECT_EQ(back.at("columns")[14].at("defaultSql"), cvar("('a'::text || 'b'::text)"));
    // Just the rewritten SQL default is patched before the whole values are compared, so a
    // difference in a type, default, key or index still fails the test.
    cvar expected = schemaValue;
    expected.at("columns")[14].at("defaultSql") = cvar("('a'::text || 'b'::text)");
    EXPECT_EQ(back, expected) << back.toString();
    // The read-back is itself a schema createTable accepts.
    db->createTable(with(with(back, "name", cvar("every_copy")), "indices", cvar(cvar::vector_t())));
    cvar copy = db->schema(table("every_copy"));
    EXPECT_EQ(copy.at("columns"), back.at("columns"));
}

// Values are picked to expose lossy conversion: all 256 byte values, a tiny negative float, text
// with a tab, newline and backslash, and nested containers holding nulls.
TEST_F(CDBSchemaTest, RowsOfEveryKindSurviveInsertAndQuery) {
    db->createTable(everything());
    CBuffer bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes.data()[i] = uint8_t(i);
    cvar packed = cvar{cvar("packed"), cvar(1)};
    packed.pack(6);
    cvar::set_t members;
    members.insert(cvar("a"));
    members.insert(cvar(2));
    const cvar rowValue = map({{"id", cvar(7)},
                               {"flag", cvar(false)},
                               {"score", cvar(-1.25e-300)},
                               {"name", cvar("n\tl\n\\")},
                               {"bytes", cvar(std::move(bytes))},
                               {"sym", cvar(cvar::csym("y"))},
                               {"node", cvar(cvar::cfunc("g", cvar("x"), cvar{cvar(1)}))},
                               {"list", cvar{cvar(1), cvar{cvar(2), cvar(3)}, map({{"k", cvar()}})}},
                               {"dict", map({{"a", cvar(1)}, {"b", cvar{cvar(true)}}})},
                               {"members", cvar(std::move(members))},
                               {"packed", packed},
                               {"nothing", cvar::none()},
                               {"address", cvar()},
                               {"any", map({{"deep", cvar{cvar(1.5)}}})},
                               {"stamp", cvar("s")}});
    // A vector of maps is inserted as several rows in one call, and insert() returns the number of
    // rows, 2 here against 1 for the single map.
    const cvar bulk{with(rowValue, "id", cvar(8)), with(rowValue, "id", cvar(9))};
    EXPECT_EQ(db->insert(table("every"), rowValue), 1);
    EXPECT_EQ(db->insert(table("every"), bulk), 2);
    int seen = 0;
    // Sorting by id ties the position to the row: ids 7, 8 and 9 arrive while seen is 0, 1 and 2,
    // so the expected id is 7 + seen. Returning true from the callback asks for the next row.
    db->queryMap("SELECT * FROM " + schema + ".every ORDER BY id", {}, [&](const CHashMap<cstr, cvar>& r) {
        const cvar got(r);
        EXPECT_EQ(got, with(rowValue, "id", cvar(7 + seen))) << got.toString();
        ++seen;
        return true;
    });
    EXPECT_EQ(seen, 3);
    // Defaults of every kind come back as the values given.
    db->insert(table("every"), map({{"id", cvar(1)}}));
    const cvar defaults = db->getMap("SELECT * FROM " + schema + ".every WHERE id = 1", {});
    const cvar schemaValue = everything();
    for (const cvar& c : schemaValue.at("columns").asVector()) {
        if (c.has("default")) {
            EXPECT_EQ(defaults.at(cstr(c.at("name"))), c.at("default")) << c.toString();
        }
    }
    // The SQL expression is evaluated by the server, so the row holds its result, not the
    // expression's text.
    EXPECT_EQ(defaults.at("stamp"), cvar("ab"));
}

TEST_F(CDBSchemaTest, EveryColumnCarriesAMetadataComment) {
    db->createTable(base("c", cvar{schemaColumn("a", "integer"), schemaColumn("b", "map")}));
    // System columns have negative attribute numbers, so attnum > 0 leaves the two declared
    // columns. get() returns the row as a vector, hence the comparison with a one-element vector.
    const cvar comments =
        db->get("SELECT count(*) FROM pg_catalog.pg_attribute WHERE attrelid = $1::regclass AND "
                "attnum > 0 AND col_description(attrelid, attnum) LIKE 'tessarin.cdb.v1:%'",
                {cvar(cstr(schema + ".c"))});
    EXPECT_EQ(comments, (cvar{cvar(2)}));
}

// Each case must fail with exactly its message, and the checks after the loop show that no table
// was made and no transaction was left open.
TEST_F(CDBSchemaTest, ValidationHappensBeforeAnythingIsSent) {
    struct Case {
        cvar schema;
        std::string error;
    };
    const cvar ok = base("v", cvar{schemaColumn("a", "integer")});
    // Cases start from ok and replace one entry, so the message can be traced to that change. Type
    // names are case-sensitive: "Integer" is refused. The last case is refused although the test
    // itself has begun no transaction, so a concurrent index cannot be part of a table definition.
    const Case cases[] = {
        {with(ok, "owner", cvar("x")), "CDB: unknown definition field: owner"},
        {with(ok, "columns", cvar(cvar::vector_t())), "CDB: table columns must be a nonempty vector"},
        {with(ok, "columns", map({})), "CDB: table columns must be a nonempty vector"},
        {with(ok, "columns", cvar{schemaColumn("a", "integer"), schemaColumn("a", "string")}),
         "CDB: duplicate column: a"},
        {with(ok, "columns", cvar{with(schemaColumn("a", "float"), "identity", cvar(true))}),
         "CDB: identity requires an integer column"},
        {with(ok, "columns",
              cvar{with(with(schemaColumn("a", "integer"), "identity", cvar(true)), "default", cvar(1))}),
         "CDB: identity cannot have an explicit default"},
        {with(ok, "columns",
              cvar{with(with(schemaColumn("a", "integer"), "defaultSql", cvar("1")), "default", cvar(1))}),
         "CDB: specify default or defaultSql, not both"},
        {with(ok, "columns", cvar{with(schemaColumn("a", "integer", false), "default", cvar())}),
         "CDB: null default for a NOT NULL column"},
        {with(ok, "columns", cvar{with(schemaColumn("a", "integer"), "defaultSql", cvar(""))}),
         "CDB: empty defaultSql expression"},
        {with(ok, "columns", cvar{with(schemaColumn("a", "integer"), "default", cvar("x"))}),
         "CDB: value does not match column type integer"},
        {with(ok, "columns", cvar{schemaColumn("a", "Integer")}), "CDB: unsupported column type: Integer"},
        {with(ok, "columns", cvar{with(schemaColumn("a", "integer"), "size", cvar(1))}),
         "CDB: unknown definition field: size"},
        {with(ok, "primaryKey", cvar("a")), "CDB: primaryKey must be a vector"},
        {with(ok, "primaryKey", cvar{cvar("a"), cvar("a")}),
         "CDB: invalid or duplicate primary key column: a"},
        {with(ok, "primaryKey", cvar{cvar("b")}), "CDB: invalid or duplicate primary key column: b"},
        {with(with(ok, "columns", cvar{schemaColumn("m", "map")}), "primaryKey", cvar{cvar("m")}),
         "CDB: primary keys require native columns"},
        {with(ok, "indices", map({})), "CDB: indices must be a vector"},
        {with(ok, "indices",
              cvar{map({{"name", cvar("i")}, {"columns", cvar{cvar("a")}}, {"concurrently", cvar(true)}})}),
         "CDB: concurrent index creation requires autocommit and no active transaction"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { db->createTable(c.schema); }), c.error) << c.schema.toString();
    // schema() gives none for a table that does not exist, so this would catch a case that created
    // v before failing.
    EXPECT_TRUE(db->schema(table("v")).isNone());
    EXPECT_FALSE(db->inTransaction());
}

// The definition may also be KVON text. An explicit null default differs from no default: column b
// reads back with a default entry holding null, while column a has no such entry. The omitted
// nullable reads back as true.
TEST_F(CDBSchemaTest, KvonTextAndDefaults) {
    db->createTable(cstr("{schema: \"" + schema +
                         "\", name: \"k\", columns: [{name: \"a\", type: \"integer\"}, "
                         "{name: \"b\", type: \"string\", default: null}], primaryKey: []}"));
    const cvar back = db->schema(table("k"));
    EXPECT_EQ(back.at("primaryKey"), cvar(cvar::vector_t()));
    EXPECT_EQ(back.at("columns")[0], schemaColumn("a", "integer"));
    EXPECT_EQ(back.at("columns")[1], with(schemaColumn("b", "string"), "default", cvar()));
    EXPECT_EQ(errorOf([&] { db->createTable(static_cast<const char*>(nullptr)); }), "CDB: null KVON string");
}

// After an error PostgreSQL refuses further statements in a transaction unless it is rolled back
// to a savepoint. The second INSERT succeeding, and both rows being there after commit, shows that
// the failed createTable undid its own work and no more.
TEST_F(CDBSchemaTest, ExistingTableFailsInsideItsSavepointOnly) {
    const cvar schemaValue = base("x", cvar{schemaColumn("a", "integer")});
    db->createTable(schemaValue);
    db->begin();
    db->execute("INSERT INTO " + schema + ".x VALUES (1)", {});
    // SQLSTATE 42P07 means the table already exists. rfind with position 0 tests for a prefix, so
    // the server's own wording after the code does not matter.
    EXPECT_EQ(errorOf<CExternalError>([&] { db->createTable(schemaValue); }).rfind("CDB SQLSTATE 42P07: ", 0),
              0u);
    EXPECT_EQ(db->execute("INSERT INTO " + schema + ".x VALUES (2)", {}), 1);
    db->commit();
    EXPECT_EQ(count("x"), 2);
}

// A table with features that a schema value cannot express is still read back: what can be
// described is, and the rest is listed as text under "unsupported".
TEST_F(CDBSchemaTest, TablesMadeByOtherMeans) {
    sql("CREATE TABLE " + schema +
        ".o (a bigint, b int4 CHECK (b > 0), c bytea, d bytea UNIQUE, "
        "e bigint GENERATED ALWAYS AS IDENTITY, f numeric DEFAULT 1)");
    sql("COMMENT ON COLUMN " + schema + ".o.a IS 'a user''s own comment'");
    // Columns c and d are both bytea. The metadata comment makes c read back as a map, while d,
    // without one, reads back as a buffer. The ordinary comment on column a lacks the prefix and
    // leaves its type alone.
    sql("COMMENT ON COLUMN " + schema + ".o.c IS 'tessarin.cdb.v1:" +
        [] {
            std::string hex;
            for (const char ch : vx::rk::serialise(cvar(cvar::map_t{{"type", cvar("map")}}))) {
                static const char* digits = "0123456789ABCDEF";
                // The cast to uint8_t comes before the shift because char may be signed, and a
                // negative value would index outside the digits. A byte 0x4F gives digits 4 and
                // 15, written as "4F".
                hex += digits[uint8_t(ch) >> 4];
                hex += digits[uint8_t(ch) & 15];
            }
            return hex;
        }() +
        "'");
    sql("CREATE INDEX o_expr ON " + schema + ".o ((a + 1))");
    sql("CREATE INDEX o_part ON " + schema + ".o (a) WHERE a > 0");
    sql("CREATE INDEX o_desc ON " + schema + ".o (a DESC, e)");
    const cvar back = db->schema(table("o"));
    const cvar& columns = back.at("columns");
    EXPECT_EQ(columns[0].at("type"), cvar("integer"));
    // An int4 column is not treated as the native integer, which is bigint here, so it gets type
    // "sql" with the server's type name beside it.
    EXPECT_EQ(columns[1].at("type"), cvar("sql"));
    EXPECT_EQ(columns[1].at("sqlType"), cvar("integer"));
    EXPECT_EQ(columns[2].at("type"), cvar("map"));
    EXPECT_EQ(columns[3].at("type"), cvar("buffer"));
    EXPECT_EQ(columns[4].at("identity"), cvar(true));
    EXPECT_EQ(columns[5].at("defaultSql"), cvar("1"));
    EXPECT_FALSE(columns[5].has("default"));
    const cvar& reasons = back.at("unsupported");
    auto has = [&](const std::string& reason) {
        for (const cvar& r : reasons.asVector())
            if (r == cvar(cstr(reason))) return true;
        return false;
    };
    EXPECT_TRUE(has("column b uses integer")) << reasons.toString();
    EXPECT_TRUE(has("column e uses GENERATED ALWAYS"));
    EXPECT_TRUE(has("column f uses numeric"));
    EXPECT_TRUE(has("constraint o_b_check: CHECK ((b > 0))")) << reasons.toString();
    EXPECT_TRUE(has("constraint o_d_key: UNIQUE (d)"));
    EXPECT_TRUE(has("index o_expr has unsupported options or is invalid"));
    EXPECT_TRUE(has("index o_part has unsupported options or is invalid"));
    EXPECT_TRUE(has("index o_desc has unsupported options or is invalid"));
    const cvar& indices = back.at("indices");
    // The three indices made above and the one PostgreSQL adds for the UNIQUE column come back in
    // name order: o_d_key, o_desc, o_expr, o_part. The checks by position below rely on it.
    ASSERT_EQ(indices.size(), 4u) << indices.toString();
    EXPECT_EQ(indices[0].at("name"), cvar("o_d_key"));
    EXPECT_EQ(indices[0].at("unique"), cvar(true));
    EXPECT_FALSE(indices[0].has("definitionSql"));
    EXPECT_EQ(indices[1].at("name"), cvar("o_desc"));
    EXPECT_EQ(indices[1].at("columns"), (cvar{cvar("a"), cvar("e")}));
    // An index on an expression has no plain column to list, so the vector is empty and its SQL
    // definition is supplied instead.
    EXPECT_EQ(indices[2].at("columns"), cvar(cvar::vector_t()));
    EXPECT_TRUE(indices[2].has("definitionSql"));
    EXPECT_EQ(indices[3].at("columns"), (cvar{cvar("a")}));
}

TEST_F(CDBSchemaTest, BrokenMetadataFailsTheReadBack) {
    sql("CREATE TABLE " + schema + ".m (a bytea, b bigint)");
    struct Case {
        const char* column;
        const char* comment;
        std::string error;
    };
    // The first comment has an odd number of hex digits, the second has characters that are not
    // hex, and the third decodes to something other than a map. The fourth has no digits after the
    // prefix; its error text is left open and just the fact of a failure is checked.
    const Case cases[] = {
        {"a", "tessarin.cdb.v1:abc", "CDB: invalid serialized hex value"},
        {"a", "tessarin.cdb.v1:zz", "CDB: invalid serialized hex digit"},
        {"a", "tessarin.cdb.v1:01", "CDB: expected a map"},
        {"b", "tessarin.cdb.v1:", "<decoder>"},
    };
    for (const Case& c : cases) {
        sql("COMMENT ON COLUMN " + schema + ".m." + c.column + " IS '" + c.comment + "'");
        const std::string error = errorOf([&] { db->schema(table("m")); });
        if (c.error == "<decoder>")
            EXPECT_NE(error, "<no error>");
        else
            EXPECT_EQ(error, c.error) << c.comment;
        // Removes the comment again, since schema() reads the whole table. A bad comment left on
        // column a would make the later case on column b fail for the wrong reason and still pass
        // the check.
        sql("COMMENT ON COLUMN " + schema + ".m." + c.column + " IS NULL");
    }
    db->createTable(base("changed", cvar{schemaColumn("v", "vector")}));
    // Changing the type keeps the column's comment, so the metadata still says vector while the
    // stored type is now text.
    sql("ALTER TABLE " + schema + ".changed ALTER COLUMN v TYPE text");
    EXPECT_EQ(errorOf([&] { db->schema(table("changed")); }),
              "CDB: column type changed without matching Tessarin metadata: v");
}

TEST_F(CDBSchemaTest, SchemaOfMissingViewsAndTemporaryTables) {
    sql("CREATE VIEW " + schema + ".view AS SELECT 1 AS a");
    EXPECT_TRUE(db->schema(table("nothing")).isNone());
    EXPECT_TRUE(db->schema(table("view")).isNone());
    db->begin();
    db->execute("CREATE TEMPORARY TABLE tmp_t (a bigint)", {});
    // The name has no schema because PostgreSQL keeps temporary tables in a schema of the
    // session's own. It must be read before the rollback, which removes the table.
    const cvar temporary = db->schema("tmp_t");
    db->rollback();
    EXPECT_EQ(temporary.at("unsupported"), (cvar{cvar("partitioned, foreign, temporary or unlogged table")}));
}

// The tables are created as b, then a, so the expected order can come just from the listing.
// Tables of other schemas may be listed too, so the names are filtered to this test's schema
// before comparing.
TEST_F(CDBSchemaTest, ListedTablesAreOrderedAndSkipSystemSchemas) {
    db->createTable(base("b", cvar{schemaColumn("a", "integer")}));
    db->createTable(base("a", cvar{schemaColumn("a", "integer")}));
    std::vector<std::string> mine;
    const cvar tables = db->schema();
    for (const cvar& t : tables.asVector()) {
        EXPECT_NE(cstr(t.at("schema")).rfind("pg_", 0), 0u);
        EXPECT_NE(t.at("schema"), cvar("information_schema"));
        if (t.at("schema") == cvar(cstr(schema))) mine.push_back(cstr(t.at("name")));
    }
    EXPECT_EQ(mine, (std::vector<std::string>{"a", "b"}));
}

TEST_F(CDBSchemaTest, IndicesAreCreatedAndDropped) {
    db->createTable(base("i", cvar{schemaColumn("a", "integer"), schemaColumn("b", "string")}));
    db->createIndex(
        cstr(schema + ".i"),
        map({{"name", cvar("i_ab")}, {"columns", cvar{cvar("a"), cvar("b")}}, {"unique", cvar(true)}}));
    // The concurrently option affects how the index is built and is not read back. Left-out
    // options take their defaults, so i_b comes back as btree and not unique.
    db->createIndex(cstr(schema + ".i"),
                    map({{"name", cvar("i_b")}, {"columns", cvar{cvar("b")}}, {"concurrently", cvar(true)}}));
    cvar indices = db->schema(table("i")).at("indices");
    EXPECT_EQ(indices, (cvar{map({{"name", cvar("i_ab")},
                                  {"method", cvar("btree")},
                                  {"unique", cvar(true)},
                                  {"columns", cvar{cvar("a"), cvar("b")}}}),
                             map({{"name", cvar("i_b")},
                                  {"method", cvar("btree")},
                                  {"unique", cvar(false)},
                                  {"columns", cvar{cvar("b")}}})}));
    db->dropIndex(cstr(schema + ".i_ab"), false);
    // The index is already gone here; passing true makes dropping a missing one acceptable.
    db->dropIndex(cstr(schema + ".i_ab"), true);
    EXPECT_EQ(db->schema(table("i")).at("indices").size(), 1u);

    struct Case {
        cvar definition;
        std::string error;
    };
    const Case cases[] = {
        {map({{"name", cvar("x")}, {"columns", cvar{cvar("a")}}, {"method", cvar("BTREE")}}),
         "CDB: unsupported index method: BTREE"},
        {map({{"name", cvar("x")}, {"columns", cvar{cvar("a"), cvar("a")}}}),
         "CDB: duplicate index column: a"},
        {map({{"name", cvar("x")}, {"columns", cvar(cvar::vector_t())}}),
         "CDB: index columns must be a nonempty vector"},
        {map({{"name", cvar("x")}, {"columns", cvar{cvar("a")}}, {"where", cvar("a")}}),
         "CDB: unknown definition field: where"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { db->createIndex(cstr(schema + ".i"), c.definition); }), c.error);
    // An index on a view is refused with the message for a missing table, in line with schema(),
    // which returns none for views.
    sql("CREATE VIEW " + schema + ".iv AS SELECT 1 AS a");
    EXPECT_EQ(
        errorOf([&] {
            db->createIndex(cstr(schema + ".iv"), map({{"name", cvar("x")}, {"columns", cvar{cvar("a")}}}));
        }),
        "CDB: table does not exist: " + schema + ".iv");
}

// PostgreSQL cannot build an index concurrently inside a transaction block, so both an open
// transaction and autocommit switched off lead to a refusal.
TEST_F(CDBSchemaTest, ConcurrentIndexNeedsAutoCommitOutsideTransactions) {
    db->createTable(base("ci", cvar{schemaColumn("a", "integer")}));
    const cvar definition =
        map({{"name", cvar("ci_a")}, {"columns", cvar{cvar("a")}}, {"concurrently", cvar(true)}});
    const char* refused = "CDB: concurrent index creation requires autocommit and no active transaction";
    db->begin();
    EXPECT_EQ(errorOf([&] { db->createIndex(cstr(schema + ".ci"), definition); }), refused);
    db->rollback();
    db->setAutoCommit(false);
    EXPECT_EQ(errorOf([&] { db->createIndex(cstr(schema + ".ci"), definition); }), refused);
    db->setAutoCommit(true);
    // Inside transaction() the message is a different one, so the rule that the body may not
    // control the transaction is checked before the rule on autocommit.
    db->transaction([&](CDB& self) {
        EXPECT_EQ(errorOf([&] { self.createIndex(cstr(schema + ".ci"), definition); }),
                  "CDB: transaction body owns transaction control");
    });
}

TEST_F(CDBSchemaTest, DropTable) {
    db->createTable(base("d", cvar{schemaColumn("a", "integer")}));
    EXPECT_NO_THROW(db->dropTable(table("missing"), true));
    EXPECT_EQ(errorOf([&] { db->dropTable("a.b.c", false); }), "CDB: expected table or schema.table");
    // Unlike a failed createTable, a failed dropTable aborts the surrounding transaction. Dropping
    // the existing table d is then refused too, and works only after rollback().
    db->begin();
    EXPECT_NE(errorOf([&] { db->dropTable(table("missing"), false); }), "<no error>");
    EXPECT_EQ(errorOf([&] { db->dropTable(table("d"), false); }),
              "CDB: transaction is aborted; call rollback()");
    db->rollback();
    db->dropTable(table("d"), false);
    EXPECT_TRUE(db->schema(table("d")).isNone());
}

} // namespace
} // namespace vx::test
