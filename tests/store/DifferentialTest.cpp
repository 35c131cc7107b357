// A seeded random run of inserts, replacements, erasures, commits, rollbacks, saves, reopens and
// evictions under a 1 MiB memory limit, checked after every step against a plain map.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "store/StoreSupport.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using Row = CVector<cvar>;

template <class K> void runDifferential(uint32_t seed) {
    test::TempDir dir;
    const std::string path = fs::absolute(dir.path()).string() + "/db";
    auto db = std::make_unique<CDatabase_>(cstr(path), true);
    db->setMemoryLimit(1);
    CTable_<K>* table = db->createTable_<K>(cstr("t"));
    auto changes = std::make_unique<CTableData_<K>>(table);
    std::map<uint64_t, Row> model;
    uint64_t nextId = 1;
    std::mt19937 random(seed);
    auto pick = [&](uint64_t n) { return uint64_t(random() % n); };
    auto makeRow = [&] {
        Row r{cvar(0)};
        const uint64_t fields = 1 + pick(4);
        for (uint64_t i = 0; i < fields; ++i)
            r.push_back(pick(3) == 0 ? cvar(cstr(pick(3000), char('a' + pick(26))))
                                     : cvar(int64_t(pick(100000))));
        return r;
    };
    auto anyLive = [&]() -> uint64_t {
        if (model.empty()) return 0;
        auto it = model.begin();
        std::advance(it, pick(model.size()));
        return it->first;
    };
    std::map<uint64_t, uint64_t> replaced; // stored row -> pending row number, this change set
    std::vector<Row> pendingRows;
    std::map<uint64_t, bool> erased;
    for (int step = 0; step < 1500; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const uint64_t action = pick(100);
        if (action < 45) {
            pendingRows.push_back(makeRow());
            changes->insert_(pendingRows.back());
        } else if (action < 55 && !model.empty()) {
            const uint64_t id = anyLive();
            if (erased.count(id) || replaced.count(id)) continue;
            replaced[id] = pendingRows.size();
            changes->update_(K(id), K(pendingRows.size()));
            pendingRows.push_back(makeRow());
            changes->insert_(pendingRows.back());
        } else if (action < 62 && !model.empty()) {
            const uint64_t id = anyLive();
            if (replaced.count(id)) continue;
            erased[id] = true;
            changes->erase_(K(id));
        } else if (action < 80) {
            const K first = test::commit(*changes);
            ASSERT_EQ(first, K(nextId));
            for (auto& [id, j] : replaced)
                model.erase(id);
            for (auto& [id, yes] : erased)
                model.erase(id);
            for (uint64_t j = 0; j < pendingRows.size(); ++j)
                model[first + j] = pendingRows[j];
            nextId += pendingRows.size();
            pendingRows.clear();
            replaced.clear();
            erased.clear();
        } else if (action < 85) {
            changes->writeLock_();
            const K first = changes->getCommitRowId_();
            changes->rollback_(first);
            changes->clear_();
            changes->writeUnlock_();
            nextId += pendingRows.size();
            pendingRows.clear();
            replaced.clear();
            erased.clear();
        } else if (action < 90) {
            std::lock_guard lock(db->mutex_);
            db->save_();
        } else if (action < 95) {
            // Reopen: what was committed is saved by the shutdown; the pending change set is dropped.
            changes.reset();
            db.reset();
            db = std::make_unique<CDatabase_>(cstr(path), false);
            table = db->getTable_<K>(cstr("t"));
            changes = std::make_unique<CTableData_<K>>(table);
            pendingRows.clear();
            replaced.clear();
            erased.clear();
            ASSERT_EQ(db->memoryLimit_, 1048576u);
        } else {
            // A lookup of a random row id, which may run an eviction pass.
            const uint64_t id = 1 + pick(nextId);
            Row r;
            const bool found = changes->get_(CFields::allFields(), K(id), r);
            ASSERT_EQ(found, model.count(id) == 1);
            if (found) {
                ASSERT_EQ(r, model[id]);
            }
        }
        if (action >= 62 && action < 95) {
            ASSERT_EQ(test::scanRows(*changes), model);
            ASSERT_EQ(changes->count_(), model.size());
            ASSERT_EQ(uint64_t(table->nextRowId_.load()), nextId);
        }
    }
}

TEST(DifferentialTest, Rows32) {
    runDifferential<unsigned int>(20240601);
}

TEST(DifferentialTest, Rows64) {
    runDifferential<unsigned long long>(77);
}

} // namespace
} // namespace vx
