// One input line: a settings assignment, a builtin, or a command made into the jobs of a run.
#include <iostream>
#include <string>

#include "Cluster.h"
#include "Settings.h"
#include "SshCommand.h"
#include "Text.h"
#include "vx/CError.h"
#include "vx/KXParser.h"

using vx::cstr;
using vx::cvar;

using skein::trim;

namespace {

constexpr int32_t kCountMax = 2147483647;

// The C library's isspace in ASCII: also vertical tab and form feed.
bool isWordBreak(unsigned char c) {
    // The test runs from tab (9) to carriage return (13), so it does not depend on the locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whether the line ends outside quotes and escapes, so that a final "!" is the verbose marker.
bool scanFinished(const cstr& line) {
    // Follows POSIX shell quoting: a backslash escapes the next character outside quotes and
    // inside double quotes, but is an ordinary character inside single quotes.
    enum { None, Single, Double } quote = None;
    bool escaped = false;
    bool lastEscaped = false;
    for (char c : line) {
        lastEscaped = false;
        if (escaped) {
            escaped = false;
            lastEscaped = true;
            continue;
        }
        if (c == '\\' && quote != Single) {
            escaped = true;
            continue;
        }
        if (c == '\'' && quote != Double)
            quote = quote == Single ? None : Single;
        else if (c == '"' && quote != Single)
            quote = quote == Double ? None : Double;
    }
    // A line ending in \! keeps its mark, because the last character was escaped. So does one
    // whose quote is still open, such as echo "hi!
    return quote == None && !escaped && !lastEscaped;
}

// Gives null both for an absent key and for a definition that is not a map, so callers can fall
// back to the general setting with one test.
const cvar* entry(const cvar& map, const char* key) {
    const cvar& m = map.deref();
    if (m.tag() != cvar::Map || !m.has(key)) return nullptr;
    return &m.at(cstr(key));
}

cvar mapOrEmpty(const cvar* value) {
    return value ? value->deref() : cvar(cvar::map_t());
}

// Searching resumes after each match in the source text, so a host that itself contains $host is
// not expanded again. With host a, "ping $host $host" gives "ping a a".
cstr replaceHost(const cstr& command, const cstr& host) {
    cstr result;
    size_t from = 0;
    for (;;) {
        const size_t found = command.find("$host", from);
        if (found == cstr::npos) break;
        result.append(command, from, found - from);
        result += host;
        from = found + 5;
    }
    result.append(command, from, cstr::npos);
    return result;
}

} // namespace

// Tries the three readings in a fixed order: assignment, then builtin through handle(), then a
// command whose jobs go to run(). The result is 0 for the first two and run()'s status for the
// last; bad input leaves by exception.
int32_t Cluster::dispatch(cstr line) {
    const size_t equals = line.find('=');
    if (equals != cstr::npos) {
        const cstr name = trim(cstr(line.substr(0, equals)));
        // Text before the first = counts as an assignment only if it names an existing setting.
        // FOO=1 make therefore goes on as a command when there is no setting FOO.
        if (!name.empty() && name[0] != '#' && settings_.has(name.c_str())) {
            cvar candidate = settings_;
            vx::KVONParser parser;
            // The value is parsed before configure() is called, so a parse error leaves through
            // the exception without reaching it.
            candidate.ensureMap()[name] = parser.parse(cstr(line.substr(equals + 1)), false);
            configure(candidate);
            return 0;
        }
    }

    bool marker = false;
    if (scanFinished(line) && !line.empty() && line.back() == '!') {
        line.pop_back();
        line = trim(line);
        marker = true;
    }
    // Reached by an empty line and by a lone "!", in both cases before verboseNow_ changes.
    if (line.empty()) return 0;
    // The marker can only switch verbose output on for this line; without it the setting decides.
    verboseNow_ = marker || bool(settings_.at(cstr("verbose")).deref());

    size_t split = 0;
    while (split < line.size() && !isWordBreak(static_cast<unsigned char>(line[split])))
        ++split;
    const cstr word(line.substr(0, split));
    const cstr rest = trim(cstr(line.substr(split)));

    cvar request = skein::wordMap(word);
    request.ensureMap()["rest"] = cvar(rest);
    if (handle(request)) return 0;

    // These are the defaults. An entry in commands may override each of them below, while any
    // other line is sent to the machines as typed.
    cstr directory = settings_.at(cstr("directory")).asText();
    cstr group = settings_.at(cstr("group")).asText();
    cstr machine = settings_.at(cstr("machine")).asText();
    cstr command = line;
    cvar instances = cvar::map_t();
    cvar threads = cvar::map_t();
    cvar args = cvar::map_t();

    const cvar& commands = settings_.at(cstr("commands")).deref();
    if (commands.has(word.c_str())) {
        const cvar& named = commands.at(word);
        if (const cvar* v = entry(named, "directory")) directory = skein::checkString(*v, cstr("directory"));
        if (const cvar* v = entry(named, "group")) group = skein::checkString(*v, cstr("group"));
        if (const cvar* v = entry(named, "machine")) machine = skein::checkString(*v, cstr("machine"));
        command = skein::checkString(named.deref().at(cstr("command")), cstr("command"));
        if (!rest.empty()) command += " " + rest;
        // The typed rest is appended before this step, so a $host in it is replaced too. The value
        // is host_ for every machine, since the replacement happens once, before the machines are
        // chosen. A line that is not a named command keeps its $host for the remote shell.
        command = replaceHost(command, host_);
        const cvar* instanced = entry(named, "instanced");
        // A true "instanced" takes the general instances map and ignores the command's own.
        // Otherwise the command's map is used, or an empty one, which means one instance per
        // machine. Threads follow the same rule.
        instances = instanced && bool(instanced->deref()) ? settings_.at(cstr("instances")).deref()
                                                          : mapOrEmpty(entry(named, "instances"));
        const cvar* threaded = entry(named, "threaded");
        threads = threaded && bool(threaded->deref()) ? settings_.at(cstr("threads")).deref()
                                                      : mapOrEmpty(entry(named, "threads"));
        args = mapOrEmpty(entry(named, "args"));
        std::cout << command << '\n' << std::flush;
    }

    cvar machines = cvar::vector_t();
    // A non-empty machine wins over the group, even when the group comes from the command and the
    // machine from the general settings.
    if (machine.empty()) {
        const cvar& groups = settings_.at(cstr("groups")).deref();
        if (!groups.has(group.c_str())) throw vx::CError("unknown machine group: " + group);
        machines = groups.at(group).deref();
    } else {
        skein::appendString(machines.asVector(), machine);
    }
    // Only an empty vector is caught here, because checkDestinations() accepts one; a value that
    // is no vector is refused there.
    if (machines.deref().tag() == cvar::Vector && machines.deref().asVector().empty())
        throw vx::CError(cstr("no machines selected"));
    skein::checkDestinations(machines, cstr("selected machines"));

    jobs_.clear();
    // The newline puts the command on its own line after the cd, and "|| exit" keeps it from
    // running in the wrong directory when the cd fails.
    const cstr prefix =
        directory.empty() ? cstr() : "cd -- " + skein::remoteDirectory(directory) + " || exit\n";
    for (const cvar& selected : machines.deref().asVector()) {
        const cstr host = skein::checkString(selected, cstr("machine"));
        int64_t count = 1;
        if (instances.has(host.c_str()))
            count = skein::checkInteger(instances.at(host), "instances." + host, 0, kCountMax);
        const int64_t reserve =
            skein::checkInteger(settings_.at(cstr("reserve")), cstr("reserve"), 0, kCountMax);
        // The reserve applies only on host_ and only when the count equals hardwareThreads_. With
        // 16 threads and a reserve of 2, a count of 16 becomes 14, while a count of 12 stays 12. A
        // reserve of 16 or more leaves 16, so the reserve never brings the count to zero.
        if (host == host_ && uint64_t(count) == hardwareThreads_ && count > reserve) count -= reserve;
        for (int64_t i = 0; i < count; ++i) {
            cstr text = command;
            if (threads.has(host.c_str())) {
                const int32_t n = skein::checkInteger(threads.at(host), "threads." + host, 0, kCountMax);
                // A thread count of 0 adds no option, which leaves the choice to the command
                // itself.
                if (n != 0) text += " -threads " + std::to_string(n);
            }
            if (args.has(host.c_str())) {
                const cstr extra = args.at(host).asText();
                if (!extra.empty()) text += " " + extra;
            }
            auto job = std::make_unique<Job>();
            job->host = host;
            // The index restarts at 0 for each host. Together with the host it forms the job's
            // label and log file names, so the pair must be unique within a run.
            job->index = uint64_t(i);
            job->command = prefix + text;
            jobs_.push_back(std::move(job));
        }
    }
    // An instance count of 0 drops that machine without an error; only a run with no job left is
    // refused.
    if (jobs_.empty()) throw vx::CError(cstr("all selected instance counts are zero"));
    return run();
}

// Works in passes: every input is closed before any process is killed, and the jobs are destroyed
// only after that. Each call has its own catch, so one failing job does not keep the others from
// being handled and nothing escapes the noexcept function.
void Cluster::clearJobs() noexcept {
    for (auto& job : jobs_) {
        if (!job->process) continue;
        try {
            job->process->closeInput();
        } catch (...) {
        }
    }
    for (auto& job : jobs_) {
        if (!job->process) continue;
        try {
            job->process->kill(false);
        } catch (...) {
        }
    }
    while (!jobs_.empty())
        jobs_.pop_back();
}
