// Process utilities over CCommand, the executable search, and the host and process figures that
// Linux gives through gethostname and /proc.
#include "vx/cProcess.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "vx/CCommand.h"
#include "vx/CError.h"
#include "vx/CFileInfo.h"
#include "vx/cEnv.h"
#include "vx/cPath.h"

namespace vx {

namespace {

[[noreturn]] void failWithText(const char* what, int error) {
    throw CError(cstr(what) + ": " + std::system_category().message(error));
}

bool isRunnable(const cstr& path) {
    return ::access(path.c_str(), X_OK) == 0 && cFileInfo(path, true).type == CFileInfo::Type::file;
}

cstr absolute(const cstr& path) {
    try {
        return cstr(
            std::filesystem::absolute(std::filesystem::path(static_cast<const std::string&>(path))).string());
    } catch (...) {
        translateCurrentException();
    }
}

cstr defaultSearchPath() {
    const size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size == 0) throw CError(cstr("default executable search path is unavailable"));
    std::vector<char> text(size);
    if (::confstr(_CS_PATH, text.data(), size) != size)
        throw CError(cstr("failed to read default executable search path"));
    return cstr(text.data(), size - 1);
}

// One numeric field of /proc/meminfo, in bytes.
bool meminfoField(const char* name, uint64_t& bytes) {
    FILE* file = std::fopen("/proc/meminfo", "re");
    if (!file) failWithText("read available memory", errno);
    char line[256];
    const size_t length = std::strlen(name);
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file)) {
        unsigned long long kib = 0;
        if (std::strncmp(line, name, length) == 0 && line[length] == ':' &&
            std::sscanf(line + length + 1, "%llu", &kib) == 1) {
            bytes = uint64_t(kib) * 1024;
            found = true;
        }
    }
    std::fclose(file);
    return found;
}

} // namespace

CRunResult cRun(const CVector<cstr>& args, const cstr& input) {
    static const cstr noExecutable;
    CCommand command(args.empty() ? noExecutable : args.front(),
                     CCommand::Input | CCommand::Output | CCommand::Error, &args);
    if (!input.empty()) command.write(input);
    CRunResult result;
    result.status = command.wait();
    const auto noDeadline = std::chrono::steady_clock::time_point::max();
    command.read(result.output, 0, noDeadline, true);
    command.read(result.error, 1, noDeadline, true);
    return result;
}

CRunResult cRunShell(const cstr& command, const cstr& input) {
    CVector<cstr> args;
    try {
        args = {cstr("/bin/sh"), cstr("-c"), command};
    } catch (...) {
        translateCurrentException();
    }
    return cRun(args, input);
}

cstr cFindExecutable(const cstr& name) {
    if (name.empty() || name.find('\0') != cstr::npos) throw CError(cstr("invalid executable name"));
    if (name.find('/') != cstr::npos) return isRunnable(name) ? absolute(name) : cstr();

    const cstr list = cHasEnv(cstr("PATH")) ? cEnv(cstr("PATH"), cstr()) : defaultSearchPath();
    static const cstr here(".");
    for (const cstr& element : cSplit(list, cstr(":"))) {
        const cstr candidate = cJoinPath(element.empty() ? here : element, name);
        if (isRunnable(candidate)) return absolute(candidate);
    }
    return cstr();
}

cstr cHostName() {
    constexpr size_t largest = 524288;
    std::vector<char> buffer;
    for (size_t size = 256;; size *= 2) {
        try {
            buffer.assign(size, '\0');
        } catch (...) {
            translateCurrentException();
        }
        if (::gethostname(buffer.data(), size) == 0) {
            const void* end = std::memchr(buffer.data(), '\0', size);
            if (end) return cstr(buffer.data(), static_cast<const char*>(end) - buffer.data());
        } else if (const int error = errno; error != ENAMETOOLONG && error != EINVAL) {
            throw CError(cstr("failed to read hostname (errno ") + std::to_string(error) + ")");
        }
        if (size > largest) throw CError(cstr("hostname is too long"));
    }
}

CMemoryUsage cProcessMemory() {
    FILE* file = std::fopen("/proc/self/statm", "re");
    if (!file) failWithText("read process memory", errno);
    unsigned long long pages = 0, residentPages = 0;
    const int fields = std::fscanf(file, "%llu %llu", &pages, &residentPages);
    std::fclose(file);
    if (fields != 2) failWithText("read process memory", EIO);
    const uint64_t pageSize = uint64_t(::sysconf(_SC_PAGESIZE));
    CMemoryUsage usage;
    usage.resident = uint64_t(residentPages) * pageSize;
    usage.virtualSize = uint64_t(pages) * pageSize;
    return usage;
}

uint64_t cAvailableMemory() {
    uint64_t bytes = 0;
    if (!meminfoField("MemAvailable", bytes)) failWithText("read available memory", ENODATA);
    return bytes;
}

cstr cExecutablePath() {
    std::vector<char> buffer;
    ssize_t length = -1;
    // /proc/self/exe reports no size; a result that fills the buffer may be cut, so one larger try.
    for (size_t size : {size_t(1024), size_t(65536)}) {
        try {
            buffer.assign(size, '\0');
        } catch (...) {
            translateCurrentException();
        }
        length = ::readlink("/proc/self/exe", buffer.data(), size);
        if (length < 0 || size_t(length) < size) break;
        length = -1;
    }
    if (length < 0) throw CError(cstr("failed to read executable path"));
    std::string path(buffer.data(), size_t(length));
    path.resize(std::strlen(path.c_str()));
    return cstr(std::filesystem::canonical(std::filesystem::path(path)).string());
}

} // namespace vx
