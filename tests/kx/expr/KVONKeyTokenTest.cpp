// Map keys and the 65535-byte token limit through every KVON entry point: a bare key past the limit
// fails as a bare value does, a quoted key is recorded in pieces as a quoted value is, and the direct
// reader and the expression parser agree on both.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <vx/KVONWriter.h>
#include <vx/KXParser.h>

#include "kx/KXParser_.h"
#include "support/TempDir.h"

namespace vx {
namespace {

constexpr size_t kLimit = 65535;

struct Outcome {
    cvar value;
    std::string error;                                       // "" when the text was read
    std::vector<std::pair<uint64_t, uint64_t>> stringTokens; // start, length
};

using Tokens = CVector<detail::ParseToken>;

template <class Read> Outcome outcomeOf(Read&& read, const std::function<const Tokens&()>& tokens) {
    Outcome o;
    try {
        o.value = read();
    } catch (const CParseError& e) {
        o.error = e.message();
    }
    for (const detail::ParseToken& t : tokens())
        if (t.kind() == 2) o.stringTokens.emplace_back(t.start(), t.length);
    return o;
}

cvar parseInner(KXParser_& parser, const std::string& text, bool extended) {
    return extended ? parser.parseBuffer<3>(text.data(), text.size(), cstr())
                    : parser.parseBuffer<1>(text.data(), text.size(), cstr());
}

// Every way in: the public parser from a C text, a string and a file, and the parser with and without
// the direct reader, each in plain and extended mode.
std::vector<std::pair<std::string, Outcome>> readEverywhere(const std::string& text) {
    test::TempDir directory;
    const std::string path = directory.file("input.kvon");
    test::writeFile(path, text);
    std::vector<std::pair<std::string, Outcome>> outcomes;
    for (const bool extended : {false, true}) {
        const std::string mode = extended ? " extended" : " plain";
        KVONParser parser;
        const auto publicTokens = [&]() -> const Tokens& { return parser.tokens(); };
        outcomes.emplace_back("C text" + mode,
                              outcomeOf([&] { return parser.parse(text.c_str(), extended); }, publicTokens));
        outcomes.emplace_back("string" + mode,
                              outcomeOf([&] { return parser.parse(cstr(text), extended); }, publicTokens));
        outcomes.emplace_back(
            "file" + mode, outcomeOf([&] { return parser.parseFile(cstr(path), extended); }, publicTokens));
        for (const bool direct : {true, false}) {
            KXParser_ inner;
            inner.directKVON = direct;
            const auto innerTokens = [&]() -> const Tokens& { return inner.tokens(); };
            outcomes.emplace_back((direct ? "direct reader" : "expression parser") + mode,
                                  outcomeOf([&] { return parseInner(inner, text, extended); }, innerTokens));
        }
    }
    return outcomes;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(KVONKeyToken, BareKeysPastTheLimitFailLikeBareValues) {
    for (const size_t length : {kLimit, kLimit + 1, size_t(70000)}) {
        const std::string key(length, 'k');
        for (const std::string& text : {"{" + key + ": 1}", "{" + key + " = 1, b: 2}", "[{" + key + ":1}]"}) {
            for (const auto& [entry, o] : readEverywhere(text)) {
                SCOPED_TRACE(entry + ", key of " + std::to_string(length) + " bytes in " + text.substr(0, 3));
                if (length > kLimit) {
                    EXPECT_TRUE(endsWith(o.error, "token exceeds 65535 bytes")) << o.error;
                    continue;
                }
                ASSERT_EQ(o.error, "");
                const cvar& map = text[0] == '[' ? o.value[0] : o.value;
                EXPECT_EQ(int64_t(map[cstr(key)]), 1);
                ASSERT_FALSE(o.stringTokens.empty());
                EXPECT_EQ(o.stringTokens[0],
                          std::make_pair(uint64_t(text[0] == '[' ? 2 : 1), uint64_t(kLimit)));
            }
        }
    }
    // The same words as values, for comparison.
    for (const auto& [entry, o] : readEverywhere("[" + std::string(kLimit + 1, 'v') + "]")) {
        SCOPED_TRACE(entry);
        EXPECT_TRUE(endsWith(o.error, "token exceeds 65535 bytes")) << o.error;
    }
}

TEST(KVONKeyToken, QuotedKeysAreRecordedInPiecesLikeQuotedValues) {
    for (const size_t length : {kLimit, kLimit + 1, size_t(70000)}) {
        const std::string key(length, 'q');
        const std::string text = "{\"" + key + "\": 1}";
        // The pieces cover the key with its quotes, none longer than the limit.
        std::vector<std::pair<uint64_t, uint64_t>> pieces;
        for (uint64_t from = 1, end = 1 + length + 2; from < end; from += kLimit)
            pieces.emplace_back(from, std::min<uint64_t>(kLimit, end - from));
        for (const auto& [entry, o] : readEverywhere(text)) {
            SCOPED_TRACE(entry + ", key of " + std::to_string(length) + " bytes");
            ASSERT_EQ(o.error, "");
            EXPECT_EQ(int64_t(o.value[cstr(key)]), 1);
            EXPECT_EQ(o.stringTokens, pieces);
        }
    }
}

TEST(KVONKeyToken, KeysLongerThanATokenAreWrittenQuotedAndReadBack) {
    for (const size_t length : {kLimit, kLimit + 1, size_t(70000)}) {
        SCOPED_TRACE("key of " + std::to_string(length) + " bytes");
        const std::string key(length, 'q');
        KVONParser parser;
        const cvar value = parser.parse(cstr("{\"" + key + "\": 1}"), false);
        std::ostringstream os;
        kvonWriter(os, value, cstr(), 100, false);
        const std::string written = os.str();
        EXPECT_EQ(written.find('"') != std::string::npos, length > kLimit);
        KVONParser again;
        EXPECT_EQ(again.parse(cstr(written), false), value);
    }
}

TEST(KVONKeyToken, NumbersPastTheLimitReadAsTheExpressionParserReadsThem) {
    const std::string text = "[" + std::string(kLimit + 1, '1') + "]";
    const auto outcomes = readEverywhere(text);
    const Outcome& reference = outcomes.back().second; // the expression parser, extended mode
    for (const auto& [entry, o] : outcomes) {
        SCOPED_TRACE(entry);
        // A file's errors name the file first.
        EXPECT_TRUE(endsWith(o.error, reference.error)) << o.error;
        if (o.error.empty()) {
            EXPECT_EQ(o.value, reference.value);
        }
    }
}

} // namespace
} // namespace vx
