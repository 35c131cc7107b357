// Schema-driven tables: one typed index handle per "indices" entry, numbered singles first, bound to
// "<number>.index" in the table's directory and committed with the rows.
#include <gtest/gtest.h>

#include <filesystem>

#include "SQLSupport.h"

namespace vx::test {
namespace {

struct IndexedTable : EngineFixture {
    cvar entry;
    IndexedTable() {
        addTable("g", {{"a", "i8"}, {"b", "i4"}, {"c", "u2"}, {"d", "u1"}, {"f", "f8"}}, {});
        entry = engine->schema.at(cstr("g"));
        entry.at(cstr("fields"))[uint64_t(0)]["unique"] = true;
        entry["indices"] =
            cvar(cvar::vector_t{cvar(cstr("a")), cvar(cvar::vector_t{cvar(cstr("b")), cvar(cstr("c"))}),
                                cvar(cstr("d")), cvar(cstr("f"))});
    }
    CTable_<unsigned int>* table() { return engine->database.getTable_<unsigned int>(cstr("g")); }
    std::string indexPath(int number) { return dbPath + "/g.table32/" + std::to_string(number) + ".index"; }
};

TEST(CVarTableTest, IndexesAreNumberedAndGetTheirFiles) {
    IndexedTable f;
    CVarTable<unsigned int> view(f.table(), f.entry);
    const auto& indices = view.indices();
    ASSERT_EQ(indices.size(), 4u);
    const struct {
        const char* name;
        uint64_t number;
        bool composite;
        bool handle;
    } expected[] = {
        {"a", 0, false, true}, {"d", 1, false, true}, {"f", 2, false, true}, {"bC", 3, true, true}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(indices[i].name, cstr(expected[i].name));
        EXPECT_EQ(indices[i].number, expected[i].number);
        EXPECT_EQ(indices[i].composite, expected[i].composite);
        EXPECT_EQ(indices[i].index != nullptr, expected[i].handle) << expected[i].name;
        EXPECT_EQ(std::filesystem::exists(f.indexPath(int(i))), expected[i].handle) << expected[i].name;
    }
    EXPECT_EQ(indices[0].flags & CVarTable<unsigned int>::Unique, uint64_t(CVarTable<unsigned int>::Unique));
    EXPECT_EQ(errorOf<CError>([&] { view.withIndex_<true>(indices[0], [](auto&) {}); }),
              "index kind mismatch");
    EXPECT_EQ(errorOf<CError>([&] { view.withIndex_<false>(indices[3], [](auto&) {}); }),
              "index kind mismatch");
}

TEST(CVarTableTest, IndexEntriesCommitWithTheRows) {
    IndexedTable f;
    {
        CVarTable<unsigned int> view(f.table(), f.entry);
        for (long long a : {7, 9}) {
            view.withIndex_<false>(view.indices()[0], [&](auto& handle) { handle.insert(view.rowId(), a); });
            view.insert_(CVector<cvar>{cvar(), cvar(a), cvar(1), cvar(2), cvar(3), cvar(0.5)});
        }
        view.commit();
    }
    CVarTable<unsigned int> again(f.table(), f.entry);
    bool seven = false, eight = true;
    again.withIndex_<false>(again.indices()[0], [&](auto& handle) {
        seven = handle.has(7);
        eight = handle.has(8);
    });
    EXPECT_TRUE(seven);
    EXPECT_FALSE(eight);
    EXPECT_EQ(f.rowsOf("SELECT a FROM g ORDER BY a"), "7;9");
}

TEST(CVarTableTest, AnIndexThatNoLongerFitsIsRefused) {
    IndexedTable f;
    { CVarTable<unsigned int> view(f.table(), f.entry); }
    cvar changed = f.entry;
    changed.at(cstr("fields"))[uint64_t(0)]["unique"] = false;
    EXPECT_EQ(errorOf<CError>([&] { CVarTable<unsigned int> view(f.table(), changed); }),
              "index uniqueness mismatch: 0");
    // Reordered: index 0 is now the composite one, of another value type.
    changed = f.entry;
    changed["indices"] = cvar(cvar::vector_t{cvar(cvar::vector_t{cvar(cstr("b")), cvar(cstr("c"))})});
    EXPECT_EQ(errorOf<CError>([&] { CVarTable<unsigned int> view(f.table(), changed); }),
              "index type mismatch: 0");
}

} // namespace
} // namespace vx::test
