// The source pass crosses quiet stretches of code (blanks, ordinary bytes, ASCII identifiers) at
// once; over every short source built from the bytes that matter around such a stretch, it must
// give what the byte-by-byte scan gives: the same rewritten text, replacements and error.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <vx/KXParser.h>

#include "kx/KXParser_.h"
#include "kx/lex/CppSourceText.h"

namespace vx {
namespace {

struct Outcome {
    detail::SourceRewrite rewrite;
    std::string error;
};

Outcome run(const std::string& source, bool crossQuietStretches) {
    KXParser_ parser;
    Outcome out;
    try {
        detail::CppSourceText pass(out.rewrite, source.data(), source.size(), parser, crossQuietStretches);
    } catch (const CParseError& e) {
        out.error = e.message();
    }
    return out;
}

void expectSameOutcome(const std::string& source) {
    const Outcome fast = run(source, true);
    const Outcome reference = run(source, false);
    ASSERT_EQ(fast.error, reference.error) << source;
    ASSERT_EQ(fast.rewrite.text, reference.rewrite.text) << source;
    ASSERT_EQ(fast.rewrite.replacements.size(), reference.rewrite.replacements.size()) << source;
    for (size_t i = 0; i < fast.rewrite.replacements.size(); ++i) {
        const auto& a = fast.rewrite.replacements[i];
        const auto& b = reference.rewrite.replacements[i];
        ASSERT_EQ(a.inputStart, b.inputStart) << source;
        ASSERT_EQ(a.inputEnd, b.inputEnd) << source;
        ASSERT_EQ(a.rewrittenStart, b.rewrittenStart) << source;
        ASSERT_EQ(a.rewrittenEnd, b.rewrittenEnd) << source;
    }
}

// Pieces that end, begin or continue a stretch: literal prefixes after letters, digits and other
// bytes, quotes and digit separators, identifiers continued by UTF-8 and escapes, digraphs,
// comments, directives and module words.
const std::vector<std::string> pieces = {
    "a",
    "u",
    "U",
    "L",
    "R",
    "8",
    "1",
    "_",
    "'",
    "\"",
    "(",
    ")",
    "\\",
    " ",
    "\n",
    "<",
    ":",
    "%",
    ">",
    "#",
    "/",
    "*",
    "u8",
    "xy",
    "\xC3\xA9",
    "\xCC\x81",
    "\xE2\x88\x86",
    "\\u00e9",
    "\\u0041",
    "\\u00b7",
    "import",
    "export",
    "<h\xE2\x88\x86>",
    // Where a literal prefix read as a letter would end a literal elsewhere.
    "R\"x(",
    ")x\"<%",
    "'a'<%",
};

TEST(SourcePassStretchTest, AgreesWithTheByteByByteScanOnEveryShortSource) {
    for (const std::string& lead : {std::string(), std::string("q "), std::string("q\n")})
        for (const std::string& a : pieces)
            for (const std::string& b : pieces)
                for (const std::string& c : pieces)
                    expectSameOutcome(lead + a + b + c);
}

TEST(SourcePassStretchTest, AgreesOnLongerMixedSources) {
    uint32_t seed = 12345;
    for (int round = 0; round < 20000; ++round) {
        std::string source;
        const int count = 4 + round % 9;
        for (int i = 0; i < count; ++i) {
            seed = seed * 1664525u + 1013904223u;
            source += pieces[(seed >> 8) % pieces.size()];
        }
        expectSameOutcome(source);
    }
}

} // namespace
} // namespace vx
