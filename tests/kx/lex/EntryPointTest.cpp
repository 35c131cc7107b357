// The public parsers and the entry modes: texts and files, limits, per-parse settings, line
// remapping, the text normaliser and the debug line.
#include "kx/KXParserTestAccess.h"

#include <vx/KXParser.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace vx {
namespace {

using test::errorOf;
using Access = KXParserTestAccess;

// The message and line of the CParseError that `f` throws.
template <class F> std::pair<std::string, int32_t> parseErrorOf(F&& f) {
    // A plain error comes back with a prefix and line -1, so one comparison checks the message,
    // the line and the kind of error. The parse error handler must stay first, or a more general
    // handler could take its place.
    try {
        f();
    } catch (const CParseError& e) {
        return {e.message(), e.line()};
    } catch (const CError& e) {
        return {"<not a parse error> " + e.message(), -1};
    }
    return {"<no error>", -1};
}
using Positioned = std::pair<std::string, int32_t>;

TEST(EntryPoint, KvonTextWithoutAValue) {
    for (bool extended : {false, true}) {
        KVONParser p;
        EXPECT_EQ(parseErrorOf([&] { p.parse("", extended); }), Positioned("1: expected KVON value", 1));
        EXPECT_EQ(parseErrorOf([&] { p.parse(cstr("\xEF\xBB\xBF"), extended); }),
                  Positioned("1: expected KVON value", 1));
        EXPECT_EQ(parseErrorOf([&] { p.parse(" \t// c\n\r\n/* d */ ", extended); }),
                  Positioned("3: expected KVON value", 3));
    }
}

TEST(EntryPoint, ExpressionTextWithoutAnExpression) {
    KXParser p;
    EXPECT_EQ(parseErrorOf([&] { p.parseExpr(""); }), Positioned("1: expected expression", 1));
    // The block comment fills bytes 1 to 8 and leaves no token; the line comment starts at byte 10
    // after one blank.
    EXPECT_EQ(parseErrorOf([&] { p.parseExpr(" /* a\n */ // b\n"); }),
              Positioned("3: expected expression", 3));
    // The tokens of a failed parse stay: the line comment's.
    ASSERT_EQ(p.tokens().size(), 1u);
    EXPECT_EQ(p.tokens()[0].kind(), 4);
    EXPECT_EQ(p.tokens()[0].start(), 10u);
    EXPECT_EQ(p.tokens()[0].length, 4);
}

TEST(EntryPoint, NullInputClearsTheLastParse) {
    KXParser p;
    // This first failure leaves a token behind, so the check after the null input shows that the
    // tokens are cleared before the pointer is refused.
    EXPECT_EQ(errorOf([&] { p.parseExpr("// c"); }), "1: expected expression");
    ASSERT_FALSE(p.tokens().empty());
    EXPECT_EQ(parseErrorOf([&] { p.parse(static_cast<const char*>(nullptr)); }),
              Positioned("null parser input", 1));
    EXPECT_TRUE(p.tokens().empty());

    KVONParser k;
    EXPECT_EQ(parseErrorOf([&] { k.parse(static_cast<const char*>(nullptr), false); }),
              Positioned("null parser input", 1));
    EXPECT_TRUE(k.tokens().empty());
}

// At exactly 16777215 bytes the text is still parsed, and fails only because it holds no value.
// One more byte is refused by size, in the same words for each of the three parse calls.
TEST(EntryPoint, SourceSizeLimit) {
    std::string text(16777215, ' ');
    KVONParser k;
    EXPECT_EQ(errorOf([&] { k.parse(text, false); }), "1: expected KVON value");
    text.push_back(' ');
    EXPECT_EQ(parseErrorOf([&] { k.parse(text, false); }), Positioned("1: source exceeds 16777215 bytes", 1));
    KXParser p;
    EXPECT_EQ(errorOf([&] { p.parse(text); }), "1: source exceeds 16777215 bytes");
    EXPECT_EQ(errorOf([&] { p.parseExpr(text); }), "1: source exceeds 16777215 bytes");
}

TEST(EntryPoint, EmbeddedNulInSource) {
    const cstr text("\n\nx\0y", 5);
    KXParser p;
    EXPECT_EQ(parseErrorOf([&] { p.parse(text); }), Positioned("1: embedded null character in source", 1));
    KVONParser k;
    EXPECT_EQ(errorOf([&] { k.parse(text, true); }), "1: embedded null character in source");
}

// The third argument is the source name: when empty, the message starts with the line alone,
// otherwise with `frag:1:`. Text of length 0 gets the same complaint as text that starts with
// another byte.
TEST(EntryPoint, FragmentModesOpenWithAParenthesis) {
    KXParser_ p;
    const std::string text = "x";
    EXPECT_EQ(errorOf([&] { p.parseBuffer<16>(text.data(), text.size(), cstr()); }), "1: expected: (");
    EXPECT_EQ(errorOf([&] { p.parseBuffer<32>(text.data(), text.size(), cstr()); }), "1: expected: (");
    EXPECT_EQ(errorOf([&] { p.parseBuffer<64>(text.data(), text.size(), "frag"); }), "frag:1: expected: (");
    EXPECT_EQ(errorOf([&] { p.parseBuffer<64>(text.data(), 0, cstr()); }), "1: expected: (");
}

// The 7s are values no mode sets, so a setting that an entry failed to write would show. Modes 1
// and 3 turn `kvonMode` on, only 3 adds `extendedKvon`, and 16, 32 and 64 turn `quiet` on.
TEST(EntryPoint, PerParseSettingsByMode) {
    struct Case {
        uint8_t mode;
        uint8_t quiet;
        uint8_t kvon;
        uint8_t extended;
    } cases[] = {{1, 0, 1, 0}, {3, 0, 1, 1}, {4, 0, 0, 0}, {16, 1, 0, 0}, {32, 1, 0, 0}, {64, 1, 0, 0}};
    const std::string empty;
    for (const Case& c : cases) {
        KXParser_ p;
        p.quiet = 7;
        p.kvonMode = 7;
        p.extendedKvon = 7;
        p.templateDepth = 7;
        p.templateFlag = 7;
        p.declarationWords[0] = p.declarationWords[1] = 7;
        p.lineMode = 1;
        p.fileId = 5;
        p.lineComments = true;
        p.conditionals.push_back({});
        // The mode is a template argument, so a value from the table has to be turned into a
        // constant through this switch.
        auto run = [&] {
            switch (c.mode) {
            case 1: return p.parseBuffer<1>(empty.data(), 0, cstr());
            case 3: return p.parseBuffer<3>(empty.data(), 0, cstr());
            case 4: return p.parseBuffer<4>(empty.data(), 0, cstr());
            case 16: return p.parseBuffer<16>(empty.data(), 0, cstr());
            case 32: return p.parseBuffer<32>(empty.data(), 0, cstr());
            default: return p.parseBuffer<64>(empty.data(), 0, cstr());
            }
        };
        // Every mode fails on empty text. The settings are read after the failure, so an entry
        // must leave them as it set them and not put the old values back.
        EXPECT_NE(errorOf(run), "<no error>");
        EXPECT_EQ(p.quiet, c.quiet) << int(c.mode);
        EXPECT_EQ(p.kvonMode, c.kvon) << int(c.mode);
        EXPECT_EQ(p.extendedKvon, c.extended) << int(c.mode);
        EXPECT_EQ(p.templateDepth, 0u);
        EXPECT_EQ(p.templateFlag, 0);
        EXPECT_EQ(p.declarationWords[0], 0u);
        EXPECT_EQ(p.declarationWords[1], 0u);
        EXPECT_TRUE(p.conditionals.empty());
        // Not touched by an entry.
        EXPECT_EQ(p.lineMode, 1);
        EXPECT_EQ(p.fileId, 5);
        EXPECT_TRUE(p.lineComments);
    }
}

// `tool_` is a static pointer, shared by whatever runs next. A parse that throws must put the
// previous context back, just as one that returns would.
TEST(EntryPoint, ToolContextIsCurrentOnlyDuringTheParse) {
    KXTool outer;
    KXTool::tool_ = &outer;
    KVONParser k;
    EXPECT_NE(errorOf([&] { k.parse("", false); }), "<no error>");
    EXPECT_EQ(KXTool::tool_, &outer);
    // `outer` is a local variable, so the static pointer must not keep its address past the end of
    // the test.
    KXTool::tool_ = nullptr;
    KXParser_ p;
    EXPECT_EQ(p.tool.flags, 1);
    EXPECT_EQ(KXTool::Bits::PostConst, 16);
}

// One state is still active and another has been popped when the parse starts. The failure must
// leave nothing in the active list or in any of the 11 free lists.
TEST(EntryPoint, FailedParseReleasesStates) {
    KXParser_ p;
    p.push<1>();
    p.push<7>();
    p.pop();
    const std::string text = " ";
    EXPECT_NE(errorOf([&] { p.parseBuffer<1>(text.data(), text.size(), cstr()); }), "<no error>");
    EXPECT_TRUE(Access::active(p).empty());
    for (unsigned k = 0; k < 11; ++k)
        EXPECT_TRUE(Access::freeList(p, k).empty());
}

TEST(EntryPoint, TranslationUnitEnd) {
    KXParser_ p;
    const std::string trailing = "x; // c\n  y";
    Access::install(p, trailing);
    p.conditionals.push_back({1, 0, 0});
    EXPECT_EQ(errorOf([&] { Access::finishTranslationUnit(p); }), "1: unterminated preprocessor conditional");
    p.conditionals.clear();
    p.seek(2);
    EXPECT_EQ(errorOf([&] { Access::finishTranslationUnit(p); }),
              "2: unexpected text after top-level declarations");
    const std::string clean = " /* a */\n// b";
    Access::install(p, clean);
    EXPECT_EQ(errorOf([&] { Access::finishTranslationUnit(p); }), "<no error>");
}

class EntryPointFiles : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test gets its own `TempDir`.
    test::TempDir dir;
};

// Without any text there is no line to report, so a file that cannot be opened gives a plain
// error, which the helper shows as -1. A path with a NUL inside is refused with its own message
// instead of being cut at the NUL.
TEST_F(EntryPointFiles, MissingFileIsNotAParseError) {
    const std::string path = dir.file("missing.kvon");
    KVONParser k;
    EXPECT_EQ(parseErrorOf([&] { k.parseFile(path, false); }),
              Positioned("<not a parse error> failed to open input file: " + path, -1));
    KXParser p;
    EXPECT_EQ(parseErrorOf([&] { p.parseFile(path); }),
              Positioned("<not a parse error> failed to open input file: " + path, -1));
    EXPECT_EQ(parseErrorOf([&] { p.parseFile(cstr("a\0b", 3)); }),
              Positioned("<not a parse error> embedded null character in file path", -1));
}

TEST_F(EntryPointFiles, ErrorsNameTheFile) {
    const std::string path = dir.file("config.kvon");
    test::writeFile(path, "\xEF\xBB\xBF  // only a comment\n\n");
    KVONParser k;
    EXPECT_EQ(parseErrorOf([&] { k.parseFile(path, true); }),
              Positioned(path + ":3: expected KVON value", 3));
    ASSERT_EQ(k.tokens().size(), 1u);
    // Token offsets count the byte order mark: 3 bytes for it and 2 blanks put the comment at 5.
    EXPECT_EQ(k.tokens()[0].start(), 5u);

    const std::string source = dir.file("unit.kx");
    // The explicit size 2 keeps the NUL, which a plain literal would lose.
    test::writeFile(source, cstr("a\0", 2));
    KXParser p;
    EXPECT_EQ(errorOf([&] { p.parseFile(source); }), source + ":1: embedded null character in source");
}

// `resize_file` fills the new bytes with zeros, so both sizes hold NULs. At 16777216 the size
// message comes out, which shows that the size is checked before the content.
TEST_F(EntryPointFiles, FileSizeLimit) {
    const std::string path = dir.file("big.kx");
    test::writeFile(path, "");
    std::filesystem::resize_file(path, 16777216);
    KXParser p;
    EXPECT_EQ(parseErrorOf([&] { p.parseFile(path); }),
              Positioned(path + ":1: source exceeds 16777215 bytes", 1));
    // One byte less is read (and then refused for its zero bytes).
    std::filesystem::resize_file(path, 16777215);
    EXPECT_EQ(errorOf([&] { p.parseFile(path); }), path + ":1: embedded null character in source");
}

// The parser's source pointer, position and size must be reset even when the parse throws, or they
// would refer to a buffer that is gone. The source name stays.
TEST_F(EntryPointFiles, TheFileBufferIsNotKept) {
    const std::string path = dir.file("x.kvon");
    test::writeFile(path, "\n ");
    KXParser_ p;
    EXPECT_EQ(errorOf([&] { p.parseFile<1>(path); }), path + ":2: expected KVON value");
    EXPECT_EQ(p.source(), nullptr);
    EXPECT_EQ(p.position(), 0u);
    EXPECT_EQ(p.textSize(), 0u);
    EXPECT_EQ(p.sourceName(), path);
}

// The value is stamped before it goes into a container; elements of a set are const and could not
// be given a line through the set afterwards.
cvar stamped(cvar v, uint32_t line) {
    v.line_ = line;
    return v;
}

TEST(EntryPoint, RemapLines) {
    cvar target = stamped(cvar("target"), 2);
    cvar::set_t members;
    members.insert(stamped(cvar("member"), 1));
    cvar::map_t entries;
    entries["k"] = stamped(cvar("beyond"), 4);
    cvar tree(cvar::cfunc("F", stamped(cvar("a"), 2),
                          cvar::vector_t{stamped(cvar("b"), 3), cvar("unstamped"), cvar::reference(target)},
                          std::move(entries), std::move(members)));
    tree.line_ = 1;
    KXParser_ p;
    p.fileId = 7;
    p.remapLines_(tree, CVector<uint32_t>{10, 20, 30});

    EXPECT_EQ(tree.line_, 10u);
    EXPECT_EQ(tree.fileId_, 7);
    const cvar::vector_t& args = tree.asFunction().args;
    EXPECT_EQ(args[0].line_, 20u);
    EXPECT_EQ(args[0].fileId_, 7);
    const cvar::vector_t& list = args[1].asVector();
    EXPECT_EQ(list[0].line_, 30u);
    EXPECT_EQ(list[1].line_, 0u);
    EXPECT_EQ(list[1].fileId_, 0);
    EXPECT_EQ(list[2].line_, 0u); // the reference itself is not a node
    EXPECT_EQ(target.line_, 20u);
    EXPECT_EQ(target.fileId_, 7);
    EXPECT_EQ(args[2].asMap().at("k").line_, 4u);
    EXPECT_EQ(args[2].asMap().at("k").fileId_, 0);
    ASSERT_EQ(args[3].asSet().size(), 1u);
    EXPECT_EQ(args[3].asSet().begin()->line_, 10u);
    EXPECT_EQ(args[3].asSet().begin()->fileId_, 7);
}

// With `lineComments` on, the call returns the tree as it was: neither the lines nor the file ids
// change, though the table covers both lines.
TEST(EntryPoint, RemapLinesChangesNothingWithLineComments) {
    cvar tree(cvar::cfunc("F", stamped(cvar("a"), 2)));
    tree.line_ = 1;
    KXParser_ p;
    p.fileId = 7;
    p.lineComments = true;
    p.remapLines_(tree, CVector<uint32_t>{10, 20});
    EXPECT_EQ(tree.line_, 1u);
    EXPECT_EQ(tree.fileId_, 0);
    EXPECT_EQ(tree.asFunction().args[0].line_, 2u);
}

// Runs of blanks shrink to one, and a blank is added after an operator but not before it: `x==y`
// becomes `x== y`. `->`, `::` and `++` stay tight, as does `*` between two names, while ` *p`
// after a name becomes ` * p`. Underscores and UTF-8 bytes count as parts of words. Inside quotes,
// `\n` turns into a newline and other escapes lose their backslash; an unclosed quote is passed
// through.
TEST(EntryPoint, Format) {
    struct Case {
        const char* text;
        const char* formatted;
    } cases[] = {
        {"a   b", "a b"},
        {"x=y", "x= y"},
        {"x==y", "x== y"},
        {"a->b", "a->b"},
        {"a::b", "a::b"},
        {"a:b", "a: b"},
        {"f(x)[i].m", "f(x)[i].m"},
        {"!x ~y {z}", "!x ~y {z}"},
        {"a,b;c", "a, b; c"},
        {"a+b a++b", "a+ b a++b"},
        {"a*b *p &r -n", "a*b * p & r - n"},
        {"*p", "*p"},
        {"&r", "&r"},
        {"+x", "+ x"},
        {":x", ": x"},
        {">x", "> x"},
        {"a>b", "a> b"},
        {"my_var=1", "my_var= 1"},
        {"_x=_y", "_x= _y"},
        {"x=\xC3\xA9", "x= \xC3\xA9"},
        {"\"a\\nb\\\"c\\q\\\\\" x", "\"a\nb\"cq\\\" x"},
        {"\"open", "\"open"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KXParser::format(c.text), c.formatted) << c.text;
}

TEST(EntryPoint, DebugLine) {
    KXParser_ p;
    // The text has 152 bytes. From position 1 the output shows `b` and 99 `z`, so it is cut at 100
    // bytes and not at the end of the text.
    const std::string text = "ab" + std::string(150, 'z');
    Access::install(p, text);
    p.seek(1);
    testing::internal::CaptureStdout();
    p.debug();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string tail = ": void vx::KXParser_::debug(): ahead(100) = b" + std::string(99, 'z') + "\n";
    // This must be an assertion that stops the test: with shorter output the unsigned subtraction
    // below would wrap and `substr` would throw.
    ASSERT_GT(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // The line starts with a source file and line number that shift with edits, so only the file
    // name is looked for and the fixed tail is compared in full.
    EXPECT_NE(out.find("EntryPoints.cpp:"), std::string::npos);
    EXPECT_EQ(p.position(), 1u);
}

} // namespace
} // namespace vx
