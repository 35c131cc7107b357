// Schema-driven tables: one typed index handle per "indices" entry, numbered singles first, bound to
// "<number>.index" in the table's directory and committed with the rows.
#include <gtest/gtest.h>

#include <filesystem>

#include "SQLSupport.h"
#include "support/PointerPlacements.h"

namespace vx::test {
namespace {

// The table is made without indices. They are described in `entry`, and a CVarTable built from the
// table and that entry opens them.
struct IndexedTable : EngineFixture {
    cvar entry;
    IndexedTable() {
        addTable(
            "g",
            {{"a", "i8"}, {"b", "i4"}, {"c", "u2"}, {"d", "u1"}, {"f", "f8"}, {"s", "str"}, {"v", "var"}},
            {});
        entry = engine->schema.at(cstr("g"));
        // Field 0 is "a"; its unique mark is what gives index 0 the Unique flag.
        entry.at(cstr("fields"))[uint64_t(0)]["unique"] = true;
        // The composite of b and c stands second in the list but is numbered last: the singles a,
        // d, f, s and v take 0 to 4, and the composite takes 5.
        entry["indices"] =
            cvar(cvar::vector_t{cvar(cstr("a")), cvar(cvar::vector_t{cvar(cstr("b")), cvar(cstr("c"))}),
                                cvar(cstr("d")), cvar(cstr("f")), cvar(cstr("s")), cvar(cstr("v"))});
    }
    CTable_<unsigned int>* table() { return engine->database.getTable_<unsigned int>(cstr("g")); }
    std::string indexPath(int number) { return dbPath + "/g.table32/" + std::to_string(number) + ".index"; }
};

TEST(CVarTableTest, IndexesAreNumberedAndGetTheirFiles) {
    IndexedTable f;
    CVarTable<unsigned int> view(f.table(), f.entry);
    const auto& indices = view.indices();
    ASSERT_EQ(indices.size(), 6u);
    // In the order of numbers, not of the "indices" list. The composite's name joins its fields
    // with the later one capitalised, so b and c give "bC".
    const struct {
        const char* name;
        uint64_t number;
        bool composite;
        bool handle;
    } expected[] = {{"a", 0, false, true}, {"d", 1, false, true}, {"f", 2, false, true},
                    {"s", 3, false, true}, {"v", 4, false, true}, {"bC", 5, true, true}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(indices[i].name, cstr(expected[i].name));
        EXPECT_EQ(indices[i].number, expected[i].number);
        EXPECT_EQ(indices[i].composite, expected[i].composite);
        EXPECT_EQ(indices[i].index != nullptr, expected[i].handle) << expected[i].name;
        // Position i and number are the same here, so this ties each handle to the file that
        // carries its number.
        EXPECT_EQ(std::filesystem::exists(f.indexPath(int(i))), expected[i].handle) << expected[i].name;
    }
    EXPECT_EQ(indices[0].flags & CVarTable<unsigned int>::Unique, uint64_t(CVarTable<unsigned int>::Unique));
    // The template argument states the kind the caller expects, true for a composite. Index 0 is a
    // single and index 5 the composite, so both calls ask for the wrong kind and must be refused.
    EXPECT_EQ(errorOf<CError>([&] { view.withIndex_<true>(indices[0], [](auto&) {}); }),
              "index kind mismatch");
    EXPECT_EQ(errorOf<CError>([&] { view.withIndex_<false>(indices[5], [](auto&) {}); }),
              "index kind mismatch");
}

TEST(CVarTableTest, IndexEntriesCommitWithTheRows) {
    IndexedTable f;
    {
        CVarTable<unsigned int> view(f.table(), f.entry);
        for (long long a : {7, 9}) {
            // The entry is added by hand, as insert_ is given only the row. It goes in first,
            // while rowId() still gives the id that the following insert_ uses.
            view.withIndex_<false>(view.indices()[0], [&](auto& handle) { handle.insert(view.rowId(), a); });
            // A row has one value more than the table has fields: position 0 belongs to the row id
            // and is left empty, so the first field sits at position 1.
            view.insert_(CVector<cvar>{cvar(), cvar(a), cvar(1), cvar(2), cvar(3), cvar(0.5), cvar(cstr("t")),
                                       cvar()});
        }
        view.commit();
    }
    // A second view, opened after the first one is gone, finds only what the commit left.
    CVarTable<unsigned int> again(f.table(), f.entry);
    // Both start as the opposite of what is expected, so a callback that never runs fails the
    // test.
    bool seven = false, eight = true;
    again.withIndex_<false>(again.indices()[0], [&](auto& handle) {
        seven = handle.has(7);
        eight = handle.has(8);
    });
    EXPECT_TRUE(seven);
    EXPECT_FALSE(eight);
    EXPECT_EQ(f.rowsOf("SELECT a FROM g ORDER BY a"), "7;9");
}

// Texts and any values get the hashed handle. Index numbers follow the list ("v" is 0, "s" is 1) while
// the values sit at their field positions (3 and 2): hits are confirmed at the position.
struct HashedTable : EngineFixture {
    cvar entry;
    HashedTable() {
        addTable("h", {{"n", "i4"}, {"s", "str"}, {"v", "var"}}, {});
        entry = engine->schema.at(cstr("h"));
        entry["indices"] = cvar(cvar::vector_t{cvar(cstr("v")), cvar(cstr("s"))});
    }
    CTable_<unsigned int>* table() { return engine->database.getTable_<unsigned int>(cstr("h")); }
    // Whether index `number` finds rows holding `value`.
    bool has(CVarTable<unsigned int>& view, uint64_t number, const cvar& value) {
        bool found = false;
        view.withIndex_<false>(view.indices()[number], [&](auto& handle) { found = handle.has(value); });
        return found;
    }
};

TEST(CVarTableTest, TextAndValueIndexesConfirmHitsAtTheFieldPosition) {
    HashedTable f;
    // A list as a value, to show that an index on a "var" field takes the whole list as its key.
    const cvar listed{1, 2};
    {
        CVarTable<unsigned int> view(f.table(), f.entry);
        const auto& indices = view.indices();
        ASSERT_EQ(indices.size(), 2u);
        EXPECT_EQ(indices[0].name, cstr("v"));
        EXPECT_EQ(indices[0].position, 3u);
        EXPECT_EQ(indices[1].name, cstr("s"));
        EXPECT_EQ(indices[1].position, 2u);
        for (const auto& index : indices) {
            EXPECT_NE(index.index, nullptr) << index.name;
            EXPECT_TRUE(
                std::filesystem::exists(f.dbPath + "/h.table32/" + std::to_string(index.number) + ".index"));
        }
        // The keys are passed apart from the row's values, so that an entry can be written that
        // disagrees with its row.
        const auto add = [&](const cvar& s, const cvar& v, const cvar& sKey, const cvar& vKey) {
            view.withIndex_<false>(indices[0], [&](auto& handle) { handle.insert(view.rowId(), vKey); });
            view.withIndex_<false>(indices[1], [&](auto& handle) { handle.insert(view.rowId(), sKey); });
            view.insert_(CVector<cvar>{cvar(), cvar(5), s, v});
        };
        add(cvar(cstr("alpha")), listed, cvar(cstr("alpha")), listed);
        // Entries whose keys are not what the row holds find nothing.
        add(cvar(cstr("beta")), cvar(2.5), cvar(cstr("gamma")), cvar(7));
        view.commit();
    }
    struct Case {
        uint64_t number;
        cvar value;
        bool found;
    };
    // "gamma" and 7 have entries, but the second row holds "beta" and 2.5, so the hits are not
    // confirmed. "beta" is in the row but was never entered as a key. If the index number were
    // taken for the position, index 1 would compare "alpha" with n, which is 5, and miss it.
    const Case cases[] = {
        {1, cvar(cstr("alpha")), true},  {0, listed, true},
        {1, cvar(cstr("gamma")), false}, {0, cvar(7), false},
        {1, cvar(cstr("beta")), false},  {0, cvar(5), false},
    };
    // A new view is built on each call through f.table(), so the same check works on the engine
    // that replaces the first one.
    const auto check = [&] {
        CVarTable<unsigned int> view(f.table(), f.entry);
        for (const Case& c : cases)
            EXPECT_EQ(f.has(view, c.number, c.value), c.found) << c.number << " " << c.value.toString();
    };
    check();
    // The same after the database is opened again from its files.
    f.engine.reset();
    f.engine = std::make_unique<SQL>(&f.delegate, cstr(f.dbPath), false);
    check();
    EXPECT_EQ(f.rowsOf("SELECT s FROM h ORDER BY s"), "alpha;beta");
}

TEST(CVarTableTest, ARowWithAPointerFailsTheWholeCommit) {
    HashedTable f;
    {
        CVarTable<unsigned int> view(f.table(), f.entry);
        // Unlike insert_, insertRow_ enters the row in the indexes itself: no handle is touched
        // here, yet "kept" is found below.
        view.insertRow_(CVector<cvar>{cvar(), cvar(1), cvar(cstr("kept")), cvar("one")});
        view.commit();
        int target = 0;
        PointerPlacements placements(&target);
        for (const auto& c : placements.cases()) {
            SCOPED_TRACE(c.where);
            // A valid insert shares the commit with the update that carries the pointer, so its
            // row and index entries must vanish too.
            view.insertRow_(CVector<cvar>{cvar(), cvar(2), cvar(cstr("fine")), cvar("two")});
            // The leading 1 is the id of the row to replace, the row holding "kept".
            view.updateRow_(CVector<cvar>{cvar(1), cvar(1), cvar(cstr("replaced")), c.value});
            // The same view is used for the next placement, so anything a refused commit left
            // pending would upset the following rounds.
            EXPECT_EQ(errorOf([&] { view.commit(); }), kPointerRefused);
            // No index entry of the refused change stays behind.
            EXPECT_TRUE(f.has(view, 1, cvar(cstr("kept"))));
            EXPECT_FALSE(f.has(view, 1, cvar(cstr("fine"))));
            EXPECT_FALSE(f.has(view, 1, cvar(cstr("replaced"))));
            EXPECT_FALSE(f.has(view, 0, cvar("two")));
        }
    }
    EXPECT_EQ(f.rowsOf("SELECT n, s, v FROM h"), "1|kept|one");
    // The old engine is destroyed before another opens the same directory, so the second reading
    // comes from the files.
    f.engine.reset();
    f.engine = std::make_unique<SQL>(&f.delegate, cstr(f.dbPath), false);
    EXPECT_EQ(f.rowsOf("SELECT n, s, v FROM h"), "1|kept|one");
}

TEST(CVarTableTest, AnIndexThatNoLongerFitsIsRefused) {
    IndexedTable f;
    { CVarTable<unsigned int> view(f.table(), f.entry); }
    // The block above has already created the index files from the unchanged entry; the altered
    // entries below are checked against those files.
    cvar changed = f.entry;
    changed.at(cstr("fields"))[uint64_t(0)]["unique"] = false;
    EXPECT_EQ(errorOf<CError>([&] { CVarTable<unsigned int> view(f.table(), changed); }),
              "index uniqueness mismatch: 0");
    // Reordered: index 0 is now the composite one, of another value type.
    changed = f.entry;
    // With no single in the list the composite takes number 0, whose file was made for the single
    // index on "a".
    changed["indices"] = cvar(cvar::vector_t{cvar(cvar::vector_t{cvar(cstr("b")), cvar(cstr("c"))})});
    EXPECT_EQ(errorOf<CError>([&] { CVarTable<unsigned int> view(f.table(), changed); }),
              "index type mismatch: 0");
}

} // namespace
} // namespace vx::test
