// Program construction and configuration: the argument value completed from the `.kcfg` files
// (working directory, then XV_CONF_PATH in order, then $VX_HOME/conf) and the declared defaults.
#include <filesystem>
#include <system_error>

#include "program/ProgramState.h"
#include "vx/KXParser.h"
#include "vx/cEnv.h"
#include "vx/cPath.h"
#include "vx/cProcess.h"

namespace vx {

namespace {

namespace fs = std::filesystem;

// $VX_HOME as a normalised absolute directory path.
cstr loadHome() {
    // An unset variable and an empty one both end in the error below, because the fallback passed
    // to cEnv is an empty string.
    const cstr given = cEnv("VX_HOME", cstr());
    if (given.empty()) throw CError("CProgram: VX_HOME is not set");
    cstr home = cAbsolutePath(given, cstr());
    // Stripping stops at one character, so the root directory stays / while /opt/vx/ becomes
    // /opt/vx.
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    std::error_code error;
    if (!fs::is_directory(fs::path(std::string(home)), error))
        throw CError("CProgram: VX_HOME is not a directory: " + home);
    return home;
}

// The options given in an argument value, by canonical name; fills the positionals and the name.
cvar givenOptions(const rk::ProgramState& state, const cvar& arguments, cvar& positional, cstr& name) {
    cvar given = cvar::map_t();
    if (arguments.tag() == cvar::Vector) {
        positional = arguments;
        return given;
    }
    if (arguments.tag() != cvar::Map) throw CError("CProgram: arguments must be a vector or map");
    const cvar::map_t& entries = arguments.asMap();
    const auto head = entries.find("#");
    if (head == entries.end() || head->second.tag() != cvar::Vector)
        throw CError("CProgram: argument map requires a positional '#' vector");
    positional = head->second;
    for (const auto& [key, value] : entries) {
        if (key == "#") continue;
        if (key == "#name") {
            if (value.tag() != cvar::String) throw CError("CProgram: --name expects a string");
            name = static_cast<const cstr&>(value);
            rk::checkConfigName(name);
            continue;
        }
        // Aliases are accepted but stored under the canonical name, the only spelling of an option
        // readConfigFile allows, so the later merges meet on one key. If v were an alias of
        // verbose, giving both would throw as a duplicate.
        const rk::ProgramOption* option = rk::findOption(state, key);
        if (!option) throw CError("CProgram: unknown option -" + key);
        if (given.has(option->name.c_str())) throw CError("CProgram: duplicate option -" + option->name);
        rk::checkOptionEntry(*option, value, "arguments");
        given.m_->emplace(option->name, value);
    }
    return given;
}

} // namespace

namespace rk {

cvar readConfigFile(const ProgramState& state, const cstr& path) {
    std::error_code error;
    const fs::file_status status = fs::status(fs::path(std::string(path)), error);
    // Tested before the error code, because a missing path may set that too. A missing file counts
    // as an empty map; other status failures are raised.
    if (status.type() == fs::file_type::not_found) return cvar(cvar::map_t());
    if (error) throw CError("CProgram: " + path + ": " + cstr(error.message()));

    KVONParser parser;
    cvar value = parser.parseFile(path, false);
    if (value.tag() != cvar::Map || value.asMap().count("#"))
        throw CError("CProgram: " + path + ": configuration must be a map without a '#' head");
    for (const auto& entry : value.asMap()) {
        const cstr& key = entry.first;
        if (key == "#name")
            throw CError("CProgram: " + path +
                         ": #name is selected by the executable or --name before reading files");
        // An alias or a leading -- is refused, but a key that matches no option passes and stays
        // in the returned map, unlike in givenOptions, where it throws.
        const ProgramOption* option = findOption(state, key);
        if (key.compare(0, 2, "--") == 0 || (option && option->name != key))
            throw CError("CProgram: " + path +
                         ": configuration keys must use canonical option names: " + key);
    }
    for (const ProgramOption& option : state.options) {
        const auto found = value.asMap().find(option.name);
        if (found != value.asMap().end()) checkOptionEntry(option, found->second, path);
    }
    return value;
}

// Builds the result in a local and leaves state unchanged, so a failure at any step keeps the
// current configuration. Sources are merged from highest to lowest priority, which relies on
// innerMerge keeping keys already present: with 1 in the arguments, 2 in the working directory's
// file and a default of 3, the option ends as 1.
LoadedConfiguration loadConfiguration(const ProgramState& state, const cvar& arguments) {
    try {
        LoadedConfiguration loaded;
        loaded.home = loadHome();

        cvar positional;
        cvar merged = givenOptions(state, arguments, positional, loaded.name);
        if (positional.asVector().empty() || positional[0].tag() != cvar::String ||
            static_cast<const cstr&>(positional[0]).empty())
            throw CError("CProgram: positional argument 0 must name the executable");
        // Without a name in the arguments, a reload keeps the one already in use, and the first
        // load takes the executable's file name, which is why the name is checked again below.
        if (loaded.name.empty())
            loaded.name = state.instance ? state.configName : cFileName(cExecutablePath());
        checkConfigName(loaded.name);

        const cstr file = loaded.name + ".kcfg";
        const cvar here = readConfigFile(state, cJoinPath(cstr(fs::current_path().string()), file));
        const cvar atHome = readConfigFile(state, cJoinPath({loaded.home, "conf", file}));
        merged.innerMerge(here);
        if (cHasEnv("XV_CONF_PATH")) {
            // Empty segments are skipped, so a:b and a::b: search the same two directories.
            for (const cstr& directory : cSplit(cEnv("XV_CONF_PATH", cstr()), ":"))
                if (!directory.empty()) merged.innerMerge(readConfigFile(state, cJoinPath(directory, file)));
        }
        merged.innerMerge(atHome);

        // Must run before the defaults are merged: they give every declared option a value and
        // would hide a missing one. An empty vector for a repeatable option counts as missing too.
        for (const ProgramOption& option : state.options) {
            if (!option.required) continue;
            const auto found = merged.asMap().find(option.name);
            if (found == merged.asMap().end() || (option.repeatable && found->second.tag() == cvar::Vector &&
                                                  found->second.asVector().empty()))
                throw CError("CProgram: required option -" + option.name + " is missing");
        }
        cvar defaults = cvar::map_t();
        for (const ProgramOption& option : state.options)
            defaults.m_->emplace(option.name, option.repeatable ? cvar(cvar::vector_t{option.defaultValue})
                                                                : option.defaultValue);
        merged.innerMerge(defaults);

        (*merged.m_)["#name"] = cvar(loaded.name);
        (*merged.m_)["#"] = std::move(positional);
        loaded.configuration = std::move(merged);
        return loaded;
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace rk

// The state is filled only after loading and startSignals have both succeeded, so a bad
// configuration throws before any signal handler is installed. The mutex is held throughout: a
// second constructor waits and then throws, and an exit that begins meanwhile waits in
// runExitCallbacks, then takes the signals stored here.
CProgram::CProgram(cvar&& arguments) {
    rk::ProgramState& state = rk::enterProgram();
    std::lock_guard lock(state.stateMutex);
    if (state.instance) throw CError("CProgram: instance already exists");
    rk::requireNotExiting(state);
    rk::LoadedConfiguration loaded = rk::loadConfiguration(state, arguments);
    std::unique_ptr<rk::SignalPipe> signals = rk::startSignals();
    state.givenArguments = std::move(arguments);
    state.configuration = std::move(loaded.configuration);
    state.home = std::move(loaded.home);
    state.configName = std::move(loaded.name);
    state.signals = std::move(signals);
    state.instance = true;
}

// Loads again from the arguments kept at construction, so changes to the files, the environment or
// the working directory take effect. The three results replace the old ones only after loading
// succeeds; the signal thread is not touched.
void CProgram::configure() {
    rk::ProgramState& state = rk::enterProgram();
    std::lock_guard lock(state.stateMutex);
    rk::requireInstance(state);
    rk::requireNotExiting(state);
    rk::LoadedConfiguration loaded = rk::loadConfiguration(state, state.givenArguments);
    state.configuration = std::move(loaded.configuration);
    state.home = std::move(loaded.home);
    state.configName = std::move(loaded.name);
}

} // namespace vx
