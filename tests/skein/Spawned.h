// Test support for vx-skein: a child program with its standard input, output and error on pipes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace skein::test {

class Spawned {
public:
    // `environment` entries "NAME=value" are set and bare "NAME" entries removed in the child;
    // `directory` is its working directory when not empty; `outputFile`, when not empty, is opened
    // for writing as its standard output instead of a pipe.
    Spawned(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
            const std::string& directory = {}, const std::string& outputFile = {});
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    ~Spawned();

    pid_t pid() const { return pid_; }
    void write(const std::string& text);
    void closeInput();
    // Closes the reading end of the standard output pipe: the child's writes then fail with EPIPE.
    void closeOutput();
    // Reads until `done` holds over (output, error) or kPatience passes; false then.
    bool waitFor(const std::function<bool(const std::string&, const std::string&)>& done);
    bool waitForOutput(const std::string& text);
    // Closes the input (unless `closeInput` is false), reads both streams to their end and returns
    // the exit status (128 + signal for a child killed by one); -1 when it did not end within kPatience.
    int finish(bool closeInputFirst = true);
    void signal(int number);

    const std::string& output() const { return output_; }
    const std::string& error() const { return error_; }

private:
    bool pump(int milliseconds);

    pid_t pid_ = -1;
    int input_ = -1;
    int outputFd_ = -1;
    int errorFd_ = -1;
    std::string output_;
    std::string error_;
    int status_ = -1;
};

// Runs `argv` to its end with `input` on standard input.
struct Finished {
    int status;
    std::string output;
    std::string error;
};
Finished runToEnd(const std::vector<std::string>& argv, const std::string& input,
                  const std::vector<std::string>& environment = {}, const std::string& directory = {});

// Whether the process is gone (no such process, or a zombie) within a few seconds: a SIGKILL sent to a
// process that is not the sender's child ends it a moment later.
bool processGone(pid_t pid);

} // namespace skein::test
