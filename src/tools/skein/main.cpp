// vx-skein: an interactive and piped shell that runs commands in parallel over SSH.
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>

#include "Cluster.h"
#include "StandardOutput.h"
#include "Text.h"
#include "vx/CError.h"
#include "vx/CProgram.h"

using vx::cstr;
using vx::cvar;

using skein::trim;

namespace {

struct OptionDeclaration {
    const char* name;
    cvar defaultValue;
    const char* help;
};

void declareOptions() {
    vx::CProgram::setUsage(cstr("Usage: vx-skein [options]\n"
                                "Read parallel shell commands interactively or from standard input.\n"
                                "Settings use name = KVON; builtins: cd, change, reconfigure, exit, quit."));
    const OptionDeclaration options[] = {
        {"directory", cvar(""), "Remote working directory"},
        {"group", cvar(""), "Selected machine group"},
        {"machine", cvar(""), "Single SSH destination, overriding group"},
        {"groups", cvar(cvar::map_t()), "Named vectors of SSH destinations"},
        {"commands", cvar(cvar::map_t()), "Named remote commands"},
        {"instances", cvar(cvar::map_t()), "Per-machine counts for instanced commands"},
        {"threads", cvar(cvar::map_t()), "Per-machine counts for threaded commands"},
        {"historyCount", cvar(100), "Maximum interactive history entries"},
        {"logPath", cvar("$(HOME)/log/skein"), "Root directory for run logs"},
        {"silent", cvar(false), "Suppress successful completion messages"},
        {"reserve", cvar(2), "Local threads reserved from a full instance count"},
        {"logging", cvar(false), "Write per-instance and collective logs"},
        {"verbose", cvar(false), "Stream labelled output to the console"},
        {"ssh", cvar("ssh"), "SSH executable (a single name or path)"},
        {"connectTimeout", cvar(10), "SSH connection timeout in seconds"},
        {"interruptGrace", cvar(2), "Seconds between remote INT, TERM, and KILL"},
    };
    for (const OptionDeclaration& option : options)
        vx::CProgram::option(cstr(option.name), option.defaultValue, cstr(option.help), false, false);
}

bool isHelpRequest(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-help") || !std::strcmp(argv[i], "-h"))
            return true;
    return false;
}

cstr promptOf(const cvar& settings) {
    const cstr directory = settings.at(cstr("directory")).asText();
    const cstr machine = settings.at(cstr("machine")).asText();
    cstr prompt = directory.empty() ? cstr() : directory + "@";
    prompt += machine.empty() ? settings.at(cstr("group")).asText() : machine;
    if (prompt.empty()) prompt = "vx-skein";
    return prompt + "$ ";
}

cstr localHostName() {
    char buffer[1024] = {};
    if (::gethostname(buffer, sizeof buffer) != 0) throw vx::CError(cstr("cannot read local hostname"));
    buffer[sizeof buffer - 1] = '\0';
    cstr name(buffer);
    const size_t dot = name.find('.');
    if (dot != cstr::npos) name.resize(dot);
    return name;
}

void newline(bool interactive) {
    if (interactive) std::cout << '\n' << std::flush;
}

int commandLoop(Cluster& cluster, skein::StandardOutput& console) {
    const bool interactive = cluster.terminal_.interactive();
    int32_t status = 0;
    while (!cluster.quit_) {
        // What the last line printed is out before the editor shows the prompt.
        console.check();
        int32_t taken = cluster.state_.exchange(0);
        cluster.terminal_.reset(taken != 0);
        if (taken != 0 && !(taken == SIGINT && interactive)) return 128 + taken;
        cstr line;
        if (!cluster.terminal_.readLine(promptOf(cluster.settings_), line)) {
            newline(interactive);
            return status;
        }
        taken = cluster.state_.exchange(0);
        if (taken != 0) {
            cluster.terminal_.reset(true);
            newline(interactive);
            if (taken == SIGINT && interactive) continue;
            return 128 + taken;
        }
        line = trim(line);
        if (line.empty()) continue;
        try {
            status = cluster.dispatch(line);
        } catch (const std::exception& e) {
            std::cerr << "vx-skein: " << e.what() << std::endl;
            cluster.clearJobs();
            status = 1;
        }
        if (!interactive && status == 130) return 130;
    }
    return status;
}

int runProgram(int argc, char** argv, skein::StandardOutput& console) {
    std::optional<Cluster> cluster;
    try {
        // Bytes of an unusable locale still decode as UTF-8 text.
        if (!std::setlocale(LC_CTYPE, "")) std::setlocale(LC_CTYPE, "C.UTF-8");
        declareOptions();
        if (isHelpRequest(argc, argv)) {
            std::cout << vx::CProgram::usage() << std::flush;
            return 0;
        }
        vx::CProgram program(vx::CProgram::parseArgs(argc, argv));
        const cvar arguments = vx::CProgram::args();
        const cvar& positional = arguments.at(cstr("#")).deref();
        if (positional.tag() != cvar::Vector || positional.asVector().size() != 1)
            throw vx::CError(cstr("vx-skein reads commands from standard input"));
        cluster.emplace();
        cluster->host_ = localHostName();
        cluster->hardwareThreads_ = std::max<uint64_t>(std::thread::hardware_concurrency(), 1);
        cluster->configure(vx::CProgram::args());
        vx::CProgram::setDelegate(&*cluster);
        const int status = commandLoop(*cluster, console);
        cluster.reset();
        return status;
    } catch (const std::exception& e) {
        cluster.reset();
        std::cerr << "vx-skein: " << e.what() << std::endl;
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    skein::StandardOutput console;
    return console.exitStatus(runProgram(argc, argv, console));
}
