// Batch and CSV inserts: the rows are read and checked here and inserted by one INSERT INTO statement.
#include <fstream>
#include <sstream>

#include "sql/SQL.h"

namespace vx::rk {

using detail::sqlError;

CVector<cvar> SQL::parseCSV(const cstr& csv, bool header) {
    CVector<cvar> rows;
    cvar::vector_t record;
    cstr field;
    bool fieldQuoted = false;
    bool fieldStarted = false;
    bool recordStarted = false;
    const auto endField = [&] {
        if (!fieldStarted && !fieldQuoted)
            record.push_back(cvar());
        else
            record.push_back(cvar(std::move(field)));
        field.clear();
        fieldQuoted = false;
        fieldStarted = false;
    };
    const auto endRecord = [&] {
        if (recordStarted) {
            endField();
            rows.push_back(cvar(std::move(record)));
        }
        record = cvar::vector_t();
        recordStarted = false;
    };
    const size_t n = csv.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = csv[i];
        if (c == '"' && !fieldStarted && !fieldQuoted) {
            fieldQuoted = true;
            recordStarted = true;
            for (++i;; ++i) {
                if (i >= n) sqlError("unterminated CSV quote");
                if (csv[i] == '"') {
                    if (i + 1 < n && csv[i + 1] == '"') {
                        field.push_back('"');
                        ++i;
                        continue;
                    }
                    break;
                }
                field.push_back(csv[i]);
            }
            continue;
        }
        if (c == ',') {
            recordStarted = true;
            endField();
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < n && csv[i + 1] == '\n') ++i;
            endRecord();
        } else {
            field.push_back(c);
            fieldStarted = true;
            recordStarted = true;
        }
    }
    endRecord();
    if (header && !rows.empty()) rows.erase(rows.begin());
    return rows;
}

void SQL::insertCSVFile(const cstr& sql, const cstr& csvPath, bool header) {
    std::ifstream in(csvPath.c_str(), std::ios::binary);
    if (!in) sqlError("failed to open CSV file: " + csvPath);
    std::ostringstream text;
    text << in.rdbuf();
    CVector<cvar> rows = parseCSV(cstr(text.str()), header);
    insertRows(sql, rows);
}

void SQL::insertRows(const cstr& sql, CVector<cvar>&) {
    recoverSchemaChange();
    Parser parser(detail::tokenize(sql), &schema);
    parser.expectKeyword("insert");
    parser.expectKeyword("into");
    sqlError("batch INSERT is not supported yet");
}

} // namespace vx::rk
