// Validation of the settings map: every check, its message, and what passes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Settings.h"
#include "vx/KXParser.h"

namespace {

using vx::cstr;
using vx::cvar;

cvar parse(const std::string& text) {
    vx::KVONParser parser;
    return parser.parse(cstr(text), false);
}

cvar baseSettings() {
    return parse("{directory: \"\", group: \"\", machine: \"\", groups: {}, commands: {}, instances: {}, "
                 "threads: {}, historyCount: 100, logPath: \"/tmp/skein-logs\", silent: false, reserve: 2, "
                 "logging: false, verbose: false, ssh: \"ssh\", connectTimeout: 10, interruptGrace: 2}");
}

// The message of validating the base settings with `key` set to the KVON `value`; "" when it passes.
std::string validate(const std::string& key, const std::string& value) {
    cvar settings = baseSettings();
    settings.ensureMap()[cstr(key)] = parse(value);
    try {
        int32_t history = 0;
        skein::validateSettings(settings, history);
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

struct Case {
    const char* key;
    const char* value;
    const char* message;
};

TEST(SettingsTest, ChecksEveryValue) {
    const Case cases[] = {
        {"connectTimeout", "0", "connectTimeout must be an integer in [1, 3600]"},
        {"connectTimeout", "3600", ""},
        {"connectTimeout", "2.0", "connectTimeout must be an integer in [1, 3600]"},
        {"interruptGrace", "61", "interruptGrace must be an integer in [0, 60]"},
        {"interruptGrace", "60", ""},
        {"interruptGrace", "0", ""},
        {"historyCount", "-1", "historyCount must be an integer in [0, 2147483647]"},
        {"reserve", "\"2\"", "reserve must be an integer in [0, 2147483647]"},
        {"machine", "db1", ""},
        {"machine", "\"-oProxyCommand=x\"", "invalid SSH destination: -oProxyCommand=x"},
        {"machine", "\"a b\"", "invalid SSH destination: a b"},
        {"machine", "\"a\\tb\"", "invalid SSH destination: a\tb"},
        {"machine", "\"user@host\"", ""},
        {"machine", "\"host:22\"", ""},
        {"machine", "3", "machine must be a string or symbol without NUL bytes"},
        {"verbose", "1", "verbose must be Boolean"},
        {"groups", "[]", "groups must be a map"},
        {"groups", "{web: [\"a\", \"b\", \"a\"]}", "group web repeats a"},
        {"groups", "{web: \"a\"}", "group web must be a vector"},
        {"groups", "{web: [\"a\", \"b\"]}", ""},
        {"instances", "{h1: -1}", "instances.h1 must be an integer in [0, 2147483647]"},
        {"instances", "{\"-h\": 1}", "invalid SSH destination: -h"},
        {"threads", "[]", "threads must be a map"},
        {"ssh", "\"\"", "ssh must not be empty"},
        {"commands", "{build: {directory: \"x\"}}", "unordered_map::at: key not found"},
        {"commands", "{build: 3}", "command build must be a map"},
        {"commands", "{build: {command: 3}}", "command build must be a string or symbol without NUL bytes"},
        {"commands", "{build: {command: make, group: 1}}",
         "build.group must be a string or symbol without NUL bytes"},
        {"commands", "{build: {command: make, threaded: 1}}", "build.threaded must be Boolean"},
        {"commands", "{build: {command: make, instances: {h: 1.5}}}",
         "build.instances.h must be an integer in [0, 2147483647]"},
        {"commands", "{build: {command: make, args: []}}", "build.args must be a map"},
        {"commands", "{build: {command: make, args: {\"a b\": x}}}", "invalid SSH destination: a b"},
        {"commands", "{build: {command: make, args: {h: 1}}}",
         "build.args.h must be a string or symbol without NUL bytes"},
        {"commands", "{build: {command: make, machine: \"-x\", instanced: true, args: {h: \"-k\"}}}", ""},
        {"logPath", "\"\"", ""},
        {"logPath", "\"$(SKEIN_UNTERMINATED\"", "unterminated environment variable"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validate(c.key, c.value), c.message) << c.key << " = " << c.value;
}

TEST(SettingsTest, LoggingNeedsALogPath) {
    cvar settings = baseSettings();
    settings.ensureMap()["logPath"] = cvar("");
    settings.ensureMap()["logging"] = cvar(true);
    int32_t history = 0;
    try {
        skein::validateSettings(settings, history);
        FAIL() << "accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "logPath must not be empty when logging is enabled");
    }
}

TEST(SettingsTest, TextsBecomeStringsAndLogPathIsExpanded) {
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const std::pair<std::string, std::string> paths[] = {{"\"~\"", home},
                                                         {"\"~/logs\"", std::string(home) + "/logs"},
                                                         {"\"/a/~/b\"", "/a/~/b"},
                                                         {"\"$(HOME)/x\"", std::string(home) + "/x"}};
    for (const auto& [given, expanded] : paths) {
        cvar settings = baseSettings();
        settings.ensureMap()["logPath"] = parse(given);
        settings.ensureMap()["machine"] = parse("db1");
        settings.ensureMap()["historyCount"] = cvar(7);
        int32_t history = 0;
        const cvar result = skein::validateSettings(settings, history);
        EXPECT_EQ(result.at(cstr("logPath")).asText(), expanded);
        EXPECT_EQ(result.at(cstr("machine")).tag(), cvar::String);
        EXPECT_EQ(result.at(cstr("machine")).asText(), "db1");
        EXPECT_EQ(history, 7);
    }
}

} // namespace
