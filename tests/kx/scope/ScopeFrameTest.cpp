// The frame of the scope loop entered directly: the nesting limit, indented bodies and their line
// starts, the pending prefix handed in by a caller, and the state restored on every way out.
#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"

#include <gtest/gtest.h>

#include <string>

namespace vx {
namespace {

using test::errorOf;
using test::Lexer;
using test::treeText;

std::string nestedNamespaces(size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "namespace a {\n";
    for (size_t i = 0; i < depth; ++i)
        text += "}\n";
    return text;
}

// The translation unit's loop is one of the 256: 255 namespaces nest inside it, the next one fails.
TEST(ScopeFrameTest, NestingLimit) {
    static_assert(cMaxScopeDepth == 256);
    KXParser parser;
    EXPECT_NO_THROW(parser.parse(cstr(nestedNamespaces(cMaxScopeDepth - 1))));
    EXPECT_EQ(errorOf([&] { parser.parse(cstr(nestedNamespaces(cMaxScopeDepth))); }),
              std::to_string(cMaxScopeDepth) + ": scope nesting limit exceeded");
    // The parser is usable again, from a scope depth of 0.
    EXPECT_NO_THROW(parser.parse(cstr(nestedNamespaces(cMaxScopeDepth - 1))));
}

TEST(ScopeFrameTest, DepthAndIndentedFlagRestoredAfterAnError) {
    Lexer l("namespace a { namespace b { break; } }");
    l.p.lineMode = 1;
    EXPECT_EQ(errorOf([&] { l.p.scope<KXParser_::NamespaceScope>(); }),
              "1: construct not allowed outside of function");
    EXPECT_EQ(l.p.scopeDepth, 0u);
    EXPECT_EQ(l.p.lineMode, 1);
}

cvar::cfunc indentedBody(Lexer& l, uint64_t indent, cvar head = cvar(), KXParser_::FlagSet flags = {}) {
    return l.p.scope<KXParser_::NamespaceScope, false>(0, indent, cstr(), std::move(head), cvar(),
                                                       std::move(flags));
}

TEST(ScopeFrameTest, IndentedBodyEndsAtTheFirstShallowerLine) {
    Lexer l("    module;\n\n      // deep\n  // shallow\n    module m;\n   module n;\n");
    l.p.lineComments = true;
    const cvar::cfunc body = indentedBody(l, 4);
    EXPECT_EQ(treeText(cvar(body)),
              "Block(GlobalModule() LineComment(\" deep\") LineComment(\" shallow\") Module(m none {|}))");
    EXPECT_EQ(l.rest(), "   module n;\n");
    EXPECT_EQ(l.line(), 6u);
}

TEST(ScopeFrameTest, TabInTheIndentationEndsTheBody) {
    Lexer l("    module;\n\tmodule m;\n");
    l.p.lineComments = true;
    EXPECT_EQ(treeText(cvar(indentedBody(l, 4))), "Block(GlobalModule())");
    EXPECT_EQ(l.rest(), "\tmodule m;\n");
}

// Several items on one line belong to the body; only a line start is measured.
TEST(ScopeFrameTest, DedentTestOnlyAtLineStarts) {
    Lexer l("    module; module m;\n  x");
    l.p.lineComments = true;
    EXPECT_EQ(treeText(cvar(indentedBody(l, 4))), "Block(GlobalModule() Module(m none {|}))");
    EXPECT_EQ(l.rest(), "  x");
}

// With a prefix pending the next line is not measured: the prefix meets the construct it belongs to.
TEST(ScopeFrameTest, PrefixSuppressesTheLineStartTest) {
    Lexer l("    alignas(8)\n  module;\n");
    l.p.lineComments = true;
    EXPECT_EQ(errorOf([&] { indentedBody(l, 4); }), "2: flags not allowed here");
}

// A dedent with a specifier still pending refuses it.
TEST(ScopeFrameTest, DedentWithPendingFlagsIsRefused) {
    Lexer l("    static;\n  module;\n");
    l.p.lineComments = true;
    EXPECT_EQ(errorOf([&] { indentedBody(l, 4); }), "2: flags not allowed here");
}

// A caller's pending template head meets the constructs that take none.
TEST(ScopeFrameTest, PendingTemplateHead) {
    const struct {
        const char* source;
        const char* message;
    } rows[] = {
        {"namespace N { }", "1: a namespace cannot be a template"},
        {"#include <a>\n", "1: template definition not allowed here"},
        {"}", "1: template definition not allowed here"},
        {"static_assert(x);", "1: template definition not allowed here"},
        {"template class A<int>;", "1: invalid explicit instantiation"},
        {"", "1: template definition not allowed here"},
        {"\n\n", "3: template definition not allowed here"},
        {"generic<T> void f(T);", "1: template definition not allowed here"},
        {"using namespace A;", "1: template definition not allowed here"},
    };
    for (const auto& row : rows) {
        Lexer l(row.source);
        EXPECT_EQ(errorOf([&] { indentedBody(l, 0, cvar(cvar::vector_t())); }), row.message) << row.source;
    }
}

// The one-declaration form: one item, comments before it kept, `;` as Pass, the pending prefix taken.
TEST(ScopeFrameTest, OneDeclarationForm) {
    const struct {
        const char* source;
        const char* tree;
        const char* rest;
    } rows[] = {
        {"module; module m;", "Block(GlobalModule())", " module m;"},
        {"/* c */ module;", "Block(Comment(\" c \") GlobalModule())", ""},
        {"; module;", "Block(Pass())", " module;"},
        {"} module;", "Block()", "} module;"},
        {"end here\nmodule;", "Block()", "end here\nmodule;"},
        {"", "Block()", ""},
        {"export export ;", "Block(Export(Block(Export(Block(Pass()) false)) false))", ""},
    };
    for (const auto& row : rows) {
        Lexer l(row.source);
        l.p.lineComments = true;
        const cvar::cfunc one = l.p.scope<KXParser_::NamespaceScope, true>(0, 0, cstr(), cvar(), cvar(), {});
        EXPECT_EQ(treeText(cvar(one)), row.tree) << row.source;
        EXPECT_EQ(l.rest(), row.rest) << row.source;
    }
}

// A pending specifier handed to the form meets the `}` that stops it.
TEST(ScopeFrameTest, OneDeclarationFormRefusesPendingAtItsEnd) {
    Lexer l("}");
    KXParser_::FlagSet flags;
    flags.insert(cvar(cvar::csym("static")));
    EXPECT_EQ(
        errorOf([&] { l.p.scope<KXParser_::NamespaceScope, true>(0, 0, cstr(), cvar(), cvar(), flags); }),
        "1: flags not allowed here");
}

// The body entry: a braced body is left to a kind with an opening-brace step (namespace scope has
// none, so its `{` is refused where it stands); otherwise the indented body on the next line.
TEST(ScopeFrameTest, BodyEntry) {
    Lexer braced("\n\n  { module; }");
    EXPECT_EQ(errorOf([&] { braced.p.scope<KXParser_::NamespaceScope>(0, cstr()); }),
              "3: invalid character: {");

    Lexer indented("\n  module;\nmodule m;");
    indented.p.lineComments = true;
    const cvar::cfunc b = indented.p.scope<KXParser_::NamespaceScope>(0, cstr());
    EXPECT_EQ(treeText(cvar(b)), "Block(GlobalModule())");
    EXPECT_EQ(indented.rest(), "module m;");
}

} // namespace
} // namespace vx
