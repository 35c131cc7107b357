// table_store: a database of the table store through its public headers alone. It creates a table with
// 64-bit row ids from a schema with a unique index and a composite one, commits rows in a few change
// sets, saves (the database's final save), opens the database again and queries it: a lookup through
// the unique index, a range within one group of the composite index and a full scan, each checked against
// what was written. A row that repeats a unique value is refused and leaves the table as it was.
//
//   build/release/examples/table_store [directory]
//
// The database goes into a new directory below the one given (a temporary one by default), removed at
// the end. Exits 0 when every answer is the expected one, 1 otherwise.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "vx/CDatabase.h"
#include "vx/CError.h"
#include "vx/CTableIndex_.h"
#include "vx/CTable_.h"
#include "vx/CVarTable.h"
#include "vx/KXParser.h"

namespace {

using RowId = unsigned long long;
using Table = vx::CVarTable<RowId>;

// Fields from element 1 of a row (element 0 is the row id): id, city, age, name. "id" is unique; the
// composite index "ageCity" orders the ages within each city.
const char* const kSchema = R"({
  people: {
    fields: [{"id", type: "i8", unique: true} {"city", type: "str"} {"age", type: "i4"} {"name", type: "str"}]
    indices: [id [age city]]
  }
})";

const char* const kCities[] = {"Lisbon", "Oslo", "Quito", "Hanoi"};
constexpr int kPeople = 1000;
constexpr int kPerCommit = 250;

struct Person {
    long long id;
    std::string city;
    int age;
    std::string name;
};

Person person(int i) {
    return Person{100000 + 7LL * i, kCities[i % 4], 18 + (i * 37) % 60, "person " + std::to_string(i)};
}

vx::CVector<vx::cvar> rowOf(const Person& p) {
    vx::CVector<vx::cvar> row;
    row.push_back(vx::cvar()); // the row id, given at commit
    row.push_back(vx::cvar(int64_t(p.id)));
    row.push_back(vx::cvar(vx::cstr(p.city)));
    row.push_back(vx::cvar(int64_t(p.age)));
    row.push_back(vx::cvar(vx::cstr(p.name)));
    return row;
}

int failures = 0;

void expect(bool ok, const std::string& what) {
    if (ok) return;
    std::cerr << "table_store: mismatch: " << what << std::endl;
    ++failures;
}

// The handle of a named index, of the type the caller expects; the schema decides the kind.
template <class Handle> Handle& handleOf(Table& table, const vx::cstr& name) {
    Handle* found = nullptr;
    table.withIndex_<Handle::kComposite>(table.index_(name), [&](auto& handle) {
        if constexpr (std::is_same_v<std::remove_reference_t<decltype(handle)>, Handle>) found = &handle;
    });
    if (!found) throw vx::CError("unexpected index kind: " + name);
    return *found;
}

// The group key of the composite index for the one group field: the city.
vx::cuint128 cityGroup(const std::string& city) {
    const vx::cvar value = vx::cvar(vx::cstr(city));
    const vx::cvar* values[] = {&value};
    return Table::groupKey_(values, 1);
}

void create(const std::string& path, const vx::cvar& schema) {
    vx::CDatabase database(vx::cstr(path), true);
    std::unique_ptr<Table> table(Table::create(database, schema, "people"));
    for (int i = 0; i < kPeople; ++i) {
        table->insertRow_(rowOf(person(i)));
        if ((i + 1) % kPerCommit == 0) table->commit();
    }
    expect(table->count_() == kPeople, "rows after the commits");

    // A repeated id fails the commit as a whole: the table keeps what it had.
    table->insertRow_(rowOf(Person{999999, "Oslo", 30, "new"}));
    table->insertRow_(rowOf(Person{person(3).id, "Oslo", 30, "copy"}));
    bool refused = false;
    try {
        table->commit();
    } catch (const vx::CError&) {
        refused = true;
    }
    expect(refused, "a repeated unique value is refused");
    expect(table->count_() == kPeople, "rows after the refused commit");
    table.reset();
    database.shutdown_(); // the final save
}

void query(const std::string& path, const vx::cvar& schema) {
    vx::CDatabase database(vx::cstr(path), false);
    std::unique_ptr<Table> table(Table::open(database, schema, "people"));
    expect(table->count_() == kPeople, "rows after reopening");

    // The unique index: one row per id, none for an id never written or refused.
    auto& byId = handleOf<vx::CTableIndex_<RowId, long long>>(*table, "id");
    const vx::CFields all = vx::CFields::allFields();
    for (int i : {0, 3, 517, kPeople - 1}) {
        const Person p = person(i);
        vx::CVector<vx::cvar> row;
        const bool found = byId.get(all, p.id, row);
        expect(found && row.size() == 5 && int64_t(row[1]) == p.id &&
                   static_cast<const vx::cstr&>(row[2]) == p.city && int64_t(row[3]) == p.age &&
                   static_cast<const vx::cstr&>(row[4]) == p.name,
               "lookup of id " + std::to_string(p.id));
    }
    expect(!byId.has(999999), "the refused row's id is not indexed");
    expect(!byId.has(100001), "an id never written");

    // The composite index: the people of one city aged 30 to 45, in ascending age, as the rows give it.
    std::multimap<int, long long> expected;
    for (int i = 0; i < kPeople; ++i) {
        const Person p = person(i);
        if (p.city == "Quito" && p.age >= 30 && p.age <= 45) expected.emplace(p.age, p.id);
    }
    auto& byAgeCity = handleOf<vx::CTableIndex_<RowId, vx::CMultiIndexValue_<int>>>(*table, "ageCity");
    std::vector<std::pair<int, long long>> seen;
    byAgeCity.query(all, cityGroup("Quito"), 30, 45, [&](RowId, vx::CVector<vx::cvar>& row) {
        expect(static_cast<const vx::cstr&>(row[2]) == "Quito", "a row of another city in the group");
        seen.emplace_back(int(int64_t(row[3])), int64_t(row[1]));
        return true;
    });
    expect(seen.size() == expected.size(), "rows of the composite range");
    int lastAge = 0;
    std::set<long long> seenIds;
    for (const auto& [age, id] : seen) {
        expect(age >= lastAge, "ascending ages in the composite range");
        lastAge = age;
        seenIds.insert(id);
    }
    std::set<long long> expectedIds;
    for (const auto& [age, id] : expected)
        expectedIds.insert(id);
    expect(seenIds == expectedIds, "the ids of the composite range");

    // A full scan in row-id order: every person once, in the order written.
    int next = 0;
    table->rowQuery_([&](vx::CVector<vx::cvar>& row) {
        expect(next < kPeople && int64_t(row[1]) == person(next).id, "scan row " + std::to_string(next));
        ++next;
        return true;
    });
    expect(next == kPeople, "rows of the scan");
    std::cout << "table_store: " << next << " rows, " << seen.size() << " in Quito aged 30 to 45"
              << std::endl;
}

} // namespace

int main(int argc, char** argv) {
    std::string base = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    std::string directory = base + "/table_store.XXXXXX";
    if (!::mkdtemp(directory.data())) {
        std::cerr << "table_store: cannot make a directory below " << base << std::endl;
        return 1;
    }
    int status = 0;
    try {
        const vx::cvar schema = vx::KVONParser().parse(kSchema, false);
        const std::string path = directory + "/people.db";
        create(path, schema);
        query(path, schema);
        status = failures == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "table_store: " << e.what() << std::endl;
        status = 1;
    }
    std::filesystem::remove_all(directory);
    if (status == 0) std::cout << "table_store: every answer as expected" << std::endl;
    return status;
}
