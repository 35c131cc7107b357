// The translation-unit skeleton through the public parse: what namespace scope builds, stamps and
// refuses, and the constructs whose layers come later.
#include "kx/DialectTable.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace vx::test {
namespace {

// Each row gives a source and the text of its whole tree; where the source is refused, the
// expected text is `error: ` and the message. Names joined by `::` stay one Namespace node until
// an `inline`, which starts a nested node, and what follows gets its own: `A::inline B::C` is A
// holding inline B holding C, while `A::B::C` is a single node. The last value of Linkage and
// Export says whether braces were written, so `export { }` ends in true and `export ;` in false.
TEST(NamespaceScopeTest, Trees) {
    runTrees({
        {"", "Block()"},
        {"  \n\t\n", "Block()"},
        {"// note\n", "Block(LineComment(\" note\"))"},
        {"/* a */ /* b */", "Block(Comment(\" a \") Comment(\" b \"))"},
        {";;", "Block()"},
        {"namespace A { }", "Block(Namespace(A Block()))"},
        {"namespace A::B::C { }", "Block(Namespace(A::B::C Block()))"},
        {"namespace A::inline B { }", "Block(Namespace(A Block(Namespace(B {|inline} Block()))))"},
        {"namespace A::inline B::C { }",
         "Block(Namespace(A Block(Namespace(B {|inline} Block(Namespace(C Block()))))))"},
        {"inline namespace A { }", "Block(Namespace(A {|inline} Block()))"},
        {"namespace { }", "Block(Namespace(Block()))"},
        {"inline namespace { }", "Block(Namespace(null {|inline} Block()))"},
        {"namespace A { namespace B { } }", "Block(Namespace(A Block(Namespace(B Block()))))"},
        {"namespace A {\n  // inside\n}", "Block(Namespace(A Block(LineComment(\" inside\"))))"},
        {"namespace A {\nend namespace A\n", "Block(Namespace(A Block()))"},
        {"namespace A = B::C;", "Block(NamespaceAlias(A B::C))"},
        {"namespace A = ::B;", "Block(NamespaceAlias(A ::B))"},
        {"using namespace A::B;", "Block(UsingNamespace(A::B))"},
        {"using namespace A\nusing namespace ::B;", "Block(UsingNamespace(A) UsingNamespace(::B))"},
        {"namespace A { using namespace B }", "Block(Namespace(A Block(UsingNamespace(B))))"},
        {"extern \"C\" { }", "Block(Linkage(\"C\" Block() true))"},
        {"extern \"C\"\n{\n}", "Block(Linkage(\"C\" Block() true))"},
        {"extern \"C\" ;", "Block(Linkage(\"C\" Block(Pass()) false))"},
        {"extern \"C\" extern \"C++\" { }",
         "Block(Linkage(\"C\" Block(Linkage(\"C++\" Block() true)) false))"},
        {"export ;", "Block(Export(Block(Pass()) false))"},
        {"export /* note */ ;", "Block(Export(Block(Pass()) false))"},
        {"export { }", "Block(Export(Block() true))"},
        {"export { namespace A { } }", "Block(Export(Block(Namespace(A Block())) true))"},
        {"export export ;", "Block(Export(Block(Export(Block(Pass()) false)) false))"},
        {"export namespace A { }", "Block(Export(Block(Namespace(A Block())) false))"},
        {"export module m;", "Block(Module(m none {|export}))"},
        {"export import a.b;", "Block(Import(a.b {|export}))"},
        {"module;", "Block(GlobalModule())"},
        {"module ;\nmodule m;", "Block(GlobalModule() Module(m none {|}))"},
        {"module a . b : c;", "Block(Module(a.b c {|}))"},
        {"module : private ;", "Block(PrivateModule())"},
        {"import :part;", "Block(Import(:part {|}))"},
        {"import <vector>;", "Block(Import(Include(false \"vector\") {|}))"},
        {"import \"my header.h\";", "Block(Import(Include(true \"my header.h\") {|}))"},
        {"static_assert(x);", "Block(StaticAssert(x))"},
        {"static_assert(x, \"no\");", "Block(StaticAssert(x \"no\"))"},
        {"static_assert(\n  x ,\n  \"no\" ) ;", "Block(StaticAssert(x \"no\"))"},
        {"asm(\"nop\");", "Block(Asm(\"nop\"))"},
        {"asm ( \"nop\" )\n", "Block(Asm(\"nop\"))"},
        {"goto done;", "Block(Goto(\"done\"))"},
        {"% x\n", "Block(Ret(x))"},
        {"% x", "error: 1: expected terminator"},
        {"%x\n% y;", "Block(Ret(x) Ret(y))"},
        {"using enum E;", "Block(UsingEnum(E))"},
        {"#include <a.h>\n", "Block(Include(false \"a.h\"))"},
        {"static;\n#include <a.h>\n", "error: 2: flags not allowed here"},
        // An end line ends the translation unit's loop, and the rest is refused by the driver.
        {"end of file\n", "error: 1: unexpected text after top-level declarations"},
        // A GNU attribute group is one attribute of the declaration after it.
        {"__attribute__((aligned(8))) namespace A { }",
         "Block(Namespace(A {|Attributes([GnuAttribute(\"aligned(8)\")])} Block()))"},
        {"__attribute__((a(\")\"), b)) __attribute__((c)) namespace A { }",
         "Block(Namespace(A {|Attributes([GnuAttribute(\"a(\\\")\\\"), b\") GnuAttribute(\"c\")])} "
         "Block()))"},
        {"__attribute((__abi_tag__(\"cxx11\"))) S operator\"\"s(const char* s, size_t n);",
         "Block(FuncDecl(operator\"\"s(Var(s Type(char 1 \"*\")) Var(n size_t)) S "
         "{|Attributes([GnuAttribute(\"__abi_tag__(\\\"cxx11\\\")\")])}))"},
        // Without the group the word is a name.
        {"int __attribute;", "Block(Var(__attribute int))"},
        {"namespace A { } // 12\nnamespace B { }", "Block(Namespace(A Block()) Namespace(B Block()))"},
        // GNU's `__inline` is `inline`; `__decltype` is `decltype`.
        {"static __inline int f(int x);\n__inlinex y;\ntypedef __decltype(c) C;",
         "Block(FuncDecl(f(Var(x int)) int {|inline static}) Var(y __inlinex) Typedef(C DeclType(c)))"},
        {"__extension__ extern long long f(long long x);\n__extension__ template <class T> using U = T;",
         "Block(FuncDecl(f(Var(x long long)) long long {|extern}) Using(U T [TemplateType(T)] {|}))"},
    });
}

// Every prefix of a well-formed unit gives a tree or a positioned parse error, nothing else.
TEST(NamespaceScopeTest, EveryPrefixParsesOrFailsWithAPosition) {
    // The unit mixes constructs that can be cut in the middle: comments, a header name, strings,
    // dotted module names, an attribute group whose quoted `)` must not close it, and namespaces
    // closed both by `}` and by an `end` line. A new construct added here is tested at each of its
    // cut points without further code.
    const std::string unit =
        "// head\nmodule;\nexport module a.b : c;\nimport <vector>;\n"
        "namespace A::inline B {\n  /* c */ using namespace ::C;\n}\n"
        "extern \"C\" { static_assert(x, \"m\"); }\nexport { asm(\"nop\"); }\n"
        "namespace Q = A::B;\ngoto done;\n% x\n__attribute__((a(\")\"))) namespace N {\nend namespace\n";
    // The whole unit has to parse first. If it did not, prefixes reaching past the bad spot would
    // fail with that same error, and the loop below would still pass while testing little of the
    // later text.
    ASSERT_EQ(parseError(unit), "<no error>");
    // Lengths run from the empty text up to one byte short of the unit; the full length is the
    // assertion above. Cuts fall on bytes, not tokens, so words such as `namespace` are also seen
    // half written.
    for (size_t n = 0; n < unit.size(); ++n) {
        // A new parser for each prefix keeps state from a failed parse out of the next one, so a
        // failure reported at length n can be reproduced with that prefix alone.
        KXParser parser;
        try {
            // The result is dropped because a prefix may rightly parse, for example one that stops
            // after `module;` and its newline. The temporary text lives until the call returns.
            parser.parse(cstr(unit.substr(0, n)));
        } catch (const CParseError& e) {
            // Messages put the line before the text, as in `1: expected: }`. The check asks just
            // for the separator, because the right line and wording differ from cut to cut; the
            // exact messages are pinned by the refusal tables below.
            EXPECT_NE(std::string(e.message()).find(": "), std::string::npos) << n;
        } catch (...) {
            // ADD_FAILURE does not leave the test, so the remaining lengths still run and all the
            // lengths that throw something else are listed in one go.
            ADD_FAILURE() << "not a parse error at length " << n;
        }
    }
}

// A source file gives the same tree, and its errors carry its path.
TEST(NamespaceScopeTest, ParseFile) {
    TempDir dir;
    const std::string good = dir.file("unit.kx");
    // `module;` inside a namespace shows that this construct is not tied to the top level: it
    // becomes a GlobalModule in the body of A.
    writeFile(good, "namespace A {\n  module;\n}\n");
    KXParser parser;
    // The setting stays on the parser, so it holds for both files parsed here.
    parser.setLineComments(true);
    EXPECT_EQ(treeText(parser.parseFile(cstr(good))), "Block(Namespace(A Block(GlobalModule())))");
    // The same parser reads the second file after a successful first one, so the path in the error
    // also shows that the file name is that of the current parse.
    const std::string bad = dir.file("bad.kx");
    writeFile(bad, "namespace A {\n  static break;\n}\n");
    // The path goes in front of the line with a colon between them. From a string the same error
    // would start with `2: `; from the file it starts with the path and then `:2: `.
    EXPECT_EQ(errorOf([&] { parser.parseFile(cstr(bad)); }), bad + ":2: flags not allowed here");
}

// The loops write the line of each construct and the file id; a few nodes stay unstamped.
TEST(NamespaceScopeTest, Stamps) {
    runStamps({
        {"\n\nnamespace A { }", {0}, 3, true},
        {"\n\nnamespace A { }", {0, 0}, 3, true},
        {"static_assert(x);\n\nstatic_assert(y);", {1}, 3, true},
        {"namespace A {\n\n  static_assert(x);\n}", {0, 1, 0}, 3, true},
        {"namespace A::inline B {\n}", {0, 1, 0}, 1, true},
        {"\nextern \"C\" {\n  module;\n}", {0}, 2, true},
        {"\nextern \"C\" {\n  module;\n}", {0, 1, 0}, 3, true},
        {"\n% x\n", {0}, 2, true},
        {"\nexport ;", {0}, 2, true},
        {"\nusing namespace A;", {0}, 2, true},
        {"#include <a.h>\n\n#include <b.h>\n", {1}, 3, true},
        {"goto done;", {0}, 0, false},
        {"extern \"C\" ;", {0, 1, 0}, 0, false},
    });
}

// With line comments switched on, a trailing comment that is a number supplies the line of the
// item before it, in place of the position in the text.
TEST(NamespaceScopeTest, LineNumberCommentsGiveTheLines) {
    KXParser parser;
    parser.setFileId(3);
    parser.setLineComments(true);
    // The tree is kept in a local because `items` below is a reference into it and would dangle if
    // the parse result were a temporary.
    const cvar tree = parser.parse(cstr("static_assert(x); // 42\nstatic_assert(y);\n"));
    const cvar::vector_t& items = tree.asFunction().args;
    // Fatal, since the lines below index both items. A count of two also shows that `// 42` was
    // consumed and did not become a LineComment node of its own.
    ASSERT_EQ(items.size(), 2u);
    // The item stands on the first line of the text, so 42 can have come from nowhere but the
    // comment.
    EXPECT_EQ(items[0].line_, 42u);
    EXPECT_EQ(items[0].fileId_, 3u);
    // The second assertion has no number after it. Its line is 0, neither its place in the text
    // nor a value carried on from 42.
    EXPECT_EQ(items[1].line_, 0u);
}

// Rows that differ by little mark the borders between rules. `inline namespace A::B { }` is
// refused, while `A::inline B` is accepted in the trees above. A namespace names the specifier it
// rejects, `invalid flag: static`, because it does take `inline`; a static assertion takes none of
// those tried here and gives the general `flags not allowed here`. A stray `}` ends the loop just
// as an end line does, and the driver then refuses it.
TEST(NamespaceScopeTest, Refusals) {
    runErrors({
        {"static break", "1: flags not allowed here"},
        {"break;", "1: construct not allowed outside of function"},
        {"\n\nreturn 1;", "3: construct not allowed outside of function"},
        {"print x", "1: construct not allowed outside of function"},
        {"print (x)", "1: construct not allowed outside of function"},
        {"assert -x", "1: construct not allowed outside of function"},
        {"public:", "1: invalid access specifier"},
        {"outer_methods:", "1: invalid access specifier"},
        {"static public:", "1: flags not allowed here"},
        {"friend class X;", "1: a friend declaration requires class scope"},
        {"static friend class X;", "1: a friend declaration requires class scope"},
        {"swift", "1: Swift generation is not supported by Dravel"},
        {"swift_methods {", "1: Swift generation is not supported by Dravel"},
        {"phase x;", "1: phase declarations are not supported by Dravel"},
        {"case 1:", "1: construct not allowed in this scope"},
        {"default:", "1: construct not allowed in this scope"},
        {"static case 1:", "1: flags not allowed here"},
        {"static namespace N { }", "1: invalid flag: static"},
        {"alignas(8) namespace N { }", "1: invalid attr: alignas"},
        {"static #include <a.h>\n", "1: flags not allowed here"},
        {"namespace A { static }", "1: flags not allowed here"},
        {"static", "1: flags not allowed here"},
        {"static ;", "1: flags not allowed here"},
        {"static\n\n", "3: flags not allowed here"},
        {"explicit(true) static_assert(x);", "1: flags not allowed here"},
        {"explicit static_assert(x);", "1: flags not allowed here"},
        {"alignas(8) static_assert(x);", "1: flags not allowed here"},
        {"extern static_assert(x);", "1: flags not allowed here"},
        {"task static_assert(x);", "1: flags not allowed here"},
        {"const volatile const struct S;", "1: declaration specifiers require a declarator"},
        {"static export ;", "1: flags not allowed here"},
        {"static asm(\"x\");", "1: flags not allowed here"},
        {"static extern \"C\" { }", "1: flags not allowed here"},
        {"static module;", "1: flags not allowed here"},
        {"static using namespace A;", "1: invalid flag: static"},
        {"static using enum E;", "1: invalid flag: static"},
        {"gpu using namespace A;", "1: flags not allowed here"},
        {"static concept C = true;", "1: flags not allowed on concept definition"},
        {"static discrete E { }", "1: flags not allowed here"},
        {"__attribute__((aligned(8)))\n", "2: flags not allowed here"},
        {"__attribute__((aligned(8))", "1: unexpected EOF"},
        {"__attribute__ x", "1: expected: ("},
        {":x", "1: invalid character: :"},
        {"{ }", "1: invalid character: {"},
        {"~X();", "1: invalid character: ~"},
        {"@", "1: invalid character: @"},
        {"}", "1: unexpected text after top-level declarations"},
        {"namespace A { ", "1: expected: }"},
        {"namespace A {\n\n", "3: expected: }"},
        {"namespace A = B\n", "1: expected: ;"},
        {"inline namespace A = B;", "1: a namespace alias cannot be inline"},
        {"inline namespace A::B { }", "1: inline must follow :: in a nested namespace definition"},
        {"namespace A::inline { }", "1: expected name"},
        {"namespace A { end\n", "1: expected name"},
        {"goto 1;", "1: expected name"},
        {"goto done x", "1: expected terminator"},
        {"asm(\"x\") y", "1: expected terminator"},
        {"% x y", "1: expected terminator"},
        {"export", "1: expected declaration after export"},
        {"export }", "1: expected declaration after export"},
        {"export // only a comment\n", "2: expected declaration after export"},
        {"export { ", "1: expected: }"},
        {"extern \"C\"", "1: expected declaration after language linkage"},
        {"extern \"C\" { ", "1: expected: }"},
    });
}

// Modules and imports, and static assertions.
TEST(NamespaceScopeTest, ModuleAndAssertionRefusals) {
    runErrors({
        {"export module;", "1: a global module fragment cannot be exported"},
        {"module :privat;", "1: expected private module fragment"},
        {"export module :private;", "1: a private module fragment cannot be exported"},
        {"import a:b;", "1: expected: ;"},
        {"import <>;", "1: expected header name"},
        {"import <vector\n;", "1: expected: >"},
        {"import \"a.h\n\";", "1: expected: \""},
        {"module a.;", "1: expected module name"},
        {"module m", "1: expected: ;"},
        {"static_assert(x, 42);", "1: expected a string message"},
        {"static_assert(x, y);", "1: expected a string message"},
        {"static_assert(x)\n", "2: expected: ;"},
        {"static_assert x;", "1: expected: ("},
    });
}

// A soft word is a keyword only with the right text after it; otherwise it names something and the
// item goes to the declaration path.
TEST(NamespaceScopeTest, SoftWordsAsNames) {
    // A name and no declared name after it; a call-like form, which the function layer reads.
    const char* noName = "1: expected name";
    // Here the word is read as a type, and the declared name that should follow is missing. The
    // next characters decide: `print -= 1` and `print ->x` continue a name, while `assert -x` in
    // the table above starts an operand and is refused as a statement instead.
    runErrors({
        {"print = 3;", noName},
        {"error = 1;", noName},
        {"print == 3;", noName},
        {"print += 1;", noName},
        {"print -= 1;", noName},
        {"print.x;", noName},
        {"print ->x;", noName},
        {"print [0];", noName},
        {"print << x;", noName},
        {"print , x;", noName},
        {"print ;", noName},
        {"print\n", noName},
        {"task = 1;", noName},
        {"module = 3;", noName},
        {"import = 3;", noName},
        {"end\n", noName},
    });
    // Spacing matters too: `print (x)` is a statement, but `print(x)` is a name, and its tree
    // keeps both readings, a variable x of type `print` and a function `print` taking an x.
    // `endpoint` shows that `end` must match as a whole word. After `volatile` a type is due, so
    // even `static_assert` is taken as one.
    runTrees({
        {"print(x);", "Block(DeclOrExpr(print Var(x print) FuncDecl(print(Var(x)) void {|})))"},
        {"task(x);", "Block(DeclOrExpr(task Var(x task) FuncDecl(task(Var(x)) void {|})))"},
        {"endpoint x;", "Block(Var(x endpoint))"},
        {"const int x = 1;", "Block(VarSet(x Type(int 1 \"\") 1))"},
        {"volatile static_assert(x);", "Block(Var(x Qualified(static_assert {|volatile})))"},
    });
}

// Inside a stretch marked as plain C++ the soft words are names; outside it they act.
TEST(NamespaceScopeTest, SoftWordsInsideCppRanges) {
    // The ranges below are byte offsets into this text, end not included: `task` is 0 to 4, and
    // the first line takes 23 bytes with its newline, so `print` is 23 to 28. Changing the text
    // means recounting them.
    const std::string text = "task static_assert(x);\nprint x\n";
    KXParser parser;
    {
        // With `task` marked it is a type name, so `static_assert` stands where the declared name
        // belongs, and the message changes. The second range lies inside the first, which shows
        // that overlapping ranges are accepted. The block ends the marking before the next case
        // sets its own.
        const KXParser::CppRanges marked(text.data(), text.size(), {{0, 4}, {2, 3}});
        EXPECT_EQ(errorOf([&] { parser.parse(text.c_str()); }),
                  "1: a C++ keyword cannot be used as a name: static_assert");
    }
    {
        const KXParser::CppRanges marked(text.data(), text.size(), {{23, 28}});
        EXPECT_EQ(errorOf([&] { parser.parse(text.c_str()); }), "1: flags not allowed here");
    }
    // An empty list is valid and marks nothing. This object stays alive to the end of the test, so
    // the two failing constructions below happen while it is in place.
    const KXParser::CppRanges other(text.data(), text.size(), {});
    // A range that ends before it begins is refused by the constructor itself, before any parsing,
    // so the message carries no line.
    EXPECT_EQ(errorOf([&] {
                  KXParser::CppRanges bad(text.data(), text.size(), {{3, 2}});
              }),
              "invalid C++ token range");
    // One byte past the end is refused; the size itself is the largest end that can be tested
    // against here.
    EXPECT_EQ(errorOf([&] {
                  KXParser::CppRanges bad(text.data(), text.size(), {{0, text.size() + 1}});
              }),
              "invalid C++ token range");
    // The failed constructions left nothing behind. Had the range from 0 stayed in force, `task`
    // would be a name and the message would be that of the first case.
    EXPECT_EQ(errorOf([&] { parser.parse(text.c_str()); }), "1: flags not allowed here");
}

} // namespace
} // namespace vx::test
