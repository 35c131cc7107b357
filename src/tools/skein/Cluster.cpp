// The Cluster's life, its signal operation, the settings installation and the builtins.
#include "Cluster.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "Settings.h"
#include "vx/CError.h"
#include "vx/KXParser.h"

using vx::cstr;
using vx::cvar;

Cluster::Cluster() : terminal_(&state_) {}

Cluster::~Cluster() {
    vx::CProgram::setDelegate(nullptr);
    clearJobs();
}

void Cluster::signal(int number) {
    switch (number) {
    case SIGHUP:
    case SIGQUIT:
    case SIGTERM: state_.store(number, std::memory_order_release); break;
    case SIGINT: {
        int32_t expected = 0;
        state_.compare_exchange_strong(expected, SIGINT, std::memory_order_acq_rel);
        break;
    }
    default: return;
    }
    const int saved = errno;
    const char zero = 0;
    while (::write(terminal_.wakeupFd(), &zero, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
}

void Cluster::configure(const cvar& settings) {
    int32_t historyCount = 0;
    cvar validated = skein::validateSettings(settings, historyCount);
    terminal_.setHistorySize(historyCount);
    settings_ = std::move(validated);
}

bool Cluster::handle(cvar& request) {
    const cstr word = request.at(cstr("#")).asText();
    if (word == "exit" || word == "quit") {
        quit_ = true;
        return true;
    }
    if (word == "cd" || word == "change") {
        changeDirectory(request.at(cstr("rest")).asText());
        return true;
    }
    if (word == "reconfigure") {
        reloadSettings();
        return true;
    }
    return false;
}

void Cluster::changeDirectory(const cstr& argument) {
    cstr a = argument;
    const cstr current = settings_.at(cstr("directory")).asText();
    if (a.empty()) {
        settings_.ensureMap()["directory"] = cvar("~");
        return;
    }
    if (a[0] == '"' || a[0] == '\'') {
        vx::KVONParser parser;
        a = skein::checkString(parser.parse(a, false), cstr("directory"));
        if (a.empty()) throw vx::CError(cstr("directory must not be empty"));
    }
    cstr next;
    if (a == "..")
        next = current.empty() ? cstr("..") : current + "/..";
    else if (a[0] == '~' || a[0] == '/')
        next = a;
    else
        next = current.empty() ? a : current + "/" + a;
    settings_.ensureMap()["directory"] = cvar(next);
}

void Cluster::reloadSettings() {
    const cstr directory = settings_.at(cstr("directory")).asText();
    vx::CProgram::configure();
    cvar settings = vx::CProgram::args();
    if (settings.tag() == cvar::Null) settings = cvar::map_t();
    settings.ensureMap()["directory"] = cvar(directory);
    configure(settings);
}
