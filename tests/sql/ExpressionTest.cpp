// The expression parser's trees, special call forms and named arguments, expression nodes, and
// evaluation with SQL's NULL rules.
#include <gtest/gtest.h>

#include <cmath>

#include "sql/SQLSupport.h"

namespace vx::test {
namespace {

// Runs SQL expression texts through parsing, binding and evaluation and compares the outcome with
// tables of expected trees, values and error messages. Trees are compared as text: shape prints an
// expression, queryShape prints a subquery, and the two call each other, which is why shape is
// declared ahead of both bodies. Failures arrive as CError and are turned into their message, so a
// failure can be an expected result like a value. The condition test goes further and runs whole
// statements on a stored table, checking that several routes agree on the same rows. Tests that
// need an engine build their own, so no state passes between them.
std::string shape(const ParsedExpr& e);

// A compact text of a parsed subquery's first SELECT: its items, FROM tables and WHERE condition.
std::string queryShape(const rk::QueryBody& body) {
    // Reads the first term of the first group of the first statement and nothing else, so further
    // statements or terms don't show in the text. The body must hold at least one statement, and
    // that term must be a plain SELECT, because the pointer is followed without a check.
    const rk::SelectTree& select = *body.statements.front()->terms[0][0].term.select;
    std::string out = "select ";
    for (size_t i = 0; i < select.items.size(); ++i)
        out += (i ? "," : "") + (select.items[i].star ? std::string("*") : shape(select.items[i].expr));
    // The first table brings the word from with it, so a query without FROM prints as "select 1,2"
    // with no trailing part. The table field is the single thing read from each entry.
    for (size_t i = 0; i < select.from.size(); ++i)
        out += (i ? "," : " from ") + std::string(select.from[i].table);
    if (select.where) out += " where " + shape(*select.where);
    return out;
}

// A compact text of a tree: Kind#op@quantifier(operands, [args], E=escape, {subquery}).
std::string shape(const ParsedExpr& e) {
    // Indexed directly by e.kind, so the order must match the enumerators of ValueExpr::Kind. A
    // kind inserted in the middle of the enum needs its name at the same place here, or the later
    // kinds print under the wrong name.
    static const char* const names[] = {"Lit",  "Col",     "Fn",  "Cast", "Case", "Scalar", "Exists", "RowIn",
                                        "Win",  "Cmp",     "Btw", "In",   "Like", "And",    "Or",     "Not",
                                        "Null", "NotNull", "Neg", "Add",  "Sub",  "Mul",    "Div"};
    // Leaves return at once and get no kind name or parentheses, which keeps the expected texts
    // short: a + 1 prints as Add(a,1).
    switch (e.kind) {
    case ValueExpr::Literal:
        // The quotes tell the text '1' from the number 1. Quotes inside the value are not doubled
        // again, so the input 'it''s' prints as 'it's'.
        return e.value.isString() ? "'" + e.value.toString() + "'" : std::string(e.value.toString());
    // The name is printed as the parser stored it, without quotes, so the cases can see that
    // t."Col" keeps its capital letter and that a quoted "in" is a column and not a keyword.
    case ValueExpr::Column: return e.table.empty() ? std::string(e.column) : e.table + "." + e.column;
    default: break;
    }
    std::string out = names[e.kind];
    if (e.kind == ValueExpr::Function) out += ":" + e.function;
    if (e.kind == ValueExpr::Cast) out += ":" + e.castType;
    // The operator is printed just for the kinds listed here, as its enum number, so renumbering
    // the operators changes the expected texts. In the cases = is 0, <> is 1, IN and NOT IN are 14
    // and 15, BETWEEN and NOT BETWEEN are 16 and 17.
    if (e.kind == ValueExpr::Compare || e.kind == ValueExpr::Between || e.kind == ValueExpr::In ||
        e.kind == ValueExpr::Like || e.kind == ValueExpr::RowIn)
        out += "#" + std::to_string(int(e.op));
    // Also printed as a number: in the cases below ANY gives @1 and ALL gives @2, and a node
    // without a quantifier prints nothing.
    if (e.quantifier != ValueExpr::Quantifier::None) out += "@" + std::to_string(int(e.quantifier));
    // Collects the parts that are present, so an absent operand leaves no empty slot. The order is
    // fixed: left, right, args, escape, query. For x LIKE ANY ('a%', 'b%') ESCAPE '!' that gives
    // x, then ['a%','b%'], then E='!'.
    std::vector<std::string> parts;
    if (e.left) parts.push_back(shape(*e.left));
    if (e.right) parts.push_back(shape(*e.right));
    // An empty list prints no brackets, so a call without arguments ends in bare parentheses, as
    // in Fn:g().
    if (!e.args.empty()) {
        std::string list = "[";
        for (size_t i = 0; i < e.args.size(); ++i)
            list += (i ? "," : "") + shape(e.args[i]);
        parts.push_back(list + "]");
    }
    // The prefix tells an escape from an ordinary operand, since both are plain expressions and
    // would otherwise look alike.
    if (e.escape) parts.push_back("E=" + shape(*e.escape));
    if (e.query) parts.push_back("{" + queryShape(*e.query) + "}");
    out += "(";
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? "," : "") + parts[i];
    return out + ")";
}

// The expected trees fix precedence and rewriting. AND binds tighter than OR, equal operators
// group to the left, so 8 - 3 - 2 is (8 - 3) - 2, and a cast binds tighter than a minus sign. A
// CASE with an operand becomes one comparison per WHEN, and its ELSE value prints before the list
// because it is held in an operand link, not in args.
TEST(SQLExpressionTest, ParsedShapes) {
    EngineFixture f;
    const struct {
        const char* text;
        const char* shape;
    } cases[] = {
        {"a OR b AND c", "Or(a,And(b,c))"},
        {"NOT NOT x", "Not(Not(x))"},
        {"NOT x = 1", "Not(Cmp#0(x,1))"},
        {"x BETWEEN 1 AND 2 AND y", "And(Btw#16(x,[1,2]),y)"},
        {"x NOT BETWEEN a + 1 AND b", "Btw#17(x,[Add(a,1),b])"},
        {"1 + 2 * 3", "Add(1,Mul(2,3))"},
        {"8 - 3 - 2", "Sub(Sub(8,3),2)"},
        {"n-1", "Sub(n,1)"},
        {"n -1", "Sub(n,1)"},
        {"-1", "-1"},
        {"- x::TEXT", "Neg(Cast:str(x))"},
        {"x::INTEGER::TEXT", "Cast:str(Cast:i4(x))"},
        {"CAST(a + 1 AS double precision)", "Cast:f8(Add(a,1))"},
        {"a <> b", "Cmp#1(a,b)"},
        {"a != b", "Cmp#1(a,b)"},
        {"a >= b", "Cmp#5(a,b)"},
        {"x IS NULL", "Null(x)"},
        {"x IS NOT NULL", "NotNull(x)"},
        {"x IS TRUE", "Cmp#8(x,true)"},
        {"x IS NOT FALSE", "Not(Cmp#9(x,false))"},
        {"x IS DISTINCT FROM y", "Cmp#6(x,y)"},
        {"x IS NOT DISTINCT FROM y + 1", "Cmp#7(x,Add(y,1))"},
        {"x IN (1, 2)", "In#14(x,[1,2])"},
        {"x NOT IN (SELECT a FROM t)", "In#15(x,{select a from t})"},
        {"(a) IN (1)", "In#14(a,[1])"},
        {"(a, b) NOT IN (SELECT 1, 2)", "RowIn#15([a,b],{select 1,2})"},
        {"x = ANY (SELECT y FROM t)", "Cmp#0@1(x,{select y from t})"},
        {"x < ALL (SELECT y)", "Cmp#2@2(x,{select y})"},
        {"x LIKE 'a%'", "Like#18(x,'a%')"},
        {"x NOT ILIKE y ESCAPE '!'", "Like#21(x,y,E='!')"},
        {"x NOT SIMILAR TO 'a'", "Like#23(x,'a')"},
        {"x LIKE ANY ('a%', 'b%') ESCAPE '!'", "Like#18@1(x,['a%','b%'],E='!')"},
        {"x LIKE ALL (SELECT p FROM t)", "Like#18@2(x,{select p from t})"},
        {"(SELECT 1)", "Scalar({select 1})"},
        {"((SELECT 1))", "Scalar({select 1})"},
        {"EXISTS (SELECT * FROM t WHERE a = 'q')", "Exists({select * from t where Cmp#0(a,'q')})"},
        {"CASE WHEN a THEN 1 END", "Case([a,1])"},
        {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", "Case('c',[Cmp#0(x,1),'a',Cmp#0(x,2),'b'])"},
        {"CURRENT_DATE", "Fn:current_date()"},
        {"CURRENT_DATE()", "Fn:current_date()"},
        {"CURRENT_DATE.x", "current_date.x"},
        {"t.\"Col\"", "t.Col"},
        {"\"in\"", "in"},
        {"f(a, b + 1, g())", "Fn:f([a,Add(b,1),Fn:g()])"},
        {"f(a==b)", "<error>"},
        {"NULL", "null"},
        {"DEFAULT", "null"},
        {"'it''s'", "'it's'"},
        {"1.5e1", "15.0"},
    };
    // A parse failure becomes the text "<error>", which lets a row expect one, as f(a==b) does.
    // Catching it here also lets the loop go on to the remaining rows.
    for (const auto& c : cases) {
        std::string got;
        try {
            got = shape(f.expr(c.text));
        } catch (const CError&) {
            got = "<error>";
        }
        EXPECT_EQ(got, c.shape) << c.text;
    }
}

// The expression parser must stop at the first token it can't use and leave it for its caller,
// since a statement goes on with FROM, AS or THEN. Comparisons don't chain, so a = b = c stops at
// the second equals sign.
TEST(SQLExpressionTest, ExpressionsEndWhereNoLevelContinues) {
    EngineFixture f;
    const struct {
        const char* text;
        const char* rest;
    } cases[] = {{"a = b = c", "="}, {"a FROM t", "from"}, {"x + 1 AS y", "as"}, {"1 THEN", "then"}};
    for (const auto& c : cases) {
        Parser p = f.parserOf(c.text);
        // The tree is dropped on purpose; what counts is where the parser stands afterwards. The
        // remaining keyword is compared in lower case although the input has it in capitals.
        f.engine->parseExpression(p);
        EXPECT_EQ(p.current().text, c.rest) << c.text;
    }
    // Entering at the additive level leaves out comparisons, so the equals sign stays unread. A
    // caller that needs an operand followed by its own symbol relies on this stop.
    Parser additive = f.parserOf("a + 1 = 2");
    EXPECT_EQ(shape(rk::QueryParser(*f.engine).parseAdditive(additive)), "Add(a,1)");
    EXPECT_TRUE(additive.peekSymbol("="));
}

// The messages are compared whole, so rewording one means changing its row. Symbols are named in
// quotes and keywords in lower case. Where an operand is absent the parser reports a missing
// identifier, as for the empty text and for the gap after the comma in x IN (1,).
TEST(SQLExpressionTest, ParseFailures) {
    EngineFixture f;
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"x NOT y", "SQL error: expected BETWEEN, IN, LIKE, ILIKE, or SIMILAR TO after NOT"},
        {"x IS 5", "SQL error: expected DISTINCT FROM, NULL, TRUE, or FALSE after IS"},
        {"x IS DISTINCT y", "SQL error: expected from"},
        {"x IN ()", "SQL error: IN expression list cannot be empty"},
        {"x IN (1 2)", "SQL error: expected ','"},
        {"x IN (1,)", "SQL error: expected identifier"},
        {"x IN 1", "SQL error: expected '('"},
        {"x = ANY (1, 2)", "SQL error: quantified comparison requires a subquery"},
        {"(a, b) IN (1, 2)", "SQL error: row-value IN expression requires a subquery"},
        {"(a, b) = 1", "SQL error: expected '('"},
        {"x LIKE ANY ()", "SQL error: pattern list cannot be empty"},
        {"x NOT SIMILAR 'a'", "SQL error: expected to"},
        {"x BETWEEN 1 OR 2", "SQL error: expected and"},
        {"EXISTS x", "SQL error: EXISTS requires a subquery"},
        {"EXISTS (1)", "SQL error: EXISTS requires a subquery"},
        {"INTERVAL 5", "SQL error: INTERVAL requires a string literal"},
        {"INTERVAL 'soon'", "SQL error: invalid interval value: soon"},
        {"CASE WHEN a 1 END", "SQL error: expected then"},
        {"CASE WHEN a THEN 1", "SQL error: expected end"},
        {"CASE a END", "SQL error: expected when"},
        {"CAST(a int)", "SQL error: expected as"},
        {"CAST(a AS blob)", "SQL error: unsupported SQL type: blob"},
        {"F(*)", "SQL error: expected identifier"},
        {"(1", "SQL error: expected ')'"},
        {"(SELECT 1", "SQL error: unterminated derived table subquery"},
        {"", "SQL error: expected identifier"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { f.expr(c.text); }), c.error) << c.text;
}

TEST(SQLExpressionTest, NestingIsBounded) {
    EngineFixture f;
    // Builds nested text of a chosen depth: wrapped("(", 2, ")") gives ((1)). An empty close suits
    // prefix operators. The minus is passed with a space after it because two adjacent minus signs
    // start a comment in SQL.
    const auto wrapped = [](const char* open, int levels, const char* close) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += open;
        text += "1";
        for (int i = 0; i < levels; ++i)
            text += close;
        return text;
    };
    // Shows that a parenthesis costs about one level: at two levels each, 200 of them would
    // already pass the limit of 256.
    EXPECT_TRUE(f.eval(wrapped("(", 200, ")")) == cvar(int64_t(1)));
    const char* limit = "SQL error: SQL expression nesting exceeds 256 levels";
    // A flat sum has no nested text, but its tree leans left, as in Add(Add(1,1),1), and gets one
    // level deeper with each term. It has to meet the same limit, because code that walks the tree
    // by recursion, such as shape, goes down that whole chain.
    std::string sum = "1";
    for (int i = 0; i < 400; ++i)
        sum += " + 1";
    for (const std::string& text : {wrapped("(", 300, ")"), wrapped("- ", 300, ""), wrapped("NOT ", 300, ""),
                                    wrapped("f(", 300, ")"), wrapped("CASE WHEN ", 300, " THEN 1 END"), sum})
        EXPECT_EQ(errorOf([&] { f.expr(text); }), limit) << text.substr(0, 20);
    // The depth is given back after each expression, also after a failure.
    Parser p = f.parserOf(wrapped("(", 300, ")"));
    // The parser is kept in a variable here because it must outlive the exception for its counter
    // to be read. A depth left over from the failed expression would shrink the allowance of the
    // next one parsed with the same parser.
    EXPECT_EQ(errorOf([&] { f.engine->parseExpression(p); }), limit);
    EXPECT_EQ(p.depth, 0u);
}

// Keyword forms and named arguments must end as the same positional call as the plain form, so
// evaluation needs no knowledge of them. TRIM moves the source to the front: TRIM(LEADING 'x' FROM
// 'xxa') becomes the source, the characters, then the side. For make_interval, naming an argument
// fills the gaps with zeros up to seven, so days => 2 gives [0,0,0,2,0,0,0], while the positional
// (1, 2) stays at two.
TEST(SQLExpressionTest, SpecialCallForms) {
    EngineFixture f;
    const struct {
        const char* text;
        const char* shape;
    } cases[] = {
        {"EXTRACT(EPOCH FROM '2024-01-01')", "Fn:extract(['epoch','2024-01-01'])"},
        {"extract('year', d)", "Fn:extract(['year',d])"},
        {"extract(field => 'year', source => d)", "Fn:extract(['year',d])"},
        {"extract(source => d, field => 'year')", "Fn:extract(['year',d])"},
        {"POSITION('b' IN 'abc')", "Fn:position(['b','abc'])"},
        {"position('b', 'abc')", "Fn:position(['b','abc'])"},
        {"POSITION(x + 1 IN y)", "Fn:position([Add(x,1),y])"},
        {"SUBSTRING('hello' FROM 2)", "Fn:substring(['hello',2])"},
        {"SUBSTR('hello' FROM 2 FOR 3)", "Fn:substr(['hello',2,3])"},
        {"substring(s, 1, 2)", "Fn:substring([s,1,2])"},
        {"TRIM(LEADING 'x' FROM 'xxa')", "Fn:trim(['xxa','x','leading'])"},
        {"TRIM(TRAILING FROM 'a  ')", "Fn:trim(['a  ',' ','trailing'])"},
        {"TRIM(BOTH 'x' FROM s)", "Fn:trim([s,'x','both'])"},
        {"TRIM('x' FROM s)", "Fn:trim([s,'x','both'])"},
        {"TRIM(LEADING 'xa')", "Fn:trim(['xa'])"},
        {"TRIM(s)", "Fn:trim([s])"},
        {"OVERLAY('abcdef' PLACING 'zz' FROM 2 FOR 3)", "Fn:overlay(['abcdef','zz',2,3])"},
        {"to_char(value => 1, fmt => '999')", "Fn:to_char([1,'999'])"},
        {"to_char(fmt => 'YYYY', value => d)", "Fn:to_char([d,'YYYY'])"},
        {"to_char(d, format := 'Y')", "Fn:to_char([d,'Y'])"},
        {"regexp_replace('a', 'b', 'c')", "Fn:regexp_replace(['a','b','c'])"},
        {"make_date(2024, 1, 2)", "Fn:make_date([2024,1,2])"},
        {"make_interval()", "Fn:make_interval()"},
        {"make_interval(1, 2)", "Fn:make_interval([1,2])"},
        {"make_interval(days => 2)", "Fn:make_interval([0,0,0,2,0,0,0])"},
        {"make_interval(1, secs => 5)", "Fn:make_interval([1,0,0,0,0,0,5])"},
        {"make_interval(hour => 1)", "Fn:make_interval([0,0,0,0,1,0,0])"},
        {"coalesce(a, 1)", "Fn:coalesce([a,1])"},
    };
    // Here the caught message itself becomes the result, so a row that fails unexpectedly shows
    // the reason in the test output.
    for (const auto& c : cases) {
        std::string got;
        try {
            got = shape(f.expr(c.text));
        } catch (const CError& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.shape) << c.text;
    }
    // Named arguments may follow positional ones but not come before them, and each parameter may
    // be given once. In to_char(1, format => '999', value => 2) the leading 1 already fills value,
    // so naming it again is a duplicate. A gap before a given argument is an error where no
    // default exists, as for substring with a count but no start.
    const struct {
        const char* text;
        const char* error;
    } failures[] = {
        {"EXTRACT(FROM d)", "SQL error: expected extract field"},
        {"POSITION(x = 1 IN y)", "SQL error: expected ')'"},
        {"SUBSTRING(s FOR 2)", "SQL error: expected ')'"},
        {"OVERLAY('abc' PLACING 'z' 2)", "SQL error: expected from"},
        {"to_char(1, format => '999', value => 2)", "SQL error: duplicate to_char argument"},
        {"to_char(fmt => '9', 1)", "SQL error: positional to_char arguments must precede named arguments"},
        {"to_char(colour => 1)", "SQL error: unknown to_char argument: colour"},
        {"to_char(1, 2, 3)", "SQL error: to_char expects 2 argument(s)"},
        {"make_date(2024, 1)", "SQL error: make_date expects 3 argument(s)"},
        {"regexp_match('a')", "SQL error: regexp_match expects 2 to 3 argument(s)"},
        {"substring(string => s, count => 2)", "SQL error: missing substring argument"},
        {"make_interval(hours => 1, hours => 2)", "SQL error: duplicate make_interval argument"},
        {"make_interval(1, 2, 3, 4, 5, 6, 7, 8)", "SQL error: make_interval expects 0 to 7 argument(s)"},
        {"make_interval(days => 1, 2)",
         "SQL error: positional make_interval arguments must precede named arguments"},
        {"make_interval(eons => 1)", "SQL error: unknown make_interval argument: eons"},
        {"to_char(1, 2", "SQL error: expected ')'"},
    };
    // The text is parsed and not evaluated, so these argument errors are shown to come from the
    // parser.
    for (const auto& c : failures)
        EXPECT_EQ(errorOf([&] { f.expr(c.text); }), c.error) << c.text;
}

TEST(SQLExpressionTest, CopiesShareLinksAndMovesEmptyTheSource) {
    EngineFixture f;
    // The parsed node and the bound one alike.
    const auto check = [](const auto& read) {
        using Expr = std::decay_t<decltype(read(""))>;
        // This text fills left, right and escape at once, so one node covers the three links.
        Expr source = read("f(a, b) LIKE x ESCAPE '!'");
        Expr copy(source);
        // Equal addresses prove that a copy shares its child nodes instead of cloning them.
        // Changing a child through one copy is therefore visible through the other.
        EXPECT_EQ(copy.left.get(), source.left.get());
        EXPECT_EQ(copy.right.get(), source.right.get());
        EXPECT_EQ(copy.escape.get(), source.escape.get());
        // Exactly two owners, the source and its copy. A higher count would mean that something
        // else still holds the child.
        EXPECT_EQ(source.left.use_count(), 2);
        Expr call = read("g(1, 'x')");
        Expr callCopy(call);
        // Unlike the links, args belongs to each node: setting the copy's first argument to 9 must
        // leave the original at 1.
        callCopy.args[0].value = int64_t(9);
        EXPECT_TRUE(call.args[0].value == cvar(int64_t(1)));
        // The target starts as another kind, so the checks show that move assignment replaces the
        // kind as well as the arguments.
        Expr target(Expr::Add);
        target = std::move(call);
        EXPECT_EQ(target.kind, Expr::Function);
        EXPECT_EQ(target.args.size(), 2u);
        // Reading a node after the move is intended. The source keeps its kind but loses its
        // arguments and function name, which is more than the language promises for a moved-from
        // object, so a change to the move operations has to keep it.
        EXPECT_EQ(call.kind, Expr::Function);
        EXPECT_TRUE(call.args.empty());
        EXPECT_TRUE(call.function.empty());
        Expr literal = read("'v'");
        Expr moved(std::move(literal));
        // The emptied source is a valid null literal and no longer holds the old text.
        EXPECT_TRUE(literal.value.isNull());
        EXPECT_EQ(literal.kind, Expr::Literal);
        EXPECT_TRUE(moved.value == cvar("v"));
    };
    // The lambda is instantiated once for each node type. It takes the type from
    // decltype(read("")), which is not executed, so the empty text is not parsed.
    check([&](const std::string& text) { return f.expr(text); });
    check([&](const std::string& text) { return f.bound(text); });
}

// Pins result types as well as values. Division gives a float even when it comes out even, so 6 /
// 3 is 2.0, while adding integers stays integer, and a text operand is converted, so '5' + 1 is 6.
// A null in a list leaves the answer open unless a match decides it: 3 NOT IN (1, NULL) is
// unknown, 1 NOT IN (1, NULL) is false. The 1 / 0 behind a taken CASE branch or a found coalesce
// value shows that later parts don't run.
TEST(SQLExpressionTest, Evaluation) {
    EngineFixture f;
    const struct {
        const char* text;
        cvar value;
    } cases[] = {
        // NULL logic as in PostgreSQL: unknown stays unknown through AND, OR and NOT.
        {"NULL AND TRUE", cvar()},
        {"NULL AND FALSE", false},
        {"FALSE AND NULL", false},
        {"NULL OR TRUE", true},
        {"NULL OR NULL", cvar()},
        {"NULL OR FALSE", cvar()},
        {"NOT NULL", cvar()},
        {"NOT (1 = 2)", true},
        {"'yes' AND TRUE", false},
        {"2 AND 3", true},
        {"0.0 OR 0", false},
        {"NULL IS NULL", true},
        {"NULL IS NOT NULL", false},
        {"1 IS NULL", false},
        {"NULL IS TRUE", false},
        {"NULL IS NOT TRUE", true},
        {"NULL IS FALSE", false},
        {"1 IS TRUE", true},
        {"0 IS FALSE", true},
        {"0 IS TRUE", false},
        {"TRUE IS NOT FALSE", true},
        {"-NULL", cvar()},
        {"-2.5", -2.5},
        {"- 2.5", -2.5},
        {"-'5'", int64_t(-5)},
        {"- -3", int64_t(3)},
        {"NULL = NULL", cvar()},
        {"NULL <> 1", cvar()},
        {"NULL IS NOT DISTINCT FROM NULL", true},
        {"NULL IS DISTINCT FROM 1", true},
        {"1 IS DISTINCT FROM 1.0", false},
        {"1 = 1.0", true},
        {"'a' < 'b'", true},
        {"2 >= 2", true},
        {"1 + NULL", cvar()},
        {"7 / 2", 3.5},
        {"6 / 3", 2.0},
        {"'5' + 1", int64_t(6)},
        {"1.5 * 2", 3.0},
        {"10 - 20", int64_t(-10)},
        {"9223372036854775807 - 1", int64_t(9223372036854775806)},
        {"INTERVAL '1 hour' = 3600", false},
        {"INTERVAL '1 hour' <> 3600", true},
        {"INTERVAL '60 minutes' = INTERVAL '1 hour'", true},
        {"INTERVAL '1 day' > INTERVAL '23:59:59'", true},
        {"(INTERVAL '1 hour' + INTERVAL '30 min')::text", "01:30:00"},
        {"(INTERVAL '2 days' - INTERVAL '1 hour')::text", "1 day 23:00:00"},
        {"2 BETWEEN 1 AND 3", true},
        {"2 NOT BETWEEN 1 AND 3", false},
        {"2 BETWEEN 3 AND 1", false},
        {"2 NOT BETWEEN 3 AND 1", true},
        {"NULL BETWEEN 1 AND 2", cvar()},
        {"2 NOT BETWEEN NULL AND 3", cvar()},
        // A null bound leaves BETWEEN open only when the other bound does not decide it.
        {"5 BETWEEN NULL AND 1", false},
        {"5 NOT BETWEEN NULL AND 1", true},
        {"5 BETWEEN 7 AND NULL", false},
        {"5 NOT BETWEEN 7 AND NULL", true},
        {"5 BETWEEN NULL AND 7", cvar()},
        {"5 BETWEEN 1 AND NULL", cvar()},
        {"5 NOT BETWEEN 1 AND NULL", cvar()},
        {"5 BETWEEN NULL AND NULL", cvar()},
        {"NULL NOT BETWEEN 7 AND 1", cvar()},
        {"5.5 BETWEEN 6 AND NULL", false},
        {"2 IN (1, 2)", true},
        {"3 IN (1, 2)", false},
        {"3 IN (1, NULL)", cvar()},
        {"3 NOT IN (1, NULL)", cvar()},
        {"1 NOT IN (1, NULL)", false},
        {"3 NOT IN (1, 2)", true},
        {"NULL IN (1)", cvar()},
        {"CASE WHEN 1 = 2 THEN 'a' WHEN 2 = 2 THEN 'b' END", "b"},
        {"CASE WHEN NULL THEN 'a' END", cvar()},
        {"CASE 3 WHEN 1 THEN 'a' ELSE 'c' END", "c"},
        {"CASE WHEN TRUE THEN 1 ELSE 1 / 0 END", int64_t(1)},
        {"CAST('12' AS int)", int64_t(12)},
        {"NULL::int", cvar()},
        {"1.9::bigint", int64_t(1)},
        {"coalesce(NULL, 2, 1 / 0)", int64_t(2)},
        {"coalesce(NULL)", cvar()},
        {"'abc' LIKE 'a%'", true},
        {"'abc' LIKE 'a_c'", true},
        {"'abc' LIKE 'A%'", false},
        {"'abc' ILIKE 'A%'", true},
        {"'abc' NOT LIKE '%b'", true},
        {"'a%c' LIKE 'a!%c' ESCAPE '!'", true},
        {"'abc' LIKE 'a!%c' ESCAPE '!'", false},
        {"'a_c' LIKE 'a\\_c'", true},
        {"'été' LIKE '_t_'", true},
        {"NULL LIKE 'a'", cvar()},
        {"'a' LIKE NULL", cvar()},
        {"12 LIKE '1%'", true},
        {"'abc' LIKE ANY ('x%', 'a%')", true},
        {"'abc' LIKE ALL ('x%', 'a%')", false},
        {"'abc' LIKE ANY ('x%', NULL)", cvar()},
        {"'abc' LIKE ALL ('%c', '%')", true},
        {"'abc' SIMILAR TO 'a(b|x)c'", true},
        {"'abc' SIMILAR TO 'a%'", true},
        {"'abc' SIMILAR TO 'b%'", false},
        {"'a.c' SIMILAR TO 'a.c'", true},
        {"'abc' SIMILAR TO 'a.c'", false},
        {"'abc' NOT SIMILAR TO '_b_'", false},
    };
    for (const auto& c : cases) {
        cvar v;
        // A throw is recorded as a failure of its own row and the loop continues; uncaught, it
        // would end the test and leave the following rows unchecked.
        try {
            v = f.eval(c.text);
        } catch (const CError& e) {
            ADD_FAILURE() << c.text << ": " << e.message();
            continue;
        }
        // The tag is compared apart from the value so that the type is pinned too: an integer 2
        // for 6 / 3 must fail even if the two numbers compare equal.
        EXPECT_EQ(v.tag(), c.value.tag()) << c.text << " gives " << v.toString();
        EXPECT_TRUE(v == c.value) << c.text << " gives " << v.toString();
    }
    // The digits without the sign exceed the largest 64-bit integer by one, so the minus has to be
    // taken together with them. Negating the same value after it was computed fails, as the next
    // test shows.
    EXPECT_TRUE(f.eval("-9223372036854775808") == cvar(INT64_MIN));
    EXPECT_TRUE(f.eval("CURRENT_DATE").isString());
    // The clock changes from run to run, so the length of the text is checked in place of its
    // content.
    EXPECT_EQ(cstr(f.eval("now()")).size(), 20u);
}

// Beside range and conversion errors this covers nodes evaluated before they are bound: eval runs
// without a table, so a column or subquery that is reached must fail with its own message and not
// yield null. The row expecting "<no error>" shows what errorOf returns when nothing is thrown;
// 128 is one more than a signed byte holds.
TEST(SQLExpressionTest, EvaluationFailures) {
    EngineFixture f;
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"1 / 0", "SQL error: division by zero"},
        {"1.0 / 0.0", "SQL error: division by zero"},
        {"9223372036854775807 + 1", "SQL error: integer out of range"},
        {"-9223372036854775807 - 2", "SQL error: integer out of range"},
        {"4611686018427387904 * 2", "SQL error: integer out of range"},
        {"- (-9223372036854775807 - 1)", "SQL error: integer out of range"},
        {"INTERVAL '1 hour' < 3600", "SQL error: cannot compare interval with non-interval value"},
        {"x", "SQL error: unbound expression column"},
        {"(SELECT 1)", "SQL error: unbound scalar subquery"},
        {"EXISTS (SELECT 1)", "SQL error: unbound EXISTS subquery"},
        {"(a, b) IN (SELECT 1, 2)", "SQL error: unbound row-value subquery expression"},
        {"1 = ANY (SELECT 1)", "SQL error: unbound quantified comparison subquery"},
        {"1 IN (SELECT 1)", "SQL error: unbound IN subquery"},
        {"'a' LIKE ANY (SELECT 'a')", "SQL error: unbound quantified pattern subquery"},
        {"'a' LIKE 'a!' ESCAPE '!'", "SQL error: LIKE pattern cannot end with escape character"},
        {"'a' LIKE 'a' ESCAPE 1", "SQL error: pattern ESCAPE must be a string value"},
        {"'a' LIKE 'a' ESCAPE '!!'", "SQL error: pattern ESCAPE must be exactly one character"},
        {"'a' SIMILAR TO 'a!' ESCAPE '!'", "SQL error: SIMILAR TO pattern cannot end with escape character"},
        {"'a' SIMILAR TO '(a'", "SQL error: invalid SIMILAR TO pattern: missing )"},
        {"'x' * 2", "SQL error: cannot convert string to integer: x"},
        {"nosuchfunction('a')", "SQL error: unknown function: nosuchfunction"},
        {"CAST(300 AS smallint) + CAST(1 AS boolean)", "<no error>"},
        {"CAST(128 AS boolean)", "SQL error: number is outside the column range: i1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { f.eval(c.text); }), c.error) << c.text;
    // FALSE AND x never evaluates x; nor does TRUE OR x.
    EXPECT_TRUE(f.eval("FALSE AND 1 / 0 = 1") == cvar(false));
    // The unbound subquery acts as a tripwire: evaluating it would throw, so a plain true proves
    // that the right side was skipped.
    EXPECT_TRUE(f.eval("TRUE OR (SELECT 1) = 1") == cvar(true));
    // Built by hand to reach the evaluator directly. A window function depends on other rows, and
    // the evaluator gets a single row, so the value must have been computed beforehand.
    ValueExpr window(ValueExpr::Window);
    EXPECT_EQ(errorOf([&] { f.engine->evaluator.evaluate(window, CVector<cvar>()); }),
              "SQL error: window function was not materialized");
    // A kind outside the enum evaluates to null instead of throwing. Such a node must not be
    // passed to shape, whose name table has 23 entries.
    ValueExpr odd(static_cast<ValueExpr::Kind>(40));
    EXPECT_TRUE(f.engine->evaluator.evaluate(odd, CVector<cvar>()).isNull());
    // A bound column reads the row; one outside the row is refused.
    ValueExpr column = f.bound("c");
    // Sets by hand the position that a column needs before it can read a row. Positions count from
    // zero, so 1 reads "v" from a row of two values and lies just past the end of a row of one.
    column.columnIndex = 1;
    EXPECT_TRUE(f.engine->evaluator.evaluate(column, CVector<cvar>{int64_t(0), "v"}) == cvar("v"));
    EXPECT_EQ(errorOf([&] { f.engine->evaluator.evaluate(column, CVector<cvar>{int64_t(0)}); }),
              "SQL error: expression column is outside the row");
}

// A condition keeps the rows its value is true for and fails where its value fails, wherever it filters
// (WHERE of a plain and of a grouped level, UPDATE, CASE): logic over unknown operands, and comparisons
// of integers, floats, texts and nulls read in place or converted, against the condition's value as the
// select list gives it through IS TRUE.
TEST(SQLExpressionTest, ConditionsKeepTheRowsTheirValueIsTrueFor) {
    EngineFixture f;
    // Each of i, x and s is null in one row, rows 2, 3 and 4 in turn, so every column meets an
    // unknown operand without a row being null throughout. The empty text in row 3 is a value and
    // not a null, which s = '' relies on.
    f.addTable("t", {{"id", "i8"}, {"i", "i8"}, {"x", "f8"}, {"s", "str"}},
               {{1, 5, 2.5, "1994-03-01"},
                {2, cvar(), 0.06, "1995-01-01"},
                {3, -2, cvar(), ""},
                {4, 24, 0.05, cvar()},
                {5, 0, 7.0, "b"}});
    // The ids are the rows that must remain. For i >= x, row 1 has 5 against 2.5 and row 4 has 24
    // against 0.05, rows 2 and 3 have a null side, and row 5 has 0 against 7, which leaves 1;4. An
    // empty string means that no row passes, and a failing statement is written as "failed: " and
    // its message.
    const struct {
        const char* condition;
        const char* ids;
    } cases[] = {
        {"i < 24", "1;3;5"},
        {"i >= x", "1;4"},
        {"i = 5.0", "1"},
        {"x BETWEEN 0.05 AND 0.07", "2;4"},
        {"x NOT BETWEEN 0.05 AND 0.07", "1;5"},
        {"i BETWEEN -2 AND 5", "1;3;5"},
        {"i BETWEEN NULL AND 5", ""},
        {"i NOT BETWEEN 1 AND NULL", "3;5"},
        {"s >= '1994-01-01' AND s < '1995-01-01'", "1"},
        {"s < 'b'", "1;2;3"},
        {"s = ''", "3"},
        {"s > 1", "1;2;5"},
        // Texts order by their bytes, unsigned, a shorter text before a longer one it starts.
        {"'abcdefgh\u00e9' > 'abcdefghz'", "1;2;3;4;5"},
        {"'abcdefgh' < 'abcdefgha'", "1;2;3;4;5"},
        {"'abcdefgi' <= 'abcdefgh'", ""},
        {"'\u00e9' < 'z'", ""},
        {"s <> i", "1;3;5"},
        {"x > '0.1'", "1;5"},
        {"NOT (i < 5)", "1;4"},
        {"i < 5 OR s > 'a'", "3;5"},
        {"NOT (i < 5 OR x > 1)", "4"},
        {"i = NULL OR x < 1", "2;4"},
        {"i = NULL AND x < 1", ""},
        {"(i < 5) = (x < 1)", "1"},
        // The right side of AND runs after an unknown left side, never after a false one; that of OR
        // never after a true one.
        {"id > 9 AND i / 0 = 1", ""},
        {"id < 9 OR i / 0 = 1", "1;2;3;4;5"},
        {"i = NULL AND i / 0 = 1", "failed: SQL error: division by zero"},
        {"x < 1 AND i / 0 = 1", "failed: SQL error: division by zero"},
    };
    for (const auto& c : cases) {
        const std::string condition = c.condition;
        // IS TRUE turns unknown into false, so this form keeps the same rows as the bare condition
        // while making the engine compute the condition as a value first.
        const std::string asValue = "(" + condition + ") IS TRUE";
        // ORDER BY is needed because the UPDATE statements of earlier rounds move rows within the
        // table.
        EXPECT_EQ(f.rowsOrFailure("SELECT id FROM t WHERE " + condition + " ORDER BY id"), c.ids)
            << condition;
        EXPECT_EQ(f.rowsOrFailure("SELECT id FROM t WHERE " + asValue + " ORDER BY id"), c.ids) << condition;
        // The percent sign marks where the condition goes. These forms are compared with each
        // other, not with the ids, since a count or a CASE prints something else. The UPDATE
        // writes i back unchanged, so later rounds meet the same values.
        for (const std::string& form :
             {std::string("SELECT count(*) FROM t WHERE %"),
              std::string("SELECT id, CASE WHEN % THEN 1 ELSE 0 END FROM t ORDER BY id"),
              std::string("UPDATE t SET i = i WHERE % RETURNING id")}) {
            // Works on a copy of the form, so the bare condition and its IS TRUE variant are put
            // into the same untouched text.
            const auto with = [&](const std::string& text) {
                std::string statement = form;
                statement.replace(statement.find('%'), 1, text);
                return statement;
            };
            // The rows an UPDATE gives move behind the others in the same order, so the second UPDATE
            // meets them in the order the first gave them.
            EXPECT_EQ(f.rowsOrFailure(with(condition)), f.rowsOrFailure(with(asValue)))
                << form << ": " << condition;
        }
    }
}

// The result is a total in whole seconds, with fractions rounded: 0.4 sec gives 0 and 0.6 secs
// gives 1. Parts add up with their signs, so 1 day -01:00:00 is 86400 - 3600 = 82800. Two clock
// fields mean hours and minutes, so 10:30 is 37800. Units ignore case and may touch the number.
TEST(SQLExpressionTest, IntervalTexts) {
    const struct {
        const char* text;
        int64_t seconds;
    } cases[] = {{"1 hour", 3600},   {"2 days 3 hours", 183600},
                 {"1 week", 604800}, {"1.5 minutes", 90},
                 {"10:30", 37800},   {"01:02:03", 3723},
                 {"-1 day", -86400}, {"1 day -01:00:00", 82800},
                 {"0.4 sec", 0},     {"0.6 secs", 1},
                 {"5min", 300},      {"  3   Seconds ", 3}};
    for (const auto& c : cases)
        EXPECT_EQ(rk::parseIntervalText(c.text), c.seconds) << c.text;
    // A bare number is refused because its unit can't be inferred. The inf row matters because
    // common number parsers accept that word, and an infinite amount has no count of seconds.
    const struct {
        const char* text;
        const char* error;
    } failures[] = {{"", "SQL error: empty interval literal"},
                    {"   ", "SQL error: empty interval literal"},
                    {"5", "SQL error: missing interval unit: 5"},
                    {"abc", "SQL error: invalid interval value: abc"},
                    {"1 fortnight", "SQL error: unsupported interval unit: fortnight"},
                    {"1:xx", "SQL error: invalid interval time: 1:xx"},
                    {"1:2:3:4", "SQL error: invalid interval time: 1:2:3:4"},
                    {"inf hours", "SQL error: invalid interval value: inf"}};
    for (const auto& c : failures)
        EXPECT_EQ(errorOf([&] { rk::parseIntervalText(c.text); }), c.error) << c.text;
}

} // namespace
} // namespace vx::test
