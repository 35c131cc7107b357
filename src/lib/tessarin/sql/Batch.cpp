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

namespace {

// The placeholders of the VALUES tuple of a batch insert: one per listed column, positional.
void batchPlaceholders(SQL::Parser& parser, size_t count) {
    if (!parser.acceptSymbol("(")) {
        if (parser.atEnd() || parser.peekSymbol(";") || parser.peekKeyword("returning")) return;
        sqlError("batch insert VALUES must use placeholders");
    }
    for (size_t k = 0; k < count; ++k) {
        if (k) parser.expectSymbol(",");
        if (parser.acceptSymbol("?")) continue;
        if (!parser.acceptSymbol("$")) sqlError("batch insert VALUES must use placeholders");
        if (parser.current().kind != detail::Token::Number)
            sqlError("expected numbered batch insert placeholder");
        parser.advance();
    }
    parser.expectSymbol(")");
}

// A caller's value moved into a new row, to be given back when the insert fails.
struct MovedValue {
    size_t row;
    size_t element;
    uint64_t column;
};

} // namespace

void SQL::insertRows(const cstr& sql, CVector<cvar>& rows) {
    recoverSchemaChange();
    Parser parser(detail::tokenize(sql), &schema);
    parser.expectKeyword("insert");
    parser.expectKeyword("into");
    const TableInfo info = tableInfo(parser, parser.identifier());
    const std::vector<uint64_t> columns = insertColumns(parser, info);
    if (parser.acceptKeyword("values"))
        batchPlaceholders(parser, columns.size());
    else if (parser.acceptKeyword("default"))
        sqlError("batch insert does not support DEFAULT VALUES");
    const Returning projection = returning(parser, info);
    parser.expectEnd();

    // Text into a text column and anything into a value column is moved rather than copied, unless a
    // later entry of the column list overwrites the column.
    std::vector<bool> movable(columns.size(), false);
    for (size_t k = 0; k < columns.size(); ++k) {
        bool overwritten = false;
        for (size_t later = k + 1; later < columns.size(); ++later)
            overwritten = overwritten || columns[later] == columns[k];
        if (!overwritten) movable[k] = true;
    }
    std::vector<Row> newRows;
    newRows.reserve(rows.size());
    std::vector<MovedValue> moved;
    const auto giveBack = [&] {
        for (const MovedValue& m : moved)
            rows[m.row].deref()[m.element] = std::move(newRows[m.row][m.column + 1]);
    };
    try {
        for (size_t i = 0; i < rows.size(); ++i) {
            cvar& given = rows[i].deref();
            if (!given.isVector()) sqlError("batch insert row " + std::to_string(i) + " is not a vector");
            if (given.size() != columns.size())
                sqlError("batch insert row " + std::to_string(i) + " has " + std::to_string(given.size()) +
                         " values; expected " + std::to_string(columns.size()));
            newRows.push_back(defaultRow(info));
            Row& row = newRows.back();
            for (size_t k = 0; k < columns.size(); ++k) {
                const uint64_t p = columns[k];
                cvar& value = given[k];
                const cstr& type = info.fields[p].type;
                const bool direct =
                    value.deref().isNull() || type == "var" || (type == "str" && value.deref().isString());
                if (direct && movable[k] && value.tag() != cvar::Reference) {
                    row[p + 1] = std::move(value);
                    moved.push_back({i, k, p});
                } else if (direct) {
                    row[p + 1] = value.deref();
                } else {
                    row[p + 1] = toStorage(value, type);
                }
            }
        }
        executeInsert(info, newRows);
    } catch (...) {
        giveBack();
        throw;
    }
    emitReturning(projection, newRows);
}

} // namespace vx::rk
