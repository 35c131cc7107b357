// Environment variables, the home directory and the per-user directories.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/TempDir.h"
#include "sys/SysSupport.h"
#include "sys/cEnvDetail.h"
#include "vx/cEnv.h"
#include "vx/cPath.h"

namespace vx {
namespace {

namespace fs = std::filesystem;
using test::errorOf;

// Sets and clears variables for one test and puts every touched variable back afterwards.
class EnvTest : public ::testing::Test {
protected:
    // The old value is saved before setenv replaces it; in the other order the test's own value
    // would be put back. The final 1 makes setenv overwrite a variable that already exists.
    void set(const std::string& name, const std::string& value) {
        remember(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Saving first matters here too: a variable the test process really has, such as HOME, comes
    // back after the test although the body removed it.
    void unset(const std::string& name) {
        remember(name);
        ::unsetenv(name.c_str());
    }
    // Googletest runs this after the body even when an ASSERT or a skip ended it early. An empty
    // optional means the variable did not exist, so it is removed again instead of being set to an
    // empty string.
    void TearDown() override {
        for (const auto& [name, value] : saved_)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name) {
        // Only the first touch of a name counts. A test that sets HOME twice would otherwise save
        // its own first value and restore that one.
        if (saved_.count(name)) return;
        // The pointer from getenv may become invalid with the next change of the environment, so
        // the text is copied into a string at once.
        const char* value = ::getenv(name.c_str());
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    // Each touched name with its value before the test; nullopt stands for "was not set", which
    // differs from an empty value.
    std::map<std::string, std::optional<std::string>> saved_;
};

// The home directory of the password database.
std::string passwordHome() {
    // getpwuid looks up the user id and does not consult HOME, so the result stays the same
    // whatever a test has set. It gives null when the user has no entry, and the caller then gets
    // an empty string.
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? fs::absolute(pw->pw_dir).string() : std::string();
}

TEST_F(EnvTest, ReadAndRemoveVariables) {
    set("VX_T_A", "x");
    set("VX_T_EMPTY", "");
    unset("VX_T_UNSET");
    EXPECT_TRUE(cHasEnv("VX_T_A"));
    // A variable set to an empty string counts as present, so the fallback below is used for the
    // unset name but not for the empty one.
    EXPECT_TRUE(cHasEnv("VX_T_EMPTY"));
    EXPECT_FALSE(cHasEnv("VX_T_UNSET"));
    EXPECT_EQ(cEnv("VX_T_A", "fb"), "x");
    EXPECT_EQ(cEnv("VX_T_EMPTY", "fb"), "");
    EXPECT_EQ(cEnv("VX_T_UNSET", "fb"), "fb");
    cUnsetEnv("VX_T_A");
    EXPECT_EQ(::getenv("VX_T_A"), nullptr);
    // Removing a variable that is already gone is no error.
    EXPECT_NO_THROW(cUnsetEnv("VX_T_A"));
}

TEST_F(EnvTest, NamesAreChecked) {
    // The length is given because a plain C string would end at the NUL byte and leave just "A".
    const cstr nul("A\0B", 3);
    EXPECT_EQ(errorOf([] { cHasEnv(""); }), "invalid environment variable name: ");
    EXPECT_EQ(errorOf([] { cEnv("A=B", ""); }), "invalid environment variable name: A=B");
    EXPECT_EQ(errorOf([] { cUnsetEnv("=x"); }), "invalid environment variable name: =x");
    EXPECT_EQ(errorOf([&] { cHasEnv(nul); }), "environment variable name contains a NUL byte");
}

TEST_F(EnvTest, ExpansionRules) {
    set("A", "x");
    set("VX_T_EMPTY", "");
    set("A_1x", "long");
    set("VX_T_DOLLAR", "$A");
    unset("B");
    // A bare name takes as many letters, digits and underscores as it can, so "$A_1x" reads A_1x
    // and not A, and a digit cannot start one. In "$$A" the first dollar stays as text and "$A"
    // becomes x, giving "$x". A backslash disappears before a dollar but stays before other
    // characters. "$(A})" runs to the first ")", so its name is "A}", which is not set, and the
    // text is left alone.
    const std::pair<const char*, const char*> cases[] = {
        {"$A/${A}/$(A)", "x/x/x"},
        {"\\$A", "$A"},
        {"cost: $5", "cost: $5"},
        {"end$", "end$"},
        {"$A_1x", "long"},
        {"$1", "$1"},
        {"$$A", "$x"},
        {"a\\b", "a\\b"},
        {"[$VX_T_EMPTY]", "[]"},
        {"$VX_T_DOLLAR", "$A"}, // single pass
        {"${A)}", "${A)}"},     // the name runs to the first "}": "A)" is not set
        {"$(A})", "$(A})"},
        {"", ""},
    };
    for (const auto& [text, expanded] : cases)
        EXPECT_EQ(cExpandEnvs(text, false), expanded) << text;
}

TEST_F(EnvTest, UnsetVariablesInStrictAndLenientMode) {
    unset("B");
    // Lenient mode copies an unset reference back in the form it was written, brackets included.
    EXPECT_EQ(cExpandEnvs("a$B-${B}-$(B)", false), "a$B-${B}-$(B)");
    // Strict mode names the variable without its dollar sign or brackets.
    EXPECT_EQ(errorOf([] { cExpandEnvs("a$B-${B}", true); }), "missing environment variable: B");
    // Lenient mode forgives unset variables but not malformed references: a missing closing
    // bracket and an invalid name still fail.
    EXPECT_EQ(errorOf([] { cExpandEnvs("${A", false); }), "unterminated environment variable");
    // The closing bracket must match the opening one; "}" does not end "$(".
    EXPECT_EQ(errorOf([] { cExpandEnvs("$(A}", false); }), "unterminated environment variable");
    EXPECT_EQ(errorOf([] { cExpandEnvs("${}", false); }), "invalid environment variable name: ");
    EXPECT_EQ(errorOf([] { cExpandEnvs("${A=B}", false); }), "invalid environment variable name: A=B");
}

TEST_F(EnvTest, HomeFromTheVariableOnlyWhenAbsolute) {
    set("HOME", "/no/such/home/.");
    // An absolute value is returned as it stands: the directory does not exist, and the final "/."
    // is not normalized away.
    EXPECT_EQ(cUserHome(), "/no/such/home/.");
    const std::string database = passwordHome();
    // The remaining checks need the password entry, so they are skipped on systems where the user
    // has none, as in some containers.
    if (database.empty()) GTEST_SKIP() << "no password entry for this user";
    set("HOME", "relative/home");
    EXPECT_EQ(cUserHome(), database);
    unset("HOME");
    EXPECT_EQ(cUserHome(), database);
}

TEST_F(EnvTest, TildeExpansion) {
    set("HOME", "/h");
    set("A", "x");
    unset("B");
    EXPECT_EQ(cExpandPath("~"), "/h");
    // Nothing follows the separator, so the result is the bare home without a trailing slash.
    EXPECT_EQ(cExpandPath("~/"), "/h");
    EXPECT_EQ(cExpandPath("~/$A/y"), "/h/x/y");
    // What follows "~/" is "/abs", an absolute path, and that replaces the home instead of being
    // appended to it.
    EXPECT_EQ(cExpandPath("~//abs"), "/abs");
    // A tilde is special only at the very start of the path.
    EXPECT_EQ(cExpandPath("a/~"), "a/~");
    EXPECT_EQ(cExpandPath(""), "");
    EXPECT_EQ(errorOf([] { cExpandPath("~alice/x"); }),
              "named-user home expansion is not supported: ~alice/x");
    set("VX_T_USER", "~bob");
    // Variables are expanded before the tilde is examined: the value "~bob" triggers the refusal,
    // while the message quotes the text the caller passed.
    EXPECT_EQ(errorOf([] { cExpandPath("$VX_T_USER"); }),
              "named-user home expansion is not supported: $VX_T_USER");
    // Paths expand variables strictly, so an unset one is an error and does not end up as a
    // literal "$B" directory.
    EXPECT_EQ(errorOf([] { cExpandPath("$B/x"); }), "missing environment variable: B");
    EXPECT_EQ(errorOf([] { cExpandPath(cstr("a\0b", 3)); }), "path contains a NUL byte");
}

TEST_F(EnvTest, PerUserDirectoriesFollowTheXdgPlaces) {
    set("HOME", "/h");
    // All three are cleared because the environment running the tests may define them, which would
    // hide the defaults below HOME.
    unset("XDG_CONFIG_HOME");
    unset("XDG_DATA_HOME");
    unset("XDG_CACHE_HOME");
    // An empty application name yields the base directory itself.
    EXPECT_EQ(cConfigDir(""), "/h/.config");
    EXPECT_EQ(cConfigDir("app"), "/h/.config/app");
    EXPECT_EQ(cDataDir("app"), "/h/.local/share/app");
    EXPECT_EQ(cCacheDir(""), "/h/.cache");
    EXPECT_EQ(cCacheDir("app"), "/h/.cache/app");
    set("XDG_CONFIG_HOME", "/cfg");
    set("XDG_DATA_HOME", "/data/");
    set("XDG_CACHE_HOME", "relative-is-ignored");
    // The absolute values replace the defaults, and the trailing slash of "/data/" does not lead
    // to a doubled separator. The relative cache value falls back to the place below HOME.
    EXPECT_EQ(cConfigDir("app"), "/cfg/app");
    EXPECT_EQ(cDataDir("app"), "/data/app");
    EXPECT_EQ(cCacheDir("app"), "/h/.cache/app");
}

TEST_F(EnvTest, ApplicationNameIsOneComponent) {
    set("HOME", "/h");
    // "a/" is refused as well, although it has just one name before its separator.
    for (const char* bad : {".", "..", "a/b", "/a", "a/"})
        EXPECT_EQ(errorOf([&] { cCacheDir(bad); }), "application name must be a single path component")
            << bad;
    EXPECT_EQ(errorOf([] { cConfigDir(cstr("a\0", 2)); }), "application name contains a NUL byte");
    // Only the exact names "." and ".." are special; a longer name that begins with two dots is an
    // ordinary component.
    EXPECT_EQ(detail::applicationDir("/base", "..x"), "/base/..x");
}

TEST_F(EnvTest, TempDirIsCanonical) {
    test::TempDir dir;
    fs::create_directory(dir.file("real"));
    fs::create_directory_symlink(dir.file("real"), dir.file("link"));
    set("TMPDIR", dir.file("link") + "/");
    // Both the link and the trailing slash must be gone. The expected side is made canonical too,
    // since the temporary directory may itself be reached through a link.
    EXPECT_EQ(cTempDir(), fs::canonical(dir.file("real")).string());
    set("TMPDIR", dir.file("missing"));
    // A TMPDIR that does not exist is reported, not replaced by a default. The wording of the
    // message is left open.
    EXPECT_NE(errorOf<CExternalError>([] { cTempDir(); }), "<no error>");
}

TEST_F(EnvTest, DiskSpace) {
    test::TempDir dir;
    const fs::space_info space = cDiskSpace(cstr(dir.path().string()));
    // Free space changes while the test runs, so only relations that hold at all times are
    // checked, not exact figures.
    EXPECT_GT(space.capacity, 0u);
    EXPECT_LE(space.available, space.capacity);
    EXPECT_NE(errorOf<CExternalError>([&] { cDiskSpace(cstr(dir.file("missing"))); }), "<no error>");
    EXPECT_EQ(errorOf([] { cDiskSpace(""); }), "empty path");
}

} // namespace
} // namespace vx
