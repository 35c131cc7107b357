// Enumerations through the public parse: plain, scoped, opaque and discrete forms, braced and
// indented bodies, the layouts of the head, and every refusal.
#include <gtest/gtest.h>

#include "kx/DialectTable.h"
#include "kx/TreeValues.h"

namespace vx {
namespace {

using test::runErrors;
using test::runTrees;

// Feeds short source texts to the parser and compares either the printed tree or the error
// message, which starts with the line it is reported on. The table tests pair each input with its
// expected text, one table for accepted input and one for refused input, and every input is parsed
// from its beginning. The last two tests run their own KXParser, because line stamps, file stamps
// and tokens do not show in the printed tree.
TEST(Enumerations, Forms) {
    // A definition prints four arguments: underlying type or null, name or null, flag set, and the
    // list of enumerators. An enumerator is its name and its value, `none` when it has no
    // initializer, with a flag set added only for attributes. An opaque declaration stops after
    // the flag set. A trailing comma adds no entry, and a value stays an expression: `1 << 2` is
    // kept as ShiftL(1 2), not folded to 4.
    runTrees({
        {"enum E { A, B = 2, };", "Block(Enum(null E {|} [[A none] [B 2]]))"},
        {"enum E {};", "Block(Enum(null E {|} []))"},
        {"enum : int { A };", "Block(Enum(int null {|} [[A none]]))"},
        {"enum { A };", "Block(Enum(null null {|} [[A none]]))"},
        {"enum struct E { A };", "Block(EnumClass(null E {|} [[A none]]))"},
        {"enum class E : unsigned char { A = 1 << 2 };",
         "Block(EnumClass(Type(char 2 \"\") E {|} [[A ShiftL(1 2)]]))"},
        // Whole words only: `classy` is the name.
        {"enum classy { A };", "Block(Enum(null classy {|} [[A none]]))"},
        {"enum N::E { N::A };", "Block(Enum(null N::E {|} [[N::A none]]))"},
        {"enum E { A [[deprecated]], B };",
         "Block(Enum(null E {|} [[A none {|Attributes([Attribute(deprecated none)])}] [B none]]))"},
        {"enum [[a]] E { A };", "Block(Enum(null E {|Attributes([Attribute(a none)])} [[A none]]))"},
        {"gpu enum E { A };", "Block(Enum(null E {|gpu} [[A none]]))"},
        {"enum E;", "Block(EnumDecl(null E {|}))"},
        {"enum class E : int;", "Block(EnumClassDecl(int E {|}))"},
        {"enum E {\n  A,\n  // b\n  B\n};", "Block(Enum(null E {|} [[A none] [B none]]))"},
        {"void f() { enum E { A } }", "Block(Func(f() void {|} Block(Enum(null E {|} [[A none]]))))"},
    });
}

// One enumerator a line, ended by the first line indented less than the first one.
TEST(Enumerations, IndentedBodies) {
    // The first enumerator fixes the depth, and a blank line between enumerators does not end the
    // body. In the third case A stands two blanks deep; the single tab before `int x` counts as
    // less, so the body closes there.
    runTrees({
        {"enum E\n  A\n  B = 2\n  C = 3;\nint x;",
         "Block(Enum(null E {|} [[A none] [B 2] [C 3]]) Var(x int))"},
        {"enum E\n  A\n\n  B\n", "Block(Enum(null E {|} [[A none] [B none]]))"},
        {"enum E\n  A\n\tint x;", "Block(Enum(null E {|} [[A none]]) Var(x int))"},
        {"enum class E : int\n    A = 1\n    B\n", "Block(EnumClass(int E {|} [[A 1] [B none]]))"},
    });
    // A line end is the only separator here, so the comma and brace of the other layout are
    // refused. The last two cases turn on the end of the text: two blanks after A are deep enough
    // to promise another enumerator, and a final B without its line end is refused, although `B\n`
    // is accepted above.
    runErrors({
        {"enum E\n  A, B\n", "2: invalid separator"},
        {"enum E\n  A }\n", "2: invalid closing brace"},
        {"enum E\n  A;\n", "2: parse error"},
        {"enum E\n  A = 1 2\n", "2: expected terminator"},
        {"enum E\n  A\n  ", "3: expected name"},
        {"enum E\n  A\n  B", "3: parse error"},
    });
}

// A `{` after line ends and comments opens the body; a comment may end the head's line above an
// indented body; anything else is neither layout.
TEST(Enumerations, HeadLayouts) {
    runTrees({
        {"enum E\n{ A };", "Block(Enum(null E {|} [[A none]]))"},
        {"enum E\n{\n  A\n};", "Block(Enum(null E {|} [[A none]]))"},
        {"enum E\n  { A };", "Block(Enum(null E {|} [[A none]]))"},
        {"enum E // c\n{ A };", "Block(Enum(null E {|} [[A none]]))"},
        {"enum E /* c */ { A };", "Block(Enum(null E {|} [[A none]]))"},
        {"enum E // c\n  A\n", "Block(Enum(null E {|} [[A none]]))"},
        {"enum E /* c */\n  A\n", "Block(Enum(null E {|} [[A none]]))"},
        {"discrete D : int // c\n  A\n", "Block(Discrete(int D {|} [[A none]]))"},
    });
    runErrors({
        {"enum E // c\nA\n", "2: expected '{' or an indented body"},
        {"enum E\nA\n", "2: expected '{' or an indented body"},
        {"enum E\n\n  A\n", "2: expected '{' or an indented body"},
        {"enum E", "1: expected '{' or an indented body"},
        {"enum E : int x;", "1: expected '{' or an indented body"},
        {"discrete D : int;", "1: expected '{' or an indented body"},
    });
}

TEST(Enumerations, Refusals) {
    runErrors({
        {"enum : int;", "1: an opaque enum declaration requires a name"},
        {"enum class : int;", "1: an opaque enum declaration requires a name"},
        {"enum;", "1: expected name"},
        {"enum class;", "1: expected name"},
        {"enum E { A, A };", "1: duplicate enum entry: A"},
        // Found once the blanks after the name are passed.
        {"enum E {\n  A,\n  B,\n  A\n};", "5: duplicate enum entry: A"},
        {"enum E { if };", "1: a C++ keyword cannot be used as a name: if"},
        {"enum if { A };", "1: a C++ keyword cannot be used as a name: if"},
        {"enum E {\nA\nB\n};", "3: parse error"},
        {"enum E { A = 1 B };", "1: parse error"},
        {"enum E { A ; };", "1: parse error"},
        {"enum E { A", "1: parse error"},
        {"enum E { A = 1", "1: parse error"},
        {"enum E {", "1: expected name"},
        {"enum E { A,", "1: expected name"},
        {"storable enum E { A };", "1: invalid flag: storable"},
        {"packed enum E { A };", "1: invalid flag: packed"},
    });
}

TEST(Enumerations, Discrete) {
    // The closing brace completes a discrete, so the first case needs no semicolon before the line
    // end.
    runTrees({
        {"discrete Color : int { Red, Green, Blue }\n",
         "Block(Discrete(int Color {|} [[Red none] [Green none] [Blue none]]))"},
        {"discrete Level : int\n  Low = 1\n  High = 2\nint x;",
         "Block(Discrete(int Level {|} [[Low 1] [High 2]]) Var(x int))"},
        {"namespace N { discrete D : int { A } }",
         "Block(Namespace(N Block(Discrete(int D {|} [[A none]]))))"},
        {"discrete [[nodiscard]] D : int { A };",
         "Block(Discrete(int D {|Attributes([Attribute(nodiscard none)])} [[A none]]))"},
        {"void f() { discrete D : int { A } }",
         "Block(Func(f() void {|} Block(Discrete(int D {|} [[A none]]))))"},
    });
    // Name and underlying type are both required, and no declarator may follow the body: `c` is
    // refused here, whereas an enum accepts one.
    runErrors({
        {"discrete Color : int { Red } c;", "1: expected terminator"},
        {"discrete Color { Red }", "1: expected: :"},
        {"discrete Color", "1: expected: :"},
        {"discrete : int { A }", "1: expected name"},
        {"discrete if : int { A };", "1: a C++ keyword cannot be used as a name: if"},
        {"discrete D : int { A, A };", "1: duplicate enum entry: A"},
        {"static discrete D : int { A };", "1: flags not allowed here"},
    });
}

// The first argument carries the line of the head, each enumerator's name the line it is read on.
TEST(Enumerations, Stamps) {
    KXParser parser;
    parser.setFileId(4);
    const cvar tree = parser.parse("\nenum E : int {\n  A,\n  B\n};");
    const cvar& node = test::argsOf(tree)[0];
    EXPECT_EQ(node.deref().line_, 2u);
    EXPECT_EQ(test::argsOf(node)[0].deref().line_, 2u);
    EXPECT_EQ(test::argsOf(node)[0].deref().fileId_, 4u);
    // Index 3 is the enumerator list, after type, name and flags; element 0 of each entry is its
    // name.
    const cvar::vector_t& entries = test::argsOf(node)[3].asVector();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].asVector()[0].deref().line_, 3u);
    EXPECT_EQ(entries[1].asVector()[0].deref().line_, 4u);
    EXPECT_EQ(entries[1].asVector()[0].deref().fileId_, 4u);
}

// The enumeration's name and each enumerator are tokens of their own kinds.
TEST(Enumerations, Tokens) {
    KXParser parser;
    parser.parse("enum class E { A };");
    // Each token reads kind@offset+length: both keywords are kind 8, E at offset 11 is kind 5 and
    // A at offset 15 is kind 6. Braces and the semicolon leave no token.
    EXPECT_EQ(test::tokensOf(parser.tokens()), "8@0+4 8@5+5 5@11+1 6@15+1");
}

} // namespace
} // namespace vx
