// The specifier checks: every context's allowed words and tests, as the grammar lists them, the
// attribute-name reader and the filing of attributes into a flag set.
#include "kx/DialectTable.h"
#include "kx/KXParserTestAccess.h"
#include "kx/TreeValues.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vx {
namespace {

using test::errorOf;
using test::Lexer;
using M = KXParser_::Modified;

// "name()" is a specifier node with that head, "@" the Attributes node, "@type" a TypeAttributes node,
// anything else a specifier symbol.
KXParser_::FlagSet specifierFlags(const std::vector<std::string>& words) {
    // A word ending in "()" is cut to its head: "alignas()" has nine characters, so substr(0, 7)
    // gives a node named alignas with the argument 8. The size test comes first because w.size() -
    // 2 would wrap round for a one-character word, and substr would then throw. It also turns a
    // bare "()" into a symbol instead of a node with an empty head.
    KXParser_::FlagSet flags;
    for (const std::string& w : words) {
        if (w == "@")
            flags.insert(
                cvar(cvar::cfunc("Attributes", cvar(cvar::vector_t{cvar(cvar::cfunc("deprecated"))}))));
        else if (w == "@type")
            flags.insert(cvar(cvar::cfunc("TypeAttributes", cvar(cvar::vector_t()))));
        else if (w.size() > 2 && w.substr(w.size() - 2) == "()")
            flags.insert(cvar(cvar::cfunc(cstr(w.substr(0, w.size() - 2)), cvar(8))));
        else
            flags.insert(cvar(cvar::csym(cstr(w))));
    }
    return flags;
}

std::string check(M context, bool head, bool withRequires, const std::vector<std::string>& words) {
    Lexer l("");
    // An empty list is enough to count as a template head, since the rows below expect it to be
    // refused where heads are not allowed. A default-constructed value stands for no head, and the
    // requires clause is passed in the same way.
    const cvar templateHeads = head ? cvar(cvar::vector_t()) : cvar();
    const cvar requiresClause = withRequires ? cvar(cvar::csym("C")) : cvar();
    return errorOf(
        [&] { l.p.checkModifiers(context, templateHeads, requiresClause, specifierFlags(words)); });
}

// This has to equal the text errorOf gives when nothing is thrown. It is compared by content,
// because the other side of the comparison is a std::string.
const char* const pass = "<no error>";

// The allowed words of each context, transcribed from the grammar.
const std::vector<std::set<std::string>> allowedWords = {
    /* 0 */ {},
    /* 1 */ {"virtual", "constexpr", "inline", "defer"},
    /* 2 */ {"constexpr", "consteval", "inline", "explicit", "defer"},
    /* 3 */ {"storable", "packed", "gpu", "hybrid", "alignas"},
    /* 4 */ {"gpu", "hybrid"},
    /* 5 */ {},
    /* 6 */
    {"alignas", "consteval", "constexpr", "constinit", "extern", "inline", "static", "thread_local", "gpu",
     "hybrid"},
    /* 7 */ {"static", "constexpr", "consteval", "inline", "extern", "constinit", "thread_local", "alignas"},
    /* 8 */
    {"alignas", "consteval", "constexpr", "constinit", "extern", "friend", "inline", "mutable", "static",
     "thread_local", "virtual"},
    /* 9 */
    {"alignas", "constexpr", "extern", "inline", "mutable", "static", "device", "constant", "thread",
     "threadgroup"},
    /* 10 */
    {"static", "mutable", "constexpr", "inline", "extern", "alignas", "device", "constant", "thread",
     "threadgroup"},
    /* 11 */ {"gpu", "hybrid"},
    /* 12 */
    {"consteval", "constexpr", "explicit", "extern", "inline", "static", "defer", "gpu", "hybrid", "task",
     "kernel"},
    /* 13 */
    {"consteval", "constexpr", "explicit", "extern", "friend", "inline", "static", "virtual", "defer",
     "task"},
    /* 14 */
    {"constexpr", "extern", "friend", "inline", "static", "virtual", "defer", "gpu", "hybrid", "task"},
    /* 15 */ {},
    /* 16 */ {"constexpr", "inline"},
    /* 17 */ {"gpu", "hybrid"},
};

// Contexts with no word list refuse every flag with their own message.
const char* const noFlagsMessage[] = {"1: flags not allowed here",
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      "1: flags not allowed here",
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      "1: flags not allowed on concept definition",
                                      nullptr,
                                      nullptr};

// Tries the 23 words one at a time in each of the 18 contexts, 414 pairs in all. Both directions
// are covered: a listed word must pass, and an unlisted one must fail with the right message.
// Combinations of words are left to the rows of the next test.
TEST(SpecifierChecksTest, EveryContextAllowsExactlyItsWords) {
    // This is the union of the words in allowedWords. A word added to a row there must be added
    // here too, or no context would be tried with it.
    const std::vector<std::string> universe = {
        "alignas", "consteval",    "constexpr", "constinit", "extern",      "inline",
        "static",  "thread_local", "gpu",       "hybrid",    "friend",      "mutable",
        "virtual", "device",       "constant",  "thread",    "threadgroup", "explicit",
        "defer",   "task",         "kernel",    "storable",  "packed",
    };
    // Stops the test before allowedWords is indexed past its end. The loop reads noFlagsMessage
    // with the same index, so that array needs an entry per context as well, null where the
    // context has a word list.
    ASSERT_EQ(allowedWords.size(), KXParser_::modifiedContexts);
    // The loop number is cast to the context, so the row order of both tables has to follow the
    // numeric values of the enumeration.
    for (unsigned c = 0; c < KXParser_::modifiedContexts; ++c) {
        for (const std::string& word : universe) {
            // alignas is only ever a node with its argument.
            const std::string flag = word == "alignas" ? "alignas()" : word;
            // The lookup uses the bare word, because the table lists alignas without the
            // parentheses that the flag carries.
            const bool allowed = allowedWords[c].count(word) != 0;
            // The order of the cases matters. A context without a word list answers with its own
            // message, whatever the word: context 5 refuses static and alignas alike with "1:
            // flags not allowed here". Context 4 has a list, so there static gives "1: invalid
            // flag: static" and alignas, being a node, gives "1: invalid attr: alignas". The null
            // test must precede the use of the message, since a string cannot be built from a null
            // pointer.
            const std::string expected = allowed             ? pass
                                         : noFlagsMessage[c] ? noFlagsMessage[c]
                                         : word == "alignas" ? "1: invalid attr: alignas"
                                                             : "1: invalid flag: " + word;
            // No head and no requires clause are passed, so the word alone decides the result.
            EXPECT_EQ(check(M(c), false, false, {flag}), expected) << "context " << c << ", " << word;
        }
    }
}

// Rows that break two rules at once fix the order of the tests. KeywordConstruct with a head and
// static reports the head, while ConceptDefinition with a requires clause and inline reports the
// flags. UsingDeclaration and NamespaceVariable take a requires clause together with a head but
// refuse it alone. Attribute nodes pass in contexts that have a word list, yet KeywordConstruct
// refuses even those.
TEST(SpecifierChecksTest, TemplateAndRequiresTests) {
    const struct {
        M context;
        bool head;
        bool withRequires;
        std::vector<std::string> flags;
        const char* message;
    } rows[] = {
        {M::KeywordConstruct, true, false, {}, "1: template definition not allowed here"},
        {M::KeywordConstruct, true, false, {"static"}, "1: template definition not allowed here"},
        {M::KeywordConstruct, false, true, {}, pass},
        {M::KeywordConstruct, false, false, {"@"}, "1: flags not allowed here"},
        {M::LocalUsing, true, false, {}, "1: template definition not allowed here"},
        {M::Destructor, true, false, {}, "1: template definition not allowed here"},
        {M::Destructor, false, false, {"static"}, "1: invalid flag: static"},
        {M::Constructor, true, true, {"explicit", "constexpr", "@"}, pass},
        {M::Constructor, false, false, {"virtual"}, "1: invalid flag: virtual"},
        {M::RecordDefinition, true, true, {"alignas()", "hybrid", "@"}, pass},
        {M::UsingDeclaration, true, true, {"gpu"}, pass},
        {M::UsingDeclaration, false, true, {}, "1: requires specification not allowed here"},
        {M::NamespaceVariable, true, true, {"static"}, pass},
        {M::NamespaceVariable, false, true, {}, "1: requires specification not allowed here"},
        {M::LocalVariable, true, false, {}, "1: template definition not allowed here"},
        {M::LocalVariable, false, true, {"static", "thread_local"}, pass},
        {M::GpuLocalVariable, false, false, {"static", "thread_local"}, "1: invalid flag: thread_local"},
        {M::GpuLocalVariable, true, false, {}, "1: template definition not allowed here"},
        {M::MemberVariable, false, true, {"virtual"}, "1: requires specification not allowed here"},
        {M::GpuMemberVariable, true, false, {}, "1: template definition not allowed here"},
        {M::GpuMemberVariable, false, true, {"device"}, pass},
        {M::ArrowConstant, true, false, {}, "1: template definition not allowed here"},
        {M::ArrowConstant, false, true, {}, "1: requires specification not allowed here"},
        {M::ArrowConstant, false, false, {"gpu"}, pass},
        {M::FreeFunction, true, true, {"kernel", "task"}, pass},
        {M::MemberFunction, true, true, {"alignas()"}, "1: invalid attr: alignas"},
        {M::GpuMemberFunction, true, true, {"static", "@", "@type"}, pass},
        {M::ConceptDefinition, true, false, {}, pass},
        {M::ConceptDefinition, false, false, {"inline"}, "1: flags not allowed on concept definition"},
        {M::ConceptDefinition, false, true, {}, "1: requires specification not allowed here"},
        {M::ConceptDefinition, false, true, {"inline"}, "1: flags not allowed on concept definition"},
        {M::CompileTimeFunction, true, true, {"inline", "constexpr"}, pass},
        {M::Enumeration, false, false, {"alignas()"}, "1: invalid attr: alignas"},
        {M::Enumeration, false, false, {"@", "@type", "gpu"}, pass},
        {M::LocalVariable, false, false, {"TemplateRequires()"}, "1: invalid attr: TemplateRequires"},
    };
    // The printed number is the context's enumeration value, the same one that numbers the rows of
    // allowedWords.
    for (const auto& row : rows)
        EXPECT_EQ(check(row.context, row.head, row.withRequires, row.flags), row.message)
            << "context " << int(row.context);
}

// Calls the set comparison directly with a made-up allowed set, apart from the context tables, so
// that its matching rules show by themselves.
TEST(SpecifierChecksTest, CheckFlagsAgainstAnAllowedSet) {
    Lexer l("");
    // alignas is stored here as a plain symbol, while the flag tested below is a node. The match
    // therefore goes by the node's head, and its argument plays no part.
    const KXParser_::FlagSet allowed = specifierFlags({"inline", "alignas"});
    EXPECT_EQ(errorOf([&] { l.p.checkFlags(allowed, specifierFlags({})); }), pass);
    // Attributes and TypeAttributes are missing from the allowed set and still pass, so a context
    // need not list them.
    EXPECT_EQ(errorOf([&] {
                  l.p.checkFlags(allowed, specifierFlags({"@", "@type", "inline", "alignas()"}));
              }),
              pass);
    EXPECT_EQ(errorOf([&] { l.p.checkFlags(allowed, specifierFlags({"static"})); }),
              "1: invalid flag: static");
    // The kind of flag picks the wording: a node is reported by its head as an attr, a symbol as a
    // flag.
    EXPECT_EQ(errorOf([&] { l.p.checkFlags(allowed, specifierFlags({"explicit()"})); }),
              "1: invalid attr: explicit");
    // An allowed word given as a string matches the symbol of the same text.
    KXParser_::FlagSet strings;
    strings.insert(cvar("inline"));
    EXPECT_EQ(errorOf([&] { l.p.checkFlags(strings, specifierFlags({"inline"})); }), pass);
}

// The name is read from the current position and ends before the first byte that cannot belong to
// it. Digits may follow the first character, as in fast2, but not begin the name. Bytes beyond
// ASCII belong to a name in the ordinary mode and end it in the kvon mode, where "ab" is all that
// is read of the last row.
TEST(SpecifierChecksTest, AttributeName) {
    const struct {
        const char* text;
        bool kvon;
        const char* name;
        const char* rest;
    } rows[] = {
        {"noreturn]]", false, "noreturn", "]]"},    {"fast2 x", false, "fast2", " x"},
        {"_a_b::c", false, "_a_b", "::c"},          {"\xc3\xa9t\xc3\xa9]]", false, "\xc3\xa9t\xc3\xa9", "]]"},
        {"ab\xc3\xa9]]", true, "ab", "\xc3\xa9]]"},
    };
    for (const auto& row : rows) {
        Lexer l(row.text, row.kvon);
        EXPECT_EQ(std::string(l.p.attributeName()), row.name) << row.text;
        EXPECT_EQ(l.rest(), row.rest) << row.text;
        // The token is written as kind, offset and length. The length counts bytes and not
        // characters: the three-letter name in the fourth row takes five bytes, so its token is
        // 0@0+5.
        EXPECT_EQ(test::tokensOf(l.tokens()), "0@0+" + std::to_string(std::string(row.name).size()));
    }
    // A leading blank is refused too, so the caller has to skip blanks before it asks for a name.
    for (const char* bad : {"1x", "::x", "", " x", "\xc3\xa9"}) {
        // The last text is read in the kvon mode, because in the ordinary mode those two bytes
        // would begin a valid name.
        Lexer l(bad, std::string(bad) == "\xc3\xa9");
        EXPECT_EQ(errorOf([&] { l.p.attributeName(); }), "1: expected an attribute name") << bad;
    }
}

// The set starts with static and no Attributes node, so the first call has to create the node and
// the second has to extend it. The flag that was there before must survive both.
TEST(SpecifierChecksTest, AttributesAreFiledIntoOneNode) {
    Lexer l("");
    KXParser_::FlagSet flags = specifierFlags({"static"});
    l.p.attributeFlags(flags, cvar::vector_t{cvar(cvar::cfunc("a"))});
    // These two must join the node that already holds a. A second Attributes node in the set would
    // split the list. The expected text also fixes the order, a b c, as the order of filing.
    l.p.attributeFlags(flags, cvar::vector_t{cvar(cvar::cfunc("b")), cvar(cvar::cfunc("c"))});
    EXPECT_EQ(test::treeText(cvar(std::move(flags))), "{|Attributes([a() b() c()]) static}");
}

} // namespace
} // namespace vx
