// Function parameter lists and the parameter declarations in them: through the parameter-list entry
// of the parser, through function declarators at namespace scope, and per scope kind directly.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "support/KVONCanonical.h"

namespace vx {
namespace {

using K = KXParser_;

// The parameter list of `text`, which opens with its "(", as the list entry reads it with line
// comments on: the tree and what is left unread, or "error: " and the message.
std::string params(const std::string& text) {
    KXParser_ p;
    p.lineComments = true;
    try {
        const cvar list = p.parseBuffer<16>(text.data(), text.size(), cstr());
        EXPECT_TRUE(test::hashesValid(list)) << text;
        std::string out = test::treeText(list);
        if (p.position() < text.size()) out += " | " + text.substr(p.position());
        return out;
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
}

// The list after its "(" read by the instance of scope kind M.
template <K::Mode M> std::string paramsIn(const std::string& text) {
    test::Lexer lexer(text);
    lexer.p.lineComments = true;
    try {
        return test::treeText(cvar(lexer.p.funcParams<M>()));
    } catch (const CError& e) {
        return "error: " + std::string(e.message());
    }
}

struct Row {
    std::string text;
    std::string result;
};

void runParams(const std::vector<Row>& rows) {
    for (const Row& row : rows)
        EXPECT_EQ(params(row.text), row.result) << "list: " << row.text;
}

TEST(FunctionParameters, EmptyVoidAndVariadicLists) {
    runParams({
        {"()", "[]"},
        {"( /* none */\n // still none\n )", "[]"},
        {"(void)", "[]"},
        {"( void )", "[]"},
        {"(void v)", "[Var(v void)]"},
        {"(int, void)", "[Var(int) Var(void)]"},
        {"(void*)", "[Var(Type(void 0 \"*\"))]"},
        {"(...)", "[Ellipsis()]"},
        {"(int a, ...)", "[Var(a int) Ellipsis()]"},
        {"(int a ...)", "[Var(a int) Ellipsis()]"},
        {"(int a, ... ) rest", "[Var(a int) Ellipsis()] |  rest"},
    });
}

TEST(FunctionParameters, SeparatorsAndDefaults) {
    runParams({
        {"(int a, int b)", "[Var(a int) Var(b int)]"},
        {"(int a int b)", "[Var(a int) Var(b int)]"},
        {"(int a,\n  int b)", "[Var(a int) Var(b int)]"},
        {"(int x = 1)", "[VarSet(x int 1)]"},
        {"(int x = 1, char c = 'a')", "[VarSet(x int 1) VarSet(c char Char(\"a\"))]"},
        {"(int = 3)", "[VarSet( int 3)]"},
        {"(int x = f(1, 2), int y)", "[VarSet(x int Call(f(1 2))) Var(y int)]"},
        {"(int*)", "[Var(Type(int 0 \"*\"))]"},
        {"(const char* s)", "[Var(s Type(char 1 \"*\"))]"},
        {"(int (*cb)(int))", "[Var(cb Type(FunctionType(int [Var(int)] {|}) 0 \"*\"))]"},
        {"(int a[3])", "[Var(a ArrayType(int 3))]"},
    });
}

TEST(FunctionParameters, PacksThisAndPlaceholders) {
    runParams({
        {"(Ts... xs)", "[Var(xs Expand(Ts))]"},
        {"(Ts...)", "[Var(Expand(Ts))]"},
        {"(Ts&&... xs)", "[Var(xs Expand(Type(Ts 0 \"&&\")))]"},
        {"(this Self& self)", "[ThisParam(Var(self Type(Self 0 \"&\")))]"},
        {"(this Self&& self, int n)", "[ThisParam(Var(self Type(Self 0 \"&&\"))) Var(n int)]"},
        {"(thisType t)", "[Var(t thisType)]"},
        {"(this_t t)", "[Var(t this_t)]"},
        {"(C auto x)", "[AutoVar(x C auto)]"},
        {"(C auto)", "[AutoVar(null C auto)]"},
        {"(C auto x = d)", "[AutoVarSet(x C auto d)]"},
        {"(C auto& x)", "[AutoVar(x C AutoType(auto 0 \"&\"))]"},
        {"(const C auto& x)", "[AutoVar(x C Type(Qualified(auto {|const}) 0 \"&\"))]"},
        {"(auto x)", "[Var(x auto)]"},
        // Only the exact word starts a placeholder: here `autox` is the declared name, and `y` the
        // next parameter without a comma.
        {"(C autox y)", "[Var(autox C) Var(y)]"},
    });
}

TEST(FunctionParameters, Attributes) {
    runParams({
        {"([[a]] int x)", "[Var(x int {|Attributes([Attribute(a none)])})]"},
        // An empty sequence still attributes the parameter.
        {"([[]] int x)", "[Var(x int {|Attributes([])})]"},
        {"([[a]] int)", "[Var( int {|Attributes([Attribute(a none)])})]"},
        {"([[a]] int x = 1)", "[VarSet(x int {|Attributes([Attribute(a none)])} 1)]"},
        {"([[a]] C auto x)", "[AutoVar(x C auto {|Attributes([Attribute(a none)])})]"},
        {"([[a]] this S& s)", "[ThisParam(Var(s Type(S 0 \"&\") {|Attributes([Attribute(a none)])}))]"},
        {"(int x [[n]])", "[Var(x int {|Attributes([Attribute(n none)])})]"},
        // Leading, after the declarator, then right after the name.
        {"([[a]] int x [[n]] /**/ [[b]])",
         "[Var(x int {|Attributes([Attribute(a none) Attribute(b none) Attribute(n none)])})]"},
    });
}

TEST(FunctionParameters, Errors) {
    runParams({
        {"(this this int x)", "error: 1: duplicate this"},
        {"(this [[a]] this int x)", "error: 1: duplicate this"},
        {"(..., int)", "error: 1: expected: )"},
        {"(...", "error: 1: expected: )"},
        // An unclosed list fails in the parameter reader at the end of the text.
        {"(int x,", "error: 1: parse error"},
        {"(int x", "error: 1: parse error"},
        {"(", "error: 1: parse error"},
        {"(int x ; )", "error: 1: parse error"},
        {"([[a(]] int x)", "error: 1: unbalanced attribute arguments"},
        {"(int* p, int\n* q)", "error: 2: space after pointer or reference modifier"},
    });
}

// A parameter list spans lines; each parameter carries the line on which it was entered.
TEST(FunctionParameters, Stamps) {
    const auto stampOf = [](const std::string& text, size_t index) {
        KXParser_ p;
        p.fileId = 7;
        const cvar list = p.parseBuffer<16>(text.data(), text.size(), cstr());
        const cvar& first = list.asVector()[index].asFunction().args[0].deref();
        return std::to_string(first.fileId_) + ":" + std::to_string(first.line_);
    };
    EXPECT_EQ(stampOf("(int a)", 0), "7:1");
    EXPECT_EQ(stampOf("(int a,\n int b = 2)", 1), "7:2");
    EXPECT_EQ(stampOf("(int\n a\n = 2)", 0), "7:1");
    EXPECT_EQ(stampOf("(\nthis S s)", 0), "7:2");
    KXParser_ off;
    off.fileId = 7;
    off.lineComments = true;
    const std::string text = "(int a)";
    const cvar list = off.parseBuffer<16>(text.data(), text.size(), cstr());
    EXPECT_EQ(list.asVector()[0].asFunction().args[0].deref().line_, 0u);
}

TEST(FunctionParameters, Tokens) {
    KXParser_ p;
    const std::string text = "(this T t, Ts... xs, ...)";
    p.parseBuffer<16>(text.data(), text.size(), cstr());
    std::vector<std::string> kinds;
    for (const auto& t : p.tokens()) {
        const std::string spelled = text.substr(t.start(), t.length);
        if (spelled == "this" || spelled == "...") kinds.push_back(spelled + "@" + std::to_string(t.kind()));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"this@8", "...@1", "...@1"}));
}

// Every scope kind reads the same forms; the gpu kinds read types with the gpu expression parser.
TEST(FunctionParameters, ScopeKinds) {
    const std::string list = "this S& s, C auto x = 1, Ts... xs, int n = 2, ...)";
    const std::string tree = "[ThisParam(Var(s Type(S 0 \"&\"))) AutoVarSet(x C auto 1) Var(xs Expand(Ts)) "
                             "VarSet(n int 2) Ellipsis()]";
    EXPECT_EQ(paramsIn<K::NamespaceScope>(list), tree);
    EXPECT_EQ(paramsIn<K::HostStruct>(list), tree);
    EXPECT_EQ(paramsIn<K::GpuStruct>(list), tree);
    EXPECT_EQ(paramsIn<K::HybridStruct>(list), tree);
    EXPECT_EQ(paramsIn<K::HostClass>(list), tree);
    EXPECT_EQ(paramsIn<K::GpuClass>(list), tree);
    EXPECT_EQ(paramsIn<K::HybridClass>(list), tree);
    EXPECT_EQ(paramsIn<K::HostFunction>(list), tree);
    EXPECT_EQ(paramsIn<K::GpuStruct>("void)"), "[]");
    EXPECT_EQ(paramsIn<K::HostFunction>("this this S s)"), "error: 1: duplicate this");
}

// Function declarators at namespace scope read their lists with the list parser.
TEST(FunctionParameters, ThroughDeclarators) {
    test::runTrees({
        {"int (*fp)(int);", "Block(Var(fp Type(FunctionType(int [Var(int)] {|}) 0 \"*\")))"},
        {"void (*g)(int a, ...);",
         "Block(Var(g Type(FunctionType(void [Var(a int) Ellipsis()] {|}) 0 \"*\")))"},
        {"void (*h)(void);", "Block(Var(h Type(FunctionType(void [] {|}) 0 \"*\")))"},
        {"int (*k)(int (*)(char), ...) = nullptr;",
         "Block(VarSet(k Type(FunctionType(int [Var(Type(FunctionType(int [Var(char)] {|}) 0 \"*\")) "
         "Ellipsis()] {|}) 0 \"*\") nullptr))"},
    });
    test::runErrors({
        {"int (*fp)(int x = );", "1: parse error"},
        {"void (*g)(..., int);", "1: expected: )"},
    });
}

// Parameter lists inside parameter lists are declarators, bounded by the declarator limit.
TEST(FunctionParameters, NestedListsAreBounded) {
    const auto nested = [](int depth) {
        std::string text = "(";
        for (int i = 0; i < depth; ++i)
            text += "int (*)(";
        text += std::string(size_t(depth), ')') + ")";
        return text;
    };
    EXPECT_EQ(params(nested(100)).rfind("[Var(Type(FunctionType(int [Var(", 0), 0u);
    EXPECT_EQ(params(nested(300)), "error: 1: declarator nesting limit exceeded");
}

} // namespace
} // namespace vx
