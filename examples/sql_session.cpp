// sql_session: an SQL session over a new table-store database. It creates two tables, inserts rows,
// joins them with GROUP BY, and runs a query with a bound parameter; every result row is printed as
// the delegate receives it.
//
//   build/release/examples/sql_session [directory]
//
// The database goes into a new directory below the one given (a temporary one by default), removed at
// the end.
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "vx/CError.h"
#include "vx/CSQL.h"

namespace {

// Prints each result row as "[value value ...]".
class Printer : public vx::CSQLDelegate {
public:
    void row(vx::CVector<vx::cvar>& values) override { std::cout << values << "\n"; }
    void mappedRow(vx::CHashMap<vx::cstr, vx::cvar>& values) override {
        std::cout << "name=" << values["name"].toString() << "\n";
    }
};

} // namespace

int main(int argc, char** argv) {
    std::string base = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
    std::string directory = base + "/sql_session.XXXXXX";
    if (!mkdtemp(directory.data())) {
        std::cerr << "sql_session: cannot make a directory below " << base << "\n";
        return 1;
    }
    int status = 0;
    try {
        Printer printer;
        vx::CSQL sql(&printer, vx::cstr(directory + "/shop"), true);
        sql.execute("CREATE TABLE customers (id int PRIMARY KEY, name text NOT NULL);"
                    "CREATE TABLE orders (id int PRIMARY KEY, customer int, amount real);"
                    "INSERT INTO customers VALUES (1, 'Ada'), (2, 'Brian'), (3, 'Cleo');"
                    "INSERT INTO orders VALUES (10, 1, 12.5), (11, 2, 3.0), (12, 1, 7.5), (13, 3, 1.0)");
        // Customers with their order count and total, largest total first.
        sql.execute(
            "SELECT c.name, count(*), sum(o.amount) FROM customers c JOIN orders o ON o.customer = c.id "
            "GROUP BY c.name ORDER BY sum(o.amount) DESC");
        // A bound query: the parameter is one literal value, never SQL text; rows as column maps.
        sql.setMapped(true);
        sql.execute("SELECT name FROM customers WHERE id = ?", {vx::cvar(int64_t(2))});
    } catch (const vx::CError& e) {
        std::cerr << "sql_session: " << e.what() << "\n";
        status = 1;
    }
    std::filesystem::remove_all(directory);
    return status;
}
