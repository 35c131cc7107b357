// The parse stage of a query: WITH lists, set operations with their ORDER BY and LIMIT, SELECT levels
// (select lists, FROM items and joins, WHERE, GROUP BY, HAVING, WINDOW, ORDER BY, LIMIT and OFFSET),
// VALUES lists and parenthesised bodies, read into the query tree.
#include "sql/parse/QueryParser.h"

#include <utility>

#include "sql/base/Binding.h"
#include "sql/base/EngineState.h"
#include "sql/base/ValueConversion.h"

namespace vx::rk {

using detail::sqlError;
using detail::Token;

namespace detail {

// Finds the span inside a parenthesised query without parsing it. The result is a half-open range
// of token indexes, and the parser ends up past the closing parenthesis. With "(" at index 4 in "(
// a ( b ) )", first is 5, last is 9 and parsing goes on at 10. The callers hand the range to
// body().
std::pair<uint64_t, uint64_t> subqueryRange(Parser& parser) {
    parser.expectSymbol("(");
    const uint64_t first = parser.position;
    int64_t depth = 1;
    for (;;) {
        const Token& t = parser.current();
        if (t.kind == Token::End) sqlError("unterminated derived table subquery");
        if (isSymbol(t, "(")) {
            ++depth;
        } else if (isSymbol(t, ")")) {
            // The matching parenthesis is left unread here, so that last points at it and the
            // range excludes it. Inner pairs only move depth up and down.
            if (depth == 1) break;
            --depth;
        }
        parser.advance();
    }
    const uint64_t last = parser.position;
    parser.expectSymbol(")");
    return {first, last};
}

// Reads an optional parenthesised name list, for CTE columns, FROM aliases and INSERT columns
// alike. Without "(" it consumes nothing and returns an empty list, which callers take as "no list
// given". Once "(" is read, at least one name is required.
std::vector<cstr> columnAliases(Parser& parser) {
    std::vector<cstr> aliases;
    if (!parser.acceptSymbol("(")) return aliases;
    do {
        aliases.push_back(parser.identifier());
    } while (parser.acceptSymbol(","));
    parser.expectSymbol(")");
    return aliases;
}

namespace {

// The clause name serves only the error text. Zero is accepted, and the operand is a single
// literal, not an expression.
int64_t limitValue(Parser& parser, const char* clause) {
    const int64_t n = toInteger(parser.literal());
    if (n < 0) sqlError(cstr(clause) + " cannot be negative");
    return n;
}

} // namespace

// Takes LIMIT and OFFSET in either order, each at most once, and stops at the first token that is
// neither. With no clause present it consumes nothing and returns the default RowLimit.
RowLimit limitClause(Parser& parser) {
    RowLimit limit;
    bool hasOffset = false;
    bool hasLimitAll = false;
    for (;;) {
        if (parser.acceptKeyword(Keyword::Limit)) {
            // LIMIT ALL leaves hasLimit false, so a separate flag remembers it. Without that flag
            // "LIMIT ALL LIMIT 5" would pass as a limit of 5.
            if (limit.hasLimit || hasLimitAll) sqlError("LIMIT specified more than once");
            // LIMIT ALL is no limit.
            if (parser.acceptKeyword(Keyword::All)) {
                hasLimitAll = true;
                continue;
            }
            limit.limit = limitValue(parser, "LIMIT");
            limit.hasLimit = true;
        } else if (parser.acceptKeyword(Keyword::Offset)) {
            if (hasOffset) sqlError("OFFSET specified more than once");
            limit.offset = limitValue(parser, "OFFSET");
            hasOffset = true;
        } else {
            return limit;
        }
    }
}

// Both outputs stay untouched when NULLS is not written, so the caller's defaults stand.
// nullsGiven tells an explicit NULLS LAST from no clause at all, since nullsFirst can be false in
// both cases.
void nullsClause(Parser& parser, bool& nullsFirst, bool& nullsGiven) {
    if (!parser.acceptKeyword(Keyword::Nulls)) return;
    nullsGiven = true;
    if (parser.acceptKeyword(Keyword::First)) {
        nullsFirst = true;
    } else {
        parser.expectKeyword(Keyword::Last);
        nullsFirst = false;
    }
}

} // namespace detail

namespace {

// Words that end a select item, so that a bare word after an expression is an alias only otherwise.
bool endsSelectItem(const Token& t) {
    static const char* const words[] = {"from",  "where",     "group",  "having", "order", "limit", "offset",
                                        "union", "intersect", "except", "window", "into",  "fetch"};
    // A quoted word never ends the item, so a quoted "from" can still serve as an alias. The words
    // are matched exactly, in lower case.
    if (t.kind != Token::Word || t.quoted) return false;
    for (const char* w : words)
        if (t.text == w) return true;
    return false;
}

// The token after a number that makes the number a position rather than the start of an expression.
bool endsListItem(const Token& t) {
    static const char* const words[] = {"nulls", "desc",   "asc",   "having",    "window", "order",
                                        "limit", "offset", "union", "intersect", "except"};
    // The end of the tokens counts as an end of the item too, so a number that closes the
    // statement is still a position.
    if (t.kind == Token::End) return true;
    if (t.kind == Token::Symbol) return t.text == "," || t.text == ";" || t.text == ")";
    if (t.kind != Token::Word || t.quoted) return false;
    for (const char* w : words)
        if (t.text == w) return true;
    return false;
}

// Accepts plain unsigned digits only: "12" passes, while "1.5", "1e3" and empty text do not.
// groupByItem relies on this to keep fractions from being read as positions.
bool allDigits(const cstr& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Reads the optional ASC or DESC and then the optional NULLS part, in that order. ASC is consumed
// but stores nothing, so it gives the same key as no direction at all.
OrderKey orderDirection(detail::Parser& parser) {
    OrderKey key;
    if (parser.acceptKeyword(Keyword::Desc))
        key.descending = true;
    else
        parser.acceptKeyword(Keyword::Asc);
    detail::nullsClause(parser, key.nullsFirst, key.nullsGiven);
    return key;
}

// WITH is left out on purpose of the test's callers: bodyStatement checks for it separately,
// because it is allowed only in some nested bodies.
bool atQueryStart(const Token& t) {
    return detail::isKeyword(t, Keyword::Select) || detail::isKeyword(t, Keyword::Values) ||
           detail::isSymbol(t, "(");
}

// A set operation, or the ORDER BY / LIMIT / OFFSET / FETCH tail that follows one.
bool startsQueryTail(const detail::Parser& parser) {
    static constexpr Keyword words[] = {Keyword::Union, Keyword::Intersect, Keyword::Except, Keyword::Order,
                                        Keyword::Limit, Keyword::Offset,    Keyword::Fetch};
    for (Keyword word : words)
        if (parser.peekKeyword(word)) return true;
    return false;
}

// The clauses of a grouped subquery come in order: GROUP BY, HAVING, ORDER BY, LIMIT/OFFSET.
void checkGroupedTailOrder(const detail::Parser& parser) {
    // select() calls this after it has read ORDER BY, LIMIT and OFFSET, so a clause found here
    // stands behind the tail. The checks only peek, and a correctly ordered query passes through
    // unchanged.
    if (parser.peekKeyword(Keyword::Group)) sqlError("GROUP BY in subquery specified more than once");
    if (parser.peekKeyword(Keyword::Having))
        sqlError("HAVING in subquery must precede ORDER BY/LIMIT/OFFSET");
    if (parser.peekKeyword(Keyword::Order)) sqlError("ORDER BY in subquery must precede LIMIT/OFFSET");
}

} // namespace

// A reader is nested either because its query is bound against an enclosing level or because the
// engine is already inside a nested statement. select() uses this to choose the subquery wording
// of its clause order errors.
bool QueryParser::nested() const {
    return correlated_ || engine_.nestedDepth > 0;
}

std::shared_ptr<const QueryTree> QueryParser::statement(Parser& parser) {
    std::shared_ptr<QueryTree> tree = parser.acceptKeyword(Keyword::With) ? withQuery(parser) : query(parser);
    // For a tree marked otherStatement, the tokens after the WITH list may still be unread, or
    // change() has already read up to the end. The end check therefore applies only to trees that
    // query() has read.
    if (!tree->otherStatement) parser.expectEnd();
    return tree;
}

// Runs with WITH already consumed. Each CTE body is cut out by its token range and read as an
// uncorrelated body, and the list ends at the first missing comma.
std::shared_ptr<QueryTree> QueryParser::withQuery(Parser& parser) {
    if (parser.acceptKeyword(Keyword::Recursive)) sqlError("recursive CTEs are not supported");
    std::vector<CteTree> ctes;
    for (;;) {
        CteTree cte;
        cte.name = parser.identifier();
        cte.aliases = detail::columnAliases(parser);
        parser.expectKeyword(Keyword::As);
        const auto [first, last] = detail::subqueryRange(parser);
        cte.body = body(parser, first, last, false);
        ctes.push_back(std::move(cte));
        if (!parser.acceptSymbol(",")) break;
    }
    std::shared_ptr<QueryTree> tree;
    // Only SELECT goes on to query(). Anything else, VALUES and "(" included, marks the tree
    // otherStatement and leaves the parser at that token, unless change() takes it. bodyStatement
    // depends on that position to decide whether the statement is allowed.
    if (parser.peekKeyword(Keyword::Select)) {
        tree = query(parser);
    } else {
        tree = std::make_shared<QueryTree>();
        tree->otherStatement = true;
        if (changeAfterWith_ && EngineState::changesData(parser)) tree->change = change(parser);
    }
    tree->hasWith = true;
    tree->with = std::move(ctes);
    return tree;
}

// Builds two levels, since INTERSECT binds tighter than UNION and EXCEPT. Each entry of terms is a
// chain of INTERSECT steps, and termOps holds the operator before each chain. "a UNION b INTERSECT
// c EXCEPT ALL d" gives the chains [a], [b, c], [d] with termOps -1, 0, 3.
std::shared_ptr<QueryTree> QueryParser::query(Parser& parser) {
    auto tree = std::make_shared<QueryTree>();
    const auto readStep = [&](int op, bool allowTail) {
        SetStepTree step;
        step.op = op;
        // An op of -1 marks the first step of a chain, which has no operator of its own to
        // consume. DISTINCT is the default meaning, so it is read and not stored.
        if (op != -1) {
            parser.advance();
            step.all = parser.acceptKeyword(Keyword::All);
            if (!step.all) parser.acceptKeyword(Keyword::Distinct);
        }
        step.term = setTerm(parser, allowTail);
        return step;
    };
    for (int op = -1;;) {
        std::vector<SetStepTree> term;
        // Only the very first SELECT may read ORDER BY, LIMIT and OFFSET itself. In "SELECT a FROM
        // t UNION SELECT b FROM u ORDER BY 1" the second SELECT must leave the ORDER BY alone,
        // because it orders the whole union.
        term.push_back(readStep(-1, tree->terms.empty()));
        while (parser.peekKeyword(Keyword::Intersect))
            term.push_back(readStep(2, false));
        tree->terms.push_back(std::move(term));
        tree->termOps.push_back(op);
        if (!parser.peekKeyword(Keyword::Union) && !parser.peekKeyword(Keyword::Except)) break;
        const bool isUnion = parser.peekKeyword(Keyword::Union);
        parser.advance();
        const bool all = parser.acceptKeyword(Keyword::All);
        if (!all) parser.acceptKeyword(Keyword::Distinct);
        // The codes are 0 for UNION, 1 for UNION ALL, 2 for EXCEPT and 3 for EXCEPT ALL. They are
        // separate from a step's op, where 2 stands for INTERSECT and ALL is kept in its own flag.
        op = (isUnion ? 0 : 2) + (all ? 1 : 0);
    }
    const bool single = tree->terms.size() == 1 && tree->terms[0].size() == 1;
    // hasTail is true for every set operation, even one without ORDER BY or LIMIT. A lone SELECT
    // has normally consumed its own tail by now, so for a single term this mostly concerns VALUES
    // and parenthesised queries.
    tree->hasTail = !single || parser.peekKeyword(Keyword::Order) || parser.peekKeyword(Keyword::Limit) ||
                    parser.peekKeyword(Keyword::Offset) || parser.peekKeyword(Keyword::Fetch);
    if (!tree->hasTail) return tree;
    if (parser.acceptKeyword(Keyword::Order)) {
        parser.expectKeyword(Keyword::By);
        tree->order = setOrderItems(parser);
    }
    tree->limit = detail::limitClause(parser);
    return tree;
}

// The ORDER BY of a set operation takes only output positions and names, not expressions. A
// qualified name is joined into one string, such as "t.a". Whether the position or name exists is
// not checked here.
std::vector<SetOrderTree> QueryParser::setOrderItems(Parser& parser) {
    std::vector<SetOrderTree> items;
    do {
        SetOrderTree item;
        if (parser.current().kind == Token::Number) {
            item.position = true;
            item.literal = parser.literal();
        } else {
            item.name = parser.identifier();
            if (parser.acceptSymbol(".")) item.name += "." + parser.identifier();
        }
        item.key = orderDirection(parser);
        items.push_back(std::move(item));
    } while (parser.acceptSymbol(","));
    return items;
}

// allowTail matters only to the SELECT form. A parenthesised term reads its own tail inside its
// body, and what follows the parenthesis or a VALUES list is left to query().
SetTermTree QueryParser::setTerm(Parser& parser, bool allowTail) {
    SetTermTree term;
    if (parser.peekSymbol("(")) {
        term.kind = SetTermTree::Nested;
        const auto [first, last] = detail::subqueryRange(parser);
        // Passing correlated_ on keeps the term's view of outer columns the same as that of the
        // query around the parentheses.
        term.nested = body(parser, first, last, correlated_);
        return term;
    }
    if (parser.acceptKeyword(Keyword::Values)) {
        term.kind = SetTermTree::Values;
        do {
            parser.expectSymbol("(");
            std::vector<ParsedExpr> row;
            do {
                row.push_back(parseExpression(parser));
            } while (parser.acceptSymbol(","));
            parser.expectSymbol(")");
            // Every row is measured against the first one, so "VALUES (1, 2), (3)" fails at the
            // second row with 1 against 2.
            if (!term.values.empty() && row.size() != term.values.front().size())
                sqlError("VALUES rows must have the same column count");
            term.values.push_back(std::move(row));
        } while (parser.acceptSymbol(","));
        return term;
    }
    parser.expectKeyword(Keyword::Select);
    term.select = select(parser, allowTail);
    return term;
}

std::shared_ptr<const QueryBody> QueryParser::bodyOf(const std::vector<Token>& tokens, bool correlated) {
    Parser parser(tokens, &engine_.schema);
    return body(parser, 0, tokens.size(), correlated);
}

// Reads the tokens in [first, last) from copies, so the position of the given parser does not
// move. A correlated body without WITH becomes exactly one statement. All others are split at ";",
// so "SELECT 1;; SELECT 2" gives two statements and an empty range gives none.
std::shared_ptr<QueryBody> QueryParser::body(Parser& parser, uint64_t first, uint64_t last, bool correlated) {
    auto body = std::make_shared<QueryBody>();
    const auto begin = parser.tokens.begin() + ptrdiff_t(first),
               end = parser.tokens.begin() + ptrdiff_t(last);
    // The range test must come first, since begin may not be a token of the body when the range is
    // empty. A body that opens with WITH takes the uncorrelated path below even if correlated was
    // asked for.
    body->with = first < last && detail::isKeyword(*begin, Keyword::With);
    if (correlated && !body->with) {
        // Bound against the enclosing level: one query.
        std::vector<Token> tokens(begin, end);
        // The copied slice stops before the closing parenthesis and has no terminator, so a
        // default token is added to close it.
        tokens.push_back(Token{});
        body->statements.push_back(bodyStatement(std::move(tokens), true, true));
        return body;
    }
    // Run as nested statements: split at ";" tokens, runs without tokens dropped.
    std::vector<Token> statement;
    const auto flush = [&] {
        if (statement.empty()) return;
        statement.push_back(Token{});
        body->statements.push_back(bodyStatement(std::move(statement), false, false));
        // Clearing after the move brings the vector back to a known empty state, which the next
        // flush tests for.
        statement.clear();
    };
    for (auto t = begin; t != end; ++t) {
        if (detail::isSymbol(*t, ";"))
            flush();
        else
            statement.push_back(*t);
    }
    flush();
    return body;
}

std::shared_ptr<const QueryTree> QueryParser::bodyStatement(std::vector<Token> tokens, bool single,
                                                            bool correlated) {
    // Counted as the nested statement it is when bound, so that the bound holds while it is read.
    const NestedStatementLevel level(engine_.nestedDepth);
    Parser parser(std::move(tokens), &engine_.schema);
    // WITH passes only on the split path. With single set, the first token must be SELECT, VALUES
    // or "(", so an empty correlated body is rejected here as well.
    if (!atQueryStart(parser.current()) && (single || !parser.peekKeyword(Keyword::With)))
        sqlError("only queries are allowed here");
    QueryParser reader(engine_, correlated);
    // With this off, withQuery does not read a data change after a WITH list. It returns the tree
    // as otherStatement with the parser at that word, and the check after statement() turns it
    // into an error.
    reader.changeAfterWith_ = false;
    if (single) {
        std::shared_ptr<const QueryTree> tree = reader.query(parser);
        parser.expectEnd();
        return tree;
    }
    std::shared_ptr<const QueryTree> tree = reader.statement(parser);
    // The parser still stands behind the WITH list here. VALUES or "(" at that place is let
    // through with otherStatement set, while INSERT and the like are refused.
    if (tree->otherStatement && !atQueryStart(parser.current())) sqlError("only queries are allowed here");
    return tree;
}

// Shared by SELECT and RETURNING. A null distinctOn means that the caller has no place for
// DISTINCT ON. When DISTINCT ON is given, distinct stays false and the filled list is the only
// sign of it.
std::vector<SelectItem> QueryParser::parseSelectList(Parser& parser, bool& distinct,
                                                     std::vector<ParsedExpr>* distinctOn) {
    distinct = false;
    if (parser.acceptKeyword(Keyword::Distinct)) {
        if (parser.acceptKeyword(Keyword::On)) {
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
        parser.acceptKeyword(Keyword::All);
    }
    std::vector<SelectItem> items;
    do {
        SelectItem item;
        if (parser.acceptSymbol("*")) {
            item.star = true;
            items.push_back(std::move(item));
            // In a do-while loop, continue jumps to the condition, so the comma after a star is
            // still consumed.
            continue;
        }
        // Two tokens of lookahead tell "t.*" from "t.a" before anything is consumed. Otherwise the
        // expression parser could no longer start at the table name.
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
        // The output name is settled in order: AS name, bare alias, column name, function name,
        // then the fixed fallback. So "a b" is named b, "a" is named a, and "a + 1" is named
        // ?column?. AS takes its name without the clause word test that a bare alias must pass.
        if (parser.acceptKeyword(Keyword::As)) {
            item.name = parser.identifier();
        } else if (parser.current().kind == Token::Word && !endsSelectItem(parser.current())) {
            item.name = parser.identifier();
        } else if (item.expr.kind == ParsedExpr::Column) {
            item.name = item.expr.column;
        } else if (item.expr.kind == ParsedExpr::Function || item.expr.kind == ParsedExpr::Aggregate ||
                   item.expr.kind == ParsedExpr::Window) {
            item.name = item.expr.function;
        } else {
            item.name = "?column?";
        }
        items.push_back(std::move(item));
    } while (parser.acceptSymbol(","));
    return items;
}

// Reads one SELECT level in clause order, with the SELECT word already consumed. With allowTail
// false it stops after WINDOW and leaves ORDER BY and LIMIT to query().
std::shared_ptr<const SelectTree> QueryParser::select(Parser& parser, bool allowTail) {
    auto tree = std::make_shared<SelectTree>();
    SelectTree& t = *tree;
    t.items = parseSelectList(parser, t.distinct, &t.distinctOn);
    t.hasFrom = parser.acceptKeyword(Keyword::From);
    if (t.hasFrom) fromClause(parser, t);
    if (parser.acceptKeyword(Keyword::Where)) t.where = shareExpr(parseExpression(parser));
    t.groups = parser.peekKeyword(Keyword::Group) || parser.peekKeyword(Keyword::Having);
    // An aggregate in the select list makes the query grouped even without GROUP BY, as in "SELECT
    // count(*) FROM t". hasGroupBy stays false then, which keeps the two cases apart. Star items
    // are skipped because they carry no parsed expression.
    for (const SelectItem& item : t.items)
        t.groups = t.groups || (!item.star && EngineState::containsAggregate(item.expr));
    if (t.groups && parser.acceptKeyword(Keyword::Group)) {
        parser.expectKeyword(Keyword::By);
        t.hasGroupBy = true;
        do {
            t.groupBy.push_back(groupByItem(parser));
        } while (parser.acceptSymbol(","));
    }
    if (t.groups && parser.acceptKeyword(Keyword::Having)) t.having = shareExpr(parseExpression(parser));
    t.windows = windowClause(parser);
    if (allowTail) {
        // The position is compared later because the tree alone cannot show that a tail was
        // written: LIMIT ALL consumes tokens yet leaves no limit behind.
        const uint64_t tailStart = parser.position;
        if (parser.acceptKeyword(Keyword::Order)) {
            parser.expectKeyword(Keyword::By);
            do {
                OrderItemTree item;
                item.expr = parseExpression(parser);
                item.key = orderDirection(parser);
                t.orderBy.push_back(std::move(item));
            } while (parser.acceptSymbol(","));
        }
        t.limit = detail::limitClause(parser);
        // Runs before the general check below, so that a nested grouped query with ORDER BY after
        // LIMIT gets the specific message.
        if (t.groups && nested()) checkGroupedTailOrder(parser);
        // Once ORDER BY, LIMIT or OFFSET is written, neither a set operation nor a second tail follows.
        if (parser.position != tailStart && startsQueryTail(parser)) sqlError("expected end of statement");
    }
    return tree;
}

// A number is a position only when it stands alone. "GROUP BY 2" and "GROUP BY 2, a" give position
// 2, while "GROUP BY 2 + a" is parsed as an expression. The position is not checked against the
// select list here.
GroupKeyTree QueryParser::groupByItem(Parser& parser) {
    GroupKeyTree key;
    const Token& t = parser.current();
    if (t.kind == Token::Number && allDigits(t.text) && endsListItem(parser.peek())) {
        key.position = true;
        key.literal = parser.literal();
        return key;
    }
    key.expr = parseExpression(parser);
    return key;
}

// Keeps a bare word after a source from being taken as its alias when it continues the query: in
// "t LEFT JOIN u", LEFT must start the join. Quoted words, and names after AS, are not held back.
bool QueryParser::isJoinOrClauseWord(const Parser& parser) {
    static const char* const words[] = {"where", "group",     "having",  "order",     "limit",   "offset",
                                        "union", "intersect", "except",  "window",    "join",    "inner",
                                        "left",  "right",     "full",    "cross",     "natural", "on",
                                        "using", "fetch",     "lateral", "returning", "set",     "values"};
    const Token& t = parser.current();
    if (t.kind != Token::Word || t.quoted) return false;
    for (const char* w : words)
        if (t.text == w) return true;
    return false;
}

// A non-null what makes the alias mandatory and names the source in the error. Plain tables pass
// null, and their alias may be absent.
void QueryParser::sourceAlias(Parser& parser, FromTree& item, const char* what) {
    if (parser.acceptKeyword(Keyword::As)) {
        item.alias = parser.identifier();
    } else if (parser.current().kind == Token::Word && !isJoinOrClauseWord(parser)) {
        item.alias = parser.identifier();
    } else if (what) {
        sqlError(cstr(what) + " requires an alias");
    }
    if (!parser.peekSymbol("(")) return;
    item.columnAliases = detail::columnAliases(parser);
    const std::vector<cstr>& aliases = item.columnAliases;
    // Each name is compared with the ones before it, so the error names the first repeated alias.
    for (size_t i = 0; i < aliases.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (aliases[j] == aliases[i]) sqlError("duplicate derived table column alias: " + aliases[i]);
}

FromTree QueryParser::fromItem(Parser& parser) {
    FromTree item;
    if (parser.acceptKeyword(Keyword::Lateral)) {
        // Requiring SELECT directly after "(" keeps WITH out, so body() takes its correlated path
        // and yields a single query.
        if (!parser.peekSymbol("(") || !detail::isKeyword(parser.peek(), Keyword::Select))
            sqlError("LATERAL requires a derived SELECT source");
        item.kind = FromTree::Lateral;
        // The range is taken first and the alias after it, and only then is the body read. A
        // missing alias is therefore reported before any error within the body.
        const auto [first, last] = detail::subqueryRange(parser);
        sourceAlias(parser, item, "lateral derived table");
        // Bound against every source before it.
        item.body = body(parser, first, last, true);
        return item;
    }
    if (parser.peekSymbol("(")) {
        // A query in parentheses, itself perhaps a parenthesised query or set operation.
        uint64_t ahead = 1;
        // Looks past all opening parentheses to the first word of the query. For "((SELECT" ahead
        // ends at 2.
        while (detail::isSymbol(parser.peek(ahead), "("))
            ++ahead;
        const Token& next = parser.peek(ahead);
        // VALUES counts as a VALUES table only directly inside one pair: "(VALUES (1)) v" is one,
        // while "((VALUES (1))) v" is a derived table.
        const bool values = ahead == 1 && detail::isKeyword(next, Keyword::Values);
        if (!detail::isKeyword(next, Keyword::Values) && !detail::isKeyword(next, Keyword::Select) &&
            !detail::isKeyword(next, Keyword::With))
            sqlError("a parenthesised FROM source must be a query (SELECT, VALUES or WITH); parenthesised "
                     "joins are not accepted");
        item.kind = values ? FromTree::Values : FromTree::Derived;
        const auto [first, last] = detail::subqueryRange(parser);
        sourceAlias(parser, item, values ? "VALUES table" : "derived table");
        // The nested statement cannot see the enclosing query's columns.
        item.body = body(parser, first, last, false);
        return item;
    }
    item.table = parser.identifier();
    sourceAlias(parser, item, nullptr);
    return item;
}

// Produces a flat list in written order, where each entry after the first carries the join that
// attaches it. "a, b JOIN c ON x" gives a, then b as a cross join, then c as an inner join with
// its condition.
void QueryParser::fromClause(Parser& parser, SelectTree& tree) {
    using Kinds = JoinKinds;
    tree.from.push_back(fromItem(parser));
    for (;;) {
        uint32_t kind = 0;
        bool natural = false;
        if (parser.acceptSymbol(",")) {
            kind = Kinds::CrossJoin;
        } else {
            natural = parser.acceptKeyword(Keyword::Natural);
            if (parser.acceptKeyword(Keyword::Cross)) {
                kind = Kinds::CrossJoin;
            } else if (parser.acceptKeyword(Keyword::Inner)) {
                kind = Kinds::InnerJoin;
            } else if (parser.acceptKeyword(Keyword::Left)) {
                parser.acceptKeyword(Keyword::Outer);
                kind = Kinds::LeftJoin;
            } else if (parser.acceptKeyword(Keyword::Right)) {
                parser.acceptKeyword(Keyword::Outer);
                kind = Kinds::RightJoin;
            } else if (parser.acceptKeyword(Keyword::Full)) {
                parser.acceptKeyword(Keyword::Outer);
                kind = Kinds::FullJoin;
            } else if (parser.peekKeyword(Keyword::Join)) {
                // JOIN is only peeked at, because the shared expectKeyword below consumes it for
                // every spelled-out join.
                kind = Kinds::InnerJoin;
            } else if (natural) {
                sqlError("NATURAL requires JOIN");
            } else {
                break;
            }
            parser.expectKeyword(Keyword::Join);
        }
        FromTree item = fromItem(parser);
        item.joinKind = kind;
        item.natural = natural;
        // RIGHT and FULL joins keep unmatched rows of the right side, but a LATERAL source has no
        // rows apart from a row on its left.
        if (item.kind == FromTree::Lateral && (kind == Kinds::RightJoin || kind == Kinds::FullJoin))
            sqlError("a LATERAL source can only be joined by INNER, CROSS or LEFT JOIN");
        // A NATURAL join takes its columns from the shared names, so neither USING nor ON is read.
        // Cross joins read no condition either, and the remaining kinds must have one of the two.
        if (kind != Kinds::CrossJoin && natural) {
        } else if (kind != Kinds::CrossJoin && parser.acceptKeyword(Keyword::Using)) {
            item.hasUsing = true;
            parser.expectSymbol("(");
            do {
                item.usingNames.push_back(parser.identifier());
            } while (parser.acceptSymbol(","));
            parser.expectSymbol(")");
        } else if (kind != Kinds::CrossJoin) {
            parser.expectKeyword(Keyword::On);
            item.on = shareExpr(parseExpression(parser));
        }
        tree.from.push_back(std::move(item));
    }
}

// Reads one INSERT, UPDATE or DELETE up to the end of the statement, including the end check that
// statement() leaves out. INSERT keeps the tree's default kind.
std::shared_ptr<ChangeTree> QueryParser::change(Parser& parser) {
    auto tree = std::make_shared<ChangeTree>();
    if (engine_.batchReading) parser.expectKeyword(Keyword::Insert);
    // In batch mode the line above has already consumed INSERT, and the short circuit keeps it
    // from being asked for twice.
    if (engine_.batchReading || parser.acceptKeyword(Keyword::Insert)) {
        parser.expectKeyword(Keyword::Into);
        tree->table = parser.identifier();
        tree->columns = detail::columnAliases(parser);
        insertValues(parser, *tree);
        returningClause(parser, *tree);
        parser.expectEnd();
        return tree;
    }
    if (parser.acceptKeyword(Keyword::Update)) {
        tree->kind = ChangeTree::Update;
        tree->table = parser.identifier();
        parser.expectKeyword(Keyword::Set);
        do {
            ChangeTree::Assignment assignment;
            assignment.column = parser.identifier();
            parser.expectSymbol("=");
            assignment.value = parseExpression(parser);
            tree->assignments.push_back(std::move(assignment));
        } while (parser.acceptSymbol(","));
    } else {
        parser.expectKeyword(Keyword::Delete);
        tree->kind = ChangeTree::Delete;
        parser.expectKeyword(Keyword::From);
        tree->table = parser.identifier();
    }
    // where stays null when no condition is written, for UPDATE and DELETE alike.
    if (parser.acceptKeyword(Keyword::Where))
        tree->where = std::make_shared<ParsedExpr>(parseExpression(parser));
    returningClause(parser, *tree);
    parser.expectEnd();
    return tree;
}

void QueryParser::insertValues(Parser& parser, ChangeTree& tree) {
    const bool batch = engine_.batchReading != nullptr;
    if (batch) {
        // A batch insert gives one tuple of placeholders, or none.
        if (parser.acceptKeyword(Keyword::Values)) {
            if (!parser.peekSymbol("(")) {
                // A batch insert may write VALUES with no tuple at all. It then returns with no
                // rows, leaving RETURNING for the caller to read.
                if (parser.atEnd() || parser.peekSymbol(";") || parser.peekKeyword(Keyword::Returning))
                    return;
                sqlError("batch insert VALUES must use placeholders");
            }
        } else {
            if (parser.acceptKeyword(Keyword::Default)) {
                parser.expectKeyword(Keyword::Values);
                tree.defaultValues = true;
            }
            // Neither VALUES nor DEFAULT is also accepted in batch mode and leaves rows empty. Any
            // stray token is caught by the caller's end check.
            return;
        }
    } else if (parser.acceptKeyword(Keyword::Default)) {
        parser.expectKeyword(Keyword::Values);
        tree.defaultValues = true;
        return;
    } else {
        parser.expectKeyword(Keyword::Values);
    }
    // The tuple's shape is read as wide as the table takes it, so that a malformed tuple reports what
    // its place expects.
    const size_t width = tupleWidth(tree);
    do {
        parser.expectSymbol("(");
        std::vector<ChangeTree::ValueItem> row;
        for (;;) {
            row.push_back(valueItem(parser));
            // With a known width the row closes only at that count. For width 2, "(1)" fails for
            // lack of a comma and "(1, 2, 3)" for lack of a closing parenthesis. With width 0 the
            // row runs until its closing parenthesis.
            if (width != 0 && row.size() == width) break;
            if (width == 0 && parser.peekSymbol(")")) break;
            parser.expectSymbol(",");
        }
        parser.expectSymbol(")");
        tree.rows.push_back(std::move(row));
    } while (!batch && parser.acceptSymbol(","));
}

// An explicit column list decides the width, otherwise the table's field count in the current
// schema does. Zero means unknown, for a table the schema does not hold, and switches off the
// width check in insertValues.
size_t QueryParser::tupleWidth(const ChangeTree& tree) const {
    if (!tree.columns.empty()) return tree.columns.size();
    const cvar& schema = engine_.schema.deref();
    if (!schema.isMap() || !schema.has(tree.table.c_str())) return 0;
    return describeTable(schema, tree.table).fields.size();
}

// Batch tuples take only "?" or "$" with a number, and the number is read but not stored. Outside
// a batch a value is DEFAULT or a single literal, not an expression.
ChangeTree::ValueItem QueryParser::valueItem(Parser& parser) const {
    ChangeTree::ValueItem item;
    if (engine_.batchReading) {
        item.kind = ChangeTree::ValueItem::Placeholder;
        if (parser.acceptSymbol("?")) return item;
        if (!parser.acceptSymbol("$")) sqlError("batch insert VALUES must use placeholders");
        if (parser.current().kind != Token::Number) sqlError("expected numbered batch insert placeholder");
        parser.advance();
        return item;
    }
    if (parser.acceptKeyword(Keyword::Default)) {
        item.kind = ChangeTree::ValueItem::Default;
        return item;
    }
    item.literal = parser.literal();
    return item;
}

void QueryParser::returningClause(Parser& parser, ChangeTree& tree) {
    if (!parser.acceptKeyword(Keyword::Returning)) return;
    tree.hasReturning = true;
    bool distinct = false;
    // No distinctOn list is passed, so DISTINCT ON is refused in RETURNING. Stars and aliases work
    // as in a select list.
    tree.returning = parseSelectList(parser, distinct);
}

} // namespace vx::rk
