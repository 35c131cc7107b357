// The function routines in the scope kinds no public parse reaches yet (record bodies, gpu code),
// read directly from a text: the member and gpu forms of the declaration template, declarator
// completion per Mode, and the checks that only a direct call can provoke.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"

namespace vx {
namespace {

using test::treeText;
using M = KXParser_::Mode;

cvar symbol(const char* name) {
    return cvar(cvar::csym(name));
}

cvar templateHead() {
    cvar::vector_t heads;
    heads.push_back(cvar(cvar::cfunc("TemplateType", symbol("T"))));
    return cvar(std::move(heads));
}

// One declaration head after its `(`: the node or "error: " and the message, and the text left.
struct HeadRow {
    const char* text;
    const char* tree;
    const char* rest = "";
};

struct HeadInput {
    cvar type = symbol("int");
    const char* name = "get";
    cvar scope = cvar();
    cvar templateHeads = cvar();
    cvar requiresClause = cvar();
    cvar::vector_t templateArgs = {};
};

template <M Mode, bool Member> void heads(const std::vector<HeadRow>& rows, const HeadInput& input = {}) {
    for (const HeadRow& row : rows) {
        SCOPED_TRACE(row.text);
        test::Lexer lexer(row.text);
        lexer.p.lineComments = true;
        cvar type = input.type, heads = input.templateHeads, clause = input.requiresClause;
        cstr name(input.name);
        cvar::vector_t arguments = input.templateArgs;
        KXParser_::FlagSet flags;
        std::string tree;
        try {
            cvar node(
                lexer.p.funcDecl<Mode, Member>(type, name, heads, clause, flags, arguments, input.scope));
            EXPECT_TRUE(test::hashesValid(node));
            tree = treeText(node);
            EXPECT_TRUE(flags.empty());
        } catch (const CParseError& e) {
            tree = "error: " + std::string(e.message());
        }
        EXPECT_EQ(tree, row.tree);
        if (tree.rfind("error: ", 0) != 0) {
            EXPECT_EQ(lexer.rest(), row.rest);
        }
    }
}

TEST(MemberFunctions, HostForm) {
    const std::vector<HeadRow> rows = {
        {") const;", "Method(get() int {|const})", ";"},
        {") #;", "Method(get() int {|const})", ";"},
        {") volatile &", "Method(get() int {|& volatile})"},
        {") && ;", "Method(get() int {|&&})", " ;"},
        {") & &;", "Method(get() int {|&})", ";"},
        {") override\n  final;", "Method(get() int {|final override})", ";"},
        {") final override = 0;", "Method(get() int {|abstract final override})", ";"},
        {") noexcept(true) [[a]];", "Method(get() int {|TypeAttributes([Attribute(a none)]) noexcept(true)})",
         ";"},
        // Words that only begin like a specifier end the head.
        {") constexpr;", "Method(get() int {|})", " constexpr;"},
        {") overrides;", "Method(get() int {|})", " overrides;"},
        // A `#` that opens a line is a preprocessor line.
        {")\n#if X", "Method(get() int {|})", "\n#if X"},
        {") = 1;", "error: 1: invalid modifier"},
        {") -> int;", "error: 1: a trailing return requires auto"},
    };
    heads<M::HostClass, true>(rows);
    // The hybrid record bodies take the host form.
    heads<M::HybridStruct, true>({{") override = 0;", "Method(get() int {|abstract override})", ";"}});
    heads<M::HostStruct, true>({{") -> int;", "Method(get() auto {|TrailingReturn(int)})", ";"}},
                               {.type = symbol("auto")});
}

TEST(MemberFunctions, GpuForm) {
    heads<M::GpuClass, true>({
        {") const device thread;", "Method(get() int {|const device thread})", ";"},
        {") [[a]] &&;", "Method(get() int {|&& TypeAttributes([Attribute(a none)])})", ";"},
        // The host specifiers are left to the caller.
        {") override;", "Method(get() int {|})", " override;"},
        {") noexcept;", "Method(get() int {|})", " noexcept;"},
        {") -> int;", "Method(get() int {|})", " -> int;"},
        {") = 0;", "Method(get() int {|})", " = 0;"},
    });
    heads<M::GpuStruct, true>({{") device;", "Method(get() int {|device})", ";"}});
}

TEST(MemberFunctions, Shapes) {
    heads<M::HostClass, true>({{"int a);", "MethodDef(A get(Var(a int)) int {|})", ";"}},
                              {.scope = symbol("A")});
    heads<M::HostClass, true>({{") const;", "Method(get() int {|const} [TemplateType(T)] null [])", ";"}},
                              {.templateHeads = templateHead()});
    heads<M::HostClass, true>(
        {{");", "MethodDef(A get() int {|} [TemplateType(T)] C [])", ";"}},
        {.scope = symbol("A"), .templateHeads = templateHead(), .requiresClause = symbol("C")});
    // Conversion functions: an empty name and the target type.
    heads<M::HostClass, true>({{") const;", "Convert(int {|const})", ";"}}, {.name = ""});
    heads<M::HostFunction, true>({{");", "ConvertDef(A int {|})", ";"}}, {.name = "", .scope = symbol("A")});
    heads<M::HostClass, true>({{");", "Convert(int {|TemplateRequires(C)} [TemplateType(T)])", ";"}},
                              {.name = "", .templateHeads = templateHead(), .requiresClause = symbol("C")});
    // Without a type: a deduction guide when named without a scope.
    heads<M::HostStruct, true>({{"T) -> S<T>;", "DeductionGuide(S(Var(T)) Templated(S [T]) {|})", ";"}},
                               {.type = cvar(), .name = "S"});
    heads<M::HostStruct, true>({{") -> S<T>;", "error: 1: a trailing return requires auto"}},
                               {.type = cvar(), .name = "S", .scope = symbol("A")});
    heads<M::HostStruct, true>({{") -> int;", "error: 1: a trailing return requires auto"}},
                               {.type = cvar(), .name = ""});
}

TEST(FreeFunctions, Forms) {
    heads<M::HostFunction, false>({
        {") const;", "Func(get() int {|})", " const;"},
        {")\n  noexcept\n  ;", "Func(get() int {|noexcept})", "\n  ;"},
    });
    // The gpu free form takes attributes but none of the host steps: `noexcept` is left after the head.
    heads<M::GpuFunction, false>(
        {{") [[a]] noexcept;", "Func(get() int {|TypeAttributes([Attribute(a none)])})", "noexcept;"}});
    cvar::vector_t arguments;
    arguments.push_back(symbol("int"));
    heads<M::NamespaceScope, false>(
        {{"T) -> S<T>;", "error: 1: a deduction guide cannot be explicitly instantiated or specialized"}},
        {.type = cvar(), .name = "S", .templateArgs = arguments});
    heads<M::NamespaceScope, false>(
        {{"T) -> S<T>;", "DeductionGuide(S(Var(T)) Templated(S [T]) {|} [TemplateType(T)] null)", ";"}},
        {.type = cvar(), .name = "S", .templateHeads = templateHead()});
}

// What goes into the node is moved out of the caller's values; a missing type becomes void in the
// caller's value, where a deduction guide, which holds no type, leaves it.
TEST(FreeFunctions, Ownership) {
    test::Lexer lexer(") noexcept;");
    cvar type = symbol("int"), heads = templateHead(), clause;
    cstr name("f");
    cvar::vector_t arguments;
    KXParser_::FlagSet flags;
    flags.insert(symbol("static"));
    const cvar node(
        lexer.p.funcDecl<M::HostFunction, false>(type, name, heads, clause, flags, arguments, cvar()));
    EXPECT_TRUE(type.isNull());
    EXPECT_TRUE(heads.isNull());
    EXPECT_TRUE(flags.empty());
    EXPECT_EQ(std::string(name), "f");
    EXPECT_EQ(treeText(node), "Func(f() int {|noexcept static} [TemplateType(T)] null [])");

    test::Lexer guide("T)\n  -> S<T>\n;");
    guide.p.fileId = 3;
    cvar none;
    cstr guided("S");
    const cvar stamped(
        guide.p.funcDecl<M::HostFunction, false>(none, guided, heads, clause, flags, arguments, cvar()));
    EXPECT_TRUE(none.isSym("void"));
    EXPECT_TRUE(stamped.isFunc("DeductionGuide", 3));
    // Line comments off: the name node carries the file id and the line on which the head ends.
    EXPECT_EQ(stamped[0].line_, 2u);
    EXPECT_EQ(stamped[0].fileId_, 3u);
}

// One function declarator completed: the node or "error: " and the message, and the text left.
struct DeclaratorRow {
    const char* text;
    const char* name;
    const char* tree;
    const char* rest = "";
};

cvar functionType() {
    cvar::vector_t parameters;
    parameters.push_back(cvar(cvar::cfunc("Var", symbol("a"), symbol("int"))));
    KXParser_::FlagSet qualifiers;
    qualifiers.insert(symbol("const"));
    return cvar(
        cvar::cfunc("FunctionType", symbol("int"), cvar(std::move(parameters)), cvar(std::move(qualifiers))));
}

template <M Mode>
void declarators(const std::vector<DeclaratorRow>& rows, const char* flag = nullptr, cvar scope = cvar(),
                 cvar templateHeads = cvar()) {
    for (const DeclaratorRow& row : rows) {
        SCOPED_TRACE(row.text);
        test::Lexer lexer(row.text);
        lexer.p.lineComments = true;
        cvar heads = templateHeads, clause;
        KXParser_::FlagSet flags;
        if (flag) flags.insert(symbol(flag));
        std::string tree;
        try {
            const cvar node(lexer.p.functionDeclarator<Mode>(functionType(), cstr(row.name), heads, clause,
                                                             flags, cvar::none(), scope));
            EXPECT_TRUE(test::hashesValid(node));
            EXPECT_TRUE(flags.empty());
            tree = treeText(node);
        } catch (const CParseError& e) {
            tree = "error: " + std::string(e.message());
        }
        EXPECT_EQ(tree, row.tree);
        if (tree.rfind("error: ", 0) != 0) {
            EXPECT_EQ(lexer.rest(), row.rest);
        }
    }
}

TEST(FunctionDeclarators, Completion) {
    declarators<M::NamespaceScope>({
        {";", "f", "Func(f(Var(a int)) int {|const})", ";"},
        {" override final;", "f", "Func(f(Var(a int)) int {|const final override})", ";"},
        {" final override override", "f", "Func(f(Var(a int)) int {|const final override})"},
        {" = 0;", "f", "Func(f(Var(a int)) int {|abstract const})", ";"},
        {" = default;", "f", "Func(f(Var(a int)) int {|const default})", ";"},
        {" =delete;", "f", "Func(f(Var(a int)) int {|const delete})", ";"},
        {" requires C override;", "f", "Func(f(Var(a int)) int {|RequiresClause(C) const override})", ";"},
        // A requires clause comes before the virtual specifiers or not at all.
        {" override requires C;", "f", "Func(f(Var(a int)) int {|const override})", "requires C;"},
        // Nothing is read past the line.
        {"\n override;", "f", "Func(f(Var(a int)) int {|const})", "\n override;"},
        {" overrides;", "f", "Func(f(Var(a int)) int {|const})", "overrides;"},
        {" = 1;", "f", "error: 1: invalid function modifier"},
        {" = deleted;", "f", "error: 1: invalid function modifier"},
        {" =\n default;", "f", "error: 1: invalid function modifier"},
        // A qualified name: one scope symbol before the last "::".
        {";", "A::f", "MethodDef(A f(Var(a int)) int {|const})", ";"},
        {";", "A::B::f", "MethodDef(A::B f(Var(a int)) int {|const})", ";"},
        {";", "::f", "MethodDef(:: f(Var(a int)) int {|const})", ";"},
    });
    declarators<M::HostClass>(
        {{" override;", "f", "Method(f(Var(a int)) int {|const override virtual})", ";"}}, "virtual");
    declarators<M::GpuStruct>({{";", "f", "Method(f(Var(a int)) int {|const})", ";"}});
    declarators<M::NamespaceScope>(
        {{";", "B::f", "MethodDef(Scope(Templated(A [int]) B) f(Var(a int)) int {|const})", ";"}}, nullptr,
        cvar(cvar::cfunc("Templated", symbol("A"), cvar(cvar::vector_t{symbol("int")}))));
    declarators<M::NamespaceScope>(
        {{";", "f", "Func(f(Var(a int)) int {|const} [TemplateType(T)] null [])", ";"}}, nullptr, cvar(),
        templateHead());
}

TEST(FunctionDeclarators, SpecifierChecks) {
    declarators<M::NamespaceScope>({{";", "f", "error: 1: invalid flag: virtual"}}, "virtual");
    declarators<M::HostClass>({{";", "f", "error: 1: invalid flag: gpu"}}, "gpu");
    declarators<M::HybridClass>({{";", "f", "Method(f(Var(a int)) int {|const friend})", ";"}}, "friend");
}

// A list that reads as parameters and as values keeps the variable with that initializer beside the
// function declaration (the argument reading is given here as the argument parser would make it).
TEST(NamespaceFunctions, DeclarationOrInitializer) {
    test::Lexer lexer("int f(a);");
    lexer.p.lineComments = true;
    cvar::vector_t parameters, arguments;
    parameters.push_back(cvar(cvar::cfunc("Var", symbol("a"))));
    arguments.push_back(symbol("a"));
    lexer.p.parenReadings.insert_or_assign(
        uint64_t(5),
        cvar(cvar::cfunc("ParenDeclarations", cvar(std::move(parameters)), cvar(std::move(arguments)))));
    const cvar block(lexer.p.scope<M::NamespaceScope>());
    EXPECT_EQ(treeText(block), "Block(DeclOrInit(FuncDecl(f(Var(a)) int {|}) VarArgs(f int [a])))");
}

// The text of a body read again as an expression: the initializer of the variable reading, with
// the lines of the outer text.
TEST(NamespaceFunctions, BodyInitializer) {
    test::Lexer lexer("Foo (x) {1,\n 2}; ");
    lexer.at(lexer.text.size());
    const cvar initializer = lexer.p.bodyInitializer(8, 4);
    EXPECT_EQ(treeText(initializer), "Initializer([1 2])");
    EXPECT_EQ(initializer[0][1].line_, 5u);
    test::Lexer block("Foo (x) { return 1; }");
    block.at(block.text.size());
    EXPECT_TRUE(block.p.bodyInitializer(8, 1).isNull());
}

} // namespace
} // namespace vx
