// Runs the probe program (tests/program/probe) as a child process with pipes on its standard
// streams, a chosen environment and working directory, and signals sent from the test.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vx::test {

struct ProbeResult {
    int status = 0; // as waitpid reports it
    std::string out;
    std::string err;

    bool exitedWith(int code) const;
    bool killedBy(int signal) const;
    // The lines of standard output.
    std::vector<std::string> lines() const;
};

struct ProbeOptions {
    std::string scenario;
    std::vector<std::string> args;                         // after argv[0]
    std::map<std::string, std::optional<std::string>> env; // nullopt unsets
    std::string cwd;                                       // empty: the test's
    bool ignoreHangup = false;                             // start with SIGHUP ignored
};

class Probe {
public:
    // Starts the probe; VX_HOME defaults to `defaultHome` and XV_CONF_PATH is unset unless given.
    Probe(const ProbeOptions& options, const std::string& defaultHome);
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Reads standard output up to and including the line `line` (false at end of output).
    bool waitForLine(const std::string& line);
    void signal(int signal);
    void closeInput();
    // Closes the input (unless the child is to end by itself, for instance on a signal), reads both
    // streams to their end and waits for the child. A child that is still running after a minute is
    // killed, so a hang fails the test instead of stalling it.
    ProbeResult finish(bool closeInputFirst = true);

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outSeen_;
    size_t outScanned_ = 0;
    std::string errSeen_;
};

// Runs one scenario to its end.
ProbeResult runProbe(const ProbeOptions& options, const std::string& defaultHome);

} // namespace vx::test
