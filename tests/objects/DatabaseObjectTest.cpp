// "Database_drv": opening a directory through its schema file, handing out table objects of both row-id
// widths, the refusals of schema and store, and the database's life while table objects hold it.
#include <gtest/gtest.h>

#include <filesystem>

#include "TableSupport.h"
#include "objects/Table_drv.h"

namespace vx::test {
namespace {

const char* const kDatabaseSchema = R"({
  items: {
    fields: [{name type: "i4"} {"price", type: "i4"}]
    indices: [price]
  }
  wide: {fields: [{n type: "u8"}] indices: [n] big: true}
  narrow: {fields: [{n type: "u8"}] indices: [] big: true}
  ghost: {fields: [{n type: "i4"}] indices: []}
  numbered: {fields: [{7 type: "i4"}] indices: []}
  untyped: {fields: [{n type: "i3"}] indices: []}
  unknownField: {fields: [{n type: "i4"}] indices: [m]}
  noFields: {indices: []}
  flatFields: {fields: 3 indices: []}
  badBig: {fields: [{n type: "i4"}] indices: [] big: "yes"}
})";

struct Directory : ScriptDatabase {
    Directory()
        : ScriptDatabase(kDatabaseSchema, {{"items", false},
                                           {"wide", true},
                                           {"narrow", false},
                                           {"numbered", false},
                                           {"untyped", false},
                                           {"unknownField", false},
                                           {"noFields", false},
                                           {"flatFields", false},
                                           {"badBig", false}}) {}
};

TEST(DatabaseObject, CreatorTakesOnePath) {
    Directory d;
    EXPECT_EQ(errorOf([] { makeObject("Database_drv"); }), "invalid arguments");
    EXPECT_EQ(errorOf([&] {
                  makeObject("Database_drv", {cvar(cstr(d.path)), cvar(1)});
              }),
              "invalid arguments");
    EXPECT_EQ(errorOf([] { makeObject("Database_drv", {cvar(5)}); }), "var holds a non-string");
    const cvar db = d.open();
    EXPECT_TRUE(answers(db, cfunc("table", "items")));
    EXPECT_FALSE(answers(db, cfunc("table")));
    EXPECT_EQ(errorOf([&] { db.call(cfunc("table", "items", 1)); }), "invalid function: table(\"items\" 1)");
}

TEST(DatabaseObject, SchemaIsReadBeforeTheDirectoryIsTouched) {
    TempDir dir;
    const std::string path = dir.file("plain");
    std::filesystem::create_directory(path);
    const std::string message = errorOf([&] { makeObject("Database_drv", {cvar(cstr(path))}); });
    EXPECT_EQ(message, "failed to open input file: " + path + "/schema.kvon");
    EXPECT_FALSE(std::filesystem::exists(path + "/.lock")) << "no lock taken";
    writeFile(path + "/schema.kvon", "{a: [1 2");
    EXPECT_NE(errorOf([&] { makeObject("Database_drv", {cvar(cstr(path))}); }), "<no error>");
    EXPECT_FALSE(std::filesystem::exists(path + "/.lock"));
}

TEST(DatabaseObject, OneObjectPerDirectoryWhileAnyOfItsTablesLives) {
    Directory d;
    cvar db = d.open();
    EXPECT_EQ(errorOf([&] { d.open(); }), "database is already open: " + d.path);
    cvar table = db.call(cfunc("table", "items"));
    db = cvar();
    // The table object still holds the database open.
    EXPECT_EQ(errorOf([&] { d.open(); }), "database is already open: " + d.path);
    table.call(cfunc("insert", rowMap({{"name", 1}, {"price", 10}})));
    table.call(cfunc("commit"));
    table = cvar();
    const cvar again = d.open();
    EXPECT_EQ(text(again.call(cfunc("table", "items")).call(cfunc("get", 1))), "{id_: 1 name: 1 price: 10}");
}

TEST(DatabaseObject, TablesOfBothWidths) {
    Directory d;
    const cvar db = d.open();
    const cvar items = db.call(cfunc("table", "items"));
    const cvar wide = db.call(cfunc("table", "wide"));
    EXPECT_NE(dynamic_cast<rk::Table_drv*>(items.asObject()), nullptr);
    EXPECT_NE(dynamic_cast<rk::BigTable_drv*>(wide.asObject()), nullptr);
    wide.call(cfunc("insert", rowMap({{"n", 5}})));
    wide.call(cfunc("commit"));
    EXPECT_EQ(text(wide.call(cfunc("get", "n", 5))), "{id_: 1 n: 5}");
}

TEST(DatabaseObject, RefusalsOfTheTableMethod) {
    Directory d;
    const cvar db = d.open();
    const struct {
        cvar name;
        const char* message;
    } cases[] = {
        {"missing", "unordered_map::at: key not found"},
        {"ghost", "invalid table: ghost"},
        {"narrow", "table row-ID width mismatch: narrow"},
        {"numbered", "expected a database field name"},
        {"untyped", "invalid type: i3"},
        {"unknownField", "invalid field: m"},
        {"noFields", "unordered_map::at: key not found"},
        {"flatFields", "var holds a non-vector"},
        {"badBig", "var holds a non-boolean"},
        {5, "var holds a non-string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { db.call(cfunc("table", c.name)); }), c.message) << text(c.name);
    EXPECT_EQ(errorOf<COutOfRangeError>([&] { db.call(cfunc("table", "missing")); }),
              "unordered_map::at: key not found");
    // A failed call leaves the object usable.
    EXPECT_TRUE(db.call(cfunc("table", "items")).isObject());
}

TEST(DatabaseObject, SymbolAndStringFieldNamesGiveTheSameRowMaps) {
    Directory d;
    const cvar db = d.open();
    const cvar first = db.call(cfunc("table", "items"));
    first.call(cfunc("insert", rowMap({{"name", 3}, {"price", 4}})));
    first.call(cfunc("commit"));
    const cvar row = first.call(cfunc("get", 1));
    EXPECT_EQ(text(row), "{id_: 1 name: 3 price: 4}");
    // The second call finds the names already turned into strings.
    EXPECT_EQ(text(db.call(cfunc("table", "items")).call(cfunc("get", 1))), text(row));
}

TEST(DatabaseObject, EveryCallGivesAnIndependentTableObject) {
    Directory d;
    const cvar db = d.open();
    const cvar a = db.call(cfunc("table", "items"));
    const cvar b = db.call(cfunc("table", "items"));
    EXPECT_NE(a.asObject(), b.asObject());
    a.call(cfunc("insert", rowMap({{"name", 1}, {"price", 2}})));
    b.call(cfunc("insert", rowMap({{"name", 9}, {"price", 9}})));
    a.call(cfunc("commit"));
    EXPECT_EQ(text(b.call(cfunc("get", 1))), "{id_: 1 name: 1 price: 2}") << "a's commit is seen";
    EXPECT_TRUE(b.call(cfunc("get", 2)).isNone()) << "b's pending row is not";
    EXPECT_TRUE(a.call(cfunc("get", "price", 9)).isNone());
}

} // namespace
} // namespace vx::test
