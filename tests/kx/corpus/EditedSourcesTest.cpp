// Hostile edits of the project's own C++ sources: prefixes of every file at a stride and one-byte
// deletions at sampled offsets, each read by the dialect parser. Every edit gives a tree that keeps
// the invariants of CorpusChecks.h or a positioned `CParseError`; nothing else escapes, and under the
// sanitizers nothing crashes or leaks. The cut points come from a seeded generator
// (TESSARIN_EDIT_SEED, default fixed) and the bytes read are bounded (TESSARIN_EDIT_BUDGET_MIB).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vx/CError.h>
#include <vx/KXParser.h>

#include "kx/corpus/CorpusChecks.h"
#include "kx/corpus/OwnSourceFiles.h"

namespace vx {
namespace {

constexpr uint16_t editFileId = 4444;
// About 40 s of one core in the sanitizer build, which reads roughly 1 MiB/s.
constexpr uint64_t defaultBudgetMiB = 40;
constexpr uint64_t defaultSeed = 0x6b78'5e7e'd17b'5eedull;

uint64_t setting(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    return std::strtoull(value, nullptr, 0);
}

// The outcome of one edited text: "" for a tree that keeps the invariants or a positioned refusal.
std::string readEdited(KXParser& parser, const std::string& text) {
    const uint64_t lines = test::lineCount(text);
    try {
        const cvar tree = parser.parse(cstr(text));
        std::string fault = test::treeFault(tree, editFileId, lines);
        // A cut that leaves only comments and preprocessor lines leaves nothing to stamp.
        if (fault == "no stamped value") fault.clear();
        if (fault.empty()) fault = test::tokenFault(parser.tokens(), text.size());
        return fault;
    } catch (const CParseError& e) {
        // A text without a source name is refused as "<line>: <message>".
        if (!test::positioned(e, "", lines)) return "unpositioned parse error: " + std::string(e.message());
        return "";
    } catch (const std::exception& e) {
        return std::string("other exception: ") + e.what();
    }
}

struct Edit {
    enum Kind { Prefix, Deletion } kind;
    uint64_t at; // the prefix's length, or the deleted byte's offset
};

// The edits of one text of `size` bytes, about `ratio` times its size to read: prefixes at a stride
// from a random phase (each half the text on average) and deletions at random offsets (each the
// whole text). A small text gets at least two prefixes and one deletion.
std::vector<Edit> editsOf(uint64_t size, double ratio, std::mt19937_64& random) {
    std::vector<Edit> edits;
    if (size == 0) return edits;
    const uint64_t prefixes = std::min<uint64_t>(size, std::max<uint64_t>(2, uint64_t(ratio)));
    const uint64_t deletions = std::max<uint64_t>(1, uint64_t(ratio / 2));
    const uint64_t stride = std::max<uint64_t>(1, size / prefixes);
    for (uint64_t at = random() % stride; at < size && edits.size() < prefixes; at += stride)
        edits.push_back({Edit::Prefix, at});
    for (uint64_t i = 0; i < deletions; ++i)
        edits.push_back({Edit::Deletion, random() % size});
    return edits;
}

TEST(EditedSources, PrefixesAndDeletionsGiveTreesOrPositionedErrors) {
    const uint64_t seed = setting("TESSARIN_EDIT_SEED", defaultSeed);
    const uint64_t budget = setting("TESSARIN_EDIT_BUDGET_MIB", defaultBudgetMiB) << 20;
    std::vector<std::string> files = test::ownSourceFiles();
    ASSERT_GT(files.size(), 100u) << "the source tree was not found at " << test::ownSourceRoot();

    std::vector<std::string> texts;
    uint64_t corpusBytes = 0;
    for (const std::string& file : files) {
        texts.push_back(test::fileText(test::ownSourceRoot() / file));
        corpusBytes += texts.back().size();
    }
    // Files in a seeded order, so that a budget spent before the end leaves out a random few.
    std::mt19937_64 random(seed);
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    const double ratio = double(budget) / double(std::max<uint64_t>(corpusBytes, 1));

    KXParser parser;
    parser.setFileId(editFileId);
    std::string faults;
    uint64_t spent = 0, edits = 0, filesRead = 0;
    for (size_t index : order) {
        if (spent >= budget) break;
        const std::string& text = texts[index];
        ++filesRead;
        for (const Edit& edit : editsOf(text.size(), ratio, random)) {
            std::string edited = edit.kind == Edit::Prefix
                                     ? text.substr(0, edit.at)
                                     : text.substr(0, edit.at) + text.substr(edit.at + 1);
            spent += edited.size();
            ++edits;
            const std::string fault = readEdited(parser, edited);
            if (!fault.empty())
                faults += files[index] + (edit.kind == Edit::Prefix ? " prefix " : " without byte ") +
                          std::to_string(edit.at) + ": " + fault + "\n";
        }
    }
    EXPECT_EQ(faults, "") << "seed " << seed;
    std::cout << "[ edits    ] " << edits << " edits of " << filesRead << " of " << files.size() << " files, "
              << (spent >> 20) << " MiB read, seed " << seed << "\n";
}

// The edits of one text: how many, where, and what they cost.
TEST(EditedSources, EditsStayWithinTheTextAndTheRatio) {
    const struct {
        uint64_t size;
        double ratio;
        uint64_t prefixes, deletions;
    } cases[] = {
        {0, 4.0, 0, 0},    {1, 4.0, 1, 2},    {3, 0.1, 2, 1},
        {1000, 4.0, 4, 2}, {1000, 9.5, 9, 4}, {5, 50.0, 5, 25},
    };
    std::mt19937_64 random(1);
    for (const auto& c : cases) {
        const std::vector<Edit> edits = editsOf(c.size, c.ratio, random);
        uint64_t prefixes = 0, deletions = 0, previous = 0;
        for (const Edit& e : edits) {
            EXPECT_LT(e.at, c.size) << c.size;
            if (e.kind == Edit::Prefix) {
                if (prefixes) {
                    EXPECT_GT(e.at, previous) << "prefixes grow, size " << c.size;
                }
                previous = e.at;
                ++prefixes;
            } else {
                ++deletions;
            }
        }
        EXPECT_EQ(prefixes, c.prefixes) << "size " << c.size << " ratio " << c.ratio;
        EXPECT_EQ(deletions, c.deletions) << "size " << c.size << " ratio " << c.ratio;
    }
}

} // namespace
} // namespace vx
