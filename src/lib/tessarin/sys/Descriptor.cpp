// An open file descriptor that is closed on every way out, and the write loop of the file services.
#include "sys/Descriptor.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "vx/cPath.h"

namespace vx::rk {

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

void Descriptor::close(const cstr& path) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) detail::throwSystemError("close file", path, errno);
}

void writeAll(int fd, const uint8_t* data, uint64_t size, const cstr& path) {
    while (size) {
        const ssize_t n = ::write(fd, data, std::min(size, kMaxWriteCall));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) detail::throwSystemError("write file", path, errno);
        if (n == 0) detail::throwSystemError("write file", path, EIO);
        data += n;
        size -= uint64_t(n);
    }
}

} // namespace vx::rk
