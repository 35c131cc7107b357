// Environment variables, the home directory and the per-user directories.
#include "vx/cEnv.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/Environment.h"
#include "sys/cEnvDetail.h"
#include "sys/cPathDetail.h"
#include "value/Translated.h"
#include "vx/CError.h"
#include "vx/cPath.h"

namespace fs = std::filesystem;

namespace vx {

namespace {

// The value of a checked name, copied while the environment is locked.
std::optional<cstr> readEnv(const cstr& name) {
    detail::checkEnvName(name);
    std::optional<std::string> value = detail::readEnvironment(name);
    // Only an absent variable gives nullopt; a malformed name has already thrown above, so callers
    // never mistake one for the other.
    if (!value) return std::nullopt;
    return cstr(std::move(*value));
}

// An unset, empty or relative value such as "cache" fails here, which sends userDir and cUserHome
// to their defaults. The order of the tests keeps front() off an empty string.
bool isAbsolute(const std::optional<cstr>& path) {
    return path && !path->empty() && path->front() == '/';
}

// One per-user directory: an absolute value of its variable wins over the default below home; relative
// values are invalid for these variables and ignored.
struct UserPlace {
    const char* variable;
    const char* belowHome;
};
constexpr UserPlace kConfigPlace{"XDG_CONFIG_HOME", ".config"};
constexpr UserPlace kDataPlace{"XDG_DATA_HOME", ".local/share"};
constexpr UserPlace kCachePlace{"XDG_CACHE_HOME", ".cache"};

cstr userDir(const UserPlace& place, const cstr& application) {
    std::optional<cstr> base = readEnv(place.variable);
    // Home is looked up only when the default is needed, so an absolute variable works even where
    // cUserHome would throw. With HOME=/home/u and XDG_CACHE_HOME unset, cCacheDir("app") gives
    // /home/u/.cache/app.
    if (!isAbsolute(base)) base = cJoinPath(cUserHome(), place.belowHome);
    return detail::applicationDir(*base, application);
}

// Password-database buffers grow by doubling from 1 KiB; a buffer beyond 1 MiB is the last try.
constexpr size_t kFirstRecordBuffer = 1024;
constexpr size_t kLastDoubledRecordBuffer = 1048576;

} // namespace

namespace detail {

void checkEnvName(const cstr& name) {
    requireNoNul(name, "environment variable name");
    // '=' ends the name in an environment entry, so a name that holds one could match no variable.
    if (name.empty() || name.find('=') != cstr::npos)
        throw CError("invalid environment variable name: " + name);
}

cstr applicationDir(const cstr& base, const cstr& application) {
    requireNoNul(application, "application name");
    if (application.empty()) return base;
    // Each refused name would lead somewhere other than a direct child of `base`; a leading '/'
    // would even make cJoinPath drop `base`.
    if (application == "." || application == ".." || application.find('/') != cstr::npos)
        throw CError("application name must be a single path component");
    return cJoinPath(base, application);
}

} // namespace detail

bool cHasEnv(const cstr& name) {
    return readEnv(name).has_value();
}

// The fallback stands in only for an absent variable; an invalid name still throws.
cstr cEnv(const cstr& name, const cstr& fallback) {
    return readEnv(name).value_or(fallback);
}

void cUnsetEnv(const cstr& name) {
    detail::checkEnvName(name);
    // The environment is shared by the whole process, so the change is made under the same mutex
    // that cTempDir holds while it reads.
    std::lock_guard lock(detail::environmentMutex());
    if (::unsetenv(name.c_str()) != 0) detail::throwSystemError("unset environment variable", name, errno);
}

// One pass from left to right: values go to `out` and are not scanned again, so a '$' inside a
// value stays literal. With A=x and B unset, "$A/${B}" gives "x/${B}", or throws when `strict`.
cstr cExpandEnvs(const cstr& text, bool strict) {
    cstr out;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '\\' && i + 1 < n && text[i + 1] == '$') {
            out += '$';
            i += 2;
            continue;
        }
        // A '$' at the very end is literal, and this test also keeps the read of text[i + 1] below
        // in range.
        if (c != '$' || i + 1 == n) {
            out += c;
            ++i;
            continue;
        }
        const unsigned char next = static_cast<unsigned char>(text[i + 1]);
        cstr name;
        size_t end;
        if (next == '{' || next == '(') {
            // The first matching closer ends the name, without nesting. "${}" yields an empty
            // name, which readEnv refuses even when `strict` is false.
            const size_t closer = text.find(next == '{' ? '}' : ')', i + 2);
            if (closer == cstr::npos) throw CError("unterminated environment variable");
            name = text.substr(i + 2, closer - i - 2);
            end = closer + 1;
        } else if (detail::asciiIsAlpha(next) || next == '_') {
            // The longest run wins: "$HOME2" reads HOME2, not HOME.
            end = i + 1;
            while (end < n &&
                   (detail::asciiIsAlnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
                ++end;
            name = text.substr(i + 1, end - i - 1);
        } else {
            // Only the '$' is consumed, so the next character is scanned afresh: "$5" stays as it
            // is, while "$$A" still expands A.
            out += '$';
            ++i;
            continue;
        }
        // `end` lies past any closing bracket, so an unset variable is copied back exactly as it
        // was spelled.
        if (std::optional<cstr> value = readEnv(name))
            out += *value;
        else if (strict)
            throw CError("missing environment variable: " + name);
        else
            out.append(text, i, end - i);
        i = end;
    }
    return out;
}

cstr cUserHome() {
    if (std::optional<cstr> home = readEnv("HOME"); isAbsolute(home)) return *home;
    const uid_t uid = ::getuid();
    std::vector<char> buffer(kFirstRecordBuffer, 0);
    passwd record{};
    passwd* found = nullptr;
    for (;;) {
        const int rc = ::getpwuid_r(uid, &record, buffer.data(), buffer.size(), &found);
        // A user without an entry also ends the loop here, with `found` null; the test after the
        // loop catches that.
        if (rc == 0) break;
        if (rc != ERANGE) detail::throwSystemError("read user home", cstr(std::to_string(uid)), rc);
        // The sizes run 1024, 2048 and so on to 1048576, which still doubles once; only a failure
        // at 2097152 bytes gives up.
        if (buffer.size() > kLastDoubledRecordBuffer) throw CError("user home record is too large");
        buffer.assign(buffer.size() * 2, 0);
    }
    if (!found || !found->pw_dir || !*found->pw_dir) throw CError("user home directory is unavailable");
    // The record's strings lie in `buffer`, so `dir` is valid only while that lives; the returned
    // string is a copy.
    const char* dir = found->pw_dir;
    return rk::translated([&] { return cstr(fs::absolute(fs::path(dir)).string()); });
}

cstr cExpandPath(const cstr& path) {
    // Variables are expanded before '~' is looked at, so a value that starts with "~/" is resolved
    // against home too. An unset variable throws.
    cstr expanded = cExpandEnvs(path, true);
    if (expanded == "~") return cUserHome();
    if (expanded.starts_with("~/")) return cJoinPath(cUserHome(), expanded.substr(2));
    if (expanded.starts_with("~")) throw CError("named-user home expansion is not supported: " + path);
    detail::requireNoNul(expanded, "path");
    return expanded;
}

cstr cConfigDir(const cstr& application) {
    return userDir(kConfigPlace, application);
}

cstr cDataDir(const cstr& application) {
    return userDir(kDataPlace, application);
}

cstr cCacheDir(const cstr& application) {
    return userDir(kCachePlace, application);
}

cstr cTempDir() {
    return rk::translated([] {
        fs::path dir;
        {
            // The platform reads TMPDIR.
            std::lock_guard lock(detail::environmentMutex());
            dir = fs::temp_directory_path();
        }
        // canonical resolves links and fails if the directory does not exist; it needs no
        // environment, so the lock is already released.
        return cstr(fs::canonical(dir).string());
    });
}

fs::space_info cDiskSpace(const cstr& path) {
    return rk::translated([&] { return fs::space(detail::toFsPath(path)); });
}

} // namespace vx
