// The one ordering rule of SQL values, intervals, LIMIT and OFFSET over finished rows, and the ORDER BY
// of set-operation results.
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "sql/SQL.h"
#include "sql/base/Intervals.h"
#include "sql/base/ValueOrder.h"
#include "sql/parse/QueryParser.h"

namespace vx::rk {

using detail::Row;
using detail::sqlError;
using detail::Token;

namespace {

// Null, or a reference (one level) to null.
bool isNullValue(const cvar& value) {
    const cvar& v = value.tag() == cvar::Reference ? *value.ref_ : value;
    return v.tag() == cvar::Null;
}

} // namespace

cvar makeInterval(int64_t seconds) {
    return cvar(cvar::cfunc("__sql_interval", seconds));
}

bool isInterval(const cvar& value) {
    return value.isFunc("__sql_interval", 1);
}

int64_t intervalLength(const cvar& value) {
    if (!isInterval(value)) sqlError("expected interval value");
    return static_cast<long>(value.deref().asFunction().args[0]);
}

int64_t parseIntervalText(const cstr& text) {
    std::vector<cstr> words;
    cstr word;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(char(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    if (words.empty()) sqlError("empty interval literal");
    static const struct {
        const char* name;
        double seconds;
    } units[] = {{"second", 1},  {"seconds", 1},  {"sec", 1},   {"secs", 1},      {"s", 1},
                 {"minute", 60}, {"minutes", 60}, {"min", 60},  {"mins", 60},     {"m", 60},
                 {"hour", 3600}, {"hours", 3600}, {"hr", 3600}, {"hrs", 3600},    {"h", 3600},
                 {"day", 86400}, {"days", 86400}, {"d", 86400}, {"week", 604800}, {"weeks", 604800},
                 {"w", 604800}};
    double total = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const cstr& w = words[i];
        if (w.find(':') != cstr::npos) {
            // [-]hours:minutes[:seconds]
            const bool negative = w[0] == '-';
            const cstr body = negative || w[0] == '+' ? cstr(w.substr(1)) : w;
            double parts[3] = {0, 0, 0};
            size_t count = 0;
            size_t start = 0;
            for (;;) {
                const size_t colon = body.find(':', start);
                const cstr part(body.substr(start, colon == cstr::npos ? cstr::npos : colon - start));
                char* end = nullptr;
                const double x = std::strtod(part.c_str(), &end);
                if (part.empty() || count == 3 || end != part.c_str() + part.size() || !std::isfinite(x) ||
                    x < 0 || !std::isdigit(static_cast<unsigned char>(part[0])))
                    sqlError("invalid interval time: " + detail::echoText(w));
                parts[count++] = x;
                if (colon == cstr::npos) break;
                start = colon + 1;
            }
            if (count < 2) sqlError("invalid interval time: " + detail::echoText(w));
            const double seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
            total += negative ? -seconds : seconds;
            continue;
        }
        char* end = nullptr;
        const double number = std::strtod(w.c_str(), &end);
        const size_t used = size_t(end - w.c_str());
        if (used == 0 || !std::isfinite(number) || w.find_first_of("xp") < used)
            sqlError("invalid interval value: " + detail::echoText(w));
        cstr unit(w.substr(used));
        if (unit.empty()) {
            if (i + 1 >= words.size()) sqlError("missing interval unit: " + detail::echoText(w));
            unit = words[++i];
        }
        double factor = 0;
        for (const auto& u : units)
            if (unit == u.name) factor = u.seconds;
        if (factor == 0) sqlError("unsupported interval unit: " + detail::echoText(unit));
        total += number * factor;
    }
    const double rounded = std::round(total);
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0))
        sqlError("invalid interval value: " + detail::echoText(text));
    return int64_t(rounded);
}

bool sortsBefore(const cvar& a, const cvar& b, bool descending, bool nullsFirst, bool nullsGiven) {
    const bool aNull = isNullValue(a);
    const bool bNull = isNullValue(b);
    if (aNull && bNull) return false;
    if (aNull || bNull) {
        const bool nullComesFirst = nullsGiven ? nullsFirst : descending;
        return aNull ? nullComesFirst : !nullComesFirst;
    }
    if (isInterval(a) && isInterval(b)) {
        const int64_t x = intervalLength(a);
        const int64_t y = intervalLength(b);
        return descending ? y < x : x < y;
    }
    return descending ? b < a : a < b;
}

void SQL::applyLimit(std::vector<Row>& rows, const RowLimit& limit) {
    if (limit.offset == 0 && !limit.hasLimit) return;
    std::vector<Row> kept;
    for (size_t i = size_t(limit.offset); i < rows.size(); ++i) {
        if (limit.hasLimit && kept.size() >= uint64_t(limit.limit)) break;
        kept.push_back(std::move(rows[i]));
    }
    rows = std::move(kept);
}

SQL::SetOrdering SQL::parseSetOrdering(const cstr& tail, const ResultSet& merged) {
    SetOrdering ordering;
    if (tail.empty()) return ordering;
    Parser parser(detail::tokenize(tail), &schema);
    if (parser.acceptKeyword(Keyword::Order)) {
        parser.expectKeyword(Keyword::By);
        ordering.items = setOrderItems(parser, merged);
    }
    ordering.rowLimit = detail::limitClause(parser);
    parser.expectEnd();
    return ordering;
}

std::vector<SQL::SetOrderItem> SQL::setOrderItems(Parser& parser, const ResultSet& merged) {
    std::vector<SetOrderItem> items;
    do {
        SetOrderItem item;
        item.column = setOrderColumn(parser, merged);
        if (parser.acceptKeyword(Keyword::Desc))
            item.descending = true;
        else
            parser.acceptKeyword(Keyword::Asc);
        detail::nullsClause(parser, item.nullsFirst, item.nullsGiven);
        items.push_back(item);
    } while (parser.acceptSymbol(","));
    return items;
}

uint64_t SQL::setOrderColumn(Parser& parser, const ResultSet& merged) {
    if (parser.current().kind == Token::Number) {
        const int64_t n = toInteger(parser.literal());
        if (n < 1 || uint64_t(n) > columnCount(merged))
            sqlError("set operation ORDER BY position is out of range");
        return uint64_t(n - 1);
    }
    cstr name = parser.identifier();
    if (parser.acceptSymbol(".")) name += "." + parser.identifier();
    return findSetColumn(merged.names, name);
}

uint64_t SQL::findSetColumn(const std::vector<cstr>& names, const cstr& name) {
    uint64_t found = UINT64_MAX;
    for (uint64_t i = 0; i < names.size(); ++i) {
        if (names[i] != name) continue;
        if (found != UINT64_MAX) sqlError("ambiguous set operation ORDER BY field: " + name);
        found = i;
    }
    if (found == UINT64_MAX) sqlError("unknown set operation ORDER BY field: " + name);
    return found;
}

bool compareSetRows(const std::vector<SetOrderItem>& items, const Row& a, const Row& b) {
    for (const SetOrderItem& item : items) {
        if (item.column >= a.size() || item.column >= b.size())
            sqlError("set operation ORDER BY field is out of range");
        const cvar& x = a[item.column];
        const cvar& y = b[item.column];
        if (x == y) continue;
        return sortsBefore(x, y, item.descending, item.nullsFirst, item.nullsGiven);
    }
    return false;
}

} // namespace vx::rk
