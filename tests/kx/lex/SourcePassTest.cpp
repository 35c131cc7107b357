// The source pass: UTF-8 validation, identifier classes and normalization, universal character
// names, digraphs, the byte order mark, and the comments, directives and literals it steps over.
#include "kx/KXParserTestAccess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vx/KXParser.h>

#include "kx/lex/CppSourceText.h"
#include "support/TempDir.h"

namespace vx {
namespace {

using test::errorOf;

// A character that is neither XID_Start nor XID_Continue (U+2206 INCREMENT).
const std::string increment = "\xE2\x88\x86";
const std::string eAcute = "\xC3\xA9";
const std::string combiningAcute = "\xCC\x81";

struct PassResult {
    detail::SourceRewrite rewrite;
    std::string error; // empty when the pass accepted the source
};

PassResult pass(const std::string& source, const cstr& name = cstr()) {
    KXParser_ parser;
    KXParserTestAccess::install(parser, source, name);
    PassResult run;
    try {
        detail::CppSourceText text(run.rewrite, source.data(), source.size(), parser);
    } catch (const CParseError& e) {
        run.error = e.message();
    }
    return run;
}

// The text the parser reads: the source itself when nothing was replaced.
std::string parsed(const std::string& source) {
    const PassResult run = pass(source);
    EXPECT_EQ(run.error, "") << source;
    return run.rewrite.replacements.empty() ? source : std::string(run.rewrite.text);
}

std::string errorIn(const std::string& source) {
    return pass(source).error;
}

struct ErrorCase {
    std::string source;
    std::string error; // empty when the source is accepted
};

void expectErrors(const std::vector<ErrorCase>& cases) {
    for (const ErrorCase& c : cases)
        EXPECT_EQ(errorIn(c.source), c.error) << c.source;
}

std::vector<std::vector<uint64_t>> replacements(const std::string& source) {
    std::vector<std::vector<uint64_t>> out;
    for (const detail::SourceReplacement& r : pass(source).rewrite.replacements)
        out.push_back({r.inputStart, r.inputEnd, r.rewrittenStart, r.rewrittenEnd});
    return out;
}

TEST(SourcePass, PlainAsciiNeedsNoRewrite) {
    const PassResult run = pass("int main() { return a[1] ? x : y; } // done\n#include <x>\n");
    EXPECT_EQ(run.error, "");
    EXPECT_TRUE(run.rewrite.replacements.empty());
    EXPECT_TRUE(run.rewrite.text.empty());
    EXPECT_EQ(pass("").error, "");
}

TEST(SourcePass, ByteOrderMarkIsDropped) {
    EXPECT_EQ(replacements("\xEF\xBB\xBFint x;"), (std::vector<std::vector<uint64_t>>{{0, 3, 0, 0}}));
    EXPECT_EQ(parsed("\xEF\xBB\xBFint x;"), "int x;");
    EXPECT_EQ(parsed("\xEF\xBB\xBF"), "");
    // The scan starts after it: a directive on the first line is still at the start of a line.
    EXPECT_EQ(parsed("\xEF\xBB\xBF#define " + increment), "#define " + increment);
    // Only at the start of the source.
    EXPECT_EQ(errorIn("x\xEF\xBB\xBF"), "1: invalid character in identifier");
}

TEST(SourcePass, InvalidUtf8AnywhereIsRefused) {
    for (const char* bad :
         {"\x80", "\xBF", "\xC0\x80", "\xC1\xBF", "\xC2", "\xC3\x28", "\xE0\x80\x80", "\xE0\x9F\xBF",
          "\xE2\x82", "\xE2\x28\xA1", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
          "\xF0\x90\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80", "\xFF"}) {
        for (const std::string& context : {std::string("x = "), std::string("/* "), std::string("\" "),
                                           std::string("// "), std::string("#define X ")}) {
            EXPECT_EQ(errorIn("a\nb\n" + context + bad + " */\"\n"), "3: source is not valid UTF-8")
                << context << " + " << bad;
        }
    }
    for (const char* good : {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80",
                             "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"})
        EXPECT_EQ(errorIn(std::string("/* ") + good + " */ \"" + good + "\""), "") << good;
}

TEST(SourcePass, Utf8IsCheckedBeforeAnythingElse) {
    EXPECT_EQ(errorIn(combiningAcute + "x\n\n/* \xC0 */"), "3: source is not valid UTF-8");
}

TEST(SourcePass, ErrorLinesCountEveryNewlineBeforeTheOffset) {
    // Newlines at irregular places around the 8- and 64-byte blocks of the count.
    std::string source;
    for (int i = 0; i < 300; ++i)
        source += (i % 7 == 3 || i % 13 == 0) ? '\n' : 'a';
    for (size_t offset : {0u, 1u, 7u, 8u, 9u, 63u, 64u, 65u, 127u, 128u, 200u, 299u}) {
        std::string text = source;
        text[offset] = '\xC0';
        uint64_t line = 1;
        for (size_t i = 0; i < offset; ++i)
            line += text[i] == '\n';
        EXPECT_EQ(errorIn(text), std::to_string(line) + ": source is not valid UTF-8") << offset;
    }
}

TEST(SourcePass, ErrorsNameTheSource) {
    EXPECT_EQ(pass("x\n\xC0", "lib/a.kx").error, "lib/a.kx:2: source is not valid UTF-8");
    KXParser_ parser;
    const std::string source = "\n\n" + combiningAcute;
    KXParserTestAccess::install(parser, source, "b.kx");
    detail::SourceRewrite rewrite;
    try {
        detail::CppSourceText text(rewrite, source.data(), source.size(), parser);
        ADD_FAILURE() << "no error";
    } catch (const CParseError& e) {
        EXPECT_EQ(e.line(), 3);
        EXPECT_STREQ(e.what(), "b.kx:3: invalid initial character in identifier");
    }
}

TEST(SourcePass, IdentifierClasses) {
    const std::vector<ErrorCase> cases = {
        {"caf" + eAcute, ""},
        {"_" + eAcute, ""},
        {"x\xC2\xB7", ""},                // U+00B7, a continuing character
        {"\xCE\xB1\xCE\xB2 = 1;", ""},    // Greek
        {"\xE5\xA4\x89\xE6\x95\xB0", ""}, // CJK
        {"x" + combiningAcute + "y", ""}, // a mark after a start character
        {"a1" + eAcute + "_2", ""},
        {"1" + eAcute, ""}, // a digit is not part of the identifier that follows it
        {combiningAcute, "1: invalid initial character in identifier"},
        {"\xC2\xB7x", "1: invalid initial character in identifier"},
        {increment, "1: invalid initial character in identifier"},
        {"x" + increment, "1: invalid character in identifier"},
        {"a = b;\nx" + eAcute + increment, "2: invalid character in identifier"},
        {"\xC2\xA0", "1: invalid initial character in identifier"}, // no-break space
        {"cafe" + combiningAcute, "1: identifier must be in Unicode normalization form C"},
        {"x;\n  cafe" + combiningAcute + " = 1;", "2: identifier must be in Unicode normalization form C"},
        {"\xE1\x84\x80\xE1\x85\xA1", "1: identifier must be in Unicode normalization form C"}, // Hangul L V
        // The classes are checked before the normalization.
        {"e" + combiningAcute + increment, "1: invalid character in identifier"},
    };
    for (const ErrorCase& c : cases) {
        const PassResult run = pass(c.source);
        EXPECT_EQ(run.error, c.error) << c.source;
        if (c.error.empty()) {
            EXPECT_TRUE(run.rewrite.replacements.empty()) << c.source;
        }
    }
}

TEST(SourcePass, UniversalCharacterNamesInIdentifiers) {
    EXPECT_EQ(parsed("caf\\u00e9 = 1;"), "caf" + eAcute + " = 1;");
    EXPECT_EQ(replacements("caf\\u00e9 = 1;"), (std::vector<std::vector<uint64_t>>{{3, 9, 3, 5}}));
    EXPECT_EQ(parsed("\\u00e9t\\u00E9 x"), eAcute + "t" + eAcute + " x");
    EXPECT_EQ(replacements("\\u00e9t\\u00E9 x"),
              (std::vector<std::vector<uint64_t>>{{0, 6, 0, 2}, {7, 13, 3, 5}}));
    EXPECT_EQ(parsed("\\U000000e9"), eAcute);
    EXPECT_EQ(parsed("\\u{e9}"), eAcute);
    EXPECT_EQ(parsed("\\u{00000000e9}"), eAcute);
    EXPECT_EQ(parsed("x\\u00b7"), "x\xC2\xB7");
    EXPECT_EQ(parsed("\\u00e9123"), eAcute + "123"); // further hexadecimal digits are identifier bytes
    EXPECT_EQ(parsed("\\N{LATIN SMALL LETTER E WITH ACUTE}"), eAcute);
    EXPECT_EQ(parsed("a\\N{CJK UNIFIED IDEOGRAPH-4E00}"), "a\xE4\xB8\x80");
    EXPECT_EQ(parsed("\\U0002070E"), "\xF0\xA0\x9C\x8E");
    // Outside identifiers a backslash is an ordinary byte.
    EXPECT_EQ(parsed("a \\ b \\x"), "a \\ b \\x");
}

TEST(SourcePass, UniversalCharacterNameErrors) {
    const std::vector<ErrorCase> cases = {
        {"a\\u0041", "1: a universal character name cannot name a basic or control character here"},
        {"\\u0024", "1: a universal character name cannot name a basic or control character here"},
        {"x\\u009F", "1: a universal character name cannot name a basic or control character here"},
        {"\\N{DIGIT ZERO}", "1: a universal character name cannot name a basic or control character here"},
        {"\\u00A0", "1: invalid initial character in identifier"},
        {"x\\u00A0", "1: invalid character in identifier"},
        {"e\\u0301", "1: identifier must be in Unicode normalization form C"},
        {"\\u00e ", "1: invalid Unicode escape"},
        {"\\u", "1: invalid Unicode escape"},
        {"\\U", "1: invalid Unicode escape"},
        {"\\ug", "1: invalid Unicode escape"},
        {"\\U0000e9 ", "1: invalid Unicode escape"},
        {"\\u{}", "1: invalid Unicode escape"},
        {"\\u{e9", "1: invalid Unicode escape"},
        {"\\u{e9 }", "1: invalid Unicode escape"},
        {"\\U{e9}", "1: only \\u permits a braced hexadecimal escape"},
        {"\\u{110000}", "1: invalid Unicode scalar value"},
        {"\\u{10FFFF0}", "1: invalid Unicode scalar value"},
        {"\\u{00000000000110000", "1: invalid Unicode scalar value"},
        {"\\U00110000", "1: invalid Unicode scalar value"},
        {"\\uD800", "1: invalid Unicode scalar value"},
        {"\\u{DFFF}", "1: invalid Unicode scalar value"},
        {"\\Nx", "1: expected a braced Unicode character name"},
        {"\\N", "1: expected a braced Unicode character name"},
        {"\\N{LATIN SMALL LETTER A\n}", "1: unterminated Unicode character name"},
        {"\\N{LATIN SMALL LETTER A", "1: unterminated Unicode character name"},
        {"\\N{latin small letter e with acute}", "1: unknown Unicode character name"},
        {"\\N{}", "1: unknown Unicode character name"},
        // The whole identifier is read before its characters are checked.
        {combiningAcute + "\\u00zz", "1: invalid Unicode escape"},
        // Reported on the line of the backslash.
        {"x\ny\n z\\u00e9\\u{", "3: invalid Unicode escape"},
    };
    expectErrors(cases);
}

TEST(SourcePass, Digraphs) {
    EXPECT_EQ(parsed("void f() <% return; %>"), "void f() { return; }");
    EXPECT_EQ(replacements("<%x%>"), (std::vector<std::vector<uint64_t>>{{0, 2, 0, 1}, {3, 5, 2, 3}}));
    EXPECT_EQ(parsed("a<:1:> = b <: 2 :>;"), "a[1] = b [ 2 ];");
    EXPECT_EQ(parsed("x %: y"), "x # y");
    EXPECT_EQ(parsed("x %:%: y"), "x ## y");
    // <:: followed by neither ':' nor '>' is '<' and a scope operator.
    EXPECT_EQ(parsed("std::vector<::std::string> v;"), "std::vector<::std::string> v;");
    EXPECT_EQ(parsed("a<::"), "a<::");
    EXPECT_EQ(parsed("a<::>"), "a[]");
    EXPECT_EQ(parsed("a<:::b"), "a[::b");
    // Not inside comments, literals and directives.
    EXPECT_EQ(parsed("/* <% */ \"<%\" '<:' // %>\n#define X <% %:"),
              "/* <% */ \"<%\" '<:' // %>\n#define X <% %:");
    // The rewritten text keeps the rest of the source.
    EXPECT_EQ(parsed("<%" + std::string(100, 'x') + ";\n"), "{" + std::string(100, 'x') + ";\n");
}

TEST(SourcePass, DirectiveLines) {
    // %: at the start of a line is '#' and begins a directive, whose content is not examined.
    EXPECT_EQ(parsed("%:include <" + increment + ".h>\nint x;"), "#include <" + increment + ".h>\nint x;");
    EXPECT_EQ(parsed("  %:define X <%"), "  #define X <%");
    EXPECT_EQ(parsed("#define A(x) x" + increment), "#define A(x) x" + increment);
    EXPECT_EQ(parsed("  \t# x " + increment), "  \t# x " + increment);
    EXPECT_EQ(parsed("/* c */ # " + increment), "/* c */ # " + increment);
    EXPECT_EQ(parsed("x /* \n */ # " + increment), "x /* \n */ # " + increment);
    const std::string initial = "invalid initial character in identifier";
    expectErrors({
        // A backslash before the newline, after any blanks, continues the line.
        {"#define A \\  \n " + increment + "\n" + increment, "3: " + initial},
        {"#define A \\\r\n" + increment + "\nok", ""},
        {"#define A\n" + increment, "2: " + initial},
        {"#define A \\ x\n" + increment, "2: " + initial},
        // Only at the start of a line.
        {"x # " + increment, "1: " + initial},
        {"x %: " + increment, "1: " + initial},
        {"x /* c */ # " + increment, "1: " + initial},
    });
}

TEST(SourcePass, CommentsAreSteppedOver) {
    expectErrors({
        {"x // " + increment + " \\u00zz\ny", ""},
        {"x /* " + combiningAcute + "\n\\u{ */ y", ""},
        {"x /* never closed " + increment, ""},
        {"x /* a */ " + increment, "1: invalid initial character in identifier"},
        {"// a\n" + increment, "2: invalid initial character in identifier"},
    });
}

TEST(SourcePass, LiteralsAreSteppedOver) {
    const std::string bad = " \\u00zz ";
    const std::vector<ErrorCase> cases = {
        {"\"" + combiningAcute + bad + "\"", ""},
        {"'" + combiningAcute + "'", ""},
        {"f('\\u00zz')", ""},
        {"\"a\\\"" + bad + "\" x", ""}, // an escaped quote does not end it
        {"'\\''" + bad, "1: invalid Unicode escape"},
        {"\"a\n" + increment + "\"", ""}, // newlines do not end it
        {"\"never closed" + bad, ""},
        {"u8\"" + bad + "\"", ""},
        {"u\"" + bad + "\"", ""},
        {"U'" + increment + "'", ""},
        {"L\"" + bad + "\"", ""},
        {"u8'" + bad + "'", ""},
        {"R\"x(\"" + bad + ")x\"", ""}, // a raw literal with a quote inside
        {"R\"x(\"" + bad + ")x\" " + increment, "1: invalid initial character in identifier"},
        {"R\"(a)\"" + bad, "1: invalid Unicode escape"},
        {"R\"x()\"" + bad + ")x\"", ""}, // ends only at ) x "
        {"uR\"(" + bad + ")\"", ""},
        {"u8R\"(" + bad + ")\"", ""},
        {"LR\"(" + bad + ")\"", ""},
        {"R\"x(" + bad, ""}, // no end: to the end of the source
        {"R\"x" + bad, ""},  // no '(': to the end
        {"R\"" + std::string(17, 'd') + "(a)" + std::string(17, 'd') + "\"" + bad, ""}, // delimiter too long
        {"R\"" + std::string(16, 'd') + "(a)" + std::string(16, 'd') + "\"" + bad,
         "1: invalid Unicode escape"},
        {"\"\"\"a\"b" + bad + "\"\"\"", ""},
        {"\"\"\"a\"\"\"" + bad, "1: invalid Unicode escape"},
        {"\"\"\"never" + bad, ""},
        {"\"\"" + bad, "1: invalid Unicode escape"}, // an empty string
        // An identifier that begins like a prefix, then an ordinary string.
        {"Rx\"" + bad + "\"", ""},
        {"uint8\"" + bad + "\" " + increment, "1: invalid initial character in identifier"},
    };
    expectErrors(cases);
}

TEST(SourcePass, DigitSeparatorsAreNotCharacterLiterals) {
    // Taken as a literal, the quote would hide the escape after it.
    expectErrors({
        {"x = 1'000 + \\u00zz;", "1: invalid Unicode escape"},
        {"x = 0xFF'FF + \\u00zz;", "1: invalid Unicode escape"},
        {"x = 1'0'0 + \\u00zz;", "1: invalid Unicode escape"},
        {"x = ('\\u00zz');", ""},
        {"x = 1 '\\u00zz';", ""},
    });
}

TEST(SourcePass, HeaderNamesOfModuleImports) {
    const std::string header = "<" + increment + ".h>";
    const std::string initial = "invalid initial character in identifier";
    expectErrors({
        {"import " + header + ";", ""},
        {"x;\n  import\t " + header + ";", ""},
        {"export import " + header + ";", ""},
        {"/* c */ import " + header + ";", ""},
        {"import" + header, ""},
        {"include " + header, "1: " + initial},
        {"x import " + header, "1: " + initial},
        {"x export import " + header, "1: " + initial},
        {"export x import " + header, "1: " + initial},
        {"import\n" + header, "2: " + initial},
        {"import <" + increment, "1: " + initial},
        {"import <a> " + increment, "1: " + initial},
        {"imports " + header, "1: " + initial},
    });
    // The header name is stepped over without rewriting.
    EXPECT_EQ(parsed("import <%a:>;"), "import <%a:>;");
}

TEST(SourcePass, DialectParsesRunThePass) {
    KXParser parser;
    EXPECT_EQ(errorOf([&] { parser.parseExpr(cstr("1 +\n\xC0")); }), "2: source is not valid UTF-8");
    EXPECT_EQ(errorOf([&] { parser.parse(cstr("int x" + increment + ";")); }),
              "1: invalid character in identifier");
    EXPECT_EQ(errorOf([&] { parser.parse("int \\u00e;"); }), "1: invalid Unicode escape");

    // Positions and tokens of a rewritten text come back in source offsets.
    parser.parseExpr("\xEF\xBB\xBF 1'0");
    ASSERT_EQ(parser.tokens().size(), 1u);
    EXPECT_EQ(parser.tokens()[0].kind(), 9);
    EXPECT_EQ(parser.tokens()[0].start(), 4u);
    EXPECT_EQ(parser.tokens()[0].length, 3);

    test::TempDir dir;
    const std::string path = dir.file("bad.kx");
    test::writeFile(path, "int x;\n\n\xED\xA0\x80");
    EXPECT_EQ(errorOf([&] { parser.parseFile(path); }), path + ":3: source is not valid UTF-8");
}

} // namespace
} // namespace vx
