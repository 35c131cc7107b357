// A program on the frame, one scenario per run, for the tests that need a whole process: signals,
// exit, the terminate handler and configuration loading. The scenario comes from TESSARIN_PROBE so
// that the command line belongs to the program; results go to standard output, one fact a line.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vx/CProgram.h"

namespace {

using vx::CProgram;
using vx::cstr;
using vx::cvar;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

std::string text(const cvar& value) {
    std::ostringstream out;
    value.output(out);
    return out.str();
}

// The configuration, one key a line in key order, then the home.
void printConfig() {
    const cvar config = CProgram::args();
    std::vector<std::string> keys;
    for (const auto& entry : config.asMap())
        keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    for (const std::string& key : keys)
        say(key + "=" + text(config.asMap().at(key)));
    say("home=" + CProgram::home());
}

void declareOptions() {
    CProgram::option("count:c", 1, "how many");
    CProgram::option("ratio", 0.5, "a fraction");
    CProgram::option("label:l", "none", "a name");
    CProgram::option("verbose:v", false, "talk more");
    CProgram::option("tag:t", "x", "a tag", false, true);
    cvar::map_t limits;
    limits.emplace("low", cvar(1));
    limits.emplace("high", cvar(9));
    CProgram::option("limits", cvar(std::move(limits)), "bounds");
    const std::string required = env("PROBE_REQUIRED");
    if (!required.empty()) CProgram::option("need", "", "must be given", true, required == "multi");
}

// Runs `body` and reports a framework error as "error: <text>" (true when it failed).
bool reportError(const std::function<void()>& body) {
    try {
        body();
        return false;
    } catch (const vx::CError& e) {
        say(std::string("error: ") + e.what());
        return true;
    }
}

int configScenario(int argc, char** argv) {
    declareOptions();
    if (reportError([&] { CProgram program(CProgram::parseArgs(argc, argv)); })) return 2;
    printConfig();
    const std::string rewrite = env("PROBE_REWRITE");
    if (!rewrite.empty()) {
        std::ofstream(rewrite, std::ios::trunc) << env("PROBE_REWRITE_TEXT");
        say("--");
        // A failed reload keeps the configuration there was.
        reportError([] { CProgram::configure(); });
        printConfig();
    }
    return 0;
}

cvar argumentMap(std::initializer_list<std::pair<const char*, cvar>> entries) {
    cvar::map_t map;
    for (const auto& [key, value] : entries)
        map.emplace(key, value);
    return cvar(std::move(map));
}

// Construction from argument values in code: every refused form first (a failed construction
// leaves nothing behind, so the next attempt starts clean), then one that succeeds.
int argumentsScenario(int, char**) {
    declareOptions();
    const cvar program = cvar::vector_t{cvar("probe")};
    const std::vector<cvar> refused = {
        argumentMap({{"#", program}, {"count", 2}, {"c", 3}}),
        argumentMap({{"#", program}, {"nope", 1}}),
        argumentMap({{"count", 1}}),
        argumentMap({{"#", "probe"}}),
        argumentMap({{"#", program}, {"#name", 5}}),
        argumentMap({{"#", program}, {"#name", ".."}}),
        argumentMap({{"#", program}, {"count", 1.5}}),
        argumentMap({{"#", program}, {"tag", "a"}}),
        argumentMap({{"#", program}, {"tag", cvar::vector_t{cvar(1)}}}),
        cvar(5),
        cvar(cvar::vector_t()),
        cvar::vector_t{cvar(1)},
        cvar::vector_t{cvar("")},
    };
    for (const cvar& value : refused) {
        cvar copy = value;
        if (!reportError([&] { CProgram p(std::move(copy)); })) say("constructed unexpectedly");
    }
    reportError([] { CProgram::args(); });
    const std::string form = env("PROBE_FORM");
    cvar accepted = form == "vector" ? cvar(cvar::vector_t{cvar("probe"), cvar("a"), cvar("-b")})
                                     : argumentMap({{"#", cvar::vector_t{cvar("probe"), cvar("p1")}},
                                                    {"c", 7},
                                                    {"t", cvar::vector_t{cvar("u"), cvar("w")}},
                                                    {"#name", "other"}});
    if (reportError([&] { CProgram p(std::move(accepted)); })) return 2;
    printConfig();
    reportError([] { CProgram p(cvar(cvar::vector_t{cvar("probe")})); });
    reportError([] { CProgram::option("late", 1, ""); });
    return 0;
}

int usageScenario(int, char**) {
    if (!env("PROBE_USAGE").empty()) CProgram::setUsage(env("PROBE_USAGE"));
    CProgram::option("verbose:v", false, "talk more");
    CProgram::option("label:l", "none", "a name", true);
    CProgram::option("tag", 3, "a number", false, true);
    std::cout << CProgram::usage();
    return 0;
}

// ---- signals ----

// Writes one line per signal it gets.
struct RecordingDelegate : vx::CProgramDelegate {
    void signal(int signal) override { say("signal " + CProgram::signalName(signal)); }
};

struct ThrowingDelegate : vx::CProgramDelegate {
    bool standard;
    explicit ThrowingDelegate(bool s) : standard(s) {}
    void signal(int) override {
        if (standard) throw std::runtime_error("boom");
        throw 42;
    }
};

// Holds the signal thread inside the first call until released, so that later signals pile up.
struct GatedDelegate : vx::CProgramDelegate {
    std::atomic<int> calls{0};
    std::atomic<bool> released{false};
    std::atomic<bool> sawUsr1{false};
    void signal(int signal) override {
        say("signal " + CProgram::signalName(signal));
        if (signal == SIGUSR1) sawUsr1 = true;
        ++calls;
        while (!released)
            std::this_thread::yield();
    }
};

// Waits until the main thread has begun to exit, then ends the program itself.
struct LateExitDelegate : vx::CProgramDelegate {
    std::atomic<bool> entered{false};
    void signal(int) override {
        entered = true;
        for (;;) {
            try {
                CProgram::onExit([] {});
            } catch (const vx::CError&) {
                break; // "program is exiting"
            }
            std::this_thread::yield();
        }
        CProgram::exit(5);
    }
};

bool ignored(int signal) {
    struct sigaction action = {};
    sigaction(signal, nullptr, &action);
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN;
}

bool defaultAction(int signal) {
    struct sigaction action = {};
    sigaction(signal, nullptr, &action);
    return !(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_DFL;
}

void waitForInputEnd() {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
}

int signalsScenario(int argc, char** argv) {
    CProgram program(CProgram::parseArgs(argc, argv));
    static RecordingDelegate recording;
    static ThrowingDelegate standardThrow(true);
    static ThrowingDelegate otherThrow(false);
    const std::string kind = env("PROBE_DELEGATE");
    if (kind == "record") CProgram::setDelegate(&recording);
    if (kind == "throw") CProgram::setDelegate(&standardThrow);
    if (kind == "throw-other") CProgram::setDelegate(&otherThrow);
    CProgram::onExit([] { say("exit callback"); });
    say(std::string("hup ignored: ") + (ignored(SIGHUP) ? "yes" : "no"));
    CProgram::onExit([] { say(std::string("hup ignored after exit: ") + (ignored(SIGHUP) ? "yes" : "no")); });
    say("ready");
    waitForInputEnd();
    say("input closed");
    return 0;
}

int coalesceScenario(int argc, char** argv) {
    CProgram program(CProgram::parseArgs(argc, argv));
    static GatedDelegate gate;
    vx::CProgramDelegate* const initial = CProgram::delegate();
    CProgram::setDelegate(&gate);
    raise(SIGUSR2);
    while (gate.calls == 0)
        std::this_thread::yield();
    // Each is handled on this thread before raise returns, while the signal thread is held.
    raise(SIGTERM);
    raise(SIGTERM);
    raise(SIGINT);
    gate.released = true;
    // A later signal is dispatched after everything that was pending before it.
    raise(SIGUSR1);
    while (!gate.sawUsr1)
        std::this_thread::yield();
    CProgram::setDelegate(nullptr);
    say(std::string("default restored: ") + (CProgram::delegate() == initial ? "yes" : "no"));
    return 0;
}

int lateExitScenario(int argc, char** argv) {
    CProgram program(CProgram::parseArgs(argc, argv));
    static LateExitDelegate late;
    CProgram::setDelegate(&late);
    CProgram::onExit([] { say("exit callback"); });
    raise(SIGUSR1);
    while (!late.entered)
        std::this_thread::yield();
    CProgram::exit(3);
}

// ---- exit ----

int exitScenario(int argc, char** argv) {
    const bool construct = env("PROBE_CONSTRUCT") != "0";
    cvar arguments = CProgram::parseArgs(argc, argv);
    CProgram::onExit([] { say("callback A"); });
    CProgram::onExit([] {
        say("callback B");
        throw std::runtime_error("bad B");
    });
    CProgram::onExit([] {
        say("callback C");
        reportError([] { CProgram::onExit([] { say("never"); }); });
        reportError([] { CProgram::configure(); });
        reportError([] { CProgram::option("late", 1, ""); });
        reportError([] { CProgram p(cvar(cvar::vector_t{cvar("probe")})); });
    });
    CProgram::onExit([] {
        say("callback D");
        throw 42;
    });
    reportError([] { CProgram::onExit(std::function<void()>()); });
    if (construct) CProgram program(std::move(arguments));
    const std::string mode = env("PROBE_EXIT");
    if (mode == "exit") CProgram::exit(3);
    if (mode == "c-exit") std::exit(4);
    return 0;
}

// A second thread calls exit while the callbacks run; the process must not end under them.
int secondExitScenario(int argc, char** argv) {
    CProgram program(CProgram::parseArgs(argc, argv));
    static std::atomic<bool> calling{false};
    CProgram::onExit([] {
        say("callbacks started");
        std::thread([] {
            calling = true;
            CProgram::exit(7);
        }).detach();
        while (!calling)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        say("callbacks done");
    });
    CProgram::exit(3);
}

// ---- construction failure ----

// With no descriptor left, the pipe cannot be made: the construction fails and leaves nothing.
int constructFailScenario(int argc, char** argv) {
    cvar arguments = CProgram::parseArgs(argc, argv);
    // UBSan's type check needs a descriptor the first time it meets a class; meet the error class
    // while there are descriptors.
    reportError([] { CProgram::home(); });
    struct rlimit saved = {};
    getrlimit(RLIMIT_NOFILE, &saved);
    const int next = dup(0);
    close(next);
    struct rlimit tight = saved;
    tight.rlim_cur = rlim_t(next);
    setrlimit(RLIMIT_NOFILE, &tight);
    cvar copy = arguments;
    reportError([&] { CProgram p(std::move(copy)); });
    setrlimit(RLIMIT_NOFILE, &saved);
    reportError([] { CProgram::args(); });
    say(std::string("usr1 default: ") + (defaultAction(SIGUSR1) ? "yes" : "no"));
    if (!reportError([&] { CProgram p(std::move(arguments)); })) say("constructed");
    say(std::string("usr1 default: ") + (defaultAction(SIGUSR1) ? "yes" : "no"));
    return 0;
}

// ---- terminate handler ----

[[noreturn]] __attribute__((noinline)) void raiseUncaughtProbeError() {
    if (env("PROBE_THROW") == "std") throw std::runtime_error("plain failure");
    throw vx::CError("kaboom");
}

int terminateScenario(int, char**) {
    (void)CProgram::threads(); // any member installs the handler
    raiseUncaughtProbeError();
}

const std::map<std::string, int (*)(int, char**)> Scenarios = {
    {"config", configScenario},
    {"arguments", argumentsScenario},
    {"usage", usageScenario},
    {"signals", signalsScenario},
    {"coalesce", coalesceScenario},
    {"late-exit", lateExitScenario},
    {"exit", exitScenario},
    {"second-exit", secondExitScenario},
    {"construct-fail", constructFailScenario},
    {"terminate", terminateScenario},
};

} // namespace

int main(int argc, char** argv) {
    const auto scenario = Scenarios.find(env("TESSARIN_PROBE"));
    if (scenario == Scenarios.end()) {
        std::cerr << "unknown scenario\n";
        return 64;
    }
    return scenario->second(argc, argv);
}
