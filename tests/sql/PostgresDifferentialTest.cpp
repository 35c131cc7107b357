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

#include <strings.h>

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

// Each row as psql prints it unaligned: the values' texts joined by "|".
std::vector<std::string> postgresRows(const std::vector<CVector<cvar>>& rows) {
    std::vector<std::string> out;
    for (const CVector<cvar>& row : rows) {
        std::string text;
        for (size_t j = 0; j < row.size(); ++j)
            text += (j ? "|" : "") + postgresText(row[j]);
        out.push_back(text);
    }
    return out;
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

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    const size_t last = text.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The answer of a statement that psql reported as an "ERROR:" line: "ERROR " and what follows, the
// SQLSTATE under VERBOSITY sqlstate.
std::vector<std::string> psqlFailure(const std::string& line) {
    return {"ERROR " + trimmed(line.substr(line.find(": ERROR:") + 8))};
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
        try {
            f.engine->executeScript(cstr(query));
        } catch (const std::exception& error) {
            if (!differing.count(query)) ADD_FAILURE() << "engine refused: " << query << "\n" << error.what();
            continue;
        }
        std::vector<std::string> actual = postgresRows(f.delegate.rows);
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
    // Runs once more on the engine with every TRUE and FALSE bound as a Boolean parameter.
    bool bindBooleans = false;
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

// A statement whose TRUE and FALSE (but those of IS [NOT] TRUE) are bound parameters instead.
BoundQuery booleansBound(const std::string& statement) {
    std::vector<rk::detail::TokenSpan> spans;
    const std::vector<Token> tokens = rk::detail::tokenize(cstr(statement), &spans);
    BoundQuery bound;
    size_t copied = 0;
    const auto word = [&](size_t i, const char* text) {
        return tokens[i].kind == Token::Word && strcasecmp(tokens[i].text.c_str(), text) == 0;
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const bool truth = word(i, "true");
        if (!(truth || word(i, "false")) || (i > 0 && (word(i - 1, "is") || word(i - 1, "not")))) continue;
        bound.text += statement.substr(copied, spans[i].begin - copied) + "?";
        copied = spans[i].end;
        bound.params.push_back(cvar(truth));
    }
    bound.text += statement.substr(copied);
    return bound;
}

// Runs the cases on PostgreSQL and on the engine, with index access and with scans only (and those that
// ask for it with their Booleans bound): each statement must give PostgreSQL's rows or fail with its
// error class.
void expectCasesAsPostgres(const std::vector<ScriptCase>& cases) {
    const char* connection = std::getenv("TESSARIN_POSTGRES");
    ASSERT_NE(connection, nullptr) << "TESSARIN_POSTGRES is not set: scripts/test starts the PostgreSQL 15 "
                                      "server this test compares against";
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
    if (testing::Test::HasFatalFailure()) return;
    std::vector<std::vector<std::string>>& expected = psql.items;
    for (const auto& [number, line] : psql.errors) {
        ASSERT_TRUE(statementOfLine.count(number)) << line;
        expected[statementOfLine[number]] = psqlFailure(line);
    }

    // Once through index probes, once with every UNIQUE check and FROM source scanning, then through
    // index probes with bound Booleans.
    const std::pair<bool, bool> passes[] = {{true, false}, {false, false}, {true, true}};
    for (const auto& [indexed, bound] : passes) {
        SCOPED_TRACE(bound ? "bound Booleans" : indexed ? "index access" : "scans only");
        size_t index = 0;
        for (const ScriptCase& c : cases) {
            if (bound && !c.bindBooleans) {
                index += c.statements.size();
                continue;
            }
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
                    } else if (bound) {
                        const BoundQuery q = booleansBound(statement);
                        f.engine->executeBound(cstr(q.text), q.params);
                    } else {
                        f.engine->executeScript(cstr(statement));
                    }
                    actual = postgresRows(f.delegate.rows);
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

// ---- a value beside a column ----
// Every form of comparison of constants of several kinds with a column of each type, on a primary key, a
// unique column and a plain one, in WHERE, the select list, CASE, HAVING, ON, row values, UPDATE and
// DELETE. Constants that PostgreSQL takes as another type than the column's are left out, and there the
// engine keeps its own rule: a number beside a text column, a text as a subquery's value, and a list
// whose other items give a text or a number the list's common type (`smallint_column IN (70000, '70000')`
// takes '70000' as an integer, `real_column IN (0.1, NULL)` takes 0.1 as a real).

struct ColumnTypeCase {
    const char* type;
    // The column's distinct values as SQL literals, without NULL.
    std::vector<const char*> values;
    // Constants compared with the column; quoted ones are left out of the subquery forms.
    std::vector<const char*> constants;
};

const ColumnTypeCase kColumnTypes[] = {
    {"boolean",
     {"TRUE", "FALSE"},
     {"TRUE", "FALSE", "NULL", "'true'", "(1 = 1)", "CAST('false' AS boolean)"}},
    {"smallint", {"2", "-1", "7"}, {"2", "-1", "2.5", "70000", "NULL", "'70000'", "'2'"}},
    {"integer", {"2", "3", "-5"}, {"2", "'2'", "2.5", "2.0", "' 3'", "5000000000", "'2.5'", "NULL"}},
    {"bigint",
     {"2", "9007199254740992", "9007199254740993"},
     {"9007199254740993", "'9007199254740993'", "2", "2.5", "'2'", "NULL"}},
    {"double precision",
     {"9007199254740992", "1.5", "2", "-0.25"},
     {"9007199254740993", "9007199254740992", "1.5", "'1.5'", "2", "'2'", "-0.25", "NULL"}},
    {"real", {"0.1", "0.5", "2"}, {"0.5", "2", "'0.1'", "NULL"}},
    {"text", {"'a'", "'b'", "'B'", "''"}, {"'b'", "'B'", "''", "'b '", "NULL"}},
    {"varchar(10)", {"'a'", "'b'", "'B'"}, {"'b'", "'a'", "NULL"}},
    {"date", {"'2024-01-02'", "'2024-02-29'", "'2023-12-31'"}, {"'2024-01-02'", "'2024-03-01'", "NULL"}},
    {"time", {"'10:00:00'", "'09:30:00'", "'23:59:59'"}, {"'10:00:00'", "'23:59:59'", "NULL"}},
    {"timestamp",
     {"'2024-01-02 10:00:00'", "'2024-01-02 09:00:00'", "'2025-06-30 23:59:59'"},
     {"'2024-01-02 10:00:00'", "'2025-01-01 00:00:00'", "NULL"}},
};

// The statements of one column type: three tables of the same values (a primary key, a unique column
// with a null, a plain column with duplicates and nulls), the forms over each, then changes.
ScriptCase columnTypeCase(const ColumnTypeCase& type) {
    ScriptCase c{std::string("a constant beside a ") + type.type + " column", {}};
    std::vector<std::string>& out = c.statements;
    const std::vector<std::string> tables = {"tk", "tu", "tp"};
    out.push_back(std::string("CREATE TABLE tk (c ") + type.type + " PRIMARY KEY, id int)");
    out.push_back(std::string("CREATE TABLE tu (id int PRIMARY KEY, c ") + type.type + " UNIQUE)");
    out.push_back(std::string("CREATE TABLE tp (id int PRIMARY KEY, c ") + type.type + ")");
    int id = 0;
    for (const char* value : type.values) {
        ++id;
        out.push_back("INSERT INTO tk VALUES (" + std::string(value) + ", " + std::to_string(id) + ")");
        out.push_back("INSERT INTO tu VALUES (" + std::to_string(id) + ", " + value + ")");
        out.push_back("INSERT INTO tp VALUES (" + std::to_string(id) + ", " + value + "), (" +
                      std::to_string(id + 10) + ", " + value + ")");
    }
    out.push_back("INSERT INTO tu VALUES (20, NULL)");
    out.push_back("INSERT INTO tp VALUES (20, NULL), (21, NULL)");
    const size_t n = type.constants.size();
    for (const std::string& t : tables)
        for (size_t i = 0; i < n; ++i) {
            const std::string x = type.constants[i], y = type.constants[(i + 1) % n];
            const bool typed = x[0] != '\'' && x != "NULL";
            const std::string from = "SELECT id FROM " + t + " WHERE ";
            for (const std::string& condition : {"c = " + x,
                                                 x + " = c",
                                                 "c <> " + x,
                                                 "c < " + x,
                                                 x + " <= c",
                                                 "c >= " + x,
                                                 "c IN (" + x + ", " + y + ")",
                                                 "c NOT IN (" + x + ", " + y + ")",
                                                 "c BETWEEN " + x + " AND " + y,
                                                 "c NOT BETWEEN " + y + " AND " + x,
                                                 "c IS DISTINCT FROM " + x,
                                                 "c IS NOT DISTINCT FROM " + x,
                                                 "NOT (c = " + x + ")",
                                                 "(c, id) = (" + x + ", 1)",
                                                 "(c, id) <> (" + x + ", 1)",
                                                 "(c, id) < (" + x + ", 11)",
                                                 "(c, id) IS NOT DISTINCT FROM (" + x + ", 1)",
                                                 "(" + x + ", 1) = (c, id)",
                                                 "(" + x + ", 1) <> (c, id)",
                                                 "(" + x + ", 11) > (c, id)",
                                                 "(1, " + x + ") = (id, c)",
                                                 "(" + x + ", 1) IS NOT DISTINCT FROM (c, id)"})
                out.push_back(from + condition);
            if (typed) {
                for (const std::string& condition :
                     {"c = (SELECT " + x + ")", "c IN (SELECT " + x + ")", "c = ANY (SELECT " + x + ")",
                      "(c, id) IN (SELECT " + x + ", 1)", "(c, id) NOT IN (SELECT " + x + ", 11)",
                      "(c, id) = (SELECT " + x + ", 11)"})
                    out.push_back(from + condition);
                // HAVING with a subquery among the operands converts the others to the key's type.
                for (const std::string& condition :
                     {"c = (SELECT " + x + ")", "c IN ((SELECT " + x + "), " + y + ")",
                      "c NOT IN (" + y + ", (SELECT " + x + "))",
                      "c BETWEEN " + y + " AND (SELECT " + x + ")", "c IN (SELECT " + x + ")",
                      "(SELECT " + x + ") <> c"})
                    out.push_back("SELECT count(*) FROM " + t + " GROUP BY c HAVING " + condition);
            }
            out.push_back("SELECT id, c = " + x + ", " + x + " <> c FROM " + t + " ORDER BY id");
            out.push_back("SELECT id, CASE WHEN c = " + x + " THEN 1 ELSE 0 END, CASE c WHEN " + x +
                          " THEN 'y' ELSE 'n' END FROM " + t + " ORDER BY id");
            out.push_back("SELECT count(*) FROM " + t + " GROUP BY c HAVING c = " + x);
            out.push_back("SELECT a.id, b.id FROM " + t + " AS a JOIN " + t + " AS b ON b.c = " + x +
                          " AND b.id = a.id");
            out.push_back("SELECT a.id, b.id FROM " + t + " AS a JOIN tp AS b ON b.c = a.c AND a.c <> " + x);
        }
    for (const std::string& t : tables) {
        const std::string x = type.constants[0], y = type.constants[1];
        out.push_back("UPDATE " + t + " SET id = id + 100 WHERE c = " + x + " RETURNING id");
        out.push_back("UPDATE " + t + " SET id = id + 100 WHERE (c, id) = (" + y + ", 2) RETURNING id");
        out.push_back("DELETE FROM " + t + " WHERE c IN (" + y + ") RETURNING id");
        out.push_back("DELETE FROM " + t + " WHERE " + x + " = c RETURNING id");
        out.push_back("SELECT id FROM " + t);
    }
    return c;
}

TEST(PostgresDifferentialTest, AConstantBesideAColumnGivesWhatPostgreSQLGivesForEveryTypeAndForm) {
    std::vector<ScriptCase> cases;
    for (const ColumnTypeCase& type : kColumnTypes)
        cases.push_back(columnTypeCase(type));
    // Columns of two types joined: integers beside a double precision column compare as doubles.
    cases.push_back({"columns of two types joined",
                     {"CREATE TABLE jd (id int PRIMARY KEY, f double precision)",
                      "CREATE TABLE jb (id int PRIMARY KEY, k bigint UNIQUE)",
                      "CREATE TABLE jf (id int PRIMARY KEY, flag boolean, s smallint)",
                      "CREATE TABLE jg (id int PRIMARY KEY, flag boolean UNIQUE, r real)",
                      "INSERT INTO jd VALUES (1, 9007199254740992), (2, 1.5), (3, 3), (4, NULL)",
                      "INSERT INTO jb VALUES (1, 9007199254740993), (2, 9007199254740992), (3, 3), (4, 2)",
                      "INSERT INTO jf VALUES (1, TRUE, 2), (2, FALSE, 3), (3, NULL, NULL), (4, TRUE, 3)",
                      "INSERT INTO jg VALUES (1, TRUE, 2), (2, FALSE, 0.5), (3, NULL, 3)",
                      "SELECT a.id, b.id FROM jd AS a JOIN jb AS b ON a.f = b.k",
                      "SELECT a.id, b.id FROM jd AS a JOIN jb AS b ON b.k = a.f",
                      "SELECT a.id, b.id FROM jb AS b JOIN jd AS a ON a.f = b.k",
                      "SELECT a.id, b.id FROM jb AS b JOIN jd AS a ON b.k = a.f",
                      "SELECT a.id, b.id FROM jd AS a JOIN jb AS b ON a.f >= b.k",
                      "SELECT a.id, b.id FROM jd AS a LEFT JOIN jb AS b ON a.f = b.k",
                      "SELECT a.id FROM jd AS a WHERE a.f IN (SELECT k FROM jb)",
                      "SELECT a.id FROM jd AS a WHERE EXISTS (SELECT 1 FROM jb AS b WHERE b.k = a.f)",
                      "SELECT a.id, b.id FROM jf AS a JOIN jg AS b ON a.flag = b.flag",
                      "SELECT a.id, b.id FROM jf AS a JOIN jg AS b ON b.flag = a.flag AND a.flag = TRUE",
                      "SELECT a.id, b.id FROM jf AS a JOIN jg AS b ON a.s = b.r",
                      "SELECT a.id, b.id FROM jf AS a JOIN jd AS b ON a.s = b.f",
                      "SELECT id FROM jf WHERE (flag, s) = (TRUE, 3)",
                      "SELECT id FROM jf WHERE (flag, s) IN (SELECT flag, r FROM jg)",
                      "SELECT id FROM jf WHERE (flag, s) <> (FALSE, 3)",
                      "SELECT id FROM jf WHERE (flag, id) IN (SELECT TRUE, 4)"}});
    expectCasesAsPostgres(cases);
}

// ---- a Boolean derived from a boolean column ----
// The column's 1 or 0 reaches a Boolean through an expression, a subquery, a derived table, a CTE, a
// UNION branch or a group key, and is compared by each form in each place, with the column plain and
// UNIQUE; grouping, DISTINCT and UNION over such values keep one key.

// A value derived from the column `flag` of table f's row under the name `t`.
std::string derivedFlag(int form, const std::string& t) {
    const std::string flag = t + ".flag";
    switch (form) {
    case 0: return "COALESCE(" + flag + ", FALSE)";
    case 1: return "NULLIF(" + flag + ", FALSE)";
    case 2: return "CASE WHEN " + flag + " IS NULL THEN TRUE ELSE " + flag + " END";
    case 3: return "CASE " + flag + " WHEN TRUE THEN FALSE WHEN FALSE THEN TRUE END";
    case 4: return "CAST(" + flag + " AS boolean)";
    case 5: return flag + "::boolean";
    default: return "(SELECT x.flag FROM f AS x WHERE x.id = " + t + ".id)";
    }
}
constexpr int kDerivedFlags = 7;

// A statement over table f where "%" stands for a derived value of its rows.
std::string overTable(std::string text, int form) {
    const std::string value = derivedFlag(form, "f");
    for (size_t at; (at = text.find('%')) != std::string::npos;)
        text.replace(at, 1, value);
    return text;
}

std::vector<ScriptCase> derivedBooleanCases() {
    const char* const tables[][2] = {
        {"CREATE TABLE f (id int PRIMARY KEY, flag boolean, g int)",
         "INSERT INTO f VALUES (1, TRUE, 1), (2, FALSE, 1), (3, NULL, 2), (4, TRUE, 2), (5, FALSE, 3)"},
        {"CREATE TABLE f (id int PRIMARY KEY, flag boolean UNIQUE, g int)",
         "INSERT INTO f VALUES (1, TRUE, 1), (2, FALSE, 1), (3, NULL, 2), (4, NULL, 3)"}};
    const std::vector<std::string> operands = {"TRUE",
                                               "FALSE",
                                               "NULL",
                                               "(1 = 1)",
                                               "(2 < 1)",
                                               "(SELECT TRUE)",
                                               "(SELECT FALSE)",
                                               "CAST('true' AS boolean)",
                                               "(SELECT flag FROM f WHERE id = 2)"};
    std::vector<ScriptCase> cases;
    for (const auto& table : tables) {
        ScriptCase reads{std::string("derived Booleans: ") + table[0], {table[0], table[1]}, true};
        std::vector<std::string>& out = reads.statements;
        for (int form = 0; form < kDerivedFlags; ++form) {
            for (size_t i = 0; i < operands.size(); ++i) {
                const std::string& x = operands[i];
                const std::string& y = operands[(i + 1) % operands.size()];
                for (const std::string& condition :
                     {"% = " + x, x + " = %", "% <> " + x, "% IN (" + x + ", " + y + ")",
                      "% NOT IN (" + x + ", " + y + ")", "% IS DISTINCT FROM " + x,
                      "% IS NOT DISTINCT FROM " + x})
                    out.push_back(overTable("SELECT id FROM f WHERE " + condition, form));
                out.push_back(overTable("SELECT id, % = " + x + ", " + x + " <> %, % IN (" + x + ", " + y +
                                            "), % IS NOT DISTINCT FROM " + x + " FROM f ORDER BY id",
                                        form));
                out.push_back(overTable("SELECT a.id, b.id FROM f AS a JOIN f AS b ON " +
                                            derivedFlag(form, "a") + " = " + x + " AND b.id = a.id",
                                        form));
            }
            // Two derived values of two rows, and one beside a comparison of the other row.
            out.push_back(overTable("SELECT a.id, b.id FROM f AS a JOIN f AS b ON " + derivedFlag(form, "a") +
                                        " = " + derivedFlag(form, "b"),
                                    form));
            out.push_back(overTable("SELECT a.id, b.id FROM f AS a JOIN f AS b ON " + derivedFlag(form, "a") +
                                        " = (b.id > 2)",
                                    form));
            out.push_back(
                overTable("WITH c AS (SELECT id, % AS d FROM f) SELECT id FROM c WHERE d = FALSE", form));
            out.push_back(overTable(
                "SELECT s.id FROM (SELECT id, % AS d FROM f) AS s WHERE s.d IN (TRUE, (SELECT FALSE))",
                form));
            // One key for the column's 0 and FALSE: groups, DISTINCT and UNION.
            out.push_back(overTable("SELECT count(*) FROM (SELECT DISTINCT % AS d FROM f) AS s", form));
            out.push_back(
                overTable("SELECT count(*) FROM (SELECT % AS d FROM f UNION SELECT FALSE) AS s", form));
            out.push_back(
                overTable("SELECT count(*) FROM (SELECT % AS d FROM f INTERSECT SELECT TRUE) AS s", form));
            if (form != kDerivedFlags - 1) {
                out.push_back(overTable("SELECT count(*) FROM f GROUP BY %", form));
                out.push_back(overTable("SELECT count(*) FROM f GROUP BY % HAVING % = FALSE", form));
            }
        }
        // The column itself through a derived table, a CTE, a UNION branch and a group key.
        for (const std::string& x : operands) {
            for (const std::string& query :
                 {"SELECT s.id FROM (SELECT id, flag FROM f) AS s WHERE s.flag = " + x,
                  "WITH c AS (SELECT id, flag AS d FROM f) SELECT id FROM c WHERE d <> " + x,
                  "SELECT u.id FROM (SELECT id, flag FROM f UNION ALL SELECT 9, " + x +
                      ") AS u WHERE u.flag = FALSE",
                  "SELECT u.id FROM (SELECT 9 AS id, " + x +
                      " AS flag UNION ALL SELECT id, flag FROM f) AS u WHERE u.flag IS NOT DISTINCT FROM " +
                      x,
                  "SELECT count(*) FROM f GROUP BY flag HAVING flag = " + x,
                  "SELECT count(*) FROM f GROUP BY flag HAVING flag IN (" + x + ", NULL)",
                  "SELECT g FROM f GROUP BY g, flag HAVING flag IS DISTINCT FROM " + x})
                out.push_back(query);
        }
        cases.push_back(std::move(reads));
        // Changes by each derived value, each on a table of its own.
        for (int form = 0; form < kDerivedFlags; ++form) {
            ScriptCase changes{"derived Boolean changes " + std::to_string(form) + ": " + table[0],
                               {table[0], table[1]},
                               true};
            for (const char* statement :
                 {"UPDATE f SET g = g + 10 WHERE % = FALSE RETURNING id", "SELECT id, g FROM f",
                  "UPDATE f SET g = g + 100 WHERE % IS DISTINCT FROM (SELECT TRUE) RETURNING id",
                  "DELETE FROM f WHERE % NOT IN (FALSE, TRUE) RETURNING id", "SELECT id, g FROM f",
                  "DELETE FROM f WHERE % = (1 = 1) RETURNING id", "SELECT id, g FROM f"})
                changes.statements.push_back(overTable(statement, form));
            cases.push_back(std::move(changes));
        }
    }
    return cases;
}

TEST(PostgresDifferentialTest, ABooleanDerivedFromABooleanColumnGivesWhatPostgreSQLGivesInEveryFormAndPlace) {
    expectCasesAsPostgres(derivedBooleanCases());
}

// ---- what the grouping and clause rules refuse, edge arguments, patterns ----
// Each statement with the engine's answer, its rows or "ERROR " and its message, beside PostgreSQL's,
// its rows or "ERROR " and its SQLSTATE. They differ where the engine's own rules hold: an aggregate
// written in a subquery belongs to that subquery, lead and lag offsets and width_bucket counts are 64-bit
// integers, infinite width_bucket bounds whose quotient is a number are taken, a subquery is a GROUP BY
// key where it is written as the key is, and LIKE fails where its matcher arrives at a trailing escape.

struct EdgeCase {
    std::string statement;
    std::vector<std::string> engine;
    std::vector<std::string> postgres;
};

// PostgreSQL gives the engine's answer; with no rows, both give none.
const std::vector<std::string> same;
// Checked on the engine alone: a text PostgreSQL cannot hold (a byte that is not UTF-8), or a reading
// of the engine's own.
const std::vector<std::string> engineOnly = {"<engine only>"};

const std::vector<EdgeCase>& edgeCases() {
    static const std::vector<std::string> grouping = {"ERROR 42803"}, syntax = {"ERROR 42601"},
                                          noFunction = {"ERROR 42883"}, bucketArgument = {"ERROR 2201G"};
    static const std::string ungrouped = "ERROR selected expression must appear in GROUP BY";
    static const std::string ungroupedJoin = "ERROR selected GROUP BY fields must appear in GROUP BY";
    static const std::string noGroupBy = "ERROR GROUP BY is required when selecting fields with aggregate";
    static const std::string notNumbers = "ERROR width_bucket operand and bounds must be numbers";
    static const std::string endExpected = "ERROR expected end of statement";
    static const std::vector<EdgeCase> cases = {
        // A column of a grouped or aggregate level read inside one of its subqueries, in each place and
        // form, at any depth: refused as the same column written plainly there is.
        {"SELECT g, (SELECT u.x FROM u WHERE u.k = t.id) FROM t GROUP BY g", {ungrouped}, grouping},
        {"SELECT g, (SELECT t.s) FROM t GROUP BY g", {ungrouped}, grouping},
        {"SELECT g, (SELECT max(t.id)) FROM t GROUP BY g", {ungrouped}, {"1|3"}},
        {"SELECT g, EXISTS (SELECT 1 FROM u WHERE u.k = t.id) FROM t GROUP BY g", {ungrouped}, grouping},
        {"SELECT g, 1 IN (SELECT u.k FROM u WHERE u.x = t.id) FROM t GROUP BY g", {ungrouped}, grouping},
        {"SELECT g, 1 + (SELECT t.id) FROM t GROUP BY g", {ungrouped}, grouping},
        {"SELECT g, (SELECT 1 FROM u WHERE u.k = t.id LIMIT 1) IS NULL FROM t GROUP BY g",
         {ungrouped},
         grouping},
        {"SELECT g, (SELECT (SELECT t.id)) FROM t GROUP BY g", {ungrouped}, grouping},
        {"SELECT g, (SELECT x FROM u WHERE k = (SELECT t.id)) FROM t GROUP BY g", {ungrouped}, grouping},
        {"SELECT g, (SELECT count(*) FROM u GROUP BY u.k HAVING u.k = t.id LIMIT 1) FROM t GROUP BY g",
         {ungrouped},
         grouping},
        {"SELECT g, rank() OVER (ORDER BY (SELECT t.s)) FROM t GROUP BY g", {ungrouped}, grouping},
        {"SELECT DISTINCT ON ((SELECT t.s)) g FROM t GROUP BY g", {ungrouped}, grouping},
        {"SELECT t.g, (SELECT t.s) FROM t JOIN u ON u.k = t.id GROUP BY t.g", {ungroupedJoin}, grouping},
        {"SELECT k, (SELECT x) FROM u JOIN (SELECT id AS k FROM t) AS d USING (k) GROUP BY k",
         {ungroupedJoin},
         grouping},
        {"SELECT count(*), (SELECT t.s) FROM t", {noGroupBy}, grouping},
        {"SELECT count(*), s FROM t", {noGroupBy}, grouping},
        {"SELECT g FROM t GROUP BY g HAVING (SELECT t.s) = 'a'", {"ERROR unknown column: t.s"}, grouping},
        {"SELECT g FROM t GROUP BY g HAVING s = 'a'", {"ERROR unknown column: s"}, grouping},
        {"SELECT count(*) FROM t HAVING (SELECT t.s) = 'a'", {"ERROR unknown column: t.s"}, grouping},
        {"SELECT g, count(*) FROM t GROUP BY g ORDER BY (SELECT t.id)",
         {"ERROR unknown column: t.id"},
         grouping},
        {"SELECT count(*) FROM t ORDER BY (SELECT t.id)",
         {"ERROR scalar aggregate ORDER BY must reference aggregate output"},
         grouping},
        // Accepted: grouped columns in a subquery, a subquery inside an aggregate's argument or in WHERE,
        // which reads the row, and a grouped subquery reading an ungrouped level's column.
        {"SELECT g, (SELECT count(*) FROM u WHERE u.k = t.g) FROM t GROUP BY g", {"1|1"}, same},
        {"SELECT g, (SELECT (SELECT t.g)) FROM t GROUP BY g", {"1|1"}, same},
        {"SELECT g, count(*) FROM t GROUP BY g ORDER BY (SELECT t.g)", {"1|3"}, same},
        {"SELECT s, rank() OVER (ORDER BY (SELECT t.s) DESC) FROM t GROUP BY s", {"a|2", "b|1"}, same},
        {"SELECT s FROM t GROUP BY s HAVING (SELECT count(*) FROM u WHERE u.x > length(t.s) * 15) > 1",
         {"a", "b"},
         same},
        {"SELECT k, (SELECT k) FROM u JOIN (SELECT id AS k FROM t) AS d USING (k) GROUP BY k",
         {"1|1", "2|2", "3|3"},
         same},
        {"SELECT g, sum((SELECT u.x FROM u WHERE u.k = t.id)) FROM t GROUP BY g", {"1|60"}, same},
        {"SELECT g, count(*) FROM t WHERE EXISTS (SELECT 1 FROM u WHERE u.k = t.id) GROUP BY g",
         {"1|3"},
         same},
        {"SELECT id, (SELECT count(*) + t.id FROM u) FROM t ORDER BY id", {"1|4", "2|5", "3|6"}, same},
        {"SELECT id, (SELECT (SELECT t.s) FROM u GROUP BY u.k LIMIT 1) FROM t ORDER BY id",
         {"1|a", "2|b", "3|b"},
         same},
        // A subquery written again as a GROUP BY expression is, or an expression holding one, is that
        // key wherever the level reads it; another subquery that reads the ungrouped column is refused.
        {"SELECT (SELECT u.x FROM u WHERE u.k = t.n), count(*) FROM t GROUP BY (SELECT u.x FROM u WHERE u.k "
         "= t.n)",
         {"10|2", "20|1"},
         same},
        {"SELECT count(*) FROM t GROUP BY (SELECT u.x FROM u WHERE u.k = t.n) "
         "HAVING (SELECT u.x FROM u WHERE u.k = t.n) > 10",
         {"1"},
         same},
        {"SELECT count(*) FROM t GROUP BY (SELECT u.x FROM u WHERE u.k = t.n) "
         "ORDER BY (SELECT u.x FROM u WHERE u.k = t.n)",
         {"2", "1"},
         same},
        {"SELECT (SELECT t.n), count(*) FROM t GROUP BY (SELECT t.n)", {"1|2", "2|1"}, same},
        {"SELECT COALESCE((SELECT u.x FROM u WHERE u.k = t.n), -1), count(*) FROM t "
         "GROUP BY COALESCE((SELECT u.x FROM u WHERE u.k = t.n), -1)",
         {"10|2", "20|1"},
         same},
        {"SELECT n + (SELECT count(*) FROM u WHERE u.x > 10 * t.n), count(*) FROM t "
         "GROUP BY n + (SELECT count(*) FROM u WHERE u.x > 10 * t.n)",
         {"3|3"},
         same},
        {"SELECT EXISTS (SELECT 1 FROM u WHERE u.x = 20 * t.n), count(*) FROM t "
         "GROUP BY EXISTS (SELECT 1 FROM u WHERE u.x = 20 * t.n)",
         {"t|2", "f|1"},
         same},
        {"SELECT CASE WHEN (SELECT u.x FROM u WHERE u.k = t.n) IS NULL THEN 0 ELSE 1 END, count(*) FROM t "
         "GROUP BY (SELECT u.x FROM u WHERE u.k = t.n)",
         {"1|2", "1|1"},
         same},
        {"SELECT NOT (SELECT u.x > 10 FROM u WHERE u.k = t.n), count(*) FROM t "
         "GROUP BY (SELECT u.x > 10 FROM u WHERE u.k = t.n)",
         {"t|2", "f|1"},
         same},
        {"SELECT (SELECT u.x FROM u WHERE u.k = t.n), rank() OVER (ORDER BY (SELECT u.x FROM u WHERE u.k = "
         "t.n) "
         "DESC), row_number() OVER (PARTITION BY (SELECT u.x FROM u WHERE u.k = t.n)) FROM t "
         "GROUP BY (SELECT u.x FROM u WHERE u.k = t.n)",
         {"10|2|1", "20|1|1"},
         same},
        {"SELECT DISTINCT (SELECT u.x FROM u WHERE u.k = t.n) FROM t GROUP BY t.id, (SELECT u.x FROM u WHERE "
         "u.k = t.n)",
         {"10", "20"},
         same},
        {"SELECT DISTINCT ON ((SELECT u.x FROM u WHERE u.k = t.n)) t.id FROM t "
         "GROUP BY t.id, (SELECT u.x FROM u WHERE u.k = t.n) ORDER BY (SELECT u.x FROM u WHERE u.k = t.n), "
         "t.id",
         {"1", "3"},
         same},
        {"SELECT CASE WHEN (SELECT u.x FROM u WHERE u.k = t.n) > 10 THEN 'b' ELSE 's' END, count(*) FROM t "
         "GROUP BY CASE WHEN (SELECT u.x FROM u WHERE u.k = t.n) > 10 THEN 'b' ELSE 's' END",
         {"s|2", "b|1"},
         same},
        {"SELECT g, (SELECT u.x FROM u WHERE u.k = t.n), count(*) FROM t GROUP BY g, (SELECT u.x FROM u "
         "WHERE "
         "u.k = t.n)",
         {"1|10|2", "1|20|1"},
         same},
        {"SELECT (select U.X from U where U.K = T.N), count(*) FROM t GROUP BY (SELECT u.x FROM u WHERE "
         "u.k=t.n)",
         {"10|2", "20|1"},
         same},
        {"SELECT (SELECT \"u\".\"x\" FROM u WHERE u.k = t.n), count(*) FROM t "
         "GROUP BY (SELECT u.x FROM \"u\" WHERE u.k = t.\"n\")",
         {"10|2", "20|1"},
         same},
        {"SELECT (SELECT u.x FROM u WHERE u.k = t.n) AS v, count(*) FROM t GROUP BY v",
         {"10|2", "20|1"},
         same},
        {"SELECT (SELECT u.x FROM u WHERE u.k = t.n), count(*) FROM t GROUP BY 1", {"10|2", "20|1"}, same},
        {"SELECT (SELECT u.x + 0 FROM u WHERE u.k = t.n), count(*) FROM t "
         "GROUP BY (SELECT u.x FROM u WHERE u.k = t.n)",
         {ungrouped},
         grouping},
        {"SELECT count(*) FROM t GROUP BY (SELECT u.x FROM u WHERE u.k = t.n) "
         "HAVING (SELECT u.x + 0 FROM u WHERE u.k = t.n) > 10",
         {"ERROR unknown column: t.n"},
         grouping},
        {"SELECT (SELECT (SELECT u.x FROM u WHERE u.k = t.n)), count(*) FROM t "
         "GROUP BY (SELECT u.x FROM u WHERE u.k = t.n)",
         {ungrouped},
         grouping},
        // The same subquery with the outer column named without its table is written differently:
        // PostgreSQL compares the columns it resolves, the engine the written text.
        {"SELECT (SELECT u.x FROM u WHERE u.k = n), count(*) FROM t GROUP BY (SELECT u.x FROM u WHERE u.k = "
         "t.n)",
         {ungrouped},
         {"10|2", "20|1"}},

        // A clause after LIMIT or OFFSET, or a second ORDER BY, wherever a query stands.
        {"SELECT id FROM t LIMIT 1 ORDER BY id DESC", {endExpected}, syntax},
        {"SELECT id FROM t ORDER BY id LIMIT 2 ORDER BY id DESC", {endExpected}, syntax},
        {"SELECT id FROM t OFFSET 1 ORDER BY id DESC", {endExpected}, syntax},
        {"SELECT id FROM t LIMIT ALL ORDER BY id", {endExpected}, syntax},
        {"SELECT id FROM t ORDER BY id ORDER BY id DESC", {endExpected}, syntax},
        {"SELECT id FROM t ORDER BY id LIMIT 1 UNION SELECT 1", {endExpected}, syntax},
        {"SELECT g, count(*) FROM t GROUP BY g LIMIT 1 ORDER BY g", {endExpected}, syntax},
        {"SELECT count(*) FROM t LIMIT 1 ORDER BY 1", {endExpected}, syntax},
        {"SELECT 1 LIMIT 1 ORDER BY 1", {endExpected}, syntax},
        {"SELECT id FROM t WHERE id IN (SELECT id FROM t LIMIT 1 ORDER BY id)", {endExpected}, syntax},
        {"SELECT (SELECT id FROM t LIMIT 1 ORDER BY id DESC)", {endExpected}, syntax},
        {"SELECT * FROM (SELECT id FROM t LIMIT 1 ORDER BY id DESC) AS d", {endExpected}, syntax},
        {"WITH c AS (SELECT id FROM t LIMIT 1 ORDER BY id DESC) SELECT * FROM c", {endExpected}, syntax},
        // A set operation's own tail, and a branch's in parentheses, are unchanged.
        {"SELECT id FROM t UNION SELECT id FROM t ORDER BY id DESC LIMIT 2", {"3", "2"}, same},
        {"(SELECT id FROM t ORDER BY id LIMIT 1) UNION ALL SELECT 3 ORDER BY 1 DESC", {"3", "1"}, same},
        {"SELECT id FROM t ORDER BY id OFFSET 1 LIMIT 1", {"2"}, same},

        // lead and lag with offsets past the partition.
        {"SELECT id, lead(id, 9223372036854775807) OVER (ORDER BY id) FROM t ORDER BY id",
         {"1|<NULL>", "2|<NULL>", "3|<NULL>"},
         noFunction},
        {"SELECT id, lag(id, 9223372036854775807, 0) OVER (ORDER BY id) FROM t ORDER BY id",
         {"1|0", "2|0", "3|0"},
         noFunction},
        {"SELECT id, lead(id, 2147483647) OVER (ORDER BY id), lag(id, 2147483647, -1) OVER (ORDER BY id) "
         "FROM t ORDER BY id",
         {"1|<NULL>|-1", "2|<NULL>|-1", "3|<NULL>|-1"},
         same},
        {"SELECT id, lag(id, 2, -1) OVER (ORDER BY id), lead(id, 2, -1) OVER (ORDER BY id) "
         "FROM t ORDER BY id",
         {"1|-1|3", "2|-1|-1", "3|1|-1"},
         same},

        // width_bucket with NaN and infinities, and the largest count.
        {"SELECT width_bucket(CAST('NaN' AS double precision), 0, 10, 5)", {notNumbers}, bucketArgument},
        {"SELECT width_bucket(5, CAST('NaN' AS double precision), 10, 5)", {notNumbers}, bucketArgument},
        {"SELECT width_bucket(5, 0, CAST('NaN' AS double precision), 5)", {notNumbers}, bucketArgument},
        {"SELECT width_bucket(5, CAST('-Infinity' AS double precision), 10, 5)",
         {notNumbers},
         bucketArgument},
        {"SELECT width_bucket(5, 0, CAST('Infinity' AS double precision), 5)", {"1"}, bucketArgument},
        {"SELECT width_bucket(CAST('Infinity' AS double precision), 0, 10, 5)", {"6"}, same},
        {"SELECT width_bucket(5, 0, 10, 9223372036854775807)", {"4611686018427387905"}, noFunction},
        {"SELECT width_bucket(10, 0, 10, 9223372036854775807)", {"ERROR integer out of range"}, noFunction},
        {"SELECT width_bucket(5, 0, 10, 2147483647)", {"1073741824"}, same},
    };
    return cases;
}

// Runs the statements after the set-up on PostgreSQL and on the engine, with index access and with scans
// only: each must give its row's answers.
void expectEdgeCases(const std::vector<std::string>& setUp, const std::vector<EdgeCase>& cases) {
    const char* connection = std::getenv("TESSARIN_POSTGRES");
    ASSERT_NE(connection, nullptr) << "TESSARIN_POSTGRES is not set: scripts/test starts the PostgreSQL 15 "
                                      "server this test compares against";
    const auto inOrder = [](const std::string& statement, std::vector<std::string> rows) {
        if (!ordersResult(statement)) std::sort(rows.begin(), rows.end());
        return rows;
    };

    TempDir dir;
    const std::string script = dir.file("edges.sql");
    std::map<size_t, size_t> caseOfLine;
    {
        std::ofstream out(script);
        out << "\\set VERBOSITY sqlstate\nDROP SCHEMA IF EXISTS edges CASCADE;\nCREATE SCHEMA edges;\n"
               "SET search_path TO edges;\n";
        size_t line = 5;
        for (const std::string& statement : setUp) {
            out << statement << ";\n";
            ++line;
        }
        for (size_t i = 0; i < cases.size(); ++i) {
            if (cases[i].postgres == engineOnly) continue;
            out << "\\echo @@" << i << "\n" << cases[i].statement << ";\n";
            caseOfLine[line + 1] = i;
            line += 2;
        }
    }
    PsqlOutput psql;
    runPsql(dir, connection, script, cases.size(), psql);
    if (::testing::Test::HasFatalFailure()) return;
    for (const auto& [number, line] : psql.errors) {
        ASSERT_TRUE(caseOfLine.count(number)) << line;
        psql.items[caseOfLine[number]] = psqlFailure(line);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const EdgeCase& c = cases[i];
        if (c.postgres == engineOnly) continue;
        EXPECT_EQ(inOrder(c.statement, psql.items[i]),
                  inOrder(c.statement, c.postgres.empty() ? c.engine : c.postgres))
            << "PostgreSQL: " << c.statement;
    }

    for (const bool indexed : {true, false}) {
        SCOPED_TRACE(indexed ? "index access" : "scans only");
        EngineFixture f;
        f.engine->indexAccess = indexed;
        for (const std::string& statement : setUp)
            f.engine->executeScript(cstr(statement));
        for (const EdgeCase& c : cases) {
            f.delegate.rows.clear();
            std::vector<std::string> actual;
            try {
                f.engine->executeScript(cstr(c.statement));
                actual = postgresRows(f.delegate.rows);
            } catch (const std::exception& error) {
                const std::string message = error.what();
                actual = {"ERROR " + message.substr(message.rfind("SQL error: ", 0) == 0 ? 11 : 0)};
            }
            EXPECT_EQ(inOrder(c.statement, actual), inOrder(c.statement, c.engine)) << c.statement;
        }
    }
}

TEST(PostgresDifferentialTest, GroupingAndClauseRulesAndEdgeArgumentsAnswerBesidePostgreSQL) {
    expectEdgeCases(
        {
            "CREATE TABLE t (id int PRIMARY KEY, g int, s text, n int)",
            "INSERT INTO t VALUES (1, 1, 'a', 1), (2, 1, 'b', 1), (3, 1, 'b', 2)",
            "CREATE TABLE u (k int, x int)",
            "INSERT INTO u VALUES (1, 10), (2, 20), (3, 30)",
        },
        edgeCases());
}

// A derived table or WITH body inside a subquery of a grouped level sees none of that level's columns, so
// the level's rule on what its subqueries read stays outside it, in every place and form; beside them,
// what the rule still refuses.
const std::vector<EdgeCase>& derivedBodyCases() {
    static const std::vector<std::string> grouping = {"ERROR 42803"};
    static const std::string ungrouped = "ERROR selected expression must appear in GROUP BY";
    static const std::vector<EdgeCase> cases = {
        {"SELECT n, (SELECT max(k) FROM (SELECT (SELECT t2.x) AS k FROM t2) d) FROM t GROUP BY n",
         {"1|20", "2|20"},
         same},
        {"SELECT count(*), (SELECT max(k) FROM (SELECT (SELECT t2.x) AS k FROM t2) d) FROM t",
         {"3|20"},
         same},
        {"SELECT n FROM t GROUP BY n HAVING EXISTS (SELECT 1 FROM (SELECT (SELECT t2.x) AS k FROM t2) d "
         "WHERE k > 15)",
         {"1", "2"},
         same},
        {"SELECT n FROM t GROUP BY n HAVING n < (SELECT max(k) FROM (SELECT (SELECT t2.x) AS k FROM t2) d)",
         {"1", "2"},
         same},
        {"SELECT n, (WITH c AS (SELECT (SELECT t2.x) AS k FROM t2) SELECT max(k) FROM c) FROM t GROUP BY n",
         {"1|20", "2|20"},
         same},
        {"SELECT n, (SELECT max(k) FROM (SELECT CASE WHEN EXISTS (SELECT 1 WHERE t2.x > 15) THEN t2.x END AS "
         "k FROM t2) d) FROM t GROUP BY n",
         {"1|20", "2|20"},
         same},
        {"SELECT n, (SELECT max(d.k) FROM (SELECT (SELECT t.w) AS k FROM t) d) FROM t GROUP BY n",
         {"1|7", "2|7"},
         same},
        {"SELECT n, count(*) FROM t GROUP BY n ORDER BY (SELECT max(k) FROM (SELECT (SELECT t2.x) AS k FROM "
         "t2) d) - n",
         {"2|1", "1|2"},
         same},
        {"SELECT n, rank() OVER (ORDER BY (SELECT min(k) FROM (SELECT (SELECT t2.x) AS k FROM t2) d) * n "
         "DESC) "
         "FROM t GROUP BY n",
         {"1|2", "2|1"},
         same},
        {"SELECT n, 20 IN (SELECT k FROM (SELECT (SELECT t2.x) AS k FROM t2) d) FROM t GROUP BY n",
         {"1|t", "2|t"},
         same},
        {"SELECT n FROM t GROUP BY n HAVING n * 10 < ALL (SELECT k FROM (SELECT (SELECT t2.x) + 5 AS k FROM "
         "t2) d)",
         {"1"},
         same},
        {"SELECT n, (SELECT max(k) FROM (SELECT (SELECT t2.x) AS k FROM t2 UNION ALL SELECT (SELECT t2.id) "
         "FROM t2) d) FROM t GROUP BY n",
         {"1|20", "2|20"},
         same},
        {"SELECT n, (SELECT max(k) FROM (SELECT k FROM (SELECT (SELECT (SELECT t2.x)) AS k FROM t2) e) d) "
         "FROM "
         "t GROUP BY n",
         {"1|20", "2|20"},
         same},
        {"SELECT n, (SELECT max(k) FROM (SELECT (SELECT t2.x) AS k FROM t2) d GROUP BY k ORDER BY 1 DESC "
         "LIMIT "
         "1) FROM t GROUP BY n",
         {"1|20", "2|20"},
         same},
        {"SELECT n, (SELECT max(k) + t.n FROM (SELECT (SELECT t2.x) AS k FROM t2) d) FROM t GROUP BY n",
         {"1|21", "2|22"},
         same},
        {"WITH c AS (SELECT (SELECT t2.x) AS k FROM t2) SELECT n, (SELECT max(k) FROM c) FROM t GROUP BY n",
         {"1|20", "2|20"},
         same},
        // The body's own grouping keeps its rule over its own subqueries.
        {"SELECT n, (SELECT max(c) FROM (SELECT x, (SELECT count(*) FROM t2 AS z WHERE z.x <= t2.x) AS c "
         "FROM "
         "t2 GROUP BY x) d) FROM t GROUP BY n",
         {"1|2", "2|2"},
         same},
        {"SELECT n, (SELECT max(c) FROM (SELECT x, (SELECT t2.id) AS c FROM t2 GROUP BY x) d) FROM t GROUP "
         "BY n",
         {ungrouped},
         grouping},
        // What passed before: a column at a position the level groups by.
        {"SELECT n, (SELECT max(k) FROM (SELECT (SELECT t2.id) AS k FROM t2) d) FROM t GROUP BY n",
         {"1|2", "2|2"},
         same},
        {"SELECT n, w, (SELECT max(k) FROM (SELECT (SELECT t2.x) AS k FROM t2) d) FROM t GROUP BY n, w",
         {"1|5|20", "1|6|20", "2|7|20"},
         same},
        // Still refused: an ungrouped column read by the subquery itself, beside such a body.
        {"SELECT n, (SELECT w) FROM t GROUP BY n", {ungrouped}, grouping},
        {"SELECT n, (SELECT max(k) + t.w FROM (SELECT (SELECT t2.x) AS k FROM t2) d) FROM t GROUP BY n",
         {ungrouped},
         grouping},
        {"SELECT n, (SELECT max(k) FROM (SELECT (SELECT t2.x) AS k FROM t2) d WHERE k > t.w) FROM t GROUP BY "
         "n",
         {ungrouped},
         grouping},
        {"SELECT n, (WITH c AS (SELECT (SELECT t2.x) AS k FROM t2) SELECT max(k) FROM c) + w FROM t GROUP BY "
         "n",
         {ungrouped},
         grouping},
        {"SELECT n FROM t GROUP BY n HAVING EXISTS (SELECT 1 FROM (SELECT (SELECT t2.x) AS k FROM t2) d "
         "WHERE "
         "k > t.w)",
         {"ERROR unknown column: t.w"},
         grouping},
        {"SELECT count(*), (SELECT max(k) + t.w FROM (SELECT (SELECT t2.x) AS k FROM t2) d) FROM t",
         {"ERROR GROUP BY is required when selecting fields with aggregate"},
         grouping},
        // A derived table cannot read the enclosing levels' columns (PostgreSQL reads them as outer ones).
        {"SELECT n, (SELECT max(k) FROM (SELECT t.w AS k FROM t2) d) FROM t GROUP BY n",
         {"ERROR unknown column: t.w"},
         grouping},
        {"SELECT n, (SELECT max(k) FROM (SELECT t.w AS k FROM t2) d) FROM t GROUP BY n, w",
         {"ERROR unknown column: t.w"},
         {"1|5", "1|6", "2|7"}},
    };
    return cases;
}

TEST(PostgresDifferentialTest, ADerivedBodyInsideAGroupedLevelsSubqueryBindsItsOwnColumns) {
    expectEdgeCases(
        {
            "CREATE TABLE t (n int, w int)",
            "INSERT INTO t VALUES (1, 5), (1, 6), (2, 7)",
            "CREATE TABLE t2 (id int, x int)",
            "INSERT INTO t2 VALUES (1, 10), (2, 20)",
        },
        derivedBodyCases());
}

// LIKE, ILIKE and SIMILAR TO over h and the empty e, at the edges of their rules.
const std::vector<EdgeCase>& patternCases() {
    static const std::vector<std::string> badPattern = {"ERROR 2201B"}, badEscape = {"ERROR 22025"};
    static const std::string trailingEscape = "ERROR LIKE pattern cannot end with escape character";
    static const std::string missingBrace = "ERROR invalid SIMILAR TO pattern: missing }";
    static const std::string tooLarge = "ERROR invalid SIMILAR TO pattern: invalid repetition size";
    static const std::vector<EdgeCase> cases = {
        // A trailing escape fails only where the matcher arrives at it, in every form.
        {"SELECT 'xy' LIKE 'ab!' ESCAPE '!'", {"f"}, same},
        {"SELECT 'xy' LIKE 'ab\\'", {"f"}, same},
        {"SELECT 'abc' NOT LIKE 'x%\\'", {"t"}, same},
        {"SELECT 'a' ILIKE 'B!' ESCAPE '!'", {"f"}, same},
        {"SELECT 'A' NOT ILIKE 'b\\'", {"t"}, same},
        {"SELECT id FROM h WHERE s LIKE 'zz\\'", {}, same},
        {"SELECT id FROM h WHERE s NOT LIKE 'x%\\'", {"1"}, same},
        {"SELECT 'abc' LIKE '%x!' ESCAPE '!'", {"f"}, same},
        {"SELECT id, CASE WHEN s LIKE 'zz\\' THEN 1 ELSE 0 END FROM h ORDER BY id", {"1|0", "2|0"}, same},
        {"SELECT h.id, k.id FROM h JOIN h AS k ON k.s NOT LIKE 'x%\\' ORDER BY h.id", {"1|1", "2|1"}, same},
        {"SELECT count(*) FROM h GROUP BY s HAVING s NOT LIKE 'x%\\'", {"1"}, same},
        {"SELECT 'abc' LIKE ANY (SELECT p FROM (VALUES ('zz!'), ('a%')) AS v (p))", {"t"}, same},
        {"SELECT 'abc' LIKE ALL (SELECT p FROM (VALUES ('a%'), ('zz\\')) AS v (p))", {"f"}, same},
        // Where it does arrive there: an error, also with the text used up there (PostgreSQL: false).
        {"SELECT 'abc' LIKE 'ab!' ESCAPE '!'", {trailingEscape}, badEscape},
        {"SELECT 'abx' LIKE '%x!' ESCAPE '!'", {trailingEscape}, {"f"}},
        {"SELECT 'ab' LIKE 'ab!' ESCAPE '!'", {trailingEscape}, {"f"}},
        {"SELECT id FROM h WHERE s LIKE 'a%\\'", {trailingEscape}, badEscape},
        {"SELECT 'a' LIKE 'a' ESCAPE ''", {"ERROR pattern ESCAPE must be exactly one character"}, engineOnly},
        {"SELECT 'a' SIMILAR TO 'ab!' ESCAPE '!'",
         {"ERROR SIMILAR TO pattern cannot end with escape character"},
         engineOnly},

        // SIMILAR TO refuses an unclosed repetition bound and says what is wrong with a pattern.
        {"SELECT 'abc' SIMILAR TO 'a{1,2'", {missingBrace}, badPattern},
        {"SELECT 'a{1,2' SIMILAR TO 'a{1,2'", {missingBrace}, badPattern},
        {"SELECT 'a{1' SIMILAR TO 'a{1'", {missingBrace}, badPattern},
        {"SELECT 'a{1,' SIMILAR TO 'a{1,'", {missingBrace}, badPattern},
        {"SELECT 'a{1,2x}' SIMILAR TO 'a{1,2x}'", {missingBrace}, badPattern},
        {"SELECT 'abc' SIMILAR TO 'a(b'", {"ERROR invalid SIMILAR TO pattern: missing )"}, badPattern},
        {"SELECT 'aab' SIMILAR TO 'a{1,2}b', 'aaab' SIMILAR TO 'a{1,2}b', 'aaab' SIMILAR TO 'a{2,}b', "
         "'ab' SIMILAR TO 'a{1}b'",
         {"t|f|t|t"},
         same},
        // A count too large to read fails as one too large does; leading zeros are part of a count.
        {"SELECT 'a{99999999999}' SIMILAR TO 'a{99999999999}'", {tooLarge}, badPattern},
        {"SELECT 'a' SIMILAR TO 'a{1,99999999999}'", {tooLarge}, badPattern},
        {"SELECT 'a' SIMILAR TO 'a{0099999999999,}'", {tooLarge}, badPattern},
        {"SELECT 'a' SIMILAR TO 'a{1001}'", {tooLarge}, badPattern},
        {"SELECT 'a' SIMILAR TO 'a{2,1}'", {tooLarge}, badPattern},
        {"SELECT 'a' SIMILAR TO 'a{01}', 'aa' SIMILAR TO 'a{0002}', 'a' SIMILAR TO 'a{0,000255}', "
         "'' SIMILAR TO 'a{0}', 'a{01}' SIMILAR TO 'a{01}', 'aaa' SIMILAR TO 'a{00,3}', 'a' SIMILAR TO "
         "'a{1,01}'",
         {"t|t|t|t|f|t|t"},
         same},
        // Kept as the engine reads them.
        {"SELECT 'a{,2}' SIMILAR TO 'a{,2}', 'a{x}b' SIMILAR TO 'a{x}b', '{' SIMILAR TO '{', "
         "'}' SIMILAR TO '}', 'b' SIMILAR TO '[^a]', '%' SIMILAR TO '[%_]', 'a%' SIMILAR TO 'a\\%'",
         {"t|t|t|t|t|t|t"},
         engineOnly},

        // A text or pattern that is not valid UTF-8 is matched as bytes; valid UTF-8 by characters.
        {"SELECT concat('a', chr(240)) SIMILAR TO '%', concat('a', chr(240)) SIMILAR TO 'a_', "
         "concat('a', chr(240)) SIMILAR TO 'a__', concat('é', chr(195)) SIMILAR TO 'é%', "
         "chr(240) SIMILAR TO chr(240), concat('a', chr(240)) SIMILAR TO concat('[', chr(240), 'x]+a?')",
         {"t|t|f|t|t|f"},
         engineOnly},
        {"SELECT concat(chr(240), 'a') SIMILAR TO concat('[', chr(240), 'x]+a?'), chr(240) LIKE chr(240), "
         "chr(240) LIKE 'ð', concat('a', chr(240)) LIKE 'a_'",
         {"t|t|f|t"},
         engineOnly},
        {"SELECT 'é' SIMILAR TO '_', 'é' SIMILAR TO '__', 'aéb' SIMILAR TO 'a[éx]b', 'é' LIKE '_'",
         {"t|f|t|t"},
         same},

        // A null subject over no patterns: ANY is false and ALL true; over patterns, unknown.
        {"SELECT s LIKE ALL (SELECT p FROM e), s NOT LIKE ANY (SELECT p FROM e) FROM h WHERE id = 2",
         {"t|f"},
         same},
        {"SELECT s ILIKE ALL (SELECT p FROM e), s NOT ILIKE ALL (SELECT p FROM e), s ILIKE ANY (SELECT p "
         "FROM e) "
         "FROM h WHERE id = 2",
         {"t|t|f"},
         same},
        {"SELECT s SIMILAR TO ALL (SELECT p FROM e), s SIMILAR TO ANY (SELECT p FROM e) FROM h WHERE id = 2",
         {"t|f"},
         engineOnly},
        {"SELECT id FROM h WHERE s LIKE ALL (SELECT p FROM e)", {"1", "2"}, same},
        {"SELECT id FROM h WHERE NOT (s LIKE ANY (SELECT p FROM e))", {"1", "2"}, same},
        {"SELECT id FROM h WHERE s NOT LIKE SOME (SELECT p FROM e)", {}, same},
        {"SELECT id, s LIKE ALL (SELECT p FROM e WHERE e.p = h.s), s LIKE ANY (SELECT k.s FROM h AS k WHERE "
         "k.id = h.id) FROM h ORDER BY id",
         {"1|t|t", "2|t|<NULL>"},
         same},
        {"SELECT s LIKE ANY (SELECT 'a%'), s LIKE ALL (SELECT 'a%') FROM h WHERE id = 2",
         {"<NULL>|<NULL>"},
         same},
        {"SELECT id FROM h WHERE NOT (s LIKE ANY (SELECT 'a%'))", {}, same},
        {"SELECT id FROM h WHERE s LIKE ANY (SELECT 'zz' UNION ALL SELECT NULL)", {}, same},
        {"SELECT s LIKE ALL ('a%', 'ab%'), s LIKE ANY ('x%', NULL) FROM h ORDER BY id",
         {"t|<NULL>", "<NULL>|<NULL>"},
         engineOnly},
        {"SELECT 1 WHERE 'x' LIKE ANY ()", {"ERROR pattern list cannot be empty"}, engineOnly},
    };
    return cases;
}

TEST(PostgresDifferentialTest, PatternsAnswerBesidePostgreSQLAtTheEdgesOfTheirRules) {
    expectEdgeCases(
        {
            "CREATE TABLE h (id int PRIMARY KEY, s text)",
            "INSERT INTO h VALUES (1, 'abc'), (2, NULL)",
            "CREATE TABLE e (p text)",
        },
        patternCases());
}

TEST(PostgresDifferentialTest, StatementScriptsGiveWhatPostgreSQLGives) {
    const std::vector<ScriptCase> cases = readScripts();
    ASSERT_GE(cases.size(), 10u);
    expectCasesAsPostgres(cases);
}

} // namespace
} // namespace vx::test
