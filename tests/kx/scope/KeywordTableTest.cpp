// The compiled keyword table: its compile-time hashes are the value model's symbol hashes, and the
// lookup finds exactly the table's words.
#include "kx/scope/Keywords.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vx::detail {
namespace {

TEST(KeywordTableTest, CompiledHashesAreTheSymbolHashes) {
    for (const KeywordEntry& entry : keywordList) {
        EXPECT_EQ(entry.hash, cMurmurHash3(entry.spelling.data(), entry.spelling.size(), cSymbolSeed))
            << entry.spelling;
        EXPECT_EQ(entry.hash, cvar::csym(cstr(entry.spelling)).hash) << entry.spelling;
    }
}

// The compile-time hash over every tail length and more than one block, against the value model's.
TEST(KeywordTableTest, CompileTimeHashMatchesAtEveryLength) {
    const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789_ABCDEFGHIJ\x80\xff";
    for (size_t n = 0; n <= text.size(); ++n)
        for (uint64_t seed : {uint64_t(0), uint64_t(3), cSymbolSeed, ~uint64_t(0)})
            EXPECT_EQ(murmurHash3(std::string_view(text.data(), n), seed), cMurmurHash3(text.data(), n, seed))
                << n << " bytes, seed " << seed;
}

TEST(KeywordTableTest, LookupFindsEveryWordAndOnlyThem) {
    std::set<std::string> spellings;
    for (const KeywordEntry& entry : keywordList) {
        spellings.insert(std::string(entry.spelling));
        const KeywordEntry* found = findKeyword(entry.spelling);
        ASSERT_NE(found, nullptr) << entry.spelling;
        EXPECT_EQ(found->word, entry.word);
    }
    EXPECT_EQ(spellings.size(), keywordCount);
    for (const char* other : {"", "Namespace", "namespac", "namespacex", "int", "x", "static_asser", "outer",
                              "__attribute", "end_", "print2"})
        EXPECT_EQ(findKeyword(other), nullptr) << other;
}

// A hash that matches a word while the text differs is no hit.
TEST(KeywordTableTest, HashHitIsConfirmedByTheText) {
    const KeywordEntry& entry = keywordList[size_t(Keyword::Namespace)];
    EXPECT_EQ(findKeyword("namespace", entry.hash),
              &*std::find_if(keywordsByHash.begin(), keywordsByHash.end(),
                             [](const KeywordEntry& e) { return e.word == Keyword::Namespace; }));
    EXPECT_EQ(findKeyword("impostor", entry.hash), nullptr);
}

TEST(KeywordTableTest, ClassesOfTheSoftWords) {
    for (const char* word : {"print", "log", "error", "output", "assert"})
        EXPECT_EQ(findKeyword(word)->wordClass, WordClass::SoftStatement) << word;
    EXPECT_EQ(findKeyword("task")->wordClass, WordClass::SoftTask);
    EXPECT_EQ(findKeyword("generic")->wordClass, WordClass::SoftGeneric);
    EXPECT_EQ(findKeyword("module")->wordClass, WordClass::SoftModule);
    EXPECT_EQ(findKeyword("import")->wordClass, WordClass::SoftModule);
}

} // namespace
} // namespace vx::detail
