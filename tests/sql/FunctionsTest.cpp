// The scalar function library through the expression evaluator: dispatch and argument counts, and each
// family's results, kinds and refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "SQLSupport.h"

namespace vx::test {
namespace {

struct FunctionCase {
    const char* text;
    cvar expected;
};

struct Failure {
    const char* text;
    const char* error;
};

// Same kind and same value: 2 and 2.0 are different results here.
void expectResult(EngineFixture& f, const FunctionCase& c) {
    cvar actual;
    try {
        actual = f.eval(c.text);
    } catch (const std::exception& e) {
        ADD_FAILURE() << c.text << " failed: " << e.what();
        return;
    }
    EXPECT_EQ(int(actual.deref().tag()), int(c.expected.tag())) << c.text << " gave " << actual.toString();
    EXPECT_TRUE(actual == c.expected)
        << c.text << " gave " << actual.toString() << ", expected " << c.expected.toString();
}

void expectResults(std::initializer_list<FunctionCase> cases) {
    EngineFixture f;
    for (const FunctionCase& c : cases)
        expectResult(f, c);
}

void expectFailures(std::initializer_list<Failure> cases) {
    EngineFixture f;
    for (const Failure& c : cases)
        EXPECT_EQ(errorOf([&] { f.eval(c.text); }), c.error) << c.text;
}

cvar strings(std::initializer_list<const char*> texts) {
    CVector<cvar> out;
    for (const char* t : texts)
        out.push_back(cvar(t));
    return cvar(out);
}

TEST(SQLFunctionsTest, DispatchChecksNamesAndCounts) {
    expectResults({
        {"LENGTH('héllo')", int64_t(6)},
        {"length(NULL)", cvar()},
        {"length(12345)", int64_t(5)},
        {"octet_length(INTERVAL '1 hour')", int64_t(8)},
        {"coalesce(NULL, 2, 1 / 0)", int64_t(2)},
        {"coalesce(NULL, NULL)", cvar()},
        {"nullif(1, 1)", cvar()},
        {"nullif(1, 1.0)", cvar()},
        {"nullif(1, 2)", int64_t(1)},
        {"nullif(NULL, 1)", cvar()},
        {"nullif(INTERVAL '1 hour', INTERVAL '60 minutes')", cvar()},
        {"strpos('abc', 'c')", int64_t(3)},
        {"POSITION('c' IN 'abc')", int64_t(3)},
        {"MAKE_DATE(2024, 1, 2)", "2024-01-02"},
    });
    expectFailures({
        {"now(1)", "SQL error: now expects 0 argument(s)"},
        {"current_date(1)", "SQL error: current_date expects 0 argument(s)"},
        {"coalesce()", "SQL error: coalesce expects at least 1 argument(s)"},
        {"foo(1 / 0)", "SQL error: division by zero"},
        {"foo(1)", "SQL error: unknown function: foo"},
        {"upper('a', 'b')", "SQL error: upper expects 1 argument(s)"},
        {"replace('a', 'b')", "SQL error: replace expects 3 argument(s)"},
        {"width_bucket(1, 2, 3)", "SQL error: width_bucket expects 4 argument(s)"},
        {"round()", "SQL error: round expects 1 or 2 argument(s)"},
        {"trunc(1, 2, 3)", "SQL error: trunc expects 1 or 2 argument(s)"},
        {"truncate()", "SQL error: truncate expects 1 or 2 argument(s)"},
        {"age()", "SQL error: age expects 1 or 2 argument(s)"},
        {"nullif(1)", "SQL error: nullif expects 2 argument(s)"},
    });
    EngineFixture f;
    const cstr now = f.eval("now()");
    ASSERT_EQ(now.size(), 20u);
    EXPECT_EQ(now[10], 'T');
    EXPECT_EQ(now[19], 'Z');
    EXPECT_EQ(cstr(f.eval("current_time")).back(), 'Z');
    // One argument: the age from now, which is well past the year 2000.
    EXPECT_EQ(cstr(f.eval("age('2000-01-01')")).find(" days "), 4u);
}

TEST(SQLFunctionsTest, StringFunctions) {
    expectResults({
        {"lower('AbC€')", "abc€"},
        {"upper('aé')", "Aé"},
        {"trim('xxhixx', 'x')", "hi"},
        {"trim('  hi  ', NULL, 'LEADING')", "hi  "},
        {"TRIM(TRAILING FROM 'a  ')", "a"},
        {"trim(NULL, 'x')", cvar()},
        {"substr('abc', 0, 2)", "ab"},
        {"substr('abc', -5)", "abc"},
        {"substr('abc', 4, -1)", ""},
        {"substring('hello' FROM 2 FOR 3)", "ell"},
        {"substr('abc', 2, NULL)", cvar()},
        {"replace('aaa', 'a', 'aa')", "aaaaaa"},
        {"replace('abc', '', 'x')", "abc"},
        {"overlay('abcdef', 'XY', 3)", "abXYef"},
        {"overlay('abc', 'XY', 10)", "abcXY"},
        {"overlay('abcdef', 'XY', 2, -3)", "aXYbcdef"},
        {"OVERLAY('abcdef' PLACING 'zz' FROM 2 FOR 3)", "azzef"},
        {"translate('abc', 'ab', 'x')", "xc"},
        {"translate('aa', 'aa', 'xy')", "xx"},
        {"initcap('hello wORLD-foo 2nd')", "Hello World-Foo 2nd"},
        {"initcap('éa')", "éA"},
        {"ascii('')", int64_t(0)},
        {"ascii('é')", int64_t(195)},
        {"chr(65)", "A"},
        {"length(chr(233))", int64_t(1)},
        {"position('' IN 'abc')", int64_t(1)},
        {"strpos('abc', '')", int64_t(1)},
        {"strpos('abc', 'd')", int64_t(0)},
        {"concat(NULL, NULL)", ""},
        {"concat(1, true, NULL, 'x')", "1truex"},
        {"left('abc', -1)", "ab"},
        {"right('abc', -1)", "bc"},
        {"left('abc', -5)", ""},
        {"right('abc', 2)", "bc"},
        {"repeat('ab', 0)", ""},
        {"repeat('', 1000000)", ""},
        {"repeat('ab', 3)", "ababab"},
        {"lpad('abc', 2, '')", "ab"},
        {"lpad('7', 3, 'xy')", "xy7"},
        {"rpad('7', 4, 'xy')", "7xyx"},
        {"lpad('7', 3)", "  7"},
        {"split_part('a,b,,c', ',', 3)", ""},
        {"split_part('a,b,,c', ',', -1)", "c"},
        {"split_part('a,b', ',', 5)", ""},
        {"split_part('a,b', ',', -3)", ""},
        {"split_part('abc', '', 1)", "abc"},
        {"split_part('abc', '', -1)", ""},
        {"starts_with('abc', '')", true},
        {"starts_with('ab', 'abc')", false},
        {"starts_with(NULL, 'a')", cvar()},
        {"reverse('ab€')", "\xac\x82\xe2"
                           "ba"},
        {"upper(12)", "12"},
    });
    expectFailures({
        {"trim('', ' ', 'middle')", "SQL error: trim mode must be leading, trailing, or both"},
        {"trim()", "SQL error: trim expects 1 to 3 argument(s)"},
        {"substr('abc')", "SQL error: substr expects 2 or 3 argument(s)"},
        {"substring('abc', 1, -1)", "SQL error: substring length must not be negative"},
        {"overlay('a', 'b')", "SQL error: overlay expects 3 or 4 argument(s)"},
        {"chr(0)", "SQL error: chr code point is out of supported range"},
        {"chr(256)", "SQL error: chr code point is out of supported range"},
        {"concat()", "SQL error: concat expects at least 1 argument(s)"},
        {"lpad('abc', 5, '')", "SQL error: lpad fill string must not be empty"},
        {"rpad('abc', -1)", "SQL error: rpad length must not be negative"},
        {"rpad('abc')", "SQL error: rpad expects 2 or 3 argument(s)"},
        {"split_part('a', ',', 0)", "SQL error: split_part field position must not be zero"},
        {"left('abc', 'x')", "SQL error: cannot convert string to integer: x"},
    });
    // Lengths that no string can hold fail before anything is built.
    EngineFixture f;
    EXPECT_EQ(errorOf<CLengthError>([&] { f.eval("repeat('ab', 9223372036854775807)"); }), "basic_string");
    EXPECT_EQ(errorOf<CLengthError>([&] { f.eval("repeat('abc', 4611686018427387904)"); }), "basic_string");
    for (const char* call : {"repeat('x', 9223372036854775807)", "repeat('x', 4611686018427387904)",
                             "lpad('x', 9223372036854775807)", "rpad('x', 4611686018427387904, 'ab')",
                             "lpad('x', 4611686018427387904, 'ab')", "rpad('x', 9223372036854775807)"})
        EXPECT_EQ(errorOf<CLengthError>([&] { f.eval(call); }), "basic_string") << call;
}

TEST(SQLFunctionsTest, Md5MatchesTheRfc1321Vectors) {
    expectResults({
        {"md5('')", "d41d8cd98f00b204e9800998ecf8427e"},
        {"md5('a')", "0cc175b9c0f1b6a831c399e269772661"},
        {"md5('abc')", "900150983cd24fb0d6963f7d28e17f72"},
        {"md5('message digest')", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"md5('abcdefghijklmnopqrstuvwxyz')", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"md5('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789')",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"md5('12345678901234567890123456789012345678901234567890123456789012345678901234567890')",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"md5(NULL)", cvar()},
    });
}

TEST(SQLFunctionsTest, FormatAndQuoting) {
    expectResults({
        {"format('%s-%s', 'a', NULL)", "a-"},
        {"format('%L', NULL)", "NULL"},
        {"format(NULL, 1)", cvar()},
        {"format('100%%')", "100%"},
        {"format('%s', 1, 2, 3)", "1"},
        {"format('%I.%I', 'public', 'My Table')", "public.\"My Table\""},
        {"format('%L', 'it''s')", "'it''s'"},
        {"quote_literal('O''Reilly')", "'O''Reilly'"},
        {"quote_literal(42)", "'42'"},
        {"quote_literal(NULL)", cvar()},
        {"quote_ident('abc_1')", "abc_1"},
        {"quote_ident('Abc')", "\"Abc\""},
        {"quote_ident('1abc')", "\"1abc\""},
        {"quote_ident('a b')", "\"a b\""},
        {"quote_ident('')", "\"\""},
        {"quote_ident('select')", "\"select\""},
        {"quote_ident('null')", "\"null\""},
        {"quote_ident('selected')", "selected"},
        {"quote_ident('a\"b')", "\"a\"\"b\""},
    });
    expectFailures({
        {"format()", "SQL error: format expects at least 1 argument(s)"},
        {"format('%s')", "SQL error: format has too few arguments"},
        {"format('%x')", "SQL error: format has too few arguments"},
        {"format('%x', 1)", "SQL error: unsupported format specifier: %x"},
        {"format('%1$s', 1)", "SQL error: unsupported format specifier: %1"},
        {"format('%S', 'a')", "SQL error: unsupported format specifier: %S"},
        {"format('100%')", "SQL error: unterminated format specifier"},
        {"format('%I', NULL)", "SQL error: format %I cannot format NULL"},
        {"quote_ident()", "SQL error: quote_ident expects 1 argument(s)"},
    });
}

TEST(SQLFunctionsTest, QuotedLiteralsReadBackAsTheSameText) {
    EngineFixture f;
    for (const char* text :
         {"plain", "O'Reilly", "back\\slash", "\\'; DROP TABLE t; --", "''", "", "é\\\\"}) {
        ValueExpr call = f.bound("quote_literal(x)");
        call.args[0].columnIndex = 0;
        const cstr quoted = f.engine->evaluator.evaluate(call, CVector<cvar>{cvar(text)});
        EXPECT_TRUE(f.eval(std::string(quoted)) == cvar(text)) << quoted;
        ValueExpr formatted = f.bound("format('%L', x)");
        formatted.args[1].columnIndex = 0;
        EXPECT_TRUE(f.eval(std::string(cstr(
                        f.engine->evaluator.evaluate(formatted, CVector<cvar>{cvar(text)})))) == cvar(text));
    }
}

TEST(SQLFunctionsTest, RegularExpressions) {
    expectResults({
        {"regexp_replace('banana', 'a', 'o')", "bonana"},
        {"regexp_replace('banana', 'a', 'o', 'g')", "bonono"},
        {"regexp_replace('abc', 'x*', '-', 'g')", "-a-b-c-"},
        {"regexp_replace('John Smith', '(\\w+) (\\w+)', '\\2, \\1')", "Smith, John"},
        {"regexp_replace('abc', 'b', '[\\&]')", "a[b]c"},
        {"regexp_replace('abc', 'b', '\\\\')", "a\\c"},
        {"regexp_replace('abc', 'b', '$$')", "a$c"},
        {"regexp_replace('abc', 'b', '$x')", "a$xc"},
        {"regexp_replace('abc', 'b', '[$`|$'']')", "a[a|c]c"},
        {"regexp_replace('abc', '(b)', '\\12')", "ac"},
        {"regexp_replace('ABC', 'b', 'x', 'i')", "AxC"},
        {"regexp_replace('a\nb', '^b', 'x')", "a\nb"},
        {"regexp_replace('a\nb', 'a$', 'x')", "a\nb"},
        {"regexp_replace('a\n', 'a$', 'x')", "a\n"},
        {"regexp_replace('a\nb', 'a.b', 'x')", "a\nb"},
        {"regexp_replace('foo123', '(?=\\d)', '#')", "foo#123"},
        {"regexp_replace('aXbX', '(.)X\\1', 'y')", "aXbX"},
        {"regexp_replace('abab', '(ab)\\1', 'y')", "y"},
        {"regexp_replace('<a><b>', '<.+?>', '', 'g')", ""},
        {"regexp_replace('cat dog', '\\bd', 'D')", "cat Dog"},
        {"regexp_replace('a1b2', '[[:digit:]]', '', 'g')", "ab"},
        {"regexp_replace('a b\tc', '\\s', '_', 'g')", "a_b_c"},
        {"regexp_replace('abab', '(?:ab)+', 'x')", "x"},
        {"regexp_replace('abc', 'a|ab', 'x')", "xbc"},
        {"regexp_replace('aaaa', 'a{2,3}', 'x')", "xa"},
        {"regexp_replace('price 10 USD', '\\d+(?! USD)', 'n')", "price n0 USD"},
        {"regexp_replace('Hello', '[a-z]+', '*', 'i')", "*"},
        {"regexp_replace('x', 'y', 'z', NULL)", cvar()},
        {"regexp_match('foobar', 'o(b)?')", strings({""})},
        {"regexp_match('abc', 'z')", cvar()},
        {"regexp_match('abc', 'b')", strings({"b"})},
        {"regexp_match('abc', 'b', 'g')", strings({"b"})},
        {"regexp_match('k=v', '(\\w)=(\\w)')", strings({"k", "v"})},
        {"regexp_matches('a1b2', '[a-z](\\d)', 'g')", cvar(CVector<cvar>{strings({"1"}), strings({"2"})})},
        {"regexp_matches('a1b2', '[a-z](\\d)')", cvar(CVector<cvar>{strings({"1"})})},
        {"regexp_matches('abc', 'z', 'g')", cvar(CVector<cvar>{})},
        {"regexp_split_to_array('a,b,,c', ',')", strings({"a", "b", "", "c"})},
        {"regexp_split_to_array('a,b,', ',')", strings({"a", "b"})},
        {"regexp_split_to_array(',a', ',')", strings({"", "a"})},
        {"regexp_split_to_array('', ',')", strings({""})},
        {"regexp_split_to_array('abc', '')", strings({"", "a", "b", "c"})},
        {"regexp_split_to_array('a1b22c', '\\d+')", strings({"a", "b", "c"})},
        {"regexp_split_to_array(NULL, ',')", cvar()},
        {"pg_typeof(regexp_split_to_array('a', ','))", "array"},
    });
    expectFailures({
        {"regexp_replace('a', 'b')", "SQL error: regexp_replace expects 3 to 4 argument(s)"},
        {"regexp_match('a')", "SQL error: regexp_match expects 2 to 3 argument(s)"},
        {"regexp_matches('a', 'b', 'g', 'x')", "SQL error: regexp_matches expects 2 to 3 argument(s)"},
        {"regexp_replace('a', 'b', 'c', 'x')", "SQL error: unsupported regular expression flag: x"},
        {"regexp_split_to_array('a', '(', 'q')", "SQL error: unsupported regular expression flag: q"},
    });
    EngineFixture f;
    EXPECT_EQ(errorOf([&] {
                  f.eval("regexp_match('a', '(')");
              }).rfind("SQL error: invalid regular expression: ", 0),
              0u);
    EXPECT_EQ(errorOf([&] {
                  f.eval("regexp_replace('a', '[z-a]', '')");
              }).rfind("SQL error: invalid regular expression: ", 0),
              0u);
}

TEST(SQLFunctionsTest, JsonTypesAndComparison) {
    cvar::map_t ab;
    ab["a"] = int64_t(2);
    cvar::map_t one;
    one["1"] = cvar("x");
    expectResults({
        {"json_build_array()", cvar(CVector<cvar>{})},
        {"json_build_array(1, NULL, 'a')", cvar(CVector<cvar>{int64_t(1), cvar(), cvar("a")})},
        {"json_build_object()", cvar(cvar::map_t())},
        {"json_build_object('a', 1, 'a', 2)", cvar(ab)},
        {"jsonb_build_object(1, 'x')", cvar(one)},
        {"json_extract_path(json_build_object('a', json_build_array(10, 20)), 'a', '1')", int64_t(20)},
        {"json_extract_path(json_build_object('a', json_build_array(10, 20)), 'a', ' 1')", int64_t(20)},
        {"json_extract_path(json_build_object('a', json_build_array(10, 20)), 'a', '2')", cvar()},
        {"json_extract_path(json_build_object('a', json_build_array(10, 20)), 'a', '-1')", cvar()},
        {"json_extract_path(json_build_object('a', json_build_array(10, 20)), 'a', '1x')", cvar()},
        {"json_extract_path(json_build_object('a', json_build_array(10, 20)), 'b')", cvar()},
        {"json_extract_path(json_build_object('a', 1), 'a', NULL)", cvar()},
        {"json_extract_path(NULL, 'a')", cvar()},
        {"json_extract_path(json_build_object('a', 'str'), 'a', 'b')", cvar()},
        {"json_extract_path_text(json_build_object('a', 'str'), 'a')", "str"},
        {"json_extract_path_text(json_build_object('a', json_build_array(1, 2)), 'a')",
         cvar(cvar(CVector<cvar>{int64_t(1), int64_t(2)}).toString())},
        {"jsonb_extract_path_text(json_build_object('a', NULL), 'a')", cvar()},
        {"json_typeof(NULL)", "null"},
        {"json_typeof(1.5)", "number"},
        {"json_typeof('a')", "string"},
        {"json_typeof(true)", "boolean"},
        {"json_typeof(json_build_object())", "object"},
        {"json_typeof(INTERVAL '1 day')", "cvar"},
        {"pg_typeof(NULL)", "unknown"},
        {"pg_typeof(1)", "bigint"},
        {"pg_typeof(1.0)", "double precision"},
        {"pg_typeof(INTERVAL '1 day')", "interval"},
        {"pg_typeof(json_build_object())", "jsonb"},
        {"pg_typeof(json_build_array())", "array"},
        {"pg_typeof('x')", "text"},
        {"greatest(1, 2.5, NULL)", 2.5},
        {"least(NULL, NULL)", cvar()},
        {"greatest(2, 2.0)", int64_t(2)},
        {"least(2.0, 2)", 2.0},
        {"greatest('a', 'b')", "b"},
    });
    expectFailures({
        {"json_build_object('a')", "SQL error: json_build_object expects an even number of arguments"},
        {"jsonb_build_object('a')", "SQL error: json_build_object expects an even number of arguments"},
        {"json_build_object(NULL, 1)", "SQL error: json_build_object keys cannot be NULL"},
        {"jsonb_extract_path_text(1)", "SQL error: json_extract_path expects at least 2 argument(s)"},
        {"json_typeof()", "SQL error: json_typeof expects 1 argument(s)"},
        {"greatest()", "SQL error: greatest expects at least 1 argument(s)"},
        {"least()", "SQL error: least expects at least 1 argument(s)"},
    });
}

TEST(SQLFunctionsTest, NumericFunctions) {
    expectResults({
        {"abs(-5)", int64_t(5)},
        {"abs(-2.5)", 2.5},
        {"round(2.5)", 3.0},
        {"round(-2.5)", -3.0},
        {"round(7)", int64_t(7)},
        {"round(7, 0)", 7.0},
        {"round(1234.5, -2)", 1200.0},
        {"truncate(NULL)", cvar()},
        {"trunc(-2.7)", -2.0},
        {"trunc(123.456, -1)", 120.0},
        {"floor(-2.5)", -3.0},
        {"ceil(2.1)", 3.0},
        {"ceiling(4)", int64_t(4)},
        {"power(2, 10)", 1024.0},
        {"sqrt(4)", 2.0},
        {"mod(-7, 3)", int64_t(-1)},
        {"mod(7, -3)", int64_t(1)},
        {"mod(-9223372036854775807 - 1, -1)", int64_t(0)},
        {"mod(10, 3.0)", 1.0},
        {"sign(-0.5)", int64_t(-1)},
        {"sign(0.0)", int64_t(0)},
        {"width_bucket(5, 0, 10, 5)", int64_t(3)},
        {"width_bucket(10, 0, 10, 5)", int64_t(6)},
        {"width_bucket(-1, 0, 10, 5)", int64_t(0)},
        {"width_bucket(5, 10, 0, 5)", int64_t(3)},
        {"width_bucket(5, 0, 10, 9223372036854775807)", int64_t(4611686018427387905)},
        {"scale('1.2300')", int64_t(4)},
        {"min_scale('1.2300')", int64_t(2)},
        {"min_scale('1.000')", int64_t(0)},
        {"scale(5)", int64_t(0)},
        {"scale(0.1)", int64_t(17)},
        {"scale(1e-5)", int64_t(5)},
        {"trim_scale(1.50)", 1.5},
        {"trim_scale(2.0)", int64_t(2)},
        {"trim_scale('3.100')", 3.1},
        {"trim_scale(7)", int64_t(7)},
        {"trim_scale(100.0)", int64_t(100)},
        {"trim_scale('1.0')", int64_t(1)},
        {"isfinite('2024-01-15')", true},
        {"isfinite('-Infinity')", false},
        {"isfinite(INTERVAL '1 day')", true},
        {"isfinite(1.0 / 3)", true},
        {"isnan(7)", false},
        {"isnan(NULL)", cvar()},
    });
    EngineFixture f;
    EXPECT_TRUE(std::isnan(double(f.eval("power(-8, 0.5)"))));
    expectFailures({
        {"abs('-5')", "SQL error: abs expects a numeric argument"},
        {"abs(-9223372036854775807 - 1)", "SQL error: integer out of range"},
        {"ceiling('x')", "SQL error: ceil expects a numeric argument"},
        {"pow('2', 2)", "SQL error: power expects a numeric argument"},
        {"trunc(true)", "SQL error: trunc expects a numeric argument"},
        {"sqrt(-1)", "SQL error: sqrt expects a non-negative argument"},
        {"mod(10, 0)", "SQL error: division by zero in mod"},
        {"mod(10.0, 0)", "SQL error: division by zero in mod"},
        {"width_bucket(5, 0, 10, 0)", "SQL error: width_bucket count must be positive"},
        {"width_bucket(5, 1, 1, 3)", "SQL error: width_bucket bounds must not be equal"},
        {"width_bucket(10, 0, 10, 9223372036854775807)", "SQL error: integer out of range"},
        {"scale('abc')", "SQL error: decimal helper expects numeric text"},
        {"scale('1.5x')", "SQL error: decimal helper expects numeric text"},
        {"scale('nan')", "SQL error: decimal helper expects finite numeric text"},
        {"scale(TRUE)", "SQL error: decimal helper expects a numeric or numeric text argument"},
        {"isfinite('1.5')", "SQL error: date/time extraction requires ISO date/time text"},
        {"isfinite(true)", "SQL error: isfinite expects numeric, date/time text, or interval"},
        {"isnan('NaN')", "SQL error: isnan expects a numeric argument"},
        {"round(1.5, 'x')", "SQL error: cannot convert string to integer: x"},
    });
    EXPECT_NE(errorOf([&] { f.eval("trim_scale(1e19)"); }), "<no error>");
    EXPECT_NE(errorOf([&] { f.eval("trim_scale(power(-8, 0.5))"); }), "<no error>");
    EXPECT_NE(errorOf([&] { f.eval("trim_scale(power(10, 400))"); }), "<no error>");
}

TEST(SQLFunctionsTest, DateAndTimeText) {
    using P = rk::DateTimeParts;
    const auto parts = [](const char* text) { return rk::parseDateTime(text); };
    P p = parts("2024-01-15T10:30:45.999Z");
    EXPECT_TRUE(p.hasYear && p.hasHour);
    EXPECT_EQ(rk::partsTimestampText(p), "2024-01-15T10:30:45Z");
    EXPECT_EQ(rk::partsTimestampText(parts("2024-01-15 10:30:45")), "2024-01-15T10:30:45Z");
    // Offsets are converted to UTC, across midnight and month ends.
    EXPECT_EQ(rk::partsTimestampText(parts("2024-01-15T10:30:45+05:00")), "2024-01-15T05:30:45Z");
    EXPECT_EQ(rk::partsTimestampText(parts("2024-02-29T23:30:00-01:00")), "2024-03-01T00:30:00Z");
    EXPECT_EQ(rk::partsTimestampText(parts("2024-03-01T00:15:00.5+0030")), "2024-02-29T23:45:00Z");
    EXPECT_EQ(rk::partsTimeText(parts("01:00:00+02")), "23:00:00Z");
    p = parts("2024-01-15T10:30");
    EXPECT_TRUE(p.hasDay && !p.hasHour);
    p = parts("2024-13-45");
    EXPECT_EQ(p.month, 13);
    EXPECT_EQ(errorOf([&] { rk::checkDate(p.year, p.month, p.day); }), "SQL error: month is out of range");
    EXPECT_EQ(errorOf([&] { parts("10:30"); }),
              "SQL error: date/time extraction requires ISO date/time text");
    EXPECT_EQ(errorOf([&] { parts("abcd-01-01"); }), "SQL error: invalid ISO date/time text: abcd-01-01");
    EXPECT_EQ(errorOf([&] { parts("2024-01-01T00:00:00+99:00"); }),
              "SQL error: invalid ISO date/time text: 2024-01-01T00:00:00+99:00");
    EXPECT_EQ(errorOf([&] { rk::checkDate(1900, 2, 29); }), "SQL error: day is out of range");
    EXPECT_EQ(errorOf([&] { rk::checkDate(0, 1, 1); }), "SQL error: year is out of range");
    EXPECT_EQ(errorOf([&] { rk::checkDate(2000, 2, 29); }), "<no error>");
    EXPECT_EQ(errorOf([&] { rk::checkTime(23, 59, 60); }), "SQL error: second is out of range");
    EXPECT_EQ(rk::dayOfWeek(1970, 1, 1), 4);
    EXPECT_EQ(rk::dayOfWeek(2023, 12, 31), 0);
    EXPECT_EQ(rk::isoWeek(2021, 1, 1), 53);
    EXPECT_EQ(rk::isoYear(2021, 1, 1), 2020);
    EXPECT_EQ(rk::isoWeek(2024, 12, 30), 1);
    EXPECT_EQ(rk::isoYear(2024, 12, 30), 2025);
    EXPECT_EQ(rk::epochSeconds(parts("1970-01-01")), 0);
    EXPECT_EQ(rk::epochSeconds(parts("2024-01-15")), 1705276800);
    EXPECT_EQ(rk::epochSeconds(parts("0001-01-01")), -62135596800);
    EXPECT_EQ(rk::epochSeconds(parts("01:00:00")), 3600);
    // Every day of four centuries round-trips through day numbers.
    for (int64_t days = rk::daysFromCivil(1900, 1, 1); days < rk::daysFromCivil(2300, 1, 1); ++days) {
        int64_t y, m, d;
        rk::civilFromDays(days, y, m, d);
        ASSERT_EQ(rk::daysFromCivil(y, m, d), days);
        ASSERT_EQ(errorOf([&] { rk::checkDate(y, m, d); }), "<no error>");
    }
    EXPECT_EQ(rk::timestampText(2024, 1, 5, -1), "2024-01-05T23:59:59Z");
    EXPECT_EQ(rk::intervalText(0), "00:00:00");
    EXPECT_EQ(rk::intervalText(86399), "23:59:59");
    EXPECT_EQ(rk::intervalText(86400), "1 day 00:00:00");
    EXPECT_EQ(rk::intervalText(90061), "1 day 01:01:01");
    EXPECT_EQ(rk::intervalText(200000), "2 days 07:33:20");
    EXPECT_EQ(rk::intervalText(-90), "-00:01:30");
    EXPECT_EQ(rk::intervalText(INT64_MIN).substr(0, 1), "-");
    EXPECT_EQ(rk::valueText(interval(3600)), "01:00:00");
}

TEST(SQLFunctionsTest, IntervalArithmeticOnDateTimeText) {
    expectResults({
        {"'2024-02-28' + INTERVAL '1 day'", "2024-02-29T00:00:00Z"},
        {"'2023-02-28T12:00:00' + INTERVAL '12 hours'", "2023-03-01T00:00:00Z"},
        {"'2024-03-01' - INTERVAL '1 sec'", "2024-02-29T23:59:59Z"},
        {"INTERVAL '1 day' + '2024-12-31T12:00:00'", "2025-01-01T12:00:00Z"},
        {"'00:10:00' - INTERVAL '20 minutes'", "23:50:00Z"},
        {"'23:30:00' + INTERVAL '1 hour'", "00:30:00Z"},
        {"'12:00:00' + INTERVAL '3 days'", "12:00:00Z"},
        {"'2024-01-31T10:00:00+02:00' + INTERVAL '1 hour'", "2024-01-31T09:00:00Z"},
        {"INTERVAL '1 hour' + INTERVAL '30 minutes' = INTERVAL '90 minutes'", true},
        {"(INTERVAL '1 day' - INTERVAL '2 days')::text", "-1 day 00:00:00"},
        {"INTERVAL '1 hour' < INTERVAL '1 day'", true},
        {"INTERVAL '1 day' <> 'x'", true},
    });
    expectFailures({
        {"'9999-12-31' + INTERVAL '1 day'", "SQL error: year is out of range"},
        {"'0001-01-01' - INTERVAL '1 sec'", "SQL error: year is out of range"},
        {"5 + INTERVAL '1 day'", "SQL error: interval arithmetic requires ISO date/time text"},
        {"'soon' + INTERVAL '1 day'", "SQL error: date/time extraction requires ISO date/time text"},
        {"'2023-02-29' + INTERVAL '1 day'", "SQL error: day is out of range"},
        {"INTERVAL '1 day' * 2", "SQL error: cannot convert value to integer"},
        {"INTERVAL '1 day' > 'x'", "SQL error: cannot compare interval with non-interval value"},
    });
}

TEST(SQLFunctionsTest, DateAndTimeFunctions) {
    expectResults({
        {"extract('YEAR', '2024-03-15T10:20:30Z')", int64_t(2024)},
        {"EXTRACT(YEAR FROM '2024-03-15')", int64_t(2024)},
        {"date_part('month', '2024-03-15')", int64_t(3)},
        {"extract('quarter', '2024-11-02')", int64_t(4)},
        {"extract('century', '2000-06-01')", int64_t(20)},
        {"extract('century', '2001-01-01')", int64_t(21)},
        {"extract('millennium', '2000-01-01')", int64_t(2)},
        {"extract('decade', '1999-12-31')", int64_t(199)},
        {"extract('dow', '2024-03-17')", int64_t(0)},
        {"extract('isodow', '2024-03-17')", int64_t(7)},
        {"extract('doy', '2024-12-31')", int64_t(366)},
        {"extract('week', '2021-01-03')", int64_t(53)},
        {"extract('isoyear', '2021-01-03')", int64_t(2020)},
        {"extract('julian', '1970-01-01')", int64_t(2440588)},
        {"extract('epoch', '1970-01-02T00:00:01')", int64_t(86401)},
        {"extract('epoch', '12:00:00')", int64_t(43200)},
        {"extract('milliseconds', '10:00:07.250')", int64_t(7000)},
        {"extract('timezone', '2024-01-01')", int64_t(0)},
        {"extract('day', '2023-02-29')", int64_t(29)},
        {"extract('min', '10:20:30')", int64_t(20)},
        {"extract(NULL, '2024-01-01')", cvar()},
        {"date_trunc('month', '2024-03-15T10:20:30')", "2024-03-01T00:00:00Z"},
        {"date_trunc('day', '2024-03-15')", "2024-03-15T00:00:00Z"},
        {"date_trunc('quarter', '2024-08-20')", "2024-07-01T00:00:00Z"},
        {"date_trunc('YEAR', '2024-08-20T01:02:03')", "2024-01-01T00:00:00Z"},
        {"date_trunc('minute', '10:20:30')", "10:20:00Z"},
        {"date_trunc('hour', '2024-08-20T01:02:03')", "2024-08-20T01:00:00Z"},
        {"date_bin(INTERVAL '15 minutes', '2024-01-01T10:37:00', '2024-01-01T00:00:00')",
         "2024-01-01T10:30:00Z"},
        {"date_bin(INTERVAL '15 minutes', '2023-12-31T23:59:00', '2024-01-01T00:00:00')",
         "2023-12-31T23:45:00Z"},
        {"make_date(2024, 2, 29)", "2024-02-29"},
        {"make_date('2024', 1.9, 2)", "2024-01-02"},
        {"make_time(9, 5, 7.9)", "09:05:07Z"},
        {"make_timestamp(2024, 1, 2, 3, 4, 5)", "2024-01-02T03:04:05Z"},
        {"make_timestamp(2024, 1, 2, 3, 4, NULL)", cvar()},
        {"make_interval()", interval(0)},
        {"make_interval(0, 0, 1, 2)", interval(777600)},
        {"make_interval(0, 0, 0, 0, 0, 0, 1.5)", interval(2)},
        {"make_interval(days => 2)", interval(172800)},
        {"make_interval(hours => 1, secs => -0.5)", interval(3599)},
        {"make_interval(0, 0, 0, NULL)", cvar()},
        {"age('2024-01-02', '2024-01-01')", "1 day 00:00:00"},
        {"age('2024-01-01', '2024-01-02')", "-1 day 00:00:00"},
        {"age('10:00:00', '09:30:00')", "00:30:00"},
        {"age('2024-03-01', '2024-02-28')", "2 days 00:00:00"},
    });
    expectFailures({
        {"extract('hour', '2024-03-15')", "SQL error: date/time field is not available: hour"},
        {"extract('timezone', 'garbage!')", "SQL error: date/time extraction requires ISO date/time text"},
        {"extract('doy', '2023-02-29')", "SQL error: day is out of range"},
        {"extract('fortnight', '2024-01-01')", "SQL error: unsupported date/time field: fortnight"},
        {"date_trunc('year', '10:20:30')", "SQL error: date_trunc field requires a date value: year"},
        {"date_trunc('hour', '2024-01-15')", "SQL error: date_trunc field requires a time value: hour"},
        {"date_trunc('week', '2024-03-15')", "SQL error: unsupported date_trunc field: week"},
        {"date_bin(INTERVAL '0 sec', '2024-01-01', '2024-01-01')",
         "SQL error: date_bin stride must be positive"},
        {"date_bin('15 minutes', '2024-01-01', '2024-01-01')",
         "SQL error: date_bin stride must be an interval"},
        {"date_bin(INTERVAL '1 hour', '2024-01-01', '10:00:00')",
         "SQL error: date_bin source and origin require date/time text"},
        // The bin below the origin lies before every date, past the 64-bit range on the way.
        {"date_bin(INTERVAL '9223372036854774784 seconds', '1900-01-01', '1950-01-01')",
         "SQL error: year is out of range"},
        {"make_date(2024, 2, 30)", "SQL error: day is out of range"},
        {"make_date(2024, 1)", "SQL error: make_date expects 3 argument(s)"},
        {"make_time(24, 0, 0)", "SQL error: hour is out of range"},
        {"make_interval(1)", "SQL error: make_interval does not support year or month intervals"},
        {"make_interval(0, 2)", "SQL error: make_interval does not support year or month intervals"},
        {"make_interval(0, 0, 9223372036854775807)", "SQL error: interval out of range"},
        {"age('x', '2024-01-01')", "SQL error: date/time extraction requires ISO date/time text"},
    });
}

TEST(SQLFunctionsTest, ToCharToNumberAndToText) {
    expectResults({
        {"to_char(1234.5, '9,999.99')", "1,234.50"},
        {"to_char(12, '9999')", "  12"},
        {"to_char(12, '0000')", "0012"},
        {"to_char(-12, '9999')", "  -12"},
        {"to_char(12, 'FM9999')", "12"},
        {"to_char(-5, '999MI')", "  5-"},
        {"to_char(5, '999MI')", "  5 "},
        {"to_char(-5, '999PR')", "  <5>"},
        {"to_char(5, '999PR')", "   5 "},
        {"to_char(5, 'S999')", "  +5"},
        {"to_char(-5, '$999')", "  -$5"},
        {"to_char(1234.567, '9999D9')", "1234.6"},
        {"to_char(2, '9.99')", "2.00"},
        {"to_char(12345, '99')", "12345"},
        {"to_char(power(-8, 0.5), '999')", "nan"},
        {"to_char(12.5, '99')", "12.5"},
        {"to_char(1234567.0, 'FM9999999')", "1.23457e+06"},
        {"to_char(1234567.0, '9999999')", "      1.23457e+06"},
        {"to_char(1.5, '9V9')", "15"},
        {"to_char(1234567, '9,999,999')", "1,234,567"},
        {"to_char('2024-03-05T14:07:09Z', 'YYYY-MM-DD HH24:MI:SS')", "2024-03-05 14:07:09"},
        {"to_char('2024-03-05T14:07:09Z', 'HH12:MI AM')", "02:07 PM"},
        {"to_char('2024-03-05T00:07:09Z', 'HH12 am')", "12 am"},
        {"to_char('2024-03-05T14:07:09Z', 'Month DD, YYYY')", "March 05, 2024"},
        {"to_char('2024-03-05', 'Day')", "Tuesday"},
        {"to_char('2024-03-05', 'DY')", "TUE"},
        {"to_char('2024-03-05', 'Q')", "1"},
        {"to_char('2024-03-05', 'DDD')", "065"},
        {"to_char('2024-03-05', 'TZ')", "UTC"},
        {"to_char('2024-01-15', 'Month J')", "January 2460325"},
        {"to_char('2024-03-08', 'DAY')", "FRIDAY"},
        {"to_char('2024-03-04', 'Day Month')", "Monday March"},
        {"to_char('2021-01-01', 'IYYY-IW-ID')", "2020-53-5"},
        {"to_char('10:30:00', 'HH24 Q')", "10 Q"},
        {"to_char('123.45', '999.9')", "123.45"},
        {"to_char('hello', 'plain text')", "hello"},
        {"to_char(INTERVAL '3661 seconds', 'HH24')", "01:01:01"},
        {"to_char(TRUE, 'YYYY')", "true"},
        {"to_char(NULL, '999')", cvar()},
        {"to_char(value => 1, fmt => 'FM999')", "1"},
        {"to_number('1,234.5', '9,999.9')", 1234.5},
        {"to_number('12,5', '99D9')", 12.5},
        {"to_number('-42', '99')", int64_t(-42)},
        {"to_number('42-', '99MI')", int64_t(-42)},
        {"to_number('<42>', '99PR')", int64_t(-42)},
        {"to_number('12345', '999V99')", 123.45},
        {"to_number('12.5', '99V9')", 12.5},
        {"to_number(NULL, '9')", cvar()},
        {"to_text(42)", "42"},
        {"to_text(NULL)", cvar()},
        {"to_text(INTERVAL '90 sec')", "00:01:30"},
    });
    expectFailures({
        {"to_char('2023-02-30', 'YYYY')", "SQL error: day is out of range"},
        {"to_char('2024-13-01', 'YYYY')", "SQL error: month is out of range"},
        {"to_char('10:30:00', 'YYYY')",
         "SQL error: to_char format token YYYY is not available for this value"},
        {"to_char('2024-01-01', 'HH24')",
         "SQL error: to_char format token HH24 is not available for this value"},
        {"to_char('hello', 'YYYY')", "SQL error: date/time extraction requires ISO date/time text"},
        {"to_number('1.234,5', '9G999D9')", "SQL error: to_number input has more than one decimal point"},
        {"to_number('', '9')", "SQL error: to_number input does not contain digits"},
        {"to_number('$', '9')", "SQL error: to_number input does not contain digits"},
        {"to_number('12a', '99')", "SQL error: to_number input does not match numeric format"},
        {"to_number('99999999999999999999', '9')", "SQL error: to_number input is out of range"},
        {"to_char(1)", "SQL error: to_char expects 2 argument(s)"},
    });
}

} // namespace
} // namespace vx::test
