// Blanks and comments (plain and node-keeping), line markers, newline terminators and indentation.
#include "kx/KXParserTestAccess.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

using test::errorOf;
using test::Lexer;

// The texts of the comment nodes in a body, each as "Comment:text" or "LineComment:text".
std::vector<std::string> comments(const cvar::cfunc& body) {
    // A Comment text is what stands between the delimiters, blanks included, and a LineComment
    // text is what follows the two slashes up to the newline.
    std::vector<std::string> out;
    for (const cvar& node : body.args) {
        const cvar::cfunc& f = node.asFunction();
        EXPECT_EQ(f.args.size(), 1u);
        out.push_back(f.name + ":" + static_cast<const cstr&>(f.args[0]));
        EXPECT_TRUE(node.isFunc("Comment", 1) || node.isFunc("LineComment", 1)) << f.name;
    }
    return out;
}

// Only the newlines count as lines: the text holds two, so the line goes from 1 to 3, and the
// carriage return passes as a blank.
TEST(Comments, SkipPassesBlanksNewlinesAndComments) {
    Lexer l(" \t\r\n\n  ");
    l.p.skip();
    EXPECT_TRUE(l.p.atEnd());
    EXPECT_EQ(l.line(), 3u);

    Lexer block("/* a\n b */ /**/x");
    block.p.skip();
    EXPECT_EQ(block.rest(), "x");
    EXPECT_EQ(block.line(), 2u);
    EXPECT_TRUE(block.tokens().empty());

    // The first comment fills bytes 0 to 5, the newline is byte 6 and two blanks follow, so the
    // second starts at 9. The newline is not part of the token length.
    Lexer line("// one\n  // two");
    line.p.skip();
    EXPECT_TRUE(line.p.atEnd());
    EXPECT_EQ(line.line(), 2u);
    ASSERT_EQ(line.tokens().size(), 2u);
    EXPECT_EQ(line.tokens()[0].kind(), 4);
    EXPECT_EQ(line.tokens()[0].start(), 0u);
    EXPECT_EQ(line.tokens()[0].length, 6);
    EXPECT_EQ(line.tokens()[1].start(), 9u);
    EXPECT_EQ(line.tokens()[1].length, 6);
}

// Form feed and vertical tab do not count as blanks here, and a slash opens a comment only with
// `/` or `*` right after it. The position stays at 2, just past the two leading spaces.
TEST(Comments, SkipStopsAtOtherBytes) {
    for (const char* text : {"\fx", "\vx", "/x", "x", "/ /"}) {
        Lexer l(std::string("  ") + text);
        l.p.skip();
        EXPECT_EQ(l.pos(), 2u) << text;
    }
}

// The error names the line where the text ran out, 2, not the line where the comment opened. A
// final `*` without its slash closes nothing.
TEST(Comments, UnterminatedBlockComment) {
    Lexer l("x /* never\n closed *");
    l.at(2);
    EXPECT_EQ(errorOf([&] { l.p.skip(); }), "2: unterminated block comment");
    EXPECT_TRUE(l.p.atEnd());
    Lexer n("/* never");
    // The node form fails before it appends anything, so the body holds no half-read comment.
    cvar::cfunc body("Block");
    int32_t marker = -1;
    EXPECT_EQ(errorOf([&] { n.p.skip(body, marker); }), "1: unterminated block comment");
    EXPECT_TRUE(body.args.empty());
}

// The limit covers the delimiters: 2 slashes and 65533 bytes make exactly 65535, and one byte more
// is refused. The block comment has 2 + 65532 + 2 = 65536 bytes; it is read in the node form,
// which records a token for it.
TEST(Comments, LongLineCommentHitsTheTokenLimit) {
    Lexer ok("//" + std::string(65533, 'c') + "\n");
    ok.p.skip();
    EXPECT_EQ(ok.tokens().back().length, 65535);
    Lexer l("//" + std::string(65534, 'c'));
    EXPECT_EQ(errorOf([&] { l.p.skip(); }), "1: token exceeds 65535 bytes");
    Lexer block("/*" + std::string(65532, 'c') + "*/");
    cvar::cfunc body("Block");
    int32_t marker = -1;
    EXPECT_EQ(errorOf([&] { block.p.skip(body, marker); }), "1: token exceeds 65535 bytes");
}

TEST(Comments, NodeFormKeepsBlockComments) {
    Lexer l("/* a\nb */ /**/x");
    cvar::cfunc body("Block");
    int32_t marker = -1;
    // The result 1 is the single blank between the two comments; neither the comments nor `x` add
    // to it.
    EXPECT_EQ(l.p.skip(body, marker), 1);
    EXPECT_EQ(l.rest(), "x");
    EXPECT_EQ(l.line(), 2u);
    EXPECT_EQ(comments(body), (std::vector<std::string>{"Comment: a\nb ", "Comment:"}));
    ASSERT_EQ(l.tokens().size(), 2u);
    EXPECT_EQ(l.tokens()[0].kind(), 4);
    EXPECT_EQ(l.tokens()[0].length, 9);
    EXPECT_EQ(l.tokens()[1].start(), 10u);
    EXPECT_EQ(l.tokens()[1].length, 4);
    EXPECT_EQ(marker, -1);
}

// The four blanks before the comment do not show in the result, because the newline that ends the
// comment starts the count again at 0. The token starts at the slashes, byte 4.
TEST(Comments, NodeFormKeepsLineCommentsAloneOnTheirLine) {
    Lexer l("    // note\nx");
    cvar::cfunc body("Block");
    int32_t marker = -1;
    EXPECT_EQ(l.p.skip(body, marker), 0);
    EXPECT_EQ(l.rest(), "x");
    EXPECT_EQ(comments(body), (std::vector<std::string>{"LineComment: note"}));
    ASSERT_EQ(l.tokens().size(), 1u);
    EXPECT_EQ(l.tokens()[0].start(), 4u);
    EXPECT_EQ(l.tokens()[0].length, 7);

    // Only the newline ends a line comment, so with CRLF endings the carriage return stays in the
    // node's text.
    Lexer cr("//a\r\n  y");
    cvar::cfunc b("Block");
    EXPECT_EQ(cr.p.skip(b, marker), 2);
    EXPECT_EQ(comments(b), (std::vector<std::string>{"LineComment:a\r"}));
}

TEST(Comments, NodeFormDropsCommentsAfterCode) {
    Lexer l("x; // trailing\n  y");
    // Starting at 2 leaves `x;` before the comment on the same line, which is what makes it a
    // trailing one. It gives neither node nor token, so the token added by hand remains the only
    // one.
    l.at(2);
    l.p.token(1, 0); // a token of the code before
    cvar::cfunc body("Block");
    int32_t marker = 0;
    EXPECT_EQ(l.p.skip(body, marker), 2);
    EXPECT_EQ(l.rest(), "y");
    EXPECT_TRUE(body.args.empty());
    ASSERT_EQ(l.tokens().size(), 1u);
    EXPECT_EQ(l.tokens()[0].kind(), 1);
    EXPECT_EQ(marker, 0);
}

// A marker is taken only while the value passed in is 0 and the comment has exactly one space
// before its digits. It then replaces the 0 and leaves no node or token. With -1 or a number
// already set, the same comment is kept as a node. Text after the digits is ignored: `// 7 and
// more` gives 7.
TEST(Comments, LineMarkers) {
    struct Case {
        const char* text;
        int32_t marker;
        int32_t after;
        const char* node; // null: no node
    } cases[] = {
        {"// 120\nx", 0, 120, nullptr},
        {"// 120\nx", -1, -1, "LineComment: 120"},
        {"// 120\nx", 7, 7, "LineComment: 120"},
        {"//120\nx", 0, 0, "LineComment:120"},
        {"//  120\nx", 0, 0, "LineComment:  120"},
        {"// 2147483647\nx", 0, 2147483647, nullptr},
        {"// 7 and more\nx", 0, 7, nullptr},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        cvar::cfunc body("Block");
        int32_t marker = c.marker;
        l.p.skip(body, marker);
        EXPECT_EQ(marker, c.after) << c.text;
        EXPECT_EQ(l.rest(), "x") << c.text;
        EXPECT_EQ(comments(body), c.node ? std::vector<std::string>{c.node} : std::vector<std::string>{})
            << c.text;
        EXPECT_EQ(l.tokens().size(), c.node ? 1u : 0u) << c.text;
    }
}

TEST(Comments, LineMarkerOutOfRange) {
    Lexer l("// 99999999999\nx");
    cvar::cfunc body("Block");
    int32_t marker = 0;
    // The parse error handler stands first, so that a positioned error would be told apart from
    // the plain conversion error expected here.
    try {
        l.p.skip(body, marker);
        FAIL();
    } catch (const CParseError&) {
        FAIL() << "a plain error, not a parse error";
    } catch (const CError& e) {
        EXPECT_EQ(e.message(), "invalid conversion: 99999999999");
    }
    // Leading zeros do not switch to octal, which would give 34.
    EXPECT_EQ(KXParserTestAccess::lineMarkerValue("0042"), 42);
}

TEST(Comments, NodeFormCountsTheBlanksAfterTheLastNewline) {
    // A tab counts as one, like a space: after the second newline come one tab and one space,
    // hence 2.
    Lexer l("  \n   /* c */ \n\t x");
    cvar::cfunc body("Block");
    int32_t marker = -1;
    EXPECT_EQ(l.p.skip(body, marker), 2);
    EXPECT_EQ(l.line(), 3u);
    // Two blanks before the comment and two after it add up to 4.
    Lexer mid(" \n  /* c */  x");
    cvar::cfunc b("Block");
    EXPECT_EQ(mid.p.skip(b, marker), 4); // comments neither count nor reset
}

// A semicolon or a newline ends a statement and is consumed with the blanks before it. On failure
// the blanks stay consumed but the byte after them does not. The end of the text is not a
// terminator, and a form feed stops the search at once, even with a semicolon behind it.
TEST(Comments, MaybeTerm) {
    struct Case {
        const char* text;
        bool result;
        uint64_t pos;
        uint64_t line;
    } cases[] = {
        {"   ;", true, 4, 1}, {"  x", false, 2, 1}, {"\t\n", true, 2, 2},
        {"", false, 0, 1},    {"  ", false, 2, 1},  {"\f;", false, 0, 1},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        EXPECT_EQ(l.p.maybeTerm(), c.result) << c.text;
        EXPECT_EQ(l.pos(), c.pos) << c.text;
        EXPECT_EQ(l.line(), c.line) << c.text;
        EXPECT_TRUE(l.tokens().empty());
    }
}

// The parser moves past one newline and reports the spaces after it without consuming them: ` \n
// x` gives 4 at position 2. With no newline the blanks are consumed and the result is 0. A tab
// ends the count, and a second newline is left in place, so `\n\n  x` gives 0.
TEST(Comments, Indent) {
    struct Case {
        const char* text;
        uint64_t result;
        uint64_t pos;
        uint64_t line;
    } cases[] = {
        {" \n    x", 4, 2, 2}, {" \n\tx", 0, 2, 2}, {"  x", 0, 2, 1},
        {"\n  ", 2, 1, 2},     {"", 0, 0, 1},       {"\n\n  x", 0, 1, 2},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        EXPECT_EQ(l.p.indent(), c.result) << c.text;
        EXPECT_EQ(l.pos(), c.pos) << c.text;
        EXPECT_EQ(l.line(), c.line) << c.text;
    }
}

// This one only looks ahead, so position and line never move. Unlike `indent()`, it passes over
// empty lines and counts the spaces after the last newline, or from the start when there is none.
TEST(Comments, GetIndent) {
    struct Case {
        const char* text;
        uint64_t result;
    } cases[] = {
        {"\n\n  y", 2}, {"\n", 0}, {"   ", 3}, {"", 0}, {"  \n  ", 2}, {"\t x", 0}, {"x", 0},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        EXPECT_EQ(l.p.getIndent(), c.result) << c.text;
        EXPECT_EQ(l.pos(), 0u);
        EXPECT_EQ(l.line(), 1u);
    }
    Lexer l("ab\n   c");
    // The argument is the offset to start from; 2 is the newline after `ab`.
    EXPECT_EQ(l.p.getIndent(2), 3u);
}

// A label must follow at least one blank and begin with an ASCII letter, so a digit, a UTF-8
// letter or `endFoo` gives -1. Otherwise the result is the offset of the line's end, with anything
// after the label included: 9 is the newline after ` Foo // c`.
TEST(Comments, HandleEnd) {
    struct Case {
        const char* text; // the bytes after the word end
        int64_t result;   // an offset within those bytes, or -1
    } cases[] = {
        {" Foo // c\nx", 9},
        {" Foo", 4},
        {"   label x\n", 10},
        {"\n", -1},
        {"  \n", -1},
        {" 1", -1},
        {"", -1},
        {" ", -1},
        {"Foo", -1},
        {" \xC3\xA9", -1},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("end") + c.text;
        Lexer l(text);
        // The argument 3 is the offset just past `end`, and results count from the start of the
        // whole text, hence the added 3.
        EXPECT_EQ(l.p.handleEnd(3), c.result < 0 ? -1 : c.result + 3) << c.text;
        EXPECT_EQ(l.pos(), 0u);
    }
}

} // namespace
} // namespace vx
