// The keyword forms of EXTRACT, POSITION, SUBSTRING, TRIM and OVERLAY, make_interval, and the named
// arguments of the functions that accept them: all become plain positional argument lists.
#include <optional>
#include <string>

#include "sql/base/FunctionArguments.h"
#include "sql/parse/QueryParser.h"

namespace vx::rk {

using detail::sqlError;
using detail::Token;

namespace {

// Looks at two tokens and consumes nothing. A quoted word does not count as an argument name, so
// it is read as the start of a positional expression.
bool atNamedArgument(const detail::Parser& parser) {
    const Token& t = parser.current();
    const Token& next = parser.peek();
    return t.kind == Token::Word && !t.quoted &&
           (detail::isSymbol(next, "=>") || detail::isSymbol(next, ":="));
}

// One function whose arguments may be named. Each entry of names lists the accepted spellings for
// one position, and its length must equal maximum: parseNamedArguments sizes its slots by maximum
// and indexes them by position in names.
struct NamedFunction {
    const char* name;
    QueryParser::ParameterNames names;
    size_t minimum;
    size_t maximum;
};

const QueryParser::ParameterNames& extractNames() {
    static const QueryParser::ParameterNames names = {{"field"}, {"source", "value"}};
    return names;
}
// The searched-for text comes first, the same order that position(a in b) produces.
const QueryParser::ParameterNames& positionNames() {
    static const QueryParser::ParameterNames names = {{"substring", "substr", "needle"},
                                                      {"string", "text", "value", "source"}};
    return names;
}
const QueryParser::ParameterNames& substringNames() {
    static const QueryParser::ParameterNames names = {
        {"string", "text", "value", "source"}, {"from", "start"}, {"for", "count", "length"}};
    return names;
}
// The mode is last, so trim(characters => 'x', string => s) becomes s, 'x' and leaves the mode
// out.
const QueryParser::ParameterNames& trimNames() {
    static const QueryParser::ParameterNames names = {
        {"string", "text", "value", "source"}, {"characters", "chars"}, {"mode"}};
    return names;
}
const QueryParser::ParameterNames& overlayNames() {
    static const QueryParser::ParameterNames names = {{"string", "text", "value", "source"},
                                                      {"placing", "replacement"},
                                                      {"from", "start"},
                                                      {"for", "count", "length"}};
    return names;
}

// The table is built on the first call and lives on, so references into it stay valid. The
// spelling lists declared first are shared by several rows.
const std::vector<NamedFunction>& namedFunctions() {
    static const std::vector<const char*> year = {"year", "years"}, month = {"month", "months"},
                                          day = {"day", "days"}, hour = {"hour", "hours"},
                                          minute = {"min", "mins", "minute", "minutes"},
                                          second = {"sec", "secs", "second", "seconds"},
                                          string = {"string", "text", "value", "source"};
    static const std::vector<NamedFunction> functions = {
        {"to_char", {{"value", "source"}, {"format", "fmt"}}, 2, 2},
        {"to_number", {{"value", "source", "string", "text"}, {"format", "fmt"}}, 2, 2},
        {"date_part", {{"field"}, {"source", "value"}}, 2, 2},
        {"date_trunc", {{"field"}, {"source", "value"}}, 2, 2},
        {"date_bin", {{"stride", "interval"}, {"source", "value"}, {"origin"}}, 3, 3},
        {"make_date", {year, month, day}, 3, 3},
        {"make_time", {hour, minute, second}, 3, 3},
        {"make_timestamp", {year, month, day, hour, minute, second}, 6, 6},
        {"regexp_replace", {string, {"pattern"}, {"replacement", "repl"}, {"flags"}}, 3, 4},
        {"regexp_match", {string, {"pattern"}, {"flags"}}, 2, 3},
        {"regexp_matches", {string, {"pattern"}, {"flags"}}, 2, 3},
        {"regexp_split_to_array", {string, {"pattern"}, {"flags"}}, 2, 3},
    };
    return functions;
}

ParsedExpr stringLiteral(const char* text) {
    return QueryParser::makeLiteral(cvar(text));
}

} // namespace

// Turns an argument name into its position, comparing spellings exactly. For substring, "start"
// gives 1 and "length" gives 2. An unknown name ends in an error, so a returned index is below
// names.size().
size_t QueryParser::parameterIndex(const cstr& function, const cstr& name, const ParameterNames& names) {
    for (size_t i = 0; i < names.size(); ++i)
        for (const char* candidate : names[i])
            if (name == candidate) return i;
    sqlError("unknown " + function + " argument: " + name);
}

void QueryParser::expectNamedOperator(Parser& parser) {
    if (!parser.acceptSymbol("=>") && !parser.acceptSymbol(":="))
        sqlError("expected named argument operator");
}

// Gives the position of a unit in the seven-argument order: "years" is 0, "week" is 2 and
// "seconds" is 6. The number of rows must match kPositions in parseMakeInterval, which indexes its
// slots with the result.
size_t QueryParser::makeIntervalParameter(const cstr& name) {
    static const std::vector<std::vector<const char*>> names = {{"years", "year"},
                                                                {"months", "month"},
                                                                {"weeks", "week"},
                                                                {"days", "day"},
                                                                {"hours", "hour"},
                                                                {"mins", "min", "minute", "minutes"},
                                                                {"secs", "sec", "second", "seconds"}};
    for (size_t i = 0; i < names.size(); ++i)
        for (const char* candidate : names[i])
            if (name == candidate) return i;
    sqlError("unknown make_interval argument: " + name);
}

// Reads a list up to and including its closing parenthesis and puts the values in positional
// order. With regexp_replace(s, 'a', flags => 'g', replacement => 'b') two values are positional,
// 'g' goes to slot 3 and 'b' to slot 2, so args becomes s, 'a', 'b', 'g'. The function parameter
// may refer to call.function, so only call.args may be changed here.
void QueryParser::parseNamedArguments(Parser& parser, ParsedExpr& call, const cstr& function,
                                      const ParameterNames& names, size_t minimum, size_t maximum) {
    std::vector<ParsedExpr> positional;
    std::vector<std::optional<ParsedExpr>> slots(maximum);
    bool named = false;
    do {
        if (atNamedArgument(parser)) {
            const size_t index = parameterIndex(function, parser.identifier(), names);
            expectNamedOperator(parser);
            ParsedExpr value = parseExpression(parser);
            // A position can be taken twice in two ways: by an earlier positional value, which
            // covers every index below positional.size(), or by an earlier name for the same slot.
            if (index < positional.size() || slots[index]) sqlError("duplicate " + function + " argument");
            slots[index] = std::move(value);
            named = true;
        } else {
            // Once a name has been used, a later positional value would have no clear position.
            if (named) sqlError("positional " + function + " arguments must precede named arguments");
            positional.push_back(parseExpression(parser));
            if (positional.size() > maximum) sqlError(argumentCountMessage(function, minimum, maximum));
        }
    } while (parser.acceptSymbol(","));
    parser.expectSymbol(")");
    // The length is set by the highest filled position, not by the number of values. With
    // substring(value => 'abc', count => 2) slots 0 and 2 are filled, so count is 3 and the gap at
    // 1 is reported below as missing.
    size_t count = positional.size();
    if (named)
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i]) count = std::max(count, i + 1);
    if (count < minimum || count > maximum) sqlError(argumentCountMessage(function, minimum, maximum));
    call.args.clear();
    for (size_t i = 0; i < count; ++i) {
        if (i < positional.size()) {
            call.args.push_back(std::move(positional[i]));
        } else {
            if (!slots[i]) sqlError("missing " + function + " argument");
            call.args.push_back(std::move(*slots[i]));
        }
    }
}

// Returns false without consuming anything when the function is not in the table, so the caller
// can read a plain list. Listed functions also come through here when all their arguments are
// positional, which applies the table's count limits to them.
bool QueryParser::parseNamedCall(const cstr& function, Parser& parser, ParsedExpr& call) {
    for (const NamedFunction& f : namedFunctions())
        if (function == f.name) {
            parseNamedArguments(parser, call, function, f.names, f.minimum, f.maximum);
            return true;
        }
    return false;
}

// Needs at least one expression; parseFunctionCall handles the empty list before it gets here.
void QueryParser::parseArgumentList(Parser& parser, ParsedExpr& call) {
    do {
        call.args.push_back(parseExpression(parser));
    } while (parser.acceptSymbol(","));
    parser.expectSymbol(")");
}

// Accepts named arguments, "field FROM source" and a comma list. The field word becomes a string
// literal, so extract(year from ts) and extract('year', ts) both give a string and the source.
void QueryParser::parseExtract(Parser& parser, ParsedExpr& call) {
    if (atNamedArgument(parser))
        return parseNamedArguments(parser, call, call.function, extractNames(), 2, 2);
    if (parser.peekKeyword(Keyword::From)) sqlError("expected extract field");
    const Token& t = parser.current();
    // The word must be checked together with the FROM behind it; read as an expression, it would
    // become a column reference.
    if (t.kind == Token::Word && !t.quoted && detail::isKeyword(parser.peek(), Keyword::From)) {
        call.args.push_back(makeLiteral(cvar(parser.identifier())));
        parser.expectKeyword(Keyword::From);
        call.args.push_back(parseAdditive(parser));
        parser.expectSymbol(")");
        return;
    }
    parseArgumentList(parser, call);
}

// Both the IN form and the comma form keep the written order, so position('b' in 'abc') gives 'b',
// 'abc'.
void QueryParser::parsePosition(Parser& parser, ParsedExpr& call) {
    if (atNamedArgument(parser))
        return parseNamedArguments(parser, call, call.function, positionNames(), 2, 2);
    // The operand is read with parseAdditive because it stops before IN. parseExpression would
    // take IN as the membership operator and demand a parenthesised list.
    call.args.push_back(parseAdditive(parser));
    if (parser.acceptKeyword(Keyword::In)) {
        call.args.push_back(parseAdditive(parser));
    } else {
        while (parser.acceptSymbol(","))
            call.args.push_back(parseExpression(parser));
    }
    parser.expectSymbol(")");
}

// Handles substring(s from 2 for 3) and substring(s, 2, 3), which give the same three arguments.
// FOR is accepted only after FROM.
void QueryParser::parseSubstring(Parser& parser, ParsedExpr& call) {
    if (atNamedArgument(parser))
        return parseNamedArguments(parser, call, call.function, substringNames(), 2, 3);
    call.args.push_back(parseAdditive(parser));
    if (parser.acceptKeyword(Keyword::From)) {
        call.args.push_back(parseAdditive(parser));
        if (parser.acceptKeyword(Keyword::For)) call.args.push_back(parseAdditive(parser));
    } else {
        while (parser.acceptSymbol(","))
            call.args.push_back(parseExpression(parser));
    }
    parser.expectSymbol(")");
}

// The FROM forms give string, characters, mode, the order that trimNames uses. For example,
// trim(leading 'x' from s) becomes s, 'x', 'leading'.
void QueryParser::parseTrim(Parser& parser, ParsedExpr& call) {
    if (atNamedArgument(parser)) return parseNamedArguments(parser, call, call.function, trimNames(), 1, 3);
    const char* mode = "both";
    if (parser.acceptKeyword(Keyword::Leading))
        mode = "leading";
    else if (parser.acceptKeyword(Keyword::Trailing))
        mode = "trailing";
    else
        parser.acceptKeyword(Keyword::Both);
    // FROM with no characters before it means a single space is trimmed, so trim(trailing from s)
    // becomes s, ' ', 'trailing'.
    if (parser.acceptKeyword(Keyword::From)) {
        call.args.push_back(parseAdditive(parser));
        call.args.push_back(stringLiteral(" "));
        call.args.push_back(stringLiteral(mode));
    } else {
        // What this operand means is known only after the next token: with FROM it is the
        // characters to trim, without it the string itself.
        ParsedExpr first = parseAdditive(parser);
        if (parser.acceptKeyword(Keyword::From)) {
            // The string is written last but must be first in args, so it is parsed and pushed
            // before the held characters.
            call.args.push_back(parseAdditive(parser));
            call.args.push_back(std::move(first));
            call.args.push_back(stringLiteral(mode));
        } else {
            call.args.push_back(std::move(first));
            while (parser.acceptSymbol(","))
                call.args.push_back(parseExpression(parser));
        }
    }
    parser.expectSymbol(")");
}

// After PLACING, FROM is required and FOR is optional: overlay(s placing 'xy' from 3 for 2) gives
// s, 'xy', 3, 2 and without FOR it gives three arguments.
void QueryParser::parseOverlay(Parser& parser, ParsedExpr& call) {
    if (atNamedArgument(parser))
        return parseNamedArguments(parser, call, call.function, overlayNames(), 3, 4);
    call.args.push_back(parseAdditive(parser));
    if (parser.acceptKeyword(Keyword::Placing)) {
        call.args.push_back(parseAdditive(parser));
        parser.expectKeyword(Keyword::From);
        call.args.push_back(parseAdditive(parser));
        if (parser.acceptKeyword(Keyword::For)) call.args.push_back(parseAdditive(parser));
    } else {
        while (parser.acceptSymbol(","))
            call.args.push_back(parseExpression(parser));
    }
    parser.expectSymbol(")");
}

// Follows the steps of parseNamedArguments but fills gaps with zero instead of rejecting them. For
// example, make_interval(1, hours => 5) becomes 1, 0, 0, 0, 5, 0, 0.
void QueryParser::parseMakeInterval(Parser& parser, ParsedExpr& call) {
    constexpr size_t kPositions = 7;
    std::vector<ParsedExpr> positional;
    std::vector<std::optional<ParsedExpr>> slots(kPositions);
    bool named = false;
    do {
        if (atNamedArgument(parser)) {
            const size_t index = makeIntervalParameter(parser.identifier());
            expectNamedOperator(parser);
            ParsedExpr value = parseExpression(parser);
            if (index < positional.size() || slots[index]) sqlError("duplicate make_interval argument");
            slots[index] = std::move(value);
            named = true;
        } else {
            if (named) sqlError("positional make_interval arguments must precede named arguments");
            positional.push_back(parseExpression(parser));
            if (positional.size() > kPositions) sqlError("make_interval expects 0 to 7 argument(s)");
        }
    } while (parser.acceptSymbol(","));
    parser.expectSymbol(")");
    call.args.clear();
    // A purely positional call keeps its own length; only a call with names is filled up to seven
    // values.
    if (!named) {
        call.args = std::move(positional);
        return;
    }
    for (size_t i = 0; i < kPositions; ++i) {
        if (i < positional.size())
            call.args.push_back(std::move(positional[i]));
        else if (slots[i])
            call.args.push_back(std::move(*slots[i]));
        else
            call.args.push_back(makeLiteral(cvar(int64_t(0))));
    }
}

} // namespace vx::rk
