// The catalog records a connection keeps between calls: one statement per write of a known shape, read
// again after this connection changes a table and after the server no longer knows a table or column.
// The statements are counted in the server's own log (log_statement = 'all' for this session).
#include "PgSupport.h"

namespace vx::test {
namespace {

cvar cacheColumn(const char* name, const char* type) {
    return row({{"name", cvar(name)}, {"type", cvar(type)}});
}

class CDBCatalogCacheTest : public PgLogTest {
protected:
    void SetUp() override {
        PgLogTest::SetUp();
        if (HasFatalFailure()) return;
        createTable({cacheColumn("id", "integer"), cacheColumn("name", "string")});
        logStatements();
    }

    void createTable(std::initializer_list<cvar> columns) {
        db->createTable(
            row({{"schema", cvar(cstr(schema))}, {"name", cvar("t")}, {"columns", cvar(columns)}}));
    }

    static size_t catalogReads(const std::vector<std::string>& statements) {
        size_t n = 0;
        for (const std::string& s : statements)
            n += s.find("pg_catalog.pg_attribute") != std::string::npos;
        return n;
    }
};

TEST_F(CDBCatalogCacheTest, OneStatementPerWriteOfAKnownShape) {
    const auto first = statementsOf([&] {
        db->insert(table("t"), row({{"id", cvar(0)}, {"name", cvar("a")}}));
    });
    EXPECT_EQ(catalogReads(first), 1u) << "the first insert reads the table's columns";

    db->begin();
    const auto inserts = statementsOf([&] {
        for (int i = 1; i <= 5; ++i)
            db->insert(table("t"), row({{"name", cvar("b")}, {"id", cvar(i)}}));
    });
    ASSERT_EQ(inserts.size(), 5u);
    for (const std::string& s : inserts)
        EXPECT_NE(s.find("INSERT INTO"), std::string::npos) << s;

    const auto writes = statementsOf([&] {
        EXPECT_EQ(db->update(table("t"), row({{"name", cvar("c")}}), row({{"id", cvar(1)}})), 1);
        EXPECT_EQ(db->update(table("t"), row({{"name", cvar("d")}}), row({{"id", cvar(2)}})), 1);
        EXPECT_EQ(db->erase(table("t"), row({{"id", cvar(3)}})), 1);
        EXPECT_EQ(db->erase(table("t"), row({{"id", cvar(4)}})), 1);
    });
    EXPECT_EQ(catalogReads(writes), 0u);
    EXPECT_EQ(writes.size(), 4u) << "a new shape is prepared once (not a logged statement), then executed";
    db->commit();
    EXPECT_EQ(count("t"), 4);

    // A query's result columns are matched to their table's columns once.
    const std::string query = "SELECT id, name FROM " + schema + ".t WHERE id = $1";
    db->get(cstr(query), {cvar(0)});
    const auto get = statementsOf([&] {
        EXPECT_EQ(db->get(cstr(query), {cvar(1)}), (cvar{cvar(1), cvar("c")}));
    });
    EXPECT_EQ(catalogReads(get), 0u);
}

TEST_F(CDBCatalogCacheTest, ChangedDefinitionsOfThisConnectionAreReadAgain) {
    db->insert(table("t"), row({{"id", cvar(1)}, {"name", cvar("a")}}));

    db->dropTable(table("t"), false);
    createTable({cacheColumn("id", "integer"), cacheColumn("name", "string"), cacheColumn("extra", "float")});
    const auto afterCreate = statementsOf([&] {
        db->insert(table("t"), row({{"id", cvar(2)}, {"name", cvar("b")}, {"extra", cvar(0.5)}}));
    });
    EXPECT_EQ(catalogReads(afterCreate), 1u);

    sql("ALTER TABLE " + schema + ".t ADD COLUMN more text");
    const auto afterAlter = statementsOf([&] {
        db->insert(table("t"), row({{"id", cvar(3)}, {"more", cvar("m")}}));
    });
    EXPECT_EQ(catalogReads(afterAlter), 1u);
    EXPECT_EQ(db->get(cstr("SELECT more FROM " + schema + ".t WHERE id = 3"), {}), (cvar{cvar("m")}));

    // A change rolled back leaves no trace in what the connection remembers.
    db->begin();
    sql("ALTER TABLE " + schema + ".t ADD COLUMN gone text");
    db->insert(table("t"), row({{"id", cvar(4)}, {"gone", cvar("g")}}));
    db->rollback();
    db->begin();
    EXPECT_EQ(errorOf([&] {
                  db->insert(table("t"), row({{"id", cvar(5)}, {"gone", cvar("g")}}));
              }),
              "CDB: unknown column in inserted row");
    EXPECT_EQ(db->insert(table("t"), row({{"id", cvar(5)}})), 1) << "the refusal left the transaction usable";
    db->commit();
}

TEST_F(CDBCatalogCacheTest, ChangesOfAnotherConnectionAreFoundWhenTheyMatter) {
    db->insert(table("t"), row({{"id", cvar(1)}, {"name", cvar("a")}}));
    CDB other(connection);

    // A dropped column: the call that owns its transaction reads the catalog again and refuses as a
    // fresh connection would.
    other.execute(cstr("ALTER TABLE " + schema + ".t DROP COLUMN name"), {});
    EXPECT_EQ(errorOf([&] {
                  db->insert(table("t"), row({{"id", cvar(2)}, {"name", cvar("b")}}));
              }),
              "CDB: unknown column in inserted row");
    EXPECT_EQ(db->insert(table("t"), row({{"id", cvar(2)}})), 1);

    // Inside an explicit transaction the server's error stands and aborts it; the next call is right.
    other.execute(cstr("ALTER TABLE " + schema + ".t ADD COLUMN name text"), {});
    db->insert(table("t"), row({{"id", cvar(3)}, {"name", cvar("c")}}));
    other.execute(cstr("ALTER TABLE " + schema + ".t DROP COLUMN name"), {});
    db->begin();
    EXPECT_EQ(errorOf([&] {
                  db->update(table("t"), row({{"name", cvar("x")}}), row({{"id", cvar(3)}}));
              }).rfind("CDB SQLSTATE 42703: ", 0),
              0u);
    db->rollback();
    db->begin();
    EXPECT_EQ(errorOf([&] {
                  db->update(table("t"), row({{"name", cvar("x")}}), row({{"id", cvar(3)}}));
              }),
              "CDB: unknown column in update");
    db->rollback();

    // A column added elsewhere is found at its first use.
    other.execute(cstr("ALTER TABLE " + schema + ".t ADD COLUMN extra bigint"), {});
    EXPECT_EQ(db->insert(table("t"), row({{"id", cvar(4)}, {"extra", cvar(7)}})), 1);

    // A table dropped and made again elsewhere: the old records name a table the server no longer has.
    other.execute(cstr("DROP TABLE " + schema + ".t"), {});
    other.execute(cstr("CREATE TABLE " + schema + ".t (id bigint, label text)"), {});
    EXPECT_EQ(db->insert(table("t"), row({{"id", cvar(5)}, {"label", cvar("l")}})), 1);
    EXPECT_EQ(errorOf([&] {
                  db->erase(table("t"), row({{"extra", cvar(7)}}));
              }),
              "CDB: unknown column in match");
    EXPECT_EQ(db->erase(table("t"), row({{"id", cvar(5)}})), 1);

    // A table dropped elsewhere: the prepared insert fails with an undefined table, and the call is
    // answered from the catalog as it is now.
    other.execute(cstr("DROP TABLE " + schema + ".t"), {});
    EXPECT_EQ(errorOf([&] {
                  db->insert(table("t"), row({{"id", cvar(6)}}));
              }),
              "CDB: table does not exist: " + std::string(table("t")));
}

} // namespace
} // namespace vx::test
