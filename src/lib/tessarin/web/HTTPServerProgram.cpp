// Executable files of the tree run as programs, one child process group per request, with a time
// and an output limit; the output is the response body.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "web/HTTPServer.h"

namespace vx::rk {

namespace fs = std::filesystem;

namespace {

using namespace httpLimits;

// The descriptor number the program is executed through in the child, and its path there.
constexpr int kProgramDescriptor = 3;
constexpr const char* kProgramPath = "/proc/self/fd/3";

std::string systemText(int error) {
    return std::strerror(error);
}

// Moves a descriptor numbered 0, 1 or 2 above them, then sets close-on-exec; false on failure.
bool prepareDescriptor(int& fd) {
    if (fd < 0) return false;
    if (fd <= 2) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) return false;
        ::close(fd);
        fd = moved;
    }
    const int flags = fcntl(fd, F_GETFD);
    return flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// What the child does before the program starts: its own process group, default signal handling
// with nothing blocked, the pipe as standard output and /dev/null as input and error, the program
// file at descriptor 3 (a script's interpreter reads it through /proc/self/fd/3), nothing above it,
// and the program's directory as working directory.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool ready = false;

    SpawnSetup(int writeFd, int nullFd, int programFd, const char* directory) {
        if (posix_spawn_file_actions_init(&actions) != 0) return;
        if (posix_spawnattr_init(&attributes) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        ready = posix_spawn_file_actions_adddup2(&actions, writeFd, 1) == 0 &&
                posix_spawn_file_actions_adddup2(&actions, nullFd, 0) == 0 &&
                posix_spawn_file_actions_adddup2(&actions, nullFd, 2) == 0 &&
                posix_spawn_file_actions_adddup2(&actions, programFd, kProgramDescriptor) == 0 &&
                posix_spawn_file_actions_addclosefrom_np(&actions, kProgramDescriptor + 1) == 0 &&
                posix_spawn_file_actions_addchdir_np(&actions, directory) == 0 &&
                posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                          POSIX_SPAWN_SETSIGDEF) == 0 &&
                posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
                posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
                posix_spawnattr_setsigdefault(&attributes, &all) == 0;
        if (!ready) {
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    ~SpawnSetup() {
        if (!ready) return;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

bool HTTPServer::isProgram(const fs::path& path, State& state) {
    return state.config.runExecutables && !path.has_extension() && ::access(path.c_str(), X_OK) == 0;
}

std::string HTTPServer::scriptName(const std::string& target) {
    const std::string origin = originForm(target);
    const std::string path = origin.substr(0, origin.find('?'));
    return path.substr(0, path.find('#'));
}

std::string HTTPServer::queryString(const std::string& target) {
    const std::string origin = originForm(target);
    const size_t question = origin.find('?');
    if (question == std::string::npos) return {};
    const std::string query = origin.substr(question + 1);
    return query.substr(0, query.find('#'));
}

void HTTPServer::addEnvironment(std::vector<std::string>& environment, const std::string& name,
                                const std::string& value) {
    std::string entry = name + "=" + value;
    for (size_t i = name.size() + 1; i < entry.size(); ++i)
        if (entry[i] == '\0') entry[i] = ' ';
    environment.push_back(std::move(entry));
}

std::vector<std::string> HTTPServer::programEnvironment(State& state, const Request& request,
                                                        const fs::path& path) {
    const Config& config = state.config;
    std::vector<std::string> env;
    addEnvironment(env, "PATH", "/usr/bin:/bin:/usr/sbin:/sbin");
    addEnvironment(env, "REQUEST_METHOD", request.method);
    addEnvironment(env, "REQUEST_URI", originForm(request.target));
    addEnvironment(env, "SCRIPT_NAME", scriptName(request.target));
    addEnvironment(env, "SCRIPT_FILENAME", path.string());
    addEnvironment(env, "QUERY_STRING", queryString(request.target));
    addEnvironment(env, "DOCUMENT_ROOT", config.canonicalRoot.string());
    addEnvironment(env, "SERVER_PROTOCOL", request.version);
    addEnvironment(env, "SERVER_SOFTWARE", config.serverName);
    addEnvironment(env, "SERVER_PORT", std::to_string(config.port));
    static const std::pair<const char*, const char*> kForwarded[] = {
        {"HTTP_HOST", "host"}, {"HTTP_USER_AGENT", "user-agent"}, {"HTTP_ACCEPT", "accept"}};
    for (const auto& [variable, field] : kForwarded) {
        const auto found = request.headers.find(field);
        if (found != request.headers.end()) addEnvironment(env, variable, found->second);
    }
    return env;
}

HTTPServer::ProgramResult HTTPServer::runProgram(State& state, const Request& request, const fs::path& path,
                                                 int programFd) {
    ProgramResult result;
    std::vector<std::string> environment = programEnvironment(state, request, path);
    std::vector<std::string> arguments{path.string()};
    const std::string directory = path.parent_path().string();
    const std::vector<char*> envp = pointersTo(environment);
    const std::vector<char*> argv = pointersTo(arguments);

    std::unique_lock lock(descriptorMutex());
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = "could not create program pipe: " + systemText(errno);
        return result;
    }
    int readFd = pipeFds[0], writeFd = pipeFds[1];
    int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    auto closeAll = [&] {
        closeIfOpen(readFd);
        closeIfOpen(writeFd);
        closeIfOpen(nullFd);
    };
    const bool prepared =
        prepareDescriptor(readFd) && prepareDescriptor(writeFd) && prepareDescriptor(nullFd);
    const int readFlags = prepared ? fcntl(readFd, F_GETFL) : -1;
    if (!prepared || readFlags < 0 || fcntl(readFd, F_SETFL, readFlags | O_NONBLOCK) != 0) {
        closeAll();
        result.error = "could not prepare program descriptors";
        return result;
    }
    int ownFd = -1; // a copy of the program descriptor when it was numbered 0, 1 or 2
    if (programFd <= 2) {
        ownFd = fcntl(programFd, F_DUPFD_CLOEXEC, 3);
        programFd = ownFd;
    }
    const SpawnSetup setup(writeFd, nullFd, programFd, directory.c_str());
    if (programFd < 0 || !setup.ready) {
        closeIfOpen(ownFd);
        closeAll();
        result.error = "could not prepare program descriptors";
        return result;
    }
    // The program file is executed through its descriptor, never by its path again: a file swapped
    // in after the checks is not what runs. The child shares no memory pages with a copy of the
    // server (no fork of a large, many-threaded process per request).
    int pid = -1;
    const int spawned =
        posix_spawn(&pid, kProgramPath, &setup.actions, &setup.attributes, argv.data(), envp.data());
    closeIfOpen(ownFd);
    if (spawned != 0) {
        // The child's setup or the exec itself failed, as a child that ends with status 127 would
        // report it; only a failure to create the process is a fork failure.
        result.error = spawned == EAGAIN || spawned == ENOMEM
                           ? "could not fork program: " + systemText(spawned)
                           : "program exited with status 127";
        closeAll();
        return result;
    }
    lock.unlock();
    setpgid(pid, pid);
    closeIfOpen(writeFd);
    collectProgram(state, pid, readFd, result);
    if (pid > 0) reapProgram(pid);
    closeAll();
    if (!result.ok) result.output.clear();
    return result;
}

void HTTPServer::collectProgram(State& state, int& pid, int readFd, ProgramResult& result) {
    const Config& config = state.config;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::duration<double>(config.programTimeoutSecs));
    char buffer[kReadChunk];
    bool endOfFile = false;
    int status = 0;
    bool exited = false;
    for (;;) {
        // Reading, while bytes arrive.
        bool readSome = false;
        for (;;) {
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timedOut = true;
                result.error = "program timed out";
                return;
            }
            if (endOfFile) break;
            const ssize_t got = ::read(readFd, buffer, sizeof buffer);
            if (got > 0) {
                readSome = true;
                if (result.output.size() + size_t(got) > config.maxProgramOutputBytes) {
                    result.outputTooLarge = true;
                    result.error = "program output exceeded maxProgramOutputBytes";
                    return;
                }
                result.output.append(buffer, size_t(got));
                continue;
            }
            if (got == 0) {
                endOfFile = true;
                break;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            result.error = "could not read program output: " + systemText(errno);
            return;
        }
        // Waiting for the exit, once the output has ended.
        if (endOfFile && !exited) {
            // The exited leader stays a zombie until its group has been killed, so that the group
            // number cannot have been reused: background children it left behind end with it.
            siginfo_t info{};
            const int waited = waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT);
            if (waited == 0 && info.si_pid == pid) {
                ::kill(-pid, SIGKILL);
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                exited = true;
                pid = -1;
            } else if (waited < 0 && errno != EINTR) {
                const int error = errno;
                if (error == ECHILD) pid = -1;
                result.error = "could not wait for program: " + systemText(error);
                return;
            }
        }
        if (exited) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            result.error = "program timed out";
            return;
        }
        if (!readSome) std::this_thread::sleep_for(std::chrono::milliseconds(kProgramIdleMs));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        result.ok = true;
        result.exitStatus = 0;
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.error = "program exited from signal " + std::to_string(result.signal);
    } else if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
        result.error = "program exited with status " + std::to_string(result.exitStatus);
    } else {
        result.error = "program did not exit normally";
    }
}

void HTTPServer::reapProgram(int pid) {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void HTTPServer::serveProgram(int fd, State& state, const Request& request, const fs::path& path) {
    struct stat info {};
    const int programFd = openBelowRoot(state, path, false);
    if (programFd < 0 || fstat(programFd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (programFd >= 0) ::close(programFd);
        sendError(fd, state, &request, 403, statusText(403),
                  "could not open a regular file within the server root", {});
        return;
    }
    const ProgramResult result = runProgram(state, request, path, programFd);
    ::close(programFd);
    if (result.ok) {
        sendHead(fd, state, 200, "OK", "text/html; charset=utf-8", result.output.size(),
                 {{"Cache-Control", "no-cache"}});
        if (request.method != "HEAD") sendAll(fd, result.output.data(), result.output.size());
        logResponse(state, request, 200, result.output.size());
    } else if (result.timedOut) {
        sendError(fd, state, &request, 504, "Gateway Timeout", result.error, {});
    } else {
        sendError(fd, state, &request, 500, "Internal Server Error", result.error, {});
    }
}

} // namespace vx::rk
