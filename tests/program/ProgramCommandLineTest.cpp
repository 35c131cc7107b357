// Command-line parsing: classification of arguments, values, repeats and every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ErrorOf.h"
#include "vx/CProgram.h"

namespace {

using vx::CProgram;
using vx::cstr;
using vx::cvar;

class ProgramCommandLineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CProgram::option("cl-count:cc", 1, "an integer");
        CProgram::option("cl-flag:cf", false, "a switch");
        CProgram::option("cl-text:ct", "t", "a text");
        CProgram::option("cl-ratio", 0.25, "a float");
        CProgram::option("cl-multi:cm:cmm", "m", "texts", false, true);
        cvar::map_t limits;
        limits.emplace("low", cvar(0));
        CProgram::option("cl-limits", cvar(std::move(limits)), "a map");
    }

    // parseArgs of "prog" followed by `args`.
    static cvar parse(std::vector<std::string> args) {
        args.insert(args.begin(), "prog");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        return CProgram::parseArgs(int(argv.size()), argv.data());
    }
    static std::string failure(const std::vector<std::string>& args) {
        return errorOf([&] { parse(args); });
    }
    static cvar strings(std::initializer_list<const char*> texts) {
        cvar::vector_t v;
        for (const char* t : texts)
            v.emplace_back(t);
        return cvar(std::move(v));
    }
};

TEST_F(ProgramCommandLineTest, ProgramNameAloneGivesOnlyThePositionals) {
    const cvar parsed = parse({});
    ASSERT_TRUE(parsed.isMap());
    EXPECT_EQ(parsed.asMap().size(), 1u);
    EXPECT_EQ(parsed.asMap().at("#"), strings({"prog"}));
}

TEST_F(ProgramCommandLineTest, NumbersLoneDashesAndWordsArePositionalAmongOptions) {
    const cvar parsed = parse({"-5", "in", "-cl-text", "v", "-.5", "-", "", "-cf", "-1x"});
    EXPECT_EQ(parsed.asMap().at("#"), strings({"prog", "-5", "in", "-.5", "-", "", "-1x"}));
    EXPECT_EQ(parsed.asMap().at("cl-text"), cvar("v"));
    EXPECT_EQ(parsed.asMap().at("cl-flag"), cvar(true));
    EXPECT_EQ(parsed.asMap().size(), 3u);
}

TEST_F(ProgramCommandLineTest, BooleanWithoutValueDoesNotConsumeTheNextWord) {
    const cvar parsed = parse({"-cl-flag", "word"});
    EXPECT_EQ(parsed.asMap().at("cl-flag"), cvar(true));
    EXPECT_EQ(parsed.asMap().at("#"), strings({"prog", "word"}));
}

TEST_F(ProgramCommandLineTest, StringValuesAreTakenUnparsed) {
    const struct {
        std::vector<std::string> args;
        const char* value;
    } cases[] = {
        {{"-cl-text="}, ""},
        {{"-ct=a=b"}, "a=b"},
        {{"-cl-text", "-"}, "-"},
        {{"-cl-text", ""}, ""},
        {{"-ct", "-5"}, "-5"},
        {{"-ct", "{not: kvon"}, "{not: kvon"},
        {{"-ct=\"quoted\""}, "\"quoted\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse(c.args).asMap().at("cl-text"), cvar(c.value)) << c.args[0];
}

TEST_F(ProgramCommandLineTest, DoubleDashEndsOptionsAndIsDropped) {
    const cvar parsed = parse({"-cf", "--", "-cl-text", "--", "--name", "x"});
    EXPECT_EQ(parsed.asMap().at("#"), strings({"prog", "-cl-text", "--", "--name", "x"}));
    EXPECT_EQ(parsed.asMap().size(), 2u);
}

TEST_F(ProgramCommandLineTest, RepeatableOptionCollectsEveryOccurrenceUnderItsCanonicalName) {
    const cvar parsed = parse({"-cl-multi", "a", "pos", "-cm", "b", "-cmm=c"});
    EXPECT_EQ(parsed.asMap().at("cl-multi"), strings({"a", "b", "c"}));
    EXPECT_EQ(parsed.asMap().at("#"), strings({"prog", "pos"}));
}

TEST_F(ProgramCommandLineTest, ConfigurationNameBuiltin) {
    EXPECT_EQ(parse({"--name", "other"}).asMap().at("#name"), cvar("other"));
    EXPECT_EQ(parse({"--name=other.v2"}).asMap().at("#name"), cvar("other.v2"));
    const std::string invalid = "CProgram: --name must be a nonempty file name";
    for (const char* bad : {"--name=", "--name=.", "--name=..", "--name=a/b"})
        EXPECT_EQ(failure({bad}), invalid) << bad;
    EXPECT_EQ(failure({"--name"}), "CProgram: missing value for --name");
    EXPECT_EQ(failure({"--name", "--"}), "CProgram: missing value for --name");
    EXPECT_EQ(failure({"--name", "a", "--name=b"}), "CProgram: duplicate option --name");
    EXPECT_EQ(failure({"--names=x"}), "CProgram: unknown builtin --names (options take one dash: -names)");
    EXPECT_EQ(failure({"--cl-text", "x"}),
              "CProgram: unknown builtin --cl-text (options take one dash: -cl-text)");
    EXPECT_EQ(failure({"--help"}), "CProgram: unknown builtin --help (options take one dash: -help)");
    EXPECT_EQ(failure({"--who=x"}), "CProgram: unknown builtin --who (options take one dash: -who)");
}

TEST_F(ProgramCommandLineTest, Refusals) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-="}, "CProgram: unknown option -"},
        {{"-nosuch"}, "CProgram: unknown option -nosuch"},
        {{"-nosuch=3"}, "CProgram: unknown option -nosuch"},
        {{"-ct", "a", "-cl-text", "b"}, "CProgram: duplicate option -cl-text"},
        {{"-cl-text=a", "-ct=b"}, "CProgram: duplicate option -ct"},
        {{"-cf", "-cf"}, "CProgram: duplicate option -cf"},
        {{"-cl-text"}, "CProgram: missing value for -cl-text"},
        {{"-cl-text", "-cf"}, "CProgram: missing value for -cl-text"},
        {{"-ct", "--"}, "CProgram: missing value for -ct"},
        {{"-cl-count"}, "CProgram: missing value for -cl-count"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.args), c.message) << c.args[0];
}

TEST_F(ProgramCommandLineTest, ArgumentVectorPreconditions) {
    char program[] = "prog", empty[] = "";
    char* withNull[] = {program, nullptr};
    char* emptyName[] = {empty};
    EXPECT_EQ(errorOf([&] { CProgram::parseArgs(0, withNull); }), "CProgram: argv[0] is required");
    EXPECT_EQ(errorOf([&] { CProgram::parseArgs(1, nullptr); }), "CProgram: argv[0] is required");
    EXPECT_EQ(errorOf([&] { CProgram::parseArgs(2, withNull); }), "CProgram: null argument");
    EXPECT_EQ(errorOf([&] { CProgram::parseArgs(1, emptyName); }), "CProgram: argv[0] is empty");
}

// Values of options that are not strings are read as KVON.
TEST_F(ProgramCommandLineTest, KvonValuesAreReadAndKindChecked) {
    const cvar parsed = parse({"-cl-count", "12", "-cl-flag=false", "-cl-ratio=-2.5", "-cl-limits={low: 3}"});
    EXPECT_EQ(parsed.asMap().at("cl-count"), cvar(12));
    EXPECT_EQ(parsed.asMap().at("cl-flag"), cvar(false));
    EXPECT_EQ(parsed.asMap().at("cl-ratio"), cvar(-2.5));
    EXPECT_EQ(parsed.asMap().at("cl-limits").asMap().at("low"), cvar(3));
    EXPECT_EQ(parse({"-cl-count=-7"}).asMap().at("cl-count"), cvar(-7));
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-cl-count=1.5"}, "CProgram: command line: option -cl-count expects integer, got float"},
        {{"-cl-ratio", "2"}, "CProgram: command line: option -cl-ratio expects float, got integer"},
        {{"-cl-flag=1"}, "CProgram: command line: option -cl-flag expects bool, got integer"},
        {{"-cl-limits=[1, 2]"}, "CProgram: command line: option -cl-limits expects map, got vector"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure(c.args), c.message) << c.args[0];
}

} // namespace
