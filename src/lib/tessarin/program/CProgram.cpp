// The program state, the option registry, the usage text and the accessors of the program frame.
#include "vx/CProgram.h"

#include <cstdlib>

#include "program/ProgramState.h"
#include "value/TextStream.h"
#include "vx/KVONWriter.h"
#include "vx/cProcess.h"

namespace vx {

namespace rk {

namespace {

void exitHook() {
    runExitCallbacks();
}

ProgramState* createState() {
    ProgramState* state = nullptr;
    try {
        state = new ProgramState();
        const unsigned hardware = std::thread::hardware_concurrency();
        state->threadCount = hardware > 0 ? hardware : 1;
    } catch (...) {
        delete state;
        translateCurrentException();
    }
    if (std::atexit(exitHook) != 0) {
        delete state;
        throw CError("CProgram: cannot register exit handler");
    }
    return state;
}

// Option names: an ASCII letter or "_", then letters, digits, "_" and "-".
bool validOptionName(const cstr& name) {
    if (name.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (!detail::asciiIsAlpha(first) && first != '_') return false;
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!detail::asciiIsAlnum(u) && u != '_' && u != '-') return false;
    }
    return true;
}

// The KVON name of each value kind, by tag; kinds without a KVON form are "unsupported".
constexpr const char* KindNames[cvar::LastTag + 1] = {
    "unsupported",                // 0
    "unsupported",                // none
    "null",        "unsupported", // 3 is no tag
    "bool",        "integer",     "float", "string", "symbol", "vector", "function", "map",
    "unsupported", // buffer
    "unsupported", // packed
    "unsupported", // reference
    "unsupported", // pointer
    "unsupported", // set
    "unsupported", // object
};

} // namespace

ProgramState& programState() {
    // A throwing initialisation leaves the static unset, so a later call tries again.
    static ProgramState* const state = createState();
    return *state;
}

ProgramState& enterProgram() {
    installTerminateHandler();
    return programState();
}

void requireInstance(const ProgramState& state) {
    if (!state.instance) throw CError("CProgram: no instance");
}

void requireNotExiting(const ProgramState& state) {
    if (state.exiting.load()) throw CError("CProgram: program is exiting");
}

const char* kvonTypeName(uint8_t tag) {
    return tag <= cvar::LastTag ? KindNames[tag] : "unsupported";
}

void checkOptionValue(const ProgramOption& option, const cvar& value, const cstr& context) {
    // Kinds are compared on the value itself: no reference is followed and nothing is converted.
    if (value.tag() == option.defaultValue.tag()) return;
    throw CError("CProgram: " + context + ": option -" + option.name + " expects " +
                 kvonTypeName(option.defaultValue.tag()) + ", got " + kvonTypeName(value.tag()));
}

void checkOptionEntry(const ProgramOption& option, const cvar& value, const cstr& context) {
    if (!option.repeatable) return checkOptionValue(option, value, context);
    if (value.tag() != cvar::Vector)
        throw CError("CProgram: " + context + ": multi option -" + option.name +
                     " expects a vector of values");
    for (const cvar& element : value.asVector())
        checkOptionValue(option, element, context);
}

const ProgramOption* findOption(const ProgramState& state, const cstr& name) {
    const auto found = state.optionIndex.find(name);
    return found == state.optionIndex.end() ? nullptr : &state.options[found->second];
}

void checkConfigName(const cstr& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != cstr::npos ||
        name.find('\0') != cstr::npos)
        throw CError("CProgram: --name must be a nonempty file name");
}

} // namespace rk

using rk::ProgramState;

void CProgram::option(const cstr& names, const cvar& defaultValue, const cstr& help, bool required,
                      bool repeatable) {
    ProgramState& state = rk::enterProgram();
    std::lock_guard lock(state.stateMutex);
    if (state.instance || state.exiting.load())
        throw CError("CProgram: register options before constructing the program");
    if (cstr(rk::kvonTypeName(defaultValue.tag())) == "unsupported")
        throw CError("CProgram: option default has no KVON value type");
    try {
        rk::ProgramOption option;
        option.names = cSplit(names, ":");
        // Checked against a copy so that a refused name leaves the registry as it was.
        CHashMap<cstr, uint64_t> index = state.optionIndex;
        for (const cstr& name : option.names) {
            if (!rk::validOptionName(name) || index.count(name))
                throw CError("CProgram: invalid or duplicate option name: " + name);
            index.emplace(name, state.options.size());
        }
        option.name = option.names.front();
        option.defaultValue = defaultValue;
        option.help = help;
        option.required = required;
        option.repeatable = repeatable;
        state.options.reserve(state.options.size() + 1);
        state.optionIndex.swap(index);
        state.options.push_back(std::move(option));
    } catch (...) {
        translateCurrentException();
    }
}

cvar CProgram::args() {
    ProgramState& state = rk::enterProgram();
    std::lock_guard lock(state.stateMutex);
    rk::requireInstance(state);
    return state.configuration;
}

cstr CProgram::home() {
    ProgramState& state = rk::enterProgram();
    std::lock_guard lock(state.stateMutex);
    rk::requireInstance(state);
    return state.home;
}

uint64_t CProgram::threads() {
    return rk::enterProgram().threadCount;
}

void CProgram::setUsage(const cstr& text) {
    ProgramState& state = rk::enterProgram();
    std::lock_guard lock(state.stateMutex);
    state.usageText = text;
}

cstr CProgram::usage() {
    ProgramState& state = rk::enterProgram();
    std::lock_guard lock(state.stateMutex);
    try {
        detail::CTextStream out;
        if (!state.usageText.empty()) {
            out << state.usageText;
            if (state.usageText.back() != '\n') out << '\n';
        } else {
            const cstr program = state.configName.empty() ? cFileName(cExecutablePath()) : state.configName;
            out << "Usage: " << program << " [options] [arguments]\n";
        }
        out << "  --name <string>  Configuration file name (without .kcfg)\n";
        for (const rk::ProgramOption& option : state.options) {
            out << "  ";
            for (size_t i = 0; i < option.names.size(); ++i)
                out << (i ? ", -" : "-") << option.names[i];
            if (option.defaultValue.tag() != cvar::Bool)
                out << " <" << rk::kvonTypeName(option.defaultValue.tag()) << ">";
            if (option.required) out << " (required)";
            if (option.repeatable) out << " (repeatable)";
            out << "  " << option.help << " [default: ";
            kvonWriter(out, option.defaultValue, cstr(), 100, false);
            out << "]\n";
        }
        return std::move(out).text();
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx
