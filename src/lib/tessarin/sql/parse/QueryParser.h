// The parse stage of queries: a query's tokens to its complete tree, every expression to an unbound
// ParsedExpr tree, subqueries inside expressions and parenthesised bodies parsed into their own trees in
// the same pass. It reads no schema and no table.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sql/base/ParsedExpr.h"
#include "sql/base/Tokens.h"
#include "sql/parse/QueryTree.h"

namespace vx::rk {

struct EngineState;

namespace detail {

// The indexes of the first token inside a parenthesised group and of its closing ")", which the
// parser is left past.
std::pair<uint64_t, uint64_t> subqueryRange(Parser& parser);
// A parenthesised list of column names; empty when the parser is not at "(".
std::vector<cstr> columnAliases(Parser& parser);
RowLimit limitClause(Parser& parser);
void nullsClause(Parser& parser, bool& nullsFirst, bool& nullsGiven);

} // namespace detail

class QueryParser {
public:
    using Parser = detail::Parser;

    // `correlated`: the enclosing level's columns are in scope (a subquery of an expression or a LATERAL
    // body). A nested body is read while the engine counts it as a nested statement.
    explicit QueryParser(EngineState& engine, bool correlated = false)
        : engine_(engine), correlated_(correlated) {}

    // A whole statement's query, WITH included, to the end of its tokens. A WITH whose main statement
    // is not SELECT is read up to that statement (the tree says so).
    std::shared_ptr<const QueryTree> statement(Parser& parser);
    // A query (set operations, ORDER BY and LIMIT included) up to where it ends.
    std::shared_ptr<QueryTree> query(Parser& parser);
    // A parenthesised body's tokens (without the end token) read as a subquery's (`correlated`) or a
    // derived table's body is read.
    std::shared_ptr<const QueryBody> bodyOf(const std::vector<detail::Token>& tokens, bool correlated);
    // An INSERT, UPDATE or DELETE to the end of its tokens; a batch insert's VALUES tuple holds
    // placeholders.
    std::shared_ptr<ChangeTree> change(Parser& parser);
    // The WITH list after "with" and the query it introduces.
    std::shared_ptr<QueryTree> withQuery(Parser& parser);
    // DISTINCT ON expressions go to `distinctOn`; without it the list may not have them.
    std::vector<SelectItem> parseSelectList(Parser& parser, bool& distinct,
                                            std::vector<ParsedExpr>* distinctOn = nullptr);

    // ---- expressions ----
    ParsedExpr parseExpression(Parser& parser);
    ParsedExpr parseAdditive(Parser& parser);
    static ParsedExpr makeComparison(ParsedExpr::Op op, ParsedExpr&& left, ParsedExpr&& right);
    static ParsedExpr makeLiteral(cvar value);
    static ParsedExpr makeUnary(ParsedExpr::Kind kind, ParsedExpr&& operand);

    // Each position of a function lists the names under which a named argument may give it.
    using ParameterNames = std::vector<std::vector<const char*>>;

private:
    ParsedExpr parseAnd(Parser& parser);
    ParsedExpr parseNot(Parser& parser);
    ParsedExpr parseComparison(Parser& parser);
    ParsedExpr parseMultiplicative(Parser& parser);
    ParsedExpr parseUnary(Parser& parser);
    ParsedExpr parsePostfix(Parser& parser);
    ParsedExpr parsePrimary(Parser& parser);
    ParsedExpr parseRowValueIn(Parser& parser);
    // (a, b) op (c, d) and (a, b) op (SELECT ...) for the comparison operators and IS [NOT] DISTINCT FROM.
    ParsedExpr parseRowComparison(Parser& parser);
    std::vector<ParsedExpr> rowItems(Parser& parser);
    static bool isRowComparison(const Parser& parser);
    ParsedExpr parseCase(Parser& parser);
    ParsedExpr parseCast(Parser& parser);
    ParsedExpr parseFunctionCall(Parser& parser);
    // The rest of an aggregate call after its "(": DISTINCT, the argument or *, ORDER BY, ")" and
    // FILTER (WHERE ...).
    void parseAggregateCall(Parser& parser, ParsedExpr& call);
    ParsedExpr parseIntervalLiteral(Parser& parser);
    ParsedExpr qualifiedName(Parser& parser);
    ParsedExpr finishComparison(Parser& parser, ParsedExpr::Op op, ParsedExpr&& left);
    ParsedExpr finishBetween(Parser& parser, ParsedExpr::Op op, ParsedExpr&& left);
    ParsedExpr finishIn(Parser& parser, ParsedExpr::Op op, ParsedExpr&& left);
    ParsedExpr finishPattern(Parser& parser, ParsedExpr::Op op, ParsedExpr&& left);
    static bool isRowValueIn(const Parser& parser);
    static bool atLiteral(const Parser& parser);
    static bool atDateTimeKeyword(const Parser& parser);
    // Reads the parenthesised subquery at the parser into the node's tree.
    void readSubquery(Parser& parser, ParsedExpr& node);

    // ---- special call forms and named arguments ----
    static ParsedExpr::Quantifier parseQuantifier(Parser& parser);
    void parseExtract(Parser& parser, ParsedExpr& call);
    void parsePosition(Parser& parser, ParsedExpr& call);
    void parseSubstring(Parser& parser, ParsedExpr& call);
    void parseTrim(Parser& parser, ParsedExpr& call);
    void parseOverlay(Parser& parser, ParsedExpr& call);
    void parseMakeInterval(Parser& parser, ParsedExpr& call);
    void parseArgumentList(Parser& parser, ParsedExpr& call);
    bool parseNamedCall(const cstr& function, Parser& parser, ParsedExpr& call);
    void parseNamedArguments(Parser& parser, ParsedExpr& call, const cstr& function,
                             const ParameterNames& names, size_t minimum, size_t maximum);
    static size_t parameterIndex(const cstr& function, const cstr& name, const ParameterNames& names);
    static void expectNamedOperator(Parser& parser);
    static size_t makeIntervalParameter(const cstr& name);

    // ---- window calls ----
    static bool isWindowCall(const Parser& parser);
    ParsedExpr windowCall(Parser& parser);
    void filterClause(Parser& parser, bool& hasFilter, ParsedExpr& filter);
    void windowSpec(Parser& parser, ParsedWindow& spec);
    void windowFrame(Parser& parser, ParsedWindow& spec);
    static void frameBound(Parser& parser, uint32_t& kind, int64_t& offset);
    std::vector<NamedWindow> windowClause(Parser& parser);

    // ---- query levels ----
    // Whether a query read here is nested in another statement.
    bool nested() const;
    SetTermTree setTerm(Parser& parser, bool allowTail);
    std::shared_ptr<const SelectTree> select(Parser& parser, bool allowTail);
    void fromClause(Parser& parser, SelectTree& tree);
    FromTree fromItem(Parser& parser);
    // Reads an item's alias (required when `what` names the item) and its column aliases.
    static void sourceAlias(Parser& parser, FromTree& item, const char* what);
    static bool isJoinOrClauseWord(const Parser& parser);
    GroupKeyTree groupByItem(Parser& parser);
    std::vector<SetOrderTree> setOrderItems(Parser& parser);
    // The parenthesised body of tokens [first, last): one query bound against the enclosing level when
    // `correlated` (and it does not start with WITH), else the statements of a nested run, split at ";".
    std::shared_ptr<QueryBody> body(Parser& parser, uint64_t first, uint64_t last, bool correlated);
    // One statement of a body (its tokens end with the end token): a query alone when `single`, else a
    // query or WITH over one.
    std::shared_ptr<const QueryTree> bodyStatement(std::vector<detail::Token> tokens, bool single,
                                                   bool correlated);

    // ---- statements that change data ----
    void insertValues(Parser& parser, ChangeTree& tree);
    // The number of items a VALUES tuple must have; 0 when the table is unknown.
    size_t tupleWidth(const ChangeTree& tree) const;
    ChangeTree::ValueItem valueItem(Parser& parser) const;
    void returningClause(Parser& parser, ChangeTree& tree);

    EngineState& engine_;
    bool correlated_;
    // A WITH list may lead to an INSERT, UPDATE or DELETE, read into the tree.
    bool changeAfterWith_ = true;
};

} // namespace vx::rk
