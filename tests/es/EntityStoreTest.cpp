// The entity store on real directories: ids and counters, relations, values, cascades, queries, shut-down
// and compaction.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "support/ErrorOf.h"
#include "support/PointerPlacements.h"
#include "support/TempDir.h"
#include "vx/CES.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Entries = CVector<unsigned long long>;

// This is 18446744073709551615, the last entry id there can be. Stored as a signed counter it
// reads -1.
constexpr unsigned long long kMaxEntry = std::numeric_limits<unsigned long long>::max();

// Reads the file anew on each call, so the result shows what has been saved and not what an open
// store holds in memory.
cvar readCounters(const std::string& store) {
    cvar counters;
    counters.open(cstr(store + "/ces.cvar"));
    return counters;
}

// Replaces the counters behind the store's back, so the tests call it while no store has the
// directory open. The parameters are `cvar` so that a case can also write a float or a string.
void writeCounters(const std::string& store, const cvar& entry, const cvar& relationship,
                   const cvar& attribute) {
    cvar::map_t map;
    map.emplace(cstr("nextEntryId"), entry);
    map.emplace(cstr("nextRelationshipId"), relationship);
    map.emplace(cstr("nextAttributeId"), attribute);
    cvar(std::move(map)).save(cstr(store + "/ces.cvar"), -1);
}

long long counter(const std::string& store, const char* key) {
    return static_cast<long long>(readCounters(store).at(cstr(key)));
}

// Takes its own copy, for comparisons in which the order of the result should not count.
Entries sorted(Entries entries) {
    std::sort(entries.begin(), entries.end());
    return entries;
}

class EntityStoreTest : public ::testing::Test {
protected:
    // The store lives in a subdirectory that does not exist at first, so creating it is left to
    // the store. The temporary directory is a member of the fixture and therefore outlives every
    // store a test has as a local.
    std::string path() const { return dir_.file("store"); }
    test::TempDir dir_;
};

TEST_F(EntityStoreTest, NewStoreStartsEveryCounterAtOne) {
    // The second argument asks for a new store; with false an existing one is opened.
    CES es(cstr(path()), true);
    // The counters are on disk as soon as the store is made, before any id is handed out.
    EXPECT_EQ(counter(path(), "nextEntryId"), 1);
    EXPECT_EQ(counter(path(), "nextRelationshipId"), 1);
    EXPECT_EQ(counter(path(), "nextAttributeId"), 1);
    // Ids start at 1, which leaves 0 free as the answer for a name that is not known.
    EXPECT_EQ(es.addEntry(), 1u);
    EXPECT_EQ(es.addEntry(), 2u);
    EXPECT_EQ(es.addRelationship(cstr("knows")), 1u);
    EXPECT_EQ(es.addAttribute(cstr("age")), 1u);
    // A name already there keeps its id and hands out none.
    EXPECT_EQ(es.addRelationship(cstr("knows")), 1u);
    EXPECT_EQ(es.addAttribute(cstr("age")), 1u);
    EXPECT_EQ(es.addRelationship(cstr("likes")), 2u);
    es.shutdown();
    // The file holds the next id, not the last one: two entries and two relationships give 3, and
    // a single attribute gives 2.
    EXPECT_EQ(counter(path(), "nextEntryId"), 3);
    EXPECT_EQ(counter(path(), "nextRelationshipId"), 3);
    EXPECT_EQ(counter(path(), "nextAttributeId"), 2);
    for (const char* table : {"TRelationship.table32", "TAttribute.table32", "TRelation.table64",
                              "TFloatValue.table64", "TIntValue.table64", "TVarValue.table64"})
        EXPECT_TRUE(fs::is_directory(path() + "/" + table)) << table;
}

TEST_F(EntityStoreTest, PathsAreCheckedAndMadeAbsolute) {
    EXPECT_EQ(errorOf([] { CES es(cstr(""), true); }), "invalid entry store path");
    // The explicit length 2 keeps the NUL and the x behind it in the path. File functions that
    // take C strings would stop at the NUL and open another path.
    EXPECT_EQ(errorOf([&] { CES es(cstr(path() + std::string("\0x", 2)), true); }),
              "invalid entry store path");
    // Built from the current directory, so it names the same place as `path()` while not starting
    // with a slash.
    const std::string relative = fs::relative(path(), fs::current_path()).string();
    ASSERT_FALSE(relative.empty() || relative[0] == '/');
    {
        CES es(cstr(relative), true);
        es.addEntry();
    }
    EXPECT_TRUE(fs::exists(path() + "/ces.cvar"));
    // Opening by the absolute path after creating by the relative one shows that both lead to the
    // same store.
    CES es(cstr(path()), false);
    // The directory is held while the store is open.
    EXPECT_EQ(errorOf([&] { CES again(cstr(path()), false); }), "database is already open: " + path());
}

TEST_F(EntityStoreTest, CountersAreValidatedOnOpen) {
    { CES es(cstr(path()), true); }
    // `error` is the expected text of the failure, or "<no error>", which `errorOf` returns when
    // nothing was thrown.
    struct Case {
        const char* name;
        cvar entry, relationship, attribute;
        std::string error;
    };
    // 4294967296 is 2 to the power of 32, one past the largest relationship or attribute id. Entry
    // ids use all 64 bits, so -1 is accepted there as the bit pattern of the largest id. A counter
    // has to be an integer: 1.0 is refused although its value would fit.
    const Case cases[] = {
        {"relationship below 0", cvar(1), cvar(-1), cvar(1), "invalid entry store ID counters"},
        {"relationship above 32 bits", cvar(1), cvar(4294967296LL), cvar(1),
         "invalid entry store ID counters"},
        {"attribute above 32 bits", cvar(1), cvar(1), cvar(4294967296LL), "invalid entry store ID counters"},
        {"float entry counter", cvar(1.0), cvar(1), cvar(1), "invalid entry store ID counters"},
        {"float attribute counter", cvar(1), cvar(1), cvar(2.0), "invalid entry store ID counters"},
        {"string counter", cvar(1), cvar("1"), cvar(1), "invalid entry store ID counters"},
        {"largest 32-bit ids", cvar(1), cvar(4294967295LL), cvar(4294967295LL), "<no error>"},
        {"entry -1 is the largest id", cvar(-1), cvar(1), cvar(1), "<no error>"},
    };
    // Each case overwrites the file first, so what a successful open wrote back on closing does
    // not carry over into the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeCounters(path(), c.entry, c.relationship, c.attribute);
        EXPECT_EQ(errorOf([&] { CES es(cstr(path()), false); }), c.error);
    }
    // An existing store without its counters file does not open; it does not quietly start
    // counting from 1 again.
    fs::remove(path() + "/ces.cvar");
    EXPECT_EQ(errorOf([&] { CES es(cstr(path()), false); }),
              "failed to open input file: " + path() + "/ces.cvar");
    // A file with just one of the three keys fails at the lookup of a missing one, not at the
    // range check.
    cvar::map_t partial;
    partial.emplace(cstr("nextEntryId"), cvar(1));
    cvar(std::move(partial)).save(cstr(path() + "/ces.cvar"), -1);
    EXPECT_EQ(errorOf([&] { CES es(cstr(path()), false); }), "unordered_map::at: key not found");
    // A store that failed to open leaves the directory free.
    writeCounters(path(), cvar(1), cvar(1), cvar(1));
    // Had one of the failed opens kept its hold on the directory, this would end in the "already
    // open" error.
    CES es(cstr(path()), false);
    EXPECT_EQ(es.addEntry(), 1u);
}

TEST_F(EntityStoreTest, IdSpacesRunOutAndStayUsedUp) {
    { CES es(cstr(path()), true); }
    // Each counter stands at its last id, so exactly one more can be handed out per kind.
    writeCounters(path(), cvar(-1), cvar(4294967295LL), cvar(4294967295LL));
    CES es(cstr(path()), false);
    // Handing out the largest id moves the counter on to 0, and from then on 0 stands for "used
    // up".
    EXPECT_EQ(es.addEntry(), kMaxEntry);
    EXPECT_EQ(errorOf([&] { es.addEntry(); }), "entry IDs exhausted");
    EXPECT_EQ(es.addRelationship(cstr("last")), 4294967295u);
    EXPECT_EQ(errorOf([&] { es.addRelationship(cstr("more")); }), "relationship IDs exhausted");
    // The name already has its row, so no new id is needed and the call works even though the ids
    // are gone.
    EXPECT_EQ(es.addRelationship(cstr("last")), 4294967295u);
    EXPECT_EQ(es.addAttribute(cstr("last")), 4294967295u);
    EXPECT_EQ(errorOf([&] { es.addAttribute(cstr("more")); }), "attribute IDs exhausted");
    // The refused name left no row behind.
    EXPECT_EQ(es.getRelationship(cstr("more")), 0u);
    es.shutdown();
    // The 0 has to reach the file: a reopened store must still know that its ids ran out and must
    // not begin again at 1.
    EXPECT_EQ(counter(path(), "nextEntryId"), 0);
    EXPECT_EQ(counter(path(), "nextRelationshipId"), 0);
    EXPECT_EQ(counter(path(), "nextAttributeId"), 0);
    // The first object still exists here, but its shutdown has let go of the directory.
    CES reopened(cstr(path()), false);
    EXPECT_EQ(errorOf([&] { reopened.addEntry(); }), "entry IDs exhausted");
    EXPECT_EQ(errorOf([&] { reopened.addAttribute(cstr("more")); }), "attribute IDs exhausted");
}

// The value of a counter once the file holds `expected`, or the last one read after a minute.
long long awaitCounter(const std::string& store, const char* key, long long expected) {
    // The deadline limits only a failing run; otherwise the loop ends as soon as the value is
    // there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    long long value = counter(store, key);
    while (value != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        value = counter(store, key);
    }
    return value;
}

// Ids are handed out in memory; the periodic save writes the counters that moved, also when no table
// changed, while the store stays open.
TEST_F(EntityStoreTest, ThePeriodicSaveWritesTheCountersThatMoved) {
    { CES es(cstr(path()), true); }
    CES es(cstr(path()), false);
    // Ids handed out while saves run: the file never runs ahead of them, and catches up once they stop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // `saved` begins with the counter of a fresh store. The loop goes on until the file shows at
    // least 100, which takes a save made while ids were being handed out, since nothing shuts the
    // store down.
    long long last = 0, saved = 1;
    while (saved < 100 && std::chrono::steady_clock::now() < deadline) {
        last = static_cast<long long>(es.addEntry());
        saved = counter(path(), "nextEntryId");
        // After id `last` the next one is `last + 1`, so a larger number in the file would stand
        // for ids nobody has received.
        ASSERT_LE(saved, last + 1);
    }
    EXPECT_EQ(awaitCounter(path(), "nextEntryId", last + 1), last + 1);
    EXPECT_EQ(es.addAttribute(cstr("a")), 1u);
    // Only the attribute counter moved this time; the two checks below make sure the save left the
    // others as they were.
    EXPECT_EQ(awaitCounter(path(), "nextAttributeId", 2), 2);
    EXPECT_EQ(counter(path(), "nextEntryId"), last + 1);
    EXPECT_EQ(counter(path(), "nextRelationshipId"), 1);
}

// A save that cannot write the counters fails, and the counters stay to be written by the next one: here
// the retry of the shutdown in the destructor.
TEST_F(EntityStoreTest, CountersThatASaveCouldNotWriteGoWithTheNextSave) {
    {
        // Held by pointer so that the destructor runs at a chosen point, while stderr is still
        // captured.
        auto es = std::make_unique<CES>(cstr(path()), true);
        // A directory where the pending counters file is to be made: periodic saves fail too.
        const std::string pending = path() + "/ces.cvar.pending";
        // The inner directory makes the obstacle non-empty, so it can neither be opened as a file
        // nor be removed by a plain remove.
        fs::create_directories(pending + "/in the way");
        ::testing::internal::CaptureStderr();
        es->addEntry();
        EXPECT_EQ(es->addRelationship(cstr("r")), 1u);
        const std::string error = errorOf([&] { es->shutdown(); });
        // Looks only for the path, because the rest of the text may depend on the system.
        EXPECT_NE(error.find(pending), std::string::npos) << error;
        // The failed save left the old file as it was, still with the 1 from the creation.
        EXPECT_EQ(counter(path(), "nextEntryId"), 1);
        // With the obstacle gone, the shutdown in the destructor can write what the first one
        // could not, and has no failure to report.
        fs::remove_all(pending);
        es.reset();
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors.find("entry store shutdown failed"), std::string::npos) << errors;
    }
    EXPECT_EQ(counter(path(), "nextEntryId"), 2);
    EXPECT_EQ(counter(path(), "nextRelationshipId"), 2);
    CES es(cstr(path()), false);
    // Entry 1 was handed out before the failed save; a lost counter would hand it out a second
    // time.
    EXPECT_EQ(es.addEntry(), 2u);
    EXPECT_EQ(es.getRelationship(cstr("r")), 1u);
}

TEST_F(EntityStoreTest, LaggingCountersMovePastTheStoredIds) {
    {
        CES es(cstr(path()), true);
        es.addRelationship(cstr("a"));
        es.addRelationship(cstr("b"));
        es.addAttribute(cstr("x"));
        // Relations and values take any entry id, also one that `addEntry` never gave out. This
        // makes 500 the largest id in the tables.
        es.addRelation(1, 7, 500, 1.0);
        es.setValue(1u, 30ull, 2.5);
    }
    // All three counters now lag: entry 10 is below the stored 500, and relationship 1 and
    // attribute 1 are already taken.
    writeCounters(path(), cvar(10), cvar(1), cvar(1));
    {
        CES es(cstr(path()), false);
        // Opening moves each counter to one past the largest stored id, 500 to 501, and writes the
        // file at once, without waiting for a shutdown.
        EXPECT_EQ(counter(path(), "nextEntryId"), 501);
        EXPECT_EQ(counter(path(), "nextRelationshipId"), 3);
        EXPECT_EQ(counter(path(), "nextAttributeId"), 2);
        EXPECT_EQ(es.addEntry(), 501u);
        EXPECT_EQ(es.addRelationship(cstr("c")), 3u);
        // The largest entry id there is leaves nothing to hand out.
        es.setValue(1u, kMaxEntry, 1LL);
    }
    // The file lags again, but now the largest stored entry id has no successor, so the counter
    // goes to 0 and entries count as used up.
    writeCounters(path(), cvar(10), cvar(4), cvar(2));
    CES es(cstr(path()), false);
    EXPECT_EQ(counter(path(), "nextEntryId"), 0);
    EXPECT_EQ(errorOf([&] { es.addEntry(); }), "entry IDs exhausted");
}

TEST_F(EntityStoreTest, RelationsAreOrderedByWeight) {
    CES es(cstr(path()), true);
    const unsigned int knows = es.addRelationship(cstr("knows"));
    es.addRelation(knows, 1, 10, 3.0);
    es.addRelation(knows, 1, 11, -1.0);
    es.addRelation(knows, 1, 12, std::nan(""));
    es.addRelation(knows, 1, 13, 0.5);
    es.addRelation(knows, 2, 10, 1.0);
    // No relationship with this id was added; the relation is stored all the same and must not
    // appear among those of `knows`.
    es.addRelation(knows + 1, 1, 14, 1.0);
    // NaN was stored as 0.0 and sorts there.
    EXPECT_EQ(es.getRelationsFrom(knows, 1), (Entries{11, 12, 13, 10}));
    // Ordered by weight, not by source id: entry 2 comes with 1.0 before entry 1 with 3.0.
    EXPECT_EQ(es.getRelationsTo(knows, 10), (Entries{2, 1}));
    EXPECT_EQ(es.getRelationsFrom(knows, 3), Entries{});
    EXPECT_TRUE(es.hasRelation(knows, 1, 12));
    // Relations have a direction, so 1 to 10 does not imply 10 to 1.
    EXPECT_FALSE(es.hasRelation(knows, 10, 1));
    EXPECT_TRUE(es.hasRelation(knows + 1, 1, 14));

    // A triple may be stored twice; one deletion takes both, whatever their weights.
    es.addRelation(knows, 1, 10, 7.0);
    // The two rows weigh 3.0 and 7.0, which puts both at the end.
    EXPECT_EQ(es.getRelationsFrom(knows, 1), (Entries{11, 12, 13, 10, 10}));
    es.deleteRelation(knows, 1, 10);
    EXPECT_EQ(es.getRelationsFrom(knows, 1), (Entries{11, 12, 13}));
    EXPECT_FALSE(es.hasRelation(knows, 1, 10));
    EXPECT_TRUE(es.hasRelation(knows, 2, 10));
    // Deleting a relation that does not exist passes without an error.
    es.deleteRelation(knows, 99, 98);
}

TEST_F(EntityStoreTest, ValuesOfEachKind) {
    CES es(cstr(path()), true);
    const unsigned int a = es.addAttribute(cstr("a"));
    // The second value replaces the first although it is smaller, so the result depends on the
    // order of the calls and not on the size of the values.
    es.setValue(a, 5ull, 2.0);
    es.setValue(a, 5ull, 1.0);
    es.setValue(a, 6ull, 1.0);
    EXPECT_EQ(es.getValueFloat(a, 5), 1.0);
    // Floats, integers and `cvar` values sit in tables of their own. The same attribute and entry
    // can hold one of each kind, and setting or deleting one leaves the others alone.
    es.setValue(a, 5ull, 9LL);
    es.setValue(a, 5ull, -4LL);
    EXPECT_EQ(es.getValueInt(a, 5), -4);
    es.setValue(a, 5ull, cvar("first"));
    EXPECT_EQ(es.getValueVar(a, 5), cvar("first"));

    EXPECT_EQ(errorOf([&] { es.getValueInt(7, 42); }), "undefined attribute: 7 on entry 42");
    EXPECT_EQ(errorOf([&] { es.getValueFloat(a, kMaxEntry); }),
              "undefined attribute: 1 on entry 18446744073709551615");
    // Entry 6 has a float under this attribute, but that does not count as a value of this kind.
    EXPECT_EQ(errorOf([&] { es.getValueVar(a, 6); }), "undefined attribute: 1 on entry 6");

    es.deleteValueFloat(a, 5);
    EXPECT_EQ(errorOf([&] { es.getValueFloat(a, 5); }), "undefined attribute: 1 on entry 5");
    EXPECT_EQ(es.getValueFloat(a, 6), 1.0);
    es.deleteValueInt(a, 5);
    EXPECT_EQ(errorOf([&] { es.getValueInt(a, 5); }), "undefined attribute: 1 on entry 5");

    // Any value removes one row at a time.
    es.setValue(a, 5ull, cvar("second"));
    // Unlike the numbers, the second `cvar` value was added beside the first. The check below asks
    // only that some value is left, not which one.
    es.deleteValueVar(a, 5);
    EXPECT_NO_THROW(es.getValueVar(a, 5));
    es.deleteValueVar(a, 5);
    EXPECT_EQ(errorOf([&] { es.getValueVar(a, 5); }), "undefined attribute: 1 on entry 5");
    // With no row left, another deletion does nothing.
    es.deleteValueVar(a, 5);
}

TEST_F(EntityStoreTest, NaNValuesAreRefusedAndLeaveNothingBehind) {
    CES es(cstr(path()), true);
    // NaN has no place in an ordered index, so a value is refused, whereas the weight of a
    // relation is stored as 0.0 instead.
    EXPECT_EQ(errorOf([&] { es.setValue(1u, 2ull, std::nan("")); }), "NaN is not a valid index value");
    es.setValue(1u, 2ull, 1.0);
    EXPECT_EQ(es.getValueFloat(1, 2), 1.0);
    // The range query goes through the index, so a row left over from the refused call would show
    // here as a second hit.
    EXPECT_EQ(es.getEntriesByAttributeGE(1u, -1.0), (Entries{2}));
    const double nan = std::nan("");
    EXPECT_EQ(errorOf([&] { es.getEntriesByAttributeEQ(1u, nan); }), "NaN is not a valid index value");
    EXPECT_EQ(errorOf([&] { es.getEntriesByAttributeLE(1u, nan); }), "NaN is not a valid index value");
    EXPECT_EQ(errorOf([&] { es.getEntriesByAttributeGE(1u, nan); }), "NaN is not a valid index value");
}

TEST_F(EntityStoreTest, PointerValuesAreRefusedAndTheStoreReopens) {
    int target = 0;
    // Each case holds the pointer at a different place in a value, named by `where`, so that
    // nested pointers are tried as well.
    test::PointerPlacements placements(&target);
    {
        CES es(cstr(path()), true);
        const unsigned int a = es.addAttribute(cstr("v"));
        const unsigned long long kept = es.addEntry();
        es.setValue(a, kept, cvar("kept"));
        for (const auto& c : placements.cases()) {
            SCOPED_TRACE(c.where);
            const unsigned long long entry = es.addEntry();
            // Tried on an entry without a value and on one that has one: the first must stay
            // undefined, and the second must keep its old value.
            EXPECT_EQ(errorOf([&] { es.setValue(a, entry, c.value); }), test::kPointerRefused);
            EXPECT_EQ(errorOf([&] { es.setValue(a, kept, c.value); }), test::kPointerRefused);
            EXPECT_EQ(errorOf([&] { es.getValueVar(a, entry); }),
                      "undefined attribute: 1 on entry " + std::to_string(entry));
            // A query for a pointer is not an error; since none can be stored, it finds nothing.
            EXPECT_EQ(es.getEntriesByAttributeEQ(a, c.value), Entries{});
        }
        EXPECT_EQ(es.getValueVar(a, kept), cvar("kept"));
        es.shutdown();
    }
    CES es(cstr(path()), false);
    // The first attribute and the first entry of a new store both have id 1, so plain numbers will
    // do here.
    EXPECT_EQ(es.getValueVar(1, 1), cvar("kept"));
    EXPECT_EQ(es.getEntriesByAttributeEQ(1, cvar("kept")), (Entries{1}));
    EXPECT_EQ(es.getEntryAttributes(1), cvar(cvar::map_t{{cstr("v"), cvar("kept")}}));
}

TEST_F(EntityStoreTest, EntriesByAttributeValue) {
    CES es(cstr(path()), true);
    const unsigned int a = es.addAttribute(cstr("a")), b = es.addAttribute(cstr("b"));
    es.setValue(a, 1ull, 3LL);
    es.setValue(a, 2ull, 5LL);
    es.setValue(a, 3ull, 9LL);
    // The same value under another attribute, which the queries for `a` must not return.
    es.setValue(b, 4ull, 5LL);
    // This range runs downwards from its limit, so 5 comes before 3, while the one below runs
    // upwards. In both the entry nearest to the limit comes first.
    EXPECT_EQ(es.getEntriesByAttributeLE(a, 5LL), (Entries{2, 1}));
    EXPECT_EQ(es.getEntriesByAttributeGE(a, 5LL), (Entries{2, 3}));
    EXPECT_EQ(es.getEntriesByAttributeEQ(a, 5LL), (Entries{2}));
    // The smallest possible limit must take in every row without running over the edge of the
    // type.
    EXPECT_EQ(es.getEntriesByAttributeGE(a, std::numeric_limits<long long>::min()), (Entries{1, 2, 3}));

    const double inf = std::numeric_limits<double>::infinity();
    es.setValue(a, 10ull, -inf);
    es.setValue(a, 11ull, 0.5);
    es.setValue(a, 12ull, inf);
    es.setValue(a, 13ull, 0.5);
    es.setValue(a, 14ull, 0.25);
    // The ranges run to the infinities, so stored infinities are inside them.
    EXPECT_EQ(es.getEntriesByAttributeLE(a, 0.4), (Entries{14, 10}));
    // Entries 11 and 13 share the value 0.5 and come in the order of their ids. The integers set
    // for `a` above do not appear, since the type of the limit selects the table.
    EXPECT_EQ(es.getEntriesByAttributeGE(a, 0.3), (Entries{11, 13, 12}));
    EXPECT_EQ(es.getEntriesByAttributeEQ(a, 0.5), (Entries{11, 13}));
    EXPECT_EQ(es.getEntriesByAttributeEQ(a, inf), (Entries{12}));

    const cvar tags{cvar("red"), cvar(1)};
    // The match is on the whole value: entry 21 holds just "red" and is not found by the list that
    // contains it.
    es.setValue(a, 20ull, tags);
    es.setValue(a, 21ull, cvar("red"));
    es.setValue(b, 22ull, tags);
    es.setValue(a, 23ull, tags);
    EXPECT_EQ(es.getEntriesByAttributeEQ(a, tags), (Entries{20, 23}));
    EXPECT_EQ(es.getEntriesByAttributeEQ(b, tags), (Entries{22}));
    EXPECT_EQ(es.getEntriesByAttributeEQ(a, cvar("blue")), Entries{});
}

TEST_F(EntityStoreTest, EverythingAboutOneEntry) {
    CES es(cstr(path()), true);
    // An entry about which nothing is stored gives null, not an empty map.
    EXPECT_TRUE(es.getEntryAttributes(1).isNull());
    EXPECT_TRUE(es.getEntryRelationsFrom(1).isNull());
    EXPECT_TRUE(es.getEntryRelationsTo(1).isNull());
    const unsigned int height = es.addAttribute(cstr("height")), count = es.addAttribute(cstr("count")),
                       label = es.addAttribute(cstr("label"));
    const unsigned int parent = es.addRelationship(cstr("parent")),
                       friendOf = es.addRelationship(cstr("friend"));
    es.setValue(height, 1ull, 1.75);
    es.setValue(count, 1ull, 3LL);
    es.setValue(label, 1ull, cvar("one"));
    // The results are keyed by name, so a row whose attribute has none is left out: four values
    // are set and three come back. The relation with id 77 below drops out in the same way.
    es.setValue(99u, 1ull, 5LL); // no attribute has id 99
    es.addRelation(parent, 1, 2, 1.0);
    es.addRelation(parent, 1, 3, 2.0);
    es.addRelation(friendOf, 1, 4, 1.0);
    es.addRelation(friendOf, 5, 1, 1.0);
    es.addRelation(77, 1, 6, 1.0); // nor a relationship 77

    const cvar attributes = es.getEntryAttributes(1);
    ASSERT_TRUE(attributes.isMap());
    EXPECT_EQ(attributes.asMap().size(), 3u);
    EXPECT_EQ(attributes.at(cstr("height")), cvar(1.75));
    EXPECT_EQ(attributes.at(cstr("count")), cvar(3));
    EXPECT_EQ(attributes.at(cstr("label")), cvar("one"));

    const cvar from = es.getEntryRelationsFrom(1);
    ASSERT_TRUE(from.isMap());
    EXPECT_EQ(from.asMap().size(), 2u);
    // The targets are listed by weight, 2 with 1.0 before 3 with 2.0.
    EXPECT_EQ(from.at(cstr("parent")), (cvar{cvar(2), cvar(3)}));
    EXPECT_EQ(from.at(cstr("friend")), (cvar{cvar(4)}));
    const cvar to = es.getEntryRelationsTo(1);
    ASSERT_TRUE(to.isMap());
    EXPECT_EQ(to.asMap().size(), 1u);
    EXPECT_EQ(to.at(cstr("friend")), (cvar{cvar(5)}));
}

TEST_F(EntityStoreTest, DeletionsCascade) {
    CES es(cstr(path()), true);
    const unsigned int r = es.addRelationship(cstr("r")), s = es.addRelationship(cstr("s"));
    const unsigned int a = es.addAttribute(cstr("a")), b = es.addAttribute(cstr("b"));
    // Entry 1 is the source of one relation and the target of another, and it has a value of each
    // kind. The relation under `s` and the value under `b` do not touch it and have to survive its
    // deletion.
    es.addRelation(r, 1, 2, 1.0);
    es.addRelation(r, 3, 1, 1.0);
    es.addRelation(s, 2, 3, 1.0);
    es.setValue(a, 1ull, 1.0);
    es.setValue(a, 1ull, 1LL);
    es.setValue(a, 1ull, cvar("x"));
    es.setValue(b, 2ull, 2LL);

    es.deleteEntry(1);
    EXPECT_TRUE(es.getEntryAttributes(1).isNull());
    EXPECT_TRUE(es.getEntryRelationsFrom(1).isNull());
    EXPECT_TRUE(es.getEntryRelationsTo(1).isNull());
    // The relation from 3 went as well, because its target was deleted.
    EXPECT_EQ(es.getRelationsFrom(r, 3), Entries{});
    EXPECT_TRUE(es.hasRelation(s, 2, 3));
    EXPECT_EQ(es.getValueInt(b, 2), 2);
    es.deleteEntry(12345); // never handed out: nothing to remove

    // A relationship id without a row of its own is not deleted, nor are its relations.
    es.addRelation(50, 8, 9, 1.0);
    es.deleteRelationship(50);
    EXPECT_TRUE(es.hasRelation(50, 8, 9));
    es.deleteRelationship(s);
    EXPECT_FALSE(es.hasRelation(s, 2, 3));
    // The name is gone together with the relations, and its lookup gives 0 as for a name never
    // added.
    EXPECT_EQ(es.getRelationship(cstr("s")), 0u);
    EXPECT_EQ(es.getRelationships(), CHashSet<cstr>{cstr("r")});

    es.setValue(a, 4ull, 4.0);
    es.setValue(b, 4ull, cvar("keep"));
    // Takes the values of this attribute with it; the value of the same entry under `b` stays.
    es.deleteAttribute(a);
    EXPECT_EQ(errorOf([&] { es.getValueFloat(a, 4); }), "undefined attribute: 1 on entry 4");
    EXPECT_EQ(es.getValueVar(b, 4), cvar("keep"));
    EXPECT_EQ(es.getAttributes(), CHashSet<cstr>{cstr("b")});
    // Ids are not handed out again.
    EXPECT_EQ(es.addAttribute(cstr("a")), 3u);
}

TEST_F(EntityStoreTest, NamesAreLookedUpByText) {
    CES es(cstr(path()), true);
    EXPECT_EQ(es.getRelationship(cstr("none")), 0u);
    EXPECT_TRUE(es.getRelationships().empty());
    EXPECT_TRUE(es.getAttributes().empty());
    // The length 10 covers the NUL and the text after it; built from the bare literal, the name
    // would end after "nul".
    const cstr names[] = {cstr("a"), cstr("b"), cstr(""), cstr(std::string("nul\0inside", 10)),
                          cstr("ünïcode")};
    unsigned int id = 0;
    for (const cstr& name : names)
        EXPECT_EQ(es.addRelationship(name), ++id);
    // The lookup runs only after all names are in, so a name that displaced an earlier one would
    // show up.
    id = 0;
    for (const cstr& name : names)
        EXPECT_EQ(es.getRelationship(name), ++id);
    EXPECT_EQ(es.getRelationships().size(), 5u);
    // Relationships and attributes have separate names: "a" was added only as a relationship.
    EXPECT_EQ(es.getAttribute(cstr("a")), 0u);
}

TEST_F(EntityStoreTest, ShutDownStoreRefusesWorkAndReopensWithItsData) {
    {
        CES es(cstr(path()), true);
        es.addRelation(es.addRelationship(cstr("r")), 1, 2, 0.5);
        es.setValue(es.addAttribute(cstr("a")), 1ull, cvar{cvar(1), cvar("two")});
        es.shutdown();
        EXPECT_EQ(errorOf([&] { es.addEntry(); }), "entry store is shut down");
        EXPECT_EQ(errorOf([&] { es.getRelationsFrom(1, 1); }), "entry store is shut down");
        EXPECT_EQ(errorOf([&] { es.compact(); }), "entry store is shut down");
        // A second shutdown is allowed and does nothing more, and the destructor that follows
        // finds the store already closed.
        es.shutdown();
    }
    CES es(cstr(path()), false);
    EXPECT_EQ(es.getRelationsFrom(1, 1), (Entries{2}));
    EXPECT_EQ(es.getValueVar(1, 1), (cvar{cvar(1), cvar("two")}));
    // The name is found in the reopened table and keeps its id, while the new attribute continues
    // after the 1 already used.
    EXPECT_EQ(es.addRelationship(cstr("r")), 1u);
    EXPECT_EQ(es.addAttribute(cstr("b")), 2u);
}

TEST_F(EntityStoreTest, FailedShutdownInTheDestructorIsReportedOnce) {
    auto es = std::make_unique<CES>(cstr(path()), true);
    es->setValue(es->addAttribute(cstr("a")), 1ull, 1.0);
    // The tables cannot be saved once their directories are gone.
    fs::remove_all(path());
    ::testing::internal::CaptureStderr();
    // The destructor has to swallow the failure and report it on stderr, since an exception that
    // leaves a destructor normally ends the process.
    EXPECT_NO_THROW(es.reset());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    size_t reports = 0;
    // Steps on from each hit to count every report; the last check then makes sure that nothing
    // was printed before the first one.
    for (size_t at = errors.find("entry store shutdown failed: "); at != std::string::npos;
         at = errors.find("entry store shutdown failed: ", at + 1))
        ++reports;
    EXPECT_EQ(reports, 1u) << errors;
    EXPECT_EQ(errors.rfind("entry store shutdown failed: ", 0), 0u) << errors;
}

TEST_F(EntityStoreTest, FailedCompactionLeavesTheStoreShutDown) {
    {
        CES es(cstr(path()), true);
        es.addRelation(es.addRelationship(cstr("r")), 1, 2, 1.0);
        // Something in the way of the copy of the second table.
        fs::create_directory(path() + "/TRelation.compact.table64");
        // The compaction writes its copies under names with ".compact" and does not overwrite
        // something that is already there.
        EXPECT_EQ(errorOf([&] { es.compact(); }),
                  "table path exists: " + path() + "/TRelation.compact.table64");
        // After the failure the store refuses all further work, so nobody goes on with a
        // half-finished compaction; the data is reached again by reopening.
        EXPECT_EQ(errorOf([&] { es.getRelationsFrom(1, 1); }), "entry store is shut down");
        EXPECT_EQ(errorOf([&] { es.compact(); }), "entry store is shut down");
    }
    // The obstacle was made by the test, so the test removes it before opening the store again.
    fs::remove(path() + "/TRelation.compact.table64");
    CES es(cstr(path()), false);
    EXPECT_EQ(es.getRelationsFrom(1, 1), (Entries{2}));
    EXPECT_EQ(es.getRelationship(cstr("r")), 1u);
}

// A store with rows of every table, some of them deleted, as a compaction finds it.
void fill(CES& es) {
    const unsigned int r = es.addRelationship(cstr("r")), gone = es.addRelationship(cstr("gone"));
    const unsigned int a = es.addAttribute(cstr("a")), b = es.addAttribute(cstr("b"));
    for (unsigned long long e = 1; e <= 30; ++e) {
        // Odd entries go to `r` and even ones to `gone`, each pointing to the next entry, so
        // targets reach up to 31. The remainder by 7 repeats weights and breaks up the order of
        // the ids.
        es.addRelation(e % 2 ? r : gone, e, e + 1, double(e % 7));
        es.setValue(a, e, double(e) / 4);
        es.setValue(a, e, (long long)(e % 5));
        es.setValue(b, e, cvar("v" + std::to_string(e % 3)));
    }
    // Takes the 15 relations of the even entries. The loop below then deletes entries 1, 4, 7 and
    // so on up to 28. Under `r` this leaves only the relations from 5, 11, 17, 23 and 29.
    es.deleteRelationship(gone);
    for (unsigned long long e = 1; e <= 30; e += 3)
        es.deleteEntry(e);
}

// What the queries of a filled store answer, as text.
std::string snapshot(CES& es) {
    std::string text;
    for (const cstr& name : {cstr("r"), cstr("gone"), cstr("a"), cstr("b")})
        text += name + "=" + std::to_string(es.getRelationship(name)) + "/" +
                std::to_string(es.getAttribute(name)) + " ";
    // Runs to 31, the largest target that `fill` stores, and includes the deleted entries, which
    // have to stay empty.
    for (unsigned long long e = 1; e <= 31; ++e) {
        text += es.getEntryAttributes(e).toString() + es.getEntryRelationsFrom(e).toString() +
                es.getEntryRelationsTo(e).toString();
        for (unsigned long long x : es.getRelationsFrom(1, e))
            text += " " + std::to_string(x);
    }
    for (unsigned long long x : sorted(es.getEntriesByAttributeGE(1u, 2.0)))
        text += " f" + std::to_string(x);
    // Not sorted, unlike its neighbours, so for the integers the order of the result has to
    // survive the compaction too.
    for (unsigned long long x : es.getEntriesByAttributeLE(1u, 3LL))
        text += " i" + std::to_string(x);
    for (unsigned long long x : sorted(es.getEntriesByAttributeEQ(2u, cvar("v1"))))
        text += " v" + std::to_string(x);
    return text;
}

TEST_F(EntityStoreTest, CompactionKeepsWhatTheQueriesAnswer) {
    std::string before;
    {
        CES es(cstr(path()), true);
        fill(es);
        // The same text is compared twice: right after the compaction, and once more after closing
        // and reopening.
        before = snapshot(es);
        es.compact();
        EXPECT_EQ(snapshot(es), before);
        // Neither the copies nor the replaced tables may be left lying in the directory.
        for (const auto& entry : fs::directory_iterator(path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".compact"), std::string::npos) << name;
            EXPECT_EQ(name.find(".old"), std::string::npos) << name;
        }
        EXPECT_TRUE(fs::is_directory(path() + "/TRelationship.table32"));
        // The store works on after the compaction.
        es.setValue(1u, 40ull, 100.0);
        EXPECT_EQ(es.getValueFloat(1, 40), 100.0);
    }
    // The value set after the compaction must be on disk as well, which shows that the store went
    // on writing to the tables that are opened now.
    CES es(cstr(path()), false);
    EXPECT_EQ(es.getValueFloat(1, 40), 100.0);
    // Entry 40 would otherwise add " f40" to the text, as its 100.0 lies in the range from 2.0 up.
    es.deleteValueFloat(1, 40);
    EXPECT_EQ(snapshot(es), before);
}

} // namespace
} // namespace vx
