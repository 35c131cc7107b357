// pg_roundtrip: a PostgreSQL round trip with the client CDB: a table made from a value schema in a
// schema of its own, rows inserted as value maps, a query with a parameter, an update in a
// transaction, and the table dropped again.
//
//   build/release/examples/pg_roundtrip "host=127.0.0.1 port=5432 user=postgres dbname=postgres"
#include <unistd.h>

#include <iostream>
#include <string>
#include <utility>

#include "vx/CDB.h"
#include "vx/CError.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: pg_roundtrip connection\n";
        return 2;
    }
    try {
        vx::CDB db(argv[1]);
        // A schema of this process's own, so that runs side by side do not meet.
        const std::string schema = "roundtrip_" + std::to_string(getpid());
        db.execute(vx::cstr("CREATE SCHEMA " + schema), {});
        db.createTable(vx::cstr("{schema: \"" + schema +
                                "\", name: \"planets\", columns: [{name: \"name\", type: \"string\"}, "
                                "{name: \"moons\", type: \"integer\"}, {name: \"facts\", type: \"map\"}]}"));
        const std::string table = schema + ".planets";

        vx::cvar::vector_t rows;
        const char* names[] = {"Mercury", "Earth", "Mars"};
        const int64_t moons[] = {0, 1, 2};
        for (int i = 0; i < 3; ++i) {
            vx::cvar row;
            row["name"] = vx::cvar(names[i]);
            row["moons"] = vx::cvar(moons[i]);
            row["facts"]["order"] = vx::cvar(int64_t(i + 1));
            rows.push_back(row);
        }
        std::cout << "inserted " << db.insert(vx::cstr(table), vx::cvar(std::move(rows))) << "\n";

        db.transaction([&](vx::CDB& t) {
            vx::cvar change, match;
            change["moons"] = vx::cvar(int64_t(3));
            match["name"] = vx::cvar("Mars");
            t.update(vx::cstr(table), change, match);
        });
        db.query(vx::cstr("SELECT name, moons, facts FROM " + table + " WHERE moons >= $1 ORDER BY moons"),
                 {vx::cvar(int64_t(1))}, [](const vx::CVector<vx::cvar>& row) {
                     std::cout << row << "\n";
                     return true;
                 });
        db.execute(vx::cstr("DROP SCHEMA " + schema + " CASCADE"), {});
        return 0;
    } catch (const vx::CError& e) {
        std::cerr << "pg_roundtrip: " << e.what() << "\n";
        return 1;
    }
}
