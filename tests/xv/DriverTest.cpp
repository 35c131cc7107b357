// The driver: the root node, the size limit, files, the expression entry, settings, tokens and
// positioned errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "XVTrees.h"
#include "support/TempDir.h"

namespace vx::test {
namespace {

// Reads the name from the module node, which must be the first argument of the root block. The
// expectation does not stop the test, but at() throws if an argument is missing.
std::string moduleSymbol(const cvar& root) {
    const cvar& header = root.asFunction().args.at(0);
    EXPECT_TRUE(header.isFunc("PrivateModule", 1) || header.isFunc("Module", 1));
    return std::string(header.asFunction().args.at(0).deref().sym_->name);
}

TEST(DriverTest, EmptyTextGivesBlockWithPrivateModule) {
    XVParser parser;
    const cvar root = parser.parse("");
    ASSERT_TRUE(root.isFunc("Block", 1));
    EXPECT_TRUE(root.asFunction().args[0].isFunc("PrivateModule", 1));
    // Text that does not come from a file has a module with an empty name; parseFile() takes the
    // name from the file.
    EXPECT_EQ(moduleSymbol(root), "");
    EXPECT_TRUE(hashesValid(root));
}

TEST(DriverTest, SizeLimit) {
    XVParser parser;
    // The largest accepted size and the first refused one. Line ends alone produce no statements,
    // so the root still has just its module node.
    const cstr largest(16777215, '\n');
    EXPECT_TRUE(parser.parse(largest).isFunc("Block", 1));
    const cstr tooLarge(16777216, '\n');
    EXPECT_EQ(errorOf<CParseError>([&] { parser.parse(tooLarge); }), "1: source exceeds 16777215 bytes");
}

TEST(DriverTest, RefusedInputs) {
    XVParser parser;
    // The cast gives the null pointer the type of a C string. There is no text to point into, so
    // the message has no line.
    EXPECT_EQ(errorOf<CParseError>([&] { parser.parse(static_cast<const char*>(nullptr)); }),
              "null parser input");
    EXPECT_EQ(errorOf<CParseError>([&] { parser.parse(cstr("x := 1\n\0", 8)); }),
              "1: embedded null character in source");
    // Two lines make two statements where exactly one expression is expected; this error has no
    // line either.
    EXPECT_EQ(errorOf<CParseError>([&] { parser.parseExpr("a\nb"); }), "expected one expression");
    EXPECT_EQ(errorOf([&] { parser.parseFile(cstr("a\0b", 3)); }), "embedded null character in file path");
    EXPECT_EQ(errorOf([&] { parser.parseFile("/nonexistent/dir/x.xv"); }),
              "failed to open input file: /nonexistent/dir/x.xv");
}

TEST(DriverTest, FilesNameTheirModuleAndPrefixTheirErrors) {
    TempDir dir;
    const std::string path = dir.file("shapes.xv");
    writeFile(path, "x := 1\n");
    XVParser parser;
    const cvar root = parser.parseFile(path);
    EXPECT_EQ(moduleSymbol(root), "shapes");
    // The module node and the one statement, which is therefore at index 1.
    ASSERT_EQ(root.asFunction().args.size(), 2u);
    EXPECT_EQ(canonical(root.asFunction().args[1]), "VarSet(x 1)");

    // The same faulty text is parsed from the file and from memory: the line and the message
    // agree, and only the file adds its path in front.
    writeFile(path, "x := 1\ny := a-b\n");
    EXPECT_EQ(errorOf<CParseError>([&] { parser.parseFile(path); }), path + ":2: parse error");
    EXPECT_EQ(errorOf<CParseError>([&] { parser.parse("x := 1\ny := a-b\n"); }), "2: parse error");

    EXPECT_EQ(errorOf([&] { parser.parseFile(dir.path().string()); }),
              "input file is not a regular file: " + dir.path().string());

    const std::string big = dir.file("big.xv");
    writeFile(big, "");
    // Grows the empty file to one byte above the limit without writing that data here. The added
    // bytes read as zeros, yet the error is about the size, so that check comes before the one for
    // embedded nulls.
    std::filesystem::resize_file(big, 16777216);
    EXPECT_EQ(errorOf<CParseError>([&] { parser.parseFile(big); }),
              big + ":1: source exceeds 16777215 bytes");
    // The parser is usable again after every failure.
    EXPECT_EQ(exprTree("a - b"), "a - b");
    EXPECT_EQ(kvonText(parser.parseExpr("f(1, 2)")), "Call(f(1 2))");
}

// An expected entry reads kind@offset+length. parseExpr() puts seven characters before the
// expression, so its own text starts at offset 7: "f" is 11@7+1 and the argument "a" is 0@9+1. The
// parentheses between them are not recorded, but the comment at the end is.
TEST(DriverTest, TokensOfTheLastParse) {
    XVParser parser;
    parser.parseExpr("f(a) + 0x1F + \"s\" // c");
    // "x__ := " comes first: the name and ":=".
    EXPECT_EQ(tokensOf(parser.tokens()), "0@0+3 1@4+2 11@7+1 0@9+1 1@12+1 9@14+4 1@19+1 2@21+3 4@25+4");
    // A failing parse keeps what it recorded up to the failure.
    EXPECT_THROW(parser.parseExpr("a-b"), CParseError);
    // The list starts anew with each parse. Of "a-b" only the "a" at offset 7 was recorded before
    // the error.
    EXPECT_EQ(tokensOf(parser.tokens()), "0@0+3 1@4+2 0@7+1");
    // Brackets, the ":" of a map, "$" and the "#" after an arity leave no token. In "$3" the digit
    // is therefore recorded alone, at 7 + 1 = 8. The key in "{a: 1}" has kind 2, the same as a
    // quoted string.
    const struct {
        const char* source;
        const char* tokens;
    } rows[] = {
        {"true", "0@0+3 1@4+2 8@7+4"},
        {"{a: 1}", "0@0+3 1@4+2 2@8+1 9@11+1"},
        {"$3", "0@0+3 1@4+2 9@8+1"},
        {"(x) for i r", "0@0+3 1@4+2 0@8+1 8@11+3 0@15+1 0@17+1"},
        {"\"m\"2#", "0@0+3 1@4+2 2@7+3 9@10+1"},
    };
    for (const auto& row : rows) {
        parser.parseExpr(row.source);
        EXPECT_EQ(tokensOf(parser.tokens()), row.tokens) << row.source;
    }
}

TEST(DriverTest, NodesCarryFileIdAndLine) {
    XVParser parser;
    // Set before parsing, because the nodes receive the id while they are built.
    parser.setFileId(7);
    const cvar sum = parser.parseExpr("(a\n+ b)");
    ASSERT_TRUE(sum.isFunc("Add", 2));
    EXPECT_EQ(sum.fileId_, 7);
    EXPECT_EQ(sum.line_, 2u);
    EXPECT_EQ(sum.asFunction().args[0].line_, 1u);
    // The piece of an interpolation carries the line of its "$", its inner nodes their own lines.
    const cvar text = parser.parseExpr("\"a\n${b +\nc}\"");
    ASSERT_TRUE(text.isFunc("Add", 2));
    // The string becomes a sum of its literal part and the interpolated piece, so the piece is the
    // second argument.
    const cvar& piece = text.asFunction().args[1];
    ASSERT_TRUE(piece.isFunc("Call", 1));
    EXPECT_EQ(piece.line_, 2u);
    EXPECT_EQ(piece.fileId_, 7);
    // Two steps down: the call's first argument is itself a function node, and the expression from
    // the braces is the first argument of that one.
    const cvar& inner = piece.asFunction().args[0].asFunction().args[0];
    EXPECT_EQ(inner.line_, 2u);
    EXPECT_EQ(inner.asFunction().args[1].line_, 3u);
    EXPECT_EQ(inner.fileId_, 7);
}

TEST(DriverTest, CommentsKeptOnRequest) {
    XVParser parser;
    // By default all three comments are dropped and only the statements remain.
    EXPECT_EQ(canonical(parser.parse("# one\nx := 1 // two\n/* three */ y := 2\n")),
              "Block(PrivateModule() VarSet(x 1) VarSet(y 2))");
    // Comments on lines of their own and the one in front of a statement are now kept, with their
    // inner spaces. The comment "two", behind a statement on the same line, is still left out.
    parser.discardComments(false);
    EXPECT_EQ(
        canonical(parser.parse("# one\nx := 1 // two\n  // four\n/* three */ y := 2\n")),
        "Block(PrivateModule() LineComment(\" one\") VarSet(x 1) LineComment(\" four\") Comment(\" three \") "
        "VarSet(y 2))");
}

TEST(DriverTest, InterpolationErrorsReportTheOuterLine) {
    XVParser parser;
    // The message holds two lines: the outer one is where the "$" stands, here 3, and the inner
    // one counts from the start of the interpolation's own text.
    EXPECT_EQ(errorOf<CParseError>([&] { parser.parse("x := 1\ny := \"a\n${b-c}\"\n"); }),
              "3: invalid string interpolation: 1: parse error");
    TempDir dir;
    const std::string path = dir.file("m.xv");
    writeFile(path, "y := \"${(a}\"\n");
    EXPECT_EQ(errorOf<CParseError>([&] { parser.parseFile(path); }),
              path + ":1: invalid string interpolation: 2: unexpected EOF");
}

TEST(DriverTest, Format) {
    struct Row {
        const char* text;
        const char* formatted;
    };
    // The formatter also accepts text that would not parse, such as an unclosed string. "a+b" gets
    // a space after the operator but none before it, and a run of spaces shrinks to one. Escapes
    // inside strings come out as the characters they stand for, and a line end is followed by a
    // space. Letters beyond ASCII stay part of their name.
    const Row rows[] = {
        {"a+b", "a+ b"},
        {"a  +  b", "a + b"},
        {"-a", "-a"},
        {"(-a)", "(-a)"},
        {"x - y", "x - y"},
        {"a->b", "a->b"},
        {"a++b", "a++b"},
        {"a::b", "a::b"},
        {"f(x,y)", "f(x, y)"},
        {"a.b", "a.b"},
        {"!a", "!a"},
        {"\"a\\tb\"", "\"a\tb\""},
        {"\"q\\\"x\"", "\"q\"x\""},
        {"a\\tb", "a\\ tb"},
        {"\"abc", "\"abc"},
        {"a\nb", "a\n b"},
        {"x_y", "x_y"},
        {"x=\xC3\xA9t\xC3\xA9_2", "x= \xC3\xA9t\xC3\xA9_2"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(XVParser::format(row.text), row.formatted) << row.text;
}

} // namespace
} // namespace vx::test
