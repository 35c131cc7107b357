// The command line as an argument value: options by canonical name, "#name" and the positionals.
#include "program/ProgramState.h"
#include "vx/KXParser.h"

namespace vx {

namespace {

using rk::ProgramOption;

bool isDigitOrDot(char c) {
    return detail::asciiIsDigit(static_cast<unsigned char>(c)) || c == '.';
}

// Shorter than two bytes, no leading "-", or a number such as -5 or -.5.
bool isPositional(const cstr& argument) {
    return argument.size() < 2 || argument[0] != '-' || isDigitOrDot(argument[1]);
}

// What a value text may not look like; a lone "-" and the empty text are values.
bool looksLikeOption(const cstr& argument) {
    return !isPositional(argument);
}

// One option occurrence: its key in the result, and the option (null for the built-in --name).
struct Occurrence {
    cstr part; // the text before the first "=", as typed
    cstr key;
    const ProgramOption* option = nullptr;
    bool hasValue = false;
    cstr valueText;
};

Occurrence classify(const rk::ProgramState& state, const cstr& argument) {
    Occurrence occurrence;
    const size_t equals = argument.find('=');
    occurrence.part = argument.substr(0, equals);
    if (equals != cstr::npos) {
        occurrence.hasValue = true;
        occurrence.valueText = argument.substr(equals + 1);
    }
    if (argument.compare(0, 2, "--") == 0) {
        // Most tools take two dashes, so the one-dash form a user meant is named.
        if (occurrence.part != "--name")
            throw CError("CProgram: unknown builtin " + occurrence.part +
                         " (options take one dash: " + occurrence.part.substr(1) + ")");
        occurrence.key = "#name";
        return occurrence;
    }
    occurrence.option = rk::findOption(state, occurrence.part.substr(1));
    if (!occurrence.option) throw CError("CProgram: unknown option " + occurrence.part);
    occurrence.key = occurrence.option->name;
    return occurrence;
}

cvar convert(const Occurrence& occurrence) {
    if (!occurrence.option) {
        rk::checkConfigName(occurrence.valueText);
        return cvar(occurrence.valueText);
    }
    cvar value;
    if (occurrence.option->defaultValue.tag() == cvar::String) {
        value = occurrence.valueText;
    } else {
        KVONParser parser;
        value = parser.parse(occurrence.valueText, false);
    }
    rk::checkOptionValue(*occurrence.option, value, "command line");
    return value;
}

} // namespace

cvar CProgram::parseArgs(int argc, char** argv) {
    rk::ProgramState& state = rk::enterProgram();
    if (argc < 1 || !argv) throw CError("CProgram: argv[0] is required");
    for (int i = 0; i < argc; ++i)
        if (!argv[i]) throw CError("CProgram: null argument");
    if (!argv[0][0]) throw CError("CProgram: argv[0] is empty");

    std::lock_guard lock(state.stateMutex);
    try {
        cvar::map_t result;
        cvar::vector_t positional;
        positional.emplace_back(argv[0]);
        bool options = true;
        for (int i = 1; i < argc; ++i) {
            const cstr argument(argv[i]);
            if (options && argument == "--") {
                options = false;
                continue;
            }
            if (!options || isPositional(argument)) {
                positional.emplace_back(argument);
                continue;
            }
            Occurrence occurrence = classify(state, argument);
            const bool repeatable = occurrence.option && occurrence.option->repeatable;
            if (!repeatable && result.count(occurrence.key))
                throw CError("CProgram: duplicate option " + occurrence.part);
            cvar value;
            if (occurrence.option && occurrence.option->defaultValue.tag() == cvar::Bool &&
                !occurrence.hasValue) {
                value = true;
            } else {
                if (!occurrence.hasValue) {
                    if (i + 1 >= argc || looksLikeOption(cstr(argv[i + 1])))
                        throw CError("CProgram: missing value for " + occurrence.part);
                    occurrence.valueText = argv[++i];
                }
                value = convert(occurrence);
            }
            if (repeatable) {
                cvar& list = result[occurrence.key];
                if (list.tag() != cvar::Vector) list = cvar::vector_t();
                list.v_->push_back(std::move(value));
            } else {
                result[occurrence.key] = std::move(value);
            }
        }
        result["#"] = cvar(std::move(positional));
        return cvar(std::move(result));
    } catch (...) {
        translateCurrentException();
    }
}

} // namespace vx
