// The query tree: a whole query as the parse stage reads it (WITH list, set-operation terms, and for
// each SELECT its items, FROM items, conditions, grouping, windows, ordering and limits), with no name
// bound and nothing read from the schema.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sql/base/ParsedExpr.h"
#include "sql/base/StatementTree.h"
#include "vx/cstr.h"
#include "vx/cvar.h"

namespace vx::rk {

struct QueryTree;

// A parenthesised query: the trees of its statements in order (one query when it is bound against the
// enclosing level).
struct QueryBody {
    std::vector<std::shared_ptr<const QueryTree>> statements;
    // The body starts with WITH.
    bool with = false;
    // A subquery of an expression: its tokens as one text, the same for subqueries written alike up to
    // the letter case of words, white space and quotes that change no name; and whether a bound
    // parameter's value is among them.
    cstr text;
    bool hasParameters = false;
};

// One FROM item with the join that attaches it to the items before it.
struct FromTree {
    enum Kind : uint32_t { Table = 0, Derived = 1, Values = 2, Lateral = 3 };
    Kind kind = Table;
    cstr table;
    // Empty when the item has no alias.
    cstr alias;
    std::vector<cstr> columnAliases;
    // Derived, VALUES and LATERAL items.
    std::shared_ptr<const QueryBody> body;
    uint32_t joinKind = 0;
    bool natural = false;
    bool hasUsing = false;
    std::vector<cstr> usingNames;
    std::shared_ptr<ParsedExpr> on;
};

// A GROUP BY item: an output position or an expression (select aliases not yet resolved).
struct GroupKeyTree {
    bool position = false;
    cvar literal;
    ParsedExpr expr;
};

struct OrderItemTree {
    ParsedExpr expr;
    OrderKey key;
};

struct SelectTree {
    bool distinct = false;
    std::vector<ParsedExpr> distinctOn;
    std::vector<SelectItem> items;
    bool hasFrom = false;
    std::vector<FromTree> from;
    std::shared_ptr<ParsedExpr> where;
    // GROUP BY or HAVING is given, or an item holds an aggregate call.
    bool groups = false;
    bool hasGroupBy = false;
    std::vector<GroupKeyTree> groupBy;
    std::shared_ptr<ParsedExpr> having;
    std::vector<NamedWindow> windows;
    std::vector<OrderItemTree> orderBy;
    RowLimit limit;
};

// One operand of a set operation: a SELECT, a VALUES list or a parenthesised query.
struct SetTermTree {
    enum Kind : uint32_t { Select = 0, Values = 1, Nested = 2 };
    Kind kind = Select;
    std::shared_ptr<const SelectTree> select;
    std::vector<std::vector<ParsedExpr>> values;
    std::shared_ptr<const QueryBody> nested;
};

// A term and the operator before it: -1 for the first of a chain, 2 for INTERSECT.
struct SetStepTree {
    int op = -1;
    bool all = false;
    SetTermTree term;
};

// An ORDER BY item of a whole set operation: an output position or a column name.
struct SetOrderTree {
    bool position = false;
    cvar literal;
    cstr name;
    OrderKey key;
};

struct CteTree {
    cstr name;
    std::vector<cstr> aliases;
    std::shared_ptr<const QueryBody> body;
};

// An INSERT, UPDATE or DELETE: its table and column names, VALUES tuples, SET list, WHERE and
// RETURNING, nothing bound.
struct ChangeTree {
    enum Kind : uint32_t { Insert = 0, Update = 1, Delete = 2 };
    struct ValueItem {
        enum Kind : uint32_t { Literal = 0, Default = 1, Placeholder = 2 };
        Kind kind = Literal;
        cvar literal;
    };
    struct Assignment {
        cstr column;
        ParsedExpr value;
    };
    Kind kind = Insert;
    cstr table;
    // INSERT: the column list (empty when none is given), DEFAULT VALUES or the VALUES tuples.
    std::vector<cstr> columns;
    bool defaultValues = false;
    std::vector<std::vector<ValueItem>> rows;
    std::vector<Assignment> assignments;
    std::shared_ptr<ParsedExpr> where;
    bool hasReturning = false;
    std::vector<SelectItem> returning;
};

struct QueryTree {
    bool hasWith = false;
    std::vector<CteTree> with;
    // WITH leads to a statement other than SELECT: `change` when it is an INSERT, UPDATE or DELETE the
    // tree was read with, else one the tree does not hold.
    bool otherStatement = false;
    std::shared_ptr<const ChangeTree> change;
    // UNION and EXCEPT over chains of INTERSECT; termOps[t] is the operator before chain t:
    // 2 * (0 UNION, 1 EXCEPT) + ALL.
    std::vector<std::vector<SetStepTree>> terms;
    std::vector<int> termOps;
    // The ORDER BY and LIMIT after the last term, which apply to the whole result.
    bool hasTail = false;
    std::vector<SetOrderTree> order;
    RowLimit limit;
};

} // namespace vx::rk
