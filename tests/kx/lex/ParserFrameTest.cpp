// The parse framework: bounds-checked reading, tokens and their limits, parse states and their
// limits, token contexts and the mapping of rewritten texts.
#include "kx/KXParserTestAccess.h"

#include <gtest/gtest.h>

#include <string>

namespace vx {
namespace {

using test::errorOf;
using test::Lexer;
using Access = KXParserTestAccess;

// The reported line is the parser's own counter, set here by hand without reading through the
// text. Without a source name the message is "3: bad thing"; with one, the name and a colon go in
// front.
TEST(ParserFrame, ErrorCarriesSourceNameAndLine) {
    KXParser_ p;
    const std::string text = "a\nb\nc";
    Access::install(p, text);
    Access::setLine(p, 3);
    try {
        p.error("bad thing");
        FAIL();
    } catch (const CParseError& e) {
        EXPECT_EQ(e.message(), "3: bad thing");
        EXPECT_EQ(e.line(), 3);
    }
    // Setting the line again after the second install keeps the expected 3 independent of what
    // install does to the counter.
    Access::install(p, text, "dir/file.kx");
    Access::setLine(p, 3);
    EXPECT_EQ(errorOf([&] { p.error("bad thing"); }), "dir/file.kx:3: bad thing");
}

// Single bytes move the position but record no token. A mismatch leaves the position where it was:
// accept returns false, expect throws.
TEST(ParserFrame, ExpectAndAcceptSingleBytes) {
    Lexer l("ab");
    EXPECT_FALSE(l.p.accept('x'));
    EXPECT_EQ(l.pos(), 0u);
    EXPECT_TRUE(l.p.accept('a'));
    l.p.expect('b');
    EXPECT_EQ(l.pos(), 2u);
    // At the end: any other byte is simply not there, 0 is the end itself.
    EXPECT_FALSE(l.p.accept('a'));
    // The end compares equal to 0, so accept(0) finds its match there and then fails because no
    // byte is left to step over. A caller must test for the end in another way.
    EXPECT_EQ(errorOf([&] { l.p.accept(0); }), "1: unexpected EOF");
    EXPECT_EQ(errorOf([&] { l.p.expect(0); }), "1: unexpected EOF");
    EXPECT_EQ(errorOf([&] { l.p.expect(')'); }), "1: expected: )");
    // Back on 'a', a wrong byte gives the same message as the end of the text did.
    l.at(0);
    EXPECT_EQ(errorOf([&] { l.p.expect(')'); }), "1: expected: )");
    EXPECT_TRUE(l.tokens().empty());
}

// The second argument says whether newlines count as blanks. On a match the position stops at the
// byte that was looked for, not after it; without a match it does not move.
TEST(ParserFrame, NextIsLooksPastBlanks) {
    Lexer l("  \n;");
    // The scan stops at the newline at offset 2, which is not ';', so the two blanks are not
    // consumed either.
    EXPECT_FALSE(l.p.nextIs(';', false));
    EXPECT_EQ(l.pos(), 0u);
    EXPECT_TRUE(l.p.nextIs(';', true));
    EXPECT_EQ(l.pos(), 3u);
    EXPECT_EQ(l.line(), 2u);
    // Looking for 0 succeeds at the end of the text, and the blanks before it are consumed even
    // though the flag is false.
    Lexer end(" \t");
    EXPECT_TRUE(end.p.nextIs(0, false));
    EXPECT_EQ(end.pos(), 2u);
}

// A token packs its start and kind into one word, start times 256 plus kind, so start 2 and kind 9
// give 521. Recording it also moves the position by its length, from 2 to 5.
TEST(ParserFrame, TokenRecordLayout) {
    Lexer l("abcdef");
    l.p.advance(2);
    l.p.token(9, 3);
    ASSERT_EQ(l.tokens().size(), 1u);
    const KXParser_::Token& t = l.tokens()[0];
    EXPECT_EQ(t.kind(), 9);
    EXPECT_EQ(t.start(), 2u);
    EXPECT_EQ(t.length, 3);
    EXPECT_EQ(t.word, 2u * 256 + 9);
    EXPECT_EQ(t.spare, 0);
    EXPECT_EQ(l.pos(), 5u);
    // One byte is left at offset 5, so a length of 2 runs past the end. A length of 0 is still
    // allowed there and records an empty token.
    EXPECT_EQ(errorOf([&] { l.p.token(1, 2); }), "1: unexpected EOF");
    l.p.token(1, 0);
    EXPECT_EQ(l.tokens().back().length, 0);
    EXPECT_EQ(l.tokens().back().start(), 5u);
}

// A token holds at most 65535 bytes. The text is one byte longer, so the length check can fail
// while the range itself still lies inside the text.
TEST(ParserFrame, TokenLengthLimit) {
    Lexer l(std::string(65536, 'x'));
    l.p.addToken(1, 0, 65535);
    EXPECT_EQ(l.tokens().back().length, 65535);
    EXPECT_EQ(errorOf([&] { l.p.addToken(1, 0, 65536); }), "1: token exceeds 65535 bytes");
    // A range that ends before it starts, or beyond the 65536 bytes of the text, is reported as
    // invalid. The range is checked before the length: 65537 breaks both rules and gives the range
    // message.
    EXPECT_EQ(errorOf([&] { l.p.addToken(1, 5, 4); }), "1: invalid token range");
    EXPECT_EQ(errorOf([&] { l.p.addToken(1, 0, 65537); }), "1: invalid token range");

    // The earlier addToken calls did not move the position, so this token starts at 0 and leaves
    // exactly 536 bytes. Extending by 536 stays inside the text but would make 65536; 535 reaches
    // the limit.
    l.p.token(1, 65000);
    EXPECT_EQ(errorOf([&] { l.p.extendToken(536); }), "1: token exceeds 65535 bytes");
    l.p.extendToken(535);
    EXPECT_EQ(l.tokens().back().length, 65535);
    EXPECT_EQ(errorOf([&] { l.p.extendToken(1); }), "1: token exceeds 65535 bytes");
}

// Extending needs a token to extend, and that is checked before the bytes left. An empty token is
// enough: after token(0, 0) the request for 4 of 3 bytes fails as EOF, and 3 succeeds.
TEST(ParserFrame, ExtendTokenChecksInOrder) {
    Lexer l("abc");
    EXPECT_EQ(errorOf([&] { l.p.extendToken(1); }), "1: invalid token continuation");
    l.p.token(0, 0);
    EXPECT_EQ(errorOf([&] { l.p.extendToken(4); }), "1: unexpected EOF");
    l.p.extendToken(3);
    EXPECT_EQ(l.tokens().back().length, 3);
    EXPECT_EQ(l.pos(), 3u);
}

// The second argument is an end offset, not a length: from position 1 to 3 gives length 2. The
// position has then moved to 3, so an end of 2 lies behind it and the range is invalid.
TEST(ParserFrame, TokenToRecordsUpToAnOffset) {
    Lexer l("abcd");
    l.at(1);
    l.p.tokenTo(8, 3);
    EXPECT_EQ(l.tokens().back().start(), 1u);
    EXPECT_EQ(l.tokens().back().length, 2);
    EXPECT_EQ(errorOf([&] { l.p.tokenTo(8, 2); }), "1: invalid token range");
}

TEST(ParserFrame, AdvanceToCountsLines) {
    Lexer l("a\nb\n");
    l.p.advanceTo(4, false);
    EXPECT_EQ(l.line(), 3u);
    l.p.advanceTo(1, false);
    EXPECT_EQ(l.pos(), 4u);
    EXPECT_EQ(l.line(), 3u);
    EXPECT_EQ(errorOf([&] { l.p.advanceTo(5, false); }), "3: unexpected EOF");

    // With the flag set, the bytes passed are added to the last token: an empty token becomes 3
    // bytes long while the newline in it is still counted.
    Lexer e("a\nb");
    e.p.token(4, 0);
    e.p.advanceTo(3, true);
    EXPECT_EQ(e.tokens().back().length, 3);
    EXPECT_EQ(e.line(), 2u);
}

// Unlike step and advance, seek takes an absolute offset and can go back. The end offset 3 is a
// valid target, 4 is not. None of the three records a token.
TEST(ParserFrame, StepAdvanceSeek) {
    Lexer l("abc");
    l.p.step();
    l.p.advance(2);
    EXPECT_EQ(errorOf([&] { l.p.step(); }), "1: unexpected EOF");
    EXPECT_EQ(errorOf([&] { l.p.advance(1); }), "1: unexpected EOF");
    l.p.seek(1);
    EXPECT_EQ(l.pos(), 1u);
    l.p.seek(3);
    EXPECT_EQ(errorOf([&] { l.p.seek(4); }), "1: unexpected EOF");
    EXPECT_TRUE(l.tokens().empty());
}

// These calls copy text without moving the position. From 6, textSince(2) gives bytes 2 to 5, and
// ahead cuts its count down to the 5 bytes left, while text refuses a range past the end.
TEST(ParserFrame, TextCopies) {
    Lexer l("hello world");
    l.at(6);
    EXPECT_EQ(l.p.text(0, 5), "hello");
    EXPECT_EQ(l.p.textSince(2), "llo ");
    EXPECT_EQ(l.p.ahead(3), "wor");
    EXPECT_EQ(l.p.ahead(100), "world");
    EXPECT_EQ(l.pos(), 6u);
    EXPECT_EQ(errorOf([&] { l.p.text(0, 12); }), "1: unexpected EOF");
}

// Four hexadecimal digits of either case are read into the open token: 00e9 is 14 * 16 + 9 = 233.
// A bad digit leaves the position at the start, and a text that is too short gives the same
// message, not an EOF error.
TEST(ParserFrame, HexQuad) {
    Lexer l("00e9");
    l.p.token(2, 0);
    EXPECT_EQ(l.p.hexQuad(), 233);
    EXPECT_EQ(l.tokens().back().length, 4);
    Lexer upper("FfA0");
    upper.p.token(2, 0);
    EXPECT_EQ(upper.p.hexQuad(), 0xFFA0);
    Lexer bad("00g9");
    bad.p.token(2, 0);
    EXPECT_EQ(errorOf([&] { bad.p.hexQuad(); }), "1: invalid Unicode escape");
    EXPECT_EQ(bad.pos(), 0u);
    Lexer shortText("e9");
    shortText.p.token(2, 0);
    EXPECT_EQ(errorOf([&] { shortText.p.hexQuad(); }), "1: invalid Unicode escape");
}

// One optional '+' and then at least one digit, with nothing else around them. Leading zeros do
// not select another base. The value must fit 64 bits: UINT64_MAX passes and the next number is
// refused instead of wrapping round.
TEST(ParserFrame, DecimalValue) {
    KXParser_ p;
    EXPECT_EQ(p.decimalValue("+007"), 7u);
    EXPECT_EQ(p.decimalValue("0"), 0u);
    EXPECT_EQ(p.decimalValue("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(errorOf([&] { p.decimalValue("18446744073709551616"); }), "1: numeric literal out of range");
    EXPECT_EQ(errorOf([&] { p.decimalValue("99999999999999999999"); }), "1: numeric literal out of range");
    for (const char* bad : {"", "+", "++1", "1a", "-1", " 1"})
        EXPECT_EQ(errorOf([&] { p.decimalValue(bad); }), "1: invalid numeric literal") << bad;
}

// The sign and the leading zero belong to the token, so "+042" is 4 bytes long but has the value
// 42. Reading stops at the first byte that is not a digit.
TEST(ParserFrame, DecimalReadsOneToken) {
    Lexer l("x+042;");
    l.at(1);
    EXPECT_EQ(l.p.decimal(9, 1), 42u);
    EXPECT_EQ(l.rest(), ";");
    ASSERT_EQ(l.tokens().size(), 1u);
    EXPECT_EQ(l.tokens()[0].kind(), 9);
    EXPECT_EQ(l.tokens()[0].start(), 1u);
    EXPECT_EQ(l.tokens()[0].length, 4);
}

// With a kind, a matching text becomes a token of its own. A partial match such as "..==" against
// "...=" consumes nothing, and a text longer than the rest, "=xy" against "=x", is a plain
// mismatch and not an error.
TEST(ParserFrame, AcceptTexts) {
    Lexer l("...=x");
    EXPECT_FALSE(l.p.accept(1, "..=="));
    EXPECT_TRUE(l.p.accept(1, "..."));
    EXPECT_EQ(l.tokens().back().length, 3);
    EXPECT_FALSE(l.p.accept(1, "=xy"));
    EXPECT_EQ(l.pos(), 3u);

    // Without a kind, the matched text is added to the last token: one byte for '#' and seven for
    // "include" make 8, and no second token appears.
    Lexer inc("#include <a>");
    inc.p.token(12, 1);
    EXPECT_TRUE(inc.p.accept("include"));
    ASSERT_EQ(inc.tokens().size(), 1u);
    EXPECT_EQ(inc.tokens()[0].length, 8);
}

// A letter, digit or underscore after the keyword means a longer word, so nothing is consumed. The
// end of the text counts as a word end.
TEST(ParserFrame, AcceptKeywordNeedsAWordEnd) {
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {"template<", true},  {"template", true},   {"templateX", false}, {"template_", false},
        {"template9", false}, {"template x", true}, {"templat", false},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        EXPECT_EQ(l.p.acceptKeyword(8, "template"), c.accepted) << c.text;
        EXPECT_EQ(l.pos(), c.accepted ? 8u : 0u) << c.text;
    }
}

// States are recycled per kind. pop moves the top state to the free list of its kind and returns
// the state below it, or null when none is left; popping an empty stack is allowed and adds
// nothing to a free list.
TEST(ParserFrame, PushTakesFromTheFreeListAndEmptiesContainers) {
    KXParser_ p;
    auto* e = p.push<1>();
    EXPECT_EQ(e->kind, 1);
    e->items.push_back(cvar(5));
    e->modifiers = 7;
    auto* c = p.push<5>();
    c->name = "f";
    c->args.push_back(cvar("x"));
    c->templated = 1;
    EXPECT_EQ(p.pop(), e);
    EXPECT_EQ(p.pop(), nullptr);
    EXPECT_EQ(p.pop(), nullptr);
    ASSERT_EQ(Access::freeList(p, 1).size(), 1u);
    ASSERT_EQ(Access::freeList(p, 5).size(), 1u);

    // The same object comes back, with its containers and flags cleared. The name keeps its old
    // value, so code that pushes this kind must set it before reading it.
    auto* again = p.push<5>();
    EXPECT_EQ(again, c);
    EXPECT_TRUE(again->args.empty());
    EXPECT_EQ(again->templated, 0u);
    EXPECT_EQ(again->name, "f"); // left for the caller to set
    auto* e2 = p.push<1>();
    EXPECT_EQ(e2, e);
    EXPECT_TRUE(e2->items.empty());
    EXPECT_EQ(e2->modifiers, 0u);
    EXPECT_TRUE(Access::freeList(p, 1).empty());
}

// A first push has no free state to take, so these objects are newly made. Their fields must start
// out as empty as those of a recycled state.
TEST(ParserFrame, NewStatesAreEmpty) {
    KXParser_ p;
    auto* s = p.push<7>();
    EXPECT_EQ(s->kind, 7);
    EXPECT_TRUE(s->elements.empty());
    auto* v = p.push<10>();
    EXPECT_TRUE(v->callee.isNull());
    EXPECT_TRUE(v->args.empty());
    auto* m = p.push<3>();
    EXPECT_TRUE(m->entries.empty());
    EXPECT_TRUE(m->key.empty());
}

// At most 512 states can be active at once: 511 and one more succeed, the next push throws. The
// failed push leaves the stack at 512 entries.
TEST(ParserFrame, NestingLimitOfActiveStates) {
    KXParser_ p;
    for (int i = 0; i < 511; ++i)
        p.push<4>();
    p.push<1>(); // the 512th state
    EXPECT_EQ(Access::active(p).size(), 512u);
    EXPECT_EQ(errorOf([&] { p.push<4>(); }), "1: parser nesting limit exceeded");
    EXPECT_EQ(Access::active(p).size(), 512u);
}

// Saved stacks have a limit of their own, checked on push: with 255 of them a push still works,
// with 256 it throws even though the active stack is empty.
TEST(ParserFrame, NestingLimitOfSavedStacks) {
    KXParser_ p;
    for (int i = 0; i < 255; ++i) {
        p.push<2>();
        Access::saved(p).push_back(std::move(Access::active(p)));
        // A moved-from container is valid but its content is unspecified, so it is cleared before
        // the next push uses it.
        Access::active(p).clear();
    }
    p.push<2>();
    Access::saved(p).push_back(std::move(Access::active(p)));
    Access::active(p).clear();
    EXPECT_EQ(errorOf([&] { p.push<2>(); }), "1: parser nesting limit exceeded");
    // The parser frees the states of every saved stack (the sanitizer checks that none leaks).
}

// States can be owned from three places, and each is filled here: kind 8 goes to its free list
// through pop, kind 3 lies in a saved stack, and kind 6 is active. The values inside make a missed
// destructor show up as a leak.
TEST(ParserFrame, ReleaseStatesFreesEverything) {
    KXParser_ p;
    p.push<3>()->entries["k"] = cvar("value");
    p.push<8>()->tmpl = cvar("t");
    p.pop();
    Access::saved(p).push_back(std::move(Access::active(p)));
    Access::active(p).clear();
    p.push<6>()->target = cvar(cvar::vector_t{cvar(1), cvar("two")});
    p.releaseStates_();
    EXPECT_TRUE(Access::active(p).empty());
    EXPECT_TRUE(Access::saved(p).empty());
    for (unsigned k = 0; k < 11; ++k)
        EXPECT_TRUE(Access::freeList(p, k).empty()) << k;
}

// The kind decides which type destroy deletes. For 0 and 11 there is none, so the pointer comes
// back untouched; deleting these two would be an error, since they live on the stack. Null means
// that the state was deleted.
TEST(ParserFrame, DestroyLeavesUnknownKindsAlone) {
    KXParser_::State stray{11};
    EXPECT_EQ(KXParser_::destroy(&stray), &stray);
    KXParser_::State zero{0};
    EXPECT_EQ(KXParser_::destroy(&zero), &zero);
    auto* s = new KXParser_::TemplateArgsState();
    // The kind must match the real type, because destroy relies on it to run the destructor that
    // frees args.
    s->kind = 8;
    s->args.push_back(cvar("x"));
    EXPECT_EQ(KXParser_::destroy(s), nullptr);
}

// The result is the end first and then the start; equal values mean that no identifier begins
// there. A digit cannot come first, and a non-ASCII byte ends the name, so "a\xC3\xA9" stops at 1.
TEST(ParserFrame, ScanIdentifier) {
    struct Case {
        const char* text;
        uint64_t start;
        uint64_t end;
    } cases[] = {
        {"abc_9 x", 0, 5}, {"9abc", 0, 0}, {"_", 0, 1}, {"a\xC3\xA9", 0, 1}, {"x.y", 2, 3}, {"", 0, 0},
    };
    for (const Case& c : cases) {
        Lexer l(c.text);
        const auto [end, start] = detail::scanIdentifier(l.p, c.start);
        EXPECT_EQ(end, c.end) << c.text;
        EXPECT_EQ(start, c.start) << c.text;
    }
    KXParser_ empty;
    EXPECT_EQ(detail::scanIdentifier(empty, 0).first, 0u);
}

// Contexts form a chain through current_, linked by construction and unlinked by destruction, so
// they must end in reverse order. A lookup goes by the address of the text and still finds the
// ranges of a while b is current. Ranges are half-open: {0, 2} covers 0 and 1.
TEST(ParserFrame, TokenContextsNestPerText) {
    const std::string outer = "a & b";
    const std::string other = "x";
    EXPECT_EQ(detail::CppTokenContext::current_, nullptr);
    {
        detail::CppTokenContext a(outer.data(), {{0, 2}, {4, 5}});
        detail::CppTokenContext b(other.data(), {{0, 1}});
        EXPECT_EQ(detail::CppTokenContext::current_, &b);
        EXPECT_TRUE(KXParser_::insideMarkedRange(outer.data(), 0));
        EXPECT_TRUE(KXParser_::insideMarkedRange(outer.data(), 1));
        EXPECT_FALSE(KXParser_::insideMarkedRange(outer.data(), 2));
        EXPECT_FALSE(KXParser_::insideMarkedRange(outer.data(), 3));
        EXPECT_TRUE(KXParser_::insideMarkedRange(outer.data(), 4));
        EXPECT_FALSE(KXParser_::insideMarkedRange(outer.data(), 5));
        {
            // The innermost context of a text hides the outer ones of the same text.
            detail::CppTokenContext c(outer.data(), {});
            EXPECT_FALSE(KXParser_::insideMarkedRange(outer.data(), 0));
        }
        EXPECT_TRUE(KXParser_::insideMarkedRange(outer.data(), 0));
    }
    EXPECT_EQ(detail::CppTokenContext::current_, nullptr);
    EXPECT_FALSE(KXParser_::insideMarkedRange(outer.data(), 0));
}

// The ranges of the enclosing context are cut to the piece, which holds bytes 2 up to 7, and then
// shifted by -2 + 1. So {1, 3} is cut to {2, 3} and becomes {1, 2}, {4, 6} becomes {3, 5}, and {8,
// 10} lies outside and is dropped.
TEST(ParserFrame, NestedTokenContextOverASubstring) {
    const std::string outer = "0123456789";
    detail::CppTokenContext base(outer.data(), {{1, 3}, {4, 6}, {8, 10}});
    // The bytes 2 to 6 of the outer text, placed after a prefix of one byte.
    const cstr piece = "(23456";
    detail::CppTokenContext nested(piece, outer.data(), 2, 1);
    EXPECT_EQ(nested.enclosing, &base);
    ASSERT_EQ(nested.ranges.size(), 2u);
    EXPECT_EQ(nested.ranges[0].from, 1u);
    EXPECT_EQ(nested.ranges[0].to, 2u);
    EXPECT_EQ(nested.ranges[1].from, 3u);
    EXPECT_EQ(nested.ranges[1].to, 5u);
}

// Rewritten "{x}" for the input "<%x%>", and the input "\xEF\xBB\xBF" "ab" rewritten to "ab".
const CVector<detail::SourceReplacement> digraphs = {{0, 2, 0, 1}, {3, 5, 2, 3}};
// A replacement lists the input range and then the rewritten range. Here input bytes 0 to 3 become
// the empty range at 0; in digraphs, {3, 5, 2, 3} says that the two bytes of "%>" became the one
// byte at 2.
const CVector<detail::SourceReplacement> byteOrderMark = {{0, 3, 0, 0}};

// Past a replacement, an offset is shifted by the change in length: after "<%" became "{", offset
// 1 maps to 2. At the start of a replacement it maps to the input start, except when the
// replacement is empty: offset 0 then lies behind the dropped bytes and maps to 3.
TEST(ParserFrame, RewrittenOffsetsMapBack) {
    EXPECT_EQ(detail::inputOffset({}, 7), 7u);
    EXPECT_EQ(detail::inputOffset(digraphs, 0), 0u);
    EXPECT_EQ(detail::inputOffset(digraphs, 1), 2u);
    EXPECT_EQ(detail::inputOffset(digraphs, 2), 3u);
    EXPECT_EQ(detail::inputOffset(digraphs, 3), 5u);
    EXPECT_EQ(detail::inputOffset(byteOrderMark, 0), 3u);
    EXPECT_EQ(detail::inputOffset(byteOrderMark, 2), 5u);
}

// The token is changed in place and keeps its kind. The result is true when the length had to be
// cut to the limit of a token, which none of the cases in this helper needs.
TEST(ParserFrame, RewrittenTokensMapBack) {
    auto mapped = [](const CVector<detail::SourceReplacement>& rs, uint64_t start, uint64_t length) {
        KXParser_::Token t = KXParser_::Token::make(6, start, length);
        EXPECT_FALSE(detail::mapTokenToInput(rs, t));
        EXPECT_EQ(t.kind(), 6);
        return std::pair<uint64_t, uint64_t>(t.start(), t.length);
    };
    using P = std::pair<uint64_t, uint64_t>;
    EXPECT_EQ(mapped(digraphs, 0, 1), P(0, 2)); // "{" is "<%"
    EXPECT_EQ(mapped(digraphs, 1, 1), P(2, 1)); // x
    EXPECT_EQ(mapped(digraphs, 0, 3), P(0, 5));
    EXPECT_EQ(mapped(digraphs, 2, 0), P(3, 0)); // empty, where a replacement starts
    EXPECT_EQ(mapped(byteOrderMark, 0, 2), P(3, 2));

    // One input byte became 65536 bytes, so the empty token behind them moves back to offset 1.
    const CVector<detail::SourceReplacement> grown = {{0, 1, 0, 65536}};
    KXParser_::Token t = KXParser_::Token::make(1, 65536, 0);
    EXPECT_FALSE(detail::mapTokenToInput(grown, t));
    EXPECT_EQ(t.start(), 1u);
    // A token that shrinks across a rewrite is still measured in the input.
    const CVector<detail::SourceReplacement> shrunk = {{1, 65537, 1, 2}};
    // The token covers rewritten bytes 0 to 3. Its end maps to 3 - 2 + 65537 = 65538, more than a
    // token can hold, so the length is cut to 65535 and the call returns true.
    KXParser_::Token wide = KXParser_::Token::make(1, 0, 3);
    EXPECT_TRUE(detail::mapTokenToInput(shrunk, wide));
    EXPECT_EQ(wide.length, 65535);
}

// This is the opposite direction. An end that falls inside a replaced piece widens the range to
// the whole piece: input {1, 2} is half of "<%" and gives {0, 1}, all of "{".
TEST(ParserFrame, InputRangesMapToRewrittenOffsets) {
    auto range = [](const CVector<detail::SourceReplacement>& rs, uint64_t a, uint64_t b) {
        const detail::CppTokenContext::Range r = detail::rewrittenRange(rs, {a, b});
        return std::pair<uint64_t, uint64_t>(r.from, r.to);
    };
    using P = std::pair<uint64_t, uint64_t>;
    EXPECT_EQ(range(digraphs, 0, 5), P(0, 3));
    EXPECT_EQ(range(digraphs, 2, 3), P(1, 2));
    EXPECT_EQ(range(digraphs, 1, 2), P(0, 1));
    EXPECT_EQ(range(digraphs, 3, 3), P(2, 2));
    EXPECT_EQ(range(byteOrderMark, 0, 5), P(0, 2));
    EXPECT_EQ(range(byteOrderMark, 1, 2), P(0, 0)); // inside the dropped bytes: empty
}

} // namespace
} // namespace vx
