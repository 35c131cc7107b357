// Construction and configuration files, with real files in temporary directories: the layering of
// the command line, the working directory, XV_CONF_PATH, $VX_HOME/conf and the defaults.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ProgramProbeRunner.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using vx::test::ProbeOptions;
using vx::test::ProbeResult;

const std::string ConfigFile = "tessarin_program_probe.kcfg";

class ProgramConfigTest : public ::testing::Test {
protected:
    vx::test::TempDir root;
    std::string home, work, a, b;

    void SetUp() override {
        const fs::path base = fs::canonical(root.path());
        home = (base / "home").string();
        work = (base / "work").string();
        a = (base / "a").string();
        b = (base / "b").string();
        for (const std::string& dir : {home + "/conf", work, a, b})
            fs::create_directories(dir);
    }

    static void write(const std::string& dir, const std::string& text, const std::string& name = ConfigFile) {
        vx::test::writeFile(dir + "/" + name, text);
    }

    ProbeResult run(std::vector<std::string> args = {},
                    std::map<std::string, std::optional<std::string>> env = {},
                    const std::string& scenario = "config") {
        ProbeOptions options;
        options.scenario = scenario;
        options.args = std::move(args);
        options.env = std::move(env);
        options.cwd = work;
        return vx::test::runProbe(options, home);
    }

    // The configuration lines "key=value" as a map, up to a "--" line.
    static std::map<std::string, std::string> values(const std::vector<std::string>& lines) {
        std::map<std::string, std::string> result;
        for (const std::string& line : lines) {
            if (line == "--") break;
            const size_t equals = line.find('=');
            if (equals != std::string::npos) result[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return result;
    }
    static std::map<std::string, std::string> values(const ProbeResult& r) { return values(r.lines()); }
    // The lines after the "--" line that the probe writes before reloading.
    static std::vector<std::string> afterReload(const std::vector<std::string>& lines) {
        const auto separator = std::find(lines.begin(), lines.end(), "--");
        return separator == lines.end() ? std::vector<std::string>()
                                        : std::vector<std::string>(separator + 1, lines.end());
    }
};

const std::string kProbeCommand = std::string("[\"") + TESSARIN_PROGRAM_PROBE + "\"";

TEST_F(ProgramConfigTest, WithoutFilesEveryOptionHasItsDefault) {
    const ProbeResult r = run({"in"});
    ASSERT_TRUE(r.exitedWith(0)) << r.out << r.err;
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             "#=" + kProbeCommand + " \"in\"]",
                             "#name=\"tessarin_program_probe\"",
                             "count=1",
                             "label=\"none\"",
                             "limits={high: 9 low: 1}",
                             "ratio=0.5",
                             "tag=[\"x\"]",
                             "verbose=false",
                             "home=" + home,
                         }));
}

TEST_F(ProgramConfigTest, SourcesAreLayeredCommandLineFirstHomeLast) {
    write(work, "{count: 10, label: \"cwd\"}");
    write(a, "{count: 20, label: \"a\", ratio: 1.5}");
    write(b, "{count: 25, ratio: 2.5, verbose: true, extra: \"b\"}");
    write(home + "/conf",
          "{count: 30, label: \"home\", ratio: 3.5, verbose: false, tag: [\"h\"], extra: \"home\","
          " other: [1, 2]}");
    const ProbeResult r = run({"-c", "5"}, {{"XV_CONF_PATH", a + ":" + b}});
    ASSERT_TRUE(r.exitedWith(0)) << r.out << r.err;
    const auto v = values(r);
    EXPECT_EQ(v.at("count"), "5");
    EXPECT_EQ(v.at("label"), "\"cwd\"");
    EXPECT_EQ(v.at("ratio"), "1.5");
    EXPECT_EQ(v.at("verbose"), "true");
    EXPECT_EQ(v.at("tag"), "[\"h\"]");
    // Keys that name no option are carried from the highest file that has them.
    EXPECT_EQ(v.at("extra"), "\"b\"");
    EXPECT_EQ(v.at("other"), "[1 2]");
}

TEST_F(ProgramConfigTest, MapOptionsMergeKeyByKeyUnlessTagged) {
    write(work, "{limits: {mid: 5}}");
    write(home + "/conf", "{limits: {high: 100, low: 50, top: 1}}");
    EXPECT_EQ(values(run({"-limits={low: 0}"})).at("limits"), "{high: 100 low: 0 mid: 5 top: 1}");

    // A map with a "#" head is taken whole from the higher source.
    write(work, "{limits: {\"#\": \"t\", a: 1}}");
    write(home + "/conf", "{limits: {b: 2}}");
    EXPECT_EQ(values(run()).at("limits"), "{:t a: 1}");
    write(work, "{limits: {a: 1}}");
    write(home + "/conf", "{limits: {\"#\": \"t\", b: 2}}");
    EXPECT_EQ(values(run()).at("limits"), "{a: 1 high: 9 low: 1}");
}

TEST_F(ProgramConfigTest, RequiredOptions) {
    const std::string missing = "error: CProgram: required option -need is missing";
    EXPECT_EQ(run({}, {{"PROBE_REQUIRED", "1"}}).lines(), std::vector<std::string>{missing});
    EXPECT_EQ(run({}, {{"PROBE_REQUIRED", "multi"}}).lines(), std::vector<std::string>{missing});
    EXPECT_EQ(values(run({"-need", "x"}, {{"PROBE_REQUIRED", "multi"}})).at("need"), "[\"x\"]");
    // A file satisfies the requirement, but not with an empty vector for a repeatable option.
    write(home + "/conf", "{need: \"from home\"}");
    EXPECT_EQ(values(run({}, {{"PROBE_REQUIRED", "1"}})).at("need"), "\"from home\"");
    write(home + "/conf", "{}");
    write(work, "{need: []}");
    EXPECT_EQ(run({}, {{"PROBE_REQUIRED", "multi"}}).lines(), std::vector<std::string>{missing});
}

TEST_F(ProgramConfigTest, RefusedFiles) {
    const std::string path = work + "/" + ConfigFile;
    const struct {
        const char* text;
        std::string message;
    } cases[] = {
        {"{c: 3}", "configuration keys must use canonical option names: c"},
        {"{\"--count\": 3}", "configuration keys must use canonical option names: --count"},
        {"{\"#name\": \"x\"}", "#name is selected by the executable or --name before reading files"},
        {"{\"#\": \"t\", count: 2}", "configuration must be a map without a '#' head"},
        {"[1, 2]", "configuration must be a map without a '#' head"},
        {"5", "configuration must be a map without a '#' head"},
        {"{count: 1.5}", "option -count expects integer, got float"},
        {"{limits: [1]}", "option -limits expects map, got vector"},
        {"{tag: \"a\"}", "multi option -tag expects a vector of values"},
        {"{tag: [\"a\", 2]}", "option -tag expects string, got integer"},
    };
    for (const auto& c : cases) {
        write(work, c.text);
        const ProbeResult r = run();
        EXPECT_TRUE(r.exitedWith(2)) << c.text;
        EXPECT_EQ(r.lines(), std::vector<std::string>{"error: CProgram: " + path + ": " + c.message})
            << c.text;
    }
    // XV_CONF_PATH entries are quoted as listed.
    fs::remove(path);
    write(a, "{c: 3}");
    const ProbeResult listed = run({}, {{"XV_CONF_PATH", "../a"}});
    EXPECT_EQ(listed.lines(),
              std::vector<std::string>{"error: CProgram: ../a/" + ConfigFile +
                                       ": configuration keys must use canonical option names: c"});
}

TEST_F(ProgramConfigTest, MalformedFileFailsWithTheReadersError) {
    write(home + "/conf", "{count: ");
    const ProbeResult r = run();
    EXPECT_TRUE(r.exitedWith(2));
    EXPECT_EQ(r.out.rfind("error: " + home + "/conf/" + ConfigFile + ":", 0), 0u) << r.out;
}

TEST_F(ProgramConfigTest, FailedStatusQueryIsReportedWithTheSystemText) {
    const std::string path = work + "/" + ConfigFile;
    ASSERT_EQ(::symlink(path.c_str(), path.c_str()), 0);
    EXPECT_EQ(run().lines(),
              std::vector<std::string>{"error: CProgram: " + path + ": " + std::strerror(ELOOP)});
}

TEST_F(ProgramConfigTest, EmptyConfPathEntriesAreSkipped) {
    write(work, "{label: \"cwd\"}");
    for (const char* list : {"", ":", "::"}) {
        const ProbeResult r = run({}, {{"XV_CONF_PATH", list}});
        EXPECT_TRUE(r.exitedWith(0)) << list << r.out;
        EXPECT_EQ(values(r).at("label"), "\"cwd\"");
    }
}

TEST_F(ProgramConfigTest, HomeMustBeSetAndADirectory) {
    EXPECT_EQ(run({}, {{"VX_HOME", std::nullopt}}).lines(),
              std::vector<std::string>{"error: CProgram: VX_HOME is not set"});
    EXPECT_EQ(run({}, {{"VX_HOME", ""}}).lines(),
              std::vector<std::string>{"error: CProgram: VX_HOME is not set"});
    write(work, "", "plain");
    EXPECT_EQ(run({}, {{"VX_HOME", "./x/../plain"}}).lines(),
              std::vector<std::string>{"error: CProgram: VX_HOME is not a directory: " + work + "/plain"});
    // A relative home is made absolute against the working directory and normalised.
    write(home + "/conf", "{count: 30}");
    const auto v = values(run({}, {{"VX_HOME", "../a/./../home//"}}));
    EXPECT_EQ(v.at("home"), home);
    EXPECT_EQ(v.at("count"), "30");
}

TEST_F(ProgramConfigTest, ConfigureRereadsTheFilesAndKeepsTheName) {
    write(work, "{count: 10}", "other.kcfg");
    write(work, "{count: 99}");
    const ProbeResult r =
        run({"--name", "other", "-l", "cli"},
            {{"PROBE_REWRITE", work + "/other.kcfg"}, {"PROBE_REWRITE_TEXT", "{count: 11, ratio: 2.0}"}});
    ASSERT_TRUE(r.exitedWith(0)) << r.out << r.err;
    const auto before = values(r);
    const auto after = values(afterReload(r.lines()));
    ASSERT_FALSE(after.empty()) << r.out;
    EXPECT_EQ(before.at("count"), "10");
    EXPECT_EQ(before.at("#name"), "\"other\"");
    EXPECT_EQ(after.at("count"), "11");
    EXPECT_EQ(after.at("ratio"), "2.0");
    EXPECT_EQ(after.at("label"), "\"cli\"");
    EXPECT_EQ(after.at("#name"), "\"other\"");
}

TEST_F(ProgramConfigTest, FailedConfigureKeepsTheConfiguration) {
    write(work, "{count: 10}");
    const ProbeResult r =
        run({}, {{"PROBE_REWRITE", work + "/" + ConfigFile}, {"PROBE_REWRITE_TEXT", "{count: \"x\"}"}});
    const std::vector<std::string> after = afterReload(r.lines());
    ASSERT_FALSE(after.empty()) << r.out;
    EXPECT_EQ(after[0],
              "error: CProgram: " + work + "/" + ConfigFile + ": option -count expects integer, got string");
    EXPECT_EQ(values(after).at("count"), "10");
}

TEST_F(ProgramConfigTest, ArgumentValuesInCode) {
    const ProbeResult r = run({}, {}, "arguments");
    ASSERT_TRUE(r.exitedWith(0)) << r.out << r.err;
    const std::vector<std::string> expected = {
        "error: CProgram: duplicate option -count",
        "error: CProgram: unknown option -nope",
        "error: CProgram: argument map requires a positional '#' vector",
        "error: CProgram: argument map requires a positional '#' vector",
        "error: CProgram: --name expects a string",
        "error: CProgram: --name must be a nonempty file name",
        "error: CProgram: arguments: option -count expects integer, got float",
        "error: CProgram: arguments: multi option -tag expects a vector of values",
        "error: CProgram: arguments: option -tag expects string, got integer",
        "error: CProgram: arguments must be a vector or map",
        "error: CProgram: positional argument 0 must name the executable",
        "error: CProgram: positional argument 0 must name the executable",
        "error: CProgram: positional argument 0 must name the executable",
        "error: CProgram: no instance",
        "#=[\"probe\" \"p1\"]",
        "#name=\"other\"",
        "count=7",
        "label=\"none\"",
        "limits={high: 9 low: 1}",
        "ratio=0.5",
        "tag=[\"u\" \"w\"]",
        "verbose=false",
        "home=" + home,
        "error: CProgram: instance already exists",
        "error: CProgram: register options before constructing the program",
    };
    EXPECT_EQ(r.lines(), expected);
}

TEST_F(ProgramConfigTest, BareVectorIsACommandLineWithoutOptions) {
    write(work, "{count: 4}");
    const ProbeResult r = run({}, {{"PROBE_FORM", "vector"}}, "arguments");
    ASSERT_TRUE(r.exitedWith(0)) << r.out << r.err;
    const auto v = values(r);
    EXPECT_EQ(v.at("#"), "[\"probe\" \"a\" \"-b\"]");
    EXPECT_EQ(v.at("#name"), "\"tessarin_program_probe\"");
    EXPECT_EQ(v.at("count"), "4");
}

TEST_F(ProgramConfigTest, UsageText) {
    const std::string options = "  --name <string>  Configuration file name (without .kcfg)\n"
                                "  -verbose, -v  talk more [default: false]\n"
                                "  -label, -l <string> (required)  a name [default: \"none\"]\n"
                                "  -tag <integer> (repeatable)  a number [default: 3]\n";
    EXPECT_EQ(run({}, {}, "usage").out, "Usage: tessarin_program_probe [options] [arguments]\n" + options);
    EXPECT_EQ(run({}, {{"PROBE_USAGE", "My tool"}}, "usage").out, "My tool\n" + options);
    EXPECT_EQ(run({}, {{"PROBE_USAGE", "My tool\n"}}, "usage").out, "My tool\n" + options);
}

} // namespace
