// The parameterised INSERT ... VALUES of many tuples: when the whole script is one such statement whose
// tuples hold nothing but "?" markers, each bound value goes straight into its column's stored kind,
// without a token per marker. Anything else takes the general path, which reports every error.
#include <cctype>
#include <cmath>

#include "sql/SQL.h"

namespace vx::rk {

namespace {

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool isTupleByte(char c) {
    return isSpace(c) || c == '(' || c == ')' || c == ',' || c == '?' || c == ';';
}

// The value the literal token of a bound parameter reads back as; false for one that has no such token.
bool literalOf(const cvar& given, cvar& out) {
    const cvar& v = given.deref();
    switch (v.tag()) {
    case cvar::Null: out = cvar(); return true;
    case cvar::Bool:
    case cvar::Integer:
    case cvar::String: out = v; return true;
    case cvar::Float:
        if (!std::isfinite(v.d_)) return false;
        out = v;
        return true;
    case cvar::Symbol: out = cvar(cstr(static_cast<const cstr&>(v))); return true;
    default: return false;
    }
}

// The number of tuples of `width` markers from `at` to the end (an optional ";" last), or 0 when the text
// there is anything else.
uint64_t countTuples(const cstr& text, size_t at, size_t width) {
    const size_t n = text.size();
    const auto skip = [&] {
        while (at < n && isSpace(text[at]))
            ++at;
    };
    const auto accept = [&](char c) {
        skip();
        if (at >= n || text[at] != c) return false;
        ++at;
        return true;
    };
    uint64_t tuples = 0;
    for (;;) {
        if (!accept('(')) return 0;
        for (size_t k = 0; k < width; ++k)
            if ((k && !accept(',')) || !accept('?')) return 0;
        if (!accept(')')) return 0;
        ++tuples;
        if (accept(',')) continue;
        accept(';');
        skip();
        return at == n ? tuples : 0;
    }
}

} // namespace

bool SQL::insertBound(const cstr& script, const CVector<cvar>& params) {
    // The tuples are the run of marker bytes at the end; the text before them must end in VALUES.
    size_t head = script.size();
    while (head > 0 && isTupleByte(script[head - 1]))
        --head;
    if (head < 6 || head == script.size()) return false;
    for (const cvar& param : params) {
        cvar value;
        if (!literalOf(param, value)) return false;
    }
    TableInfo info;
    std::vector<uint64_t> columns;
    try {
        Parser parser(detail::tokenize(cstr(script.substr(0, head))), &schema);
        if (!parser.acceptKeyword(Keyword::Insert) || !parser.acceptKeyword(Keyword::Into)) return false;
        info = tableInfo(parser, parser.identifier());
        columns = writer.insertColumns(detail::columnAliases(parser), info);
        if (!parser.acceptKeyword(Keyword::Values) || !parser.atEnd()) return false;
    } catch (const std::exception&) {
        return false;
    }
    if (columns.empty() || countTuples(script, head, columns.size()) * columns.size() != params.size())
        return false;
    recoverSchemaChange();
    std::vector<Row> rows;
    rows.reserve(params.size() / columns.size());
    TableWriter::Defaults defaults(writer, info);
    for (size_t at = 0; at < params.size();) {
        Row row = defaults.row();
        for (const uint64_t p : columns) {
            cvar value;
            literalOf(params[at++], value);
            row[p + 1] = toStorage(value, info.fields[p].type);
        }
        rows.push_back(std::move(row));
    }
    writer.executeInsert(info, rows);
    return true;
}

} // namespace vx::rk
