// Settings checks, in the order the validation runs them; the first failure ends it.
#include "Settings.h"

#include <cstdlib>
#include <string>
#include <unordered_set>

#include "kx/expr/ExpandEnvironment.h"
#include "vx/CError.h"

namespace skein {

using vx::cstr;
using vx::cvar;

namespace {

constexpr int32_t kCountMax = 2147483647;

const char* const kTextKeys[] = {"directory", "group", "machine", "logPath", "ssh"};
const char* const kBooleanKeys[] = {"verbose", "silent", "logging"};
const char* const kMapKeys[] = {"groups", "commands", "instances", "threads"};

struct IntegerSetting {
    const char* key;
    int32_t lower;
    int32_t upper;
};
// Both bounds are inclusive. Cluster::cancel() adds up the last two, so its longest wait is 3600 +
// 2 * 60 + 3 = 3723 seconds.
const IntegerSetting kIntegerKeys[] = {{"historyCount", 0, kCountMax},
                                       {"reserve", 0, kCountMax},
                                       {"connectTimeout", 1, 3600},
                                       {"interruptGrace", 0, 60}};

// ASCII classes, independent of the locale.
bool isSpaceByte(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
// Bytes from 0x80 up are not control bytes here, so non-ASCII text passes.
bool isControlByte(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

// NUL is refused here because these texts end up in shell words, where shellQuote() would throw on
// it.
bool isText(const cvar& value) {
    const cvar& v = value.deref();
    if (v.tag() != cvar::String && v.tag() != cvar::Symbol) return false;
    return v.asText().find('\0') == cstr::npos;
}

bool isBoolean(const cvar& value) {
    return value.deref().tag() == cvar::Bool;
}

bool isMap(const cvar& value) {
    return value.deref().tag() == cvar::Map;
}

// Variables are expanded first, so a leading ~ that comes out of one is handled as well. With
// HOME=/home/me, ~/logs becomes /home/me/logs; a form such as ~other/logs is left as it is.
cstr expandLogPath(const cstr& path) {
    std::string text(path);
    vx::detail::expandEnvironment(text);
    if (text == "~" || text.compare(0, 2, "~/") == 0) {
        // HOME is needed only for a path with a leading ~, and a missing one is an error because a
        // null pointer cannot be made into a string.
        const char* home = std::getenv("HOME");
        if (!home) throw vx::CError(cstr("HOME is required to expand logPath"));
        text = std::string(home) + text.substr(1);
    }
    return cstr(text);
}

// Checks one entry of commands. Only "command" is looked up without a has() test; the other keys
// are optional, and dispatch() falls back to the general settings or to an empty map for them.
void checkCommand(const cstr& name, const cvar& definition) {
    if (!isMap(definition)) throw vx::CError("command " + name + " must be a map");
    const cvar& entry = definition.deref();
    checkString(entry.at(cstr("command")), "command " + name);
    for (const char* key : {"directory", "group", "machine"})
        if (entry.has(key) && !isText(entry.at(cstr(key))))
            throw vx::CError(name + "." + key + " must be a string or symbol without NUL bytes");
    for (const char* key : {"instanced", "threaded"})
        if (entry.has(key) && !isBoolean(entry.at(cstr(key))))
            throw vx::CError(name + "." + key + " must be Boolean");
    for (const char* key : {"instances", "threads"})
        if (entry.has(key)) checkCounts(entry.at(cstr(key)), name + "." + key);
    if (!entry.has("args")) return;
    const cvar& args = entry.at(cstr("args"));
    if (!isMap(args)) throw vx::CError(name + ".args must be a map");
    for (const auto& [destination, value] : args.deref().asMap()) {
        // The keys of args are machines, so they must pass the same test as the hosts that
        // dispatch() looks up in the map.
        checkDestination(destination);
        if (!isText(value))
            throw vx::CError(name + ".args." + destination + " must be a string or symbol without NUL bytes");
    }
}

} // namespace

cstr checkString(const cvar& value, const cstr& label) {
    if (!isText(value)) throw vx::CError(label + " must be a string or symbol without NUL bytes");
    return value.deref().asText();
}

// The range is tested before the cast, so the conversion to 32 bits cannot cut the value. A
// Boolean or a numeric string is refused by its tag.
int32_t checkInteger(const cvar& value, const cstr& label, int32_t lower, int32_t upper) {
    const cvar& v = value.deref();
    if (v.tag() != cvar::Integer || v.i_ < lower || v.i_ > upper)
        throw vx::CError(label + " must be an integer in [" + std::to_string(lower) + ", " +
                         std::to_string(upper) + "]");
    return int32_t(v.i_);
}

void checkDestination(const cstr& text) {
    // ssh could take a host with a leading dash for an option. The test for empty text comes first
    // and guards text[0].
    bool valid = !text.empty() && text[0] != '-';
    for (unsigned char c : text)
        if (isSpaceByte(c) || isControlByte(c)) valid = false;
    if (!valid) throw vx::CError("invalid SSH destination: " + text);
}

// An empty vector passes, so that a group may be empty in the settings; dispatch() refuses it when
// it is selected.
void checkDestinations(const cvar& value, const cstr& label) {
    const cvar& v = value.deref();
    if (v.tag() != cvar::Vector) throw vx::CError(label + " must be a vector");
    std::unordered_set<std::string> seen;
    for (const cvar& element : v.asVector()) {
        const cstr text = checkString(element, label);
        checkDestination(text);
        // dispatch() numbers instances from 0 for each selected entry, so a repeated host would
        // give two jobs the same label and the same log files.
        if (!seen.insert(text).second) throw vx::CError(label + " repeats " + text);
    }
}

// Zero is a valid count: in instances it leaves the machine out, in threads it adds no option.
void checkCounts(const cvar& value, const cstr& label) {
    if (!isMap(value)) throw vx::CError(label + " must be a map");
    for (const auto& [destination, count] : value.deref().asMap()) {
        checkDestination(destination);
        checkInteger(count, label + "." + destination, 0, kCountMax);
    }
}

// Works on s and returns it only when every check has passed.
cvar validateSettings(const cvar& given, int32_t& historyCount) {
    cvar s = given.deref();
    if (s.tag() != cvar::Map) throw vx::CError(cstr("settings must be a map"));
    vx::cvar::map_t& map = s.ensureMap();
    // Writes the checked text back, so a symbol is a plain string from here on.
    for (const char* key : kTextKeys)
        map[key] = cvar(checkString(s.at(cstr(key)), key));
    for (const char* key : kBooleanKeys)
        if (!isBoolean(s.at(cstr(key)))) throw vx::CError(cstr(key) + " must be Boolean");
    for (const char* key : kMapKeys)
        if (!isMap(s.at(cstr(key)))) throw vx::CError(cstr(key) + " must be a map");
    int32_t history = 0;
    for (const IntegerSetting& setting : kIntegerKeys) {
        const int32_t value =
            checkInteger(s.at(cstr(setting.key)), setting.key, setting.lower, setting.upper);
        // Held in a local until the end, so a later failed check leaves the caller's historyCount
        // as it was.
        if (cstr(setting.key) == "historyCount") history = value;
    }
    if (map["ssh"].asText().empty()) throw vx::CError(cstr("ssh must not be empty"));
    for (const auto& [name, destinations] : s.at(cstr("groups")).deref().asMap())
        checkDestinations(destinations, "group " + name);
    checkCounts(s.at(cstr("instances")), cstr("instances"));
    checkCounts(s.at(cstr("threads")), cstr("threads"));
    for (const auto& [name, definition] : s.at(cstr("commands")).deref().asMap())
        checkCommand(name, definition);
    // An empty machine is valid and means that the group decides. Whether that group exists is not
    // tested here; dispatch() throws for an unknown one.
    const cstr machine = map["machine"].asText();
    if (!machine.empty()) checkDestination(machine);
    const cstr logPath = expandLogPath(map["logPath"].asText());
    // Tested after the expansion, so a path that expands to nothing is caught too. With logging
    // off an empty path is accepted.
    if (bool(s.at(cstr("logging")).deref()) && logPath.empty())
        throw vx::CError(cstr("logPath must not be empty when logging is enabled"));
    map["logPath"] = cvar(logPath);
    historyCount = history;
    return s;
}

} // namespace skein
