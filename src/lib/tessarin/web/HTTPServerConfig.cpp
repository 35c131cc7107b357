// Reading the configuration map of the HTTP server into its Config record.
#include <cmath>
#include <system_error>

#include "vx/CError.h"
#include "web/HTTPServer.h"

namespace vx::rk {

namespace {

using namespace httpLimits;

// Control does not come back from here. The option readers rely on that: numberOption leaves x
// unset in its last branch, and requiredString dereferences its pointer right after the test.
[[noreturn]] void refuse(const std::string& message) {
    throw CError(cstr("HTTPServer " + message));
}

// The key's value, references followed; null when the argument is no map or lacks the key.
const cvar* entry(const cvar& args, const char* key) {
    // References are followed twice, once for the argument and once for the stored value, so the
    // option readers can test the type directly. The returned pointer is borrowed from the map and
    // must not be kept beyond its life.
    const cvar& map = args.deref();
    if (!map.isMap() || !map.has(key)) return nullptr;
    return &map.at(cstr(key)).deref();
}

// Bytes are read as unsigned, so UTF-8 bytes from 0x80 up pass instead of looking like negative
// numbers below 0x20.
bool hasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    return false;
}

} // namespace

// Follows references itself, because indexOption hands in vector elements that have not gone
// through entry().
std::string HTTPServer::textOf(const cvar& value, const char* key) {
    const cvar& v = value.deref();
    std::string text;
    if (v.isString())
        text = static_cast<const cstr&>(v);
    else if (v.isSymbol())
        text = static_cast<const cvar::csym&>(v).name;
    else
        refuse(std::string("key must be a string: ") + key);
    // A std::string can hold a zero byte, but system calls that take c_str() stop there, so the
    // name checked would differ from the name opened.
    if (text.find('\0') != std::string::npos) refuse("strings must not contain a zero byte");
    return text;
}

// The fallback is returned without a range check; both bounds are themselves allowed values.
int64_t HTTPServer::intOption(const cvar& args, const char* key, int64_t fallback, int64_t min, int64_t max) {
    const cvar* v = entry(args, key);
    if (!v) return fallback;
    if (!v->isInteger()) refuse(std::string("key must be int: ") + key);
    const int64_t n = v->i_;
    if (n < min || n > max) refuse(std::string("key out of range: ") + key);
    return n;
}

// Accepts integers too, so 5 is read as 5.0.
double HTTPServer::numberOption(const cvar& args, const char* key, double fallback, double min, double max) {
    const cvar* v = entry(args, key);
    if (!v) return fallback;
    double x;
    if (v->isInteger())
        x = double(v->i_);
    else if (v->isFloat())
        x = v->d_;
    else
        refuse(std::string("key must be numeric: ") + key);
    // NaN compares false with both bounds and would slip through them, hence the separate test for
    // finite values.
    if (!std::isfinite(x) || x < min || x > max) refuse(std::string("key out of range: ") + key);
    return x;
}

// Numbers are not converted: 1 in place of true is refused.
bool HTTPServer::boolOption(const cvar& args, const char* key, bool fallback) {
    const cvar* v = entry(args, key);
    if (!v) return fallback;
    if (!v->isBool()) refuse(std::string("key must be bool: ") + key);
    return v->b_;
}

std::string HTTPServer::stringOption(const cvar& args, const char* key, const std::string& fallback) {
    const cvar* v = entry(args, key);
    return v ? textOf(*v, key) : fallback;
}

std::string HTTPServer::requiredString(const cvar& args, const char* key) {
    const cvar* v = entry(args, key);
    if (!v) refuse(std::string("missing required key: ") + key);
    return textOf(*v, key);
}

// Keeps the order of the vector, which matters because serveDirectory serves the first name that
// fits.
std::vector<std::string> HTTPServer::indexOption(const cvar& args) {
    const cvar* v = entry(args, "index");
    if (!v) return Config().index;
    std::vector<std::string> names;
    if (v->isString() || v->isSymbol()) {
        names.push_back(textOf(*v, "index"));
    } else if (v->isVector()) {
        for (const cvar& element : v->asVector())
            names.push_back(textOf(element, "index"));
    } else {
        refuse("key must be string or vector: index");
    }
    // A separator would let a name point outside the directory being served, and an empty one
    // would name the directory itself. Such names are dropped silently: "a/b" and "index.html"
    // leave just "index.html".
    std::erase_if(names, [](const std::string& name) {
        return name.empty() || name.find_first_of("/\\") != std::string::npos;
    });
    if (names.empty()) refuse("index must include at least one filename");
    return names;
}

// Config starts with its defaults, and each optional key passes the current field as its fallback,
// so an absent key leaves the default in place. The first bad value throws, and no partly filled
// Config reaches the caller.
HTTPServer::Config HTTPServer::parseConfig(const cvar& args) {
    if (!args.deref().isMap()) refuse("args must be a map");
    Config c;
    // Tested separately because intOption would hand back the fallback 0 unchecked.
    if (!args.deref().has("port")) refuse("missing required key: port");
    // The range is checked on the 64-bit value before the cast narrows it.
    c.port = int32_t(intOption(args, "port", 0, kMinPort, kMaxPort));
    c.root = requiredString(args, "root");
    c.host = stringOption(args, "host", c.host);
    c.backlog = int32_t(intOption(args, "backlog", c.backlog, kMinBacklog, kMaxBacklog));
    c.maxConnections = uint64_t(
        intOption(args, "maxConnections", int64_t(c.maxConnections), kMinConnections, kMaxConnections));
    c.maxRequestBytes = uint64_t(
        intOption(args, "maxRequestBytes", int64_t(c.maxRequestBytes), kMinRequestBytes, kMaxRequestBytes));
    c.sendBufferBytes = uint64_t(
        intOption(args, "sendBufferBytes", int64_t(c.sendBufferBytes), kMinSendBuffer, kMaxSendBuffer));
    c.maxProgramOutputBytes =
        uint64_t(intOption(args, "maxProgramOutputBytes", int64_t(c.maxProgramOutputBytes), kMinProgramOutput,
                           kMaxProgramOutput));
    c.readTimeoutSecs = numberOption(args, "readTimeoutSecs", c.readTimeoutSecs, kMinTimeout, kMaxTimeout);
    c.writeTimeoutSecs = numberOption(args, "writeTimeoutSecs", c.writeTimeoutSecs, kMinTimeout, kMaxTimeout);
    c.programTimeoutSecs =
        numberOption(args, "programTimeoutSecs", c.programTimeoutSecs, kMinTimeout, kMaxTimeout);
    c.directoryListing = boolOption(args, "directoryListing", c.directoryListing);
    c.allowHidden = boolOption(args, "allowHidden", c.allowHidden);
    c.followSymlinks = boolOption(args, "followSymlinks", c.followSymlinks);
    c.runExecutables = boolOption(args, "runExecutables", c.runExecutables);
    c.cors = boolOption(args, "cors", c.cors);
    c.log = boolOption(args, "log", c.log);
    c.autoStart = boolOption(args, "autoStart", c.autoStart);
    c.cacheSeconds = int32_t(intOption(args, "cacheSeconds", c.cacheSeconds, 0, kMaxCacheSeconds));
    c.corsOrigin = stringOption(args, "corsOrigin", c.corsOrigin);
    c.serverName = stringOption(args, "serverName", c.serverName);
    // A line break in either value would end its header line early and start another one.
    if (hasControlCharacter(c.serverName) || hasControlCharacter(c.corsOrigin))
        refuse("response headers contain control characters");
    c.index = indexOption(args);
    std::error_code error;
    // Links in the root are resolved once here. The later checks compare paths with this form
    // component by component, and the root is opened with O_NOFOLLOW, so it must be the canonical
    // path.
    c.canonicalRoot = std::filesystem::canonical(c.root, error);
    if (error || !std::filesystem::is_directory(c.canonicalRoot, error) || error)
        refuse("root must be an existing directory");
    return c;
}

} // namespace vx::rk
