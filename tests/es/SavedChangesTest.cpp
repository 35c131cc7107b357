// Both stores keep what they commit: children stream changes and are killed with SIGKILL some changes
// after a background save finished or at a step of one. The entity store's streams make entries with
// values and relations and delete older ones, or make entries with values and delete every second value;
// the movie store's makes movies, adds frames and deletes older movies. Reopened, a store is the one the
// first n changes made, for an n from the last finished save on: entries, values and relations together,
// movies with their frames, each deletion whole; and it hands out no entry id that such a save held.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/CommitStream.h"
#include "support/ErrorOf.h"
#include "support/TempDir.h"
#include "vx/CES.h"
#include "vx/CTheater.h"

namespace vx {
namespace {

struct Names {
    unsigned int number = 0, text = 0, real = 0, next = 0;
    explicit Names(CES& es)
        : number(es.getAttribute(cstr("number"))), text(es.getAttribute(cstr("text"))),
          real(es.getAttribute(cstr("real"))), next(es.getRelationship(cstr("next"))) {}
};

// Change n of round r = n / 5 on entry r + 1: the entry comes with an integer value, then gets a text
// value, a relation to the entry before it and a float value; last, the entry of three rounds before
// is deleted with its values and the relations at both of its ends.
void change(CES& es, const Names& names, int64_t n) {
    const long long round = n / 5;
    const unsigned long long entry = round + 1;
    switch (n % 5) {
    case 0:
        if (es.addEntry() != entry) throw std::runtime_error("unexpected entry id");
        es.setValue(names.number, entry, round);
        break;
    case 1: es.setValue(names.text, entry, cvar("v" + std::to_string(round))); break;
    case 2: es.addRelation(names.next, entry, round > 0 ? entry - 1 : entry, double(round)); break;
    case 3: es.setValue(names.real, entry, double(round) / 2); break;
    default:
        if (round >= 3) es.deleteEntry(entry - 3);
    }
}

// What the store holds of entry e: its integer, text and float values and its relation to the entry
// before it, "-" for each one missing; "gone" for an entry without values or relations.
std::string signature(CES& es, const Names& names, unsigned long long e) {
    if (es.getEntryAttributes(e).isNull() && es.getEntryRelationsFrom(e).isNull() &&
        es.getEntryRelationsTo(e).isNull())
        return "gone";
    auto read = [](const auto& get) -> std::string {
        try {
            return std::string(get());
        } catch (const std::exception&) {
            return std::string("-");
        }
    };
    return read([&] { return std::to_string(es.getValueInt(names.number, e)); }) + "|" +
           read([&] { return es.getValueVar(names.text, e).toString(); }) + "|" +
           read([&] { return std::to_string(es.getValueFloat(names.real, e)); }) + "|" +
           (es.hasRelation(names.next, e, e > 1 ? e - 1 : e) ? "r" : "-");
}

// The same after the first n changes of the stream.
std::string expectedSignature(unsigned long long e, int64_t n) {
    const int64_t made = int64_t(e - 1) * 5;
    // Entry e is deleted by the last change of round e + 2.
    auto alive = [&](unsigned long long entry) {
        return n > int64_t(entry - 1) * 5 && n <= int64_t(entry + 2) * 5 + 4;
    };
    if (!alive(e)) return "gone";
    const long long round = int64_t(e - 1);
    return std::to_string(round) + "|" +
           (n >= made + 2 ? std::string(cvar("v" + std::to_string(round)).toString()) : "-") + "|" +
           (n >= made + 4 ? std::to_string(double(round) / 2) : "-") + "|" +
           (n >= made + 3 && (e == 1 || alive(e - 1)) ? "r" : "-");
}

std::unique_ptr<CES> streaming;
std::unique_ptr<Names> streamingNames;

void makeStore(const std::string& at) {
    CES es(cstr(at + "/es"), true);
    es.addAttribute(cstr("number"));
    es.addAttribute(cstr("text"));
    es.addAttribute(cstr("real"));
    es.addRelationship(cstr("next"));
}

TEST(SavedChangesTest, AKilledStreamOfEntriesKeepsEveryChangeOfTheLastFinishedSave) {
    test::TempDir dir;
    const test::CommitStream stream{makeStore,
                                    [](const std::string& at) {
                                        streaming = std::make_unique<CES>(cstr(at + "/es"), false);
                                        streamingNames = std::make_unique<Names>(*streaming);
                                        return at + "/es/meta.cvar";
                                    },
                                    [](int64_t n) { change(*streaming, *streamingNames, n); }};
    const std::vector<test::StreamKill> kills{{0, -1}, {37, -1}, {0, 0}, {0, 90}, {0, 250}};
    const std::vector<test::StreamEnd> ends = test::streamUntilKilled(dir.file("runs"), kills, stream);
    for (size_t i = 0; i < ends.size(); ++i) {
        const test::StreamEnd& end = ends[i];
        SCOPED_TRACE(test::describeEnd(i, end));
        ASSERT_NO_FATAL_FAILURE(test::expectKilledAsPlanned(end, kills[i]));
        CES es(cstr(end.dir + "/es"), false);
        const Names names(es);
        // Every entry the stream may have made, and one more.
        const unsigned long long entries = (end.committed + 1) / 5 + 2;
        std::vector<std::string> stored;
        for (unsigned long long e = 1; e <= entries; ++e)
            stored.push_back(signature(es, names, e));
        int64_t held = -1;
        for (int64_t n = end.saved; n <= end.committed + 1 && held < 0; ++n) {
            bool same = true;
            for (unsigned long long e = 1; e <= entries && same; ++e)
                same = stored[e - 1] == expectedSignature(e, n);
            if (same) held = n;
        }
        EXPECT_GE(held, end.saved);
        // The store goes on taking changes, and hands out none of the ids that the changes it holds made.
        EXPECT_GT(es.addEntry(), static_cast<unsigned long long>(std::max<int64_t>(held, 0) + 4) / 5);
    }
}

// Change n makes entry n + 1, and one entry in four gets an integer value. Last, the change adds a progress
// value on entry 0 (an id never handed out): the progress values that a save holds count the changes it holds
// whole, while the newest id among them is mostly named by no value, so that only the counters file has it.
long long valueOf(unsigned long long entry) {
    return static_cast<long long>(entry) * 3 + 1;
}

bool hasValue(unsigned long long entry) {
    return entry % 4 == 1;
}

struct EntryNames {
    unsigned int number = 0, progress = 0;
    explicit EntryNames(CES& es)
        : number(es.getAttribute(cstr("number"))), progress(es.getAttribute(cstr("progress"))) {}
};

void makeEntryStore(const std::string& at) {
    CES es(cstr(at + "/es"), true);
    es.addAttribute(cstr("number"));
    es.addAttribute(cstr("progress"));
}

void entryChange(CES& es, const EntryNames& names, int64_t n) {
    const unsigned long long entry = es.addEntry();
    if (entry != static_cast<unsigned long long>(n + 1)) throw std::runtime_error("unexpected entry id");
    if (hasValue(entry)) es.setValue(names.number, entry, valueOf(entry));
    es.setValue(names.progress, 0ull, static_cast<long long>(entry));
}

std::unique_ptr<EntryNames> streamingEntryNames;

TEST(SavedChangesTest, AStreamOfEntriesKilledAnywhereHandsOutNoIdTwice) {
    test::TempDir dir;
    const test::CommitStream stream{makeEntryStore,
                                    [](const std::string& at) {
                                        streaming = std::make_unique<CES>(cstr(at + "/es"), false);
                                        streamingEntryNames = std::make_unique<EntryNames>(*streaming);
                                        return at + "/es/meta.cvar";
                                    },
                                    [](int64_t n) { entryChange(*streaming, *streamingEntryNames, n); }};
    // Some commits after a finished save, or a step of the saves' file replacements (the counters file's
    // among them), drawn from a fixed sequence.
    std::mt19937 random(7);
    std::vector<test::StreamKill> kills;
    for (int i = 0; i < 4; ++i)
        kills.push_back({std::uniform_int_distribution<int>(0, 400)(random), -1});
    for (int i = 0; i < 8; ++i)
        kills.push_back({0, std::uniform_int_distribution<int>(0, 400)(random)});
    const std::vector<test::StreamEnd> ends = test::streamUntilKilled(dir.file("runs"), kills, stream);
    for (size_t i = 0; i < ends.size(); ++i) {
        const test::StreamEnd& end = ends[i];
        SCOPED_TRACE(test::describeEnd(i, end) + ", killed at step " + std::to_string(kills[i].saveStep) +
                     " or " + std::to_string(kills[i].afterSave) + " commits after a save");
        ASSERT_NO_FATAL_FAILURE(test::expectKilledAsPlanned(end, kills[i]));
        CES es(cstr(end.dir + "/es"), false);
        const EntryNames names(es);
        // The changes held whole: one progress value each, the entries 1 to `whole` their ids.
        const unsigned long long whole = es.getEntriesByAttributeGE(names.progress, 1LL).size();
        EXPECT_GE(whole, static_cast<unsigned long long>(end.saved));
        EXPECT_LE(whole, static_cast<unsigned long long>(end.committed) + 1);
        // Entry e holds valueOf(e) when its change gave it one and nothing else; the change after the last
        // whole one may have got as far as its value.
        unsigned long long newestNamed = 0;
        for (unsigned long long e = 1; e <= whole + 2; ++e) {
            long long value = 0;
            const bool named = errorOf([&] { value = es.getValueInt(names.number, e); }) == "<no error>";
            if (named) {
                newestNamed = e;
                EXPECT_EQ(value, valueOf(e)) << "entry " << e;
            }
            EXPECT_TRUE(e <= whole ? named == hasValue(e) : e == whole + 1 || !named) << "entry " << e;
        }
        // The ids of the changes held whole were handed out before the save took the counters, whether a
        // value names them or not.
        const unsigned long long next = es.addEntry();
        EXPECT_GT(next, newestNamed);
        EXPECT_GT(next, whole);
    }
}

// Change n of round r = n / 8: movie r + 1 is made, gets six frames of 16 x 16 pixels, each with its
// change number as its information, and then the movie of two rounds before is deleted with its frames.
constexpr unsigned long kSide = 16;

void movieChange(CTheater& theater, int64_t n) {
    const unsigned int round = unsigned(n / 8), movie = round + 1;
    const int64_t step = n % 8;
    if (step == 0) {
        if (theater.createMovie(kSide, kSide, 50, cvar()) != movie)
            throw std::runtime_error("unexpected movie id");
    } else if (step < 7) {
        std::vector<unsigned char> pixels(kSide * kSide * 4, static_cast<unsigned char>(n));
        theater.addFrame(movie, pixels.data(), cvar(int64_t(n)));
    } else if (round >= 2) {
        theater.deleteMovie(movie - 2);
    }
}

// "gone", or the information values of the movie's frames in order.
std::string movieSignature(CTheater& theater, unsigned int movie) {
    try {
        theater.movieInfo(movie);
    } catch (const std::exception&) {
        return "gone";
    }
    std::string text = "m";
    std::vector<unsigned char> pixels(kSide * kSide * 4);
    cvar info;
    for (unsigned long index = 0; theater.getFrame(movie, index, pixels.data(), info); ++index)
        text += " " + info.toString();
    return text;
}

std::string expectedMovie(unsigned int movie, int64_t n) {
    const int64_t made = int64_t(movie - 1) * 8;
    // Deleted by the last change of round movie + 1.
    if (n <= made || n > int64_t(movie + 1) * 8 + 7) return "gone";
    std::string text = "m";
    for (int64_t k = made + 1; k <= std::min(n - 1, made + 6); ++k)
        text += " " + std::to_string(k);
    return text;
}

std::unique_ptr<CTheater> streamingTheater;

TEST(SavedChangesTest, AKilledStreamOfFramesKeepsEveryChangeOfTheLastFinishedSave) {
    test::TempDir dir;
    const test::CommitStream stream{[](const std::string& at) { CTheater(cstr(at + "/movies"), true, 1); },
                                    [](const std::string& at) {
                                        streamingTheater =
                                            std::make_unique<CTheater>(cstr(at + "/movies"), false, 1);
                                        return at + "/movies/database/meta.cvar";
                                    },
                                    [](int64_t n) { movieChange(*streamingTheater, n); }};
    const std::vector<test::StreamKill> kills{{0, -1}, {21, -1}, {0, 0}, {0, 40}};
    const std::vector<test::StreamEnd> ends = test::streamUntilKilled(dir.file("runs"), kills, stream);
    for (size_t i = 0; i < ends.size(); ++i) {
        const test::StreamEnd& end = ends[i];
        SCOPED_TRACE(test::describeEnd(i, end));
        ASSERT_NO_FATAL_FAILURE(test::expectKilledAsPlanned(end, kills[i]));
        CTheater theater(cstr(end.dir + "/movies"), false, 1);
        const unsigned int movies = unsigned((end.committed + 1) / 8 + 2);
        std::vector<std::string> stored;
        for (unsigned int movie = 1; movie <= movies; ++movie)
            stored.push_back(movieSignature(theater, movie));
        int64_t held = -1;
        for (int64_t n = end.saved; n <= end.committed + 1 && held < 0; ++n) {
            bool same = true;
            for (unsigned int movie = 1; movie <= movies && same; ++movie)
                same = stored[movie - 1] == expectedMovie(movie, n);
            if (same) held = n;
        }
        EXPECT_GE(held, end.saved);
    }
}

} // namespace
} // namespace vx
