// The tokenizer, the token reader's tests and readers, and token rendering.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "sql/SQLSupport.h"

namespace vx::test {
namespace {

using rk::detail::joinTokens;
using rk::detail::quoteLiteral;
using rk::detail::tokenize;
using rk::detail::tokenText;

// Quoted text keeps its case and has its doubled quotes collapsed, while bare words come out in
// lower case. A number takes one dot at most, so 1.2.3 splits into 1.2 and .3, and 0x1F into 0 and
// the word x1f. A sign's meaning depends on the token before it: after a name, a number, a string
// or a closing parenthesis it is a symbol, but after a keyword such as limit, between or and it
// joins the digits that touch it.
TEST(SQLTokensTest, TokenKindsAndTexts) {
    const struct {
        const char* text;
        // Each token reads as its kind, a q if it was quoted, a colon and its text. Kind 1 is a
        // word, 2 a string, 3 a number, 4 a symbol and 0 the end token, which closes every list,
        // even that of an empty text.
        const char* tokens;
    } cases[] = {
        {"", "0:"},
        {"  -- only a comment\n\t ", "0:"},
        {"SELECT Name FROM T", "1:select 1:name 1:from 1:t 0:"},
        {"\"Name\"", "1q:Name 0:"},
        {"'it''s'", "2q:it's 0:"},
        {"\"a\"\"b\"", "1q:a\"b 0:"},
        {"\"\"", "1q: 0:"},
        {"x -- note ; 'q\ny", "1:x 1:y 0:"},
        {"a<>b a!=b a>=b x::int p=>q c:=d",
         "1:a 4:<> 1:b 1:a 4:!= 1:b 1:a 4:>= 1:b 1:x 4::: 1:int 1:p 4:=> 1:q 1:c 4::= 1:d 0:"},
        {"a==b", "1:a 4:= 4:= 1:b 0:"},
        {"||", "4:| 4:| 0:"},
        {"+5, -.5, 1e10 1E-3 2. 1e 7e+", "3:+5 4:, 3:-.5 4:, 3:1e10 3:1E-3 3:2. 3:1e 3:7e+ 0:"},
        {"- 5", "4:- 3:5 0:"},
        {"1.2.3 0x1F 12abc", "3:1.2 3:.3 3:0 1:x1f 3:12 1:abc 0:"},
        {"/* c */", "4:/ 4:* 1:c 4:* 4:/ 0:"},
        {"a$b_1 _x", "1:a$b_1 1:_x 0:"},
        // A sign starts a number only where an operand is expected.
        {"a-1", "1:a 4:- 3:1 0:"},
        {"2-1", "3:2 4:- 3:1 0:"},
        {"(x)-1", "4:( 1:x 4:) 4:- 3:1 0:"},
        {"'s'-1", "2q:s 4:- 3:1 0:"},
        {"\"c\"-1", "1q:c 4:- 3:1 0:"},
        {"limit -1 offset +2", "1:limit 3:-1 1:offset 3:+2 0:"},
        {"select -5, (-1) = -2", "1:select 3:-5 4:, 4:( 3:-1 4:) 4:= 3:-2 0:"},
        {"x between -1 and -2", "1:x 1:between 3:-1 1:and 3:-2 0:"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokensOf(c.text), c.tokens) << c.text;
}

// In 'ab'' the last two quotes are one escaped quote, so the string is still open when the text
// ends.
TEST(SQLTokensTest, UnterminatedQuotesFail) {
    EXPECT_EQ(errorOf([] { tokenize("select 'abc"); }), "SQL error: unterminated string literal");
    EXPECT_EQ(errorOf([] { tokenize("select 'ab''"); }), "SQL error: unterminated string literal");
    EXPECT_EQ(errorOf([] { tokenize("\"abc"); }), "SQL error: unterminated quoted identifier");
}

TEST(SQLTokensTest, KeywordsSymbolsAndIdentifiers) {
    // The tokens sit at positions 0 to 6: select, "Name", name, the parenthesis, the comma, x and
    // the end token. The position checks below count on this layout.
    Parser p(tokenize("select \"Name\" name ( , x"), nullptr);
    EXPECT_TRUE(p.peekKeyword(rk::Keyword::Select));
    EXPECT_FALSE(p.acceptKeyword(rk::Keyword::From));
    EXPECT_TRUE(p.acceptKeyword(rk::Keyword::Select));
    // A quoted identifier never matches a keyword but is an identifier with its case.
    EXPECT_EQ(p.current().keyword, rk::Keyword::None);
    // The same word in both forms: the quotes alone decide whether a token carries a keyword.
    EXPECT_EQ(tokenize("\"select\" SELECT")[0].keyword, rk::Keyword::None);
    EXPECT_EQ(tokenize("\"select\" SELECT")[1].keyword, rk::Keyword::Select);
    EXPECT_EQ(p.identifier(), "Name");
    EXPECT_EQ(errorOf([&] { p.expectKeyword(rk::Keyword::Into); }), "SQL error: expected into");
    EXPECT_EQ(p.identifier(), "name");
    EXPECT_EQ(errorOf([&] { p.identifier(); }), "SQL error: expected identifier");
    EXPECT_EQ(errorOf([&] { p.expectSymbol(")"); }), "SQL error: expected ')'");
    // Select, "Name" and name were consumed. The failed expectations in between moved nothing, so
    // a caller can try another reading after an error.
    EXPECT_EQ(p.position, 3u);
    p.expectSymbol("(");
    p.expectSymbol(",");
    EXPECT_EQ(p.identifier(), "x");
    EXPECT_TRUE(p.atEnd());
    // The end token is never consumed.
    p.advance();
    EXPECT_TRUE(p.atEnd());
    EXPECT_EQ(p.position, 6u);
}

// A number without dot or exponent becomes a 64-bit integer, any other a double. An exponent
// without digits counts as none, so 1e gives 1.0. Both NULL and DEFAULT read as a null value.
TEST(SQLTokensTest, Literals) {
    const struct {
        const char* text;
        cvar value;
    } cases[] = {
        {"1.5", 1.5},
        {"10", int64_t(10)},
        {"-3", int64_t(-3)},
        {"1e2", 100.0},
        {"1e", 1.0},
        {"2.", 2.0},
        {"NULL", cvar()},
        {"Default", cvar()},
        {"TRUE", true},
        {"false", false},
        {"'x'", "x"},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        {"5e-324", std::numeric_limits<double>::denorm_min()},
        {"-1e-310", -1e-310},
        {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"9.2233720368547758e18", 9223372036854775808.0},
    };
    for (const auto& c : cases) {
        Parser p(tokenize(c.text), nullptr);
        const cvar v = p.literal();
        // The tag is compared apart from the value, so that 10 must arrive as an integer and 1e2
        // as a double.
        EXPECT_EQ(v.tag(), c.value.tag()) << c.text;
        EXPECT_TRUE(v == c.value) << c.text << " gives " << v.toString();
        EXPECT_TRUE(p.atEnd());
    }
    // A quoted "null" is an identifier, not the null literal, and the empty text offers only the
    // end token.
    for (const char* bad : {"x", "\"null\"", "(", ""}) {
        Parser p(tokenize(bad), nullptr);
        EXPECT_EQ(errorOf([&] { p.literal(); }), "SQL error: expected literal value") << bad;
        EXPECT_EQ(p.position, 0u);
    }
    // Three hundred nines have neither dot nor exponent, so they are held to the integer range and
    // refused, although a double could hold their magnitude.
    const std::string longDigits(300, '9');
    const struct {
        std::string text;
        std::string error;
    } outside[] = {
        {"9223372036854775808", "number is outside the range of a 64-bit integer: 9223372036854775808"},
        {"-9223372036854775809", "number is outside the range of a 64-bit integer: -9223372036854775809"},
        {"99999999999999999999", "number is outside the range of a 64-bit integer: 99999999999999999999"},
        {"1e999", "number is outside the range of a double: 1e999"},
        {"-1e999", "number is outside the range of a double: -1e999"},
        {"1.7976931348623159e308", "number is outside the range of a double: 1.7976931348623159e308"},
        {"1e-400", "number is outside the range of a double: 1e-400"},
        {"2e-324", "number is outside the range of a double: 2e-324"},
        // A long literal is cut in the message.
        {longDigits, "number is outside the range of a 64-bit integer: " + longDigits.substr(0, 200) + "..."},
    };
    // The integers start one step past each 64-bit limit. For doubles the refusal works both ways:
    // 1.7976931348623159e308 would round to infinity, and 2e-324 to zero, as it is less than half
    // the smallest denormal, whereas 5e-324 above still rounds to that denormal.
    for (const auto& c : outside) {
        Parser p(tokenize(cstr(c.text)), nullptr);
        EXPECT_EQ(errorOf([&] { p.literal(); }), "SQL error: " + c.error);
        EXPECT_EQ(p.position, 0u);
    }
}

// One semicolon may precede the end, or none. A second one is refused just as a further word is.
TEST(SQLTokensTest, EndOfStatement) {
    for (const char* good : {";", ""}) {
        Parser p(tokenize(good), nullptr);
        EXPECT_NO_THROW(p.expectEnd()) << good;
    }
    for (const char* bad : {";;", "x", "; x"}) {
        Parser p(tokenize(bad), nullptr);
        EXPECT_EQ(errorOf([&] { p.expectEnd(); }), "SQL error: expected end of statement") << bad;
    }
}

// Commas and closing parentheses inside nested parentheses belong to the clause. The first one
// outside them stops the skip and stays current, for the caller to read.
TEST(SQLTokensTest, SkipClauseStopsAtTheEndOfOneListElement) {
    Parser check(tokenize("CHECK (a IN (1, 2)) , x"), nullptr);
    check.skipClause();
    EXPECT_TRUE(check.peekSymbol(","));
    Parser key(tokenize("PRIMARY KEY (a, b) ) y"), nullptr);
    key.skipClause();
    EXPECT_TRUE(key.peekSymbol(")"));
    // PRIMARY KEY (a, b) takes positions 0 to 6, so the parser stands on the unmatched parenthesis
    // at 7.
    EXPECT_EQ(key.position, 7u);
    // Parentheses that are never closed raise no error here; the skip runs to the end token.
    Parser open(tokenize("f ( ( x"), nullptr);
    open.skipClause();
    EXPECT_TRUE(open.atEnd());
}

TEST(SQLTokensTest, RenderingRoundTrips) {
    const char* text = "select 'a', \"B\"";
    Parser p(tokenize(text), nullptr);
    // The upper bound may lie far beyond the last token. The end token adds nothing to the text,
    // not even a trailing space.
    const cstr rendered = joinTokens(p, 0, UINT64_MAX);
    EXPECT_EQ(rendered, "select 'a' , \"B\"");
    EXPECT_EQ(tokensOf(rendered), tokensOf(text));
    // The range is half open: 1 to 3 takes the string and the comma but not "B", and a start past
    // its end gives an empty text.
    EXPECT_EQ(joinTokens(p, 1, 3), "'a' ,");
    EXPECT_EQ(joinTokens(p, 3, 2), "");
    // A token holds its text without escapes, so rendering must add the outer quotes and double
    // the inner ones again.
    Token quoted{Token::Word, "a\"b", true};
    EXPECT_EQ(tokenText(quoted), "\"a\"\"b\"");
    EXPECT_EQ(tokenText(Token{Token::String, "it's", true}), "'it''s'");
    // Two quotes are doubled to four, and the enclosing pair makes six.
    EXPECT_EQ(quoteLiteral("''"), "''''''");
    // Comments and spacing go; signs keep their meaning after a round trip.
    const char* arithmetic = "SELECT n-1, -2 -- c\n, x - -3 LIMIT -1";
    // The space between tokens matters in x - -3: joined without it, the two signs would start a
    // comment and swallow the rest.
    Parser q(tokenize(arithmetic), nullptr);
    EXPECT_EQ(tokensOf(joinTokens(q, 0, UINT64_MAX)), tokensOf(arithmetic));
}

} // namespace
} // namespace vx::test
