// Window calls read: name(...) [FILTER (WHERE ...)] OVER ..., window specifications with their ROWS
// frames and the WINDOW clause.
#include <utility>

#include "sql/base/ValueConversion.h"
#include "sql/parse/QueryParser.h"

namespace vx::rk {

using detail::sqlError;
using detail::Token;
using Function = ParsedWindow::Function;

namespace {

struct WindowFunctionName {
    const char* name;
    int32_t code;
};

// Spellings accepted before OVER. CountStar has no entry, since windowCall derives it from count
// followed by "*". A name added here also needs a code that suits the range tests in takesFilter
// and windowCall.
constexpr WindowFunctionName kWindowFunctions[] = {
    {"row_number", Function::RowNumber},
    {"rank", Function::Rank},
    {"dense_rank", Function::DenseRank},
    {"count", Function::Count},
    {"sum", Function::Sum},
    {"avg", Function::Avg},
    {"min", Function::Min},
    {"max", Function::Max},
    {"lead", Function::Lead},
    {"lag", Function::Lag},
    {"first_value", Function::FirstValue},
    {"last_value", Function::LastValue},
};

// Linear search of the table. The result -1 means an unknown name, so no listed code may be
// negative.
int32_t windowFunctionCode(const cstr& name) {
    for (const WindowFunctionName& f : kWindowFunctions)
        if (name == f.name) return f.code;
    return -1;
}

// A range test on the numeric codes: every code from CountStar to Max counts as an aggregate, so
// the aggregates must stay contiguous in Function.
bool takesFilter(int32_t code) {
    return code >= Function::CountStar && code <= Function::Max;
}

// The index of the ")" that matches the "(" at `open`, or SIZE_MAX when the tokens end first.
size_t matchingParenthesis(const std::vector<Token>& tokens, size_t open) {
    // Depth counts the groups still open: for "(a, (b))" it goes 1, 2, 1, 0 and the last ")" is
    // returned. The token at `open` must be "(", because a ")" met first would wrap the unsigned
    // depth below zero; callers check this beforehand.
    size_t depth = 0;
    for (size_t i = open; i < tokens.size() && tokens[i].kind != Token::End; ++i) {
        if (detail::isSymbol(tokens[i], "(")) ++depth;
        if (detail::isSymbol(tokens[i], ")") && --depth == 0) return i;
    }
    return SIZE_MAX;
}

} // namespace

// Pure lookahead that leaves the parser's position alone. It skips the argument group and an
// optional FILTER group, then looks for OVER. In count(*) FILTER (WHERE x) OVER w, with count at
// index 0, the groups close at 3 and 8 and OVER is found at 9.
bool QueryParser::isWindowCall(const Parser& parser) {
    const Token& name = parser.current();
    // Any name is recognised, so that a call of a function without a window form gets its own message.
    if (name.kind != Token::Word || name.quoted || !detail::isSymbol(parser.peek(), "(")) return false;
    const std::vector<Token>& tokens = parser.tokens;
    size_t at = matchingParenthesis(tokens, size_t(parser.position) + 1);
    if (at == SIZE_MAX) return false;
    ++at;
    if (at + 1 < tokens.size() && detail::isKeyword(tokens[at], Keyword::Filter) &&
        detail::isSymbol(tokens[at + 1], "(")) {
        const size_t close = matchingParenthesis(tokens, at + 1);
        // With an unclosed FILTER group `at` stays on FILTER, so the test for OVER below fails.
        if (close != SIZE_MAX) at = close + 1;
    }
    return at < tokens.size() && detail::isKeyword(tokens[at], Keyword::Over);
}

ParsedExpr QueryParser::windowCall(Parser& parser) {
    ParsedExpr node(ParsedExpr::Window);
    node.function = parser.identifier();
    node.window = std::make_shared<ParsedWindow>();
    ParsedWindow& spec = *node.window;
    const int32_t code = windowFunctionCode(node.function);
    if (code < 0) sqlError("unknown window function: " + node.function);
    node.windowFunction = code;
    parser.expectSymbol("(");
    // Only the node's code becomes CountStar; `code` stays Count. The FILTER check further down
    // therefore reads the node's code.
    if (code == Function::Count && parser.acceptSymbol("*")) {
        node.windowFunction = Function::CountStar;
    } else if (code > Function::DenseRank) {
        spec.args.push_back(parseExpression(parser));
        // lead and lag take up to two more arguments; a third comma is left for the ")" check to
        // reject.
        if (code == Function::Lead || code == Function::Lag)
            for (int more = 0; more < 2 && parser.acceptSymbol(","); ++more)
                spec.args.push_back(parseExpression(parser));
    }
    parser.expectSymbol(")");
    filterClause(parser, spec.hasFilter, spec.filter);
    if (spec.hasFilter && !takesFilter(node.windowFunction))
        sqlError("FILTER is only supported on aggregate window functions");
    parser.expectKeyword(Keyword::Over);
    if (parser.acceptSymbol("(")) {
        windowSpec(parser, spec);
        parser.expectSymbol(")");
    } else {
        // Only the name is stored; it is not checked against the WINDOW clause here.
        spec.name = parser.identifier();
    }
    return node;
}

// Without FILTER both outputs are left untouched, so the caller must pass hasFilter already false.
void QueryParser::filterClause(Parser& parser, bool& hasFilter, ParsedExpr& filter) {
    if (!parser.acceptKeyword(Keyword::Filter)) return;
    parser.expectSymbol("(");
    parser.expectKeyword(Keyword::Where);
    filter = parseExpression(parser);
    parser.expectSymbol(")");
    hasFilter = true;
}

// Reads what stands between the parentheses, which the caller consumes, for both OVER ( ... ) and
// WINDOW definitions. Each part is optional but the order is fixed, so "()" gives an empty
// specification. A leading window name, as in (w ORDER BY x), is not consumed and fails at the
// caller's ")".
void QueryParser::windowSpec(Parser& parser, ParsedWindow& spec) {
    if (parser.acceptKeyword(Keyword::Partition)) {
        parser.expectKeyword(Keyword::By);
        do
            spec.partitionBy.push_back(parseExpression(parser));
        while (parser.acceptSymbol(","));
    }
    if (parser.acceptKeyword(Keyword::Order)) {
        parser.expectKeyword(Keyword::By);
        do {
            ParsedWindowOrder item;
            item.expr = parseExpression(parser);
            if (parser.acceptKeyword(Keyword::Desc))
                item.descending = true;
            else
                parser.acceptKeyword(Keyword::Asc);
            detail::nullsClause(parser, item.nullsFirst, item.nullsGiven);
            spec.orderBy.push_back(std::move(item));
        } while (parser.acceptSymbol(","));
    }
    windowFrame(parser, spec);
}

void QueryParser::windowFrame(Parser& parser, ParsedWindow& spec) {
    if (parser.acceptKeyword(Keyword::Range) || parser.acceptKeyword(Keyword::Groups))
        sqlError("only ROWS window frames are supported");
    // Without ROWS, hasFrame is not set and the bounds keep their initial values.
    if (!parser.acceptKeyword(Keyword::Rows)) return;
    spec.hasFrame = true;
    if (parser.acceptKeyword(Keyword::Between)) {
        frameBound(parser, spec.frameStart, spec.frameStartOffset);
        parser.expectKeyword(Keyword::And);
        frameBound(parser, spec.frameEnd, spec.frameEndOffset);
    } else {
        // The short form gives only the start, and the end is the current row: ROWS 2 PRECEDING
        // becomes start Preceding with offset 2 and end CurrentRow with offset 0.
        frameBound(parser, spec.frameStart, spec.frameStartOffset);
        spec.frameEnd = ParsedWindow::CurrentRow;
        spec.frameEndOffset = 0;
    }
    checkFrame(spec);
}

void QueryParser::frameBound(Parser& parser, uint32_t& kind, int64_t& offset) {
    // UNBOUNDED and CURRENT ROW bounds return with this zero; only a numbered bound replaces it.
    offset = 0;
    if (parser.acceptKeyword(Keyword::Unbounded)) {
        if (parser.acceptKeyword(Keyword::Preceding)) {
            kind = ParsedWindow::UnboundedPreceding;
            return;
        }
        parser.expectKeyword(Keyword::Following);
        kind = ParsedWindow::UnboundedFollowing;
        return;
    }
    if (parser.acceptKeyword(Keyword::Current)) {
        parser.expectKeyword(Keyword::Row);
        kind = ParsedWindow::CurrentRow;
        return;
    }
    // A sign is read with the number, so that a negative offset gets its own message.
    const bool negative = parser.acceptSymbol("-");
    const int64_t n = toInteger(parser.literal());
    // After a "-" token n is the number that follows, so "-3" gives 3 and is rejected while "-0"
    // passes as 0. Without the token, the value itself must not be negative.
    if (negative ? n != 0 : n < 0) sqlError("window frame offset cannot be negative");
    offset = n;
    if (parser.acceptKeyword(Keyword::Preceding)) {
        kind = ParsedWindow::Preceding;
        return;
    }
    parser.expectKeyword(Keyword::Following);
    kind = ParsedWindow::Following;
}

// Runs once both bounds are known, so it also covers the short form: ROWS UNBOUNDED FOLLOWING is
// rejected by its start.
void checkFrame(const WindowFrame& spec) {
    if (spec.frameStart == ParsedWindow::UnboundedFollowing)
        sqlError("window frame cannot start with UNBOUNDED FOLLOWING");
    if (spec.frameEnd == ParsedWindow::UnboundedPreceding)
        sqlError("window frame cannot end with UNBOUNDED PRECEDING");
}

std::vector<NamedWindow> QueryParser::windowClause(Parser& parser) {
    std::vector<NamedWindow> named;
    if (!parser.acceptKeyword(Keyword::Window)) return named;
    do {
        NamedWindow definition;
        definition.name = parser.identifier();
        // Each name is compared with all earlier ones before its specification is read, so a
        // repeated name is reported ahead of errors inside its parentheses.
        for (const NamedWindow& earlier : named)
            if (earlier.name == definition.name) sqlError("duplicate named window: " + definition.name);
        parser.expectKeyword(Keyword::As);
        parser.expectSymbol("(");
        windowSpec(parser, definition.spec);
        parser.expectSymbol(")");
        named.push_back(std::move(definition));
    } while (parser.acceptSymbol(","));
    return named;
}

} // namespace vx::rk
