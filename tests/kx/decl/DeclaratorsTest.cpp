// Declarators and the look-ahead over them, read directly from a text with a given base type; the
// inspection predicates and rewrites of type trees; the type-node builders.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/KXParserTestAccess.h"
#include "support/KVONCanonical.h"

namespace vx {
namespace {

// The input notation closes a flag set with a plain brace, `{|const}`, while the expected texts
// from test::canonical close it as `{|const|}`, so an expected text cannot simply be copied into
// an input.
cvar tree(const char* kvon) {
    KVONParser parser;
    return parser.parse(cstr(kvon), false);
}

// The whole string becomes one symbol, blanks included: "long long" is a single symbol, not two
// words.
cvar symbol(const char* name) {
    return cvar(cvar::csym(name));
}

// The declarator of `text` after the base type int: the declared type and the name, or the error.
struct DeclaratorCase {
    std::string text;
    std::string type;
    // Empty for an abstract declarator, and the comparison still runs then: a name read where none
    // was expected fails the row.
    std::string name = "";
    // Written without the "1: " line prefix, which declares() adds. In a row with an error, the
    // type, name and rest are not compared.
    std::string error = "";
    // What the declarator leaves unread.
    std::string rest = "";
};

// Reads each text with a fresh lexer, so no row depends on an earlier one. A row fails in both
// wrong directions: an expected error that is not thrown fails on the "no error" check, and an
// unexpected one fails because its message is not the bare "1: ".
void declares(const std::vector<DeclaratorCase>& cases, bool abstractAllowed = false, bool nested = false) {
    for (const DeclaratorCase& c : cases) {
        SCOPED_TRACE(c.text);
        test::Lexer lexer(c.text);
        lexer.p.lineComments = true;
        cstr name;
        try {
            cvar type =
                lexer.p.declarator(symbol("int"), name, abstractAllowed, nested, nullptr, nullptr, nullptr);
            EXPECT_EQ(c.error, "") << "no error";
            EXPECT_EQ(test::canonical(type), c.type);
            EXPECT_EQ(std::string(name), c.name);
            EXPECT_EQ(lexer.rest(), c.rest);
            EXPECT_TRUE(test::hashesValid(type));
        } catch (const CParseError& e) {
            EXPECT_EQ(std::string(e.message()), "1: " + c.error);
        }
        // Checked after success and after an exception alike: a level left counted by a throw
        // would use up part of the nesting limit for later declarators.
        EXPECT_EQ(lexer.p.declaratorDepth, 0u);
    }
}

TEST(Declarators, PrefixesNamesAndSuffixes) {
    // Types grow outward from int. In "a[2][3]" the first bound ends up outermost, an array of 2
    // arrays of 3, while "(*pa)[4]" applies the suffix before the grouped `*` and so gives a
    // pointer to an array of 4. A blank after `*` is an error before a name but allowed before a
    // qualifier, as "* const p" shows.
    declares({
        {"*p", "Type(int 0 \"*\")", "p"},
        {"&r", "Type(int 0 \"&\")", "r"},
        {"&&r", "Type(int 0 \"&&\")", "r"},
        {"*const p", "Qualified(Type(int 0 \"*\") {|const|})", "p"},
        {"* const p", "Qualified(Type(int 0 \"*\") {|const|})", "p"},
        {"*const *q", "Type(Qualified(Type(int 0 \"*\") {|const|}) 0 \"*\")", "q"},
        {"* p", "", "", "space after pointer or reference modifier"},
        {"*\nnext", "", "", "space after pointer or reference modifier"},
        {"a[2][3]", "ArrayType(ArrayType(int 3) 2)", "a"},
        {"a[]", "ArrayType(int none)", "a"},
        {"(*pa)[4]", "Type(ArrayType(int 4) 0 \"*\")", "pa"},
        {"...args", "Expand(int)", "args"},
        {"C::*pm", "MemberPointer(C int)", "pm"},
        {"ns::C::*pm", "MemberPointer(ns::C int)", "pm"},
        {"C<int>::*pm", "MemberPointer(Templated(C [int]) int)", "pm"},
        {"A::b = 1", "int", "A::b", "", "= 1"},
        {"(x)", "int", "x"},
        {"x (int y)", "int", "x", "", "(int y)"},
        {"= 1", "", "", "expected declarator name"},
        {"a b", "int", "a", "", "b"},
        {"*[[x]] a", "AttributedType(Type(int 0 \"*\") [Attribute(x none)])", "a"},
        // Attributes after the name go to the attribute output only.
        {"a [[x]]", "int", "a", "", "[[x]]"},
        {"(*fp)(double)", "Type(FunctionType(int [Var(double)] {||}) 0 \"*\")", "fp"},
        // Inside the parentheses of a grouped declarator line ends pass, as in its look-ahead.
        {"(\n  *fp\n)(double)", "Type(FunctionType(int [Var(double)] {||}) 0 \"*\")", "fp"},
        {"*__attribute__((a)) p", "AttributedType(Type(int 0 \"*\") [GnuAttribute(\"a\")])", "p"},
    });
}

TEST(Declarators, AbstractDeclarators) {
    // The rows give no name, so the name must stay empty. With abstractAllowed left false, a
    // missing name is an error, as the "= 1" row of the previous test shows.
    declares(
        {
            {"*", "Type(int 0 \"*\")"},
            {"&&", "Type(int 0 \"&&\")"},
            {"[3]", "ArrayType(int 3)"},
            {"(*)[3]", "Type(ArrayType(int 3) 0 \"*\")"},
        },
        true, true);
}

// Each grouping parenthesis is one more declarator call, 128 at most.
TEST(Declarators, NestingLimit) {
    const auto grouped = [](int depth) {
        return std::string(size_t(depth), '(') + "x" + std::string(size_t(depth), ')');
    };
    // 127 parentheses plus the innermost call that reads x make exactly 128 calls; with 128
    // parentheses that innermost call would be the 129th. The refused row also checks that the
    // depth unwinds to 0 from its deepest point.
    declares({{grouped(127), "int", "x"}, {grouped(128), "", "", "declarator nesting limit exceeded"}});
}

// A group matched for one look-ahead serves the later ones that pass it, from any offset.
TEST(Declarators, LookaheadRemembersGroups) {
    test::Lexer lexer("x<y<z>>::*p; u<v<w;");
    // One lexer must serve all these calls, since the remembered groups are what is tested. Offset
    // 2 is the inner `y<z>`, followed by `>` and not `::*`, hence 0; offset 0 takes the whole
    // group and ends at 10, just past the `*`. Offset 2 is asked again to show that the outer
    // answer does not leak into the inner one.
    EXPECT_EQ(lexer.p.memberPointerEnd(2), 0u);
    EXPECT_EQ(lexer.p.memberPointerEnd(0), 10u);
    EXPECT_EQ(lexer.p.memberPointerEnd(2), 0u);
    // Neither `<` of `u<v<w;` is closed. The inner one, at 15, is asked before the outer one, at
    // 13, so a remembered failure must serve the outer query correctly too.
    EXPECT_EQ(lexer.p.memberPointerEnd(15), 0u);
    EXPECT_EQ(lexer.p.memberPointerEnd(13), 0u);
}

TEST(Declarators, Lookahead) {
    struct ProbeCase {
        std::string text;
        // The offset just past the `*` of `::*`, or 0 when the text does not start with a member
        // pointer prefix: "C::*" gives 4.
        uint64_t memberPointerEnd;
        bool abstract;
        // The expected result of groupedDeclarator(false), which wants a declarator sign inside
        // the parentheses; a name may follow it, so "(*p)" counts here but is not abstract.
        bool grouped;
        // The expected result of groupedDeclarator(true), which also takes a lone name in the
        // parentheses, such as "( x )" or "(int)".
        bool groupedName;
    };
    for (const ProbeCase& c : std::vector<ProbeCase>{
             {"C::*", 4, false, false, false},
             {"::C::*", 6, false, false, false},
             {"C<A::B, int>::*", 15, false, false, false},
             // A closer of another kind inside a group is passed over.
             {"C<(a > b), d[e > f]>::*", 23, false, false, false},
             {"C<A<(1)>>::*", 12, false, false, false},
             {"C<(>::*", 0, false, false, false},
             {"C::x", 0, false, false, false},
             {"C(::*", 0, false, false, false},
             {"A<B::*", 0, false, false, false},
             {"(*)", 0, true, true, true},
             {"(&)", 0, true, true, true},
             {"(**const)", 0, true, true, true},
             {"(*[3])", 0, true, true, true},
             {"(C::*)", 0, true, true, true},
             {"(*p)", 0, false, true, true},
             {"(int)", 0, false, false, true},
             {"( x )", 0, false, false, true},
         }) {
        SCOPED_TRACE(c.text);
        test::Lexer lexer(c.text);
        EXPECT_EQ(lexer.p.memberPointerEnd(0), c.memberPointerEnd);
        EXPECT_EQ(lexer.p.abstractDeclarator(), c.abstract);
        EXPECT_EQ(lexer.p.groupedDeclarator(false), c.grouped);
        EXPECT_EQ(lexer.p.groupedDeclarator(true), c.groupedName);
        // The four probes may only look: the real read starts from the same place afterwards, so
        // neither the position nor the token list may change.
        EXPECT_EQ(lexer.pos(), 0u);
        EXPECT_TRUE(lexer.tokens().empty());
    }
    test::Lexer sum("a + b;");
    EXPECT_EQ(sum.p.declaratorProbeEnd(true), 0u);
    test::Lexer pointer("(*p);");
    EXPECT_EQ(pointer.p.declaratorProbeEnd(true), 4u);
    // The `;` at offset 6 lies in a block comment and does not end the probe. The trailing line
    // comment is passed as well, and the result 16 is the offset of the newline.
    test::Lexer comment("(a /* ; */) // x\nnext");
    EXPECT_EQ(comment.p.declaratorProbeEnd(false), 16u);
}

TEST(TypeInspection, Predicates) {
    KXParser_ p;
    EXPECT_TRUE(p.definiteType(symbol("int")));
    EXPECT_TRUE(p.definiteType(symbol("long long")));
    // A plain name could also be a value, so it is only a candidate; size_t gets no special
    // treatment.
    EXPECT_FALSE(p.definiteType(symbol("size_t")));
    EXPECT_TRUE(p.definiteType(tree("Expand(Type(int 0 \"&&\"))")));
    EXPECT_TRUE(p.definiteType(tree("FunctionType(int [Var(char)] {|const})")));
    // A single undecided parameter type, here T, leaves the whole function type undecided.
    EXPECT_FALSE(p.definiteType(tree("FunctionType(int [Var(T)] {|const})")));
    EXPECT_TRUE(p.definiteType(tree("FunctionType(int [Ellipsis() ThisParam(x)] {|const})")));
    EXPECT_TRUE(p.definiteType(tree("DeclType(x)")));
    EXPECT_FALSE(p.definiteType(tree("Templated(vec [int])")));
    // No parameter list at all is different from an empty one: none decides nothing, while an
    // empty vector counts as definite.
    EXPECT_FALSE(p.definiteParameters(cvar::none()));
    EXPECT_TRUE(p.definiteParameters(cvar(cvar::vector_t())));
    EXPECT_TRUE(p.typeCandidate(symbol("T")));
    EXPECT_TRUE(p.typeCandidate(tree("Templated(vector [int])")));
    EXPECT_FALSE(p.typeCandidate(tree("Add(a b)")));
    // A Type node with an empty modifier carries qualifiers only and is no pointer.
    EXPECT_FALSE(KXParser_::hasPointerDeclarator(tree("Type(int 1 \"\")")));
    EXPECT_TRUE(KXParser_::hasPointerDeclarator(tree("ConstrainedType(C Type(auto 0 \"*\"))")));
    EXPECT_TRUE(KXParser_::functionDeclaratorType(tree("Type(FunctionType(int [] {|const}) 0 \"*\")")));
    EXPECT_TRUE(KXParser_::functionDeclaratorType(tree("MemberPointer(C FunctionType(int [] {|const}))")));
    EXPECT_FALSE(KXParser_::functionDeclaratorType(tree("Templated(F [int])")));
}

TEST(TypeInspection, BasesClassKeysAndPlaceholders) {
    KXParser_ p;
    const auto base = [&](const char* type) { return test::canonical(p.declarationBase(tree(type))); };
    // Later declarators of a group start from this base, so `int* P, Q` makes Q an int. Only the
    // pointer or reference layer goes, with its qualifiers; array, attribute and qualifier-only
    // nodes stay.
    EXPECT_EQ(base("Type(int 0 \"*\")"), "int");
    EXPECT_EQ(base("Qualified(Type(int 0 \"*\") {|const})"), "int");
    EXPECT_EQ(base("Type(Type(int 1 \"\") 16 \"*\")"), "Type(int 1 \"\")");
    EXPECT_EQ(base("Type(int 16 \"\")"), "Type(int 16 \"\")");
    EXPECT_EQ(base("ArrayType(int 3)"), "ArrayType(int 3)");
    EXPECT_EQ(base("AttributedType(T [Attribute(a none)])"), "AttributedType(T [Attribute(a none)])");
    // The class key goes on the name inside the qualifier, not around the qualified type.
    EXPECT_EQ(test::canonical(KXParser_::elaboratedType(tree("Qualified(S {|const})"), "struct")),
              "Qualified(ElaboratedType(struct S) {|const|})");
    EXPECT_TRUE(test::hashesValid(KXParser_::elaboratedType(tree("Qualified(S {|const})"), "struct")));

    // `auto` must be a whole word, and decltype counts only around `auto`, where blanks and line
    // ends may stand inside the parentheses.
    for (const auto& [text, ahead] : std::vector<std::pair<std::string, bool>>{
             {"auto x", true}, {"decltype ( \n auto )", true}, {"decltype(x)", false}, {"autox", false}}) {
        test::Lexer lexer(text);
        EXPECT_EQ(lexer.p.placeholderAhead(), ahead) << text;
    }

    cvar constraint = tree("Qualified(C {|const})"), placeholder = tree("Type(auto 0 \"&\")");
    // Both arguments are changed in place: const leaves the constraint and lands on the `auto`
    // beneath the reference, not on the reference itself.
    p.constrainPlaceholder(constraint, placeholder);
    EXPECT_EQ(test::canonical(constraint), "C");
    EXPECT_EQ(test::canonical(placeholder), "Type(Qualified(auto {|const|}) 0 \"&\")");
    constraint = tree("Type(C 16 \"\")");
    placeholder = symbol("auto");
    p.constrainPlaceholder(constraint, placeholder);
    EXPECT_EQ(test::canonical(placeholder), "Qualified(auto {|const|})");
    // The placeholder is not reset and still holds the qualified `auto` of the step before; the
    // qualifier value 2 on the constraint is what gets refused.
    constraint = tree("Type(C 2 \"\")");
    EXPECT_EQ(test::errorOf([&] { p.constrainPlaceholder(constraint, placeholder); }),
              "1: invalid constrained type qualifier");
}

TEST(TypeNodes, BuildersAndTrailingQualifiers) {
    KXParser_ p;
    // The volatile wrapper goes on first, inside the Type node; with nothing to add, the base
    // comes back without a new node.
    EXPECT_EQ(test::canonical(p.typeNode(symbol("int"), 1, "", true)),
              "Type(Qualified(int {|volatile|}) 1 \"\")");
    EXPECT_EQ(test::canonical(p.typeNode(symbol("int"), 0, "", false)), "int");
    // A const after a pointer is merged into the existing pointer node, while after a plain int it
    // makes a node of its own. Blanks are consumed even when no qualifier follows: " constx"
    // leaves "constx".
    for (const auto& [text, before, after, rest] :
         std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {" const*", "int", "Type(Type(int 16 \"\") 0 \"*\")", ""},
             {" const x", "Type(int 0 \"*\")", "Type(int 16 \"*\")", "x"},
             {" volatile", "T", "Qualified(T {|volatile|})", ""},
             {" constx", "T", "T", "constx"},
         }) {
        SCOPED_TRACE(text);
        test::Lexer lexer(text);
        EXPECT_EQ(test::canonical(lexer.p.typeQualifiers(tree(before.c_str()))), after);
        EXPECT_EQ(lexer.rest(), rest);
    }
    // A newline ends a word sequence; the next line stays unread.
    test::Lexer lexer("unsigned\nint");
    // Offset 8 is just past "unsigned", where the reader stands once that word is taken. The
    // returned "int" is the implied base, not the word on the next line, as the unchanged position
    // shows; the sign is kept in the state's modifier field.
    lexer.at(8);
    KXParser_::Expr state;
    EXPECT_EQ(std::string(lexer.p.fundamental("unsigned", &state)), "int");
    EXPECT_EQ(KXParser_::modifierField(&state, KXParser_::ModAddressSpace), KXParser_::unsignedFlag);
    EXPECT_EQ(lexer.pos(), 8u);
}

} // namespace
} // namespace vx
