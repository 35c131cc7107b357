// The SQL engine over a table-store database: scripts of SQL statements run against one database
// directory, result rows delivered to a delegate on the calling thread.
#pragma once

#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx {

// Receives the result rows of the statements run by a CSQL. The row or map belongs to the engine and
// is valid only during the call.
class CSQLDelegate {
public:
    virtual ~CSQLDelegate() = default;
    virtual void row(CVector<cvar>& values) = 0;
    virtual void mappedRow(CHashMap<cstr, cvar>& values) = 0;
};

class CSQL_;

class CSQL {
public:
    // Opens the database directory at `path` (create false) or makes a new one there with an empty
    // schema (create true). The delegate is not owned and may be null.
    CSQL(CSQLDelegate* delegate, const cstr& path, bool create);
    CSQL(const CSQL&) = delete;
    CSQL& operator=(const CSQL&) = delete;
    ~CSQL();

    // Later rows go to mappedRow (column name to value) when true, to row when false.
    void setMapped(bool mapped);
    // Runs a script of statements separated by semicolons.
    void execute(const cstr& sql);
    // The same with `?` or `$n` markers bound to the parameters, each as one literal value.
    void execute(const cstr& sql, const CVector<cvar>& params);
    // Inserts every element of `rows` (a vector of column values) with the one INSERT INTO statement.
    void insert(const cstr& sql, CVector<cvar>& rows);
    // The same with the records of CSV text or of a CSV file; `header` drops the first record.
    void insertCSV(const cstr& sql, const cstr& csv, bool header);
    void insertCSVFile(const cstr& sql, const cstr& path, bool header);

private:
    CSQL_* impl_;
};

} // namespace vx
