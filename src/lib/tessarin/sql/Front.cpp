// The public handle, the engine object's opening, the splitting of scripts, the statement loop with
// its dispatch by first word, bound parameters and the delivery of result rows.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "sql/PreparedQueries.h"
#include "sql/SQL.h"
#include "store/StoreLimits.h"
#include "sys/cSaveAtomicDetail.h"
#include "vx/CFileInfo.h"
#include "vx/cPath.h"

namespace vx {

namespace {

// Running out of memory anywhere in the engine reaches the caller as the framework's allocation error.
template <class Work> decltype(auto) allocationGuarded(Work&& work) {
    // Only std::bad_alloc is translated, with the original exception kept inside; other errors
    // pass through unchanged. The decltype(auto) result lets the same wrapper serve calls that
    // return a value and calls that return nothing.
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw CAllocationError(std::current_exception());
    }
}

} // namespace

// The guard covers the engine's whole construction, so running out of memory while opening is
// reported in the same way as in later calls. The destructor owns and deletes the object made
// here.
CSQL::CSQL(CSQLDelegate* delegate, const cstr& path, bool create)
    : impl_(allocationGuarded([&] { return new CSQL_(this, delegate, path, create); })) {}

CSQL::~CSQL() {
    delete impl_;
}

void CSQL::setMapped(bool mapped) {
    impl_->engine.mapped = mapped;
}

void CSQL::execute(const cstr& sql) {
    allocationGuarded([&] { impl_->engine.executeScript(sql); });
}

void CSQL::execute(const cstr& sql, const CVector<cvar>& params) {
    allocationGuarded([&] { impl_->engine.executeBound(sql, params); });
}

void CSQL::insert(const cstr& sql, CVector<cvar>& rows) {
    allocationGuarded([&] { impl_->engine.insertRows(sql, rows); });
}

void CSQL::insertCSV(const cstr& sql, const cstr& csv, bool header) {
    allocationGuarded([&] { impl_->engine.insertCSV(sql, csv, header); });
}

void CSQL::insertCSVFile(const cstr& sql, const cstr& path, bool header) {
    allocationGuarded([&] { impl_->engine.insertCSVFile(sql, path, header); });
}

} // namespace vx

namespace vx::rk {

using detail::sqlError;
using detail::Token;

namespace {

// Absolute and lexically normal, without trailing separators (the root stays "/").
cstr databasePath(const cstr& given) {
    cstr normal = cAbsolutePath(given, cstr());
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

bool isRegularFile(const cstr& path) {
    return cFileInfo(path, true).type == CFileInfo::Type::file;
}

// The literal token of one bound parameter.
Token parameterToken(const cvar& value) {
    Token t;
    const cvar& v = value.deref();
    switch (v.tag()) {
    case cvar::Null: t = detail::wordToken(cstr("null")); break;
    case cvar::Bool: t = detail::wordToken(cstr(v.b_ ? "true" : "false")); break;
    case cvar::Integer: t = {Token::Number, cstr(std::to_string(v.i_)), false}; break;
    case cvar::Float: {
        // Infinity and NaN have no numeric literal, so they are refused before formatting.
        // Seventeen significant digits are enough to give the same double back when read.
        if (!std::isfinite(v.d_)) sqlError("cannot bind non-finite floating point value");
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", v.d_);
        cstr digits(text);
        // Stays a floating-point literal when its digits are integral.
        if (digits.find_first_of(".e") == cstr::npos) digits += ".0";
        t = {Token::Number, digits, false};
        break;
    }
    case cvar::String: t = {Token::String, cstr(static_cast<const cstr&>(v)), true}; break;
    case cvar::Symbol: t = {Token::String, cstr(static_cast<const cstr&>(v)), true}; break;
    default: sqlError("unsupported bound parameter type");
    }
    return t;
}

// Calls `statement(first, last)` for every statement of a run of tokens: the tokens [first, last)
// between ";" tokens, before the end token or the run's end; runs without tokens are passed over.
template <class Statement>
void forEachStatement(const std::vector<Token>& tokens, const Statement& statement) {
    size_t first = 0;
    for (size_t i = 0;; ++i) {
        const bool end = i == tokens.size() || tokens[i].kind == Token::End;
        if (!end && !detail::isSymbol(tokens[i], ";")) continue;
        if (i > first) statement(first, i);
        if (end) return;
        first = i + 1;
    }
}

// The statements of a run of tokens, each ending with the end token.
std::vector<std::vector<Token>> splitTokens(std::vector<Token>&& tokens) {
    std::vector<std::pair<size_t, size_t>> ranges;
    forEachStatement(tokens, [&](size_t first, size_t last) { ranges.emplace_back(first, last); });
    std::vector<std::vector<Token>> kept;
    // Shrinking drops the semicolon and whatever follows it, and a new end token is put in place.
    // A script that starts with a semicolon has a range starting later than 0 and takes the
    // general path.
    if (ranges.size() == 1 && ranges[0].first == 0) {
        // One statement: the run is used as it is.
        tokens.resize(ranges[0].second);
        tokens.push_back(Token{});
        kept.push_back(std::move(tokens));
        return kept;
    }
    for (const auto& [first, last] : ranges) {
        std::vector<Token>& statement = kept.emplace_back(std::make_move_iterator(tokens.begin() + first),
                                                          std::make_move_iterator(tokens.begin() + last));
        statement.push_back(Token{});
    }
    return kept;
}

// The cast is needed because isalnum is undefined for negative values, which bytes above 127 can
// be where char is signed.
bool isWordByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '$' || c == '_';
}

} // namespace

// Gives one value per marker, not per parameter. The entries are 0-based positions in params, so
// the markers $2, $1, $2 arrive as {1, 0, 1} and yield the second, first and second value. The
// positions must already be checked against the size of params.
std::vector<cvar> markerValues(const std::vector<uint32_t>& markers, const CVector<cvar>& params) {
    std::vector<cvar> values;
    values.reserve(markers.size());
    for (uint32_t parameter : markers)
        values.push_back(detail::literalValue(parameterToken(params[parameter])));
    return values;
}

namespace detail {

// True when a nested statement is a query: SELECT, VALUES, a parenthesised query, or WITH whose main
// statement is one of them. A WITH whose list does not read cleanly is left to the WITH parser, which
// refuses it before its main statement runs.
bool isQuery(const std::vector<Token>& tokens) {
    // The tokens must finish with an end token, since the scan below stops there and checks no
    // other bound.
    const auto queryStart = [](const Token& t) {
        return detail::isKeyword(t, Keyword::Select) || detail::isKeyword(t, Keyword::Values) ||
               detail::isSymbol(t, "(");
    };
    if (queryStart(tokens[0])) return true;
    if (!detail::isKeyword(tokens[0], Keyword::With)) return false;
    size_t i = 1;
    // Expects to stand on an opening parenthesis and moves past the matching closing one, counting
    // nested pairs. It returns false when the end token comes first.
    const auto skipGroup = [&] {
        int64_t depth = 0;
        while (tokens[i].kind != Token::End) {
            if (detail::isSymbol(tokens[i], "(")) ++depth;
            if (detail::isSymbol(tokens[i], ")") && --depth == 0) {
                ++i;
                return true;
            }
            ++i;
        }
        return false;
    };
    if (detail::isKeyword(tokens[i], Keyword::Recursive)) return true;
    // Each round passes over one CTE: name, optional column list, AS and the parenthesised body.
    // For "with a (x) as (select 1) insert ..." the scan ends on insert, so the statement is not a
    // query.
    for (;;) {
        if (tokens[i].kind != Token::Word) return true;
        ++i;
        if (detail::isSymbol(tokens[i], "(") && !skipGroup()) return true;
        if (!detail::isKeyword(tokens[i], Keyword::As)) return true;
        ++i;
        if (!detail::isSymbol(tokens[i], "(") || !skipGroup()) return true;
        if (!detail::isSymbol(tokens[i], ",")) break;
        ++i;
    }
    return queryStart(tokens[i]);
}

std::vector<std::vector<Token>> tokenizeStatements(const cstr& script) {
    return splitTokens(tokenize(script));
}

// Cuts the original text instead of rebuilding it from tokens, so spacing and comments inside a
// statement survive. In "select 1; select 2" the second piece starts at byte 9, right after the
// semicolon, and keeps its leading space.
std::vector<cstr> splitStatements(const cstr& script) {
    std::vector<TokenSpan> spans;
    const std::vector<Token> tokens = tokenize(script, &spans);
    std::vector<cstr> pieces;
    // A text runs from the byte after the ";" before its first token up to the token after its last.
    forEachStatement(tokens, [&](size_t first, size_t last) {
        const size_t start = first == 0 ? 0 : spans[first - 1].end;
        pieces.push_back(cstr(script.substr(start, spans[last].begin - start)));
    });
    return pieces;
}

} // namespace detail

// Members are initialised in the order of their declaration, so path must be declared ahead of
// schemaPath and database, which are built from it.
SQL::SQL(CSQLDelegate* d, const cstr& given, bool create)
    : delegate(d), path(databasePath(given)), schemaPath(path + ".sqlschema.cvar"), database(path, create) {
    if (create) {
        schema = cvar(cvar::map_t());
        vx::detail::saveVarAtomic(schema, schemaPath);
        // A change file left by an earlier database at this path must go, or the next opening
        // would take it for an unfinished change of the new one. That the file does not exist is
        // no error for remove; other failures are reported.
        std::error_code error;
        std::filesystem::remove(std::filesystem::path((schemaPath + ".change").c_str()), error);
        if (error) throw CError("failed to remove " + schemaPath + ".change: " + error.message());
    } else if (detail::anyEntryAt(schemaPath + ".change")) {
        recoverSchemaChange();
    } else if (isRegularFile(schemaPath)) {
        schema.open(schemaPath);
    } else {
        schema = cvar(cvar::map_t());
    }
    // A committed statement gives no save call of its own: it reaches the disk with the next periodic save.
    database.setSaveInterval(vx::detail::kKeepSavedInterval);
}

// Prepared queries, windows and the schema are released here, in this order, while the other
// members, the database among them, still exist. Those are destroyed only after this body.
SQL::~SQL() {
    prepared.reset();
    planner.windows.clear();
    schema = cvar();
}

// A script already prepared runs without being tokenized again. Otherwise the whole script is
// tokenized first, so text that cannot be tokenized fails before any statement has run; parse
// errors show up only when their statement's turn comes.
void SQL::executeScript(const cstr& script) {
    if (runPrepared(script, nullptr)) return;
    std::vector<std::vector<Token>> statements = detail::tokenizeStatements(script);
    if (statements.size() == 1 && preparable(*this, statements[0])) {
        prepareQuery(preparedKey(*this, script, nullptr), std::move(statements[0]), {}, {});
        return;
    }
    for (std::vector<Token>& statement : statements)
        executeTokens(std::move(statement));
}

void SQL::executeStatement(const cstr& statement) {
    executeTokens(detail::tokenize(statement));
}

// Any unfinished schema change is recovered before the parser is given the schema, so names are
// looked up in the settled state.
void SQL::executeTokens(std::vector<Token>&& tokens) {
    recoverSchemaChange();
    Parser parser(std::move(tokens), &schema);
    const Token& first = parser.current();
    if (detail::isSymbol(first, "(")) {
        // A parenthesised query, perhaps the first branch of a set operation.
        parser.advance();
        select(parser);
        return;
    }
    // A quoted word is a name and not a keyword, so a statement beginning with "select" in double
    // quotes is refused.
    if (first.kind != Token::Word || first.quoted) sqlError("unsupported statement");
    const cstr word = first.text;
    parser.advance();
    if (word == "with") {
        withStatement(parser);
    } else if (word == "create") {
        if (parser.peekKeyword(Keyword::Index)) sqlError("CREATE INDEX is not supported");
        parser.expectKeyword(Keyword::Table);
        createTable(parser);
    } else if (word == "select" || word == "values") {
        select(parser);
    } else if (word == "insert") {
        insert(parser);
    } else if (word == "update") {
        update(parser);
    } else if (word == "delete") {
        deleteRows(parser);
    } else if (word == "drop") {
        parser.expectKeyword(Keyword::Table);
        dropTable(parser);
    } else if (word == "alter") {
        sqlError("ALTER TABLE is not supported");
    } else {
        sqlError("unsupported statement");
    }
}

// Tries the cheaper ways first: a prepared query, then insertBound. Only when both decline is the
// script tokenized and each marker replaced by a literal token. Markers are numbered across the
// whole script, not per statement.
void SQL::executeBound(const cstr& script, const CVector<cvar>& params) {
    if (runPrepared(script, &params)) return;
    if (insertBound(script, params)) return;
    std::vector<detail::TokenSpan> spans;
    std::vector<Token> tokens = detail::tokenize(script, &spans);
    // Parameters replace their markers in place: `bound` tokens are written, never past the one read.
    size_t bound = 0;
    std::vector<bool> used(params.size(), false);
    bool sawQuestion = false;
    bool sawNumbered = false;
    uint64_t nextQuestion = 0;
    // The parameter of every marker in order; the literal tokens carry their marker's number.
    std::vector<uint32_t> markers;
    // Turns the 1-based number into a position in params and writes the literal at the next free
    // slot. With $2, $1, $2 the literals carry the numbers 0, 1, 2, while `markers` becomes {1, 0,
    // 1}.
    const auto take = [&](uint64_t number) {
        if (number == 0) sqlError("bound parameters are 1-based");
        if (number > params.size()) sqlError("missing bound parameter: " + std::to_string(number));
        used[number - 1] = true;
        Token literal = parameterToken(params[number - 1]);
        literal.parameter = int32_t(markers.size());
        markers.push_back(uint32_t(number - 1));
        tokens[bound++] = std::move(literal);
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (detail::isSymbol(t, "?")) {
            if (sawNumbered) sqlError("cannot mix ? and $n bound parameters");
            sawQuestion = true;
            take(++nextQuestion);
            continue;
        }
        // A marker is a dollar sign directly followed by plain digits, with no word byte on either
        // side; "$ 1", "$1.5" and "$1x" are not markers. The spans still describe the original
        // script, so they are indexed by `i` and not by `bound`.
        if (detail::isSymbol(t, "$") && i + 1 < tokens.size()) {
            const size_t at = spans[i].begin;
            const Token& digits = tokens[i + 1];
            const size_t digitsEnd = spans[i + 1].end;
            const bool marker = (at == 0 || !isWordByte(script[at - 1])) && digits.kind == Token::Number &&
                                spans[i + 1].begin == at + 1 &&
                                digits.text.find_first_not_of("0123456789") == cstr::npos &&
                                (digitsEnd >= script.size() || !isWordByte(script[digitsEnd]));
            if (marker) {
                if (sawQuestion) sqlError("cannot mix ? and $n bound parameters");
                sawNumbered = true;
                uint64_t number = 0;
                for (char c : digits.text) {
                    // The limit leaves room for one more digit: any number that passes can be
                    // multiplied by ten and have 9 added without wrapping. A longer number could
                    // not match a parameter, so it is reported as missing.
                    if (number > (UINT64_MAX - 9) / 10) sqlError("missing bound parameter: " + digits.text);
                    number = number * 10 + uint64_t(c - '0');
                }
                take(number);
                ++i;
                continue;
            }
        }
        // "$1" is two tokens replaced by one, so later tokens move down. Until the first such
        // marker both positions are equal, and the test keeps a token from being moved onto
        // itself.
        if (bound != i) tokens[bound] = std::move(tokens[i]);
        ++bound;
    }
    tokens.resize(bound);
    // This runs before anything is executed, so a surplus parameter refuses the script without
    // side effects from its statements.
    for (size_t i = 0; i < used.size(); ++i)
        if (!used[i]) sqlError("unused bound parameter: " + std::to_string(i + 1));
    std::vector<std::vector<Token>> statements = splitTokens(std::move(tokens));
    if (statements.size() == 1 && preparable(*this, statements[0])) {
        // The values are computed in a separate step because the call below moves `markers` away.
        std::vector<cvar> values = markerValues(markers, params);
        prepareQuery(preparedKey(*this, script, &params), std::move(statements[0]), std::move(markers),
                     std::move(values));
        return;
    }
    // One set of values serves all the statements, matching the script-wide marker numbers, and it
    // stays in place until the last one has run.
    BoundValues values(*this, markerValues(markers, params));
    for (std::vector<Token>& statement : statements)
        executeTokens(std::move(statement));
}

void SQL::deliverResult(ResultSet& result) {
    // Names and types are handed over even when there are no rows, so a nested query with an empty
    // result still has its columns. The first result that has them decides.
    if (collector) {
        if (collector->names.empty()) collector->names = result.names;
        if (collector->types.empty()) collector->types = result.types;
    }
    for (Row& row : result.rows)
        deliverRow(row, result.names, result.types);
}

// A collector takes precedence over the delegate, and with neither the row is dropped. In mapped
// form columns sharing a name collapse to the last one: a = 1 and a = 2 arrive as a = 2.
void SQL::deliverRow(Row& row, const std::vector<cstr>& names, const std::vector<cstr>& types) {
    if (collector) {
        collectRow(std::move(row), names, types);
    } else if (delegate && mapped) {
        CHashMap<cstr, cvar> values;
        for (size_t j = 0; j < names.size() && j < row.size(); ++j)
            values[names[j]] = row[j];
        delegate->mappedRow(values);
    } else if (delegate) {
        delegate->row(row);
    }
}

void SQL::select(Parser& parser) {
    // The statement dispatcher has read the first word; the query reads it again.
    --parser.position;
    ResultSet result = query(parser);
    parser.expectEnd();
    deliverResult(result);
}

SQL::ResultSet SQL::query(Parser& parser) {
    return planStatement(parser).run(Row());
}

SQL::ResultSet SQL::runNested(const cstr& sql) {
    return runNested(detail::tokenize(sql));
}

// All statements are checked before the caller runs the first, so a write hidden behind a query is
// refused before anything happens. The tokens are copied because splitting consumes its input
// while the caller keeps its own.
std::vector<std::vector<Token>> SQL::nestedStatements(const std::vector<Token>& tokens) const {
    std::vector<std::vector<Token>> statements = splitTokens(std::vector<Token>(tokens));
    for (const std::vector<Token>& statement : statements)
        if (!detail::isQuery(statement)) sqlError("only queries are allowed here");
    if (nestedDepth >= kMaxNestedStatements)
        sqlError("nested statements exceed " + std::to_string(kMaxNestedStatements) + " levels");
    return statements;
}

SQL::ResultSet SQL::runNested(const std::vector<Token>& tokens) {
    std::vector<std::vector<Token>> statements = nestedStatements(tokens);
    ResultSet result;
    ResultSet* const savedCollector = collector;
    CSQLDelegate* const savedDelegate = delegate;
    const bool savedMapped = mapped;
    // Puts the output settings back when the function is left, also by an exception. It is created
    // just before nestedDepth is raised, so each raise is matched by one decrease; nestedRuns is a
    // running total and is not taken back.
    struct Restore {
        SQL& engine;
        ResultSet* collector;
        CSQLDelegate* delegate;
        bool mapped;
        ~Restore() {
            engine.collector = collector;
            engine.delegate = delegate;
            engine.mapped = mapped;
            --engine.nestedDepth;
        }
    } restore{*this, savedCollector, savedDelegate, savedMapped};
    ++nestedDepth;
    ++nestedRuns;
    // From here the rows of nested statements go into `result` through deliverRow, and the
    // caller's delegate sees none of them. Types are completed only after the last statement, when
    // all rows are present.
    collector = &result;
    delegate = nullptr;
    mapped = false;
    for (std::vector<Token>& statement : statements)
        executeTokens(std::move(statement));
    completeTypes(result);
    return result;
}

ParsedExpr SQL::parseExpression(Parser& parser) {
    return QueryParser(*this).parseExpression(parser);
}

std::vector<SelectItem> SQL::parseSelectList(Parser& parser, bool& distinct) {
    return QueryParser(*this).parseSelectList(parser, distinct);
}

} // namespace vx::rk
