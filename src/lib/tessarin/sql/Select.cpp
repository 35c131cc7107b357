// SELECT execution: select lists with * and t.*, FROM and WHERE, ORDER BY over output columns, positions
// or expressions, DISTINCT, LIMIT and OFFSET; VALUES lists; UNION, INTERSECT and EXCEPT with their ALL
// forms, INTERSECT binding tighter, and the ORDER BY and LIMIT of a whole set operation.
#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "sql/Grouping.h"
#include "sql/RowOperators.h"
#include "sql/SQL.h"

namespace vx::rk {

// Plans and runs queries. query first tries planWithoutRuns, which leaves uncorrelated sub-selects
// to be run with the statement, and otherwise plans again with sub-selects run during planning.
// planQuery reads set operations and takes their branches from planSetTerm, which leads to
// planSelect for a SELECT and to planNested for a parenthesised query. The resulting plans are
// closures over shared state, so they can be run again with another outer row. DISTINCT, set
// operations and sorting share one notion of equality, made of sqlValueHash and compareForOrder,
// and these two must agree.
uint64_t sqlValueHash(const cvar& value) {
    const cvar& v = value.deref();
    switch (v.tag()) {
    // Numbers and booleans hash through double because compareForOrder holds 1, 1.0 and true to be
    // equal; with different hashes DISTINCT would keep all three. Large integers that round to the
    // same double merely collide.
    case cvar::Integer: return std::hash<double>()(double(v.i_));
    case cvar::Float: return std::hash<double>()(v.d_);
    case cvar::Bool: return std::hash<double>()(v.b_ ? 1.0 : 0.0);
    case cvar::String: {
        const cstr& s = static_cast<const cstr&>(v);
        return std::hash<std::string_view>()(std::string_view(s.data(), s.size()));
    }
    // Other kinds, null among them, hash to their tag alone. They share a bucket per kind and
    // sameRow tells them apart.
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
    // A quoted word is not a keyword here, so `SELECT a "from"` gives the column the name from.
    if (t.kind != Token::Word || t.quoted) return false;
    for (const char* w : words)
        if (t.text == w) return true;
    return false;
}

bool isNullValue(const cvar& value) {
    return value.deref().tag() == cvar::Null;
}

// Folds the column hashes in order, so the position of a value counts. Rows that sameRow calls
// equal must get equal hashes, or RowCounter would never compare them; a change to equality in
// compareForOrder therefore needs its match in sqlValueHash.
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
        // Nulls are settled before the comparison, so compareForOrder is called with two non-null
        // values here.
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
        // rows.size() is the index the row is about to get, so the hash entry has to be made
        // before the push.
        byHash_.emplace(rowHash(row), rows.size());
        rows.push_back(row);
        counts.push_back(1);
        return rows.size() - 1;
    }
    size_t find(const Row& row) const {
        // Different rows can share a hash, so each candidate is compared in full. SIZE_MAX reports
        // that no equal row exists.
        auto [from, to] = byHash_.equal_range(rowHash(row));
        for (auto it = from; it != to; ++it)
            if (sameRow(rows[it->second], row)) return it->second;
        return SIZE_MAX;
    }
    // Parallel to counts: counts[i] tells how often rows[i] was added. intersectRows and
    // combineRows lower the counts directly as they use up copies.
    std::vector<Row> rows;
    std::vector<uint64_t> counts;

private:
    std::unordered_multimap<uint64_t, size_t> byHash_;
};

using OrderKey = SQL::OrderKey;

// True when the row with key `a` (row number x) comes before the one with key `b` (number y); equal
// keys keep the rows' order.
bool keyBefore(const Row& a, size_t x, const Row& b, size_t y, const std::vector<OrderKey>& order) {
    for (size_t k = 0; k < order.size(); ++k) {
        const int c =
            SQL::compareOrderItem(a[k], b[k], order[k].descending, order[k].nullsFirst, order[k].nullsGiven);
        if (c != 0) return c < 0;
    }
    // The row number breaks ties, so no two rows compare equal. That gives a stable result from
    // std::sort, std::partial_sort and the heap in TopRows, none of which is stable by itself.
    return x < y;
}

// Sorts the rows by their keys, keeping only the first offset + limit when a limit is given.
void sortByKeys(std::vector<Row>& rows, std::vector<Row>& keys, const std::vector<OrderKey>& order,
                const SQL::RowLimit& limit) {
    // Row numbers are sorted instead of rows, because the comparison needs each row's original
    // number both to find its key and to break ties.
    std::vector<size_t> index(rows.size());
    std::iota(index.begin(), index.end(), size_t(0));
    const auto before = [&](size_t x, size_t y) { return keyBefore(keys[x], x, keys[y], y, order); };
    // The rows that OFFSET will skip must survive the cut, since applyLimit removes them later:
    // OFFSET 5 LIMIT 10 keeps 15 rows here.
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
    // Only the rows are put in order. The keys stay in the old order and no longer line up with
    // the rows after this.
    rows = std::move(sorted);
}

// The first n rows in key order, kept while the rows arrive: a heap whose top is the last of them.
class TopRows {
public:
    TopRows(uint64_t n, const std::vector<OrderKey>& order) : n_(n), order_(order) {}
    // Whether a row with this key, arriving next, would be kept.
    bool wouldKeep(const Row& key) const {
        // Judges a key before the output values are computed, using the number that offer would
        // give the row. With n = 2 and keys 3 and 5 held, a new 5 is refused because the earlier
        // row wins the tie, while a 4 would replace the 5.
        if (n_ == 0) return false;
        if (entries_.size() < n_) return true;
        const Entry& last = entries_.front();
        return keyBefore(key, seen_, last.key, last.number, order_);
    }
    // Takes the row and its key when they belong among the first n.
    void offer(Row& values, Row& key) {
        const size_t number = seen_++;
        if (n_ == 0) return;
        // std::push_heap puts the greatest entry on top, so with this order the front is the kept
        // row that sorts last, the one to give up first.
        const auto later = [this](const Entry& a, const Entry& b) {
            return keyBefore(a.key, a.number, b.key, b.number, order_);
        };
        if (entries_.size() == n_) {
            const Entry& last = entries_.front();
            if (!keyBefore(key, number, last.key, last.number, order_)) return;
            // pop_heap moves the last-sorting entry to the back, where pop_back drops it and
            // leaves room for the new one.
            std::pop_heap(entries_.begin(), entries_.end(), later);
            entries_.pop_back();
        }
        entries_.push_back({std::move(values), std::move(key), number});
        std::push_heap(entries_.begin(), entries_.end(), later);
    }
    // Counts a row that was not offered.
    void skip() { ++seen_; }
    // A heap is ordered only at its top, so the entries are sorted before their values are
    // appended. The values are moved out, which makes this the last call on the object.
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
    // A reference, so the sort list must outlive this object. runSelect passes the order of its
    // SelectLevel, which the plan holds.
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

// Compares two values for one ORDER BY item. DESC flips the comparison of ordinary values, but an
// explicit NULLS clause is taken as written and is not flipped.
int SQL::compareOrderItem(const cvar& a, const cvar& b, bool descending, bool nullsFirst, bool nullsGiven) {
    const bool an = isNullValue(a), bn = isNullValue(b);
    if (an || bn) {
        if (an && bn) return 0;
        // Without a NULLS clause a null acts as the largest value: 1, null, 2 sorts to 1, 2, null
        // ascending and to null, 2, 1 descending.
        const bool nullComesFirst = nullsGiven ? nullsFirst : descending;
        // Exactly one side is null here. The result is -1 when a is the null and nulls come first,
        // or when b is the null and nulls come last.
        return an == nullComesFirst ? -1 : 1;
    }
    const int c = compareForOrder(a, b);
    return descending ? -c : c;
}

// Three-way order over values of any kind, returning -1, 0 or 1. Null has no special place here;
// callers that sort or match rows deal with it first.
int SQL::compareForOrder(const cvar& a, const cvar& b) {
    const cvar& x = a.deref();
    const cvar& y = b.deref();
    const auto numeric = [](const cvar& v) {
        return v.tag() == cvar::Integer || v.tag() == cvar::Float || v.tag() == cvar::Bool;
    };
    if (numeric(x) && numeric(y)) {
        // Two integers are compared as integers, because double cannot tell neighbours apart
        // beyond 2^53: 9007199254740992 and 9007199254740993 would come out equal.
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
        // Plain `<` is false both ways against NaN and would make it equal to every number, which
        // breaks the strict order that std::sort requires.
        if (pn || qn) return pn == qn ? 0 : pn ? 1 : -1;
        return p < q ? -1 : p > q ? 1 : 0;
    }
    if (x.tag() == cvar::String && y.tag() == cvar::String) {
        const cstr& s = static_cast<const cstr&>(x);
        const cstr& t = static_cast<const cstr&>(y);
        // Strings compare by unsigned bytes without any collation, so "Z" (90) sorts before "a"
        // (97).
        const int c = std::string_view(s.data(), s.size()).compare(std::string_view(t.data(), t.size()));
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (isInterval(x) && isInterval(y)) {
        const int64_t p = intervalLength(x), q = intervalLength(y);
        return p < q ? -1 : p > q ? 1 : 0;
    }
    // Values of different kinds are ordered by tag and not converted, so the number 1 and the
    // string "1" are never duplicates of each other.
    if (x.tag() != y.tag()) return x.tag() < y.tag() ? -1 : 1;
    return x < y ? -1 : y < x ? 1 : 0;
}

// Keeps the first row of each set of equals, in the order of arrival. combineRows and
// intersectRows rely on it for the forms without ALL.
void SQL::removeDuplicateRows(std::vector<Row>& rows) {
    RowCounter counter;
    for (const Row& row : rows)
        counter.add(row);
    rows = std::move(counter.rows);
}

std::vector<SQL::SelectItem> SQL::parseSelectList(Parser& parser, bool& distinct,
                                                  std::vector<ValueExpr>* distinctOn) {
    distinct = false;
    if (parser.acceptKeyword("distinct")) {
        if (parser.acceptKeyword("on")) {
            // A caller that passes no list, as the RETURNING reader does, gets an error for
            // DISTINCT ON. The keys are only parsed here; planSelect binds them once the sources
            // are known.
            if (!distinctOn) sqlError("DISTINCT ON is not allowed here");
            parser.expectSymbol("(");
            do {
                distinctOn->push_back(parseExpression(parser));
            } while (parser.acceptSymbol(","));
            parser.expectSymbol(")");
        } else {
            distinct = true;
        }
    } else {
        parser.acceptKeyword("all");
    }
    std::vector<SelectItem> items;
    do {
        SelectItem item;
        if (parser.acceptSymbol("*")) {
            item.star = true;
            items.push_back(std::move(item));
            // In a do-while, continue goes to the comma test below, so the list carries on after a
            // star.
            continue;
        }
        // Three tokens are looked at before any is taken, so `t.a` still reaches the expression
        // parser. identifier() takes the table name and the two advances pass the dot and the
        // star.
        if (parser.current().kind == Token::Word && detail::isSymbol(parser.peek(), ".") &&
            detail::isSymbol(parser.peek(2), "*")) {
            item.star = true;
            item.starTable = parser.identifier();
            parser.advance();
            parser.advance();
            items.push_back(std::move(item));
            continue;
        }
        item.expr = isWindowCall(parser) ? windowCall(parser) : parseExpression(parser);
        // The output name is the alias after AS, else a bare word that does not start a clause,
        // else the column's or function's own name. `a b` is named b, `count(*)` count, and `a +
        // 1` ?column?.
        if (parser.acceptKeyword("as")) {
            item.name = parser.identifier();
        } else if (parser.current().kind == Token::Word && !endsSelectItem(parser.current())) {
            item.name = parser.identifier();
        } else if (item.expr.kind == ValueExpr::Column) {
            item.name = item.expr.column;
        } else if (item.expr.kind == ValueExpr::Function || item.expr.kind == ValueExpr::Aggregate ||
                   item.expr.kind == ValueExpr::Window) {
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
    // Rows are delivered after this check, so a query followed by stray tokens fails without
    // sending any.
    parser.expectEnd();
    deliverResult(result);
}

SQL::ResultSet SQL::query(Parser& parser) {
    QueryPlan plan;
    // On false the parser is back where it started, so the second planning below reads the same
    // tokens, this time with sub-selects run as they are met.
    if (planWithoutRuns(parser, plan)) return plan.run(Row());
    SubselectsRunWhilePlanned runs(*this);
    return planQuery(parser, nullptr).run(Row());
}

// Plans the query while collecting its uncorrelated sub-selects in a list instead of running them.
// On success the plan's run fills that list first. It returns false, with the parser position
// restored, when planning throws or when another planning already has charge of the sub-selects.
bool SQL::planWithoutRuns(Parser& parser, QueryPlan& plan) {
    if (runSubselectsWhilePlanning || pendingRows) return false;
    const uint64_t start = parser.position;
    auto pending = std::make_shared<StatementRowList>();
    bool planned = false;
    {
        struct Planning {
            SQL& engine;
            std::vector<PlannedCte> ctes;
            // Restores the engine on success and on failure. pendingRows can simply go back to
            // null, because the test at the top turned away a call that found it set.
            ~Planning() {
                engine.pendingRows = nullptr;
                engine.plannedCtes = std::move(ctes);
            }
        } planning{*this, std::exchange(plannedCtes, {})};
        pendingRows = pending.get();
        // Any failure is left to the planning that runs sub-selects: it reports the failures of the
        // sub-selects and of the planning in the order they come.
        try {
            plan = parser.acceptKeyword("with") ? planWith(parser) : planQuery(parser, nullptr);
            planned = true;
        } catch (...) {
        }
    }
    if (!planned) {
        // The failed attempt may have read any number of tokens, so the caller's second planning
        // has to start from the same place.
        parser.position = start;
        return false;
    }
    if (pending->empty()) return true;
    // The old run is moved into the capture before plan.run is overwritten, so the new closure
    // wraps it: fill the sub-selects, then run the query.
    plan.run = [this, pending, run = std::move(plan.run)](const Row& outer) {
        // The sub-selects' rows are held for this run only.
        struct Emptied {
            StatementRowList& list;
            ~Emptied() {
                for (const std::shared_ptr<StatementRows>& rows : list)
                    rows->result = ResultSet();
            }
        } emptied{*pending};
        // The list is worked through in order. An entry with a check is only checked; the others
        // store their result, which the plans made by planNested then read.
        for (const std::shared_ptr<StatementRows>& rows : *pending) {
            if (rows->check) {
                rows->check();
                continue;
            }
            // These sub-selects read no enclosing columns, so an empty outer row is enough.
            rows->result = rows->plan.run(Row());
            completeTypes(rows->result);
            // A type that the planning which runs sub-selects takes from an earlier one's rows.
            const std::vector<TypeOrigin>& origins = rows->plan.typeOrigins;
            for (size_t i = 0; i < origins.size() && i < rows->result.types.size(); ++i)
                if (origins[i].rows && origins[i].rows->result.types[origins[i].column] != "var")
                    rows->result.types[i] = origins[i].rows->result.types[origins[i].column];
        }
        return run(outer);
    };
    return true;
}

namespace {

// INTERSECT [ALL] of two results: the left rows that the right one holds.
void intersectRows(std::vector<Row>& left, std::vector<Row>&& right, bool all) {
    RowCounter counts;
    for (const Row& row : right)
        counts.add(row);
    std::vector<Row> kept;
    if (all) {
        for (Row& row : left) {
            const size_t at = counts.find(row);
            if (at == SIZE_MAX || counts.counts[at] == 0) continue;
            // Each kept row uses up one copy on the right: left 1, 1, 1 with right 1, 1 keeps two
            // rows.
            --counts.counts[at];
            kept.push_back(std::move(row));
        }
    } else {
        // Without ALL the counts do not matter: left 1, 1, 2 shrinks to 1, 2 and a row stays if
        // the right side holds it at all.
        SQL::removeDuplicateRows(left);
        for (Row& row : left)
            if (counts.find(row) != SIZE_MAX) kept.push_back(std::move(row));
    }
    left = std::move(kept);
}

// UNION [ALL] or EXCEPT [ALL] of two results into the left one.
void combineRows(std::vector<Row>& left, std::vector<Row>&& right, bool isUnion, bool all) {
    if (isUnion) {
        for (Row& row : right)
            left.push_back(std::move(row));
        // Left rows come first in the joined list, so among equals the left one survives.
        if (!all) SQL::removeDuplicateRows(left);
        return;
    }
    RowCounter counts;
    for (const Row& row : right)
        counts.add(row);
    // Left 1, 1, 2 EXCEPT right 1 gives 2, since duplicates go first and the count is not lowered.
    // With ALL one copy of 1 is cancelled and 1, 2 remain.
    if (!all) SQL::removeDuplicateRows(left);
    std::vector<Row> kept;
    for (Row& row : left) {
        const size_t at = counts.find(row);
        if (at != SIZE_MAX && counts.counts[at] > 0) {
            if (all) --counts.counts[at];
            continue;
        }
        kept.push_back(std::move(row));
    }
    left = std::move(kept);
}

uint64_t planWidth(const SQL::QueryPlan& plan) {
    return plan.names.size();
}

} // namespace

namespace {

// The outer columns any of the plans reads; null when one of them is not known.
template <class Terms> std::shared_ptr<const std::vector<uint64_t>> unitedCorrelation(const Terms& terms) {
    std::vector<uint64_t> united;
    for (const auto& term : terms)
        for (const auto& step : term) {
            // One branch with unknown reads makes the whole unknown; leaving it out would claim
            // that the result depends on fewer outer columns than it does.
            if (!step.plan->correlation) return nullptr;
            united.insert(united.end(), step.plan->correlation->begin(), step.plan->correlation->end());
        }
    // std::unique drops only neighbouring equals, hence the sort: {0, 3} and {3, 5} become {0, 3,
    // 5}.
    std::sort(united.begin(), united.end());
    united.erase(std::unique(united.begin(), united.end()), united.end());
    return std::make_shared<const std::vector<uint64_t>>(std::move(united));
}

} // namespace

// Reads a whole query in two levels: a term is a run of branches joined by INTERSECT, and terms
// are joined by UNION and EXCEPT from left to right. `a UNION b INTERSECT c` becomes the terms [a]
// and [b, c], which is how INTERSECT binds tighter. Branches are planned here and run later by the
// closure at the end.
SQL::QueryPlan SQL::planQuery(Parser& parser, const SourceList* outer) {
    struct Step {
        // 0 UNION, 1 EXCEPT, 2 INTERSECT
        int op;
        bool all;
        std::shared_ptr<QueryPlan> plan;
    };
    const auto readStep = [&](int op, bool allowTail) {
        Step step{op, false, nullptr};
        // -1 marks the first branch of a term, which has no operator of its own to read.
        if (op != -1) {
            parser.advance();
            step.all = parser.acceptKeyword("all");
            if (!step.all) parser.acceptKeyword("distinct");
        }
        step.plan = std::make_shared<QueryPlan>(planSetTerm(parser, allowTail, outer));
        return step;
    };
    // UNION and EXCEPT over terms of INTERSECT, left to right; termOps[t] is the operator before
    // term t: 2 * (0 UNION, 1 EXCEPT) + ALL.
    std::vector<std::vector<Step>> terms;
    std::vector<int> termOps;
    for (int op = -1;;) {
        std::vector<Step> term;
        // Only the very first branch may take an ORDER BY or LIMIT itself, as it may be the whole
        // query. Later branches leave them for the set operation.
        term.push_back(readStep(-1, terms.empty()));
        while (parser.peekKeyword("intersect"))
            term.push_back(readStep(2, false));
        // Widths are checked while planning because the row comparison calls rows of different
        // sizes unequal and would otherwise hide the mistake.
        for (size_t i = 1; i < term.size(); ++i)
            if (planWidth(*term[0].plan) != planWidth(*term[i].plan))
                sqlError("set operation branches must return the same number of columns");
        if (!terms.empty() && planWidth(*terms[0][0].plan) != planWidth(*term[0].plan))
            sqlError("set operation branches must return the same number of columns");
        terms.push_back(std::move(term));
        termOps.push_back(op);
        if (!parser.peekKeyword("union") && !parser.peekKeyword("except")) break;
        const bool isUnion = parser.peekKeyword("union");
        parser.advance();
        const bool all = parser.acceptKeyword("all");
        if (!all) parser.acceptKeyword("distinct");
        // EXCEPT ALL becomes 3, which the run takes apart again: 3 / 2 is 1, so not UNION, and 3 %
        // 2 is 1, so ALL. The -1 stored for the first term is not read.
        op = (isUnion ? 0 : 2) + (all ? 1 : 0);
    }
    QueryPlan result;
    // The first branch names and types the result. This is copied before the single-branch return
    // below moves that plan out.
    result.names = terms[0][0].plan->names;
    result.types = terms[0][0].plan->types;
    result.typeOrigins = terms[0][0].plan->typeOrigins;
    // A lone query with no tail left returns its own plan unchanged. A parenthesised query or a
    // VALUES list followed by ORDER BY or LIMIT goes on, because those branches do not read a
    // tail.
    const bool single = terms.size() == 1 && terms[0].size() == 1;
    if (single && !parser.peekKeyword("order") && !parser.peekKeyword("limit") &&
        !parser.peekKeyword("offset") && !parser.peekKeyword("fetch"))
        return std::move(*terms[0][0].plan);
    // The ORDER BY and LIMIT after the last branch apply to the whole result.
    std::vector<SetOrderItem> items;
    if (parser.acceptKeyword("order")) {
        parser.expectKeyword("by");
        ResultSet header;
        // The sort items are resolved against output names alone; a set operation has no common
        // sources that an expression could read.
        header.names = result.names;
        items = setOrderItems(parser, header);
    }
    const RowLimit limit = limitClause(parser);
    // Taken before the terms are moved into the closure below, which leaves the vector here
    // without them.
    result.correlation = unitedCorrelation(terms);
    result.run = [terms = std::move(terms), termOps = std::move(termOps), items = std::move(items),
                  limit](const Row& outerRow) {
        const auto runTerm = [&](const std::vector<Step>& term) {
            ResultSet left = term[0].plan->run(outerRow);
            for (size_t i = 1; i < term.size(); ++i)
                intersectRows(left.rows, term[i].plan->run(outerRow).rows, term[i].all);
            return left;
        };
        ResultSet merged = runTerm(terms[0]);
        for (size_t t = 1; t < terms.size(); ++t) {
            ResultSet right = runTerm(terms[t]);
            const int op = termOps[t];
            combineRows(merged.rows, std::move(right.rows), op / 2 == 0, op % 2 == 1);
        }
        if (!items.empty()) {
            std::vector<OrderKey> order;
            std::vector<Row> keys;
            for (const SetOrderItem& item : items)
                order.push_back({item.descending, item.nullsFirst, item.nullsGiven});
            for (const Row& row : merged.rows) {
                Row key;
                for (const SetOrderItem& item : items)
                    key.push_back(row[size_t(item.column)]);
                keys.push_back(std::move(key));
            }
            // Sorted without a limit, as applyLimit cuts the rows right after.
            sortByKeys(merged.rows, keys, order, RowLimit());
        }
        applyLimit(merged.rows, limit);
        completeTypes(merged);
        return merged;
    };
    return result;
}
SQL::QueryPlan SQL::planNested(const std::vector<Token>& tokens, const SourceList* outer) {
    // A query that starts with WITH is treated as uncorrelated even inside an enclosing level, so
    // it cannot see that level's columns.
    if (!outer || (!tokens.empty() && detail::isKeyword(tokens.front(), "with"))) {
        // Uncorrelated: run once, with the statement, or now through the nested-statement runner.
        if (pendingRows) {
            std::shared_ptr<StatementRows> rows = planStatementRows(tokens);
            QueryPlan plan;
            plan.names = rows->plan.names;
            plan.types = rows->plan.types;
            // Planned the other way, the types would be those its rows give.
            for (size_t i = 0; i < plan.types.size(); ++i)
                if (plan.types[i] == "var") {
                    plan.typeOrigins.resize(plan.types.size());
                    plan.typeOrigins[i] = TypeOrigin{rows, i, false};
                }
            // The rows do not exist yet while planning. The closure reads them when called, after
            // planWithoutRuns' run has filled them in.
            plan.run = [rows](const Row&) { return rows->result; };
            // An empty list states that no outer column is read, which differs from a null one,
            // where the reads are unknown.
            plan.correlation = std::make_shared<const std::vector<uint64_t>>();
            return plan;
        }
        // Runs now, during planning. The closure then hands out a copy of the same rows on each
        // call, whatever the outer row is.
        auto result = std::make_shared<ResultSet>(runNested(tokens));
        QueryPlan plan;
        plan.names = result->names;
        plan.types = result->types;
        plan.run = [result](const Row&) { return *result; };
        plan.correlation = std::make_shared<const std::vector<uint64_t>>();
        return plan;
    }
    // Checked before the increment, so a refused query leaves the depth untouched; Leave lowers it
    // again on a return or a thrown error.
    if (nestedDepth >= kMaxNestedStatements)
        sqlError("nested statements exceed " + std::to_string(kMaxNestedStatements) + " levels");
    ++nestedDepth;
    struct Leave {
        uint32_t& depth;
        ~Leave() { --depth; }
    } leave{nestedDepth};
    std::vector<Token> own(tokens);
    // Tokens cut from the middle of a statement carry no End token, and expectEnd below needs one
    // to stop at.
    if (own.empty() || own.back().kind != Token::End) own.push_back(Token{});
    Parser parser(std::move(own), &schema);
    if (!parser.peekKeyword("select") && !parser.peekKeyword("values") && !parser.peekSymbol("("))
        sqlError("only queries are allowed here");
    QueryPlan plan = planQuery(parser, outer);
    parser.expectEnd();
    return plan;
}

// Reads one branch of a set operation: a parenthesised query, a VALUES list or a SELECT. allowTail
// matters to the SELECT alone; the other two leave ORDER BY and LIMIT to planQuery.
SQL::QueryPlan SQL::planSetTerm(Parser& parser, bool allowTail, const SourceList* outer) {
    if (parser.peekSymbol("(")) {
        const auto [first, last] = subqueryRange(parser);
        return planNested(std::vector<Token>(parser.tokens.begin() + ptrdiff_t(first),
                                             parser.tokens.begin() + ptrdiff_t(last)),
                          outer);
    }
    if (parser.peekKeyword("values")) {
        // VALUES rows may name the enclosing level's columns.
        const SourceList list = outer ? nestedSources(*outer, outer->sources.size()) : SourceList();
        parser.expectKeyword("values");
        auto rows = std::make_shared<std::vector<std::vector<ValueExpr>>>();
        do {
            parser.expectSymbol("(");
            std::vector<ValueExpr> row;
            do {
                ValueExpr e = parseExpression(parser);
                // Names are bound once while planning; the values are computed at each run against
                // the outer row then given.
                bindExpression(e, list);
                row.push_back(std::move(e));
            } while (parser.acceptSymbol(","));
            parser.expectSymbol(")");
            if (!rows->empty() && row.size() != rows->front().size())
                sqlError("VALUES rows must have the same column count");
            rows->push_back(std::move(row));
        } while (parser.acceptSymbol(","));
        QueryPlan plan;
        for (size_t i = 0; i < rows->front().size(); ++i)
            plan.names.push_back("column" + std::to_string(i + 1));
        // The kinds are not known until the rows exist, so the columns start as "var" and
        // completeTypes is called on the finished result.
        plan.types.assign(plan.names.size(), cstr("var"));
        plan.run = [this, rows, names = plan.names](const Row& outerRow) {
            ResultSet result;
            result.names = names;
            for (const std::vector<ValueExpr>& exprs : *rows) {
                Row row;
                for (const ValueExpr& e : exprs)
                    row.push_back(evaluate(e, outerRow));
                result.rows.push_back(std::move(row));
            }
            completeTypes(result);
            return result;
        };
        return plan;
    }
    parser.expectKeyword("select");
    return planSelect(parser, allowTail, outer);
}

namespace {

// planSelect asks this before moving a condition ahead of the joins, since lastColumn does not
// look inside a subquery and would miss the columns read there.
bool containsSubquery(const ValueExpr& node) {
    if (node.subquery || node.rowSubquery || node.scalarSubquery) return true;
    for (const ValueExpr& arg : node.args)
        if (containsSubquery(arg)) return true;
    for (const std::shared_ptr<ValueExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link && containsSubquery(**link)) return true;
    return false;
}

// The highest joined-row column the expression reads, -1 for none.
int64_t lastColumn(const ValueExpr& node) {
    int64_t last = node.kind == ValueExpr::Column ? node.columnIndex : -1;
    for (const ValueExpr& arg : node.args)
        last = std::max(last, lastColumn(arg));
    for (const std::shared_ptr<ValueExpr>* link : {&node.left, &node.right, &node.escape})
        if (*link) last = std::max(last, lastColumn(**link));
    return last;
}

// Flattens nested ANDs into their parts in written order: `a AND (b AND c)` gives a, b, c. An OR
// is one part and stays whole.
void splitConjuncts(const std::shared_ptr<ValueExpr>& node, std::vector<std::shared_ptr<ValueExpr>>& out) {
    if (node->kind == ValueExpr::And) {
        splitConjuncts(node->left, out);
        splitConjuncts(node->right, out);
    } else {
        out.push_back(node);
    }
}

// The reverse of splitConjuncts, nesting to the left. An empty list gives null, which the run
// stage takes as no condition.
std::shared_ptr<ValueExpr> joinConjuncts(const std::vector<std::shared_ptr<ValueExpr>>& parts) {
    std::shared_ptr<ValueExpr> all;
    for (const std::shared_ptr<ValueExpr>& part : parts) {
        if (!all) {
            all = part;
            continue;
        }
        ValueExpr both(ValueExpr::And);
        both.left = all;
        both.right = part;
        all = shareExpr(std::move(both));
    }
    return all;
}

} // namespace

// Plans one SELECT level. The select list comes first in the text but can only be bound after
// FROM, so it is parsed, the sources are read, and then stars are expanded and names resolved.
// Next come the sort keys, the columns in use, the early part of WHERE and the types. With an
// enclosing level, the source list begins with that level's sources, so outer columns keep their
// positions in the row.
SQL::QueryPlan SQL::planSelect(Parser& parser, bool allowTail, const SourceList* outer) {
    auto level = std::make_shared<SelectLevel>();
    SelectLevel& l = *level;
    std::vector<ValueExpr> distinctOn;
    std::vector<SelectItem> items = parseSelectList(parser, l.distinct, &distinctOn);
    if (!distinctOn.empty())
        for (const SelectItem& item : items)
            if (!item.star && containsAggregate(item.expr))
                sqlError("DISTINCT ON is not supported with aggregate SELECT");
    SourceList& list = l.list;
    if (outer) list = nestedSources(*outer, outer->sources.size());
    l.hasFrom = parser.acceptKeyword("from");
    if (l.hasFrom) fromClause(parser, list);
    if (parser.acceptKeyword("where")) {
        ValueExpr condition = parseExpression(parser);
        if (containsAggregate(condition)) sqlError("aggregate functions are not allowed in WHERE");
        bindExpression(condition, list);
        l.where = shareExpr(std::move(condition));
    }
    if (groupsRows(parser, items)) {
        // True for one stored table under its own name with no enclosing level: `FROM t`
        // qualifies, `FROM t AS x` does not.
        const bool singleTable = !outer && list.sources.size() == 1 && !list.sources[0].materialized &&
                                 list.sources[0].alias == list.sources[0].table;
        l.grouping = planGrouping(parser, list, items, singleTable);
    }
    // The named windows of this level replace the enclosing level's while the select list is bound.
    struct WindowsInForce {
        std::vector<NamedWindow>& slot;
        std::vector<NamedWindow> saved;
        // Restored on thrown errors too, so a sub-select that fails to plan does not leave its
        // windows to the level around it.
        ~WindowsInForce() { slot = std::move(saved); }
    } windowsInForce{windows, std::exchange(windows, windowClause(parser))};

    // The output columns, * and t.* expanded.
    std::vector<ValueExpr>& outputs = l.outputs;
    for (SelectItem& item : items) {
        if (!item.star && l.grouping) {
            outputs.push_back(item.expr.kind == ValueExpr::Aggregate
                                  ? bindAggregateCall(*l.grouping, item.expr, list, item.name)
                                  : bindGrouped(*l.grouping, item.expr, list, GroupedPlace::Select));
            l.names.push_back(item.name);
            continue;
        }
        // Marks where this star's columns begin, so that groupStar binds those alone and leaves
        // earlier outputs as they are.
        const size_t starFrom = outputs.size();
        // A grouped level's * columns must be grouped too.
        const auto groupStar = [&] {
            for (size_t i = starFrom; l.grouping && i < outputs.size(); ++i)
                outputs[i] = bindGrouped(*l.grouping, outputs[i], list, GroupedPlace::Select);
        };
        if (!item.star) {
            bindExpression(item.expr, list);
            outputs.push_back(std::move(item.expr));
            l.names.push_back(item.name);
            continue;
        }
        if (!l.hasFrom) sqlError("SELECT * requires FROM");
        if (item.starTable.empty()) {
            for (const StarColumn& column : list.star) {
                outputs.push_back(column.expr);
                l.names.push_back(column.name);
            }
            groupStar();
            continue;
        }
        const JoinSource* source = nullptr;
        // The search does not stop at the first match. Enclosing sources stand first in the list,
        // so this level's own table wins over an outer one with the same alias.
        for (const JoinSource& s : list.sources)
            if (s.alias == item.starTable) source = &s;
        if (!source) sqlError("unknown table: " + item.starTable);
        for (size_t i = 0; i < source->info.fields.size(); ++i) {
            ValueExpr column(ValueExpr::Column);
            column.table = source->alias;
            column.column = source->info.fields[i].name;
            // Positions count across the joined row: field 2 of a source whose offset is 3 is
            // column 5.
            column.columnIndex = int64_t(source->offset + i);
            outputs.push_back(std::move(column));
            l.names.push_back(source->info.fields[i].name);
        }
        groupStar();
    }

    bindDistinctOn(l, distinctOn);

    // ORDER BY: an output column's name or position, else an expression over the sources.
    if (allowTail) {
        if (parser.acceptKeyword("order")) {
            parser.expectKeyword("by");
            do {
                ValueExpr e = parseExpression(parser);
                int64_t output = -1;
                // A bound value standing as a sort item may be a column position, so the plan
                // would fit this value alone. The flag makes prepareQuery run the plan without
                // keeping it.
                if (e.kind == ValueExpr::Literal && e.parameter >= 0) preparing.valueUsed = true;
                if (e.kind == ValueExpr::Literal && e.value.deref().tag() == cvar::Integer) {
                    const int64_t n = e.value.deref().i_;
                    if ((n < 1 || uint64_t(n) > outputs.size()) && l.grouping)
                        sqlError(l.grouping->hasGroupBy
                                     ? "ORDER BY position is out of range"
                                     : "scalar aggregate ORDER BY position is out of range");
                    if (n < 1 || uint64_t(n) > outputs.size())
                        sqlError("ORDER BY position " + std::to_string(n) + " is not in select list");
                    // Positions are written from 1 and stored from 0: ORDER BY 2 sorts by output
                    // 1.
                    output = n - 1;
                } else if (e.kind == ValueExpr::Column && e.table.empty()) {
                    for (size_t i = 0; i < l.names.size(); ++i) {
                        if (l.names[i] != e.column) continue;
                        // Two outputs may share the name when they have the same column index:
                        // `SELECT a, a ... ORDER BY a` is accepted and uses the first, while t.a
                        // next to u.a is ambiguous.
                        if (output >= 0 && !sameRow(Row{cvar(outputs[size_t(output)].columnIndex)},
                                                    Row{cvar(outputs[i].columnIndex)}))
                            sqlError("ambiguous column: " + e.column);
                        if (output < 0) output = int64_t(i);
                    }
                }
                if (output < 0 && l.grouping)
                    e = bindGrouped(*l.grouping, e, list, GroupedPlace::OrderBy);
                else if (output < 0)
                    bindExpression(e, list);
                // The three lists stay parallel. An output index of 0 or more takes precedence in
                // the run, and the expression beside it is then neither bound nor evaluated.
                l.orderOutputs.push_back(output);
                l.orderExprs.push_back(std::move(e));
                l.order.push_back(orderDirection(*this, parser));
            } while (parser.acceptSymbol(","));
        }
        l.limit = limitClause(parser);
        if (l.grouping && (outer || nestedDepth > 0)) checkGroupedTailOrder(parser);
    }
    // This branch has already taken the ORDER BY or LIMIT, so a set operator after it would make
    // the tail belong to one branch. Such a query has to put the branch in parentheses.
    if (allowTail && (!l.order.empty() || l.limit.hasLimit || l.limit.offset) &&
        (parser.peekKeyword("union") || parser.peekKeyword("intersect") || parser.peekKeyword("except")))
        sqlError("expected end of statement");

    if (l.hasFrom) {
        list.used.assign(list.columnCount, false);
        for (const ValueExpr& e : outputs)
            markColumns(e, list.used);
        // Keys that name an output are skipped, as the outputs' own columns are marked already.
        for (size_t k = 0; k < l.orderExprs.size(); ++k)
            if (l.orderOutputs[k] < 0) markColumns(l.orderExprs[k], list.used);
        for (size_t k = 0; k < l.distinctOn.size(); ++k)
            if (l.distinctOnOutputs[k] < 0) markColumns(l.distinctOn[k], list.used);
        // Marked while WHERE is still whole; the split further down moves part of it into
        // firstFilter.
        if (l.where) markColumns(*l.where, list.used);
        if (l.grouping) {
            for (const ValueExpr& key : l.grouping->keys)
                markColumns(key, list.used);
            for (const BoundAggregate& a : l.grouping->aggregates)
                markColumns(a.call, list.used);
            if (l.grouping->having) markColumns(*l.grouping->having, list.used);
        }
        for (size_t i = list.scope; i < list.sources.size(); ++i) {
            const JoinSource& source = list.sources[i];
            if (source.condition) markColumns(*source.condition, list.used);
            // A LATERAL source reads the columns before it.
            if (source.lateral) list.used.assign(list.columnCount, true);
        }
        // WHERE conjuncts over the first source alone filter its rows before they are joined; rows that a
        // RIGHT or FULL join adds would skip them, so those keep the whole WHERE to the end.
        bool outerJoined = false;
        for (size_t i = list.scope + 1; i < list.sources.size(); ++i)
            outerJoined =
                outerJoined || list.sources[i].joinKind == RightJoin || list.sources[i].joinKind == FullJoin;
        // With a single source there is no join to get ahead of, so WHERE is left as it is.
        if (l.where && !outerJoined && list.sources.size() > list.scope + 1) {
            const JoinSource& first = list.sources[list.scope];
            // The first position after the first source. With offset 2 and 3 fields it is 5, so
            // conditions reading columns up to 4, outer columns and constants included, can filter
            // early.
            const int64_t end = int64_t(first.offset + first.info.fields.size());
            std::vector<std::shared_ptr<ValueExpr>> parts, early, late;
            splitConjuncts(l.where, parts);
            for (const std::shared_ptr<ValueExpr>& part : parts)
                (lastColumn(*part) < end && !containsSubquery(*part) ? early : late).push_back(part);
            l.firstFilter = joinConjuncts(early);
            // Becomes null when every part moved to the early filter.
            l.where = joinConjuncts(late);
        }
    }
    std::vector<TypeOrigin> origins;
    for (size_t i = 0; i < outputs.size(); ++i) {
        const ValueExpr& e = outputs[i];
        l.types.push_back(l.grouping ? groupedType(*l.grouping, e, list) : expressionType(e, list));
        if (l.types.back() != "var") continue;
        TypeOrigin origin = typeOrigin(e, list, l.grouping.get());
        if (!origin.rows && !origin.unknown) continue;
        // Sized at the first origin found, so the list stays empty when no type has to be taken
        // from other rows; its readers check the size.
        origins.resize(outputs.size());
        origins[i] = std::move(origin);
    }
    // A grouped level's window values follow the group rows' keys and aggregate results.
    collectWindowCalls(outputs,
                       l.grouping
                           ? l.grouping->rowWidth + l.grouping->keys.size() + l.grouping->aggregates.size()
                           : list.columnCount,
                       l.windowCalls);
    QueryPlan plan;
    plan.names = l.names;
    plan.types = l.types;
    plan.typeOrigins = std::move(origins);
    if (l.hasFrom && list.scope < list.sources.size()) {
        // The outer columns that the level's expressions mark as read; a subquery or LATERAL source among
        // them marks them all.
        auto reads = std::make_shared<std::vector<uint64_t>>();
        // Columns before this level's first source belong to enclosing levels, so the marked ones
        // among them are the outer values this query depends on.
        for (uint64_t i = 0; i < list.sources[list.scope].offset && i < list.used.size(); ++i)
            if (list.used[i]) reads->push_back(i);
        plan.correlation = std::move(reads);
    }
    // The closure shares ownership of the level, which therefore outlives this call and can serve
    // many runs.
    plan.run = [this, level](const Row& outerRow) { return runSelect(*level, outerRow); };
    return plan;
}

// Runs one SELECT level by one of four routes: grouped rows, rows gathered for window functions,
// rows pulled from the joined sources, or a single row when there is no FROM. All of them end in
// emit, which computes outputs and sort keys. Duplicates are then removed, the rest sorted, and
// OFFSET and LIMIT applied last.
SQL::ResultSet SQL::runSelect(const SelectLevel& l, const Row& outer) {
    ResultSet result;
    result.names = l.names;
    result.types = l.types;
    std::vector<Row> keys;
    const bool sorted = !l.order.empty();
    const RowLimit& limit = l.limit;
    const bool distinctOn = !l.distinctOn.empty();
    // Without DISTINCT or ORDER BY, a LIMIT ends the scan once enough rows are there.
    const uint64_t enough = !l.distinct && !distinctOn && !sorted && limit.hasLimit
                                ? uint64_t(limit.offset) + uint64_t(limit.limit)
                                : UINT64_MAX;
    // For a grouped level the condition tested here is HAVING, over group rows; its WHERE goes to
    // groupRows with the rest of the level.
    const ValueExpr* condition = l.grouping ? l.grouping->having.get() : l.where.get();
    // ORDER BY with LIMIT and without DISTINCT keeps only the rows that can be delivered.
    std::unique_ptr<TopRows> top;
    if (sorted && !l.distinct && !distinctOn && limit.hasLimit)
        top = std::make_unique<TopRows>(uint64_t(limit.offset) + uint64_t(limit.limit), l.order);
    Row values;
    Row key;
    // A row that passed the condition.
    const auto emit = [&](const Row& row) {
        if (top) {
            // The key first: most rows fall behind the rows kept and need no output values.
            key.clear();
            for (size_t k = 0; k < l.order.size(); ++k)
                key.push_back(evaluate(
                    l.orderOutputs[k] >= 0 ? l.outputs[size_t(l.orderOutputs[k])] : l.orderExprs[k], row));
            // skip keeps the row count right for a row that is dropped before its outputs are
            // evaluated.
            if (!top->wouldKeep(key)) {
                top->skip();
                return;
            }
            values.clear();
            for (const ValueExpr& e : l.outputs)
                values.push_back(evaluate(e, row));
            top->offer(values, key);
            return;
        }
        values.clear();
        values.reserve(l.outputs.size());
        for (const ValueExpr& e : l.outputs)
            values.push_back(evaluate(e, row));
        if (sorted) {
            key.clear();
            key.reserve(l.order.size());
            for (size_t k = 0; k < l.order.size(); ++k)
                key.push_back(l.orderOutputs[k] >= 0 ? values[size_t(l.orderOutputs[k])]
                                                     : evaluate(l.orderExprs[k], row));
            // Pushed in step with result.rows, so keys[i] belongs to row i until the sort. The
            // moved-from vector is cleared before its next use.
            keys.push_back(std::move(key));
        }
        // The DISTINCT ON key rides behind the output values until the rows are sorted.
        for (size_t k = 0; k < l.distinctOn.size(); ++k)
            values.push_back(l.distinctOnOutputs[k] >= 0 ? cvar(values[size_t(l.distinctOnOutputs[k])])
                                                         : evaluate(l.distinctOn[k], row));
        result.rows.push_back(std::move(values));
    };
    const auto visit = [&](const Row& row) {
        // Tested before the row is evaluated, so an expression that would fail on a row past the
        // limit is not reached.
        if (result.rows.size() >= enough) return false;
        if (!condition || countsAsTrue(evaluate(*condition, row))) emit(row);
        return true;
    };
    if (l.grouping) {
        std::vector<Row> rows = groupRows(l, outer);
        if (!l.windowCalls.empty()) {
            // Window calls see the groups that pass HAVING.
            std::vector<Row> kept;
            for (Row& row : rows)
                if (!condition || countsAsTrue(evaluate(*condition, row))) kept.push_back(std::move(row));
            rows = std::move(kept);
            applyWindows(rows, l.windowCalls);
            // visit holds condition by reference, so clearing it stops the rows from being tested
            // a second time. The window branch below does the same with WHERE.
            condition = nullptr;
        }
        for (const Row& row : rows)
            if (!visit(row)) break;
    } else if (!l.windowCalls.empty()) {
        // Window calls see every row that passes WHERE before anything is sorted or limited.
        std::vector<Row> rows;
        const auto gather = [&](const Row& row) {
            if (!condition || countsAsTrue(evaluate(*condition, row))) rows.push_back(row);
            return true;
        };
        if (l.hasFrom) {
            joinedRows(l.list, outer, gather, l.firstFilter.get(), l.where.get());
        } else {
            // The outer row may carry its own level's window values after its columns.
            Row row;
            for (uint64_t i = 0; i < l.list.columnCount; ++i)
                row.push_back(i < outer.size() ? outer[size_t(i)] : cvar());
            gather(row);
        }
        applyWindows(rows, l.windowCalls);
        condition = nullptr;
        for (const Row& row : rows)
            if (!visit(row)) break;
    } else if (l.hasFrom && enough > 0) {
        // Pulled through the condition and the limit: the sources read no more rows than are delivered.
        Row start;
        std::unique_ptr<RowOperator> rows =
            joinedRowSource(l.list, outer, start, l.firstFilter.get(), l.where.get());
        // The join is given WHERE as well, but the rows are still tested against it here. The
        // filter sits beneath the limit, so rows that fail do not count towards it.
        if (condition) rows = filterRows(*this, std::move(rows), *condition);
        if (enough != UINT64_MAX) rows = limitRows(std::move(rows), enough);
        Row row = start;
        while (rows->next(row))
            emit(row);
    } else if (!l.hasFrom) {
        // Without FROM there is one row to work on, the outer one, so `SELECT 1` gives one row, or
        // none if WHERE rejects it.
        visit(outer);
    }
    if (l.distinct) {
        RowCounter counter;
        std::vector<Row> distinctKeys;
        for (size_t i = 0; i < result.rows.size(); ++i) {
            const size_t before = counter.rows.size();
            counter.add(result.rows[i]);
            // A key is kept only when its row was new, which keeps keys and rows aligned: rows a,
            // b, a leave the keys of the first two.
            if (sorted && counter.rows.size() > before) distinctKeys.push_back(std::move(keys[i]));
        }
        result.rows = std::move(counter.rows);
        keys = std::move(distinctKeys);
    }
    if (top)
        top->finish(result.rows);
    else if (sorted)
        sortByKeys(result.rows, keys, l.order, distinctOn ? RowLimit() : limit);
    // Needs sorted rows, since the order decides which row stands for each key. That is why the
    // sort above ignores the limit for DISTINCT ON: cutting early could drop keys that should be
    // delivered.
    if (distinctOn) distinctOnRows(result.rows, l.outputs.size());
    // The sort keeps the OFFSET rows, so they are removed here: OFFSET 5 LIMIT 10 arrives with up
    // to 15 rows and leaves with up to 10.
    applyLimit(result.rows, limit);
    completeTypes(result);
    return result;
}

} // namespace vx::rk
