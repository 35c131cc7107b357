// Typedef declarations: through the public parse at namespace scope, and read directly after
// `typedef` in every declaration scope kind.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"

namespace vx {
namespace {

using K = KXParser_;
using test::runErrors;
using test::runTrees;

// One name gives a bare Typedef, several give a DeclGroup around a list. Modifiers bind as in C:
// `*b[2]` is an array of two pointers, so the pointer type sits inside the ArrayType, while
// `(*PA)[3]` is a pointer to an array and nests the other way round. In the last row a newline
// ends each typedef without a semicolon.
TEST(TypedefDeclarations, Entries) {
    runTrees({
        {"typedef int T;", "Block(Typedef(T int))"},
        {"typedef unsigned char byte;", "Block(Typedef(byte Type(char 2 \"\")))"},
        {"typedef int T, *PT;", "Block(DeclGroup([Typedef(T int) Typedef(PT Type(int 0 \"*\"))]))"},
        // Later names start from the base type.
        {"typedef int *P, Q;", "Block(DeclGroup([Typedef(P Type(int 0 \"*\")) Typedef(Q int)]))"},
        {"typedef int a[3], *b[2];",
         "Block(DeclGroup([Typedef(a ArrayType(int 3)) Typedef(b ArrayType(Type(int 0 \"*\") 2))]))"},
        {"typedef int (*PA)[3];", "Block(Typedef(PA Type(ArrayType(int 3) 0 \"*\")))"},
        {"typedef std::vector<int> V;", "Block(Typedef(V Templated(std::vector [int])))"},
        {"typedef ns::T U;", "Block(Typedef(U ns::T))"},
        // A class key without a body is an ordinary type.
        {"typedef struct S T;", "Block(Typedef(T ElaboratedType(struct S)))"},
        {"typedef int T\ntypedef T U\n", "Block(Typedef(T int) Typedef(U T))"},
    });
}

// Attributes after the name become a flag set in third place. An empty `[[]]` still leaves an
// Attributes node, whereas a name without brackets gets no set at all. Consecutive groups merge
// into one node, and in a list the attributes belong to the entry they follow, here U and not T.
TEST(TypedefDeclarations, Attributes) {
    runTrees({
        {"typedef int T [[a]];", "Block(Typedef(T int {|Attributes([Attribute(a none)])}))"},
        {"typedef int T [[]];", "Block(Typedef(T int {|Attributes([])}))"},
        {"typedef int T [[a]] [[b(1)]];",
         "Block(Typedef(T int {|Attributes([Attribute(a none) Attribute(b \"1\")])}))"},
        {"typedef int T, U [[a]];",
         "Block(DeclGroup([Typedef(T int) Typedef(U int {|Attributes([Attribute(a none)])})]))"},
    });
}

// The number before each message is the line of the error. A qualified name is refused in the
// first entry and in later ones. The end of the text does not end a typedef, though a newline
// does.
TEST(TypedefDeclarations, Refusals) {
    runErrors({
        {"typedef int A::T;", "1: invalid typedef name"},
        {"typedef int ::T;", "1: invalid typedef name"},
        {"typedef int T, A::U;", "1: invalid typedef name"},
        {"typedef int;", "1: expected declarator name"},
        {"typedef int T, ;", "1: expected declarator name"},
        {"typedef int T = 1;", "1: expected terminator"},
        {"typedef int T : 3;", "1: expected terminator"},
        {"typedef int T", "1: expected terminator"},
        // A newline ends the typedef; the comma is left to the scope.
        {"typedef int T\n, U;", "2: invalid character: ,"},
        // A record defined in place takes typedef names only.
        {"typedef struct ns::S<int> { } T;", "1: a class specialization requires a template head"},
        {"typedef struct { } N::T;", "1: invalid typedef name"},
        {"typedef struct { };", "1: declaration specifiers require a declarator"},
    });
}

// The definition and its typedefs share a RecordGroup, where RecordType() stands for the record
// just defined. The names form a list even when there is one. A const before the record or after
// its body gives the same Qualified type.
TEST(TypedefDeclarations, RecordsDefinedInPlace) {
    runTrees({
        {"typedef const struct S { } T;",
         "Block(RecordGroup(Struct(S [] Block()) [Typedef(T Qualified(RecordType() {|const}))]))"},
        {"typedef enum { a, b } E;",
         "Block(RecordGroup(Enum(null null {|} [[a none] [b none]]) [Typedef(E RecordType())]))"},
        {"typedef enum class E : int { a } F;",
         "Block(RecordGroup(EnumClass(int E {|} [[a none]]) [Typedef(F RecordType())]))"},
        {"typedef struct S final { } T;",
         "Block(RecordGroup(Struct(S [Final()] Block()) [Typedef(T RecordType())]))"},
        {"typedef class [[x]] C : public B { } D;",
         "Block(RecordGroup(Class(C [Attributes([Attribute(x none)]) Public(B)] Block()) [Typedef(D "
         "RecordType())]))"},
        {"typedef struct { } T, *PT;", "Block(RecordGroup(Struct( [] Block()) [Typedef(T RecordType()) "
                                       "Typedef(PT Type(RecordType() 0 \"*\"))]))"},
        {"typedef struct { } const T;",
         "Block(RecordGroup(Struct( [] Block()) [Typedef(T Qualified(RecordType() {|const}))]))"},
        {"typedef struct { } T [[a]];", "Block(RecordGroup(Struct( [] Block()) [Typedef(T RecordType() "
                                        "{|Attributes([Attribute(a none)])})]))"},
    });
}

TEST(TypedefDeclarations, Stamps) {
    test::runStamps({
        {"typedef int T;", {0}, 1, true},
        {"\ntypedef int T [[a]];", {0}, 2, true},
    });
    KXParser parser;
    parser.setFileId(5);
    const cvar tree = parser.parse("typedef int a [[x,\ny]], b, c;\ntypedef int d;");
    // The first statement is the DeclGroup, and its first argument is the list of entries.
    const cvar::vector_t& entries = test::argsOf(test::argsOf(tree)[0])[0].asVector();
    // The loop below indexes three entries, so a shorter list has to stop the test here.
    ASSERT_EQ(entries.size(), 3u);
    // The first entry has the line of `typedef`, the others the line current after their comma.
    const uint32_t lines[] = {1, 2, 2};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].deref().line_, lines[i]) << i;
        EXPECT_EQ(entries[i].deref().fileId_, 5u) << i;
    }
    EXPECT_EQ(test::argsOf(tree)[1].deref().line_, 3u);
    // The group itself carries none.
    EXPECT_EQ(test::argsOf(tree)[0].deref().line_, 0u);

    // With line comments on, entries carry no stamp. The text starts on a new line and holds a
    // list, so a stamp on either entry would show as a nonzero line.
    KXParser quiet;
    quiet.setLineComments(true);
    const cvar plain = quiet.parse("\ntypedef int T, U [[a]];");
    for (const cvar& entry : test::argsOf(test::argsOf(plain)[0])[0].asVector())
        EXPECT_EQ(entry.deref().line_, 0u);
}

// typedefDef of scope kind M after `typedef`: the tree or the message, and what is left unread.
template <K::Mode M>
std::pair<std::string, std::string> typedefIn(const std::string& text, uint64_t terminator) {
    // The text is what follows the keyword, so the callers begin it with the blank after
    // `typedef`.
    test::Lexer lexer(text);
    lexer.p.lineComments = true;
    std::string tree;
    try {
        const cvar node = lexer.p.typedefDef<M>(terminator);
        EXPECT_TRUE(test::hashesValid(node)) << text;
        tree = test::treeText(node);
    } catch (const CError& e) {
        // A refusal takes the place of the tree, so a caller compares the same field for both
        // outcomes.
        tree = e.message();
    }
    // Read after success and failure alike, so the result also shows where a refused typedef
    // stopped.
    return {tree, lexer.rest()};
}

using TypedefReader = std::pair<std::string, std::string> (*)(const std::string&, uint64_t);
// The scope kind is a template argument and cannot vary in a loop, so each kind has its own
// instantiation behind a common function pointer. A further kind is tested once it is added here.
// The index is what the trace prints: scope kind 3 is HybridStruct.
const TypedefReader typedefReaders[] = {typedefIn<K::NamespaceScope>, typedefIn<K::HostStruct>,
                                        typedefIn<K::GpuStruct>,      typedefIn<K::HybridStruct>,
                                        typedefIn<K::HostClass>,      typedefIn<K::GpuClass>,
                                        typedefIn<K::HybridClass>};

// The expected results do not depend on the scope kind: a typedef must read the same in a
// namespace and in the host, gpu and hybrid records.
TEST(TypedefDeclarations, EveryScopeKind) {
    using Result = std::pair<std::string, std::string>;
    for (size_t m = 0; m < std::size(typedefReaders); ++m) {
        SCOPED_TRACE("scope kind " + std::to_string(m));
        const TypedefReader read = typedefReaders[m];
        // With a zero terminator the closing brace ends the typedef and stays unread for the
        // enclosing scope. The same text with 2 is refused at that brace.
        EXPECT_EQ(read(" int T }", 0), Result("Typedef(T int)", "}"));
        EXPECT_EQ(read(" int T }", 2), Result("1: expected terminator", "}"));
        // The semicolon is consumed, but the newline after it is left.
        EXPECT_EQ(read(" int T, *U;\nx", 2),
                  Result("DeclGroup([Typedef(T int) Typedef(U Type(int 0 \"*\"))])", "\nx"));
        EXPECT_EQ(read(" float4 T;", 2), Result("Typedef(T float4)", ""));
        // From here on the message or tree alone is compared, not the unread text.
        EXPECT_EQ(read(" int A::T;", 2).first, "1: invalid typedef name");
        EXPECT_EQ(read(" struct { } S;", 2).first,
                  "RecordGroup(Struct( [] Block()) [Typedef(S RecordType())])");
    }
}

} // namespace
} // namespace vx
