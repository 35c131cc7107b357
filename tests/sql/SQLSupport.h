// Test support for the SQL engine: an engine on a fresh database, a recording delegate, and readers
// that tokenize, parse and evaluate one text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sql/SQL.h"
#include "store/CVarTable.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"
#include "vx/CSQL.h"
#include "vx/cvar.h"

namespace vx::test {

// An interval value of `seconds`.
inline cvar interval(int64_t seconds) {
    return rk::makeInterval(seconds);
}

using rk::ParsedExpr;
using rk::SQL;
using rk::ValueExpr;
using rk::detail::Parser;
using rk::detail::Token;

// Keeps copies of every row it is given.
class RecordingDelegate : public CSQLDelegate {
public:
    std::vector<CVector<cvar>> rows;
    std::vector<CHashMap<cstr, cvar>> maps;
    void row(CVector<cvar>& values) override { rows.push_back(values); }
    void mappedRow(CHashMap<cstr, cvar>& values) override { maps.push_back(values); }
};

// Rows as one "a|b" text per row joined by ";", null as "null".
template <class Rows> std::string rowsText(const Rows& rows) {
    std::string out;
    for (const auto& row : rows) {
        if (!out.empty()) out += ";";
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) out += "|";
            const cvar& v = row[i].deref();
            out += v.isNull()     ? std::string("null")
                   : v.isString() ? std::string(static_cast<const cstr&>(v))
                                  : std::string(v.toString());
        }
    }
    return out;
}

// An engine over a new database in a temporary directory.
struct EngineFixture {
    TempDir dir;
    RecordingDelegate delegate;
    std::string dbPath = dir.file("db");
    std::unique_ptr<SQL> engine = std::make_unique<SQL>(&delegate, cstr(dbPath), true);

    Parser parserOf(const std::string& text) {
        return Parser(rk::detail::tokenize(cstr(text)), &engine->schema);
    }
    // The expression of the whole text; the parser must reach its end.
    ParsedExpr expr(const std::string& text) {
        Parser p = parserOf(text);
        ParsedExpr e = engine->parseExpression(p);
        if (!p.atEnd()) throw CError("expression ends before: " + p.current().text);
        return e;
    }
    // The same bound with no row: columns unresolved, subqueries unplanned.
    ValueExpr bound(const std::string& text) { return rk::QueryPlanner::bindWithoutSources(expr(text)); }
    cvar eval(const std::string& text) { return engine->evaluator.evaluate(bound(text), CVector<cvar>()); }

    // Makes a stored table of (name, type code) columns through the schema journal and fills it with
    // the rows through a CVarTable, the way writers lay rows out; `indices` is the schema's index list.
    void addTable(const std::string& name, const std::vector<std::pair<std::string, std::string>>& columns,
                  const std::vector<CVector<cvar>>& rows, bool big = false,
                  const std::vector<std::string>& indices = {}) {
        cvar entry;
        cvar::vector_t fields;
        for (const auto& [column, type] : columns) {
            cvar field;
            field["#"] = cstr(column);
            field["type"] = cstr(type);
            fields.push_back(field);
        }
        entry["fields"] = cvar(fields);
        cvar::vector_t indexList;
        for (const std::string& index : indices)
            indexList.push_back(cvar(cstr(index)));
        entry["indices"] = cvar(indexList);
        entry["big"] = big;
        cvar newSchema = engine->schema;
        newSchema[cstr(name)] = entry;
        engine->changeSchema(newSchema, cstr(name), big, true);
        if (big)
            fill<unsigned long long>(name, rows);
        else
            fill<unsigned int>(name, rows);
    }
    template <class K> void fill(const std::string& name, const std::vector<CVector<cvar>>& rows) {
        std::unique_ptr<CVarTable<K>> table(CVarTable<K>::open(engine->database, engine->schema, cstr(name)));
        for (const CVector<cvar>& values : rows) {
            CVector<cvar> row;
            row.push_back(cvar());
            for (const cvar& v : values)
                row.push_back(v);
            // Rows of an indexed table come with their index entries.
            if (table->indices().empty())
                table->insert_(std::move(row));
            else
                table->insertRow_(row);
        }
        table->commit();
    }
    // The result of the text run as a nested body, its tokens read once.
    SQL::ResultSet nestedRun(const std::string& text) {
        return engine->runNested(rk::detail::tokenize(cstr(text)));
    }
    // The rows a query delivers, as rowsText gives them.
    std::string rowsOf(const std::string& sql) {
        delegate.rows.clear();
        engine->executeScript(cstr(sql));
        return rowsText(delegate.rows);
    }
    // The same, or "failed: " and the error when the query fails.
    std::string rowsOrFailure(const std::string& sql) {
        try {
            return rowsOf(sql);
        } catch (const std::exception& error) {
            return "failed: " + std::string(error.what());
        }
    }
    // The planner's notes of the statement's access paths joined by "; " (none when a kept plan runs
    // it), its rows as rowsOrFailure gives them in `rows`.
    std::string accessPaths(const std::string& sql, std::string& rows) {
        std::vector<std::string> notes;
        engine->planner.accessNotes = &notes;
        rows = rowsOrFailure(sql);
        engine->planner.accessNotes = nullptr;
        std::string paths;
        for (const std::string& note : notes)
            paths += (paths.empty() ? "" : "; ") + note;
        return paths;
    }
};

// A statement with a syntax error after a binding error, and the statement mended, which fails with
// the binding error.
struct SyntaxFirstCase {
    const char* statement;
    const char* syntaxError;
    const char* mended;
    const char* bindingError;
};

// Each statement reports its syntax error, and its mended form the binding error.
template <size_t N> void expectSyntaxErrorsFirst(EngineFixture& f, const SyntaxFirstCase (&cases)[N]) {
    for (const SyntaxFirstCase& c : cases) {
        EXPECT_EQ(f.rowsOrFailure(c.statement), "failed: SQL error: " + std::string(c.syntaxError))
            << c.statement;
        EXPECT_EQ(f.rowsOrFailure(c.mended), "failed: SQL error: " + std::string(c.bindingError)) << c.mended;
    }
}

// The kinds and texts of the tokens of a text, "1:select 3:-1 0:" and so on.
inline std::string tokensOf(const std::string& text) {
    std::string out;
    for (const Token& t : rk::detail::tokenize(cstr(text))) {
        if (!out.empty()) out += " ";
        out += std::to_string(t.kind) + (t.quoted ? "q" : "") + ":" + t.text;
    }
    return out;
}

} // namespace vx::test
