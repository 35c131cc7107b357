// "Regex_drv": whole-text matching, captures appended through a reference, the NUL rule of each
// form, and refused patterns and arguments.
#include <gtest/gtest.h>

#include <string>

#include "ScriptSupport.h"

namespace vx::test {
namespace {

// Takes a cvar and not a C string, so tests can pass patterns with a NUL inside or of a wrong
// type.
cvar regex(const cvar& pattern) {
    return makeObject("Regex_drv", {pattern});
}

// The pattern has to cover the text from end to end; a match inside it does not count.
TEST(RegexObject, WholeTextMatches) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // In "a|ab" the first branch fits only the "a" of "ab", so the matcher must go on to the
    // second branch to cover the whole text.
    const Case cases[] = {
        {"abc", "abc", true},         {"abc", "xabc", false},   {"abc", "abcx", false},
        {"ABC", "abc", false},        {"a(b)?c", "ac", true},   {"a|ab", "ab", true},
        {"\\d+-\\w+", "12-ab", true}, {"(?i)abc", "ABC", true}, {"[[:alpha:]]+", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bool(regex(c.pattern).call(cfunc("match", c.text))), c.matches)
            << c.pattern << " " << c.text;
}

// Each match adds the whole text and then one entry per group.
TEST(RegexObject, CapturesAreAppendedAfterWhatTheVectorHolds) {
    const cvar re = regex("a(b)?c");
    struct Case {
        const char* text;
        cvar before;
        bool matches;
        const char* after;
    };
    // A group that took no part still adds an empty string, so a group's position after the old
    // contents does not depend on the text. A failed match adds nothing.
    const Case cases[] = {
        {"ac", vec({}), true, "[\"ac\" \"\"]"},
        {"abc", vec({}), true, "[\"abc\" \"b\"]"},
        {"abc", vec({1}), true, "[1 \"abc\" \"b\"]"},
        {"abd", vec({1}), false, "[1]"},
    };
    for (const Case& c : cases) {
        // Works on a copy, since the call changes the vector behind the reference.
        cvar captures = c.before;
        EXPECT_EQ(bool(re.call(cfunc("match", c.text, cvar::reference(captures)))), c.matches) << c.text;
        EXPECT_EQ(text(captures), c.after) << c.text;
    }
    // Groups keep their bytes, a NUL among them.
    cvar captures = vec({});
    EXPECT_TRUE(bool(regex("(.)(.)(.)").call(cfunc("match", cstr("x\0y", 3), cvar::reference(captures)))));
    // The whole text plus three groups; index 2 is the second group, which matched the NUL.
    ASSERT_EQ(captures.size(), 4u);
    EXPECT_EQ(static_cast<const cstr&>(captures[2]), cstr("\0", 1));
}

// The same three bytes are matched in both forms, with opposite results.
TEST(RegexObject, OneArgumentStopsAtNulTwoArgumentsDoNot) {
    const cvar re = regex("a");
    const cvar withNul(cstr("a\0b", 3));
    // Only "a" is compared here; the form with captures sees all three bytes, and the pattern does
    // not cover them.
    EXPECT_TRUE(bool(re.call(cfunc("match", withNul))));
    cvar captures = vec({});
    EXPECT_FALSE(bool(re.call(cfunc("match", withNul, cvar::reference(captures)))));
    EXPECT_EQ(captures.size(), 0u);
    // A pattern also ends at its first NUL.
    EXPECT_TRUE(bool(regex(cvar(cstr("b\0c", 3))).call(cfunc("match", "b"))));
}

// Covers bad patterns, a missing pattern and bad arguments to "match".
TEST(RegexObject, Refusals) {
    EXPECT_EQ(errorOf([] { regex("a("); }), "invalid pattern: a(");
    EXPECT_EQ(errorOf([] { regex("[z-a]"); }), "invalid pattern: [z-a]");
    EXPECT_EQ(errorOf([] { regex(5); }), "var holds a non-string");
    EXPECT_EQ(errorOf([] { makeObject("Regex_drv"); }), "invalid arguments");
    const cvar re = regex("a(b)");
    cvar captures = vec({7});
    // Captures passed by value would be filled in a copy the caller never sees, so a reference is
    // demanded.
    EXPECT_EQ(errorOf([&] { re.call(cfunc("match", "ab", captures)); }),
              "regex captures require a reference to a vector");
    // Both arguments are wrong here, and the message tells which one is looked at first.
    EXPECT_EQ(errorOf([&] { re.call(cfunc("match", 1, captures)); }), "var holds a non-string")
        << "the text is converted first";
    cvar notVector(3);
    EXPECT_EQ(errorOf([&] { re.call(cfunc("match", "ab", cvar::reference(notVector))); }),
              "var holds a non-vector");
    // None of the refused calls touched the vector.
    EXPECT_EQ(text(captures), "[7]");
    EXPECT_EQ(errorOf([&] { re.call(cfunc("match")); }), "invalid function: match()");
}

// Both kinds count as strings, for the pattern as well as for the text.
TEST(RegexObject, SymbolsAndFunctionNamesAreTexts) {
    EXPECT_TRUE(bool(regex(cvar(cvar::csym("ab+"))).call(cfunc("match", cvar(cvar::csym("abbb"))))));
    // Only the name "foo" is matched; the argument 1 plays no part.
    EXPECT_TRUE(bool(regex("f.o").call(cfunc("match", cvar(cfunc("foo", 1))))));
}

} // namespace
} // namespace vx::test
