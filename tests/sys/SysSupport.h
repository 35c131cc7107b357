// Shared helpers of the system-service tests: error capture and special file-system entries.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>

#include "support/ErrorOf.h"
#include "vx/CError.h"

namespace vx::test {

// The text that a failed system call of the file services reports.
inline std::string systemError(const std::string& operation, const std::string& path, int error) {
    return operation + ": " + path + " (" + std::generic_category().message(error) + ")";
}

inline unsigned modeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
    return st.st_mode & 07777;
}

inline void makeFifo(const std::string& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path);
}

// A socket bound at `path`; the descriptor is closed again, the entry stays.
inline void makeSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(fd);
    if (rc != 0) throw std::runtime_error("bind " + path);
}

} // namespace vx::test
