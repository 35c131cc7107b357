// Helpers of the database and table object tests: a table-store directory with its "schema.kvon",
// tables created through the store, row maps and callbacks that collect what they see.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ScriptSupport.h"
#include "support/TempDir.h"
#include "vx/CDatabase.h"

namespace vx::test {

// A database directory whose tables exist with the given row-id widths, described by `schema`
// (KVON text written to "schema.kvon").
struct ScriptDatabase {
    TempDir dir;
    std::string path = dir.file("db");

    ScriptDatabase(const std::string& schema, const std::vector<std::pair<std::string, bool>>& tables) {
        {
            CDatabase db(cstr(path), true);
            for (const auto& [name, big] : tables)
                if (big)
                    db.createTable_<unsigned long long>(cstr(name));
                else
                    db.createTable_<unsigned int>(cstr(name));
        }
        writeFile(path + "/schema.kvon", schema);
    }

    cvar open() const { return makeObject("Database_drv", {cvar(cstr(path))}); }
};

// A row map from (name, value) pairs.
inline cvar rowMap(std::initializer_list<std::pair<const char*, cvar>> entries) {
    cvar::map_t map;
    for (const auto& [name, value] : entries)
        map.insert_or_assign(cstr(name), value);
    return cvar(std::move(map));
}

// A callback that records the text of one field of every row map it is given (or "none"), answering
// `answer(call number)`; by default it answers none and so never stops a walk.
struct Collector {
    std::string field;
    std::function<cvar(size_t)> answer = [](size_t) { return cvar::none(); };
    std::vector<std::string> seen;

    explicit Collector(std::string f) : field(std::move(f)) {}

    cvar callable() {
        return oneArgument([this](const cvar& row) {
            seen.push_back(row.isNone() ? std::string("none") : text(row.at(cstr(field))));
            return answer(seen.size());
        });
    }
    std::string joined() const {
        std::string out;
        for (const std::string& s : seen)
            out += (out.empty() ? "" : " ") + s;
        return out;
    }
};

} // namespace vx::test
