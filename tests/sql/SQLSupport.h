// Test support for the SQL engine: an engine on a fresh database, a recording delegate, and readers
// that tokenize, parse and evaluate one text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sql/SQL.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"
#include "vx/CSQL.h"
#include "vx/cvar.h"

namespace vx::test {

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
    ValueExpr expr(const std::string& text) {
        Parser p = parserOf(text);
        ValueExpr e = engine->parseExpression(p);
        if (!p.atEnd()) throw CError("expression ends before: " + p.current().text);
        return e;
    }
    cvar eval(const std::string& text) { return engine->evaluate(expr(text), CVector<cvar>()); }
};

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
