// String interpolation: where interpolations start and end, the split of a decoded text into items
// and Add markers, the lines of embedded expressions and their errors, and the folding of joined
// interpolated literals. The embedded expressions are read by stand-in readers here.
#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <vx/KXParser.h>

#include "support/KVONCanonical.h"

namespace vx {
namespace {

using test::argsOf;
using test::errorOf;
using test::Lexer;
using test::textOf;
using Range = detail::CppTokenContext::Range;

CVector<uint32_t> sameLine(const std::string& text, uint32_t line) {
    return CVector<uint32_t>(text.size(), line);
}

// Stand-in for the expression parser: the expression text as a symbol, stamped with the nested
// parse's line of its last line (so a mapped line shows through), under a node stamped with line 1.
cvar symbolReader(KXParser&, const cstr& expression) {
    cvar symbol = cvar(cvar::csym(expression));
    symbol.line_ = uint32_t(1 + std::count(expression.begin(), expression.end(), '\n'));
    symbol.fileId_ = 99;
    cvar node(cvar::cfunc("E", std::move(symbol)));
    node.line_ = 1;
    return node;
}

// The expected item of an embedded expression read by symbolReader.
bool isExpression(const cvar& item, const char* expression) {
    if (!item.isFunc("Call", 1)) return false;
    const cvar& str = argsOf(item)[0];
    if (!str.isFunc("vx::cStr", 1)) return false;
    const cvar& e = argsOf(str)[0];
    return e.isFunc("E", 1) && argsOf(e)[0].isSymbol() && argsOf(e)[0].deref().sym_->name == expression;
}

bool isAddMarker(const cvar& item, uint32_t line) {
    return item.tag() == cvar::None && item.zero_ == 0 && item.fileId_ == 2 && item.line_ == line;
}

int32_t nestedErrorLine = 0;
cvar failingReader(KXParser&, const cstr&) {
    throw CParseError("nested: bad", nestedErrorLine);
}
cvar plainErrorReader(KXParser&, const cstr&) {
    throw CError("not a parse error");
}

TEST(Interpolation, InterpolationStart) {
    struct Case {
        std::string text;
        int64_t at; // -1: none
    };
    const Case cases[] = {
        {"a${x}", 1},    {"${", 0},   {"\\${x}", -1}, {"\\\\${x}", 2}, {"\\\\\\${x}", -1},
        {"a\\b${x}", 3}, {"$", -1},   {"a$", -1},     {"$x{", -1},     {"$ {", -1},
        {"", -1},        {"{$}", -1}, {"$${", 1},     {"x\\$${", 3},
    };
    for (const Case& c : cases) {
        int64_t found = -1;
        for (uint64_t i = 0; i < c.text.size() + 2 && found < 0; ++i)
            if (KXParser_::interpolationAt_(c.text, i)) found = int64_t(i);
        EXPECT_EQ(found, c.at) << c.text;
        EXPECT_EQ(KXParser_::hasInterpolates(c.text), c.at >= 0) << c.text;
    }
}

TEST(Interpolation, InterpolationEnd) {
    struct Case {
        std::string text;
        uint64_t end;
        const char* error;
    };
    const Case cases[] = {
        {"${x}", 3, nullptr},
        {"a${x}b}", 4, nullptr},
        {"${}", 2, nullptr},
        {"${{1, 2}}", 8, nullptr},
        {"${f({a}, {b})} x}", 13, nullptr},
        {"${\"}\"}", 5, nullptr},
        {"${'}'}", 5, nullptr},
        {"${\"\\\"}\"}", 7, nullptr},
        {"${'\\''}", 6, nullptr},
        {"${/* } */x}", 10, nullptr},
        {"${/*/ } */}", 10, nullptr},
        {"${// }\n}", 7, nullptr},
        {"${x /}", 5, nullptr},
        {"${x", 0, "1: unterminated string interpolation"},
        {"${{}", 0, "1: unterminated string interpolation"},
        {"${/* x}", 0, "1: unterminated string interpolation"},
        {"${// x}", 0, "1: unterminated string interpolation"},
        {"${\"x}", 0, "1: unterminated string interpolation"},
        {"${'x\\'}", 0, "1: unterminated string interpolation"},
        {"${" + std::string(255, '{') + std::string(256, '}'), 2 + 255 + 255, nullptr},
        {"${" + std::string(256, '{') + std::string(257, '}'), 0, "1: interpolation nesting limit exceeded"},
    };
    for (const Case& c : cases) {
        Lexer l("");
        uint64_t end = 0;
        EXPECT_EQ(errorOf([&] { end = l.p.interpolationEnd_(c.text, c.text.find("${")); }),
                  c.error ? c.error : "<no error>")
            << c.text;
        EXPECT_EQ(end, c.end) << c.text;
    }
}

TEST(Interpolation, SplitsTextAndExpressions) {
    Lexer l("");
    l.p.fileId = 6;
    const cstr text = "a${x}b";
    const cvar::vector_t seq = l.p.interpolate_(text, sameLine(text, 4), &symbolReader);
    ASSERT_EQ(seq.size(), 5u);
    EXPECT_EQ(textOf(seq[0]), "a");
    EXPECT_TRUE(isAddMarker(seq[1], 4));
    EXPECT_TRUE(isExpression(seq[2], "x"));
    EXPECT_TRUE(isAddMarker(seq[3], 4));
    EXPECT_EQ(textOf(seq[4]), "b");
    EXPECT_EQ(OperatorDescriptor::codeOf(seq[1]), KXParser_::Add.code);
    for (size_t i : {0, 2, 4}) {
        EXPECT_EQ(seq[i].line_, 4u) << i;
        EXPECT_EQ(seq[i].fileId_, 6u) << i;
    }
}

TEST(Interpolation, SequenceShapes) {
    struct Case {
        std::string text;
        std::vector<std::string> items; // "=x": the expression x; else the text
    };
    const Case cases[] = {
        {"", {}},
        {"abc", {"abc"}},
        {"${x}", {"=x"}},
        {"${x}${y}", {"=x", "=y"}},
        {"a${x}", {"a", "=x"}},
        {"${x}b", {"=x", "b"}},
        {"\\${x}", {"\\${x}"}},
        {"\\\\${x}", {"\\\\", "=x"}},
        {"${ {1, 2} }", {"= {1, 2} "}},
        {"${s + \"}\"} and ${t /* } */}", {"=s + \"}\"", " and ", "=t /* } */"}},
        {"$${x}{", {"$", "=x", "{"}},
    };
    for (const Case& c : cases) {
        Lexer l("");
        const cvar::vector_t seq = l.p.interpolate_(c.text, sameLine(c.text, 1), &symbolReader);
        ASSERT_EQ(seq.size(), c.items.empty() ? 0 : 2 * c.items.size() - 1) << c.text;
        for (size_t i = 0; i < c.items.size(); ++i) {
            const std::string& want = c.items[i];
            if (want[0] == '=')
                EXPECT_TRUE(isExpression(seq[2 * i], want.c_str() + 1)) << c.text << " item " << i;
            else
                EXPECT_EQ(textOf(seq[2 * i]), want) << c.text << " item " << i;
            if (i > 0) {
                EXPECT_TRUE(isAddMarker(seq[2 * i - 1], 1)) << c.text << " marker " << i;
            }
        }
    }
}

TEST(Interpolation, TextWithNulByteIsSized) {
    Lexer l("");
    l.p.fileId = 2;
    const cstr text("a\0b${x}", 7);
    const cvar::vector_t seq = l.p.interpolate_(text, sameLine(text, 3), &symbolReader);
    ASSERT_EQ(seq.size(), 3u);
    ASSERT_TRUE(seq[0].isFunc("Call", 1));
    const cvar& sized = argsOf(seq[0])[0];
    ASSERT_TRUE(sized.isFunc("vx::cstr", 2));
    EXPECT_EQ(textOf(argsOf(sized)[0]), std::string("a\0b", 3));
    EXPECT_EQ(argsOf(sized)[1], cvar(3));
    EXPECT_EQ(seq[0].line_, 3u);
    EXPECT_EQ(seq[0].fileId_, 2u);
    EXPECT_TRUE(isExpression(seq[2], "x"));
}

TEST(Interpolation, ExpressionLinesMapToSourceLines) {
    Lexer l("");
    l.p.fileId = 6;
    // Decoded "a NL ${x NL y}" whose bytes began on source lines 10, 10, then 20 ..., then 30.
    const cstr text = "a\n${x\ny}";
    const CVector<uint32_t> lines{10, 10, 20, 20, 20, 20, 30, 30};
    const cvar::vector_t seq = l.p.interpolate_(text, lines, &symbolReader);
    ASSERT_EQ(seq.size(), 3u);
    EXPECT_EQ(seq[0].line_, 10u);
    EXPECT_TRUE(isAddMarker(seq[1], 20));
    ASSERT_TRUE(isExpression(seq[2], "x\ny"));
    EXPECT_EQ(seq[2].line_, 20u);
    // Line 1 of the expression is the line of `$`, line 2 that of the byte after the newline.
    const cvar& e = argsOf(argsOf(seq[2])[0])[0];
    EXPECT_EQ(e.line_, 20u);
    EXPECT_EQ(argsOf(e)[0].line_, 30u);
    EXPECT_EQ(argsOf(e)[0].fileId_, 6u);
}

TEST(Interpolation, NestedErrorsArePositionedOnSourceLines) {
    const cstr text = "x${a\nb}";
    const CVector<uint32_t> lines{5, 5, 5, 5, 5, 6, 6};
    struct Case {
        int32_t nested;
        const char* name;
        const char* message;
        int32_t line;
    };
    const Case cases[] = {
        {2, "f.kx", "f.kx:6: invalid string interpolation: nested: bad", 6},
        {1, "f.kx", "f.kx:5: invalid string interpolation: nested: bad", 5},
        {0, "", "5: invalid string interpolation: nested: bad", 5},
        {-4, "", "5: invalid string interpolation: nested: bad", 5},
        {99, "", "6: invalid string interpolation: nested: bad", 6},
    };
    for (const Case& c : cases) {
        Lexer l("");
        KXParserTestAccess::install(l.p, l.text, c.name);
        nestedErrorLine = c.nested;
        try {
            l.p.interpolate_(text, lines, &failingReader);
            ADD_FAILURE() << "no error for nested line " << c.nested;
        } catch (const CParseError& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.line(), c.line);
        }
    }
}

TEST(Interpolation, OtherErrorsPassThrough) {
    Lexer l("");
    const cstr text = "${x}";
    try {
        l.p.interpolate_(text, sameLine(text, 1), &plainErrorReader);
        ADD_FAILURE() << "no error";
    } catch (const CParseError&) {
        ADD_FAILURE() << "wrapped";
    } catch (const CError& e) {
        EXPECT_EQ(e.message(), "not a parse error");
    }
}

TEST(Interpolation, ScanErrorsUseTheParsersLine) {
    Lexer l("");
    KXParserTestAccess::setLine(l.p, 8);
    const cstr open = "a${x";
    EXPECT_EQ(errorOf([&] { l.p.interpolate_(open, sameLine(open, 2), &symbolReader); }),
              "8: unterminated string interpolation");
}

TEST(Interpolation, NestedParserReadsTheExpression) {
    // An empty expression fails in the nested parser itself.
    Lexer l("");
    KXParserTestAccess::install(l.p, l.text, "in.kx");
    const cstr text = "a${ /* nothing */ }b";
    EXPECT_EQ(errorOf([&] { l.p.interpolate(text, sameLine(text, 3)); }),
              "in.kx:3: invalid string interpolation: 1: expected expression");
    const cstr lines = "${\n}";
    EXPECT_EQ(errorOf([&] {
                  l.p.interpolate(lines, CVector<uint32_t>{4, 4, 4, 7});
              }),
              "in.kx:7: invalid string interpolation: 2: expected expression");
}

TEST(Interpolation, LineCommentsLeaveItemsUnstamped) {
    Lexer l("");
    l.p.fileId = 6;
    l.p.lineComments = true;
    const cstr text = "a${x}";
    const cvar::vector_t seq = l.p.interpolate_(text, sameLine(text, 4), &symbolReader);
    ASSERT_EQ(seq.size(), 3u);
    EXPECT_EQ(seq[0].line_, 0u);
    EXPECT_EQ(seq[0].fileId_, 0u);
    EXPECT_EQ(seq[2].line_, 0u);
}

TEST(Interpolation, AppendLiteralItemMergesTextRuns) {
    cvar::vector_t items;
    cvar a("a");
    a.line_ = 3;
    KXParser_::appendLiteralItem(items, std::move(a));
    cvar b("b");
    b.line_ = 5;
    KXParser_::appendLiteralItem(items, std::move(b));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(textOf(items[0]), "ab");
    EXPECT_EQ(items[0].line_, 3u);
    KXParser_::appendLiteralItem(items, cvar(cvar::cfunc("Call", 1)));
    KXParser_::appendLiteralItem(items, cvar("c"));
    KXParser_::appendLiteralItem(items, cvar("d"));
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(textOf(items[2]), "cd");
}

using test::tokensOf;

// Literals that carry the interpolates bit but whose decoded text holds no interpolation start
// (an escaped backslash before `${`) go the whole way through the interpolated-literal path
// without an embedded expression. Read by the expression parse: the tree, its line and those of
// its arguments where given, one string token per piece (the blanks between them have none), and the line the
// parse is on after the literal.
TEST(Interpolation, InterpolatedLiteralsWithoutExpressions) {
    const struct {
        std::string source;
        std::string tree;
        uint32_t line;
        std::vector<uint32_t> argumentLines;
        std::string tokens;
        uint32_t lineAfter;
    } cases[] = {
        // joined text runs merge
        {"\"p\" \"q\\\\${x}\"", R"("pq\x5c${x}")", 1, {}, "2@0+3 2@4+9", 1},
        // a raw piece before an interpolating piece; the literal takes the line of its first byte
        {"R\"(r)\"\n\"\\\\${x}\"",
         R"(Add(Call(vx::cstr(StringLiteral(["R\x22(r)\x22"]) Sub(Sizeof(StringLiteral(["R\x22(r)\x22"])) 1))) "\x5c${x}"))",
         1,
         {1, 2},
         "2@0+6 2@7+8",
         2},
        // merged text with a NUL byte is sized
        {"\"a\\0\" \"\\\\${x}\"", R"(Call(vx::cstr("a\x00\x5c${x}" 7)))", 1, {}, "2@0+5 2@6+8", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        KXParser parser;
        parser.setFileId(4);
        const cvar tree = parser.parseExpr(cstr(c.source));
        EXPECT_EQ(test::canonical(tree), c.tree);
        EXPECT_TRUE(test::hashesValid(tree));
        EXPECT_EQ(tree.line_, c.line);
        EXPECT_EQ(tree.fileId_, 4u);
        if (!c.argumentLines.empty()) {
            std::vector<uint32_t> lines;
            for (const cvar& argument : argsOf(tree))
                lines.push_back(argument.line_);
            EXPECT_EQ(lines, c.argumentLines);
        }
        EXPECT_EQ(tokensOf(parser.tokens()), c.tokens);
        EXPECT_EQ(errorOf<CParseError>([&] { parser.parseExpr(cstr(c.source + " x")); }),
                  std::to_string(c.lineAfter) + ": unexpected text after expression");
    }
}

// Inside a C++ token range a piece keeps its spelling; the range comes from the source pass, so the
// literal routine is called directly.
TEST(Interpolation, PieceInsideCppTokenRange) {
    Lexer l("\"q\" \"\\\\${x}\"");
    detail::CppTokenContext context(l.p.source(), CVector<Range>{{0, 3}});
    cvar out;
    bool interpolated = false;
    EXPECT_TRUE(l.p.quotedLiteral(out, false, &interpolated));
    EXPECT_TRUE(interpolated);
    ASSERT_TRUE(out.isFunc("Add", 2));
    // Call(vx::cstr(L, Sub(Sizeof(L), 1))) with L the StringLiteral of the piece's spelling.
    EXPECT_EQ(test::canonical(argsOf(out)[0]),
              R"(Call(vx::cstr(StringLiteral(["\x22q\x22"]) Sub(Sizeof(StringLiteral(["\x22q\x22"])) 1))))");
    EXPECT_EQ(textOf(argsOf(out)[1]), "\\${x}");
}

TEST(Interpolation, InterpolatedLiteralRefusals) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"u8\"a\" \"\\\\${x}\"", "1: interpolation requires ordinary character strings"},
        {"\"\\\\${x}\" L\"a\"", "1: interpolation requires ordinary character strings"},
        {"'${'", "1: interpolation requires ordinary character strings"},
        {"\"\\\\${x}\"_s", "1: literal suffixes cannot be applied to interpolation"},
        {"\"a\"\n\"\\\\${x}\"_s", "2: literal suffixes cannot be applied to interpolation"},
        {"\"a${}\"", "1: invalid string interpolation: 1: expected expression"},
        {"\"a\"\n\"b\n${\n}\"", "4: invalid string interpolation: 2: expected expression"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        KXParser parser;
        EXPECT_EQ(errorOf<CParseError>([&] { parser.parseExpr(cstr(c.text)); }), c.error);
        // The routine reports the literal as interpolated before it refuses it, which the parse
        // does not show.
        Lexer l(c.text);
        cvar out;
        bool interpolated = false;
        EXPECT_EQ(errorOf([&] { l.p.quotedLiteral(out, false, &interpolated); }), c.error);
        EXPECT_TRUE(interpolated);
    }
}

} // namespace
} // namespace vx
