// The SQL expression parser: nine precedence levels by recursive descent, building ParsedExpr trees.
// Names stay unresolved; subqueries are parsed into their own trees.
#include <string>

#include "sql/base/EngineState.h"
#include "sql/base/Intervals.h"
#include "sql/base/ValueConversion.h"
#include "sql/functions/Aggregates.h"
#include "sql/parse/QueryParser.h"

namespace vx::rk {

using detail::sqlError;
using detail::Token;
using Op = ParsedExpr::Op;
using Quantifier = ParsedExpr::Quantifier;

namespace {

// Counts the levels of nesting entered while it lives and gives them back when it ends.
class Nesting {
public:
    // Creating the object takes no level; a method calls enter() for each level it really adds.
    // The depth itself lives in the parser, so all methods of one recursive descent share it.
    explicit Nesting(detail::Parser& parser) : parser_(parser) {}
    // A copy would give the same levels back a second time and leave the shared depth too low.
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    // Runs on every way out of the method, an exception included, so the depth returns to what it
    // was on entry.
    ~Nesting() { parser_.depth -= entered_; }
    // The limit is tested before either count changes. A refused level is therefore not in
    // entered_, and the destructor does not subtract it.
    void enter() {
        if (parser_.depth >= EngineState::kMaxExpressionDepth)
            sqlError("SQL expression nesting exceeds " + std::to_string(EngineState::kMaxExpressionDepth) +
                     " levels");
        ++parser_.depth;
        ++entered_;
    }

private:
    detail::Parser& parser_;
    // Can exceed one: the operator loops enter a level for each operator and hold them all until
    // the method returns, because a chain such as a + b + c builds a tree that deepens with each
    // operator.
    uint32_t entered_ = 0;
};

// Takes the contents of both operands. Callers may pass the node they then assign the result to,
// since its contents are moved into the new child first.
ParsedExpr binary(ParsedExpr::Kind kind, ParsedExpr&& left, ParsedExpr&& right) {
    ParsedExpr node(kind);
    node.left = shareExpr(std::move(left));
    node.right = shareExpr(std::move(right));
    return node;
}

// Only looks ahead. With doubled parentheses the token after the first "(" is another "(", so this
// is false there; parsePrimary strips the outer pair and finds the subquery inside.
bool atSubquery(const detail::Parser& parser) {
    return parser.peekSymbol("(") && (detail::isKeyword(parser.peek(), Keyword::Select) ||
                                      detail::isKeyword(parser.peek(), Keyword::With));
}

// A token as subqueries are compared: a quoted identifier that names what its text written bare would
// (lower-case ASCII letters, digits and "_", not starting with a digit, and no keyword) as that bare word.
cstr comparedTokenText(const Token& token) {
    const cstr& text = token.text;
    // An empty name or one with a leading digit could not be written bare, so such names are left
    // to tokenText.
    bool bare =
        token.kind == Token::Word && token.quoted && !text.empty() && !(text[0] >= '0' && text[0] <= '9');
    for (size_t i = 0; bare && i < text.size(); ++i)
        bare = (text[i] >= 'a' && text[i] <= 'z') || (text[i] >= '0' && text[i] <= '9') || text[i] == '_';
    // The keyword check keeps "select" in quotes apart from the keyword, while "total" in quotes
    // compares equal to total.
    if (bare && keywordOf(std::string_view(text.data(), text.size())) == Keyword::None) return text;
    return detail::tokenText(token);
}

} // namespace

// Takes the whole parenthesised subquery, so callers do not expect a closing parenthesis
// afterwards. They test atSubquery first and set the node's kind themselves; this fills in only
// node.query.
void QueryParser::readSubquery(Parser& parser, ParsedExpr& node) {
    const auto [first, last] = detail::subqueryRange(parser);
    // Parsed now, with its statement; the binder plans it from the tree. A WITH query reads no enclosing
    // level: its body is read as a derived table's is.
    std::shared_ptr<QueryBody> query = body(parser, first, last, true);
    // Its text tells a subquery written again from another one.
    query->text = detail::joinTokens(parser, first, last, comparedTokenText);
    // The range is half open, and a token belongs to a parameter when its number is zero or more.
    // The loop stops at the first one found.
    for (uint64_t i = first; i < last && !query->hasParameters; ++i)
        query->hasParameters = parser.tokens[i].parameter >= 0;
    node.query = std::move(query);
}

// Builds a comparison of two operands without a quantifier; the ANY and ALL forms are built in
// finishComparison.
ParsedExpr QueryParser::makeComparison(Op op, ParsedExpr&& left, ParsedExpr&& right) {
    ParsedExpr node = binary(ParsedExpr::Compare, std::move(left), std::move(right));
    node.op = op;
    return node;
}

ParsedExpr QueryParser::makeLiteral(cvar value) {
    ParsedExpr node(ParsedExpr::Literal);
    node.value = std::move(value);
    return node;
}

ParsedExpr QueryParser::makeUnary(ParsedExpr::Kind kind, ParsedExpr&& operand) {
    ParsedExpr node(kind);
    node.left = shareExpr(std::move(operand));
    return node;
}

// The entry point and the loosest level, OR. Parenthesised expressions and most function arguments
// come back through here, so the level entered at the start limits how deep such recursion can go.
// The text a or b and c gives Or(a, And(b, c)).
ParsedExpr QueryParser::parseExpression(Parser& parser) {
    Nesting nesting(parser);
    nesting.enter();
    ParsedExpr node = parseAnd(parser);
    while (parser.acceptKeyword(Keyword::Or)) {
        nesting.enter();
        // The tree so far becomes the left child, so a or b or c gives Or(Or(a, b), c).
        node = binary(ParsedExpr::Or, std::move(node), parseAnd(parser));
    }
    return node;
}

// Takes no level at the start because parseExpression, its caller, has just taken one; only the
// AND operators add more.
ParsedExpr QueryParser::parseAnd(Parser& parser) {
    Nesting nesting(parser);
    ParsedExpr node = parseNot(parser);
    while (parser.acceptKeyword(Keyword::And)) {
        nesting.enter();
        node = binary(ParsedExpr::And, std::move(node), parseNot(parser));
    }
    return node;
}

// NOT binds more loosely than a comparison, so not a = b negates the whole comparison. It calls
// itself for a repeated NOT, which bypasses parseExpression, so it has to count its own levels.
ParsedExpr QueryParser::parseNot(Parser& parser) {
    if (!parser.acceptKeyword(Keyword::Not)) return parseComparison(parser);
    Nesting nesting(parser);
    nesting.enter();
    return makeUnary(ParsedExpr::Not, parseNot(parser));
}

// Reads at most one comparison or predicate and returns. In a < b < c the second "<" is left
// unread for the caller, so comparisons do not chain.
ParsedExpr QueryParser::parseComparison(Parser& parser) {
    // Row values must be recognised before any operand is read: parsePrimary would take the "(" of
    // (a, b) as grouping and then fail at the comma.
    if (isRowValueIn(parser)) return parseRowValueIn(parser);
    if (isRowComparison(parser)) return parseRowComparison(parser);
    ParsedExpr left = parseAdditive(parser);
    const Token& t = parser.current();
    if (t.kind == Token::Symbol) {
        static const struct {
            const char* symbol;
            Op op;
        } symbols[] = {{"=", Op::Eq},  {"<", Op::Lt},  {">", Op::Gt}, {"<>", Op::Ne},
                       {"!=", Op::Ne}, {"<=", Op::Le}, {">=", Op::Ge}};
        // Whole token texts are compared, so "<" cannot match the start of "<=" and the order of
        // the table does not matter.
        for (const auto& s : symbols)
            if (t.text == s.symbol) {
                parser.advance();
                return finishComparison(parser, s.op, std::move(left));
            }
        // Another symbol, such as ")" or ",", ends the comparison and belongs to the caller.
        return left;
    }
    if (parser.acceptKeyword(Keyword::Between)) return finishBetween(parser, Op::Between, std::move(left));
    if (parser.acceptKeyword(Keyword::In)) return finishIn(parser, Op::In, std::move(left));
    if (parser.acceptKeyword(Keyword::Like)) return finishPattern(parser, Op::Like, std::move(left));
    if (parser.acceptKeyword(Keyword::Ilike)) return finishPattern(parser, Op::ILike, std::move(left));
    if (parser.acceptKeyword(Keyword::Similar)) {
        parser.expectKeyword(Keyword::To);
        return finishPattern(parser, Op::SimilarTo, std::move(left));
    }
    // A NOT behind an operand can only negate the predicate that follows. A leading NOT was
    // already taken by parseNot.
    if (parser.acceptKeyword(Keyword::Not)) {
        if (parser.acceptKeyword(Keyword::Between))
            return finishBetween(parser, Op::NotBetween, std::move(left));
        if (parser.acceptKeyword(Keyword::In)) return finishIn(parser, Op::NotIn, std::move(left));
        if (parser.acceptKeyword(Keyword::Like)) return finishPattern(parser, Op::NotLike, std::move(left));
        if (parser.acceptKeyword(Keyword::Ilike)) return finishPattern(parser, Op::NotILike, std::move(left));
        if (parser.acceptKeyword(Keyword::Similar)) {
            parser.expectKeyword(Keyword::To);
            return finishPattern(parser, Op::NotSimilarTo, std::move(left));
        }
        sqlError("expected BETWEEN, IN, LIKE, ILIKE, or SIMILAR TO after NOT");
    }
    if (parser.acceptKeyword(Keyword::Is)) {
        // NOT is read before the kind of test is known, so each branch below has to apply negated
        // itself.
        const bool negated = parser.acceptKeyword(Keyword::Not);
        if (parser.acceptKeyword(Keyword::Distinct)) {
            parser.expectKeyword(Keyword::From);
            return makeComparison(negated ? Op::IsNotDistinctFrom : Op::IsDistinctFrom, std::move(left),
                                  parseAdditive(parser));
        }
        if (parser.acceptKeyword(Keyword::Null))
            return makeUnary(negated ? ParsedExpr::IsNotNull : ParsedExpr::IsNull, std::move(left));
        const bool isTrue = parser.acceptKeyword(Keyword::True);
        if (isTrue || parser.acceptKeyword(Keyword::False)) {
            // IS TRUE and IS FALSE become comparisons with a boolean literal on the right. The
            // negated forms have no operator of their own: x is not true gives Not around the
            // IsTrue comparison.
            ParsedExpr test =
                makeComparison(isTrue ? Op::IsTrue : Op::IsFalse, std::move(left), makeLiteral(cvar(isTrue)));
            return negated ? makeUnary(ParsedExpr::Not, std::move(test)) : std::move(test);
        }
        sqlError("expected DISTINCT FROM, NULL, TRUE, or FALSE after IS");
    }
    return left;
}

// The operator has already been consumed. With ANY, SOME or ALL the node gets a quantifier and a
// query and its right side stays empty; otherwise right is set and the quantifier keeps its
// default.
ParsedExpr QueryParser::finishComparison(Parser& parser, Op op, ParsedExpr&& left) {
    ParsedExpr node(ParsedExpr::Compare);
    node.op = op;
    node.left = shareExpr(std::move(left));
    if (parser.acceptKeyword(Keyword::Any) || parser.acceptKeyword(Keyword::Some)) {
        node.quantifier = Quantifier::Any;
    } else if (parser.acceptKeyword(Keyword::All)) {
        node.quantifier = Quantifier::All;
    } else {
        // A subquery without a quantifier, as in a = (select ...), is read here as an ordinary
        // operand and becomes a ScalarSubquery.
        node.right = shareExpr(parseAdditive(parser));
        return node;
    }
    if (!atSubquery(parser)) sqlError("quantified comparison requires a subquery");
    readSubquery(parser, node);
    return node;
}

// args holds the lower bound and then the upper bound, as written. The bounds are read with
// parseAdditive, which stops at AND, so in x between 1 and 5 and y the first AND separates the
// bounds and the second is left to parseAnd.
ParsedExpr QueryParser::finishBetween(Parser& parser, Op op, ParsedExpr&& left) {
    ParsedExpr node(ParsedExpr::Between);
    node.op = op;
    node.left = shareExpr(std::move(left));
    node.args.push_back(parseAdditive(parser));
    parser.expectKeyword(Keyword::And);
    node.args.push_back(parseAdditive(parser));
    return node;
}

// Fills either node.query or node.args, not both. In a list such as ((select 1), 2) the inner
// subquery is one scalar item.
ParsedExpr QueryParser::finishIn(Parser& parser, Op op, ParsedExpr&& left) {
    ParsedExpr node(ParsedExpr::In);
    node.op = op;
    node.left = shareExpr(std::move(left));
    if (atSubquery(parser)) {
        readSubquery(parser, node);
        return node;
    }
    parser.expectSymbol("(");
    for (;;) {
        // Testing for the end first lets an empty list reach its own message. After a comma a
        // value is read at once, so in (1,) is an error.
        if (parser.acceptSymbol(")")) {
            if (node.args.empty()) sqlError("IN expression list cannot be empty");
            return node;
        }
        if (!node.args.empty()) parser.expectSymbol(",");
        node.args.push_back(parseAdditive(parser));
    }
}

// The patterns end up in one of three places: right for a single pattern, args for a quantified
// list, or query for a quantified subquery. LIKE, ILIKE, SIMILAR TO and their negations share the
// node kind and differ in op.
ParsedExpr QueryParser::finishPattern(Parser& parser, Op op, ParsedExpr&& left) {
    ParsedExpr node(ParsedExpr::Like);
    node.op = op;
    node.left = shareExpr(std::move(left));
    node.quantifier = parseQuantifier(parser);
    if (node.quantifier != Quantifier::None) {
        if (atSubquery(parser)) {
            readSubquery(parser, node);
        } else {
            parser.expectSymbol("(");
            while (!parser.peekSymbol(")")) {
                if (!node.args.empty()) parser.expectSymbol(",");
                node.args.push_back(parseAdditive(parser));
            }
            parser.expectSymbol(")");
            if (node.args.empty()) sqlError("pattern list cannot be empty");
        }
    } else {
        node.right = shareExpr(parseAdditive(parser));
    }
    // ESCAPE is read after all three forms, so it belongs to the whole predicate and not to a
    // single pattern in a list.
    if (parser.acceptKeyword(Keyword::Escape)) node.escape = shareExpr(parseAdditive(parser));
    return node;
}

// Consumes the keyword when there is one; SOME means the same as ANY.
ParsedExpr::Quantifier QueryParser::parseQuantifier(Parser& parser) {
    if (parser.acceptKeyword(Keyword::Any) || parser.acceptKeyword(Keyword::Some)) return Quantifier::Any;
    if (parser.acceptKeyword(Keyword::All)) return Quantifier::All;
    return Quantifier::None;
}

namespace {

// When the parser stands at a parenthesised list with at least one top-level comma, the look-ahead
// distance of the token after its closing parenthesis; otherwise 0.
uint64_t afterRowValue(const detail::Parser& parser) {
    if (!parser.peekSymbol("(")) return 0;
    // Depth is 1 directly inside the outer parentheses, as peek(0) is the opening one. In (f(a,
    // b)) the comma is at depth 2, so the text does not count as a row.
    int64_t depth = 0;
    bool comma = false;
    for (uint64_t ahead = 0;; ++ahead) {
        const Token& t = parser.peek(ahead);
        // Unbalanced parentheses reach the end token, without which the scan would have no stop.
        if (t.kind == Token::End) return 0;
        if (detail::isSymbol(t, "(")) {
            ++depth;
        } else if (detail::isSymbol(t, ")")) {
            // For (a, b) the closing parenthesis is at distance 4, so the result is 5. Zero can
            // mean "no row" because a real distance lies behind the opening parenthesis at 0.
            if (depth == 1) return comma ? ahead + 1 : 0;
            --depth;
        } else if (depth == 1 && detail::isSymbol(t, ",")) {
            comma = true;
        }
    }
}

} // namespace

// Needs to look one token further for NOT IN than for IN. Nothing is consumed, so parseRowValueIn
// starts again at the opening parenthesis.
bool QueryParser::isRowValueIn(const Parser& parser) {
    const uint64_t next = afterRowValue(parser);
    if (next == 0) return false;
    return detail::isKeyword(parser.peek(next), Keyword::In) ||
           (detail::isKeyword(parser.peek(next), Keyword::Not) &&
            detail::isKeyword(parser.peek(next + 1), Keyword::In));
}

// Accepts any IS after a row, but parseRowComparison then allows only IS [NOT] DISTINCT FROM and
// reports other tests as errors.
bool QueryParser::isRowComparison(const Parser& parser) {
    const uint64_t after = afterRowValue(parser);
    if (after == 0) return false;
    const Token& next = parser.peek(after);
    if (next.kind == Token::Symbol)
        for (const char* op : {"=", "<>", "!=", "<", "<=", ">", ">="})
            if (next.text == op) return true;
    return detail::isKeyword(next, Keyword::Is);
}

// Requires at least one item and does not check the number; isRowComparison has already made sure
// that the left row has a comma.
std::vector<ParsedExpr> QueryParser::rowItems(Parser& parser) {
    std::vector<ParsedExpr> items;
    parser.expectSymbol("(");
    do
        items.push_back(parseAdditive(parser));
    while (parser.acceptSymbol(","));
    parser.expectSymbol(")");
    return items;
}

// Uses the same RowIn kind as row-value IN, so node.op is what tells a comparison from a
// membership test. The left values go to args, and the other side is either node.query or a second
// RowIn node in node.right that carries only args.
ParsedExpr QueryParser::parseRowComparison(Parser& parser) {
    ParsedExpr node(ParsedExpr::RowIn);
    node.args = rowItems(parser);
    static const struct {
        const char* symbol;
        Op op;
    } symbols[] = {{"=", Op::Eq},  {"<", Op::Lt},  {">", Op::Gt}, {"<>", Op::Ne},
                   {"!=", Op::Ne}, {"<=", Op::Le}, {">=", Op::Ge}};
    bool found = false;
    for (const auto& s : symbols)
        if (parser.peekSymbol(s.symbol)) {
            parser.advance();
            node.op = s.op;
            found = true;
            break;
        }
    // No symbol matched, so by the check in isRowComparison the next word is IS.
    if (!found) {
        parser.expectKeyword(Keyword::Is);
        const bool negated = parser.acceptKeyword(Keyword::Not);
        parser.expectKeyword(Keyword::Distinct);
        parser.expectKeyword(Keyword::From);
        node.op = negated ? Op::IsNotDistinctFrom : Op::IsDistinctFrom;
    }
    if (atSubquery(parser)) {
        readSubquery(parser, node);
        return node;
    }
    // The right row: a parenthesised list of one or more values.
    ParsedExpr right(ParsedExpr::RowIn);
    right.args = rowItems(parser);
    node.right = shareExpr(std::move(right));
    return node;
}

// isRowValueIn has already confirmed the row and the IN. Only a subquery is accepted on the right,
// not a list of rows.
ParsedExpr QueryParser::parseRowValueIn(Parser& parser) {
    ParsedExpr node(ParsedExpr::RowIn);
    parser.expectSymbol("(");
    do {
        node.args.push_back(parseAdditive(parser));
    } while (parser.acceptSymbol(","));
    parser.expectSymbol(")");
    // NOT comes before IN in the text, so the operator is settled before IN itself is consumed.
    node.op = parser.acceptKeyword(Keyword::Not) ? Op::NotIn : Op::In;
    parser.expectKeyword(Keyword::In);
    if (!atSubquery(parser)) sqlError("row-value IN expression requires a subquery");
    readSubquery(parser, node);
    return node;
}

// Also the operand reader for predicates and keyword forms, because it stops at comparisons, AND,
// IN, FROM and commas. A looser expression there needs its own parentheses.
ParsedExpr QueryParser::parseAdditive(Parser& parser) {
    Nesting nesting(parser);
    ParsedExpr node = parseMultiplicative(parser);
    for (;;) {
        ParsedExpr::Kind kind;
        if (parser.acceptSymbol("+"))
            kind = ParsedExpr::Add;
        else if (parser.acceptSymbol("-"))
            kind = ParsedExpr::Subtract;
        else
            return node;
        nesting.enter();
        // Building to the left keeps subtraction correct: 10 - 3 - 2 becomes Subtract(Subtract(10,
        // 3), 2), which is 5 and not 9.
        node = binary(kind, std::move(node), parseMultiplicative(parser));
    }
}

// Called for each operand of "+" and "-", which makes it bind tighter: 2 + 3 * 4 gives Add(2,
// Multiply(3, 4)).
ParsedExpr QueryParser::parseMultiplicative(Parser& parser) {
    Nesting nesting(parser);
    ParsedExpr node = parseUnary(parser);
    for (;;) {
        ParsedExpr::Kind kind;
        if (parser.acceptSymbol("*"))
            kind = ParsedExpr::Multiply;
        else if (parser.acceptSymbol("/"))
            kind = ParsedExpr::Divide;
        else
            return node;
        nesting.enter();
        node = binary(kind, std::move(node), parseUnary(parser));
    }
}

// The cast operator binds tighter than the sign, so -a::int negates the result of the cast.
// Repeated signs recurse here without passing through parseExpression, hence the level of its own.
ParsedExpr QueryParser::parseUnary(Parser& parser) {
    if (!parser.acceptSymbol("-")) return parsePostfix(parser);
    Nesting nesting(parser);
    nesting.enter();
    return makeUnary(ParsedExpr::Negate, parseUnary(parser));
}

// Casts apply from left to right: x::text::int first casts x to text and then casts that result to
// int.
ParsedExpr QueryParser::parsePostfix(Parser& parser) {
    Nesting nesting(parser);
    ParsedExpr node = parsePrimary(parser);
    while (parser.acceptSymbol("::")) {
        nesting.enter();
        ParsedExpr cast = makeUnary(ParsedExpr::Cast, std::move(node));
        cast.castType = storageType(EngineState::typeName(parser));
        node = std::move(cast);
    }
    return node;
}

// DEFAULT is accepted along with NULL, TRUE and FALSE, and parser.literal() reads them all.
bool QueryParser::atLiteral(const Parser& parser) {
    const Token& t = parser.current();
    if (t.kind == Token::String || t.kind == Token::Number) return true;
    return detail::isKeyword(t, Keyword::Null) || detail::isKeyword(t, Keyword::True) ||
           detail::isKeyword(t, Keyword::False) || detail::isKeyword(t, Keyword::Default);
}

// The bare words count as date and time functions. Followed by "." the word is a table qualifier,
// and followed by "(" it is left to the ordinary function call path.
bool QueryParser::atDateTimeKeyword(const Parser& parser) {
    const Token& t = parser.current();
    if (!detail::isKeyword(t, Keyword::CurrentTimestamp) && !detail::isKeyword(t, Keyword::CurrentDate) &&
        !detail::isKeyword(t, Keyword::CurrentTime))
        return false;
    const Token& next = parser.peek();
    return !detail::isSymbol(next, ".") && !detail::isSymbol(next, "(");
}

// The order of the tests matters: each one claims its form by the next one or two tokens, and
// whatever remains is read as a column name.
ParsedExpr QueryParser::parsePrimary(Parser& parser) {
    // Must come before the plain parenthesis, which would consume the "(" and leave SELECT to be
    // read as an expression.
    if (atSubquery(parser)) {
        ParsedExpr node(ParsedExpr::ScalarSubquery);
        readSubquery(parser, node);
        return node;
    }
    // Grouping leaves no node of its own in the tree; it shows only in how the operators nest.
    if (parser.acceptSymbol("(")) {
        ParsedExpr inner = parseExpression(parser);
        parser.expectSymbol(")");
        return inner;
    }
    if (parser.acceptKeyword(Keyword::Exists)) {
        if (!atSubquery(parser)) sqlError("EXISTS requires a subquery");
        ParsedExpr node(ParsedExpr::Exists);
        readSubquery(parser, node);
        return node;
    }
    if (parser.peekKeyword(Keyword::Case)) return parseCase(parser);
    if (parser.peekKeyword(Keyword::Interval)) return parseIntervalLiteral(parser);
    if (atLiteral(parser)) {
        // Read before parser.literal(), which moves the parser on to the next token.
        const int32_t marker = parser.current().parameter;
        ParsedExpr node = makeLiteral(parser.literal());
        // A literal that stands for a parameter keeps the parameter's number next to its value,
        // and the engine is told of it as well.
        if (marker >= 0) {
            node.parameter = marker;
            engine_.noteParameterLiteral(marker);
        }
        return node;
    }
    if (atDateTimeKeyword(parser)) {
        ParsedExpr node(ParsedExpr::Function);
        node.function = parser.identifier();
        return node;
    }
    if (parser.peekKeyword(Keyword::Cast) && detail::isSymbol(parser.peek(), "(")) return parseCast(parser);
    const Token& t = parser.current();
    // A quoted name is not taken as a function even with "(" behind it; it goes on to
    // qualifiedName.
    if (t.kind == Token::Word && !t.quoted && detail::isSymbol(parser.peek(), "("))
        return parseFunctionCall(parser);
    return qualifiedName(parser);
}

// The first name is held as the column until a dot shows that it was the table. Only one dot is
// read.
ParsedExpr QueryParser::qualifiedName(Parser& parser) {
    ParsedExpr node(ParsedExpr::Column);
    node.column = parser.identifier();
    if (parser.acceptSymbol(".")) {
        node.table = std::move(node.column);
        node.column = parser.identifier();
    }
    return node;
}

// args alternates condition and result, so branch i uses args[2i] and args[2i+1]. ELSE goes to
// right, which stays empty without one. At least one WHEN is required.
ParsedExpr QueryParser::parseCase(Parser& parser) {
    Nesting nesting(parser);
    nesting.enter();
    parser.expectKeyword(Keyword::Case);
    std::shared_ptr<ParsedExpr> operand;
    if (!parser.peekKeyword(Keyword::When)) operand = std::make_shared<ParsedExpr>(parseExpression(parser));
    ParsedExpr node(ParsedExpr::Case);
    do {
        parser.expectKeyword(Keyword::When);
        // With an operand, each WHEN becomes an equality test: case x when 1 then 'a' gives the
        // condition x = 1. The operand is copied for each branch because makeComparison moves from
        // its arguments, and a later WHEN still needs it.
        ParsedExpr condition = operand ? makeComparison(Op::Eq, ParsedExpr(*operand), parseExpression(parser))
                                       : parseExpression(parser);
        parser.expectKeyword(Keyword::Then);
        ParsedExpr result = parseExpression(parser);
        node.args.push_back(std::move(condition));
        node.args.push_back(std::move(result));
    } while (parser.peekKeyword(Keyword::When));
    if (parser.acceptKeyword(Keyword::Else)) node.right = shareExpr(parseExpression(parser));
    parser.expectKeyword(Keyword::End);
    return node;
}

// Builds the same Cast node as the "::" operator, with the operand in left and the type in
// castType.
ParsedExpr QueryParser::parseCast(Parser& parser) {
    parser.expectKeyword(Keyword::Cast);
    parser.expectSymbol("(");
    ParsedExpr node(ParsedExpr::Cast);
    node.left = shareExpr(parseExpression(parser));
    parser.expectKeyword(Keyword::As);
    node.castType = storageType(EngineState::typeName(parser));
    parser.expectSymbol(")");
    return node;
}

// The text is converted while parsing, so the tree holds a finished interval value in a literal
// node. The token check comes first because the conversion below treats the value as a string.
ParsedExpr QueryParser::parseIntervalLiteral(Parser& parser) {
    parser.expectKeyword(Keyword::Interval);
    if (parser.current().kind != Token::String) sqlError("INTERVAL requires a string literal");
    const cvar text = parser.literal();
    return makeLiteral(makeInterval(parseIntervalText(static_cast<const cstr&>(text))));
}

// Consumes the name and "("; each reader it calls consumes its own closing parenthesis. Several of
// them read arguments with parseAdditive, which does not pass through parseExpression, so nested
// calls are counted here.
ParsedExpr QueryParser::parseFunctionCall(Parser& parser) {
    Nesting nesting(parser);
    nesting.enter();
    ParsedExpr node(ParsedExpr::Function);
    node.function = parser.identifier();
    parser.expectSymbol("(");
    // Aggregates branch off before the test for an empty list, because their reader also handles
    // DISTINCT, the star and what follows the closing parenthesis.
    if (aggregateKindOf(node.function) != AggregateKind::None) {
        parseAggregateCall(parser, node);
        return node;
    }
    // An empty list must end here, since the readers below expect at least one argument.
    if (parser.acceptSymbol(")")) return node;
    // A reference into the node, passed on to the readers; it stays usable because they change
    // args and leave node.function alone.
    const cstr& name = node.function;
    if (name == "trim")
        parseTrim(parser, node);
    else if (name == "substr" || name == "substring")
        parseSubstring(parser, node);
    else if (name == "extract")
        parseExtract(parser, node);
    else if (name == "overlay")
        parseOverlay(parser, node);
    else if (name == "position")
        parsePosition(parser, node);
    else if (name == "make_interval")
        parseMakeInterval(parser, node);
    else if (!parseNamedCall(name, parser, node))
        parseArgumentList(parser, node);
    return node;
}

} // namespace vx::rk
