// SELECT execution: select lists with * and t.*, FROM and WHERE, ORDER BY over output columns, positions
// or expressions, DISTINCT, LIMIT and OFFSET; VALUES lists; UNION, INTERSECT and EXCEPT with their ALL
// forms, INTERSECT binding tighter, and the ORDER BY and LIMIT of a whole set operation.
#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "sql/SQL.h"

namespace vx::rk {

uint64_t sqlValueHash(const cvar& value) {
    const cvar& v = value.deref();
    switch (v.tag()) {
    case cvar::Integer: return std::hash<double>()(double(v.i_));
    case cvar::Float: return std::hash<double>()(v.d_);
    case cvar::Bool: return std::hash<double>()(v.b_ ? 1.0 : 0.0);
    case cvar::String: {
        const cstr& s = static_cast<const cstr&>(v);
        return std::hash<std::string_view>()(std::string_view(s.data(), s.size()));
    }
    default: return v.tag();
    }
}

using detail::Row;
using detail::sqlError;
using detail::Token;

namespace {

// Words that end a select item, so that a bare word after an expression is an alias only otherwise.
bool endsSelectItem(const Token& t) {
    static const char* const words[] = {"from",  "where",     "group",  "having", "order", "limit", "offset",
                                        "union", "intersect", "except", "window", "into",  "fetch"};
    if (t.kind != Token::Word || t.quoted) return false;
    for (const char* w : words)
        if (t.text == w) return true;
    return false;
}

bool isNullValue(const cvar& value) {
    return value.deref().tag() == cvar::Null;
}

uint64_t rowHash(const Row& row) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (const cvar& v : row)
        h = (h ^ sqlValueHash(v)) * 0x100000001B3ull;
    return h;
}

// Rows that DISTINCT and the set operations treat as one: equal column by column, nulls alike.
bool sameRow(const Row& a, const Row& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const bool an = isNullValue(a[i]), bn = isNullValue(b[i]);
        if (an != bn) return false;
        if (!an && SQL::compareForOrder(a[i], b[i]) != 0) return false;
    }
    return true;
}

// Distinct rows with a count each, in order of first appearance.
class RowCounter {
public:
    // The number of the row's class, added when new.
    size_t add(const Row& row) {
        const size_t found = find(row);
        if (found != SIZE_MAX) {
            ++counts[found];
            return found;
        }
        byHash_.emplace(rowHash(row), rows.size());
        rows.push_back(row);
        counts.push_back(1);
        return rows.size() - 1;
    }
    size_t find(const Row& row) const {
        auto [from, to] = byHash_.equal_range(rowHash(row));
        for (auto it = from; it != to; ++it)
            if (sameRow(rows[it->second], row)) return it->second;
        return SIZE_MAX;
    }
    std::vector<Row> rows;
    std::vector<uint64_t> counts;

private:
    std::unordered_multimap<uint64_t, size_t> byHash_;
};

struct OrderKey {
    bool descending = false;
    bool nullsFirst = false;
    bool nullsGiven = false;
};

// True when the row with key `a` (row number x) comes before the one with key `b` (number y); equal
// keys keep the rows' order.
bool keyBefore(const Row& a, size_t x, const Row& b, size_t y, const std::vector<OrderKey>& order) {
    for (size_t k = 0; k < order.size(); ++k) {
        const bool an = isNullValue(a[k]), bn = isNullValue(b[k]);
        if (an || bn) {
            if (an && bn) continue;
            const bool nullComesFirst = order[k].nullsGiven ? order[k].nullsFirst : order[k].descending;
            return an ? nullComesFirst : !nullComesFirst;
        }
        const int c = SQL::compareForOrder(a[k], b[k]);
        if (c != 0) return order[k].descending ? c > 0 : c < 0;
    }
    return x < y;
}

// Sorts the rows by their keys, keeping only the first offset + limit when a limit is given.
void sortByKeys(std::vector<Row>& rows, std::vector<Row>& keys, const std::vector<OrderKey>& order,
                const SQL::RowLimit& limit) {
    std::vector<size_t> index(rows.size());
    std::iota(index.begin(), index.end(), size_t(0));
    const auto before = [&](size_t x, size_t y) { return keyBefore(keys[x], x, keys[y], y, order); };
    const uint64_t wanted = limit.hasLimit ? uint64_t(limit.offset) + uint64_t(limit.limit) : UINT64_MAX;
    if (wanted < index.size()) {
        std::partial_sort(index.begin(), index.begin() + ptrdiff_t(wanted), index.end(), before);
        index.resize(size_t(wanted));
    } else {
        std::sort(index.begin(), index.end(), before);
    }
    std::vector<Row> sorted;
    sorted.reserve(index.size());
    for (size_t i : index)
        sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

// The first n rows in key order, kept while the rows arrive: a heap whose top is the last of them.
class TopRows {
public:
    TopRows(uint64_t n, const std::vector<OrderKey>& order) : n_(n), order_(order) {}
    // Takes the row and its key when they belong among the first n.
    void offer(Row& values, Row& key) {
        const size_t number = seen_++;
        if (n_ == 0) return;
        const auto later = [this](const Entry& a, const Entry& b) {
            return keyBefore(a.key, a.number, b.key, b.number, order_);
        };
        if (entries_.size() == n_) {
            const Entry& last = entries_.front();
            if (!keyBefore(key, number, last.key, last.number, order_)) return;
            std::pop_heap(entries_.begin(), entries_.end(), later);
            entries_.pop_back();
        }
        entries_.push_back({std::move(values), std::move(key), number});
        std::push_heap(entries_.begin(), entries_.end(), later);
    }
    void finish(std::vector<Row>& rows) {
        std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
            return keyBefore(a.key, a.number, b.key, b.number, order_);
        });
        for (Entry& e : entries_)
            rows.push_back(std::move(e.values));
    }

private:
    struct Entry {
        Row values;
        Row key;
        size_t number;
    };
    uint64_t n_;
    const std::vector<OrderKey>& order_;
    size_t seen_ = 0;
    std::vector<Entry> entries_;
};

OrderKey orderDirection(SQL& engine, SQL::Parser& parser) {
    OrderKey key;
    if (parser.acceptKeyword("desc"))
        key.descending = true;
    else
        parser.acceptKeyword("asc");
    engine.nullsClause(parser, key.nullsFirst, key.nullsGiven);
    return key;
}

} // namespace

int SQL::compareForOrder(const cvar& a, const cvar& b) {
    const cvar& x = a.deref();
    const cvar& y = b.deref();
    const auto numeric = [](const cvar& v) {
        return v.tag() == cvar::Integer || v.tag() == cvar::Float || v.tag() == cvar::Bool;
    };
    if (numeric(x) && numeric(y)) {
        if (x.tag() == cvar::Integer && y.tag() == cvar::Integer)
            return x.i_ < y.i_ ? -1 : x.i_ > y.i_ ? 1 : 0;
        const auto asDouble = [](const cvar& v) {
            return v.tag() == cvar::Integer ? double(v.i_)
                   : v.tag() == cvar::Float ? v.d_
                                            : (v.b_ ? 1.0 : 0.0);
        };
        const double p = asDouble(x), q = asDouble(y);
        // NaN sorts after every number and equals itself.
        const bool pn = p != p, qn = q != q;
        if (pn || qn) return pn == qn ? 0 : pn ? 1 : -1;
        return p < q ? -1 : p > q ? 1 : 0;
    }
    if (x.tag() == cvar::String && y.tag() == cvar::String) {
        const cstr& s = static_cast<const cstr&>(x);
        const cstr& t = static_cast<const cstr&>(y);
        const int c = std::string_view(s.data(), s.size()).compare(std::string_view(t.data(), t.size()));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (isInterval(x) && isInterval(y)) {
        const int64_t p = intervalLength(x), q = intervalLength(y);
        return p < q ? -1 : p > q ? 1 : 0;
    }
    if (x.tag() != y.tag()) return x.tag() < y.tag() ? -1 : 1;
    return x < y ? -1 : y < x ? 1 : 0;
}

void SQL::removeDuplicateRows(std::vector<Row>& rows) {
    RowCounter counter;
    for (const Row& row : rows)
        counter.add(row);
    rows = std::move(counter.rows);
}

std::vector<SQL::SelectItem> SQL::parseSelectList(Parser& parser, bool& distinct) {
    distinct = false;
    if (parser.acceptKeyword("distinct")) {
        if (parser.peekKeyword("on")) sqlError("DISTINCT ON is not supported yet");
        distinct = true;
    } else {
        parser.acceptKeyword("all");
    }
    std::vector<SelectItem> items;
    do {
        SelectItem item;
        if (parser.acceptSymbol("*")) {
            item.star = true;
            items.push_back(std::move(item));
            continue;
        }
        if (parser.current().kind == Token::Word && detail::isSymbol(parser.peek(), ".") &&
            detail::isSymbol(parser.peek(2), "*")) {
            item.star = true;
            item.starTable = parser.identifier();
            parser.advance();
            parser.advance();
            items.push_back(std::move(item));
            continue;
        }
        item.expr = parseExpression(parser);
        if (parser.acceptKeyword("as")) {
            item.name = parser.identifier();
        } else if (parser.current().kind == Token::Word && !endsSelectItem(parser.current())) {
            item.name = parser.identifier();
        } else if (item.expr.kind == ValueExpr::Column) {
            item.name = item.expr.column;
        } else if (item.expr.kind == ValueExpr::Function) {
            item.name = item.expr.function;
        } else {
            item.name = "?column?";
        }
        items.push_back(std::move(item));
    } while (parser.acceptSymbol(","));
    return items;
}

bool SQL::endsQuery(const Parser& parser) {
    return parser.atEnd() || parser.peekSymbol(")") || parser.peekSymbol(";");
}

void SQL::select(Parser& parser) {
    // The statement dispatcher has read the first word; the query reads it again.
    --parser.position;
    ResultSet result = query(parser);
    parser.expectEnd();
    if (collector) {
        if (collector->names.empty()) collector->names = result.names;
        if (collector->types.empty()) collector->types = result.types;
    }
    for (Row& row : result.rows)
        deliverRow(row, result.names, result.types);
}

SQL::ResultSet SQL::query(Parser& parser) {
    // UNION and EXCEPT over terms of INTERSECT, left to right.
    const auto intersectTerm = [&](bool allowTail) {
        ResultSet left = setTerm(parser, allowTail);
        while (parser.peekKeyword("intersect")) {
            parser.advance();
            const bool all = parser.acceptKeyword("all");
            if (!all) parser.acceptKeyword("distinct");
            ResultSet right = setTerm(parser, false);
            if (columnCount(left) != columnCount(right))
                sqlError("set operation branches must return the same number of columns");
            RowCounter counts;
            for (const Row& row : right.rows)
                counts.add(row);
            std::vector<Row> kept;
            if (all) {
                for (Row& row : left.rows) {
                    const size_t at = counts.find(row);
                    if (at == SIZE_MAX || counts.counts[at] == 0) continue;
                    --counts.counts[at];
                    kept.push_back(std::move(row));
                }
            } else {
                removeDuplicateRows(left.rows);
                for (Row& row : left.rows)
                    if (counts.find(row) != SIZE_MAX) kept.push_back(std::move(row));
            }
            left.rows = std::move(kept);
        }
        return left;
    };
    ResultSet result = intersectTerm(true);
    bool setOperation = false;
    while (parser.peekKeyword("union") || parser.peekKeyword("except") || parser.peekKeyword("intersect")) {
        const bool isUnion = parser.peekKeyword("union");
        parser.advance();
        const bool all = parser.acceptKeyword("all");
        if (!all) parser.acceptKeyword("distinct");
        ResultSet right = intersectTerm(false);
        setOperation = true;
        if (columnCount(result) != columnCount(right))
            sqlError("set operation branches must return the same number of columns");
        if (isUnion) {
            for (Row& row : right.rows)
                result.rows.push_back(std::move(row));
            if (!all) removeDuplicateRows(result.rows);
        } else {
            RowCounter counts;
            for (const Row& row : right.rows)
                counts.add(row);
            if (!all) removeDuplicateRows(result.rows);
            std::vector<Row> kept;
            for (Row& row : result.rows) {
                const size_t at = counts.find(row);
                if (at != SIZE_MAX && counts.counts[at] > 0) {
                    if (all) --counts.counts[at];
                    continue;
                }
                kept.push_back(std::move(row));
            }
            result.rows = std::move(kept);
        }
    }
    if (!setOperation && !parser.peekKeyword("order") && !parser.peekKeyword("limit") &&
        !parser.peekKeyword("offset") && !parser.peekKeyword("fetch"))
        return result;
    // The ORDER BY and LIMIT after the last branch apply to the whole result.
    if (parser.acceptKeyword("order")) {
        parser.expectKeyword("by");
        const std::vector<SetOrderItem> items = setOrderItems(parser, result);
        std::vector<OrderKey> order;
        std::vector<Row> keys;
        for (const SetOrderItem& item : items)
            order.push_back({item.descending, item.nullsFirst, item.nullsGiven});
        for (const Row& row : result.rows) {
            Row key;
            for (const SetOrderItem& item : items)
                key.push_back(row[size_t(item.column)]);
            keys.push_back(std::move(key));
        }
        sortByKeys(result.rows, keys, order, RowLimit());
    }
    applyLimit(result.rows, limitClause(parser));
    return result;
}

SQL::ResultSet SQL::setTerm(Parser& parser, bool allowTail) {
    if (parser.peekSymbol("(")) {
        const auto [first, last] = subqueryRange(parser);
        return runNested(std::vector<Token>(parser.tokens.begin() + first, parser.tokens.begin() + last));
    }
    if (parser.peekKeyword("values")) return valuesList(parser);
    parser.expectKeyword("select");
    return simpleSelect(parser, allowTail);
}

SQL::ResultSet SQL::valuesList(Parser& parser) {
    parser.expectKeyword("values");
    ResultSet result;
    const Row empty;
    do {
        parser.expectSymbol("(");
        Row row;
        do {
            row.push_back(evaluate(parseExpression(parser), empty));
        } while (parser.acceptSymbol(","));
        parser.expectSymbol(")");
        if (!result.rows.empty() && row.size() != result.rows.front().size())
            sqlError("VALUES rows must have the same column count");
        result.rows.push_back(std::move(row));
    } while (parser.acceptSymbol(","));
    for (size_t i = 0; i < result.rows.front().size(); ++i)
        result.names.push_back("column" + std::to_string(i + 1));
    completeTypes(result);
    return result;
}

SQL::ResultSet SQL::simpleSelect(Parser& parser, bool allowTail) {
    bool distinct = false;
    std::vector<SelectItem> items = parseSelectList(parser, distinct);
    SourceList list;
    const bool hasFrom = parser.acceptKeyword("from");
    if (hasFrom) list = fromClause(parser);
    std::shared_ptr<ValueExpr> where;
    if (parser.acceptKeyword("where")) {
        ValueExpr condition = parseExpression(parser);
        bindExpression(condition, list);
        where = shareExpr(std::move(condition));
    }
    if (parser.peekKeyword("group") || parser.peekKeyword("having"))
        sqlError("GROUP BY is not supported yet");
    if (parser.peekKeyword("window")) sqlError("WINDOW is not supported yet");

    // The output columns, * and t.* expanded.
    ResultSet result;
    std::vector<ValueExpr> outputs;
    for (SelectItem& item : items) {
        if (!item.star) {
            bindExpression(item.expr, list);
            outputs.push_back(std::move(item.expr));
            result.names.push_back(item.name);
            continue;
        }
        if (!hasFrom) sqlError("SELECT * requires FROM");
        if (item.starTable.empty()) {
            for (const StarColumn& column : list.star) {
                outputs.push_back(column.expr);
                result.names.push_back(column.name);
            }
            continue;
        }
        const JoinSource* source = nullptr;
        for (const JoinSource& s : list.sources)
            if (s.alias == item.starTable) source = &s;
        if (!source) sqlError("unknown table: " + item.starTable);
        for (size_t i = 0; i < source->info.fields.size(); ++i) {
            ValueExpr column(ValueExpr::Column);
            column.table = source->alias;
            column.column = source->info.fields[i].name;
            column.columnIndex = int64_t(source->offset + i);
            outputs.push_back(std::move(column));
            result.names.push_back(source->info.fields[i].name);
        }
    }

    // ORDER BY: an output column's name or position, else an expression over the sources.
    std::vector<OrderKey> order;
    std::vector<ValueExpr> orderExprs;
    std::vector<int64_t> orderOutputs;
    RowLimit limit;
    if (allowTail) {
        if (parser.acceptKeyword("order")) {
            parser.expectKeyword("by");
            do {
                ValueExpr e = parseExpression(parser);
                int64_t output = -1;
                if (e.kind == ValueExpr::Literal && e.value.deref().tag() == cvar::Integer) {
                    const int64_t n = e.value.deref().i_;
                    if (n < 1 || uint64_t(n) > outputs.size())
                        sqlError("ORDER BY position " + std::to_string(n) + " is not in select list");
                    output = n - 1;
                } else if (e.kind == ValueExpr::Column && e.table.empty()) {
                    for (size_t i = 0; i < result.names.size(); ++i) {
                        if (result.names[i] != e.column) continue;
                        if (output >= 0 && !sameRow(Row{cvar(outputs[size_t(output)].columnIndex)},
                                                    Row{cvar(outputs[i].columnIndex)}))
                            sqlError("ambiguous column: " + e.column);
                        if (output < 0) output = int64_t(i);
                    }
                }
                if (output < 0) bindExpression(e, list);
                orderOutputs.push_back(output);
                orderExprs.push_back(std::move(e));
                order.push_back(orderDirection(*this, parser));
            } while (parser.acceptSymbol(","));
        }
        limit = limitClause(parser);
    }
    if (allowTail && (!order.empty() || limit.hasLimit || limit.offset) &&
        (parser.peekKeyword("union") || parser.peekKeyword("intersect") || parser.peekKeyword("except")))
        sqlError("expected end of statement");

    std::vector<Row> keys;
    const bool sorted = !order.empty();
    // Without DISTINCT or ORDER BY, a LIMIT ends the scan once enough rows are there.
    const uint64_t enough =
        !distinct && !sorted && limit.hasLimit ? uint64_t(limit.offset) + uint64_t(limit.limit) : UINT64_MAX;
    const ValueExpr* condition = where.get();
    // ORDER BY with LIMIT and without DISTINCT keeps only the rows that can be delivered.
    std::unique_ptr<TopRows> top;
    if (sorted && !distinct && limit.hasLimit)
        top = std::make_unique<TopRows>(uint64_t(limit.offset) + uint64_t(limit.limit), order);
    Row values;
    Row key;
    const auto visit = [&](const Row& row) {
        if (result.rows.size() >= enough) return false;
        if (condition && !countsAsTrue(evaluate(*condition, row))) return true;
        values.clear();
        values.reserve(outputs.size());
        for (const ValueExpr& e : outputs)
            values.push_back(evaluate(e, row));
        if (sorted) {
            key.clear();
            key.reserve(order.size());
            for (size_t k = 0; k < order.size(); ++k)
                key.push_back(orderOutputs[k] >= 0 ? values[size_t(orderOutputs[k])]
                                                   : evaluate(orderExprs[k], row));
            if (top) {
                top->offer(values, key);
                return true;
            }
            keys.push_back(std::move(key));
        }
        result.rows.push_back(std::move(values));
        return true;
    };
    if (hasFrom) {
        list.used.assign(list.columnCount, false);
        for (const ValueExpr& e : outputs)
            markColumns(e, list.used);
        for (size_t k = 0; k < orderExprs.size(); ++k)
            if (orderOutputs[k] < 0) markColumns(orderExprs[k], list.used);
        if (condition) markColumns(*condition, list.used);
        joinedRows(list, visit);
    } else
        visit(Row());
    if (distinct) {
        RowCounter counter;
        std::vector<Row> distinctKeys;
        for (size_t i = 0; i < result.rows.size(); ++i) {
            const size_t before = counter.rows.size();
            counter.add(result.rows[i]);
            if (sorted && counter.rows.size() > before) distinctKeys.push_back(std::move(keys[i]));
        }
        result.rows = std::move(counter.rows);
        keys = std::move(distinctKeys);
    }
    if (top)
        top->finish(result.rows);
    else if (sorted)
        sortByKeys(result.rows, keys, order, limit);
    applyLimit(result.rows, limit);

    for (size_t i = 0; i < outputs.size(); ++i) {
        cstr type = "var";
        if (outputs[i].kind == ValueExpr::Column && outputs[i].columnIndex >= 0) {
            for (const JoinSource& s : list.sources)
                if (uint64_t(outputs[i].columnIndex) >= s.offset &&
                    uint64_t(outputs[i].columnIndex) < s.offset + s.info.fields.size())
                    type = s.info.fields[size_t(uint64_t(outputs[i].columnIndex) - s.offset)].type;
        }
        result.types.push_back(type);
    }
    completeTypes(result);
    return result;
}

} // namespace vx::rk
