// The corpus under tests/sql/corpus runs on the engine and on a PostgreSQL 15 server (started by
// scripts/test, reached through psql); every query must give the same rows, in the same order where the
// query orders them. Queries where the engine rightly differs are listed in differences.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "SQLSupport.h"

namespace vx::test {
namespace {

std::string corpusDir() {
    // TESSARIN_TEST_DATA names tests/data; the corpus is its sibling sql/corpus.
    const char* data = std::getenv("TESSARIN_TEST_DATA");
    std::string tests = data ? data : "tests/data";
    tests = tests.substr(0, tests.rfind('/') == std::string::npos ? 0 : tests.rfind('/'));
    return (tests.empty() ? std::string(".") : tests) + "/sql/corpus";
}

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw CError("cannot read " + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct CorpusTable {
    std::string name;
    std::vector<std::pair<std::string, std::string>> columns;
    std::vector<std::string> rows;
};

std::vector<CorpusTable> readTables() {
    std::vector<CorpusTable> tables;
    for (const std::string& line : linesOf(corpusDir() + "/tables.txt")) {
        if (line.rfind("table ", 0) == 0) {
            CorpusTable t;
            const size_t open = line.find('('), close = line.rfind(')');
            t.name = line.substr(6, open - 7);
            std::stringstream columns(line.substr(open + 1, close - open - 1));
            for (std::string column; std::getline(columns, column, ',');) {
                std::stringstream words(column);
                std::string name, type;
                words >> name >> type;
                t.columns.emplace_back(name, type);
            }
            tables.push_back(std::move(t));
        } else if (line.rfind("row ", 0) == 0) {
            tables.back().rows.push_back(line.substr(4));
        }
    }
    return tables;
}

const char* postgresType(const std::string& code) {
    if (code == "i8") return "bigint";
    if (code == "f8") return "double precision";
    if (code == "str") return "text";
    throw CError("corpus type without a PostgreSQL counterpart: " + code);
}

// A double as PostgreSQL prints it: the shortest exact digits, exponent form below 1e-4 and from 1e15.
std::string postgresFloat(double x) {
    if (x != x) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-Infinity" : "Infinity";
    if (x == 0) return std::signbit(x) ? "-0" : "0";
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific).ptr;
    std::string text(buffer, end);
    const size_t e = text.find('e');
    const int exponent = std::stoi(text.substr(e + 1));
    const bool negative = text[0] == '-';
    std::string digits;
    for (size_t i = negative ? 1 : 0; i < e; ++i)
        if (text[i] != '.') digits += text[i];
    std::string out = negative ? "-" : "";
    if (exponent < -4 || exponent >= 15) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return out + exp;
    }
    if (exponent < 0) return out + "0." + std::string(size_t(-exponent - 1), '0') + digits;
    if (digits.size() <= size_t(exponent) + 1)
        return out + digits + std::string(size_t(exponent) + 1 - digits.size(), '0');
    return out + digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
}

std::string postgresText(const cvar& value) {
    const cvar& v = value.deref();
    switch (v.tag()) {
    case cvar::Null: return "<NULL>";
    case cvar::Bool: return v.b_ ? "t" : "f";
    case cvar::Integer: return std::to_string(v.i_);
    case cvar::Float: return postgresFloat(v.d_);
    case cvar::String: return std::string(static_cast<const cstr&>(v));
    default: return std::string(v.toString());
    }
}

// True when the query orders its result: an ORDER BY outside parentheses.
bool ordersResult(const std::string& query) {
    std::string lower = query;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    int depth = 0;
    for (size_t i = 0; i < lower.size(); ++i) {
        if (lower[i] == '(') ++depth;
        if (lower[i] == ')') --depth;
        if (depth == 0 && lower.compare(i, 9, "order by ") == 0) return true;
    }
    return false;
}

std::string runCommand(const std::string& command) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw CError("cannot run " + command);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) throw CError("command failed: " + command);
    return out;
}

// What psql printed for a script in which an "\\echo @@<n>" line stands before item n: the output
// lines of each of `count` items, and each "ERROR:" line of psql with the script line it names.
struct PsqlOutput {
    std::vector<std::vector<std::string>> items;
    std::vector<std::pair<size_t, std::string>> errors;
};

void runPsql(const TempDir& dir, const char* connection, const std::string& script, size_t count,
             PsqlOutput& result) {
    const std::string errors = dir.file("errors.txt");
    const std::string output = runCommand("psql -X -q -A -t -F '|' -P null='<NULL>' -v ON_ERROR_STOP=0 -d '" +
                                          std::string(connection) + "' -f " + script + " 2>" + errors);
    result.items.assign(count, {});
    std::stringstream in(output);
    int64_t current = -1;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("@@", 0) == 0) {
            current = std::stoll(line.substr(2));
            continue;
        }
        ASSERT_GE(current, 0) << "psql printed before the first item: " << line;
        result.items[size_t(current)].push_back(line);
    }
    for (const std::string& line : linesOf(errors)) {
        const size_t error = line.find(": ERROR:");
        if (error == std::string::npos) continue;
        const size_t colon = line.rfind(':', error - 1);
        result.errors.emplace_back(size_t(std::stoull(line.substr(colon + 1, error - colon - 1))), line);
    }
}

// The corpus files whose names end in `suffix`.
std::vector<std::string> corpusFiles(std::string_view suffix) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpusDir())) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(suffix)) files.push_back(entry.path());
    }
    return files;
}

// The queries of the "*.sql" files in file-name order, comment lines left out.
std::vector<std::string> queriesOf(std::vector<std::string> files) {
    std::sort(files.begin(), files.end());
    std::vector<std::string> queries;
    for (const std::string& file : files)
        for (const std::string& line : linesOf(file))
            if (!line.empty() && line.rfind("--", 0) != 0) queries.push_back(line);
    return queries;
}

// The corpus tables in an engine, each row's literals evaluated first; `indexed` gives every text column
// and every integer column without nulls (numeric indexes hold none) an index.
void fillCorpusTables(EngineFixture& f, const std::vector<CorpusTable>& tables, bool indexed) {
    for (const CorpusTable& t : tables) {
        std::vector<CVector<cvar>> rows;
        for (const std::string& row : t.rows) {
            SQL::ResultSet values = f.nestedRun("VALUES (" + row + ")");
            CVector<cvar> stored;
            for (size_t i = 0; i < t.columns.size(); ++i)
                stored.push_back(rk::toStorage(values.rows[0][i], cstr(t.columns[i].second)));
            rows.push_back(std::move(stored));
        }
        std::vector<std::string> indices;
        for (size_t i = 0; indexed && i < t.columns.size(); ++i) {
            bool nulls = false;
            for (const CVector<cvar>& row : rows)
                nulls = nulls || row[i].deref().isNull();
            if (t.columns[i].second == "str" || (t.columns[i].second == "i8" && !nulls))
                indices.push_back(t.columns[i].first);
        }
        f.addTable(t.name, t.columns, rows, false, indices);
    }
}

TEST(PostgresDifferentialTest, CorpusGivesTheRowsPostgreSQLGives) {
    const char* connection = std::getenv("TESSARIN_POSTGRES");
    ASSERT_NE(connection, nullptr) << "TESSARIN_POSTGRES is not set: scripts/test starts the PostgreSQL 15 "
                                      "server this test compares against";
    const std::vector<CorpusTable> tables = readTables();
    // Every "*.sql" file of the corpus holds queries, every "*differences.txt" file the queries that
    // rightly differ.
    const std::vector<std::string> queries = queriesOf(corpusFiles(".sql"));
    const std::vector<std::string> differenceFiles = corpusFiles("differences.txt");
    std::set<std::string> differing;
    for (const std::string& file : differenceFiles)
        for (const std::string& line : linesOf(file)) {
            const size_t bar = line.find(" ||| ");
            if (!line.empty() && line[0] != '#' && bar != std::string::npos)
                differing.insert(line.substr(0, bar));
        }
    ASSERT_GE(queries.size(), 150u);

    // PostgreSQL: the tables in a schema of their own, then each query after a marker line.
    TempDir dir;
    const std::string script = dir.file("corpus.sql");
    std::map<size_t, size_t> queryOfLine;
    {
        std::ofstream out(script);
        size_t line = 1;
        out << "DROP SCHEMA IF EXISTS corpus CASCADE;\nCREATE SCHEMA corpus;\nSET search_path TO corpus;\n";
        line += 3;
        for (const CorpusTable& t : tables) {
            out << "CREATE TABLE " << t.name << " (";
            for (size_t i = 0; i < t.columns.size(); ++i)
                out << (i ? ", " : "") << t.columns[i].first << " " << postgresType(t.columns[i].second);
            out << ");\n";
            ++line;
            for (const std::string& row : t.rows) {
                out << "INSERT INTO " << t.name << " VALUES (" << row << ");\n";
                ++line;
            }
        }
        for (size_t i = 0; i < queries.size(); ++i) {
            out << "\\echo @@" << i << "\n";
            out << queries[i] << ";\n";
            queryOfLine[line + 1] = i;
            line += 2;
        }
    }
    PsqlOutput psql;
    runPsql(dir, connection, script, queries.size(), psql);
    if (HasFatalFailure()) return;
    std::vector<std::vector<std::string>>& expected = psql.items;
    std::set<size_t> failedOnPostgres;
    for (const auto& [number, line] : psql.errors) {
        ASSERT_TRUE(queryOfLine.count(number)) << line;
        failedOnPostgres.insert(queryOfLine[number]);
        if (!differing.count(queries[queryOfLine[number]]))
            ADD_FAILURE() << "PostgreSQL refused: " << queries[queryOfLine[number]] << "\n" << line;
    }

    // The engine: the same tables filled through the table store.
    EngineFixture f;
    fillCorpusTables(f, tables, false);
    size_t compared = 0;
    for (size_t i = 0; i < queries.size(); ++i) {
        const std::string& query = queries[i];
        f.delegate.rows.clear();
        std::vector<std::string> actual;
        try {
            f.engine->executeScript(cstr(query));
        } catch (const std::exception& error) {
            if (!differing.count(query)) ADD_FAILURE() << "engine refused: " << query << "\n" << error.what();
            continue;
        }
        for (const CVector<cvar>& row : f.delegate.rows) {
            std::string text;
            for (size_t j = 0; j < row.size(); ++j)
                text += (j ? "|" : "") + postgresText(row[j]);
            actual.push_back(text);
        }
        if (differing.count(query) || failedOnPostgres.count(i)) continue;
        std::vector<std::string> wanted = expected[i];
        if (!ordersResult(query)) {
            std::sort(actual.begin(), actual.end());
            std::sort(wanted.begin(), wanted.end());
        }
        EXPECT_EQ(actual, wanted) << query;
        ++compared;
    }
    EXPECT_GE(compared, 150u);
}

// The whole corpus over tables with an index on every integer and text column, read through the indexes
// and with index access off: the same rows in the same order, and the same failures.
TEST(PostgresDifferentialTest, CorpusGivesTheSameRowsWithoutIndexAccess) {
    const std::vector<CorpusTable> tables = readTables();
    const std::vector<std::string> queries = queriesOf(corpusFiles(".sql"));
    ASSERT_GE(queries.size(), 150u);
    EngineFixture indexed, scanned;
    fillCorpusTables(indexed, tables, true);
    fillCorpusTables(scanned, tables, true);
    indexed.engine->indexAccess = true;
    scanned.engine->indexAccess = false;
    size_t probed = 0;
    for (const std::string& query : queries) {
        const uint64_t before = indexed.engine->indexLookups;
        EXPECT_EQ(indexed.rowsOrFailure(query), scanned.rowsOrFailure(query)) << query;
        if (indexed.engine->indexLookups > before) ++probed;
    }
    EXPECT_EQ(scanned.engine->indexLookups, 0u);
    // The corpus has filters and joins on its columns throughout.
    EXPECT_GE(probed, 50u);
}

// The whole corpus planned with its derived tables, WITH bodies and parenthesised branches run by the
// plan: run again through the kept plans, and planned afresh on an engine that keeps none, the same rows
// in the same order and the same failures; no planning runs a sub-select.
TEST(PostgresDifferentialTest, CorpusGivesTheSameRowsThroughKeptPlansWithSubselectsRunByThePlan) {
    const std::vector<CorpusTable> tables = readTables();
    const std::vector<std::string> queries = queriesOf(corpusFiles(".sql"));
    ASSERT_GE(queries.size(), 150u);
    EngineFixture kept, fresh;
    fillCorpusTables(kept, tables, true);
    fillCorpusTables(fresh, tables, true);
    fresh.engine->keepPlans = false;
    const uint64_t keptRuns = kept.engine->nestedRuns, freshRuns = fresh.engine->nestedRuns;
    for (const std::string& query : queries) {
        const std::string first = kept.rowsOrFailure(query);
        EXPECT_EQ(first, fresh.rowsOrFailure(query)) << query;
        EXPECT_EQ(kept.rowsOrFailure(query), first) << query;
    }
    EXPECT_GT(kept.engine->preparedRuns, 100u);
    EXPECT_EQ(kept.engine->nestedRuns, keptRuns);
    EXPECT_EQ(fresh.engine->nestedRuns, freshRuns);
}

// A query whose number and string literals are bound parameters instead: the same tokens reach the
// statement, so the same outcome. `shifted` gives other values of the same kinds.
struct BoundQuery {
    std::string text;
    CVector<cvar> params;
};

BoundQuery boundForm(const std::string& query, bool shifted) {
    std::vector<rk::detail::TokenSpan> spans;
    const std::vector<Token> tokens = rk::detail::tokenize(cstr(query), &spans);
    BoundQuery bound;
    size_t copied = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        cvar value;
        if (t.kind == Token::String) {
            value = cvar(cstr(t.text + (shifted ? "x" : "")));
        } else if (t.kind == Token::Number && t.text.find_first_of(".eE") == std::string::npos) {
            int64_t n = 0;
            const auto [end, error] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), n);
            if (error != std::errc() || end != t.text.data() + t.text.size() || n == INT64_MAX) continue;
            value = cvar(shifted ? n + 1 : n);
        } else if (t.kind == Token::Number) {
            const double d = std::strtod(t.text.c_str(), nullptr);
            if (!std::isfinite(d)) continue;
            value = cvar(shifted ? d + 0.5 : d);
        } else {
            continue;
        }
        bound.text += query.substr(copied, spans[i].begin - copied) + "?";
        copied = spans[i].end;
        bound.params.push_back(value);
    }
    bound.text += query.substr(copied);
    return bound;
}

// The whole corpus through kept plans: each query bound with other values first (which keeps its plan
// where the plan holds no bound value), then with its own, and its literal text twice; every outcome is
// the one of an engine that plans every statement anew, rows, order and failures alike.
TEST(PostgresDifferentialTest, CorpusGivesTheSameRowsThroughKeptPlans) {
    const std::vector<CorpusTable> tables = readTables();
    const std::vector<std::string> queries = queriesOf(corpusFiles(".sql"));
    ASSERT_GE(queries.size(), 150u);
    EngineFixture kept, fresh;
    fillCorpusTables(kept, tables, true);
    fillCorpusTables(fresh, tables, true);
    fresh.engine->keepPlans = false;
    const auto outcome = [](EngineFixture& f, const std::function<void()>& run) {
        f.delegate.rows.clear();
        try {
            run();
        } catch (const std::exception& error) {
            return "failed: " + std::string(error.what());
        }
        std::string out;
        for (const CVector<cvar>& row : f.delegate.rows) {
            out += ";";
            for (const cvar& value : row)
                out += "|" + postgresText(value);
        }
        return out;
    };
    const auto script = [](EngineFixture& f, const std::string& text) {
        return [&f, text] { f.engine->executeScript(cstr(text)); };
    };
    const auto bound = [](EngineFixture& f, const BoundQuery& q) {
        return [&f, q] { f.engine->executeBound(cstr(q.text), q.params); };
    };
    size_t boundReuses = 0;
    for (const std::string& query : queries) {
        const std::string wanted = outcome(fresh, script(fresh, query));
        const BoundQuery own = boundForm(query, false);
        if (!own.params.empty()) {
            outcome(kept, bound(kept, boundForm(query, true)));
            const uint64_t before = kept.engine->preparedRuns;
            EXPECT_EQ(outcome(kept, bound(kept, own)), wanted) << own.text;
            if (kept.engine->preparedRuns > before) ++boundReuses;
        }
        EXPECT_EQ(outcome(kept, script(kept, query)), wanted) << query;
        EXPECT_EQ(outcome(kept, script(kept, query)), wanted) << query;
    }
    EXPECT_EQ(fresh.engine->preparedRuns, 0u);
    // Most queries read their literals as plain values.
    EXPECT_GE(boundReuses, 400u);
    EXPECT_GE(kept.engine->preparedRuns, boundReuses + 800u);
}

// ---- statement scripts ----
// Every "*.script" file of the corpus holds cases: a "=== title" line, then one statement per line
// (or "\csv table (columns) | file | header" to load a corpus CSV file). Each case runs on a fresh
// database and a fresh PostgreSQL schema; every statement must give the same rows, or fail with the
// same error class (SQLSTATE) as on PostgreSQL.

struct ScriptCase {
    std::string title;
    std::vector<std::string> statements;
};

std::vector<ScriptCase> readScripts() {
    std::vector<std::string> files = corpusFiles(".script");
    std::sort(files.begin(), files.end());
    std::vector<ScriptCase> cases;
    for (const std::string& file : files)
        for (const std::string& line : linesOf(file)) {
            if (line.empty() || line.rfind("--", 0) == 0) continue;
            if (line.rfind("=== ", 0) == 0) {
                cases.push_back({line.substr(4), {}});
                continue;
            }
            if (cases.empty()) throw CError("statement before the first case in " + file);
            cases.back().statements.push_back(line);
        }
    return cases;
}

// The SQLSTATE class that PostgreSQL gives the failure an engine message describes.
std::string errorClass(const std::string& message) {
    static const std::pair<const char*, const char*> classes[] = {
        {"SQL error: null value in column ", "23502"},
        {"SQL error: duplicate value violates unique constraint", "23505"},
        {"SQL error: unknown table: ", "42P01"},
        {"SQL error: table already exists: ", "42P07"},
        {"SQL error: unknown column", "42703"},
        {"SQL error: duplicate column: ", "42701"},
        {"SQL error: duplicate column in key: ", "42701"},
        {"SQL error: multiple primary keys for table: ", "42P16"},
        {"SQL error: number is outside the column range", "22003"},
        {"SQL error: number is outside the integer range", "22003"},
        {"SQL error: number is outside the range of a ", "22003"},
        {"SQL error: LIMIT cannot be negative", "2201W"},
        {"SQL error: integer out of range", "22003"},
        {"SQL error: division by zero", "22012"},
        {"SQL error: cannot convert string to integer", "22P02"},
        {"SQL error: cannot convert string to floating point", "22P02"},
        {"SQL error: batch insert row ", "22P04"},
        {"SQL error: unterminated CSV quote", "22P04"},
    };
    for (const auto& [prefix, code] : classes)
        if (message.rfind(prefix, 0) == 0) return code;
    return "unclassified: " + message;
}

// The parts of a "\csv table (columns) | file | header" line.
struct CsvLoad {
    std::string target;
    std::string file;
    bool header = false;
    size_t columns = 0;
};

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool csvLoad(const std::string& statement, CsvLoad& load) {
    if (statement.rfind("\\csv ", 0) != 0) return false;
    const size_t bar = statement.find('|', 5), second = statement.find('|', bar + 1);
    load.target = trimmed(statement.substr(5, bar - 5));
    load.file = corpusDir() + "/" + trimmed(statement.substr(bar + 1, second - bar - 1));
    load.header = second != std::string::npos && trimmed(statement.substr(second + 1)) == "header";
    const size_t open = load.target.find('(');
    load.columns =
        open == std::string::npos ? 0 : size_t(std::count(load.target.begin(), load.target.end(), ',')) + 1;
    return true;
}

TEST(PostgresDifferentialTest, StatementScriptsGiveWhatPostgreSQLGives) {
    const char* connection = std::getenv("TESSARIN_POSTGRES");
    ASSERT_NE(connection, nullptr) << "TESSARIN_POSTGRES is not set: scripts/test starts the PostgreSQL 15 "
                                      "server this test compares against";
    const std::vector<ScriptCase> cases = readScripts();
    ASSERT_GE(cases.size(), 10u);

    TempDir dir;
    const std::string script = dir.file("scripts.sql");
    // Statement number of every script line that runs a statement.
    std::map<size_t, size_t> statementOfLine;
    std::vector<std::string> statements;
    {
        std::ofstream out(script);
        size_t line = 1;
        out << "\\set VERBOSITY sqlstate\n";
        ++line;
        for (const ScriptCase& c : cases) {
            out << "DROP SCHEMA IF EXISTS script CASCADE;\nCREATE SCHEMA script;\nSET search_path TO "
                   "script;\n";
            line += 3;
            for (const std::string& statement : c.statements) {
                out << "\\echo @@" << statements.size() << "\n";
                CsvLoad load;
                if (csvLoad(statement, load))
                    out << "\\copy " << load.target << " FROM '" << load.file << "' WITH (FORMAT csv"
                        << (load.header ? ", HEADER true" : "") << ")\n";
                else
                    out << statement << ";\n";
                statementOfLine[line + 1] = statements.size();
                statements.push_back(statement);
                line += 2;
            }
        }
    }
    PsqlOutput psql;
    runPsql(dir, connection, script, statements.size(), psql);
    if (HasFatalFailure()) return;
    std::vector<std::vector<std::string>>& expected = psql.items;
    for (const auto& [number, line] : psql.errors) {
        ASSERT_TRUE(statementOfLine.count(number)) << line;
        expected[statementOfLine[number]] = {"ERROR " + trimmed(line.substr(line.find(": ERROR:") + 8))};
    }

    // Once through index probes, once with every UNIQUE check and FROM source scanning.
    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "index access" : "scans only");
        size_t index = 0;
        for (const ScriptCase& c : cases) {
            SCOPED_TRACE(c.title);
            EngineFixture f;
            f.engine->indexAccess = indexed;
            for (const std::string& statement : c.statements) {
                const size_t i = index++;
                f.delegate.rows.clear();
                std::vector<std::string> actual;
                try {
                    CsvLoad load;
                    if (csvLoad(statement, load)) {
                        // The placeholders of the listed columns, or of every column of the table.
                        size_t count = load.columns;
                        if (!count) {
                            Parser parser = f.parserOf("");
                            count = f.engine->tableInfo(parser, cstr(load.target)).fields.size();
                        }
                        std::string sql = "INSERT INTO " + load.target + " VALUES (";
                        for (size_t k = 0; k < count; ++k)
                            sql += k ? ", ?" : "?";
                        sql += ")";
                        f.engine->insertCSVFile(cstr(sql), cstr(load.file), load.header);
                    } else {
                        f.engine->executeScript(cstr(statement));
                    }
                    for (const CVector<cvar>& row : f.delegate.rows) {
                        std::string text;
                        for (size_t j = 0; j < row.size(); ++j)
                            text += (j ? "|" : "") + postgresText(row[j]);
                        actual.push_back(text);
                    }
                } catch (const std::exception& error) {
                    actual = {"ERROR " + errorClass(error.what())};
                }
                std::vector<std::string> wanted = expected[i];
                if (!ordersResult(statement)) {
                    std::sort(actual.begin(), actual.end());
                    std::sort(wanted.begin(), wanted.end());
                }
                EXPECT_EQ(actual, wanted) << statement;
            }
        }
    }
}

} // namespace
} // namespace vx::test
